// The buffer uploader against the recording device: growth, recording of barriers and copies,
// the thread's copies, injected failures and the hand-over edge cases.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>

#include "Lumo/buffer_uploader.h"
#include "Lumo/render_worker.h"
#include "recording_device.h"

namespace {

using Lumo::BufferPair;
using Lumo::BufferUploader;
using Strings = std::vector<std::string>;

struct Fixture {
    lumo_test::RecordingDevice device;
    Lumo::RenderWorker worker{&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT};
    BufferUploader uploader{&device};
    Fixture() { device.log.take(); }

    lumo_test::RecordingBuffer* rec(const std::unique_ptr<varnel::RenderBuffer>& b) {
        return static_cast<lumo_test::RecordingBuffer*>(b.get());
    }
    // The whole calling order of one batch; returns the log of the recording steps.
    Strings uploadAndRun(const std::vector<BufferUploader::Upload>& uploads) {
        uploader.submit(&worker, uploads);
        worker.commandList->begin();
        uploader.recordBarriersBeforeCopy(&worker);
        uploader.recordCopies(&worker);
        uploader.recordBarriersAfterCopy(&worker);
        worker.commandList->end();
        uploader.wait();
        worker.execute();
        worker.wait();
        return device.log.take();
    }
};

TEST(LumoBufferUploader, AllocationSizes) {
    struct Case {
        uint64_t bytes, size;
    } cases[] = {{0, 256}, {1, 256}, {171, 256}, {172, 512}, {1000, 1536}, {1500, 2304}, {1537, 2560}};
    for (const Case& c : cases)
        EXPECT_EQ(BufferUploader::allocationSize(c.bytes), c.size) << c.bytes;
}

TEST(LumoBufferUploader, GrowthRebuildsOnlyWhenTheArrayOutgrowsThePair) {
    Fixture f;
    BufferPair pair;
    std::vector<uint8_t> data(2000);
    std::iota(data.begin(), data.end(), 0);
    struct Step {
        uint64_t first, end;
        bool rebuilt;
        uint64_t size, copiedFrom;
    } steps[] = {
        {0, 1000, true, 1536, 0},    // 1000 bytes: 1536
        {10, 1500, false, 1536, 10}, // grows within: kept, only the tail copied
        {1500, 1537, true, 2560, 0}, // 1537 bytes: rebuilt, copied from element 0
        {0, 171, false, 2560, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.end);
        BufferUploader::Upload u{data.data(), s.first, s.end, 1, 20, {34, 35}, &pair};
        const auto* oldGpu = pair.gpuBuffer.get();
        const Strings log = f.uploadAndRun({u});
        EXPECT_EQ(pair.size, s.size);
        EXPECT_EQ(pair.gpuBuffer.get() != oldGpu, s.rebuilt);
        EXPECT_EQ(f.uploader.batch()[0].first, s.copiedFrom);
        if (s.rebuilt) {
            const std::string up = "buffer" + std::to_string(f.rec(pair.uploadBuffer)->id);
            const std::string gpu = "buffer" + std::to_string(f.rec(pair.gpuBuffer)->id);
            const Strings creation{"createBuffer " + std::to_string(s.size) + " heap 2 flags 0 -> " + up,
                                   "createBuffer " + std::to_string(s.size) + " heap 1 flags 20 -> " + gpu,
                                   "createBufferFormattedView " + gpu + " 34",
                                   "createBufferFormattedView " + gpu + " 35"};
            // Old buffers and views are released when replaced.
            Strings created;
            for (const std::string& line : log) {
                if (line.rfind("create", 0) == 0) created.push_back(line);
            }
            EXPECT_EQ(created, creation);
            EXPECT_EQ(pair.views.size(), 2u);
        } else {
            for (const std::string& line : log)
                EXPECT_NE(line.rfind("createBuffer", 0), 0u) << line;
        }
        // The device-local buffer holds the array up to `end`.
        EXPECT_EQ(std::memcmp(f.rec(pair.gpuBuffer)->memory.data(), data.data(), s.end), 0);
    }
}

TEST(LumoBufferUploader, RecordsBarriersAndCopiesForUploadsWithWork) {
    Fixture f;
    std::vector<uint32_t> a(100, 7), b(10, 9);
    BufferPair pa, pb, pNull, pEmpty;
    std::vector<BufferUploader::Upload> uploads{
        {a.data(), 0, 100, 4, 4, {}, &pa},
        {nullptr, 0, 10, 4, 4, {}, &pNull},  // nothing to copy: pair created at 256 bytes
        {b.data(), 5, 5, 4, 1, {}, &pEmpty}, // first not below end: likewise
        {b.data(), 0, 10, 4, 8, {}, &pb},
    };
    f.uploadAndRun(uploads);
    EXPECT_EQ(pNull.size, 256u);
    EXPECT_EQ(pEmpty.size, 256u);
    ASSERT_TRUE(pNull.gpuBuffer);

    // Second batch: ranges of the grown pairs only.
    uploads[0].first = 90;
    const Strings log = f.uploadAndRun(uploads);
    auto name = [&](BufferPair& p, bool gpu) {
        return "buffer" + std::to_string(f.rec(gpu ? p.gpuBuffer : p.uploadBuffer)->id);
    };
    Strings recorded;
    for (const std::string& line : log) {
        if (line.rfind("barriers", 0) == 0 || line.rfind("copyBufferRegion", 0) == 0)
            recorded.push_back(line);
    }
    EXPECT_EQ(recorded, (Strings{
                            "barriers stages 4 " + name(pa, true) + ":2 " + name(pb, true) + ":2 textures 0",
                            "copyBufferRegion " + name(pa, true) + "@360 <- " + name(pa, false) + "@360 40",
                            "copyBufferRegion " + name(pb, true) + "@0 <- " + name(pb, false) + "@0 40",
                            "barriers stages 7 " + name(pa, true) + ":1 " + name(pb, true) + ":1 textures 0",
                        }));
    // The thread mapped, copied and unmapped the written range of each upload with work.
    EXPECT_NE(std::find(log.begin(), log.end(), "unmap " + name(pa, false) + " 0 [360, 400)"), log.end());

    // Nothing to do at all: no barrier calls.
    std::vector<BufferUploader::Upload> idle{{nullptr, 0, 10, 4, 4, {}, &pNull}};
    for (const std::string& line : f.uploadAndRun(idle))
        EXPECT_NE(line.rfind("barriers", 0), 0u) << line;
}

TEST(LumoBufferUploader, FailuresLoseNothingAndWriteNothingThroughNull) {
    Fixture f;
    std::vector<uint8_t> data(300, 5);
    BufferPair pair;
    BufferUploader::Upload u{data.data(), 0, 300, 1, 4, {}, &pair};

    // Creation fails: the pair stays unprepared and the upload records nothing.
    f.device.failBufferCreations = 1;
    Strings log = f.uploadAndRun({u});
    EXPECT_FALSE(pair.gpuBuffer);
    EXPECT_FALSE(pair.uploadBuffer);
    EXPECT_EQ(pair.size, 0u);
    for (const std::string& line : log) {
        EXPECT_NE(line.rfind("barriers", 0), 0u) << line;
        EXPECT_NE(line.rfind("copyBufferRegion", 0), 0u) << line;
        EXPECT_NE(line.rfind("map", 0), 0u) << line;
    }
    EXPECT_FALSE(f.uploader.isPending());

    // The next submit tries again.
    f.uploadAndRun({u});
    ASSERT_TRUE(pair.gpuBuffer);
    EXPECT_EQ(std::memcmp(f.rec(pair.gpuBuffer)->memory.data(), data.data(), 300), 0);

    // A failed map skips the CPU copy; the batch still ends.
    f.device.failMaps = true;
    std::fill(data.begin(), data.end(), 6);
    log = f.uploadAndRun({u});
    EXPECT_FALSE(f.uploader.isPending());
    EXPECT_EQ(f.rec(pair.uploadBuffer)->memory[0], 5);
    for (const std::string& line : log)
        EXPECT_NE(line.rfind("unmap", 0), 0u) << line;
}

TEST(LumoBufferUploader, HandOverEdgeCases) {
    lumo_test::RecordingDevice device;
    Lumo::RenderWorker worker(&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT);
    {
        BufferUploader uploader(&device);
        uploader.wait(); // nothing pending: returns at once
        uploader.submit(&worker, {});
        uploader.wait(); // empty batch: pending set, then cleared
        EXPECT_FALSE(uploader.isPending());
    }
    // The thread is named "Lumo Buffer".
    {
        auto countNamed = [] {
            int n = 0;
            for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                std::ifstream comm(task.path() / "comm");
                std::string name;
                std::getline(comm, name);
                n += name == "Lumo Buffer";
            }
            return n;
        };
        const int before = countNamed();
        BufferUploader uploader(&device);
        uploader.submit(&worker, {}); // the thread names itself before it takes a batch
        uploader.wait();
        EXPECT_EQ(countNamed(), before + 1);
    }
    // Destroying an uploader with a batch pending joins its thread and releases a waiter.
    for (int round = 0; round < 20; ++round) {
        auto uploader = std::make_unique<BufferUploader>(&device);
        std::vector<uint8_t> data(1 << 16, 1);
        BufferPair pair;
        uploader->submit(&worker, {{data.data(), 0, data.size(), 1, 4, {}, &pair}});
        std::atomic<bool> released{false};
        std::thread waiter([&] {
            uploader->wait();
            released = true;
        });
        waiter.join();
        EXPECT_TRUE(released);
        uploader.reset();
    }
    // A second submit during a copy waits for that batch to end, then replaces it.
    BufferUploader uploader(&device);
    std::vector<uint8_t> big(8 << 20, 3), small(16, 4);
    BufferPair p1, p2;
    uploader.submit(&worker, {{big.data(), 0, big.size(), 1, 4, {}, &p1}});
    // Wait until the thread has started copying (it maps the upload buffer first).
    const std::string mapLine =
        "map buffer" + std::to_string(static_cast<lumo_test::RecordingBuffer*>(p1.uploadBuffer.get())->id) +
        " 0";
    auto mapped = [&] {
        const Strings log = device.log.snapshot();
        return std::find(log.begin(), log.end(), mapLine) != log.end();
    };
    while (!mapped())
        std::this_thread::yield();
    uploader.submit(&worker, {{small.data(), 0, small.size(), 1, 4, {}, &p2}});
    EXPECT_EQ(static_cast<lumo_test::RecordingBuffer*>(p1.uploadBuffer.get())->memory[big.size() - 1], 3);
    uploader.wait();
    EXPECT_EQ(uploader.batch().size(), 1u);
    EXPECT_EQ(uploader.batch()[0].target, &p2);
    EXPECT_EQ(static_cast<lumo_test::RecordingBuffer*>(p2.uploadBuffer.get())->memory[15], 4);
}

} // namespace
