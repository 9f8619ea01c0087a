// The document library's markup: documents loaded, laid out and drawn.
#include <cstddef>
#include <cstdint>

#include "rml_fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rml_fuzz::show(Rml::String(reinterpret_cast<const char*>(data), size));
    return 0;
}
