// Vertex loading and processing: per-vertex records, the transform, light, fog and look-at
// records appended to the workload, projections, clip and screen positions, texture coordinates
// and the extended vertex sources, from console records in a synthetic guest memory block.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "Lumo/matrix_helpers.h"
#include "frame_state_driver.h"

namespace {

// A vertex array's contents as a plain vector, to compare with an expected one.
template <typename Array> std::vector<typename Array::value_type> asVector(const Array& array) {
    return {array.begin(), array.end()};
}

using Lumo::float4x4;
using Lumo::RSP;

constexpr uint8_t F3DProjection = 0x01, F3DLoad = 0x02;
constexpr uint32_t Lighting = 0x20000, Fog = 0x10000, TexGen = 0x40000, TexGenLinear = 0x80000;

struct Vertex {
    int16_t x, y, z, s, t;
    uint8_t c[4];
};

class RSPVertexTest : public testing::Test {
protected:
    RSPVertexTest() {
        Lumo::GBI f3d;
        Lumo::setupF3D(&f3d);
        rsp().setGBI(&f3d);
        d.colorImage(0x100000, 0, 2, 320);
        // A 320x240 viewport, identity matrices.
        const int16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
        for (uint32_t k = 0; k < 8; ++k)
            putHalf(0x5000 + k * 2, uint16_t(viewport[k]));
        rsp().setViewport(0x5000);
        rsp().applyMatrix(Lumo::identityMatrix(), 0x1000, F3DProjection | F3DLoad);
        rsp().applyMatrix(Lumo::identityMatrix(), 0x2000, F3DLoad);
    }
    RSP& rsp() { return d.rsp(); }
    Lumo::DrawData& data() { return d.workload().drawData; }
    void putHalf(uint32_t address, uint16_t value) {
        std::memcpy(d.rdram.data() + (address ^ 2u), &value, 2);
    }
    void putByte(uint32_t address, uint8_t value) { d.rdram[address ^ 3u] = value; }
    void putVertices(uint32_t address, std::initializer_list<Vertex> list, uint32_t stride = 16) {
        for (const Vertex& v : list) {
            putHalf(address + 0, uint16_t(v.x));
            putHalf(address + 2, uint16_t(v.y));
            putHalf(address + 4, uint16_t(v.z));
            putHalf(address + 8, uint16_t(v.s));
            putHalf(address + 10, uint16_t(v.t));
            for (uint32_t b = 0; b < 4; ++b)
                putByte(address + 12 + b, v.c[b]);
            address += stride;
        }
    }

    lumo_test::FrameStateDriver d;
};

TEST_F(RSPVertexTest, LoadsOutsideTheBufferAreIgnored) {
    std::vector<Vertex> many(32, Vertex{1, 2, 3, 0, 0, {1, 2, 3, 4}});
    for (uint32_t i = 0; i < 32; ++i)
        putVertices(0x8000 + i * 16, {many[i]});
    rsp().setVertex(0x8000, 32, 240);
    EXPECT_TRUE(data().posFloats.empty());
    EXPECT_EQ(data().worldTransforms.size(), 1u); // only the workload's default: nothing recorded
    rsp().setVertex(0x8000, 16, 240);
    EXPECT_EQ(data().posFloats.size(), 16u * 3);
    EXPECT_EQ(rsp().vertexIndices[240], 0u);
    EXPECT_EQ(rsp().vertexIndices[255], 15u);
    rsp().setVertex(0x8000, 1, 256);
    EXPECT_EQ(data().posFloats.size(), 16u * 3);
    // Outside readable memory.
    d.readable = 0x8100;
    rsp().setVertex(0x8000, 17, 0);
    EXPECT_EQ(data().posFloats.size(), 16u * 3);
}

TEST_F(RSPVertexTest, PerVertexRecordsAndTheirTables) {
    // Two directional lights and the ambient one, fog, texture generation.
    const uint8_t light0[16] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 127, 0};
    const uint8_t light1[16] = {0, 255, 0, 0, 0, 128, 0, 0, 127, 0, 0};
    const uint8_t ambient[16] = {10, 20, 30, 0, 10, 20, 30, 0};
    for (uint32_t k = 0; k < 16; ++k) {
        putByte(0x6000 + k, light0[k]);
        putByte(0x6010 + k, light1[k]);
        putByte(0x6020 + k, ambient[k]);
    }
    RSP& r = rsp();
    r.setLight(0, 0x6000);
    r.setLight(1, 0x6010);
    r.setLight(2, 0x6020);
    r.setLightCount(2);
    r.setFog(256, -100);
    r.setLookAtVectors({0, 1, 0}, {1, 0, 0});
    r.setTexture(0, 0, 1, 0x8000, 0x4000);
    r.setGeometryMode(Lighting | Fog | TexGen | TexGenLinear);
    putVertices(0x8000, {{10, 20, 0, 32, 64, {0, 127, 0, 255}}, {-10, 0, 5, 0, 0, {127, 0, 0, 128}}});

    r.setVertex(0x8000, 2, 4);
    r.setVertex(0x8000, 1, 7); // nothing changed: no new records
    Lumo::DrawData& w = data();
    EXPECT_EQ(asVector(w.posFloats), (std::vector<float>{10, 20, 0, -10, 0, 5, 10, 20, 0}));
    EXPECT_EQ(asVector(w.normColBytes),
              (std::vector<uint8_t>{0, 127, 0, 255, 127, 0, 0, 128, 0, 127, 0, 255}));
    // Entry 0 of the transform arrays is the workload's default.
    EXPECT_EQ(w.worldTransforms.size(), 2u);
    EXPECT_EQ(asVector(w.worldIndices), (std::vector<uint16_t>{1, 1, 1}));
    EXPECT_EQ(w.viewTransforms.size(), 2u);
    EXPECT_EQ(asVector(w.viewProjIndices), (std::vector<uint16_t>{1, 1, 1}));
    ASSERT_EQ(w.rspLights.size(), 3u);
    EXPECT_EQ(w.rspLights[0].col[0], 1.0f);
    EXPECT_EQ(w.rspLights[0].posDir[1], 127.0f); // transformed by the identity
    EXPECT_EQ(w.rspLights[1].colc[1], 128.0f / 255.0f);
    EXPECT_EQ(w.rspLights[1].posDir[0], 127.0f);
    EXPECT_EQ(w.rspLights[2].col[2], 30.0f / 255.0f);
    EXPECT_EQ(asVector(w.lightIndices), (std::vector<uint16_t>{0, 0, 0}));
    EXPECT_EQ(asVector(w.lightCounts), (std::vector<uint8_t>{3, 3, 3}));
    ASSERT_EQ(w.rspFogs.size(), 1u);
    EXPECT_EQ(w.rspFogs[0].mul, 256.0f);
    EXPECT_EQ(w.rspFogs[0].offset, -100.0f);
    EXPECT_EQ(asVector(w.fogIndices), (std::vector<uint16_t>{1, 1, 1}));
    ASSERT_EQ(w.rspLookAts.size(), 1u);
    EXPECT_EQ(w.rspLookAts[0].x[1], 1.0f);
    EXPECT_EQ(asVector(w.lookAtIndices), (std::vector<uint16_t>{3, 3, 3})); // 0 * 4 + 1 + 2 (linear)
    // Texture generation: the GPU generates the coordinates; the vertex carries the scales.
    EXPECT_EQ(asVector(w.tcFloats), (std::vector<float>{32768, 16384, 32768, 16384, 32768, 16384}));
    EXPECT_EQ(w.velFloats, std::vector<float>(9, 0.0f));
    EXPECT_EQ(w.tcVelFloats, std::vector<float>(6, 0.0f));
    EXPECT_EQ(r.vertexIndices[4], 0u);
    EXPECT_EQ(r.vertexIndices[5], 1u);
    EXPECT_EQ(r.vertexIndices[7], 2u);

    // Lighting off: light index and count 0; texture coordinates from s and t (0x8000 * 32 = 0.5).
    r.setLightCount(1);
    r.clearGeometryMode(Lighting | Fog);
    r.setVertex(0x8000, 1, 0);
    EXPECT_EQ(w.lightCounts.back(), 0);
    EXPECT_EQ(w.lightIndices.back(), 0);
    EXPECT_EQ(w.fogIndices.back(), 0);
    EXPECT_EQ(w.lookAtIndices.back(), 0);
    EXPECT_EQ(w.tcFloats[6], 0.5f);
    EXPECT_EQ(w.tcFloats[7], 0.5f);
    EXPECT_EQ(w.rspLights.size(), 3u);

    // Lighting on again: the changed lights are recorded anew.
    r.setGeometryMode(Lighting);
    r.setVertex(0x8000, 1, 0);
    EXPECT_EQ(w.rspLights.size(), 5u);
    EXPECT_EQ(w.lightIndices.back(), 3);
    EXPECT_EQ(w.lightCounts.back(), 2);
}

TEST_F(RSPVertexTest, ClipAndScreenPositions) {
    RSP& r = rsp();
    // Scale by 2 in the modelview and put w = 2 through the projection's last column.
    float4x4 mv = Lumo::identityMatrix();
    mv[0][0] = mv[1][1] = 2.0f;
    r.applyMatrix(mv, 0x2000, F3DLoad);
    float4x4 p = Lumo::identityMatrix();
    p[3][3] = 2.0f;
    r.applyMatrix(p, 0x1000, F3DProjection | F3DLoad);
    putVertices(0x8000, {{40, 30, 10, 0, 0, {}}, {0, 0, -2, 0, 0, {}}});
    r.setVertex(0x8000, 2, 0);
    Lumo::DrawData& w = data();
    ASSERT_EQ(w.posTransformed.size(), 2u);
    EXPECT_EQ(w.posTransformed[0], (Lumo::float4{80, 60, 10, 2}));
    // screen = (t.x + s.x * x / w, t.y - s.y * y / w, t.z + s.z * z / w, 0)
    const float sz = 511.0f / 1024.0f;
    EXPECT_EQ(w.posScreen[0], (Lumo::float4{160 + 160 * 40, 120 - 120 * 30, sz + sz * 5, 0}));
    // Projections: the matrices were loaded, so one projection opened in the pair.
    EXPECT_EQ(w.viewTransforms.size(), 2u);
    EXPECT_EQ(r.getProjectionType(), Lumo::Projection::Orthographic);
    EXPECT_EQ(r.curProjectionIndex, 0);
    ASSERT_EQ(w.rspViewports.size(), 2u);
    EXPECT_EQ(w.rspViewports[1].scale[0], 160.0f);
    EXPECT_EQ(w.viewportClipRatios, (std::vector<int16_t>{1, 1, -1, -1, 1, 1, -1, -1}));
    EXPECT_EQ(w.viewportOrigins, (std::vector<uint16_t>{0, 2048}));

    // A perspective projection (m33 = 0): the next vertices open a second projection.
    float4x4 persp = Lumo::identityMatrix();
    persp[2][3] = -1.0f;
    persp[3][3] = 0.0f;
    r.applyMatrix(persp, 0x1000, F3DProjection | F3DLoad);
    EXPECT_EQ(r.getProjectionType(), Lumo::Projection::Perspective);
    r.setVertex(0x8000, 2, 0);
    EXPECT_EQ(w.viewTransforms.size(), 3u);
    EXPECT_EQ(w.viewProjIndices.back(), 2);
    EXPECT_EQ(r.curProjectionIndex, 1);
    // Under it clip w = -z: a vertex at z = 0 gets non-finite screen coordinates.
    putVertices(0x8100, {{1, 1, 0, 0, 0, {}}});
    r.setVertex(0x8100, 1, 10);
    EXPECT_FALSE(std::isfinite(w.posScreen.back().x));
}

// The clip and screen positions against the scalar forms of the formulas, bit for bit, over
// matrices and vertices from a fixed pseudo-random sequence (w = 0 and negative w included).
TEST_F(RSPVertexTest, ClipAndScreenPositionsMatchTheScalarFormulas) {
    RSP& r = rsp();
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    auto value = [&] { return float(int32_t(next() % 2001) - 1000) / 64.0f; };
    for (int round = 0; round < 8; ++round) {
        float4x4 mv, p;
        for (size_t i = 0; i < 16; ++i) {
            mv.m(i) = value();
            p.m(i) = value();
        }
        if (round == 0) {
            // Clip w = 0 for every vertex.
            mv = Lumo::identityMatrix();
            p = Lumo::identityMatrix();
            p[3][3] = 0.0f;
        }
        r.applyMatrix(mv, 0x2000, F3DLoad);
        r.applyMatrix(p, 0x1000, F3DProjection | F3DLoad);
        for (uint32_t k = 0; k < 32; ++k) {
            putVertices(0x8000 + k * 16, {{int16_t(next() % 4001 - 2000),
                                           int16_t(next() % 4001 - 2000),
                                           int16_t(next() % 4001 - 2000),
                                           0,
                                           0,
                                           {}}});
        }
        Lumo::DrawData& w = data();
        const size_t n = w.posScreen.size();
        r.setVertex(0x8000, 32, 0);
        const float4x4& m = r.modelViewProjection.matrix;
        const RSP::Viewport& v = r.viewportStack[r.viewportCount - 1];
        for (size_t k = 0; k < 32; ++k) {
            const float* pos = &w.posFloats[(n + k) * 3];
            Lumo::float4 clip;
            for (int c = 0; c < 4; ++c)
                clip[c] = pos[0] * m[0][c] + pos[1] * m[1][c] + pos[2] * m[2][c] + m[3][c];
            // x and y snapped down to the quarter pixel; values past 2^21 (or not finite) are
            // already on that grid and stay as they are, bit for bit.
            auto quarter = [](float x) {
                return std::isfinite(x) && std::fabs(x) < 2097152.0f ? std::floor(x * 4.0f) * 0.25f : x;
            };
            const Lumo::float4 screen{quarter(v.translate[0] + v.scale[0] * clip[0] / clip[3]),
                                      quarter(v.translate[1] - v.scale[1] * clip[1] / clip[3]),
                                      v.translate[2] + v.scale[2] * clip[2] / clip[3], 0.0f};
            EXPECT_EQ(std::memcmp(&w.posTransformed[n + k], &clip, sizeof(clip)), 0) << round << " " << k;
            EXPECT_EQ(std::memcmp(&w.posScreen[n + k], &screen, sizeof(screen)), 0) << round << " " << k;
        }
    }
}

// Texture coordinates are (s x scale) x 2^-21 with the product in 32-bit integers, rounded to
// float once: checked to the bit against the double-precision form, with products that need
// rounding (more than 24 significant bits) and the extreme values of s and the scale.
TEST_F(RSPVertexTest, TextureCoordinatesAreRoundedOnce) {
    const int16_t coordinates[] = {0, 1, -1, 32, 12345, -12345, 32767, -32768, 30001, -29999};
    const uint16_t scales[] = {0, 1, 0x8000, 0xFFFF, 0x1235, 0xFFFD};
    uint32_t n = 0;
    for (const uint16_t scale : scales) {
        rsp().setTexture(0, 0, 1, scale, uint16_t(0xFFFF - scale));
        for (uint32_t i = 0; i < std::size(coordinates); ++i) {
            const int16_t s = coordinates[i];
            const int16_t t = coordinates[std::size(coordinates) - 1 - i];
            putVertices(0x8000 + i * 16, {Vertex{0, 0, 0, s, t, {0, 0, 0, 0}}});
        }
        rsp().setVertex(0x8000, uint32_t(std::size(coordinates)), 0);
        const Lumo::DrawData& w = data();
        for (uint32_t i = 0; i < std::size(coordinates); ++i, ++n) {
            const int32_t s = coordinates[i], t = coordinates[std::size(coordinates) - 1 - i];
            const float wantS = float(double(s * int32_t(scale)) * (1.0 / 2097152.0));
            const float wantT = float(double(t * int32_t(0xFFFF - scale)) * (1.0 / 2097152.0));
            EXPECT_EQ(std::bit_cast<uint32_t>(w.tcFloats[n * 2]), std::bit_cast<uint32_t>(wantS))
                << s << " x " << scale;
            EXPECT_EQ(std::bit_cast<uint32_t>(w.tcFloats[n * 2 + 1]), std::bit_cast<uint32_t>(wantT))
                << t << " x " << (0xFFFF - scale);
        }
    }
}

TEST_F(RSPVertexTest, AForcedMatrixIsRecordedAgainstTheMergedProjection) {
    RSP& r = rsp();
    float4x4 p = Lumo::identityMatrix();
    p[0][0] = 2.0f;
    r.applyMatrix(p, 0x1000, F3DProjection | F3DLoad);
    putVertices(0x8000, {{1, 1, 1, 0, 0, {}}});
    r.setVertex(0x8000, 1, 0);
    // forced x inverse(merged) x X: with forced = 4 * identity and merged = p, x scales by 2.
    const float4x4 forced = Lumo::multiply(Lumo::identityMatrix(), p);
    float4x4 f = forced;
    for (int i = 0; i < 4; ++i)
        f[i][i] *= 4.0f;
    r.modelViewProjection.matrix = f;
    r.modelViewProjection.forced = 1;
    r.setVertex(0x8000, 1, 1);
    Lumo::DrawData& w = data();
    ASSERT_EQ(w.worldTransforms.size(), 3u);
    EXPECT_EQ(w.worldTransforms[2][0][0], 4.0f);
    EXPECT_EQ(w.worldTransforms[2][1][1], 4.0f);
    EXPECT_EQ(asVector(w.worldIndices), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(r.invMergedProjectionValid, 1);
    EXPECT_EQ(w.worldPhysicalAddresses, (std::vector<uint32_t>{0, 0x2000, 0x2000}));
    EXPECT_EQ(w.vertexLoadStarts, (std::vector<uint32_t>{0, 0, 1}));
}

TEST_F(RSPVertexTest, ColourIndexedAndExtendedRecords) {
    RSP& r = rsp();
    // 12-byte records with a colour index into the table.
    for (uint32_t b = 0; b < 8; ++b)
        putByte(0x7000 + b, uint8_t(0x10 + b));
    r.setVertexColorBase(0x7000);
    const int16_t rec[2][6] = {{5, 6, 7, 0, 64, 32}, {-5, -6, -7, 0, 0, 0}};
    const uint8_t index[2] = {4, 0};
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t a = 0x8004 + k * 12;
        putHalf(a + 0, uint16_t(rec[k][0]));
        putHalf(a + 2, uint16_t(rec[k][1]));
        putHalf(a + 4, uint16_t(rec[k][2]));
        putByte(a + 7, index[k]);
        putHalf(a + 8, uint16_t(rec[k][4]));
        putHalf(a + 10, uint16_t(rec[k][5]));
    }
    r.setTexture(0, 0, 1, 0xFFFF, 0xFFFF);
    r.setVertexColorIndexed(0x8004, 2, 0);
    Lumo::DrawData& w = data();
    EXPECT_EQ(asVector(w.posFloats), (std::vector<float>{5, 6, 7, -5, -6, -7}));
    EXPECT_EQ(asVector(w.normColBytes),
              (std::vector<uint8_t>{0x14, 0x15, 0x16, 0x17, 0x10, 0x11, 0x12, 0x13}));
    EXPECT_EQ(w.tcFloats[0], float(double(64 * 65535) / 2097152.0));

    // 24-byte records: the velocity is position minus previous position.
    putVertices(0x9000, {{100, 50, -20, 0, 0, {}}}, 24);
    putHalf(0x9000 + 16, uint16_t(90));
    putHalf(0x9000 + 18, uint16_t(60));
    putHalf(0x9000 + 20, uint16_t(-20));
    r.setExtendedVertices(0x9000, 1, 2);
    EXPECT_EQ(w.velFloats, (std::vector<float>{0, 0, 0, 0, 0, 0, 10, -10, 0}));
    EXPECT_EQ(w.tcVelFloats.size(), 6u);
    EXPECT_EQ(w.posFloats.size(), 9u);
}

TEST_F(RSPVertexTest, ExtendedVertexSourcesReplacePositionsInsideTheirArray) {
    RSP& r = rsp();
    const float floats[9] = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f};
    std::memcpy(d.rdram.data() + 0xA000, floats, sizeof(floats));
    putVertices(0x8000, {{1, 1, 1, 0, 0, {}}, {2, 2, 2, 0, 0, {}}, {3, 3, 3, 0, 0, {}}});
    r.setExtendedVertexSource(true, 0, 0xA000, 0x8000);
    r.setVertex(0x8010, 2, 0); // the game's vertices 1 and 2
    Lumo::DrawData& w = data();
    EXPECT_EQ(asVector(w.posFloats), (std::vector<float>{4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f}));
    // Below the base, or past the readable end: the vertices keep their own positions.
    r.setExtendedVertexSource(true, 0, 0xA000, 0x8020);
    r.setVertex(0x8000, 1, 0);
    EXPECT_EQ(w.posFloats.back(), 1.0f);
    r.setExtendedVertexSource(true, 0, 0x7FFFF0, 0x8000);
    r.setVertex(0x8010, 1, 0);
    EXPECT_EQ(w.posFloats.back(), 2.0f);
    // Slot 1 replaces velocities; slots above 1 do not exist.
    r.setExtendedVertexSource(false, 0, 0, 0);
    r.setExtendedVertexSource(true, 1, 0xA000, 0x8000);
    r.setExtendedVertexSource(true, 2, 0xA000, 0x8000);
    r.setVertex(0x8000, 1, 0);
    EXPECT_EQ(std::vector<float>(w.velFloats.end() - 3, w.velFloats.end()),
              (std::vector<float>{1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(w.posFloats.back(), 1.0f);
}

TEST_F(RSPVertexTest, AZeroLengthLoadStillRecordsTheState) {
    rsp().setVertex(0x8000, 0, 10);
    EXPECT_EQ(data().worldTransforms.size(), 2u);
    EXPECT_EQ(data().viewTransforms.size(), 2u);
    EXPECT_TRUE(data().posFloats.empty());
}

} // namespace
