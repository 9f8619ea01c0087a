// SPIR-V of the interface's own shaders, compiled from HLSL at build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel::shaders {

// triangle.hlsl: "VSMain" reads POSITION (location 0, two floats) and COLOR (location 1, four
// floats); "PSMain" writes the colour times the push constant `tint` (four floats at offset 0).
extern const uint32_t triangleVertexShader[];
extern const size_t triangleVertexShaderSize;
extern const uint32_t trianglePixelShader[];
extern const size_t trianglePixelShaderSize;

// constants.hlsl: "CSMain" writes the specialization constants with ids 7, 2 and 9 and the push
// constant `value` (a u32 at offset 0) to words 0 to 3 of the storage buffer at set 0, binding 0.
extern const uint32_t constantsComputeShader[];
extern const size_t constantsComputeShaderSize;

} // namespace varnel::shaders
