// Vertex loading and processing: 10k batches of 32 vertices through RSP::setVertex under fixed
// state (BM_SetVertexFixedState) and with a matrix load before every batch
// (BM_SetVertexMatrixPerBatch), against BM_TransformReference, a plain loop doing the same 4x4
// transform and viewport divide over the same vertices into position, clip and screen arrays
// ("vs_plain_transform"). Both sides fill their arrays once before timing: the renderer reuses its
// workloads frame after frame, so the arrays have their capacity and the measured figure is the
// steady state rather than the first frame's growth.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Lumo/matrix_helpers.h"
#include "frame_state_driver.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

using Lumo::float4;
using Lumo::float4x4;

// One fill handles 10,000 x 32 = 320,000 vertices. The item counts and the size check in run both
// rely on this product.
constexpr uint32_t Batches = 10000;
constexpr uint32_t PerBatch = 32;
// The three inputs must not overlap in RAM. The vertices take 32 x 16 = 512 bytes from 0x10000,
// the matrix 64 bytes from 0x8000 and the viewport 16 bytes from 0x9000.
constexpr uint32_t VertexAddress = 0x10000;
constexpr uint32_t MatrixAddress = 0x8000;
constexpr uint32_t ViewportAddress = 0x9000;

// RAM holds 32-bit words in host order, so the two halves of each word are swapped: a half for
// address 0 goes to offset 2, and one for address 2 to offset 0. The address must be even. Readers
// have to apply the same XOR, as the reference loop does.
void putHalf(uint8_t* ram, uint32_t address, int16_t value) {
    std::memcpy(ram + (address ^ 2u), &value, 2);
}

struct Scene {
    Scene() {
        uint8_t* ram = d.rdram.data();
        for (uint32_t i = 0; i < PerBatch; ++i) {
            // Vertex i sits at (3i, 100 - i, i - 200), so vertex 31 is (93, 69, -169). Only the
            // three position halves of each 16-byte record are written.
            putHalf(ram, VertexAddress + i * 16 + 0, int16_t(i * 3));
            putHalf(ram, VertexAddress + i * 16 + 2, int16_t(100 - i));
            putHalf(ram, VertexAddress + i * 16 + 4, int16_t(-200 + i));
        }
        // Scale comes first, then translation, each as x, y, z and a fourth half left at zero. The
        // two are equal, so clip coordinates from -1 to 1 after the divide map to 0 up to twice
        // the scale.
        const int16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
        for (uint32_t k = 0; k < 8; ++k)
            putHalf(ram, ViewportAddress + k * 2, viewport[k]);
        // A console fixed-point matrix: 2 on the diagonal, a translation in the last row.
        for (uint32_t i = 0; i < 16; ++i) {
            // Multiples of 5 are the diagonal (0, 5, 10, 15), which includes the w entry, and
            // index 12 starts the last row, the x translation.
            const int16_t integer = (i % 5 == 0) ? 2 : (i == 12 ? 10 : 0);
            // All 16 integer halves come first and all 16 fraction halves follow 32 bytes later.
            // The value 2 is thus stored as 2 in one block and 0 in the other.
            putHalf(ram, MatrixAddress + i * 2, integer);
            putHalf(ram, MatrixAddress + 32 + i * 2, 0);
        }
        Lumo::GBI f3d;
        Lumo::setupF3D(&f3d);
        rsp().setGBI(&f3d);
        d.colorImage(0x100000);
        rsp().setViewport(ViewportAddress);
        // Vectors multiply from the left, so the -1 in row 2, column 3 makes clip w equal to -z.
        // Vertex 0 has z -200, which the model matrix doubles to -400, giving w = 400; vertex 31
        // gives 338. Keep z negative when changing the vertices, or the divide meets a zero or
        // negative w.
        float4x4 persp = Lumo::identityMatrix();
        persp[2][3] = -1.0f;
        persp[3][3] = 0.0f;
        persp[3][2] = -2.0f;
        rsp().applyMatrix(persp, 0, 0x03);
        rsp().matrix(MatrixAddress, 0x02);
    }
    Lumo::RSP& rsp() { return d.rsp(); }
    // Empties the output of the previous fill. Without it the arrays would keep growing and the
    // final size check in run would fail.
    void resetWorkload() { d.workload().reset(0); }
    lumo_test::FrameStateDriver d;
};

// The product matrix is brought up to date explicitly because no vertex load happens here to ask
// for it. Matrix and viewport are then copied to locals, so the loop does plain arithmetic without
// going through the RSP.
void BM_TransformReference(benchmark::State& state) {
    Scene scene;
    scene.rsp().computeModelViewProjection();
    const float4x4 m = scene.rsp().modelViewProjection.matrix;
    const Lumo::RSP::Viewport v = scene.rsp().viewportStack[0];
    const uint8_t* ram = scene.d.rdram.data();
    // Declared outside the lambda because clear() keeps capacity: after the first fill, push_back
    // no longer allocates.
    std::vector<float> positions;
    std::vector<float4> clips, screens;
    auto fill = [&] {
        positions.clear();
        clips.clear();
        screens.clear();
        for (uint32_t b = 0; b < Batches; ++b) {
            for (uint32_t i = 0; i < PerBatch; ++i) {
                const uint8_t* record = ram + VertexAddress + i * 16;
                int16_t xyz[3];
                // Undoes the swap of putHalf: x, y and z are read from offsets 2, 0 and 6 of the
                // record.
                for (uint32_t c = 0; c < 3; ++c)
                    std::memcpy(&xyz[c], record + ((c * 2) ^ 2u), 2);
                const float x = xyz[0], y = xyz[1], z = xyz[2];
                positions.push_back(x);
                positions.push_back(y);
                positions.push_back(z);
                float4 clip;
                // A row vector with an implied w of 1, which is why row 3 is added without a
                // factor.
                for (int c = 0; c < 4; ++c)
                    clip[c] = x * m[0][c] + y * m[1][c] + z * m[2][c] + m[3][c];
                clips.push_back(clip);
                // Y is subtracted because screen rows count downwards while clip y points up.
                screens.push_back(float4{v.translate[0] + v.scale[0] * clip.x / clip.w,
                                         v.translate[1] - v.scale[1] * clip.y / clip.w,
                                         v.translate[2] + v.scale[2] * clip.z / clip.w, 0.0f});
            }
        }
        benchmark::DoNotOptimize(screens.data());
    };
    fill();
    for (auto _ : state)
        fill();
    state.SetItemsProcessed(state.iterations() * Batches * PerBatch);
}

void run(benchmark::State& state, bool matrixPerBatch) {
    Scene scene;
    auto fill = [&] {
        for (uint32_t b = 0; b < Batches; ++b) {
            // RAM does not change between batches, so each load reads the same 64 bytes and only
            // the cost of loading is added.
            if (matrixPerBatch) scene.rsp().matrix(MatrixAddress, 0x02);
            scene.rsp().setVertex(VertexAddress, PerBatch, 0);
        }
    };
    scene.resetWorkload();
    fill();
    for (auto _ : state) {
        // The reset is kept out of the measured time; only the 10,000 batches count.
        state.PauseTiming();
        scene.resetWorkload();
        state.ResumeTiming();
        fill();
    }
    // The workload was reset before the last fill, so it must hold exactly one fill of 320,000
    // screen positions. Any other size means the timing covered different work than the reference.
    if (scene.d.workload().drawData.posScreen.size() != Batches * PerBatch)
        state.SkipWithError("vertices missing");
    state.SetItemsProcessed(state.iterations() * Batches * PerBatch);
}

void BM_SetVertexFixedState(benchmark::State& state) {
    run(state, false);
}
void BM_SetVertexMatrixPerBatch(benchmark::State& state) {
    run(state, true);
}

BENCHMARK(BM_TransformReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetVertexFixedState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetVertexMatrixPerBatch)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(
        std::vector<tavrin::bench::RatioRule>{{"BM_TransformReference", "vs_plain_transform"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
