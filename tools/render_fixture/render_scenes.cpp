/*
 * Builds small synthetic frames as workloads and draws them, either by driving the framebuffer
 * renderer directly or by handing the workload to a workload queue. buildScene fills in draw
 * calls, shader descriptions and vertices that are already in screen space; both paths copy those
 * vertices into the output buffers that vertex passes would otherwise fill. SceneRenderer keeps
 * the shader library, shader cache and worker that both paths share. The direct path expects
 * compileSpecialized to be called first when specialised pipelines are wanted, while the queue
 * path calls it itself. Both wait for the GPU before they read the colour target back.
 */
#include "render_scenes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "Lumo/native_target.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/render_target.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/shared_resources.h"
#include "Lumo/texture.h"
#include "Lumo/texture_cache.h"
#include "Lumo/workload_queue.h"
#include "readback.h"

namespace lumo_scenes {

using namespace Lumo;
using namespace varnel;

namespace {

// Combiner words (the second-cycle fields of a one-cycle combiner).
struct Combiner {
    // Both words default to zero, which is what the fill calls pass, since they take their colour
    // from fillColor.
    uint32_t ccL = 0, ccH = 0;
};
// Packs the colour inputs a to d and the alpha inputs aa to ad, each group meaning (a - b) * c +
// d. Nothing is masked, so a value too wide for its field would spill into the next one.
// ShadeOnly, for example, gives ccL = 15 << 5 | 31 = 0x1FF and ccH = 0x0FFC013E.
Combiner combiner(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac,
                  uint32_t ad) {
    return {(a << 5) | c, (b << 24) | (d << 6) | (aa << 21) | (ab << 3) | (ac << 18) | ad};
}
// RGB = texel 0 x shade, alpha 1.
const Combiner TextureTimesShade = combiner(1, 15, 4, 7, 7, 7, 7, 6);
// RGB = texel 0, alpha 1.
const Combiner TextureOnly = combiner(15, 15, 31, 1, 7, 7, 7, 6);
// RGB = shade, alpha 1.
const Combiner ShadeOnly = combiner(15, 15, 31, 4, 7, 7, 7, 6);
// RGB = primitive colour, alpha 1.
const Combiner PrimOnly = combiner(15, 15, 31, 3, 7, 7, 7, 6);

// Bits of the low mode word, ORed together per call. ZDecal sets both bits of the depth mode field
// at bit 10.
constexpr uint32_t ZCompare = 0x10, ZUpdate = 0x20, ZDecal = 3u << 10;
// Sets both bits of the cycle type at bit 20. Builder::add tests the same field to tell fills from
// calls that need a shader.
constexpr uint32_t FillCycle = 3u << 20;
constexpr uint32_t PerspectiveTextures = 1u << 19;
constexpr uint32_t Smooth = ShaderDescription::Flags::SmoothShade;
constexpr uint32_t Texel0 = ShaderDescription::Flags::UsesTexel0;
constexpr uint32_t RectFlags = ShaderDescription::Flags::Rectangle | ShaderDescription::Flags::DepthClamp |
                               ShaderDescription::Flags::SmoothShade | ShaderDescription::Flags::Upscale;

// These keys are not computed from the texels. A tile names its texture by the same number under
// which the texture was added to the map, so they need only differ from each other.
constexpr uint64_t CheckerHash = 0xC0FFEE0000001111ull;
constexpr uint64_t GradientHash = 0xC0FFEE0000002222ull;

// Rectangles are given in quarter pixels, hence the factor 4 here and wherever a FixedRect is
// built from pixels.
const FixedRect FullScreen(0, 0, ScreenWidth * 4, ScreenHeight * 4);

// Squares of 8 texels: x = 0, y = 0 gives 0 + 0, even and bright, while x = 8, y = 0 gives 1, odd
// and dark. The 32 texels hold a whole number of periods, so the pattern wraps without a seam.
SceneTexture checker() {
    SceneTexture t;
    t.hash = CheckerHash;
    t.width = t.height = 32;
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            const bool on = ((x / 8) + (y / 8)) % 2 == 0;
            const uint8_t px[4] = {uint8_t(on ? 240 : 40), uint8_t(on ? 200 : 60), uint8_t(on ? 60 : 160),
                                   255};
            t.rgba.insert(t.rgba.end(), px, px + 4);
        }
    }
    return t;
}

// Red grows with x and green with y, so a flipped or swapped axis shows in the picture. The values
// stay within a byte: texel (0, 0) is 8, 8, 255 and texel (15, 15) is 248, 248, 15.
SceneTexture gradient() {
    SceneTexture t;
    t.hash = GradientHash;
    t.width = t.height = 16;
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const uint8_t px[4] = {uint8_t(x * 16 + 8), uint8_t(y * 16 + 8), uint8_t(255 - x * 8 - y * 8),
                                   255};
            t.rgba.insert(t.rgba.end(), px, px + 4);
        }
    }
    return t;
}

// Appends calls and vertices to one workload with a single framebuffer pair. Its tables are
// parallel and linked by index, so they must grow together: one parameter row of each kind per
// call, and one position, texture coordinate, colour and world index per vertex. It holds
// references, so the scene and the workload must outlive it.
class Builder {
public:
    Builder(SceneData& scene, Workload& workload) : s(scene), w(workload) {
        w.addFramebufferPair(ColorAddress, 0, 2, uint16_t(ScreenWidth), DepthAddress);
        // A pointer into the workload's own list. Adding another pair while the builder is in use
        // could move the element it points to.
        pair = &w.fbPairs[w.currentFramebufferPairIndex()];
        pair->drawColorRect = FullScreen;
        pair->drawRect = FullScreen;
    }

    // A viewport transform covering the screen, with an origin (0x800: none).
    uint32_t viewport(uint16_t origin) {
        // The index of the new entry. The scene functions pass it to add() as the transforms index
        // of their calls.
        const uint32_t index = uint32_t(w.drawData.rspViewports.size());
        RSPViewport v;
        // Half the screen as scale and half as offset maps -1 to 0 and +1 to ScreenWidth.
        v.scale[0] = ScreenWidth / 2.0f;
        v.scale[1] = ScreenHeight / 2.0f;
        v.translate[0] = ScreenWidth / 2.0f;
        v.translate[1] = ScreenHeight / 2.0f;
        w.drawData.rspViewports.push_back(v);
        // Four ratios are added per viewport, so viewport n owns entries 4n to 4n + 3.
        for (int16_t e : {int16_t(1), int16_t(1), int16_t(-1), int16_t(-1)})
            w.drawData.viewportClipRatios.push_back(e);
        w.drawData.viewportOrigins.push_back(origin);
        return index;
    }

    // The combiner and mode words are stored twice, in the status and in the render parameters,
    // and the two copies must agree. Code that changes a mode after this call has to change both.
    // Triangle count and face start or rectangle are left to the caller.
    DrawCall call(const Combiner& cc, uint32_t omL, uint32_t omH, uint32_t flags) {
        DrawCall d;
        d.status.scissor = FullScreen;
        d.status.otherModeLow = omL;
        d.status.otherModeHigh = omH;
        d.status.combine[0] = cc.ccL;
        d.status.combine[1] = cc.ccH;
        d.renderParams = {cc.ccL, cc.ccH, omL, omH, flags};
        return d;
    }

    void texture(DrawCall& d, uint64_t hash, uint32_t size) {
        // Taken before the push, so it is the index of the tile added below. One entry goes into
        // textureTiles and one into rdpTiles, which keeps that index right for both tables.
        d.status.firstTileIndex = uint32_t(w.drawData.textureTiles.size());
        d.status.tileCount = 1;
        TextureTileRecord tile{};
        tile.hashOrCopyId = hash;
        tile.sampleWidth = uint16_t(size);
        tile.sampleHeight = uint16_t(size);
        tile.used = 1;
        w.drawData.textureTiles.push_back(tile);
        RDPTile r;
        r.siz = 3;
        r.masks = r.maskt = int32_t(size); // texels of the wrap
        r.shifts = r.shiftt = 1.0f;
        w.drawData.rdpTiles.push_back(r);
    }

    void add(int32_t type, uint32_t transformsIndex, DrawCall d, const float4& prim = {}) {
        // Consecutive calls with the same transforms and type share a projection. A new one starts
        // when either changes, so the order of the calls is kept.
        if (!pair->isLastProjection(transformsIndex, type)) pair->addProjection(transformsIndex, type);
        // The call index is also the row of this call in rdpParams and renderParams, because each
        // add() pushes exactly one row to both.
        d.status.callIndex = w.drawCallCount++;
        RDPParams p;
        p.primColor = prim;
        p.primDepth = d.status.primDepth;
        w.drawData.rdpParams.push_back(p);
        w.drawData.renderParams.push_back({d.renderParams.ccL, d.renderParams.ccH, d.renderParams.omL,
                                           d.renderParams.omH, d.renderParams.flags});
        // Collects what compileSpecialized has to build. Fills have cycle type 3 and test-Z
        // markers have a draw mode of 1 or 2, so neither is listed. A mode word of 1 << 19 gives
        // cycle type 0 and is kept.
        if (((d.status.otherModeHigh >> 20) & 3u) != 3u && d.status.extendedDrawMode == 0) {
            s.descriptions.push_back(w.drawData.renderParams.back());
        }
        pair->addDrawCall(d);
    }

    // A transformed vertex; returns its index.
    uint32_t vertex(float x, float y, float z, float u, float v, const float4& c) {
        // x and y are screen pixels and z is the depth value. With w = 1 nothing is left to
        // divide, so perspective has to be applied before this point.
        const float pos[4] = {x, y, z, 1.0f};
        s.screenPositions.insert(s.screenPositions.end(), pos, pos + 4);
        s.screenUVs.push_back(u);
        s.screenUVs.push_back(v);
        const float col[4] = {c.x, c.y, c.z, c.w};
        s.screenColors.insert(s.screenColors.end(), col, col + 4);
        // One world index per vertex, zero for each, so the size of this table also counts the
        // vertices.
        w.drawData.worldIndices.push_back(0);
        return uint32_t(w.drawData.worldIndices.size() - 1);
    }

    // Faces of transformed vertices: returns the first face index.
    uint32_t faces(const std::vector<uint32_t>& indices) {
        // Counts single indices, not triangles: after one quad the next face start is 6.
        const uint32_t first = uint32_t(w.drawData.faceIndices.size());
        w.drawData.faceIndices.insert(w.drawData.faceIndices.end(), indices.begin(), indices.end());
        return first;
    }

    // A quad of transformed vertices (two triangles) from (x0, y0) to (x1, y1) at depth z.
    uint32_t quad(float x0, float y0, float x1, float y1, float z, const float4& c, float uvSize = 0.0f) {
        // a and b are the top corners, e and f the bottom ones. Both triangles, a b e and b f e,
        // wind the same way. uvSize is the texel coordinate at the far edges and stays 0 for
        // untextured quads.
        const uint32_t a = vertex(x0, y0, z, 0, 0, c), b = vertex(x1, y0, z, uvSize, 0, c),
                       e = vertex(x0, y1, z, 0, uvSize, c), f = vertex(x1, y1, z, uvSize, uvSize, c);
        return faces({a, b, e, b, f, e});
    }

    // Screen-space vertices of a rectangle (corners at +-1) or an RDP triangle (console pixels).
    uint32_t screenVertices(const std::vector<std::array<float, 4>>& pos,
                            const std::vector<std::array<float, 2>>& uv, const float4& c) {
        // Four floats per position, so this is a vertex number. uv must have at least as many
        // entries as pos, since both are read with the same index.
        const uint32_t first = uint32_t(w.drawData.triPosFloats.size() / 4);
        for (size_t i = 0; i < pos.size(); ++i) {
            w.drawData.triPosFloats.insert(w.drawData.triPosFloats.end(), pos[i].begin(), pos[i].end());
            w.drawData.triTcFloats.insert(w.drawData.triTcFloats.end(), uv[i].begin(), uv[i].end());
            const float col[4] = {c.x, c.y, c.z, c.w};
            w.drawData.triColFloats.insert(w.drawData.triColFloats.end(), col, col + 4);
        }
        return first;
    }

    SceneData& s;
    Workload& w;
    FramebufferPair* pair = nullptr;
};

// A fill of the whole screen, then a smaller one.
void addFill(Builder& b) {
    // The first fill covers the screen and the second comes after it in call order, so the red
    // part ends up on top. A rectangle counts as two triangles.
    DrawCall all = b.call({}, 0, FillCycle, 0);
    all.status.rectangle = FullScreen;
    all.status.fillColor = 0x18C7; // rgba16 (3, 6, 3, 1)
    all.status.triangleCount = 2;
    b.add(Projection::Rectangle, 0, all);
    DrawCall part = b.call({}, 0, FillCycle, 0);
    part.status.rectangle = FixedRect(120 * 4, 8 * 4, 200 * 4, 40 * 4);
    part.status.fillColor = 0xF801; // red
    part.status.triangleCount = 2;
    b.add(Projection::Rectangle, 0, part);
}

// A lit, textured cube in perspective, centred at (cx, cy).
void addMesh(Builder& b, float cx, float cy, float size) {
    const uint32_t t = b.viewport(0x800);
    const float angleX = 0.5f, angleY = 0.7f;
    // A vector of unit length (0.1667 + 0.1667 + 0.6667 = 1), so its product with a unit normal is
    // the cosine that the lighting needs.
    const float light[3] = {0.40824829f, -0.40824829f, -0.81649658f};
    const float base[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    DrawCall d = b.call(TextureTimesShade, ZCompare | ZUpdate, PerspectiveTextures, Smooth | Texel0);
    b.texture(d, CheckerHash, 32);
    std::vector<uint32_t> indices;
    // Turns about the x axis by angleX, then about the y axis by angleY. There is no translation,
    // so the same function serves for normals and corners.
    auto rotate = [&](float x, float y, float z, float out[3]) {
        const float y1 = y * std::cos(angleX) - z * std::sin(angleX);
        const float z1 = y * std::sin(angleX) + z * std::cos(angleX);
        out[0] = x * std::cos(angleY) + z1 * std::sin(angleY);
        out[1] = y1;
        out[2] = -x * std::sin(angleY) + z1 * std::cos(angleY);
    };
    for (int axis = 0; axis < 3; ++axis) {
        for (int sign = -1; sign <= 1; sign += 2) {
            float n[3] = {0, 0, 0};
            n[axis] = float(sign);
            float rn[3];
            rotate(n[0], n[1], n[2], rn);
            // A face turned away from the light keeps 0.3, and one facing it fully reaches 1.0.
            const float lit =
                0.3f + 0.7f * std::max(0.0f, rn[0] * light[0] + rn[1] * light[1] + rn[2] * light[2]);
            // The channel of the face's own axis gets the full light and the other two 0.6 of it.
            // An x face at lit = 1 is therefore (1.0, 0.6, 0.6), which makes the three axes easy
            // to tell apart.
            const float4 color{0.6f * lit + 0.4f * lit * base[axis][0],
                               0.6f * lit + 0.4f * lit * base[axis][1],
                               0.6f * lit + 0.4f * lit * base[axis][2], 1.0f};
            // The two axes that span the face. In the loop below bit 0 of k chooses the side along
            // u and bit 1 the side along v.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            uint32_t corner[4];
            for (int k = 0; k < 4; ++k) {
                float p[3];
                p[axis] = float(sign);
                p[u] = (k & 1) ? 1.0f : -1.0f;
                p[v] = (k & 2) ? 1.0f : -1.0f;
                float r[3];
                rotate(p[0], p[1], p[2], r);
                // The viewer is 4 units from the centre. A corner is at most 1.73 from it, so
                // depth stays between about 2.27 and 5.73 and the division can't hit zero. A point
                // at r[2] = 0 is drawn at exactly size pixels per unit.
                const float depth = 4.0f + r[2];
                const float x = cx + r[0] * size * 4.0f / depth;
                const float y = cy + r[1] * size * 4.0f / depth;
                // Maps r[2] from -1.73..1.73 to about 0.13..0.47, inside the depth range and in
                // the same order as the distance.
                const float z = 0.3f + r[2] * 0.1f;
                corner[k] = b.vertex(x, y, z, (k & 1) ? 32.0f : 0.0f, (k & 2) ? 32.0f : 0.0f, color);
            }
            // Both signs of an axis use this corner order, so opposite faces wind in opposite
            // ways. Hidden faces are left to the depth test; with culling by winding, some visible
            // faces would vanish.
            const uint32_t f[6] = {corner[0], corner[1], corner[2], corner[1], corner[3], corner[2]};
            indices.insert(indices.end(), f, f + 6);
        }
    }
    d.transformedFaceStart = b.faces(indices);
    // Six faces of six indices make 36 indices, so 12 triangles in one call.
    d.status.triangleCount = uint32_t(indices.size() / 3);
    b.add(Projection::Perspective, t, d);
}

// Textured rectangles: one anchored to the left edge, one to the right edge, one without origin.
void addRectangles(Builder& b) {
    struct Rect {
        int32_t x0, y0, x1, y1;
        uint16_t left, right;
        uint64_t hash;
        uint32_t size;
    };
    // Origins 0 and 1024 tie a rectangle to the left and right screen edge, and 0x800 leaves it
    // without one. Coordinates are in pixels and are turned into quarter pixels below.
    const Rect rects[] = {{8, 8, 72, 72, 0, 0, GradientHash, 16},
                          {248, 8, 312, 72, 1024, 1024, GradientHash, 16},
                          {136, 168, 184, 216, 0x800, 0x800, CheckerHash, 32}};
    for (const Rect& r : rects) {
        DrawCall d = b.call(TextureOnly, 0, 0, RectFlags | Texel0);
        b.texture(d, r.hash, r.size);
        d.status.rectangle = FixedRect(r.x0 * 4, r.y0 * 4, r.x1 * 4, r.y1 * 4);
        d.status.rectangleLeftOrigin = r.left;
        d.status.rectangleRightOrigin = r.right;
        // An anchored rectangle's scissor is anchored to the screen edges.
        d.status.scissorLeftOrigin = r.left == 0x800 ? 0x800 : 0;
        // The test is on r.left for both sides, so the scissor of either anchored rectangle spans
        // from 0 to 1024. The rectangle at the right edge, with r.left = 1024, gets the same wide
        // scissor as the one at the left.
        d.status.scissorRightOrigin = r.left == 0x800 ? 0x800 : 1024;
        d.status.triangleCount = 2;
        // Texture coordinates are in texels. The 16-texel gradient on a 64-pixel rectangle is thus
        // magnified 4 times. The corners at +-1 are the same for each rectangle, whose place comes
        // from status.rectangle.
        const float u1 = float(r.size), v1 = float(r.size);
        d.screenFaceStart = b.screenVertices(
            {{-1, 1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1}, {1, 1, 0, 1}, {1, -1, 0, 1}, {-1, -1, 0, 1}},
            {{0, 0}, {u1, 0}, {0, v1}, {u1, 0}, {u1, v1}, {0, v1}}, float4{1, 1, 1, 1});
        b.add(Projection::Rectangle, 0, d);
    }
}

// A shaded quad writing depth, then a decal over part of it and a decal over the empty background
// (which the decal depth test rejects).
void addDecal(Builder& b, float x, float y) {
    const uint32_t t = b.viewport(0x800);
    DrawCall base = b.call(ShadeOnly, ZCompare | ZUpdate, 0, Smooth);
    base.transformedFaceStart = b.quad(x, y, x + 60, y + 60, 0.5f, float4{0.2f, 0.5f, 0.9f, 1});
    base.status.triangleCount = 2;
    b.add(Projection::Perspective, t, base);
    DrawCall decal = b.call(PrimOnly, ZCompare | ZDecal, 0, Smooth);
    // The decal has the same depth as the base, 0.5, so it passes where the base was drawn. It
    // runs from x + 20 to x + 80 while the base ends at x + 60, so its last 20 pixels lie over the
    // cleared depth of 1.0 and are dropped.
    decal.transformedFaceStart = b.quad(x + 20, y + 20, x + 80, y + 40, 0.5f, float4{1, 1, 1, 1});
    decal.status.triangleCount = 2;
    // PrimOnly takes its colour from the primitive colour given here. The white of the decal's
    // vertices is not used.
    b.add(Projection::Perspective, t, decal, float4{1.0f, 0.9f, 0.1f, 1.0f});
    // Back to depth writes: a small quad in front.
    DrawCall after = b.call(ShadeOnly, ZCompare | ZUpdate, 0, Smooth);
    // Depth 0.2 is in front of the base's 0.5, so this quad shows if depth compare and update work
    // again after the decal.
    after.transformedFaceStart = b.quad(x + 5, y + 45, x + 20, y + 58, 0.2f, float4{0.9f, 0.2f, 0.8f, 1});
    after.status.triangleCount = 2;
    b.add(Projection::Perspective, t, after);
}

// An occluder, then two test-Z blocks: the first tests a vertex behind the occluder (hidden), the
// second a vertex over the cleared background (drawn).
void addTestZ(Builder& b, float x, float y) {
    const uint32_t t = b.viewport(0x800);
    DrawCall occluder = b.call(ShadeOnly, ZCompare | ZUpdate, 0, Smooth);
    occluder.transformedFaceStart = b.quad(x, y, x + 40, y + 40, 0.2f, float4{0.5f, 0.5f, 0.5f, 1});
    occluder.status.triangleCount = 2;
    b.add(Projection::Perspective, t, occluder);
    // The occluder covers x to x + 40. The first vertex at x + 20 lies behind it, with depth 0.5
    // against 0.2, and the second at x + 70 lies beside it.
    const float testedX[2] = {x + 20, x + 70};
    for (int block = 0; block < 2; ++block) {
        const uint32_t tested = b.vertex(testedX[block], y + 20, 0.5f, 0, 0, float4{});
        DrawCall open = b.call(ShadeOnly, ZCompare | ZUpdate, 0, Smooth);
        // Draw mode 1 opens a block and mode 2 closes it, and extendedParameter names the tested
        // vertex. The calls between the two depend on that test, so the order open, inside, close
        // must be kept.
        open.status.extendedDrawMode = 1;
        open.status.extendedParameter = tested;
        open.status.triangleCount = 1;
        // The same vertex three times makes a triangle without area, so the marker covers no
        // pixels of its own.
        open.transformedFaceStart = b.faces({tested, tested, tested});
        b.add(Projection::Perspective, t, open);
        DrawCall inside = b.call(ShadeOnly, ZCompare | ZUpdate, 0, Smooth);
        // The quads stand at x + 50 and x + 90, clear of each other and of the occluder. The first
        // is red and must stay hidden, so any red from this block means that the test failed.
        const float bx = x + 50 + 40 * float(block);
        inside.transformedFaceStart =
            b.quad(bx, y + 50, bx + 30, y + 80, 0.4f, block == 0 ? float4{1, 0, 0, 1} : float4{0, 1, 0, 1});
        inside.status.triangleCount = 2;
        b.add(Projection::Perspective, t, inside);
        // Counts the face indices drawn inside the blocks: one quad is 6, both blocks together 12.
        // Changing the geometry inside a block means changing this number.
        b.w.testZIndexCount += 6;
        DrawCall close = b.call(ShadeOnly, ZCompare | ZUpdate, 0, Smooth);
        close.status.extendedDrawMode = 2;
        close.status.triangleCount = 1;
        close.transformedFaceStart = b.faces({tested, tested, tested});
        b.add(Projection::Perspective, t, close);
    }
}

} // namespace

// Made on first use and kept for the whole run, so callers may hold the reference. A name added
// here also needs a branch in buildScene, which would otherwise accept it and build an empty
// scene.
const std::vector<std::string>& sceneNames() {
    static const std::vector<std::string> names = {"mesh",  "rectangles", "fill",
                                                   "decal", "testz",      "widescreen_mix"};
    return names;
}

// An unknown name returns false before out is touched. With into set, the scene is written into
// the caller's workload and out.workload stays null, so such a scene can't be passed to render().
bool buildScene(const std::string& name, float scale, SceneData& out, Workload* into) {
    if (std::find(sceneNames().begin(), sceneNames().end(), name) == sceneNames().end()) return false;
    out = SceneData();
    out.name = name;
    if (into == nullptr) out.workload = std::make_unique<Workload>();
    Workload& workload = into != nullptr ? *into : *out.workload;
    // Comes before the builder, whose constructor already adds the framebuffer pair.
    workload.reset(0);
    out.textures = {checker(), gradient()};
    const bool wide = name == "widescreen_mix";
    out.targetAspect = wide ? 16.0f / 9.0f : 4.0f / 3.0f;
    out.targetHeight = uint32_t(std::lround(ScreenHeight * scale));
    uint32_t width = uint32_t(std::lround(out.targetHeight * out.targetAspect));
    // Makes an odd width even. A height of 480 at 4:3 gives 640, while at 16:9 it gives 853.3,
    // rounded to 853 and then raised to 854.
    width += width & 1;
    out.targetWidth = width;
    // Computed from the rounded size, so it matches the real target. In the wide scene the x scale
    // is larger than the y scale.
    out.resolutionScale =
        float2{float(width) / float(ScreenWidth), float(out.targetHeight) / float(ScreenHeight)};
    Builder b(out, workload);
    // The order matters for the mix: the fill covers the whole screen and has to come first, and
    // the rectangles are drawn last. The mix also uses other positions, so that the parts fit
    // beside each other.
    if (name == "fill" || wide) addFill(b);
    if (name == "mesh" || wide)
        addMesh(b, wide ? 150.0f : 160.0f, wide ? 80.0f : 120.0f, wide ? 30.0f : 40.0f);
    if (name == "decal" || wide) addDecal(b, wide ? 10.0f : 100.0f, wide ? 140.0f : 80.0f);
    if (name == "testz" || wide) addTestZ(b, wide ? 190.0f : 80.0f, wide ? 140.0f : 60.0f);
    if (name == "rectangles" || wide) addRectangles(b);
    // Taken after the scene functions have run. The pair list is complete only then.
    workload.fbPairCount = uint32_t(workload.fbPairs.size());
    workload.viSize[0] = ScreenWidth;
    workload.viSize[1] = ScreenHeight;
    return true;
}

// Members are destroyed from the bottom up, so the worker and the shader library outlive what was
// made with them. The interface and the device are plain pointers and must outlive the whole
// object.
struct SceneRenderer::State {
    RenderInterface* renderInterface = nullptr;
    RenderDevice* device = nullptr;
    MultisamplingDesc multisampling;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RasterShaderCache> cache;
    std::unique_ptr<BufferUploader> drawUploader, tileUploader;
    std::unique_ptr<FramebufferRenderer> renderer;
    std::unique_ptr<FramebufferCache> framebuffers;
    // The single-sample target resolved exists only while the multisampling has more than one
    // sample; otherwise color is read back directly.
    std::unique_ptr<RenderTarget> color, depth, resolved;
    std::unique_ptr<RenderQueryPool> timestamps;
    TextureTable textures;
    bool texturesLoaded = false;
    // Holds the upload buffers of the textures until the GPU has copied from them.
    std::vector<std::unique_ptr<RenderBuffer>> staging;
};

SceneRenderer::SceneRenderer(RenderInterface* renderInterface, RenderDevice* device,
                             const MultisamplingDesc& multisampling)
    : s_(std::make_unique<State>()) {
    s_->renderInterface = renderInterface;
    s_->device = device;
    s_->multisampling = multisampling;
    s_->worker = std::make_unique<RenderWorker>(device, "Workload Graphics", RenderCommandListType_DIRECT);
    s_->library = std::make_unique<ShaderLibrary>(false, false);
    s_->library->setup(renderInterface, device);
    s_->library->setupMultisamplingShaders(renderInterface, device, multisampling);
    s_->cache = std::make_unique<RasterShaderCache>(2, 2);
    s_->cache->setup(device, RenderShaderFormat_SPIRV, *s_->library, multisampling);
    // Waits for the ubershader pipelines, so that a render right after construction can already
    // use them.
    if (s_->cache->getUber() != nullptr) s_->cache->getUber()->waitForPipelineCreation();
    s_->drawUploader = std::make_unique<BufferUploader>(device);
    s_->tileUploader = std::make_unique<BufferUploader>(device);
    s_->renderer = std::make_unique<FramebufferRenderer>(device, s_->library.get());
    s_->framebuffers = std::make_unique<FramebufferCache>(device);
    // Two queries, for the start and the end of the command list. The pool may be null, in which
    // case render() reports a GPU time of 0.
    s_->timestamps = device->createQueryPool(2);
}

SceneRenderer::~SceneRenderer() {
    // Uploads may still be running, so they are waited for before anything they use goes away. The
    // framebuffers are dropped before the colour and depth targets that they were made from.
    if (s_->renderer) s_->renderer->waitForUploads();
    s_->framebuffers.reset();
    s_->renderer.reset();
    s_->color.reset();
    s_->depth.reset();
    s_->cache.reset();
}

RenderWorker* SceneRenderer::worker() {
    return s_->worker.get();
}

FramebufferRenderer& SceneRenderer::renderer() {
    return *s_->renderer;
}

void SceneRenderer::compileSpecialized(const SceneData& scene) {
    // Starts from the number of pipelines already built and adds one for each new one. With 3
    // built and 4 distinct descriptions, one of them among the 3, the loop below waits for 6.
    size_t wanted = s_->cache->specializedCount();
    std::vector<uint64_t> seen;
    for (const ShaderDescription& d : scene.descriptions) {
        const uint64_t hash = d.hash();
        // Calls often share a description. Counting a duplicate would raise wanted above what the
        // cache can reach, and the wait would not end.
        if (std::find(seen.begin(), seen.end(), hash) != seen.end()) continue;
        seen.push_back(hash);
        // Looked up before submitting. Afterwards a fast compile could already be found here and
        // would be missing from the count.
        if (s_->cache->getSpecialized(d) == nullptr) ++wanted;
        s_->cache->submit(d);
    }
    while (s_->cache->specializedCount() < wanted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s_->cache->discardPendingAndWait();
}

// Runs once per renderer and then returns at once, whatever scene is passed. That works because
// buildScene gives each scene the same two textures.
void SceneRenderer::loadTextures(const SceneData& scene) {
    State& s = *s_;
    RenderWorker* worker = s.worker.get();
    RenderDevice* device = s.device;
    // Textures of the scene, once.
    if (!s.texturesLoaded) {
        RenderCommandList* list = worker->commandList.get();
        list->begin();
        for (const SceneTexture& t : scene.textures) {
            auto* texture = new Texture();
            std::unique_ptr<RenderBuffer> staging;
            texture->setRGBA8(device, list, t.rgba.data(), t.width, t.height, t.width * 4, staging);
            // The copy is only recorded so far, so the upload buffer has to stay alive until the
            // list has run.
            s.staging.push_back(std::move(staging));
            std::lock_guard<std::mutex> lock(s.textures.mutex);
            s.textures.map.add(t.hash, 0, texture);
        }
        std::vector<RenderTextureBarrier> toRead;
        {
            std::lock_guard<std::mutex> lock(s.textures.mutex);
            for (Texture* t : s.textures.map.textures)
                if (t != nullptr && t->texture)
                    toRead.push_back({t->texture.get(), RenderTextureLayout_SHADER_READ});
        }
        // One batch of barriers moves the textures from being copied to being read by shaders.
        list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, toRead.data(), uint32_t(toRead.size()));
        list->end();
        worker->execute();
        worker->wait();
        // Comes after the wait, because until then the GPU may still read from these buffers.
        s.staging.clear();
        s.texturesLoaded = true;
    }
}

// Draws the scene's workload into targets of its own and returns the colour target's pixels. The
// scene must own its workload. It can be rendered again, because the draw ranges are rewound at
// the start and closed at the end.
std::vector<uint8_t> SceneRenderer::render(SceneData& scene, bool ubershadersOnly) {
    State& s = *s_;
    RenderWorker* worker = s.worker.get();
    RenderDevice* device = s.device;
    Workload& workload = *scene.workload;
    const uint32_t W = scene.targetWidth, H = scene.targetHeight;

    // Targets (one colour and one depth target, grown to the scene).
    if (!s.color || s.color->width != W || s.color->height != H) {
        // The cached framebuffers refer to the old targets, so they go first.
        s.framebuffers->destroyAll();
        s.color =
            std::make_unique<RenderTarget>(ColorAddress, RenderTarget::UsageColor, s.multisampling, false);
        s.depth =
            std::make_unique<RenderTarget>(DepthAddress, RenderTarget::UsageDepth, s.multisampling, false);
        s.color->resize(worker, W, H);
        s.depth->resize(worker, W, H);
        s.resolved.reset();
        if (s.multisampling.sampleCount > 1) {
            s.resolved = std::make_unique<RenderTarget>(ColorAddress, RenderTarget::UsageColor,
                                                        MultisamplingDesc(), false);
            s.resolved->resize(worker, W, H);
        }
    }
    FramebufferKey key;
    // Address, width and the 2 are the same values that the builder gave to addFramebufferPair.
    key.colorKey = RenderTargetKey(ColorAddress, ScreenWidth, 2, RenderTarget::UsageColor);
    key.depthKey = RenderTargetKey(DepthAddress, ScreenWidth, 2, RenderTarget::UsageDepth);
    FramebufferCache::Entry& entry = s.framebuffers->get(key, s.color.get(), s.depth.get());

    loadTextures(scene);

    // The hand-over's uploads.
    workload.drawData.gpuTiles.assign(workload.drawData.textureTiles.size(), GPUTile{});
    // Rewinds the ranges, which the end of an earlier render moved to their ends. Without this a
    // second render of the scene would find nothing left to upload.
    for (auto& r : workload.drawRanges.ranges)
        r.first = 0;
    workload.countDrawData();
    workload.uploadDrawData(worker, s.drawUploader.get());
    workload.prepareOutputBuffers(worker);

    FramebufferRenderer& r = *s.renderer;
    r.snapshotTextureCache(&s.textures);
    r.begin(worker, false, s.multisampling, 1.0f);
    FramebufferRenderer::DrawParams p;
    p.worker = worker;
    p.framebuffer = &entry;
    p.workload = &workload;
    p.pairIndex = 0;
    p.screenWidth = ScreenWidth;
    p.targetWidth = W;
    p.targetHeight = H;
    p.rasterShaderCache = s.cache.get();
    p.resolutionScale = scene.resolutionScale;
    p.sourceAspectRatio = 4.0f / 3.0f;
    p.targetAspectRatio = scene.targetAspect;
    p.originWeight = 1.0f;
    p.ubershadersOnly = ubershadersOnly;
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    // The three timings are CPU time around the renderer's calls. The GPU time is measured
    // separately with the query pool.
    const Clock::time_point t0 = Clock::now();
    r.preparePass(p);
    timings_.prepare = seconds(t0, Clock::now());
    r.fillGPUTiles(workload.drawData.textureTiles.data(), uint32_t(workload.drawData.textureTiles.size()),
                   workload.drawData.gpuTiles.data(), nullptr, &s.textures, 1);
    // The tiles have an uploader of their own because their contents are known only after
    // fillGPUTiles, when the other draw data has already been submitted.
    std::vector<BufferUploader::Upload> tileUploads(1);
    tileUploads[0].data = workload.drawData.gpuTiles.data();
    tileUploads[0].end = workload.drawData.gpuTiles.size();
    tileUploads[0].stride = sizeof(GPUTile);
    tileUploads[0].bufferFlags = RenderBufferFlag_STORAGE;
    tileUploads[0].target = &workload.drawBuffers.pairs[18];
    // Scenes such as fill or decal have no textures. They upload one zeroed tile, so that the
    // buffer exists. It is static because the upload may still read it after this block ends.
    if (tileUploads[0].end == 0) {
        static const GPUTile empty{};
        tileUploads[0].data = &empty;
        tileUploads[0].end = 1;
    }
    s.tileUploader->submit(worker, tileUploads);
    const Clock::time_point t1 = Clock::now();
    r.upload(worker, workload.drawBuffers, workload.outputBuffers);
    timings_.upload = seconds(t1, Clock::now());

    // The transformed vertices, where the vertex passes would have written them.
    const std::vector<float>* sources[3] = {&scene.screenPositions, &scene.screenUVs, &scene.screenColors};
    // Declared at this level so that the buffers live until the worker has finished the copies.
    std::unique_ptr<RenderBuffer> vertexStaging[3];
    for (int i = 0; i < 3; ++i) {
        const size_t bytes = sources[i]->size() * sizeof(float);
        // A scene made of fills or rectangles has no transformed vertices, so there is nothing to
        // copy.
        if (bytes == 0 || workload.outputBuffers.entries[i].buffer == nullptr) continue;
        vertexStaging[i] = device->createBuffer(RenderBufferDesc::UploadBuffer(bytes));
        if (void* m = vertexStaging[i]->map()) {
            std::memcpy(m, sources[i]->data(), bytes);
            vertexStaging[i]->unmap();
        }
    }

    RenderCommandList* list = worker->commandList.get();
    list->begin();
    // Queries have to be reset before they can be written again.
    if (s.timestamps) list->resetQueryPool(s.timestamps.get(), 0, 2);
    if (s.timestamps) list->writeTimestamp(s.timestamps.get(), 0);
    {
        std::vector<RenderBufferBarrier> toCopy, toRead;
        for (int i = 0; i < 3; ++i) {
            if (!vertexStaging[i]) continue;
            toCopy.push_back({workload.outputBuffers.entries[i].buffer.get(), 2});
            toRead.push_back({workload.outputBuffers.entries[i].buffer.get(), 1});
        }
        // The barriers before and after the copies order them against the draws: the copy stage
        // first, then reading by the graphics and compute stages.
        list->barriers(RenderBarrierStage_COPY, toCopy.data(), uint32_t(toCopy.size()), nullptr, 0);
        for (int i = 0; i < 3; ++i) {
            if (!vertexStaging[i]) continue;
            list->copyBufferRegion(RenderBufferReference(workload.outputBuffers.entries[i].buffer.get()),
                                   RenderBufferReference(vertexStaging[i].get()),
                                   sources[i]->size() * sizeof(float));
        }
        list->barriers(RenderBarrierStage_GRAPHICS | RenderBarrierStage_COMPUTE, toRead.data(),
                       uint32_t(toRead.size()), nullptr, 0);
    }
    // Records the copies of both uploaders into this list, ahead of the pass that reads the
    // buffers.
    r.recordUploads(worker, {s.drawUploader.get(), s.tileUploader.get()}, nullptr, nullptr,
                    workload.outputBuffers);
    // The owner's framebuffer operations for the pair: clear both targets.
    const RenderTextureBarrier toWrite[] = {{s.color->texture.get(), RenderTextureLayout_COLOR_WRITE},
                                            {s.depth->texture.get(), RenderTextureLayout_DEPTH_WRITE}};
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, toWrite, 2);
    list->setFramebuffer(entry.framebuffer.get());
    list->clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    // Clears to 1.0, the farthest depth. The decal and test-Z scenes rely on this value for their
    // empty background.
    list->clearDepth(true, false, 1.0f, 0);
    const Clock::time_point t2 = Clock::now();
    // Index 0 is the pass set up by preparePass above, the only one of this frame.
    r.recordPass(worker, 0);
    timings_.record = seconds(t2, Clock::now());
    if (s.resolved) {
        const RenderTextureBarrier toResolve[] = {
            {s.color->texture.get(), RenderTextureLayout_RESOLVE_SOURCE},
            {s.resolved->texture.get(), RenderTextureLayout_RESOLVE_DEST}};
        list->barriers(RenderBarrierStage_COPY, nullptr, 0, toResolve, 2);
        list->resolveTexture(s.resolved->texture.get(), s.color->texture.get());
    }
    if (s.timestamps) list->writeTimestamp(s.timestamps.get(), 1);
    list->end();
    // The uploaders must have finished writing their buffers before the GPU starts on the list
    // that copies from them.
    r.waitForUploads();
    worker->execute();
    worker->wait();
    r.advanceFrame();
    // Marks the draw data as uploaded, the counterpart of the rewind at the start.
    for (auto& range : workload.drawRanges.ranges)
        range.first = range.end;
    lastGPUSeconds_ = 0.0;
    if (s.timestamps) {
        s.timestamps->queryResults();
        const uint64_t* t = s.timestamps->getResults();
        // The timestamps are taken as nanoseconds, so a difference of 2000000 gives 0.002 seconds.
        lastGPUSeconds_ = double(t[1] - t[0]) * 1e-9;
    }
    RenderTarget* source = s.resolved ? s.resolved.get() : s.color.get();
    return lumo_test::readTexture(*device, *worker->commandQueue, *source->texture, W, H);
}

// The short form for callers that need just the picture and its size. The other settings keep
// QueueRun's defaults.
std::vector<uint8_t> SceneRenderer::renderThroughQueue(const std::string& name, float scale, uint32_t& width,
                                                       uint32_t& height) {
    QueueRun run;
    std::vector<uint8_t> pixels = renderThroughQueue(name, scale, run);
    width = run.width;
    height = run.height;
    return pixels;
}

// Draws the scene the way a running program would: it fills the queue's write slot, hands it over
// and reads back the target that the queue rendered. An unknown name gives an empty result.
std::vector<uint8_t> SceneRenderer::renderThroughQueue(const std::string& name, float scale, QueueRun& run) {
    State& s = *s_;
    RenderDevice* device = s.device;
    SharedResources shared;
    shared.userConfig.resolution = UserConfiguration::Resolution::Manual;
    shared.userConfig.resolutionMultiplier = scale;
    const bool wide = name == "widescreen_mix";
    shared.userConfig.aspectRatio =
        wide ? UserConfiguration::AspectRatio::Manual : UserConfiguration::AspectRatio::Original;
    // Used by the wide scene, whose ratio is set to Manual. It has to match the 16:9 that
    // buildScene uses for the size of that scene.
    shared.userConfig.aspectTarget = 16.0 / 9.0;
    shared.userConfig.extAspectRatio = UserConfiguration::AspectRatio::Expand; // origins at the edges
    shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
    shared.userConfigChanged = false;
    shared.userConfigNeedsRebuild = false;
    shared.emulatorConfig.ditherPostBlendNoise = false;
    shared.renderTargetManager.setMultisampling(s.multisampling);
    shared.renderTargetManager.setUsesHDR(false);
    if (run.nativeTargets)
        shared.framebufferManager.setNativeTargetFactory([] { return std::make_unique<NativeTarget>(); });
    // The queue gets a worker of its own, while the hand-over below records on the renderer's
    // worker. The two thus don't share a command list.
    RenderWorker workloadWorker(device, "Workload Graphics", RenderCommandListType_DIRECT);
    BufferUploader uploaderA(device), uploaderB(device), uploaderC(device);
    // The texture cache of a run that samples it, with the scene's textures published in its map.
    std::unique_ptr<RenderWorker> textureDirect, textureCopy;
    // Declared after its two workers and outside the queue's block, so it is destroyed after the
    // queue that samples it and before the workers it uses.
    std::unique_ptr<TextureCache> textureCache;
    std::vector<std::unique_ptr<RenderBuffer>> textureStaging;
    std::vector<uint8_t> pixels;
    {
        // The queue lives in this inner block, so it is gone before the worker, the uploaders and
        // the shared resources that its core points to.
        WorkloadQueue queue;
        queue.pairLimit = run.pairLimit;
        queue.drawCallLimit = run.drawCallLimit;
        WorkloadQueue::Core core;
        core.device = device;
        core.worker = &workloadWorker;
        core.uploaders[0] = &uploaderA;
        core.uploaders[1] = &uploaderB;
        core.uploaders[2] = &uploaderC;
        core.shared = &shared;
        core.rasterShaderCache = s.cache.get();
        core.shaderLibrary = s.library.get();

        // The frame state's side: fill the slot under the write cursor.
        SceneData scene;
        Workload& w = queue.writeWorkload();
        // The scene goes straight into the queue's slot, so scene.workload stays null here and w
        // is used throughout.
        if (!buildScene(name, scale, scene, &w)) return {};
        if (run.textureCache) {
            textureDirect =
                std::make_unique<RenderWorker>(device, "Texture Direct", RenderCommandListType_DIRECT);
            textureCopy = std::make_unique<RenderWorker>(device, "Texture Copy", RenderCommandListType_COPY);
            textureCache =
                std::make_unique<TextureCache>(textureDirect.get(), textureCopy.get(), 0, s.library.get());
            RenderCommandList* list = s.worker->commandList.get();
            list->begin();
            std::vector<RenderTextureBarrier> toRead;
            {
                std::lock_guard<std::mutex> lock(textureCache->textureMapMutex);
                for (const SceneTexture& t : scene.textures) {
                    auto* texture = new Texture();
                    std::unique_ptr<RenderBuffer> staging;
                    texture->setRGBA8(device, list, t.rgba.data(), t.width, t.height, t.width * 4, staging);
                    textureStaging.push_back(std::move(staging));
                    textureCache->textureMap.add(t.hash, 0, texture);
                    if (texture->texture)
                        toRead.push_back({texture->texture.get(), RenderTextureLayout_SHADER_READ});
                }
            }
            list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, toRead.data(), uint32_t(toRead.size()));
            list->end();
            s.worker->execute();
            s.worker->wait();
            // The worker has finished, so the upload buffers are no longer read.
            textureStaging.clear();
            core.textureCache = textureCache.get(); // and no table of its own: the queue samples the cache
        } else {
            core.textureTable = &s.textures;
            loadTextures(scene);
        }
        queue.setup(core);
        // Done before the hand-over, so that the specialised pipelines are ready when the queue
        // draws.
        compileSpecialized(scene);
        for (FramebufferPair& pair : w.fbPairs) {
            pair.colorChanged = run.discardImages; // new images: cleared targets
            pair.depthChanged = run.discardImages;
        }
        run.width = scene.targetWidth;
        run.height = scene.targetHeight;
        // The last point to change the workload or the settings: the draw data is counted and
        // uploaded right after this.
        if (run.beforeHandOver) run.beforeHandOver(w, shared);
        // The hand-over: tiles sized, draw data counted and uploaded, output buffers prepared, the
        // vertices transformed (written here), ranges committed, ids set, cursor advanced.
        RenderWorker* worker = s.worker.get();
        // Sizes the table to one entry per texture tile. The contents are not filled in here.
        w.drawData.gpuTiles.assign(w.drawData.textureTiles.size(), GPUTile{});
        w.countDrawData();
        w.uploadDrawData(worker, &uploaderA);
        w.prepareOutputBuffers(worker);
        const std::vector<float>* sources[3] = {&scene.screenPositions, &scene.screenUVs,
                                                &scene.screenColors};
        std::unique_ptr<RenderBuffer> staging[3];
        RenderCommandList* list = worker->commandList.get();
        list->begin();
        // Here the uploader's copies are recorded by hand, with their barriers around them, where
        // render() leaves this to recordUploads.
        uploaderA.recordBarriersBeforeCopy(worker);
        uploaderA.recordCopies(worker);
        uploaderA.recordBarriersAfterCopy(worker);
        for (int i = 0; i < 3; ++i) {
            const size_t bytes = sources[i]->size() * sizeof(float);
            RenderBuffer* target = w.outputBuffers.entries[i].buffer.get();
            // Skips what the scene doesn't have, such as transformed vertices in a scene of
            // rectangles.
            if (bytes == 0 || target == nullptr) continue;
            staging[i] = device->createBuffer(RenderBufferDesc::UploadBuffer(bytes));
            if (void* m = staging[i]->map()) {
                std::memcpy(m, sources[i]->data(), bytes);
                staging[i]->unmap();
            }
            RenderBufferBarrier toCopy{target, 2};
            list->barriers(RenderBarrierStage_COPY, &toCopy, 1, nullptr, 0);
            list->copyBufferRegion(RenderBufferReference(target), RenderBufferReference(staging[i].get()),
                                   bytes);
            RenderBufferBarrier toRead{target, 1};
            list->barriers(RenderBarrierStage_GRAPHICS | RenderBarrierStage_COMPUTE, &toRead, 1, nullptr, 0);
        }
        list->end();
        // The CPU side of the upload has to be finished before the list that copies from it is
        // executed.
        uploaderA.wait();
        worker->execute();
        // After this wait the buffers are filled and the staging memory can go, and the queue
        // finds the vertices in place.
        worker->wait();
        w.commitDrawRanges();
        // The id that is waited for below. It has to be set before the cursor moves on.
        w.workloadId = 1;
        w.presentId = 0;
        w.repeat = false;
        // Hands the slot to the queue, which may read it from now on, so the writes to w have to
        // come before this line.
        queue.advanceCursor();
        queue.waitForWorkloadId(1);
        // Waiting for the id is followed by waiting for idle, so that the queue isn't still at
        // work while the target is read.
        queue.waitForIdle();

        // The hook may inspect the finished frame and choose the target to read. If there is no
        // hook, or it returns null, the scene's colour target is looked up by its key.
        RenderTarget* target = run.afterHandOver ? run.afterHandOver(queue, shared, w) : nullptr;
        if (target == nullptr) {
            target = shared.renderTargetManager.get(
                RenderTargetKey(ColorAddress, ScreenWidth, 2, RenderTarget::UsageColor), true);
        }
        // If there is no target or it has no texture, the result stays empty, which the caller has
        // to check.
        if (target != nullptr && target->texture != nullptr) {
            // Reads the resolved texture, so the same code serves targets with one sample and with
            // several.
            pixels = lumo_test::readTexture(*device, *workloadWorker.commandQueue,
                                            *target->getResolvedTexture(), run.width, run.height);
        }
    }
    return pixels;
}

} // namespace lumo_scenes
