/*
 * Keeps the process-wide map from guest addresses to loaded functions. The table works on an index
 * with C linkage that translated code can probe directly, while C++ code goes through
 * loaded_functions().
 */
#include "tavrin/function_lookup.hpp"

#include <cstdio>
#include <cstdlib>

// The loaded-function map's index, probed inline by translated code.
extern "C" {
constinit tavrin_function_index tavrin_loaded_function_index = tavrin::FunctionTable::empty_index();
}

namespace tavrin {
namespace {

// A union does not destroy its member by itself, so the table stays usable while other static
// objects are torn down at exit.
template <typename T> union NoDestroy {
    template <typename... Args>
    constexpr explicit NoDestroy(Args&&... args) : value(static_cast<Args&&>(args)...) {}
    ~NoDestroy() {}
    T value;
};

constinit NoDestroy<FunctionTable> loaded_functions_storage{tavrin_loaded_function_index};

} // namespace

FunctionTable& loaded_functions() {
    return loaded_functions_storage.value;
}

void add_loaded_function(uint32_t vram, tavrin_func_t* function) {
    // A null function removes the address instead of storing it.
    loaded_functions_storage.value.insert_or_assign(vram, function);
}

} // namespace tavrin

extern "C" {

tavrin_func_t* get_function(uint32_t vram) {
    // Callers never receive null: a missing address ends the process with status 1.
    tavrin_func_t* function = tavrin::loaded_functions().find(vram);
    if (function == nullptr) [[unlikely]] {
        std::fprintf(stderr, "Failed to find function at 0x%08X\n", vram);
        std::fflush(stderr);
        std::exit(1);
    }
    return function;
}

} // extern "C"
