// Hand-made workloads for frame matching: framebuffer pairs with their projections and draw
// calls, view and world matrices with their group records, vertices, tiles and look-at records,
// each added in the order the display lists would add them. Used by the matching tests and its
// benchmark.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Lumo/frame_match.h"
#include "Lumo/workload.h"

namespace lumo_test {

class FrameMatchBuilder {
public:
    // Resets the workload and empties the arrays that reset fills with defaults (matrices, group
    // records, first-vertex indices), so that the indices the builder returns start at 0.
    explicit FrameMatchBuilder(Lumo::Workload& workload);

    // A group record; returns its index.
    uint32_t group(const Lumo::TransformGroup& record);
    // A record with the given id and choices (decompose 1, ORDER 1 unless given).
    static Lumo::TransformGroup choices(uint32_t id, uint8_t pos = 2, uint8_t rot = 2, uint8_t sca = 2,
                                        uint8_t skew = 2, uint8_t persp = 2, uint8_t vert = 0, uint8_t tc = 0,
                                        uint8_t tile = 2, uint8_t order = 1, uint8_t decompose = 1);

    // Opens a framebuffer pair.
    uint32_t pair(uint32_t colorAddress = 0x100000, uint16_t width = 320, uint32_t depthAddress = 0);
    // View, projection and view-projection matrices with their group record, and a projection of
    // the given type under them in the open pair; returns the transforms index.
    uint32_t camera(int32_t type, const Lumo::float4x4& view, const Lumo::float4x4& projection,
                    uint32_t groupIndex);
    // A world matrix with its group record and the vertices loaded under it (x, y, z and s, t per
    // vertex; the texture coordinates may be empty); returns the transform index.
    uint32_t world(const Lumo::float4x4& matrix, uint32_t groupIndex,
                   std::initializer_list<float> positions = {}, std::initializer_list<float> texCoords = {},
                   uint16_t lookAtWord = 0);
    // The same with vertices from arrays (n vertices).
    uint32_t world(const Lumo::float4x4& matrix, uint32_t groupIndex, const float* positions,
                   const float* texCoords, size_t n, uint16_t lookAtWord = 0);
    // A tile (RDP record and draw tile with the texture hash); returns its index.
    uint32_t tile(const Lumo::RDPTile& record, uint64_t textureHash = 0);
    uint32_t lookAt(const Lumo::RSPLookAt& record);
    // A draw call in the last projection over world transforms [minWorld, maxWorld] with one
    // triangle on the first vertex of minWorld's range, and tiles [firstTile, firstTile + tiles).
    Lumo::DrawCall& draw(uint16_t minWorld, uint16_t maxWorld, uint32_t combine = 0x11,
                         uint32_t geometryMode = 0, uint32_t firstTile = 0, uint32_t tiles = 0);

    Lumo::Workload& workload;
};

// A translation matrix with the given rotation about Z (radians) and uniform scale.
Lumo::float4x4 placed(float x, float y, float z, float angle = 0.0f, float scale = 1.0f);

} // namespace lumo_test
