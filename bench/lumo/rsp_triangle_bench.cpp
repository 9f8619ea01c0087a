// Triangle recording: 1M RSP::drawIndexedTri on 32 loaded vertices of a strip on the screen, and
// the draw cut after them (which settles the drawn areas, so every triangle takes the whole path),
// with back-face culling (the winding test decides whether each triangle widens the drawn areas)
// and without, against
// BM_AppendReference, appending the same three 32-bit indices to a vector ("vs_append"). Both
// sides run once before timing, so that their arrays have their capacity (the renderer reuses
// its workloads frame after frame).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Lumo/matrix_helpers.h"
#include "frame_state_driver.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

constexpr uint32_t Triangles = 1000000;
constexpr uint32_t Vertices = 32;
constexpr uint32_t VertexAddress = 0x10000;
constexpr uint32_t ViewportAddress = 0x9000;
constexpr uint32_t CullBack = 0x2000; // F3D style

void putHalf(uint8_t* ram, uint32_t address, int16_t value) {
    std::memcpy(ram + (address ^ 2u), &value, 2);
}

// The entries of triangle i: a strip over the 32 vertices, so that neighbours alternate winding.
inline void entries(uint32_t i, uint32_t& a, uint32_t& b, uint32_t& c) {
    a = i % (Vertices - 2);
    b = a + 1;
    c = a + 2;
}

struct Scene {
    Scene() {
        uint8_t* ram = d.rdram.data();
        // Two rows of a strip in screen space.
        for (uint32_t i = 0; i < Vertices; ++i) {
            putHalf(ram, VertexAddress + i * 16 + 0, int16_t(-150 + int32_t(i / 2) * 20));
            putHalf(ram, VertexAddress + i * 16 + 2, int16_t((i & 1) ? 40 : -40));
            putHalf(ram, VertexAddress + i * 16 + 4, 0);
        }
        const int16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
        for (uint32_t k = 0; k < 8; ++k)
            putHalf(ram, ViewportAddress + k * 2, viewport[k]);
        Lumo::GBI f3d;
        Lumo::setupF3D(&f3d);
        rsp().setGBI(&f3d);
        rsp().setColorImage(0, 2, 320, 0x100000);
        rsp().setOtherMode(0x080CFF, 0x30);
        d.rdp().setScissor(0, 0, 0, 1280, 960);
    }
    Lumo::RSP& rsp() { return d.rsp(); }
    // A fresh workload with the strip loaded and the first triangle's draw state in place.
    void begin(uint32_t geometryMode) {
        d.workload().reset(0);
        rsp().reset();
        Lumo::GBI f3d;
        Lumo::setupF3D(&f3d);
        rsp().setGBI(&f3d);
        rsp().setViewport(ViewportAddress);
        // The reset cleared the matrices: an orthographic projection onto the 320x240 screen.
        Lumo::float4x4 ortho = Lumo::identityMatrix();
        ortho[0][0] = 1.0f / 160.0f;
        ortho[1][1] = 1.0f / 120.0f;
        rsp().applyMatrix(ortho, 0, 0x03);
        rsp().applyMatrix(Lumo::identityMatrix(), 0, 0x02);
        rsp().geometryMode() = geometryMode;
        rsp().setVertex(VertexAddress, Vertices, 0);
    }
    lumo_test::FrameStateDriver d;
};

void BM_AppendReference(benchmark::State& state) {
    std::vector<uint32_t> faces;
    auto fill = [&] {
        faces.clear();
        for (uint32_t i = 0; i < Triangles; ++i) {
            uint32_t a, b, c;
            entries(i, a, b, c);
            faces.push_back(a);
            faces.push_back(b);
            faces.push_back(c);
        }
        benchmark::DoNotOptimize(faces.data());
    };
    fill();
    for (auto _ : state)
        fill();
    state.SetItemsProcessed(state.iterations() * Triangles);
}

void run(benchmark::State& state, uint32_t geometryMode) {
    Scene scene;
    Lumo::RSP& rsp = scene.rsp();
    auto fill = [&] {
        for (uint32_t i = 0; i < Triangles; ++i) {
            uint32_t a, b, c;
            entries(i, a, b, c);
            rsp.drawIndexedTri(a, b, c);
        }
        scene.d.state.flush();
    };
    scene.begin(geometryMode);
    fill();
    for (auto _ : state) {
        state.PauseTiming();
        scene.begin(geometryMode);
        state.ResumeTiming();
        fill();
    }
    if (scene.d.workload().drawData.faceIndices.size() != size_t(Triangles) * 3)
        state.SkipWithError("triangles missing");
    // The strip lies on the screen: every triangle that faces the viewer widens the drawn area.
    if (scene.d.workload().fbPairs[0].drawColorRect.isNull()) state.SkipWithError("no drawn area");
    state.SetItemsProcessed(state.iterations() * Triangles);
}

void BM_DrawIndexedTriCulling(benchmark::State& state) {
    run(state, CullBack);
}
void BM_DrawIndexedTriNoCulling(benchmark::State& state) {
    run(state, 0);
}

BENCHMARK(BM_AppendReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawIndexedTriCulling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawIndexedTriNoCulling)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(
        std::vector<tavrin::bench::RatioRule>{{"BM_AppendReference", "vs_append"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
