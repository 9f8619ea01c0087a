/*
 * Builds a workload by appending entries to its draw-data arrays, with the adding methods other
 * than the draw one returning an index that later calls take as an argument. Group records come
 * first, since cameras and world matrices store their indices. Cameras and draw calls go into
 * whichever framebuffer pair is current, so a pair has to be opened before them, and a draw looks
 * up vertices that its world matrix must already have added. Several arrays run in parallel, one
 * entry per matrix, vertex or tile, and must grow together for an index to fit them all.
 */
#include "frame_match_builder.h"

#include <cmath>

#include "Lumo/matrix_helpers.h"

namespace lumo_test {

// The reset has to come before the clears, because it is what puts the default entries there. The
// workload is held by reference and must outlive the builder.
FrameMatchBuilder::FrameMatchBuilder(Lumo::Workload& w) : workload(w) {
    workload.reset(0);
    Lumo::DrawData& d = workload.drawData;
    d.viewTransforms.clear();
    d.projTransforms.clear();
    d.viewProjTransforms.clear();
    d.worldTransforms.clear();
    d.transformGroups.clear();
    d.worldTransformGroups.clear();
    d.viewProjTransformGroups.clear();
    d.vertexLoadStarts.clear();
    d.worldSegmentedAddresses.clear();
    d.worldPhysicalAddresses.clear();
}

uint32_t FrameMatchBuilder::group(const Lumo::TransformGroup& record) {
    workload.drawData.transformGroups.push_back(record);
    return uint32_t(workload.drawData.transformGroups.size() - 1);
}

// Only fills in a record; it joins the workload when passed to group(). The decompose choice is
// stored in `flag`, and `lookAt` is fixed at 2.
Lumo::TransformGroup FrameMatchBuilder::choices(uint32_t id, uint8_t pos, uint8_t rot, uint8_t sca,
                                                uint8_t skew, uint8_t persp, uint8_t vert, uint8_t tc,
                                                uint8_t tile, uint8_t order, uint8_t decompose) {
    Lumo::TransformGroup g;
    g.id = id;
    g.flag = decompose;
    g.pos = pos;
    g.rot = rot;
    g.sca = sca;
    g.skew = skew;
    g.persp = persp;
    g.vert = vert;
    g.tc = tc;
    g.tile = tile;
    g.lookAt = 2;
    g.order = order;
    return g;
}

uint32_t FrameMatchBuilder::pair(uint32_t colorAddress, uint16_t width, uint32_t depthAddress) {
    workload.addFramebufferPair(colorAddress, 0, 2, width, depthAddress);
    return workload.currentFramebufferPairIndex();
}

uint32_t FrameMatchBuilder::camera(int32_t type, const Lumo::float4x4& view, const Lumo::float4x4& projection,
                                   uint32_t groupIndex) {
    Lumo::DrawData& d = workload.drawData;
    d.viewTransforms.push_back(view);
    d.projTransforms.push_back(projection);
    // Row-vector order, view first and then projection. With a view translation of x = 5 and a
    // projection that only scales x by 2, merged[3][0] = 5 * 2 = 10.
    Lumo::float4x4 merged;
    for (size_t r = 0; r < 4; ++r) {
        for (size_t c = 0; c < 4; ++c) {
            merged[r][c] = view[r][0] * projection[0][c] + view[r][1] * projection[1][c] +
                           view[r][2] * projection[2][c] + view[r][3] * projection[3][c];
        }
    }
    d.viewProjTransforms.push_back(merged);
    d.viewProjTransformGroups.push_back(groupIndex);
    const uint32_t index = uint32_t(d.viewTransforms.size() - 1);
    workload.fbPairs[workload.currentFramebufferPairIndex()].addProjection(index, type);
    return index;
}

uint32_t FrameMatchBuilder::world(const Lumo::float4x4& matrix, uint32_t groupIndex,
                                  std::initializer_list<float> positions,
                                  std::initializer_list<float> texCoords, uint16_t lookAtWord) {
    // Three floats make a vertex, so 9 positions give n = 3 and need exactly 6 texture
    // coordinates. Any other count passes null, which stores zeros.
    const size_t n = positions.size() / 3;
    return world(matrix, groupIndex, positions.begin(),
                 texCoords.size() == n * 2 ? texCoords.begin() : nullptr, n, lookAtWord);
}

uint32_t FrameMatchBuilder::world(const Lumo::float4x4& matrix, uint32_t groupIndex, const float* positions,
                                  const float* texCoords, size_t n, uint16_t lookAtWord) {
    Lumo::DrawData& d = workload.drawData;
    const uint32_t index = uint32_t(d.worldTransforms.size());
    d.worldTransforms.push_back(matrix);
    d.worldTransformGroups.push_back(groupIndex);
    d.worldSegmentedAddresses.push_back(0);
    d.worldPhysicalAddresses.push_back(0);
    // Taken before the loop appends this matrix's vertices, so it names the first of them: after a
    // first matrix with 3 vertices, the second starts at 3.
    d.vertexLoadStarts.push_back(uint32_t(d.worldIndices.size()));
    for (size_t i = 0; i < n; ++i) {
        d.posFloats.insert(d.posFloats.end(), positions + i * 3, positions + i * 3 + 3);
        d.velFloats.insert(d.velFloats.end(), 3, 0.0f);
        if (texCoords != nullptr) {
            d.tcFloats.insert(d.tcFloats.end(), texCoords + i * 2, texCoords + i * 2 + 2);
        } else {
            d.tcFloats.insert(d.tcFloats.end(), 2, 0.0f);
        }
        d.tcVelFloats.insert(d.tcVelFloats.end(), 2, 0.0f);
        // Stored in 16 bits, so transform indices must stay within 65535. The view-projection
        // index below is 0 for each vertex, whichever camera was added last.
        d.worldIndices.push_back(uint16_t(index));
        d.viewProjIndices.push_back(0);
        d.lookAtIndices.push_back(lookAtWord);
    }
    return index;
}

uint32_t FrameMatchBuilder::tile(const Lumo::RDPTile& record, uint64_t textureHash) {
    Lumo::DrawData& d = workload.drawData;
    d.rdpTiles.push_back(record);
    Lumo::TextureTileRecord draw{};
    draw.hashOrCopyId = textureHash;
    draw.used = 1;
    d.textureTiles.push_back(draw);
    return uint32_t(d.rdpTiles.size() - 1);
}

uint32_t FrameMatchBuilder::lookAt(const Lumo::RSPLookAt& record) {
    workload.drawData.rspLookAts.push_back(record);
    return uint32_t(workload.drawData.rspLookAts.size() - 1);
}

Lumo::DrawCall& FrameMatchBuilder::draw(uint16_t minWorld, uint16_t maxWorld, uint32_t combine,
                                        uint32_t geometryMode, uint32_t firstTile, uint32_t tiles) {
    Lumo::DrawData& d = workload.drawData;
    Lumo::DrawCall call;
    call.status.minWorldIndex = minWorld;
    call.status.maxWorldIndex = maxWorld;
    call.status.combine[0] = combine;
    call.status.geometryMode = geometryMode;
    call.status.triangleCount = 1;
    call.status.firstTileIndex = firstTile;
    call.status.tileCount = tiles;
    call.transformedFaceStart = uint32_t(d.faceIndices.size());
    // A minWorld with no world matrix falls back to vertex 0. The triangle repeats one vertex: if
    // minWorld's vertices start at 3, the face is 3, 3, 3.
    const uint32_t vertex = minWorld < d.vertexLoadStarts.size() ? d.vertexLoadStarts[minWorld] : 0;
    d.faceIndices.insert(d.faceIndices.end(), {vertex, vertex, vertex});
    workload.drawCallCount += 1;
    return workload.fbPairs[workload.currentFramebufferPairIndex()].addDrawCall(call);
}

Lumo::float4x4 placed(float x, float y, float z, float angle, float scale) {
    Lumo::float4x4 m = Lumo::identityMatrix();
    // Scale is folded into the rotation rows and leaves the translation alone. A quarter turn with
    // scale 2 gives c = 0, s = 2, taking the point (1, 0, 0) to (x, y + 2, z).
    const float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    m[0] = {c, s, 0, 0};
    m[1] = {-s, c, 0, 0};
    m[2] = {0, 0, scale, 0};
    m[3] = {x, y, z, 1};
    return m;
}

} // namespace lumo_test
