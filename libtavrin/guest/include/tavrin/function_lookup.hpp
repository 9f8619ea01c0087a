#pragma once
// The loaded-function map: console address -> host function for every function loaded now.
// Translated code probes its index inline for indirect calls (LOOKUP_FUNC in
// tavrin/translated.h) and calls get_function on a miss, which ends the program; the
// runtime's overlay loading fills and empties it.
#include <cstdint>

#include "tavrin/function_table.hpp"
#include "tavrin/translated.h"

namespace tavrin {

// The map; constant-initialised (usable before any dynamic initialisation) and never
// destroyed (a console thread may still look a function up while the process exits).
FunctionTable& loaded_functions();
// Sets the function at a console address (null removes it).
void add_loaded_function(uint32_t vram, tavrin_func_t* function);

} // namespace tavrin
