// Native targets on the recording device: image sizes, view formats, the buffers and passes of an
// upload, failed maps, grown images, new pixel sizes, slot reuse across frames, unprepared
// read-backs and the release order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo/native_target.h"
#include "Lumo/render_target.h"
#include "recording_fixture.h"

namespace {

using namespace varnel;
using Lumo::NativeTarget;
using lumo_test::RecordingBuffer;
using lumo_test::RecordingTargets;

// Runs native targets on a device that logs its calls as text lines, then checks which lines
// appear, with what arguments and in what order. Tests call take() to empty the log, so the next
// take() holds only the lines of the step under test. No shader runs here, so a pixel count comes
// from counter memory or from the code path chosen. This search returns lines.size() for a missing
// line: comparing with lines.size() tests presence, and an order check needs such a test on its
// last term, because a missing line sorts last.
size_t indexOf(const std::vector<std::string>& lines, const std::string& prefix, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0) {
            return i;
        }
    }
    return lines.size();
}

std::string bufferName(const RenderBuffer* buffer) {
    return lumo_test::RecordingDevice::nameOf(buffer);
}

// The cast is unchecked and holds only for buffers made by the recording device. The id lets a
// test make the map of one chosen buffer fail.
uint32_t bufferId(const RenderBuffer* buffer) {
    return static_cast<const RecordingBuffer*>(buffer)->id;
}

// The change view holds raw pointers to the three textures, so it is valid only while the fixture
// lives. Tests declare the fixture before the NativeTarget; locals die in reverse order, so the
// target's buffers are released while the device still exists.
struct NativeFixture : RecordingTargets {
    std::unique_ptr<RenderTexture> color, depth, mask;
    Lumo::FramebufferChangeView change;

    NativeFixture() {
        RenderTextureDesc desc;
        desc.width = 64;
        desc.height = 64;
        color = device.createTexture(desc);
        depth = device.createTexture(desc);
        mask = device.createTexture(desc);
        change.colorImage = color.get();
        change.depthImage = depth.get();
        change.maskImage = mask.get();
        // Drops the lines of the three textures. The first-upload test relies on this when it
        // expects its first buffer at index 0.
        take();
    }

    // Uploads an image whose bytes are all 0x5A and returns the number of pixels reported as
    // changed. Two uploads of one size carry equal bytes, so a full count can't come from
    // differing content.
    uint32_t upload(NativeTarget& native, uint32_t w, uint32_t h, uint8_t siz, uint8_t fmt = 0,
                    bool forceFull = false) {
        const std::vector<uint8_t> image(NativeTarget::imageBytes(w, h, siz), 0x5A);
        return native.copyRamToNative(worker.get(), change, w, h, 0, siz, fmt, image.data(), forceFull,
                                      &library);
    }
};

TEST(LumoNativeTarget, ImageBytesAndViewFormats) {
    struct Size {
        uint32_t w, h;
        uint8_t siz;
        uint32_t bytes;
    };
    // Bytes are the row size times the height, and the row is rounded before multiplying: 3x2 at
    // siz 0 gives 1 byte a row and 2 in total, where rounding the whole image would give 3.
    const Size sizes[] = {
        {320, 240, 2, 153600}, {320, 240, 3, 307200},    {320, 240, 1, 76800},
        {320, 240, 0, 38400},  {321, 1, 0, 160},         // a 4-bit row of odd width rounds down
        {3, 2, 0, 2},          {0x10000, 0x10000, 3, 0}, // u32 arithmetic wraps
    };
    for (const Size& s : sizes) {
        EXPECT_EQ(NativeTarget::imageBytes(s.w, s.h, s.siz), s.bytes)
            << s.w << "x" << s.h << " siz " << int(s.siz);
    }
    // The index is siz. 4-bit pixels share the 8-bit format, since two of them sit in one byte,
    // and sizes past 3 must give UNKNOWN instead of reading beyond a table.
    const RenderFormat formats[] = {RenderFormat_R8_UINT,  RenderFormat_R8_UINT, RenderFormat_R16_UINT,
                                    RenderFormat_R32_UINT, RenderFormat_UNKNOWN, RenderFormat_UNKNOWN};
    for (uint8_t siz = 0; siz < 6; ++siz) {
        EXPECT_EQ(NativeTarget::formattedViewFormat(siz), formats[siz]) << int(siz);
    }
    // 36 bytes are nine 32-bit words, the same nine that the push constant checks below list. A
    // new or padded field would shift what the shaders read.
    EXPECT_EQ(sizeof(Lumo::FbCommonCB), 36u);
}

TEST(LumoNativeTarget, FirstUploadCreatesItsBuffersAndWritesEveryPixelWithoutWaiting) {
    NativeFixture f;
    NativeTarget native;
    // With no earlier image to compare, the result is known without the GPU: 40 * 20 = 800 pixels.
    EXPECT_EQ(f.upload(native, 40, 20, 2, NativeTarget::DepthFormat), 800u);
    const std::vector<std::string> lines = f.take();
    // The one-word counter and its read-back buffer come first, at exact positions 0 and 1. The
    // slot's buffers are only checked for presence, so their order is free.
    EXPECT_EQ(indexOf(lines, "createBuffer 4 heap 1 flags 516 -> "), 0u); // 0x204
    EXPECT_EQ(indexOf(lines, "createBuffer 4 heap 3 flags 0 -> "), 1u);
    EXPECT_LT(indexOf(lines, "createBuffer 1600 heap 1 flags 532 -> "), lines.size()); // 0x214, exact size
    EXPECT_LT(indexOf(lines, "createBuffer 1600 heap 2 flags 0 -> "), lines.size());
    EXPECT_LT(indexOf(lines, "createBufferFormattedView"), lines.size());
    EXPECT_NE(lines[indexOf(lines, "createBufferFormattedView")].find(" 46"), std::string::npos);
    EXPECT_EQ(lumo_test::countLines(lines, "executeCommandLists"), 0u);
    EXPECT_EQ(lumo_test::countLines(lines, "dispatch 1 1 1"), 0u); // no counter reset
    // Groups cover 8x8 pixels and round up: 40 / 8 = 5 and 20 / 8 = 2.5, so 3. Rounding down would
    // leave the last four rows unwritten.
    EXPECT_EQ(lumo_test::countLines(lines, "dispatch 5 3 1"), 1u);
    ASSERT_EQ(f.list().pushConstants.size(), 1u);
    // Words three to six are width, height, format and pixel size: 40, 20, 5 for depth, 2 for 16
    // bits. The first two are zero because the image starts at its first row.
    EXPECT_EQ(lumo_test::valuesOf<uint32_t>(f.list().pushConstants[0]),
              (std::vector<uint32_t>{0, 0, 40, 20, 5, 2, 0, 0, 0}));
    // The upload is copied into the slot's buffer whole.
    const NativeTarget::UploadSlot& slot = *native.uploadSlots[0];
    EXPECT_EQ(slot.size, 1600u);
    EXPECT_LT(indexOf(lines, "copyBufferRegion " + bufferName(slot.gpuBuffer.get()) + "@0 <- " +
                                 bufferName(slot.uploadBuffer.get()) + "@0 1600"),
              lines.size());
    EXPECT_EQ(native.usedSlots, 1u);
}

TEST(LumoNativeTarget, ComparingUploadsResetTheCounterAndReadItBackAfterExecuting) {
    NativeFixture f;
    NativeTarget native;
    // The first upload serves as the reference image and creates the counter, which doesn't exist
    // before it.
    f.upload(native, 16, 16, 2);
    auto* counter = static_cast<RecordingBuffer*>(native.changeCount.get());
    const uint32_t seven = 7;
    // The reset is only recorded, not run, so the 7 planted here survives it and comes back
    // through the read-back buffer as the result.
    std::memcpy(counter->memory.data(), &seven, 4); // what the comparing pass would have counted
    f.take();
    EXPECT_EQ(f.upload(native, 16, 16, 2), 7u);
    const std::vector<std::string> lines = f.take();
    const size_t reset = indexOf(lines, "dispatch 1 1 1");
    const size_t compare = indexOf(lines, "dispatch 2 2 1");
    const size_t execute = indexOf(lines, "executeCommandLists");
    // The reset has to precede the comparing pass, or counts of an earlier upload would add up.
    // The map has to follow the execution, since the count exists only once the GPU has run.
    EXPECT_LT(reset, compare);
    EXPECT_LT(compare, execute);
    EXPECT_LT(execute, indexOf(lines, "map " + bufferName(native.changeCountReadback.get())));
    // Searching from the execution skips any earlier begin. The caller goes on recording into the
    // same list after the upload returns, so it must be open.
    EXPECT_LT(indexOf(lines, "begin", execute), lines.size()); // the list is open again
    EXPECT_EQ(native.usedSlots, 2u);
    // forceFull behaves like the first upload.
    f.take();
    // The bytes equal the previous image, yet all 16 * 16 = 256 pixels count as changed, and no
    // execution is needed to learn that.
    EXPECT_EQ(f.upload(native, 16, 16, 2, 0, true), 256u);
    EXPECT_EQ(lumo_test::countLines(f.take(), "executeCommandLists"), 0u);
}

TEST(LumoNativeTarget, AFailedUploadMapRecordsNothingAndKeepsTheSlotFree) {
    NativeFixture f;
    NativeTarget native;
    f.upload(native, 16, 16, 2);
    f.take();
    f.device.failMaps = true;
    testing::internal::CaptureStderr();
    // A failed map gives 0 changed pixels and one line on stderr, so the caller sees an upload
    // that changed nothing.
    EXPECT_EQ(f.upload(native, 16, 16, 2), 0u);
    EXPECT_EQ(lumo_test::lineCount(testing::internal::GetCapturedStderr()), 1u);
    const std::vector<std::string> lines = f.take();
    EXPECT_EQ(lumo_test::countLines(lines, "barriers"), 0u);
    EXPECT_EQ(lumo_test::countLines(lines, "dispatch"), 0u);
    EXPECT_EQ(lumo_test::countLines(lines, "copyBufferRegion"), 0u);
    // The slot is counted as used only after its image is in place. Counting it here would make
    // the next upload compare against a slot that was never filled.
    EXPECT_EQ(native.usedSlots, 1u);
    f.device.failMaps = false;
    // The next upload still compares against the first image.
    f.upload(native, 16, 16, 2);
    EXPECT_EQ(native.usedSlots, 2u);
    // The counter reset belongs to the comparing path alone, so this one line shows that slot 0
    // still served as the reference.
    EXPECT_EQ(lumo_test::countLines(f.take(), "dispatch 1 1 1"), 1u);
}

TEST(LumoNativeTarget, AFailedCountMapCountsEveryPixel) {
    NativeFixture f;
    NativeTarget native;
    f.upload(native, 16, 8, 2);
    // Taken after the first upload, which creates the buffer. Failing by id leaves the image's own
    // map working, so the upload gets as far as reading its count.
    const uint32_t readback = bufferId(native.changeCountReadback.get());
    f.device.failMapOf = [readback](uint32_t id) { return id == readback; };
    testing::internal::CaptureStderr();
    // When the count can't be read, the full 16 * 8 = 128 is returned. Returning 0 would hide a
    // real change from the caller.
    EXPECT_EQ(f.upload(native, 16, 8, 2), 128u);
    EXPECT_EQ(lumo_test::lineCount(testing::internal::GetCapturedStderr()), 1u);
}

TEST(LumoNativeTarget, AnImageLargerThanThePreviousOneIsWrittenWhole) {
    NativeFixture f;
    NativeTarget native;
    f.upload(native, 32, 8, 2);
    f.take();
    // The previous image has 32 * 8 * 2 = 512 bytes and this one 1024, so rows 8 to 15 have
    // nothing to be compared with. The whole image is written and all 512 pixels count.
    EXPECT_EQ(f.upload(native, 32, 16, 2), 512u);
    const std::vector<std::string> lines = f.take();
    EXPECT_EQ(lumo_test::countLines(lines, "dispatch 1 1 1"), 0u);
    EXPECT_EQ(lumo_test::countLines(lines, "executeCommandLists"), 0u);
    // A smaller one is compared as usual.
    EXPECT_EQ(f.upload(native, 32, 4, 2), 0u);
    EXPECT_EQ(lumo_test::countLines(f.take(), "dispatch 1 1 1"), 1u);
}

TEST(LumoNativeTarget, ANewPixelSizeMakesAViewOfItsFormatAndKeepsTheOldOne) {
    NativeFixture f;
    NativeTarget native;
    f.upload(native, 64, 4, 2); // 512 bytes as 16-bit pixels
    f.take();
    // 64 * 4 * 2 and 32 * 4 * 4 are both 512 bytes, so the size check lets the images be compared,
    // but the old buffer must now be read as 32-bit pixels.
    f.upload(native, 32, 4, 3); // the same bytes as 32-bit pixels
    const std::vector<std::string> lines = f.take();
    const NativeTarget::UploadSlot& first = *native.uploadSlots[0];
    const NativeTarget::UploadSlot& second = *native.uploadSlots[1];
    // The old slot ends with two views of one buffer: the one it was written through, siz 2, and
    // the one the comparison reads, siz 3. The first upload executed nothing, so its pass is still
    // waiting on the list and its view has to stay.
    EXPECT_EQ(first.newViewSiz, 2);
    EXPECT_NE(first.newView, nullptr);
    EXPECT_EQ(first.currentViewSiz, 3);
    EXPECT_NE(first.currentView, nullptr);
    EXPECT_EQ(second.newViewSiz, 3);
    EXPECT_LT(indexOf(lines, "createBufferFormattedView " + bufferName(first.gpuBuffer.get()) + " 35"),
              lines.size());
}

TEST(LumoNativeTarget, ResetKeepsTheLatestImageAsSlotZero) {
    NativeFixture f;
    NativeTarget native;
    for (int i = 0; i < 3; ++i) {
        f.upload(native, 8, 8, 2);
    }
    const NativeTarget::UploadSlot* latest = native.uploadSlots[2].get();
    // Set by hand so that the reset of both values shows without recording any conversion.
    native.readbackCount = 2;
    native.readbackCursor = 1;
    native.resetUploadSlots();
    // The latest slot object itself moves to the front, so its image stays the reference for the
    // first upload of the next frame. That is why usedSlots becomes 1 and not 0.
    EXPECT_EQ(native.uploadSlots[0].get(), latest);
    EXPECT_EQ(native.usedSlots, 1u);
    EXPECT_EQ(native.readbackCount, 0u);
    EXPECT_EQ(native.readbackCursor, 0u);
    EXPECT_EQ(native.uploadSlots.size(), 3u); // slots are kept for later frames
}

TEST(LumoNativeTarget, ALargerConversionMovesToTheNextSlotAfterCopyingTheOldImage) {
    NativeFixture f;
    NativeTarget native;
    Lumo::RenderTarget target(0x1000, Lumo::RenderTarget::UsageColor, {}, false);
    target.resize(f.worker.get(), 32, 16);
    f.upload(native, 32, 8, 2);
    const RenderBuffer* old = native.uploadSlots[0]->gpuBuffer.get();
    f.take();
    // Converts rows 8 up to but not including 16. The image then needs 32 * 16 * 2 = 1024 bytes,
    // more than the 512 in slot 0, so slot 1 is taken.
    native.copyNativeToRam(f.worker.get(), &target, 32, 8, 16, 2, 0, 3, 0, &f.library);
    const std::vector<std::string> lines = f.take();
    ASSERT_EQ(native.usedSlots, 2u);
    const NativeTarget::UploadSlot& slot = *native.uploadSlots[1];
    EXPECT_EQ(slot.size, 1024u);
    const size_t copy = indexOf(lines, "copyBufferRegion " + bufferName(slot.gpuBuffer.get()) + "@0 <- " +
                                           bufferName(old) + "@0 512");
    // The old 512 bytes, rows 0 to 7, are carried over before the conversion writes. The reverse
    // order could put old pixels over converted ones where the rows overlap.
    EXPECT_LT(copy, indexOf(lines, "dispatch 4 1 1"));
    EXPECT_LT(indexOf(lines, "dispatch 4 1 1"), lines.size());
    const NativeTarget::Readback& readback = *native.readbacks[0];
    EXPECT_EQ(readback.size, 1024u);
    // Only the converted rows are read back, at the same offset in both buffers: row 8 * 32 pixels
    // * 2 bytes = 512, for another 512 bytes.
    EXPECT_LT(indexOf(lines, "copyBufferRegion " + bufferName(readback.readbackBuffer.get()) + "@512 <- " +
                                 bufferName(slot.gpuBuffer.get()) + "@512 512"),
              lines.size());
    // The upload pushed constants too, so the conversion's are the last: first row 8, width 32, 8
    // rows, format 0, siz 2 and dither value 3.
    EXPECT_EQ(lumo_test::valuesOf<uint32_t>(f.list().pushConstants.back()),
              (std::vector<uint32_t>{0, 8, 32, 8, 0, 2, 3, 0, 0}));
}

TEST(LumoNativeTarget, AReadbackThatWasNotPreparedLeavesTheDestinationAlone) {
    NativeFixture f;
    NativeTarget native;
    std::vector<uint8_t> destination(64, 0xAB);
    testing::internal::CaptureStderr();
    // No conversion came before, so there is no read-back to take. The 64 bytes are 16 * 2 pixels
    // of 2 bytes, and the fill value shows any write.
    native.copyReadbackToRam(0, 2, 16, 2, destination.data());
    EXPECT_EQ(lumo_test::lineCount(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_EQ(destination, std::vector<uint8_t>(64, 0xAB));

    // One prepared read-back pairs with the first call only; a failed map leaves the bytes too.
    Lumo::RenderTarget target(0x1000, Lumo::RenderTarget::UsageColor, {}, false);
    target.resize(f.worker.get(), 16, 2);
    native.copyNativeToRam(f.worker.get(), &target, 16, 0, 2, 2, 0, 3, 0, &f.library);
    f.device.failMaps = true;
    testing::internal::CaptureStderr();
    native.copyReadbackToRam(0, 2, 16, 2, destination.data());
    EXPECT_EQ(lumo_test::lineCount(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_EQ(destination, std::vector<uint8_t>(64, 0xAB));
    f.device.failMaps = false;
    testing::internal::CaptureStderr();
    // Maps work again, so the line on stderr can only mean that no read-back is left: the failed
    // call above used up the single one.
    native.copyReadbackToRam(0, 2, 16, 2, destination.data());
    EXPECT_EQ(lumo_test::lineCount(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_EQ(destination, std::vector<uint8_t>(64, 0xAB));
}

// A refused conversion still takes its read-back slot, so the read-back after it pairs with its
// own conversion; a slot buffer that cannot be made refuses the conversion (nothing recorded,
// nothing dereferenced) and its read-back leaves the destination alone.
TEST(LumoNativeTarget, RefusedConversionsKeepTheReadbacksPaired) {
    NativeFixture f;
    NativeTarget native;
    Lumo::RenderTarget target(0x1000, Lumo::RenderTarget::UsageColor, {}, false);
    target.resize(f.worker.get(), 64, 4);
    testing::internal::CaptureStderr();
    native.copyNativeToRam(f.worker.get(), &target, 16, 2, 2, 2, 0, 3, 0, &f.library); // no rows: refused
    native.copyNativeToRam(f.worker.get(), &target, 16, 0, 2, 2, 0, 3, 0, &f.library);
    // The second conversion needed 16 * 2 * 2 = 64 bytes. This one needs 64 * 4 * 2 = 512, so it
    // must create a larger slot buffer, and that creation fails.
    f.device.failBufferCreations = 1; // the larger image's slot buffer
    native.copyNativeToRam(f.worker.get(), &target, 64, 0, 4, 2, 0, 3, 0, &f.library);
    f.device.failBufferCreations = 0;
    EXPECT_EQ(lumo_test::lineCount(testing::internal::GetCapturedStderr()), 2u);
    // All three conversions count, refused or not. Read-backs are matched by order alone, so
    // skipping a refused one would hand its successor's pixels to the wrong call.
    ASSERT_EQ(native.readbackCount, 3u);
    EXPECT_FALSE(native.readbacks[0]->recorded);
    EXPECT_TRUE(native.readbacks[1]->recorded);
    EXPECT_FALSE(native.readbacks[2]->recorded);

    std::vector<uint8_t> destination(512, 0xAB);
    testing::internal::CaptureStderr();
    // Takes entry 0, the refused conversion with no rows, and moves on, so the next call reaches
    // entry 1.
    native.copyReadbackToRam(2, 2, 16, 2, destination.data());
    EXPECT_EQ(lumo_test::lineCount(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_EQ(destination, std::vector<uint8_t>(512, 0xAB)) << "the refused conversion reads nothing";
    testing::internal::CaptureStderr();
    native.copyReadbackToRam(0, 2, 16, 2, destination.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(destination[0], 0xAB) << "the recorded conversion's bytes";
    // The call above wrote its bytes, so the buffer is filled again before checking that entry 2
    // writes nothing.
    std::fill(destination.begin(), destination.end(), 0xAB);
    testing::internal::CaptureStderr();
    native.copyReadbackToRam(0, 4, 64, 2, destination.data());
    EXPECT_EQ(lumo_test::lineCount(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_EQ(destination, std::vector<uint8_t>(512, 0xAB));
}

TEST(LumoNativeTarget, DestructionReleasesReadbacksThenSlotsThenTheCounter) {
    NativeFixture f;
    std::string readbackBuffer, uploadBuffer, gpuBuffer, counter, counterReadback;
    {
        NativeTarget native;
        Lumo::RenderTarget target(0x1000, Lumo::RenderTarget::UsageColor, {}, false);
        target.resize(f.worker.get(), 8, 8);
        f.upload(native, 8, 8, 2);
        native.copyNativeToRam(f.worker.get(), &target, 8, 0, 8, 2, 0, 3, 0, &f.library);
        // Names are collected while the buffers exist; after the scope closes they can only be
        // found in the log. The take() below then leaves nothing but the lines of destruction.
        readbackBuffer = bufferName(native.readbacks[0]->readbackBuffer.get());
        uploadBuffer = bufferName(native.uploadSlots[0]->uploadBuffer.get());
        gpuBuffer = bufferName(native.uploadSlots[0]->gpuBuffer.get());
        counter = bufferName(native.changeCount.get());
        counterReadback = bufferName(native.changeCountReadback.get());
        f.take();
    }
    const std::vector<std::string> lines = f.take();
    const size_t readback = indexOf(lines, "destroy " + readbackBuffer);
    const size_t upload = indexOf(lines, "destroy " + uploadBuffer);
    const size_t gpu = indexOf(lines, "destroy " + gpuBuffer);
    const size_t countReadback = indexOf(lines, "destroy " + counterReadback);
    const size_t count = indexOf(lines, "destroy " + counter);
    EXPECT_LT(readback, upload);
    EXPECT_LT(upload, gpu);
    EXPECT_LT(gpu, countReadback);
    EXPECT_LT(countReadback, count);
    // Closes the chain: the counter's line is the last of the five, so finding it within the log
    // proves that the other four were found as well.
    EXPECT_LT(count, lines.size());
}

} // namespace
