/*
 * Turns a set of shader parameters into a hash and into source text that assigns them to a
 * RenderParams value.
 */
#include "Lumo/shader_description.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace Lumo {

uint64_t ShaderDescription::hash() const {
    // Covers the object's raw bytes, padding included.
    return XXH3_64bits_withSeed(this, sizeof(*this), 0);
}

std::string ShaderDescription::toSpecializationSource() const {
    std::string s = "RenderParams rp;";
    s += "rp.omL = " + std::to_string(omL) + "U;";
    s += "rp.omH = " + std::to_string(omH) + "U;";
    s += "rp.ccL = " + std::to_string(ccL) + "U;";
    s += "rp.ccH = " + std::to_string(ccH) + "U;";
    s += "rp.flags = " + std::to_string(flags) + ";";
    return s;
}

} // namespace Lumo
