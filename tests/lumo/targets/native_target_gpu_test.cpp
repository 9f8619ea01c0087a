// Native targets on lavapipe: the comparison of RAM uploads with the previous image, the change
// mask it leaves, the grown image, the read-back of row ranges and the slot a larger conversion
// moves to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lumo/native_target.h"
#include "Lumo/render_target.h"
#include "change_record.h"
#include "readback.h"
#include "targets_gpu_fixture.h"

namespace {

using namespace varnel;
using lumo_test::TargetsGpuTest;

constexpr uint8_t Siz16 = 2;
constexpr uint8_t FmtRGBA = 0;
constexpr uint32_t NoDither = 3;

std::vector<uint16_t> pattern(uint32_t count, uint32_t seed) {
    std::vector<uint16_t> pixels(count);
    for (uint32_t i = 0; i < count; ++i) {
        pixels[i] = uint16_t((i * 2654435761u + seed) >> 7) | 1;
    }
    return pixels;
}

class NativeTargetGpuTest : public TargetsGpuTest {
protected:
    uint32_t upload(Lumo::NativeTarget& native, const lumo_test::TestChangeRecord& record, uint32_t w,
                    uint32_t h, const std::vector<uint16_t>& pixels, bool forceFull = false) {
        const std::vector<uint8_t> bytes = lumo_test::consoleWords16(pixels);
        return native.copyRamToNative(worker.get(), record.view(), w, h, 0, Siz16, FmtRGBA, bytes.data(),
                                      forceFull, library.get());
    }

    // The number of set texels of the 8-bit change mask over w x h.
    uint32_t markedPixels(const lumo_test::TestChangeRecord& record, uint32_t allocatedWidth, uint32_t w,
                          uint32_t h) {
        submit();
        const std::vector<uint8_t> mask =
            lumo_test::readTexture(*device, *worker->commandQueue, *record.mask, allocatedWidth, h, 1);
        uint32_t marked = 0;
        for (uint32_t y = 0; y < h && !mask.empty(); ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                marked += mask[y * allocatedWidth + x] != 0;
            }
        }
        return marked;
    }
};

TEST_F(NativeTargetGpuTest, UploadsCountOnlyThePixelsThatDifferFromThePreviousImage) {
    setUpLibrary(1);
    constexpr uint32_t W = 64, H = 32;
    lumo_test::TestChangeRecord record(*device, W, H);
    ASSERT_TRUE(record.valid());
    Lumo::NativeTarget native;
    std::vector<uint16_t> image = pattern(W * H, 1);

    // The very first upload writes every pixel without a read-back.
    EXPECT_EQ(upload(native, record, W, H, image), W * H);
    EXPECT_EQ(markedPixels(record, W, W, H), W * H);
    // The same bytes again in the same frame: nothing changed, nothing marked.
    EXPECT_EQ(upload(native, record, W, H, image), 0u);
    EXPECT_EQ(markedPixels(record, W, W, H), 0u);
    // Five pixels differ.
    for (uint32_t i : {0u, 63u, 64u, 1000u, W * H - 1}) {
        image[i] ^= 0x0840;
    }
    EXPECT_EQ(upload(native, record, W, H, image), 5u);
    EXPECT_EQ(markedPixels(record, W, W, H), 5u);
    // A new frame keeps the latest image as the comparison base.
    native.resetUploadSlots();
    EXPECT_EQ(native.usedSlots, 1u);
    EXPECT_EQ(upload(native, record, W, H, image), 0u);
    // forceFull writes every pixel even though the previous image is the same.
    EXPECT_EQ(upload(native, record, W, H, image, true), W * H);
    EXPECT_EQ(markedPixels(record, W, W, H), W * H);
}

// An image with more rows than the previous upload cannot be compared past the previous image's
// end: it is written whole, zero pixels included.
TEST_F(NativeTargetGpuTest, AGrownImageIsWrittenWhole) {
    setUpLibrary(1);
    constexpr uint32_t W = 32;
    lumo_test::TestChangeRecord record(*device, W, 32);
    Lumo::NativeTarget native;
    std::vector<uint16_t> small = pattern(W * 8, 3);
    EXPECT_EQ(upload(native, record, W, 8, small), W * 8);
    std::vector<uint16_t> grown(W * 32, 0);
    std::copy(small.begin(), small.end(), grown.begin());
    EXPECT_EQ(upload(native, record, W, 32, grown), W * 32);
    EXPECT_EQ(markedPixels(record, W, W, 32), W * 32);
}

// Read-backs pair with copyReadbackToRam in order; a conversion that needs more rows than the
// latest image holds moves to the next slot and first copies that image, so its other rows keep
// their RAM contents (seen here by the next upload comparing equal).
TEST_F(NativeTargetGpuTest, ReadbacksPairInOrderAndALargerConversionKeepsTheOtherRows) {
    setUpLibrary(1);
    constexpr uint32_t W = 32, H = 16;
    lumo_test::TestChangeRecord record(*device, W, H);
    Lumo::NativeTarget native;
    Lumo::RenderTarget target(0x10000, Lumo::RenderTarget::UsageColor, multisampling, false);
    target.resize(worker.get(), W, H);
    target.clearColor(worker.get());

    const std::vector<uint16_t> top = pattern(W * 8, 5);
    EXPECT_EQ(upload(native, record, W, 8, top), W * 8);
    EXPECT_EQ(native.usedSlots, 1u);
    native.copyNativeToRam(worker.get(), &target, W, 8, 12, Siz16, FmtRGBA, NoDither, 0, library.get());
    native.copyNativeToRam(worker.get(), &target, W, 12, 16, Siz16, FmtRGBA, NoDither, 0, library.get());
    // Each conversion needs more rows than the slot before it holds: two moves.
    EXPECT_EQ(native.usedSlots, 3u);
    EXPECT_EQ(native.readbackCount, 2u);
    submit();

    const uint32_t rowBytes = Lumo::NativeTarget::rowBytes(W, Siz16);
    std::vector<uint8_t> first(rowBytes * 4, 0xEE), second(rowBytes * 4, 0xEE);
    native.copyReadbackToRam(8, 12, W, Siz16, first.data());
    native.copyReadbackToRam(12, 16, W, Siz16, second.data());
    // Opaque black as RGBA5551, big-endian.
    for (const std::vector<uint8_t>* rows : {&first, &second}) {
        for (size_t i = 0; i < rows->size(); i += 2) {
            ASSERT_EQ((*rows)[i], 0x00) << i;
            ASSERT_EQ((*rows)[i + 1], 0x01) << i;
        }
    }

    std::vector<uint16_t> whole(W * H, 0x0001);
    std::copy(top.begin(), top.end(), whole.begin());
    EXPECT_EQ(upload(native, record, W, H, whole), 0u);
}

// The frame state's change pool plugs in: its entry has one image (colour here) and the mask; the
// native target puts a placeholder in the other slot, and the image reaches a render target.
TEST_F(NativeTargetGpuTest, AChangePoolEntryCarriesTheImageIntoATarget) {
    setUpLibrary(1);
    constexpr uint32_t W = 40, H = 20;
    Lumo::FramebufferChangePool pool;
    Lumo::FramebufferChangePool::Entry* entry = pool.use(device.get(), false, W, H, false);
    ASSERT_NE(entry, nullptr);
    Lumo::NativeTarget native;
    std::vector<uint16_t> image = pattern(W * H, 9);
    const std::vector<uint8_t> bytes = lumo_test::consoleWords16(image);
    EXPECT_EQ(native.copyRamToNative(worker.get(), entry->view(), W, H, 0, Siz16, FmtRGBA, bytes.data(),
                                     false, library.get()),
              W * H);
    Lumo::RenderTarget target(0x20000, Lumo::RenderTarget::UsageColor, multisampling, false);
    target.resize(worker.get(), W, H);
    target.clearColor(worker.get());
    ASSERT_TRUE(target.copyFromRam(worker.get(), &native, W, H, 0, library.get()));
    submit();
    const std::vector<uint8_t> drawn =
        lumo_test::readTexture(*device, *worker->commandQueue, *target.texture, W, H);
    EXPECT_EQ(drawn, lumo_test::rgba5551ToRgba8(image));
}

} // namespace
