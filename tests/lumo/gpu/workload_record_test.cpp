// The workload record: its reset, framebuffer pairs, ranges, the full sync's upload batch and
// the output buffers, against the recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "Lumo/matrix_helpers.h"
#include "Lumo/render_worker.h"
#include "Lumo/workload.h"
#include "recording_device.h"

namespace {

using Lumo::Workload;

// Fields of several kinds are dirtied before the reset, because a newly made Workload would pass
// many of these checks even if reset did nothing. The expectations cover both what reset must
// restore and the two values it must leave as they were.
TEST(LumoWorkloadRecord, ResetLeavesTheDefaults) {
    auto w = std::make_unique<Workload>();
    // Dirty it first.
    w->drawData.posFloats.assign(30, 1.0f);
    w->drawData.rspViewports.resize(5);
    w->drawRanges.ranges[3] = {4, 9};
    w->fbPairCount = 3;
    w->warnings.resize(2);
    w->ditherNoiseStrength = 0.25f;
    w->outputBuffers.entries[2].written = 99;
    w->outputBuffers.entries[6].written = 77;
    w->presentId = 5;
    w->reset(42);

    const Lumo::DrawData& d = w->drawData;
    EXPECT_EQ(w->textureTimestamp, 42u);
    EXPECT_TRUE(d.posFloats.empty());
    // Viewports, transforms and groups are not left empty: each array holds one default entry at
    // index 0. That is why RangesCountAndCommit already counts one view-projection and one
    // viewport right after a reset.
    ASSERT_EQ(d.rspViewports.size(), 1u);
    EXPECT_EQ(d.rspViewports[0].scale[0], 1.0f);
    EXPECT_EQ(d.rspViewports[0].translate[2], 0.0f);
    for (const auto* m : {&d.viewTransforms, &d.projTransforms, &d.viewProjTransforms, &d.worldTransforms}) {
        ASSERT_EQ(m->size(), 1u);
        EXPECT_TRUE(Lumo::isIdentity((*m)[0]));
    }
    EXPECT_TRUE(d.interpViewTransforms.empty());
    ASSERT_EQ(d.transformGroups.size(), 1u);
    const Lumo::TransformGroup& g = d.transformGroups[0];
    EXPECT_EQ(g.id, 0xFFFFFFFFu);
    // The two lists are compared by position, so a choice added to one needs its value at the same
    // place in the other. Both hold 13 values; std::equal takes its length from the first list and
    // would read past a shorter second one.
    const uint8_t choices[] = {g.flag, g.pos,  g.rot,    g.sca,   g.skew,   g.persp, g.vert,
                               g.tc,   g.tile, g.lookAt, g.order, g.aspect, g.edit};
    const uint8_t expected[] = {1, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(choices), std::end(choices), std::begin(expected)));
    for (const auto* v : {&d.worldTransformGroups, &d.viewProjTransformGroups, &d.worldSegmentedAddresses,
                          &d.worldPhysicalAddresses, &d.vertexLoadStarts}) {
        EXPECT_EQ(*v, std::vector<uint32_t>{0});
    }
    EXPECT_EQ(d.viewportOrigins, std::vector<uint16_t>{0});
    EXPECT_EQ(d.viewportClipRatios, (std::vector<int16_t>{1, 1, -1, -1}));
    // Covers the dirtied range 3 along with all the others.
    for (const Lumo::DrawRange& r : w->drawRanges.ranges)
        EXPECT_EQ(r, Lumo::DrawRange());
    EXPECT_EQ(w->fbPairCount, 0u);
    // The pair array keeps at least one element although the count is 0, so pair 0 can be read at
    // any time. The number of pairs in use is fbPairCount, not the size of the vector.
    EXPECT_GE(w->fbPairs.size(), 1u);
    EXPECT_TRUE(w->fbPairs[0].isEmpty());
    EXPECT_TRUE(w->warnings.empty());
    EXPECT_EQ(w->ditherNoiseStrength, 1.0f);
    EXPECT_EQ(w->outputBuffers.entries[2].written, 0u);
    EXPECT_EQ(w->outputBuffers.entries[6].written, 77u); // entry 6 is left alone
    EXPECT_EQ(w->presentId, 5u);                         // set by the full sync, not by reset
}

// addFramebufferPair returns true when it opens a new pair and false when it overwrites the
// current one. What decides is whether the current pair already has a draw call.
TEST(LumoWorkloadRecord, FramebufferPairs) {
    auto w = std::make_unique<Workload>();
    w->reset(0);
    // The index is 0 with no pair and also with one pair, so it cannot tell whether a pair exists;
    // fbPairCount does. A plain count minus one would wrap around here.
    EXPECT_EQ(w->currentFramebufferPairIndex(), 0u);
    EXPECT_TRUE(w->addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(w->currentFramebufferPairIndex(), 0u);
    EXPECT_FALSE(w->addFramebufferPair(0x300000, 0, 3, 640, 0x400000)); // no draw call between: reused
    EXPECT_EQ(w->fbPairCount, 1u);
    EXPECT_EQ(w->fbPairs[0].colorAddress, 0x300000u);
    EXPECT_EQ(w->fbPairs[0].colorSiz, 3);
    EXPECT_EQ(w->fbPairs[0].colorWidth, 640);
    EXPECT_EQ(w->fbPairs[0].depthAddress, 0x400000u);

    // A single draw call is enough to keep pair 0. The next add must then open pair 1 and leave
    // pair 0 with its draw call, which the last expectation checks.
    w->fbPairs[0].addProjection(0, Lumo::Projection::Rectangle);
    w->fbPairs[0].addDrawCall(Lumo::DrawCall());
    EXPECT_TRUE(w->addFramebufferPair(0x500000, 0, 2, 320, 0));
    EXPECT_EQ(w->fbPairCount, 2u);
    EXPECT_EQ(w->currentFramebufferPairIndex(), 1u);
    EXPECT_GE(w->fbPairs.capacity(), 2u);
    EXPECT_EQ(w->fbPairs[1].colorAddress, 0x500000u);
    EXPECT_EQ(w->fbPairs[0].drawCallCount, 1u);
}

// Appends and searches interleaved, against an ordered multimap: every search sees exactly the
// entries of its address appended so far, in index order, and reset empties the map.
TEST(LumoWorkloadRecord, MatrixAddressMapFindsEveryEntryOfAnAddress) {
    auto w = std::make_unique<Workload>();
    w->reset(0);
    std::multimap<uint32_t, uint32_t> expected;
    // The fixed seed gives the same sequence on every run, so a failing step can be reproduced.
    // The arithmetic wraps at 32 bits, and next() returns the upper half because the low bits of
    // such a generator repeat after short periods.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    for (uint32_t step = 0; step < 2000; ++step) {
        // There are 24 possible addresses, 0x1000 to 0x15C0 in steps of 0x40, so 2000 steps give
        // each one many entries.
        const uint32_t address = 0x1000 + (next() % 24) * 0x40;
        // About three steps in four append and the rest search, so searches fall between appends
        // and not only after the last one.
        if (next() % 4 != 0) {
            // The same address and index can be drawn twice. The multimap keeps both copies, and
            // the comparisons demand the same of matrixLookup.
            const uint32_t index = next() % 300;
            w->matrixLookup.insert(address, index);
            expected.insert({address, index});
            continue;
        }
        std::vector<uint32_t> want;
        for (auto [it, end] = expected.equal_range(address); it != end; ++it)
            want.push_back(it->second);
        // A multimap returns equal keys in insertion order, while the lookup promises index order,
        // so only the expected list is sorted. Sorting the other list as well would hide a wrong
        // order.
        std::sort(want.begin(), want.end());
        std::vector<uint32_t> got;
        for (auto [it, end] = w->matrixLookup.equalRange(address); it != end; ++it) {
            EXPECT_EQ(it->first, address);
            got.push_back(it->second);
        }
        ASSERT_EQ(got, want) << "step " << step;
    }
    EXPECT_EQ(w->matrixLookup.size(), expected.size());
    const auto& ordered = w->matrixLookup.ordered();
    EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));
    // 0x999 lies below every inserted address. An unknown address must give two equal iterators,
    // an empty range.
    EXPECT_TRUE(w->matrixLookup.equalRange(0x999).first == w->matrixLookup.equalRange(0x999).second);
    w->reset(0);
    EXPECT_EQ(w->matrixLookup.size(), 0u);
    // 0x1000 is one of the addresses used above, so an entry that survived the reset would turn up
    // in this range beside the new one.
    w->matrixLookup.insert(0x1000, 7);
    const auto range = w->matrixLookup.equalRange(0x1000);
    ASSERT_EQ(range.second - range.first, 1);
    EXPECT_EQ(range.first->second, 7u);
}

// A range counts elements of its array, neither bytes nor vertices. countDrawData sets the end
// from the array's size, and a commit makes the next range start where the last one ended.
TEST(LumoWorkloadRecord, RangesCountAndCommit) {
    auto w = std::make_unique<Workload>();
    w->reset(0);
    EXPECT_EQ(Lumo::DrawRanges::Count, 29u);
    // The numbers have gaps, for example 14 and 15, so an array's number is not its position in
    // ranges. The indices used below are positions.
    const uint32_t expected[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 16, 17,
                                 18, 21, 28, 32, 34, 35, 36, 39, 40, 41, 43, 44, 45, 46};
    EXPECT_TRUE(
        std::equal(std::begin(expected), std::end(expected), std::begin(Lumo::DrawRanges::ArrayNumbers)));

    // Each vertex adds 3 position floats, 4 normal and colour bytes and 1 world index, so 5
    // vertices must give the ends 15, 20 and 5.
    auto addVertices = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) {
            w->drawData.posFloats.insert(w->drawData.posFloats.end(), {1, 2, 3});
            w->drawData.normColBytes.insert(w->drawData.normColBytes.end(), {1, 2, 3, 4});
            w->drawData.worldIndices.push_back(0);
        }
    };
    addVertices(5);
    w->countDrawData();
    EXPECT_EQ(w->drawRanges.ranges[0], (Lumo::DrawRange{0, 15}));
    EXPECT_EQ(w->drawRanges.ranges[4], (Lumo::DrawRange{0, 20}));
    EXPECT_EQ(w->drawRanges.ranges[6], (Lumo::DrawRange{0, 5}));
    EXPECT_EQ(w->drawRanges.ranges[16], (Lumo::DrawRange{0, 1})); // the default view-projection
    EXPECT_EQ(w->drawRanges.ranges[21], (Lumo::DrawRange{0, 1})); // the default viewport
    // The commit has to come between the two counts. With it the positions go from {0, 15} to {15,
    // 45}; without it the range would still start at 0 and the first five vertices would be
    // uploaded again.
    w->commitDrawRanges();
    addVertices(10);
    w->countDrawData();
    EXPECT_EQ(w->drawRanges.ranges[0], (Lumo::DrawRange{15, 45}));
    EXPECT_EQ(w->drawRanges.ranges[6], (Lumo::DrawRange{5, 15}));
    const auto uploads = w->drawDataUploads(false);
    EXPECT_EQ(uploads[0].first, 15u);
    EXPECT_EQ(uploads[0].end, 45u); // only the ten new vertices' floats are copied
    // Uploads have their own order: the viewports are upload 16 but range 21. An upload whose
    // first equals its end copies nothing.
    EXPECT_EQ(uploads[16].first, 1u);
    EXPECT_EQ(uploads[16].end, 1u); // viewports: nothing new
}

// Uploads an empty record and compares the whole batch, in order, with a table. Only the row of
// pair 11 depends on ray tracing, which adds 64 to its flags (6 becomes 70).
TEST(LumoWorkloadRecord, UploadBatchOfTheFullSync) {
    for (bool raytracing : {false, true}) {
        SCOPED_TRACE(raytracing);
        lumo_test::RecordingDevice device;
        device.capabilities.raytracing = raytracing;
        Lumo::RenderWorker worker(&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT);
        Lumo::BufferUploader uploader(&device);
        auto w = std::make_unique<Workload>();
        w->reset(0); // no vertices at all
        w->countDrawData();
        w->uploadDrawData(&worker, &uploader);
        // The batch and the pair sizes are read only after the uploader has been waited for.
        uploader.wait();
        const auto& batch = uploader.batch();
        ASSERT_EQ(batch.size(), 23u);
        // One expected upload. The pair is an index into drawBuffers.pairs and differs from the
        // row number, since pairs 14, 15, 18 and 23 to 26 are not in this batch.
        struct Row {
            uint64_t stride;
            uint32_t flags;
            std::vector<uint32_t> formats;
            size_t pair;
        } rows[] = {
            {4, 16, {34}, 0},     {4, 16, {34}, 1}, {4, 16, {34}, 2},  {4, 16, {34}, 3},
            {1, 20, {51, 53}, 4}, {2, 20, {46}, 5}, {2, 20, {46}, 6},  {2, 20, {46}, 7},
            {2, 20, {46}, 8},     {1, 20, {51}, 9}, {2, 20, {46}, 10}, {4, raytracing ? 70u : 6u, {}, 11},
            {4, 16, {35}, 12},    {128, 4, {}, 13}, {20, 4, {}, 16},   {64, 4, {}, 17},
            {24, 4, {}, 19},      {8, 4, {}, 20},   {48, 4, {}, 21},   {24, 4, {}, 22},
            {4, 1, {}, 27},       {4, 1, {}, 28},   {4, 1, {}, 29},
        };
        for (size_t i = 0; i < 23; ++i) {
            EXPECT_EQ(batch[i].stride, rows[i].stride) << i;
            EXPECT_EQ(batch[i].bufferFlags, rows[i].flags) << i;
            EXPECT_EQ(batch[i].formats, rows[i].formats) << i;
            EXPECT_EQ(batch[i].target, &w->drawBuffers.pairs[rows[i].pair]) << i;
            // Even empty, every pair is created once (256 bytes).
            EXPECT_EQ(w->drawBuffers.pairs[rows[i].pair].size, 256u) << i;
        }
    }
}

// Checks the sizes, flags and creation order of the seven output buffers, then that a second call
// creates nothing, and last what a failed creation leaves behind.
TEST(LumoWorkloadRecord, OutputBuffersGrow) {
    for (bool raytracing : {false, true}) {
        SCOPED_TRACE(raytracing);
        lumo_test::RecordingDevice device;
        device.capabilities.raytracing = raytracing;
        Lumo::RenderWorker worker(&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT);
        auto w = std::make_unique<Workload>();
        w->reset(0);
        w->drawData.worldIndices.assign(1000, 0);
        w->testZIndexCount = 300;
        // take() hands over the log and empties it, so whatever was logged during the setup does
        // not mix with the buffer creations compared below.
        device.log.take();
        w->prepareOutputBuffers(&worker);
        // The sizes fit an element size times the count, plus half, rounded up to 256. For 1000
        // vertices, 16 bytes each give 16000, then 24000, then 24064, and 8 bytes each give 12032.
        // For 300 indices of 4 bytes, 1200 becomes 1800 and then 2048.
        const uint64_t capacities[] = {24064, 12032, 24064, 24064, 24064, 24064, 2048};
        const uint32_t flags[] = {0x205, 0x205, 0x205, raytracing ? 0x244u : 0x204u, 0x204, 0x204, 0x206};
        std::vector<std::string> expectedLog;
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(w->outputBuffers.entries[i].capacity, capacities[i]) << i;
            ASSERT_TRUE(w->outputBuffers.entries[i].buffer) << i;
            expectedLog.push_back("createBuffer " + std::to_string(capacities[i]) + " heap 1 flags " +
                                  std::to_string(flags[i]) + " -> buffer" + std::to_string(i + 1));
        }
        EXPECT_EQ(device.log.take(), expectedLog);
        // Enough already: nothing is created again.
        w->outputBuffers.entries[0].written = 5;
        w->prepareOutputBuffers(&worker);
        EXPECT_TRUE(device.log.take().empty());
        w->resetVertexOutputs();
        EXPECT_EQ(w->outputBuffers.entries[0].written, 0u);
        w->outputBuffers.entries[4].written = 5;
        w->resetWorldOutputs();
        EXPECT_EQ(w->outputBuffers.entries[4].written, 0u);
    }
    // A failed creation keeps the capacity, so it is not tried again until the need grows.
    lumo_test::RecordingDevice device;
    Lumo::RenderWorker worker(&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT);
    auto w = std::make_unique<Workload>();
    w->reset(0);
    w->drawData.worldIndices.assign(10, 0);
    // Seven failures cover every creation of one prepareOutputBuffers call. A second attempt would
    // therefore succeed and be logged, so the empty log at the end shows that none was made.
    device.failBufferCreations = 7;
    w->prepareOutputBuffers(&worker);
    // After a failure the buffer is null although the capacity is 256, so a capacity above zero
    // does not prove that a buffer exists.
    EXPECT_FALSE(w->outputBuffers.entries[0].buffer);
    EXPECT_EQ(w->outputBuffers.entries[0].capacity, 256u);
    device.log.take();
    w->prepareOutputBuffers(&worker);
    EXPECT_TRUE(device.log.take().empty());
}

} // namespace
