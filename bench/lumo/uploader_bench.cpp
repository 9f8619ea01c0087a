// Buffer uploader: 16 MiB spread over the 23 arrays of the full sync's upload batch, buffer
// pairs already grown, on the recording device (host memory stands for mapped upload memory).
//
// BM_MemcpyReference copies the same bytes with one thread's memcpy into the same upload
// buffers. BM_UploadBatch measures submit + wait of the batch (the upload thread's copy) and
// reports submit_us, the producer's cost per batch. Compare bytes_per_second of the two (upload /
// memcpy), and submit_us against the batch time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "Lumo/render_worker.h"
#include "Lumo/timing.h"
#include "Lumo/workload.h"
#include "recording_device.h"

namespace {

struct Setup {
    lumo_test::RecordingDevice device;
    Lumo::RenderWorker worker{&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT};
    Lumo::BufferUploader uploader{&device};
    std::unique_ptr<Lumo::Workload> workload = std::make_unique<Lumo::Workload>();
    std::vector<Lumo::BufferUploader::Upload> batch;
    uint64_t totalBytes = 0;

    Setup() {
        Lumo::Workload& w = *workload;
        w.reset(0);
        Lumo::DrawData& d = w.drawData;
        const size_t v = 180000; // vertices
        d.posFloats.assign(3 * v, 1.0f);
        d.velFloats.assign(3 * v, 2.0f);
        d.tcFloats.assign(2 * v, 3.0f);
        d.tcVelFloats.assign(2 * v, 4.0f);
        d.normColBytes.assign(4 * v, 5);
        d.viewProjIndices.assign(v, 6);
        d.worldIndices.assign(v, 7);
        d.fogIndices.assign(v, 8);
        d.lightIndices.assign(v, 9);
        d.lightCounts.assign(v, 10);
        d.lookAtIndices.assign(v, 11);
        d.faceIndices.assign(3 * v, 12);
        d.modifyPosUints.assign(2048, 13);
        d.rdpParams.resize(6000);
        d.renderParams.resize(6000);
        d.rdpTiles.resize(6000);
        d.rspViewports.resize(64);
        d.rspFogs.resize(64);
        d.rspLights.resize(2000);
        d.rspLookAts.resize(64);
        d.triPosFloats.assign(4 * 60000, 1.0f);
        d.triTcFloats.assign(2 * 60000, 1.0f);
        d.triColFloats.assign(4 * 60000, 1.0f);
        w.countDrawData();
        batch = w.drawDataUploads(false);
        for (const auto& u : batch)
            totalBytes += (u.end - u.first) * u.stride;
        // Grow the pairs once.
        uploader.submit(&worker, batch);
        uploader.wait();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_MemcpyReference(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        for (const auto& u : s.batch) {
            if (!u.needsCopy()) continue;
            auto* buffer = static_cast<lumo_test::RecordingBuffer*>(u.target->uploadBuffer.get());
            std::memcpy(buffer->memory.data() + u.first * u.stride,
                        static_cast<const uint8_t*>(u.data) + u.first * u.stride,
                        (u.end - u.first) * u.stride);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.totalBytes));
    state.counters["MiB"] = double(s.totalBytes) / (1 << 20);
}
BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UploadBatch(benchmark::State& state) {
    Setup& s = setup();
    double submitNs = 0;
    for (auto _ : state) {
        const uint64_t t0 = Lumo::Timestamp::now();
        s.uploader.submit(&s.worker, s.batch);
        submitNs += double(Lumo::Timestamp::now() - t0);
        s.uploader.wait();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.totalBytes));
    state.counters["submit_us"] = submitNs / double(state.iterations()) / 1000.0;
    state.counters["MiB"] = double(s.totalBytes) / (1 << 20);
}
BENCHMARK(BM_UploadBatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
