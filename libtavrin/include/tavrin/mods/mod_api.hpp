#pragma once
// The runtime functions exported to mods: a mod's settings, version, files and folders,
// the save file and its dependencies, with the passing of strings between guest and host
// memory. Every address a mod passes is checked against the guest memory the runtime maps
// readable and writable; a wild one ends the program with a message naming the export.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tavrin/config.hpp"
#include "tavrin/translated.h"

namespace tavrin::mods {

// The NUL-terminated string at the console address in a0 (low 32 bits), read through the
// guest byte order. An address outside guest memory, or a string that reaches its end
// without a zero byte, ends the program naming `export_name`.
std::string read_guest_string(uint8_t* rdram, tavrin_context* ctx,
                              const char* export_name = "read_guest_string");
// Copies `text` and a zero byte into a new guest-heap block of (size rounded down to a
// multiple of 16) + 16 bytes and puts its console address in v0; v0 = 0 when the heap is
// full.
void return_guest_string(uint8_t* rdram, tavrin_context* ctx, const std::string& text);

void tavrin_get_config_u32(uint8_t* rdram, tavrin_context* ctx, size_t mod_index);
void tavrin_get_config_double(uint8_t* rdram, tavrin_context* ctx, size_t mod_index);
void tavrin_get_config_string(uint8_t* rdram, tavrin_context* ctx, size_t mod_index);
void tavrin_free_config_string(uint8_t* rdram, tavrin_context* ctx);
void tavrin_get_mod_version(uint8_t* rdram, tavrin_context* ctx, size_t mod_index);
void tavrin_change_save_file(uint8_t* rdram, tavrin_context* ctx, size_t mod_index);
void tavrin_get_save_file_path(uint8_t* rdram, tavrin_context* ctx);
void tavrin_get_mod_folder_path(uint8_t* rdram, tavrin_context* ctx);
void tavrin_get_mod_file_path(uint8_t* rdram, tavrin_context* ctx, size_t mod_index);
void tavrin_is_dependency_met(uint8_t* rdram, tavrin_context* ctx, size_t mod_index);

// The option value conversions of the two numeric getters: v0 of "tavrin_get_config_u32"
// (a double truncated toward zero, saturating beyond the signed 32-bit range, NaN 0) and
// f0 of "tavrin_get_config_double".
gpr config_value_to_u32_register(const config::ConfigValue& value);
double config_value_to_double(const config::ConfigValue& value);

// Registers the ten exports as base exports (seven of them receive the calling mod's
// index).
void register_mod_api_exports();

} // namespace tavrin::mods
