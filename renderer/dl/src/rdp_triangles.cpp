// Raw display-processor triangles: the edge and coefficient words of a triangle command turned
// back into three screen-space vertices, and the draw path that records them.
#include <algorithm>
#include <cmath>

#include "Lumo/draw_attribute.h"
#include "Lumo/rdp.h"
#include "Lumo/rdp_commands.h"
#include "Lumo/state.h"

namespace Lumo {

namespace {

// Grows a scratch vector to one and a half times the need when it is too small.
void ensureSize(std::vector<float>& v, size_t need) {
    if (v.size() < need) v.resize(need + need / 2);
}

// A 16.16 coefficient whose integer half sits in `integerWord` and its fraction half in the same
// half of the word four places later; `high` picks the half.
float splitCoefficient(const uint32_t* block, uint32_t integerWord, bool high) {
    const uint32_t shift = high ? 16 : 0;
    const uint32_t integer = (block[integerWord] >> shift) & 0xFFFFu;
    const uint32_t fraction = (block[integerWord + 4] >> shift) & 0xFFFFu;
    return float(int32_t((integer << 16) | fraction)) / 65536.0f;
}

// Value, x step, edge step (y steps are not needed at the three corners) of attribute `index` of
// a shade or texture block.
struct Coefficient {
    float value, dx, de;
};
Coefficient blockCoefficient(const uint32_t* block, uint32_t index) {
    const uint32_t word = index / 2;
    const bool high = (index % 2) == 0;
    return {splitCoefficient(block, word, high), splitCoefficient(block, 2 + word, high),
            splitCoefficient(block, 8 + word, high)};
}

// The edge geometry of one triangle: the corner offsets every attribute is evaluated at.
struct Corners {
    float x[3], y[3]; // top, bottom, middle
    float dyh, dyl, dym, dxm;
    // An attribute at the three corners, in that order.
    void evaluate(const Coefficient& c, float out[3]) const {
        out[0] = c.value + c.de * dyh;
        out[1] = c.value + c.de * dyl;
        out[2] = c.value + c.de * dym + c.dx * dxm;
    }
};

Corners corners(const uint32_t* w) {
    const float yh = float(int16_t(uint16_t(w[1]))) / 4.0f;
    const float ym = float(int32_t(w[1]) >> 16) / 4.0f;
    const float yl = float(int16_t(uint16_t(w[0]))) / 4.0f;
    const float xl = float(int32_t(w[2])) / 65536.0f;
    const float xh = float(int32_t(w[4])) / 65536.0f;
    const float dxhdy = float(int32_t(w[5])) / 65536.0f;
    const float y0 = std::floor(yh);
    auto majorX = [&](float y) { return xh - dxhdy * y0 + dxhdy * y; };
    Corners c;
    c.x[0] = majorX(yh);
    c.y[0] = yh;
    c.x[1] = majorX(yl);
    c.y[1] = yl;
    c.x[2] = xl;
    c.y[2] = ym;
    c.dyh = yh - y0;
    c.dyl = yl - y0;
    c.dym = ym - y0;
    c.dxm = xl - majorX(ym);
    return c;
}

// Converts the collected triangle commands (each complete) into vertices and draws them.
void drawCollectedTriangles(State* state) {
    RDP& rdp = *state->rdp;
    const size_t count = rdp.triangleCommands.size();
    if (count == 0) return;
    ensureSize(rdp.trianglePositions, count * 12);
    ensureSize(rdp.triangleColors, count * 12);
    ensureSize(rdp.triangleTexcoords, count * 6);
    const bool perspective = (rdp.otherMode.high & (1u << 19)) != 0;
    uint8_t tile = 0, levels = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t* w = reinterpret_cast<const uint32_t*>(rdp.triangleCommands[i]);
        const bool shade = (w[0] & (1u << 26)) != 0;
        const bool texture = (w[0] & (1u << 25)) != 0;
        const bool depth = (w[0] & (1u << 24)) != 0;
        tile = uint8_t((w[0] >> 16) & 7);
        levels = uint8_t((w[0] >> 19) & 7);
        const Corners c = corners(w);
        float* positions = rdp.trianglePositions.data() + i * 12;
        float* colors = rdp.triangleColors.data() + i * 12;
        float* texcoords = rdp.triangleTexcoords.data() + i * 6;
        const uint32_t* block = w + 8;

        float rgba[4][3] = {};
        if (shade) {
            for (uint32_t k = 0; k < 4; ++k)
                c.evaluate(blockCoefficient(block, k), rgba[k]);
            block += 16;
        }
        float stw[3][3] = {};
        if (texture) {
            for (uint32_t k = 0; k < 3; ++k)
                c.evaluate(blockCoefficient(block, k), stw[k]);
            block += 16;
        }
        float z[3] = {};
        if (depth) {
            constexpr float Scale = 1.0f / 2147483648.0f;
            const Coefficient zc{float(int32_t(block[0])) * Scale, float(int32_t(block[1])) * Scale,
                                 float(int32_t(block[2])) * Scale};
            c.evaluate(zc, z);
        }
        for (uint32_t v = 0; v < 3; ++v) {
            float wComponent = 1.0f;
            float s = 0.0f, t = 0.0f;
            if (texture) {
                if (perspective) {
                    // An ordinary divide: a W of 0 gives infinities, as the formula does.
                    wComponent = 65536000.0f / stw[2][v];
                    s = stw[0][v] / stw[2][v] * 1024.0f;
                    t = stw[1][v] / stw[2][v] * 1024.0f;
                } else {
                    s = stw[0][v] * 1024.0f / 16384.0f;
                    t = stw[1][v] * 1024.0f / 16384.0f;
                }
            }
            positions[v * 4 + 0] = c.x[v];
            positions[v * 4 + 1] = c.y[v];
            positions[v * 4 + 2] = z[v];
            positions[v * 4 + 3] = wComponent;
            for (uint32_t k = 0; k < 4; ++k)
                colors[v * 4 + k] = shade ? rgba[k][v] / 255.0f : 0.0f;
            texcoords[v * 2 + 0] = s;
            texcoords[v * 2 + 1] = t;
        }
    }
    rdp.drawTriangles(uint32_t(count), rdp.trianglePositions.data(), rdp.triangleTexcoords.data(),
                      rdp.triangleColors.data(), tile, levels);
}

} // namespace

void rdpRawTriangle(State* state, DisplayList** position) {
    RDP& rdp = *state->rdp;
    rdp.triangleCommands.clear();
    // A raw list reaches this handler only with the whole command present (the raw loop carries a
    // split command until its rest arrives).
    rdp.triangleCommands.push_back(reinterpret_cast<const uint8_t*>(*position));
    drawCollectedTriangles(state);
}

void RDP::drawTriangles(uint32_t count, const float* positions, const float* texcoords, const float* colors,
                        uint8_t tile, uint8_t levels) {
    DrawStatus& status = state->drawStatus;
    const uint8_t tileCount = uint8_t(levels + 1);
    if (status.textureOn != 1 || status.textureTile != tile || status.textureLevels != tileCount) {
        // Pending triangles keep the selection they were drawn with.
        state->flush();
        status.textureOn = 1;
        status.textureTile = tile;
        status.textureLevels = tileCount;
        mark(uint32_t(DrawAttribute::Texture));
    }
    updateFramebufferPair();
    FramebufferPair& pair = state->currentFramebufferPair(false);
    if (!pair.isLastProjection(0, Projection::Triangle)) {
        state->flush();
        pair.addProjection(0, Projection::Triangle);
    }
    const bool changed = state->flushIfAttributesChanged();
    status.minIndex = 0;
    status.maxIndex = 0;
    if (changed) state->updateDrawStatus();

    DrawData& data = state->currentWorkload().drawData;
    const size_t vertices = size_t(count) * 3;
    data.triPosFloats.insert(data.triPosFloats.end(), positions, positions + vertices * 4);
    data.triTcFloats.insert(data.triTcFloats.end(), texcoords, texcoords + vertices * 2);
    data.triColFloats.insert(data.triColFloats.end(), colors, colors + vertices * 4);
    status.triangleCount += count;

    const FixedRect S = currentScissor();
    if (S.isNull()) return;
    pair.drawRect.merge(S);
    // The vertex bounds in quarter pixels: truncated below, whole pixels above.
    float minX = positions[0], minY = positions[1], maxX = positions[0], maxY = positions[1];
    for (size_t v = 1; v < vertices; ++v) {
        minX = std::min(minX, positions[v * 4]);
        minY = std::min(minY, positions[v * 4 + 1]);
        maxX = std::max(maxX, positions[v * 4]);
        maxY = std::max(maxY, positions[v * 4 + 1]);
    }
    auto quarter = [](float v) {
        const float q = v * 4.0f;
        if (!(q > -1073741824.0f)) return -(int32_t(1) << 30);
        if (q >= 1073741824.0f) return int32_t(1) << 30;
        return int32_t(q);
    };
    const FixedRect B(quarter(minX), quarter(minY), quarter(std::ceil(maxX)), quarter(std::ceil(maxY)));
    const FixedRect I = S.intersection(B);
    if (I.isNull()) return;
    pair.drawColorRect.merge(I);
    if ((otherMode.low & 0x20u) != 0) pair.drawDepthRect.merge(I);
}

} // namespace Lumo
