// The C++ reference of the vertex passes against values worked out by hand from the passes'
// definitions: the constants, the light, fog and texture-generation edge cases and the
// modification entries. The device tests compare the shaders with this reference.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scene.h"
#include "vertex_shading_reference.h"

namespace {

using lumo_test::ShadedVertex;

class VertexShadingReference : public testing::Test {
protected:
    void SetUp() override {
        cases = vertex_scene::cases();
        workload.reset(0);
        vertex_scene::build(workload, cases);
        const Lumo::DrawData& d = workload.drawData;
        shaded = lumo_test::referenceProcess(d, d.viewProjTransforms, d.worldTransforms, 0,
                                             uint32_t(cases.size()), 1.0f);
    }

    const ShadedVertex& byName(const std::string& name) {
        for (size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].name == name) return shaded[i];
        }
        ADD_FAILURE() << "no case " << name;
        return shaded[0];
    }

    std::vector<vertex_scene::Case> cases;
    Lumo::Workload workload;
    std::vector<ShadedVertex> shaded;
};

TEST_F(VertexShadingReference, ColoursAndAlphaFollowTheLightAndFogRules) {
    const ShadedVertex& unlit = byName("unlit with velocities (modified XY)");
    EXPECT_FLOAT_EQ(unlit.col.x, 200 * 0.003921569f);
    EXPECT_FLOAT_EQ(unlit.col.w, 128 * 0.003921569f);

    const ShadedVertex& ambient = byName("ambient alone, clamped");
    EXPECT_EQ(ambient.col.x, 1.0f);
    EXPECT_EQ(ambient.col.y, 0.5f);
    EXPECT_EQ(ambient.col.z, 1.0f);
    EXPECT_FLOAT_EQ(ambient.col.w, 99 * 0.003921569f);

    // kc 1, kl 0, kq 0: 1 / 0.5625 = 1.7778 wraps at 1.000001 to about 0.7778, at any distance.
    const ShadedVertex& wrapped = byName("point light whose attenuation wraps");
    EXPECT_NEAR(wrapped.col.x, 1.0f / 0.5625f - 1.000001f, 1e-6f);
    EXPECT_NEAR(wrapped.col.x, 0.7777768f, 1e-6f);

    // Straight above by 2: the distance counts the z difference twice, D = 2 * sqrt(2).
    const float distance = 2.0f * std::sqrt(2.0f);
    const float att = 1.0f / (16.0f / 32768.0f * distance + 0.0625f + 0.5f) - 1.000001f;
    const ShadedVertex& above = byName("point light straight above");
    EXPECT_NEAR(above.col.x, 0.8f * att, 1e-6f);
    EXPECT_NEAR(above.col.z, 0.4f * att, 1e-6f);

    EXPECT_FLOAT_EQ(byName("two directional lights, alpha passes through").col.w, 77 * 0.003921569f);
    // Clip z below 0 counts as 0: the alpha is the fog offset alone.
    EXPECT_FLOAT_EQ(byName("fog with clip z below 0").col.w, 40 * 0.003921569f);
    const ShadedVertex& fogged = byName("fog");
    EXPECT_GT(fogged.col.w, 0.0f);
    EXPECT_LT(fogged.col.w, 1.0f);
}

TEST_F(VertexShadingReference, ClipWOfZeroStaysFinite) {
    const ShadedVertex& v = byName("clip w of 0, fogged");
    EXPECT_EQ(v.pos.w, 0.000001f);
    EXPECT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y) && std::isfinite(v.pos.z));
    EXPECT_EQ(v.col.w, 1.0f); // the fog ramp over the adjusted w, clamped
}

TEST_F(VertexShadingReference, TextureGenerationMapsMinusOneZeroAndOne) {
    // Texture scales (32768, 65536): tc = (0.5 g.x, g.y), with g = 0, 512 or 1024 for n.X = -1, 0, 1.
    struct Row {
        const char* nx;
        float x, y;
    };
    for (const Row& row : {Row{"127", 512, 512}, Row{"0", 256, 512}, Row{"-127", 0, 512}}) {
        for (const char* form : {"linear", "angle"}) {
            const ShadedVertex& v = byName(std::string("texture generation, ") + form + ", n.x = " + row.nx);
            EXPECT_NEAR(v.tc.x, row.x, 1e-3f) << form << " " << row.nx;
            EXPECT_NEAR(v.tc.y, row.y, 1e-3f) << form << " " << row.nx;
        }
    }
}

TEST_F(VertexShadingReference, ModifyEntriesConvertExactlyAndTheLaterWins) {
    lumo_test::referenceModify(workload.drawData.modifyPosUints, shaded);
    EXPECT_EQ(shaded[0].pos.x, -1.0f);
    EXPECT_EQ(shaded[0].pos.y, 2.0f);
    EXPECT_EQ(shaded[1].pos.z, 1.5f);
    EXPECT_EQ(shaded[2].pos.x, 2.0f);
    EXPECT_EQ(shaded[2].pos.y, 4.0f);
}

TEST(VertexShadingReferenceWorld, SingularWorldMatrixGivesTheDefaultNormal) {
    Lumo::Workload w;
    w.reset(0);
    lumo_test::VertexInput v;
    v.bytes[0] = 0;
    v.bytes[1] = 127;
    v.bytes[2] = 0;
    lumo_test::appendVertex(w.drawData, v);
    Lumo::float4x4 collapsed;
    collapsed[3] = Lumo::float4{1, 2, 3, 1};
    const std::vector<Lumo::float4x4> world = {collapsed};
    const std::vector<Lumo::float4x4> invT = {lumo_test::referenceInverseTranspose(collapsed)};
    EXPECT_FALSE(std::isfinite(invT[0][1][1]));
    const lumo_test::WorldVertex out =
        lumo_test::referenceWorld(w.drawData, world, invT, world, 0, 1, 1, 1)[0];
    EXPECT_EQ(out.pos, (Lumo::float4{1, 2, 3, 1}));
    EXPECT_EQ(out.norm, (Lumo::float4{0, 0, 0, 1}));
}

} // namespace
