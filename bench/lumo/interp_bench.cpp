// Frame matching and transform interpolation, each against a reference measured in the same run.
//
// BM_MatchWorkload: reset and match of a synthetic workload (2,000 draw calls in four cameras,
// 500 automatically matched world transforms with moving vertices and texture coordinates,
// 1,000 tiles, 20,000 vertices) against the previous one, one item per workload (the uploads are
// built but not submitted). The reference, BM_MatchReference_XXH3, hashes the two workloads'
// position and texture-coordinate arrays with XXH3-64 once each: the lower bound of a matcher
// that must compare them (vs_xxh3 = match time over hash time).
//
// BM_InterpolateTransform: 10,000 records with two decompositions and every part on, blended at
// four weights with the polynomial sine and arc cosine (one item per blended transform). The
// references: BM_BlendLibraryTrig runs the same blend with the C library's sinf and acosf
// (vs_library_trig below 1 means the polynomial path is faster), BM_BlendMatrixParts the element
// blend of the matrices (vs_matrix_parts above 1 is its extra cost).
//
// BM_DecomposeMatrix and BM_StoreDecomposition over 10,000 random affine matrices (one item per
// matrix), against BM_ComposeMatrix of the same decompositions (vs_compose).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Lumo/frame_match.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/transform_interpolation.h"
#include "Lumo/workload.h"
#include "frame_match_builder.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

using Lumo::float4;
using Lumo::float4x4;

// Transform indices are cast to uint16_t in buildScene, so this must not go above 65,536. Together
// with the next constant it gives the vertex total: 500 x 40 = 20,000.
constexpr uint32_t Transforms = 500;
constexpr uint32_t VerticesPerTransform = 40;
// Must stay a multiple of Cameras. buildScene gives each camera DrawCalls / Cameras draws, here
// 500, and integer division would drop a remainder.
constexpr uint32_t DrawCalls = 2000;
constexpr uint32_t Cameras = 4;
constexpr uint32_t Tiles = 1000;

// Clearing the last diagonal element, which the identity leaves at 1, makes w depend on depth
// alone, so the result is a true projection and not an affine matrix.
float4x4 perspective() {
    float4x4 p = Lumo::identityMatrix();
    p.m(10) = -1.0f;
    p.m(11) = -1.0f;
    p.m(14) = -2.0f;
    p.m(15) = 0.0f;
    return p;
}

// Frame `frame` of the synthetic scene: every transform and vertex moves a little per frame.
void buildScene(Lumo::Workload& w, int frame) {
    lumo_test::FrameMatchBuilder b(w);
    const uint32_t model = b.group(lumo_test::FrameMatchBuilder::choices(0xFFFFFFFF, 2, 2, 2, 2, 2, 1, 1));
    const uint32_t camera = b.group(Lumo::TransformGroup::defaultGroup());
    // The seed is the same for every frame, so two frames draw the same random sequence and differ
    // only by the terms scaled with frame. An extra nextRandom call that depended on the frame
    // would shift all later values and leave the frames unrelated.
    uint32_t seed = 7;
    std::vector<float> positions(VerticesPerTransform * 3), texCoords(VerticesPerTransform * 2);
    for (uint32_t t = 0; t < Transforms; ++t) {
        const float x = Lumo::nextRandom(seed) * 100, y = Lumo::nextRandom(seed) * 100;
        const float angle = Lumo::nextRandom(seed) * 6 + 0.01f * float(frame);
        for (uint32_t v = 0; v < VerticesPerTransform; ++v) {
            for (int k = 0; k < 3; ++k)
                positions[v * 3 + k] = Lumo::nextRandom(seed) + 0.01f * float(frame);
            // Only the first texture coordinate drifts, by 0.05 per frame. The second repeats
            // exactly from frame to frame.
            texCoords[v * 2] = Lumo::nextRandom(seed) + 0.05f * float(frame);
            texCoords[v * 2 + 1] = Lumo::nextRandom(seed);
        }
        // The last argument holds t % 10 from bit 2 up, with the lowest bit set: t = 27 gives (7
        // << 2) | 1 = 29. It takes ten values, as many as there are lookAt calls below.
        b.world(lumo_test::placed(x + 0.1f * float(frame), y, -20, angle), model, positions.data(),
                texCoords.data(), VerticesPerTransform, (uint16_t(t % 10) << 2) | 1);
    }
    w.texcoordWrap[0] = w.texcoordWrap[1] = 1.0f;
    for (uint32_t i = 0; i < Tiles; ++i) {
        Lumo::RDPTile tile;
        tile.masks = tile.maskt = 32;
        // The tile origin scrolls by 4 per frame and wraps at 128: tile 0 is at 0 in frame 0 and
        // at 4 in frame 1, while tile 31 goes from 124 back to 0. Frame -1 wraps as unsigned, but
        // 2^32 is a multiple of 128, so tile 0 still lands on 124, one step before 0.
        tile.uls = float((i * 4 + uint32_t(frame) * 4) % 128);
        tile.lrs = tile.uls + 124;
        b.tile(tile, i);
    }
    for (int i = 0; i < 10; ++i)
        b.lookAt({{1, float(frame), 0}, {0, 1, float(frame)}});
    b.pair();
    for (uint32_t c = 0; c < Cameras; ++c) {
        b.camera(Lumo::Projection::Perspective, lumo_test::placed(float(c) * 50 + 0.1f * float(frame), 0, -5),
                 perspective(), camera);
        // Camera c takes draws c * 500 to c * 500 + 499, and i % Transforms then visits each
        // transform once per camera. Draw 1007, for instance, belongs to camera 2 and uses
        // transform 7 and tile 7, which draw 7 in camera 0 uses too.
        for (uint32_t i = c * (DrawCalls / Cameras); i < (c + 1) * (DrawCalls / Cameras); ++i) {
            const uint16_t t = uint16_t(i % Transforms);
            b.draw(t, t, i % 1000, i % 7 == 0 ? 0x60000 : 0, i % Tiles, 1);
        }
    }
}

// Holds a ring of four workloads and a chain of three match states. The ring points into the
// struct's own array, so a copied MatchScene would still refer to the workloads of its source;
// build one in place instead.
struct MatchScene {
    Lumo::Workload workloads[4];
    Lumo::Workload* ring[4] = {&workloads[0], &workloads[1], &workloads[2], &workloads[3]};
    Lumo::FrameMatch before, previous, current;

    MatchScene() {
        for (int f = 0; f < 2; ++f)
            buildScene(workloads[f], f);
        // Two earlier frames, so that the previous state carries matched records.
        bool uploaded, tiles, lookAts;
        // Slot 2 holds frame -1, which makes the chain slot 2, slot 0, slot 1 for frames -1, 0 and
        // 1. Slot 3 is in the ring but gets no scene.
        buildScene(workloads[2], -1);
        uint32_t slot = 2;
        before.reset(ring, 4, &slot, 1);
        // The first state has no predecessor, so the still empty current stands in for one. This
        // has to be finished before previous is matched, because previous reads the records made
        // here.
        before.match(nullptr, ring, 4, current, nullptr, uploaded, tiles, lookAts);
        slot = 0;
        previous.reset(ring, 4, &slot, 1);
        previous.match(nullptr, ring, 4, before, nullptr, uploaded, tiles, lookAts);
    }
};

void BM_MatchReference_XXH3(benchmark::State& state) {
    MatchScene scene;
    for (auto _ : state) {
        uint64_t h = 0;
        // Slots 0 and 1 are the two frames that BM_MatchWorkload compares. The hashes are folded
        // into one value that is kept alive below, so none of the four can be optimised away.
        for (int f = 0; f < 2; ++f) {
            const Lumo::DrawData& d = scene.workloads[f].drawData;
            h ^= XXH3_64bits(d.posFloats.data(), d.posFloats.size() * sizeof(float));
            h ^= XXH3_64bits(d.tcFloats.data(), d.tcFloats.size() * sizeof(float));
        }
        benchmark::DoNotOptimize(h);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MatchReference_XXH3)->Unit(benchmark::kMicrosecond);

// Matches slot 1 (frame 1) against the state built for slot 0. The scene is built before the loop,
// and reset is part of the timed work because each iteration refills the same current state.
void BM_MatchWorkload(benchmark::State& state) {
    MatchScene scene;
    const uint32_t slot = 1;
    bool uploaded = false, tiles = false, lookAts = false;
    size_t matched = 0;
    for (auto _ : state) {
        scene.current.reset(scene.ring, 4, &slot, 1);
        scene.current.match(nullptr, scene.ring, 4, scene.previous, nullptr, uploaded, tiles, lookAts);
        benchmark::DoNotOptimize(scene.current.groups[1].worldRecords.data());
    }
    // Counted after the loop from the last iteration's records, so the counter adds nothing to the
    // measured time and isn't a sum over iterations.
    for (const auto& r : scene.current.groups[1].worldRecords)
        matched += r.matched ? 1 : 0;
    state.counters["matched_transforms"] = double(matched);
    state.counters["tiles_moved"] = tiles ? 1 : 0;
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MatchWorkload)->Unit(benchmark::kMicrosecond);

// Transforms ------------------------------------------------------------------------------------

constexpr size_t Records = 10000;
// The blend benchmarks report Records * 4 items per iteration with a literal 4, that is 40,000.
// Adding or removing a weight means changing that factor in all three of them.
constexpr float Weights[4] = {0.0f, 0.25f, 0.5f, 0.75f};

float4x4 randomAffine(uint32_t& seed) {
    float4x4 m = lumo_test::placed(Lumo::nextRandom(seed) * 100, Lumo::nextRandom(seed) * 100,
                                   Lumo::nextRandom(seed) * 100, Lumo::nextRandom(seed) * 6,
                                   0.5f + Lumo::nextRandom(seed) * 2);
    // Both elements lie off the diagonal in the upper 3x3 part, so the matrix stays affine while
    // its axes are generally no longer perpendicular. This gives the decomposition skew to work
    // on.
    m.m(4) += Lumo::nextRandom(seed) * 0.3f;
    m.m(2) += Lumo::nextRandom(seed) * 0.3f;
    return m;
}

// Input and output buffers for the transform benchmarks. The seed is fixed, so every benchmark
// that builds a set works on the same matrices, and the output is allocated up front to keep
// allocation out of the timed loops.
struct TransformSet {
    std::vector<float4x4> before, after;
    std::vector<Lumo::TransformInterpolation> records;
    std::vector<float4x4> out;

    TransformSet() : before(Records), after(Records), records(Records), out(Records) {
        uint32_t seed = 11;
        for (size_t i = 0; i < Records; ++i) {
            before[i] = randomAffine(seed);
            after[i] = randomAffine(seed);
            Lumo::TransformInterpolation& r = records[i];
            // The order matters: blendWithLibraryTrig takes the current slot as the end of the
            // blend and the other slot as its start, so before goes in first and after second.
            r.storeDecomposition(before[i], 1);
            r.storeDecomposition(after[i], 1);
            r.translationOn = r.rotationOn = r.scaleOn = r.skewOn = r.perspectiveOn = true;
        }
    }
};

// The decomposition blend with the C library's arc cosine and sine in place of the polynomials.
void blendWithLibraryTrig(float4x4& out, const Lumo::TransformInterpolation& r, float t) {
    const Lumo::TransformDecomposition& a = r.slots[r.currentSlot ^ 1];
    const Lumo::TransformDecomposition& b = r.slots[r.currentSlot];
    Lumo::TransformDecomposition e;
    // Supplies scale, skew, translation and perspective. The rotation in e is not read, since the
    // code below works it out with the C library.
    Lumo::blendDecompositions(e, a, b, true, false, true, true, true, true, t);
    float4 q = b.rotation;
    float dot = a.rotation.x * q.x + a.rotation.y * q.y + a.rotation.z * q.z + a.rotation.w * q.w;
    // q and -q describe the same rotation, so a negative dot is flipped to take the shorter way
    // round: -0.5 becomes 0.5, and the angle drops from 120 to 60 degrees.
    if (!(dot > 0.0f)) {
        q = {-q.x, -q.y, -q.z, -q.w};
        dot = -dot;
    }
    // Rounding can push the dot product of two unit quaternions slightly above 1, where acos would
    // return NaN.
    const float theta = std::acos(std::fmin(std::fmax(dot, -1.0f), 1.0f));
    const float s = std::sin(theta);
    // Equal rotations give s = 0, and the plain weight then avoids 0 / 0. Otherwise w runs from 0
    // at t = 0 to 1 at t = 1; with dot = 0.5 and t = 0.5 it is 0.5 / 0.866 = 0.577.
    const float w = s == 0.0f ? t : std::sin(theta * t) / s;
    float4 blended;
    for (size_t k = 0; k < 4; ++k)
        blended[k] = a.rotation[k] + (q[k] - a.rotation[k]) * w;
    // The mix is generally shorter than 1, about 0.87 in the example above, and must be a unit
    // quaternion again before composing. With dot no longer negative, two unit inputs can't cancel
    // out, so the length stays above 0.7.
    const float length = std::sqrt(blended.x * blended.x + blended.y * blended.y + blended.z * blended.z +
                                   blended.w * blended.w);
    for (size_t k = 0; k < 4; ++k)
        blended[k] /= length;
    Lumo::composeMatrix(out, blended, e.scale, e.skew, e.translation, e.perspective);
}

void BM_BlendLibraryTrig(benchmark::State& state) {
    TransformSet set;
    for (auto _ : state) {
        for (float t : Weights) {
            for (size_t i = 0; i < Records; ++i)
                blendWithLibraryTrig(set.out[i], set.records[i], t);
        }
        benchmark::DoNotOptimize(set.out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Records) * 4);
}
BENCHMARK(BM_BlendLibraryTrig)->Unit(benchmark::kMicrosecond);

void BM_BlendMatrixParts(benchmark::State& state) {
    TransformSet set;
    for (auto _ : state) {
        for (float t : Weights) {
            for (size_t i = 0; i < Records; ++i) {
                Lumo::blendMatrixParts(set.out[i], set.before[i], set.after[i], true, true, true, t);
            }
        }
        benchmark::DoNotOptimize(set.out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Records) * 4);
}
BENCHMARK(BM_BlendMatrixParts)->Unit(benchmark::kMicrosecond);

// Uses the same set, weights and item count as the two blend references, so the ratios compare
// equal amounts of work.
void BM_InterpolateTransform(benchmark::State& state) {
    TransformSet set;
    for (auto _ : state) {
        for (float t : Weights) {
            for (size_t i = 0; i < Records; ++i) {
                Lumo::interpolateTransform(set.out[i], set.records[i], set.before[i], set.after[i], true, t);
            }
        }
        benchmark::DoNotOptimize(set.out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Records) * 4);
}
BENCHMARK(BM_InterpolateTransform)->Unit(benchmark::kMicrosecond);

void BM_ComposeMatrix(benchmark::State& state) {
    TransformSet set;
    for (auto _ : state) {
        for (size_t i = 0; i < Records; ++i) {
            // One of the two stored decompositions is enough here: it gives one composed matrix
            // per record, matching the item count of the two benchmarks measured against this one.
            const Lumo::TransformDecomposition& d = set.records[i].slots[0];
            Lumo::composeMatrix(set.out[i], d.rotation, d.scale, d.skew, d.translation, d.perspective);
        }
        benchmark::DoNotOptimize(set.out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Records));
}
BENCHMARK(BM_ComposeMatrix)->Unit(benchmark::kMicrosecond);

void BM_DecomposeMatrix(benchmark::State& state) {
    TransformSet set;
    // Results go to a separate array, so the records stay as built and each iteration decomposes
    // the same input.
    std::vector<Lumo::TransformDecomposition> parts(Records);
    for (auto _ : state) {
        for (size_t i = 0; i < Records; ++i) {
            Lumo::TransformDecomposition& d = parts[i];
            d.valid = Lumo::decomposeMatrix(set.before[i], d.rotation, d.scale, d.skew, d.translation,
                                            d.perspective, d.flipped);
        }
        benchmark::DoNotOptimize(parts.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Records));
}
BENCHMARK(BM_DecomposeMatrix)->Unit(benchmark::kMicrosecond);

void BM_StoreDecomposition(benchmark::State& state) {
    TransformSet set;
    for (auto _ : state) {
        // This overwrites the records while it runs. The set is local to the benchmark, so the
        // others still see the decompositions they built themselves.
        for (size_t i = 0; i < Records; ++i)
            set.records[i].storeDecomposition(set.before[i], 1);
        benchmark::DoNotOptimize(set.records.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Records));
}
BENCHMARK(BM_StoreDecomposition)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so anything left is a mistyped option and
    // ends the program before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Each rule names the reference, the counter and the benchmark that receives it. The names are
    // plain strings and have to follow any renaming of the functions above. Each reference is also
    // registered ahead of the benchmarks compared with it.
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_MatchReference_XXH3", "vs_xxh3", "BM_MatchWorkload"},
        {"BM_BlendLibraryTrig", "vs_library_trig", "BM_InterpolateTransform"},
        {"BM_BlendMatrixParts", "vs_matrix_parts", "BM_InterpolateTransform"},
        {"BM_ComposeMatrix", "vs_compose", "BM_DecomposeMatrix"},
        {"BM_ComposeMatrix", "vs_compose", "BM_StoreDecomposition"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
