/*
 * Builds a small set of draw tables by hand, plus a list of named vertices that index into them.
 * The vertex list picks its matrices, fog, lights and look-at records by number, so the tables and
 * the list have to change together. Vertices are appended in list order, which makes a case's
 * position in the list its vertex number. The modify list, and tests that address single vertices,
 * rely on that numbering, so a new case belongs at the end.
 */
#include "scene.h"

#include <cmath>

#include "Lumo/matrix_helpers.h"

namespace vertex_scene {

using Lumo::float4x4;
using lumo_test::VertexInput;

namespace {

// Callers pass four rows of four values, since the indices are not checked here. Vectors multiply
// from the left, so a translation sits in the last row and the last column yields w.
float4x4 rows(std::initializer_list<std::initializer_list<float>> r) {
    float4x4 m;
    size_t i = 0;
    for (const auto& row : r) {
        size_t j = 0;
        for (float v : row) {
            m[i][j++] = v;
        }
        ++i;
    }
    return m;
}

// Sets the position alone; the other fields keep the defaults of VertexInput. Assigning the result
// to a reused variable therefore also drops the previous case's settings.
VertexInput vertex(float x, float y, float z) {
    VertexInput v;
    v.pos[0] = x;
    v.pos[1] = y;
    v.pos[2] = z;
    return v;
}

} // namespace

void build(Lumo::Workload& w, const std::vector<Case>& cases) {
    Lumo::DrawData& d = w.drawData;
    // A camera 5 units back looking down -z through a perspective projection; the second
    // view-projection puts x into w, so a vertex at x = 0 has a clip w of exactly 0.
    const float4x4 view = Lumo::translationMatrix({0, 0, -5, 1});
    // With w = -z in view space, a vertex at z = 3.5 has view z = -1.5, clip w = 1.5 and clip z =
    // 1.53 - 2.02 = -0.49, which is the "clip z below 0" case.
    const float4x4 projection =
        rows({{1.2f, 0, 0, 0}, {0, 1.6f, 0, 0}, {0, 0, -1.02f, -1}, {0, 0, -2.02f, 0}});
    d.viewTransforms = {view, Lumo::identityMatrix()};
    d.projTransforms = {projection, Lumo::identityMatrix()};
    d.viewProjTransforms = {lumo_test::referenceMultiply(view, projection),
                            rows({{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}})};
    d.transformGroups.resize(1);
    d.viewProjTransformGroups = {0, 0};
    d.rspViewports = {Lumo::RSPViewport{{160, 120, 0.5f}, {160, 120, 0.5f}},
                      Lumo::RSPViewport{{2, 3, 0.25f}, {10, 20, 0.75f}}};
    d.viewportClipRatios = {1, 1, -1, -1, 1, 1, -1, -1};
    d.viewportOrigins = {0x800, 0x800};

    // World 0: identity; world 1: a turn of 30 degrees about y, scaled by 2 and moved.
    const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
    d.worldTransforms = {
        Lumo::identityMatrix(),
        rows({{2 * c, 0, -2 * s, 0}, {0, 2, 0, 0}, {2 * s, 0, 2 * c, 0}, {1, 0.5f, -0.5f, 1}})};
    d.worldTransformGroups = {0, 0};

    d.rspFogs = {Lumo::RSPFog{200.0f, -100.0f}, Lumo::RSPFog{300.0f, 40.0f}};
    auto light = [](float x, float y, float z, float r, float g, float b, uint32_t kc = 0, uint32_t kl = 0,
                    uint32_t kq = 0) {
        Lumo::RSPLight l;
        l.posDir[0] = x;
        l.posDir[1] = y;
        l.posDir[2] = z;
        l.col[0] = r;
        l.col[1] = g;
        l.col[2] = b;
        l.kc = kc;
        l.kl = kl;
        l.kq = kq;
        return l;
    };
    // A vertex names a run by first index and count, and the run's last entry is its ambient
    // light: index 0 with count 3 means lights 0 and 1 plus ambient 2. Inserting a light shifts
    // the indices that the cases use.
    d.rspLights = {
        light(0, 0, 1, 0.5f, 0.4f, 0.3f),           // 0: directional
        light(1, 1, 0, 0.2f, 0.3f, 0.9f),           // 1: directional
        light(0, 0, 0, 0.1f, 0.1f, 0.1f),           // 2: ambient of 0-2
        light(1, 2, 10, 1, 1, 1, 8, 3, 5),          // 3: point light
        light(0, 0, 0, 0.05f, 0.05f, 0.05f),        // 4: ambient of 3-4
        light(0.5f, 0.5f, 1, 1, 1, 1, 1, 0, 0),     // 5: point light, attenuation 1/0.5625
        light(0, 0, 0, 0, 0, 0),                    // 6: ambient of 5-6
        light(0, 0, 2, 0.8f, 0.6f, 0.4f, 1, 16, 0), // 7: point light above the vertex
        light(0, 0, 0, 0, 0, 0),                    // 8: ambient of 7-8
        light(0, 0, 0, 1.5f, 0.5f, 2.0f),           // 9: ambient alone, above 1
    };
    Lumo::RSPLookAt lookAt;
    lookAt.x[0] = 1;
    lookAt.y[1] = 1;
    Lumo::RSPLookAt tilted;
    // The tilted axes are not unit vectors: x has length 5 and y has length 2.
    tilted.x[0] = 3;
    tilted.x[1] = 4;
    tilted.y[2] = -2;
    d.rspLookAts = {lookAt, tilted};

    for (const Case& c : cases) {
        lumo_test::appendVertex(d, c.input);
    }
    d.modifyPosUints = modifyEntries();
}

std::vector<uint32_t> modifyEntries() {
    // Pairs of address and value. The address is vertex * 2, plus 1 for depth. An XY value packs
    // two signed 16-bit numbers in quarters, x on top: 0xFFFC is -4, so -1, and 0x0008 gives 2.
    // Depth is in 1/65536 steps: 0x18000 / 65536 = 1.5.
    return {0 * 2, 0xFFFC0008u, 1 * 2 + 1, 0x00018000u, 2 * 2, 0x00040004u, 2 * 2, 0x00080010u};
}

std::vector<Case> cases() {
    std::vector<Case> out;
    auto add = [&](std::string name, VertexInput v) { out.push_back({std::move(name), v}); };

    VertexInput v = vertex(0.25f, -0.5f, 0.75f);
    v.bytes[0] = 200;
    v.bytes[1] = 100;
    v.bytes[2] = 50;
    v.bytes[3] = 128;
    v.vel[0] = 0.5f;
    v.vel[1] = -0.25f;
    v.vel[2] = 0.125f;
    v.tc[0] = 12.5f;
    v.tc[1] = -3;
    v.tcVel[0] = 2;
    v.tcVel[1] = -1;
    add("unlit with velocities (modified XY)", v);

    v = vertex(-1, 0.5f, 0.25f);
    v.world = 1;
    v.bytes[0] = 10;
    v.bytes[1] = 20;
    v.bytes[2] = 30;
    v.bytes[3] = 40;
    add("unlit in a turned world (modified depth)", v);

    v = vertex(0.1f, 0.2f, 0.3f);
    add("unlit (two XY entries)", v);

    v = vertex(0.5f, 0.5f, -0.5f);
    v.bytes[0] = 0x30;
    v.bytes[1] = 0x50;
    v.bytes[2] = 0x40;
    v.bytes[3] = 77;
    v.lightIndex = 0;
    v.lightCount = 3;
    add("two directional lights, alpha passes through", v);

    // Keeps the normal, alpha and lights of the case above, so the two differ only in world matrix
    // and velocity.
    v.world = 1;
    v.vel[0] = 0.25f;
    add("two directional lights in a turned world", v);

    v = vertex(0.3f, -0.4f, 0.2f);
    v.bytes[0] = 0x10;
    v.bytes[1] = 0x20;
    v.bytes[2] = 0x70;
    v.lightIndex = 3;
    v.lightCount = 2;
    add("point light", v);

    v = vertex(0.5f, 0.5f, 0);
    v.bytes[0] = 0;
    v.bytes[1] = 0;
    v.bytes[2] = 127;
    v.lightIndex = 5;
    v.lightCount = 2;
    add("point light whose attenuation wraps", v);

    v = vertex(0, 0, 0);
    v.bytes[0] = 0;
    v.bytes[1] = 0;
    v.bytes[2] = 127;
    v.lightIndex = 7;
    v.lightCount = 2;
    add("point light straight above", v);

    v = vertex(0.2f, 0.2f, 0.2f);
    v.bytes[3] = 99;
    v.lightIndex = 9;
    v.lightCount = 1;
    add("ambient alone, clamped", v);

    v = vertex(0.2f, -0.1f, -0.6f);
    v.fog = 1;
    v.vel[2] = 0.5f;
    add("fog", v);

    v = vertex(0.2f, -0.1f, 3.5f);
    v.fog = 2;
    add("fog with clip z below 0", v);

    v = vertex(0, 0.3f, 0.1f);
    v.viewProj = 1;
    v.fog = 2;
    add("clip w of 0, fogged", v);

    v = vertex(0.7f, 0.3f, 0.1f);
    v.viewProj = 1;
    add("second viewport", v);

    for (int linear = 0; linear < 2; ++linear) {
        const std::string form = linear ? "angle" : "linear";
        for (int nx : {127, 0, -127}) {
            v = vertex(0.1f, 0.1f, 0.1f);
            v.bytes[0] = uint8_t(int8_t(nx));
            v.bytes[1] = 0;
            v.bytes[2] = nx == 0 ? 127 : 0;
            v.tc[0] = 32768;
            v.tc[1] = 65536;
            v.tcVel[0] = 1000; // not read with texture generation
            // Bit 0 turns generation on, bit 1 picks the form and the bits from 2 up hold the
            // look-at index, here 0. The tilted case below adds 1 << 2 for entry 1, giving 5 or 7.
            v.lookAt = uint16_t(1 | (linear << 1));
            add("texture generation, " + form + ", n.x = " + std::to_string(nx), v);
        }
        v = vertex(0.1f, 0.1f, 0.1f);
        v.world = 1;
        v.bytes[0] = 90;
        v.bytes[1] = uint8_t(int8_t(-40));
        v.bytes[2] = 60;
        v.tc[0] = 20000;
        v.tc[1] = 40000;
        v.lookAt = uint16_t(1 | (linear << 1) | (1 << 2));
        v.lightIndex = 0;
        v.lightCount = 3;
        add("texture generation, " + form + ", tilted look-at, lit, turned world", v);
    }
    return out;
}

} // namespace vertex_scene
