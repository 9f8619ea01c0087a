// A single-precision C++ reference of the vertex passes (shading, modification, world space and
// the vertex depth test), written from their definitions and kept independent of the GPU code:
// the tests and the benchmark compare the device's results against it.
#pragma once

#include <cstdint>
#include <vector>

#include "Lumo/math_types.h"
#include "Lumo/workload.h"

namespace lumo_test {

// One vertex's inputs, appended to the per-vertex arrays by appendVertex.
struct VertexInput {
    float pos[3] = {0, 0, 0};
    float vel[3] = {0, 0, 0};
    float tc[2] = {0, 0};
    float tcVel[2] = {0, 0};
    uint8_t bytes[4] = {0, 0, 0, 255}; // colour (unsigned) and normal (signed) share them
    uint16_t viewProj = 0;
    uint16_t world = 0;
    uint16_t fog = 0;
    uint16_t lightIndex = 0;
    uint8_t lightCount = 0;
    uint16_t lookAt = 0;
};
void appendVertex(Lumo::DrawData& d, const VertexInput& v);

struct ShadedVertex {
    Lumo::float4 pos;
    Lumo::float2 tc;
    Lumo::float4 col;
};

// The shading pass over vertices [start, start + count) of `d`, reading the view-projection
// matrices `viewProj` and world matrices `world` (the arrays the pass binds) and the tables of `d`.
std::vector<ShadedVertex> referenceProcess(const Lumo::DrawData& d,
                                           const std::vector<Lumo::float4x4>& viewProj,
                                           const std::vector<Lumo::float4x4>& world, uint32_t start,
                                           uint32_t count, float curFrameWeight);
// The modification pass over `modify` ({key, value} pairs), applied in list order (a later entry
// for the same vertex and component wins); `screen` is indexed by vertex.
void referenceModify(const std::vector<uint32_t>& modify, std::vector<ShadedVertex>& screen);

struct WorldVertex {
    Lumo::float4 pos;
    Lumo::float4 norm;
    Lumo::float4 vel;
};

std::vector<WorldVertex> referenceWorld(const Lumo::DrawData& d, const std::vector<Lumo::float4x4>& world,
                                        const std::vector<Lumo::float4x4>& invTWorld,
                                        const std::vector<Lumo::float4x4>& prevWorld, uint32_t start,
                                        uint32_t count, float prevFrameWeight, float curFrameWeight);

// Whether the depth test hides a group: `depth` holds width x height values row by row.
bool referenceTestZHides(const Lumo::float4& screen, float scaleX, float scaleY,
                         const std::vector<float>& depth, int32_t width, int32_t height);

// Row-vector helpers of the reference.
Lumo::float4x4 referenceMultiply(const Lumo::float4x4& a, const Lumo::float4x4& b);
Lumo::float4x4 referenceInverseTranspose(const Lumo::float4x4& m);

} // namespace lumo_test
