// The buffer uploader and a render worker on a real device (lavapipe here), under the
// validation layer: an array uploaded in the calling order reads back equal, and so does the
// grown array after the pair was rebuilt.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "Lumo/buffer_uploader.h"
#include "Lumo/render_worker.h"
#include "vulkan_test_support.h"

namespace {

using Lumo::BufferPair;
using Lumo::BufferUploader;

class LumoBufferUploaderDevice : public varnel::test::ValidatedVulkanTest {
protected:
    // One batch in the calling order, with a copy of the device-local buffer into `readback`.
    void uploadAndReadBack(BufferUploader& uploader, Lumo::RenderWorker& worker,
                           const BufferUploader::Upload& u, std::vector<uint32_t>& out) {
        uploader.submit(&worker, {u});
        auto readback = device->createBuffer(varnel::RenderBufferDesc::ReadbackBuffer(u.target->size));
        ASSERT_TRUE(readback);
        worker.commandList->begin();
        uploader.recordBarriersBeforeCopy(&worker);
        uploader.recordCopies(&worker);
        uploader.recordBarriersAfterCopy(&worker);
        varnel::RenderBufferBarrier toCopy{u.target->gpuBuffer.get(), 1};
        worker.commandList->barriers(varnel::RenderBarrierStage_COPY, &toCopy, 1, nullptr, 0);
        worker.commandList->copyBuffer(readback.get(), u.target->gpuBuffer.get());
        worker.commandList->end();
        uploader.wait();
        worker.execute();
        worker.wait();
        const void* mapped = readback->map(0, nullptr);
        ASSERT_NE(mapped, nullptr);
        out.resize(u.end);
        std::memcpy(out.data(), mapped, u.end * sizeof(uint32_t));
        readback->unmap(0, nullptr);
    }
};

TEST_F(LumoBufferUploaderDevice, UploadedArraysReadBackEqual) {
    createDevice();
    Lumo::RenderWorker worker(device.get(), "Workload Graphics", varnel::RenderCommandListType_DIRECT);
    BufferUploader uploader(device.get());
    BufferPair pair;
    std::vector<uint32_t> data(1000);
    std::iota(data.begin(), data.end(), 0x1000u);

    std::vector<uint32_t> out;
    uploadAndReadBack(uploader, worker, {data.data(), 0, 1000, 4, 20, {35}, &pair}, out);
    EXPECT_EQ(out, data);
    const uint64_t firstSize = pair.size;
    EXPECT_EQ(firstSize, 6144u);

    // The grown array: the pair is rebuilt and the whole array copied again, though only the
    // tail was asked for.
    data.resize(3000);
    std::iota(data.begin() + 1000, data.end(), 0x9000u);
    uploadAndReadBack(uploader, worker, {data.data(), 1000, 3000, 4, 20, {35}, &pair}, out);
    EXPECT_GT(pair.size, firstSize);
    EXPECT_EQ(out, data);

    // A tail update within the pair copies just the tail and keeps the rest.
    for (size_t i = 2990; i < 3000; ++i)
        data[i] = 0xABCD0000u + uint32_t(i);
    uploadAndReadBack(uploader, worker, {data.data(), 2990, 3000, 4, 20, {35}, &pair}, out);
    EXPECT_EQ(out, data);
}

} // namespace
