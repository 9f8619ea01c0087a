// Operations on loaded vertices: triangles, modification, depth branches and the vertex depth
// test; and the transform groups of the extended command set.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Lumo/application_configurations.h"
#include "Lumo/draw_attribute.h"
#include "Lumo/rdp.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"

namespace Lumo {

namespace {

template <typename T> void copyEntry(std::vector<T>& array, uint32_t from, size_t width) {
    for (size_t i = 0; i < width; ++i)
        array.push_back(array[size_t(from) * width + i]);
}

// A 10.2 fixed-point coordinate of a finite value, saturated to the 32-bit range.
int32_t toFixed(double quarterPixels) {
    return int32_t(std::clamp(quarterPixels, double(INT32_MIN), double(INT32_MAX)));
}

// The running values of the triangle path (bounds, drawn areas, used bits) are written only when
// a triangle changes them: the next triangle then reads them from the cache instead of waiting
// for the store of the previous one.
[[gnu::always_inline]] inline void grow(FixedRect& r, const FixedRect& other) {
    if (other.ulx < r.ulx) r.ulx = other.ulx;
    if (other.uly < r.uly) r.uly = other.uly;
    if (other.lrx > r.lrx) r.lrx = other.lrx;
    if (other.lry > r.lry) r.lry = other.lry;
}

} // namespace

void RSP::recordTriangle(uint32_t a, uint32_t b, uint32_t c, bool raw) {
    const uint32_t g = geometryMode();
    if (cullBothMask != 0 && (g & cullBothMask) == cullBothMask) return;

    // Every index must name a vertex of the current workload (entries loaded before a full sync,
    // or never loaded, name none): otherwise the triangle is dropped.
    uint32_t indices[3] = {a, b, c};
    if (!raw) {
        if ((a | b | c) >= VertexCount) return;
        indices[0] = vertexIndices[a];
        indices[1] = vertexIndices[b];
        indices[2] = vertexIndices[c];
    }
    Workload& workload = state->currentWorkload();
    DrawData& data = workload.drawData;
    {
        const size_t vertexCount = data.posScreen.size();
        if (indices[0] >= vertexCount || indices[1] >= vertexCount || indices[2] >= vertexCount) return;
    }

    // Steps that change nothing while the framebuffer images, the projection, the texture state
    // and the draw attributes stay as they are: checked in place first (this runs for every
    // triangle), and done in full otherwise.
    RDP& rdp = *state->rdp;
    DrawStatus& status = state->drawStatus;
    FramebufferPair* pair = nullptr;
    if (!rdp.colorImageChanged && !rdp.depthImageChanged && workload.fbPairCount != 0 &&
        state->changedAttributes == 0 && status.textureOn == textureOn && status.textureTile == textureTile &&
        status.textureLevels == textureLevels) {
        FramebufferPair& current = workload.fbPairs[workload.fbPairCount - 1];
        if (current.projectionCount != 0) {
            const Projection& last = current.projections[current.projectionCount - 1];
            if (last.transformsIndex == curViewProjIndex && last.type == getProjectionType()) pair = &current;
        }
    }
    if (pair == nullptr) pair = &prepareTriangleDraw(workload);

    if ((g & cullBothMask) == cullFrontMask) {
        std::swap(indices[0], indices[2]);
        std::swap(a, c);
    }
    if (!raw) {
        const auto mark = [this](uint32_t entry, uint64_t bits) {
            uint64_t& word = usedVertexMask[entry >> 6];
            if ((word & bits) != bits) word |= bits;
        };
        const uint64_t bitA = 1ull << (a & 63), bitB = 1ull << (b & 63), bitC = 1ull << (c & 63);
        if (((a ^ b) | (a ^ c)) < 64) {
            mark(a, bitA | bitB | bitC);
        } else {
            mark(a, bitA);
            mark(b, bitB);
            mark(c, bitC);
        }
    }

    // The sampled texture area: extending by the lowest and the highest coordinates grows the
    // bounds exactly as extending by each vertex does.
    if (status.tileCount != 0) {
        const float* tc0 = &data.tcFloats[size_t(indices[0]) * 2];
        const float* tc1 = &data.tcFloats[size_t(indices[1]) * 2];
        const float* tc2 = &data.tcFloats[size_t(indices[2]) * 2];
        rdp.extendTextureBounds(std::min({tc0[0], tc1[0], tc2[0]}), std::min({tc0[1], tc1[1], tc2[1]}));
        rdp.extendTextureBounds(std::max({tc0[0], tc1[0], tc2[0]}), std::max({tc0[1], tc1[1], tc2[1]}));
    }
    data.faceIndices.push_back(indices[0]);
    data.faceIndices.push_back(indices[1]);
    data.faceIndices.push_back(indices[2]);
    const uint16_t w0 = data.worldIndices[indices[0]];
    const uint16_t w1 = data.worldIndices[indices[1]];
    const uint16_t w2 = data.worldIndices[indices[2]];
    const uint16_t lowest = std::min({w0, w1, w2}), highest = std::max({w0, w1, w2});
    if (lowest < status.minWorldIndex) status.minWorldIndex = lowest;
    if (highest > status.maxWorldIndex) status.maxWorldIndex = highest;

    ++status.triangleCount;
    const FixedRect& scissor = rdp.currentScissor();
    if (scissor.isNull()) return;
    const float4& p0 = data.posScreen[indices[0]];
    const float4& p1 = data.posScreen[indices[1]];
    const float4& p2 = data.posScreen[indices[2]];
    // Screen positions of a vertex with clip w 0 are not finite: such a triangle has no area.
    if (!(std::isfinite(p0.x) && std::isfinite(p0.y) && std::isfinite(p1.x) && std::isfinite(p1.y) &&
          std::isfinite(p2.x) && std::isfinite(p2.y)))
        return;
    if ((g & cullBothMask) != 0) {
        const float d = (p1.y - p0.y) * (p2.x - p0.x) - (p2.y - p0.y) * (p1.x - p0.x);
        if (d < 0.0f) return;
    }
    grow(pair->drawRect, scissor);
    // trunc(4 x) and 4 ceil(x) are monotonic: the bounds of the extremes are the extremes of
    // the bounds.
    const FixedRect bounds(toFixed(4.0 * double(std::min({p0.x, p1.x, p2.x}))),
                           toFixed(4.0 * double(std::min({p0.y, p1.y, p2.y}))),
                           toFixed(4.0 * std::ceil(double(std::max({p0.x, p1.x, p2.x})))),
                           toFixed(4.0 * std::ceil(double(std::max({p0.y, p1.y, p2.y})))));
    const FixedRect drawn(std::max(scissor.ulx, bounds.ulx), std::max(scissor.uly, bounds.uly),
                          std::min(scissor.lrx, bounds.lrx), std::min(scissor.lry, bounds.lry));
    if (drawn.isNull()) return;
    grow(status.bounds, drawn);
    grow(pair->drawColorRect, drawn);
    if ((otherMode().low & 0x20u) != 0) grow(pair->drawDepthRect, drawn);
}

FramebufferPair& RSP::prepareTriangleDraw(Workload& workload) {
    RDP& rdp = *state->rdp;
    if (rdp.colorImageChanged || rdp.depthImageChanged) rdp.updateFramebufferPair();
    FramebufferPair& pair = workload.fbPairCount != 0 ? workload.fbPairs[workload.fbPairCount - 1]
                                                      : state->currentFramebufferPair(false);
    const int32_t type = getProjectionType();
    const Projection* last =
        pair.projectionCount != 0 ? &pair.projections[pair.projectionCount - 1] : nullptr;
    if (last == nullptr || last->transformsIndex != curViewProjIndex || last->type != type) {
        state->flush();
        addProjection(type);
    }
    DrawStatus& status = state->drawStatus;
    if (status.textureOn != textureOn || status.textureTile != textureTile ||
        status.textureLevels != textureLevels) {
        status.textureOn = textureOn;
        status.textureTile = textureTile;
        status.textureLevels = textureLevels;
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
    }
    if (state->changedAttributes != 0 && state->flushIfAttributesChanged()) state->updateDrawStatus();
    return pair;
}

void RSP::vertexTestZ(uint32_t entry) {
    uint32_t v;
    if (!workloadVertex(entry, v)) return;
    extendedDrawMode = 1;
    extendedParameter = v;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
    recordTriangle(entry, entry, entry, false);
    extendedDrawMode = 0;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
}

void RSP::endVertexTestZ() {
    extendedDrawMode = 2;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
    recordTriangle(extendedParameter, extendedParameter, extendedParameter, true);
    extendedDrawMode = 0;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
}

bool RSP::workloadVertex(uint32_t entry, uint32_t& index) const {
    if (entry >= VertexCount) return false;
    index = vertexIndices[entry];
    return index < state->currentWorkload().drawData.posFloats.size() / 3;
}

void RSP::modifyVertex(uint32_t entry, uint32_t where, uint32_t value) {
    uint32_t v;
    if (!workloadVertex(entry, v)) return;
    DrawData& data = state->currentWorkload().drawData;
    const uint64_t bit = 1ull << (entry & 63);
    if ((usedVertexMask[entry >> 6] & bit) != 0) {
        // Earlier triangles keep the old values: the vertex is copied first.
        const uint32_t copy = uint32_t(data.posFloats.size() / 3);
        copyEntry(data.posFloats, v, 3);
        copyEntry(data.velFloats, v, 3);
        copyEntry(data.tcFloats, v, 2);
        copyEntry(data.tcVelFloats, v, 2);
        copyEntry(data.normColBytes, v, 4);
        copyEntry(data.viewProjIndices, v, 1);
        copyEntry(data.worldIndices, v, 1);
        copyEntry(data.fogIndices, v, 1);
        copyEntry(data.lightIndices, v, 1);
        copyEntry(data.lightCounts, v, 1);
        copyEntry(data.lookAtIndices, v, 1);
        copyEntry(data.posTransformed, v, 1);
        copyEntry(data.posScreen, v, 1);
        vertexIndices[entry] = v = copy;
        usedVertexMask[entry >> 6] &= ~bit;
    }
    switch (where) {
    case 0x10:
        for (uint32_t b = 0; b < 4; ++b)
            data.normColBytes[size_t(v) * 4 + b] = uint8_t(value >> (24 - 8 * b));
        data.fogIndices[v] = 0;
        data.lightIndices[v] = 0;
        data.lightCounts[v] = 0;
        break;
    case 0x14:
        data.tcFloats[size_t(v) * 2 + 0] = float(int16_t(value >> 16)) / 32.0f;
        data.tcFloats[size_t(v) * 2 + 1] = float(int16_t(value)) / 32.0f;
        data.lookAtIndices[v] = 0;
        break;
    case 0x18:
        data.modifyPosUints.push_back(v * 2);
        data.modifyPosUints.push_back(value);
        data.posScreen[v].x = float(int16_t(value >> 16)) / 4.0f;
        data.posScreen[v].y = float(int16_t(value)) / 4.0f;
        break;
    case 0x1C:
        data.modifyPosUints.push_back(v * 2 + 1);
        data.modifyPosUints.push_back(value);
        data.posScreen[v].z = float(value) * (1.0f / 65536.0f);
        break;
    default:
        break;
    }
}

void RSP::branchTo(uint32_t address, DisplayList** position) const {
    // Aligned as the RSP's DMA reads it (a direct address keeps its low bits until here).
    uint8_t* target = state->fromRDRAM(fromSegmented(address) & ~7u, sizeof(DisplayList));
    if (target != nullptr) *position = reinterpret_cast<DisplayList*>(target) - 1;
}

void RSP::branchZ(uint32_t address, uint32_t entry, uint32_t z, DisplayList** position) {
    uint32_t v;
    if (!workloadVertex(entry, v)) return;
    const bool forcedOption =
        state->ext.enhancementConfig != nullptr && state->ext.enhancementConfig->f3dexForceBranch;
    const float screenZ = state->currentWorkload().drawData.posScreen[v].z;
    if (forcedOption || forceBranch || float(z) * (1.0f / 65536.0f) > screenZ * 1024.0f)
        branchTo(address, position);
}

void RSP::branchW(uint32_t address, uint32_t entry, uint32_t w, DisplayList** position) {
    uint32_t v;
    if (!workloadVertex(entry, v)) return;
    const bool forcedOption =
        state->ext.enhancementConfig != nullptr && state->ext.enhancementConfig->f3dexForceBranch;
    const float clipW = state->currentWorkload().drawData.posTransformed[v].w;
    if (forcedOption || forceBranch || float(w) > clipW) branchTo(address, position);
}

void RSP::setMatrixGroup(uint32_t id, bool push, bool projection, const TransformGroup& modes, bool edit) {
    if (!edit) {
        GroupStack& stack = projection ? projectionGroups : worldGroups;
        if (push && stack.count < GroupLevels) ++stack.count;
        TransformGroup& top = stack.groups[stack.count - 1];
        top = modes;
        top.id = id;
        stack.changed = 1;
        return;
    }
    Workload& workload = state->currentWorkload();
    DrawData& data = workload.drawData;
    const uint32_t physical = fromSegmented(id);
    // Each record is overwritten with the same fields whichever entry reaches it first, so the
    // order of the entries does not matter.
    const auto range = workload.matrixLookup.equalRange(physical);
    for (auto it = range.first; it != range.second; ++it) {
        const uint32_t t = it->second;
        uint32_t group;
        if (projection && t < data.viewProjTransformGroups.size()) {
            group = data.viewProjTransformGroups[t];
        } else if (t < data.worldTransformGroups.size()) {
            group = data.worldTransformGroups[t];
        } else {
            continue;
        }
        if (group >= data.transformGroups.size()) continue;
        TransformGroup& record = data.transformGroups[group];
        if (record.edit != 1) continue;
        const uint32_t keep = record.id;
        record = modes;
        record.id = keep;
    }
}

void RSP::popMatrixGroups(uint32_t count, bool projection) {
    GroupStack& stack = projection ? projectionGroups : worldGroups;
    const uint32_t popped = std::min<uint32_t>(count, uint32_t(stack.count - 1));
    if (popped == 0) return;
    stack.count -= int32_t(popped);
    stack.changed = 1;
}

} // namespace Lumo
