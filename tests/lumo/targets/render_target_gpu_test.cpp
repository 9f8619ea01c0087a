// Render targets on lavapipe: RAM images drawn into colour and depth targets and converted back,
// depth reinterpreted through colour, resolves by both paths, and the box-filtered copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "Lumo/native_target.h"
#include "Lumo/render_target.h"
#include "change_record.h"
#include "readback.h"
#include "targets_gpu_fixture.h"

namespace {

using namespace varnel;
using lumo_test::TargetsGpuTest;

// Sends real images through the GPU and compares the pixels that come back with values computed on
// the CPU. An upload fills the native target, a draw moves it into a render target, and a
// conversion writes it back into a buffer that is copied to RAM. setUpLibrary comes first in each
// test, since the worker, library and sample settings are used after it. Commands are only
// recorded until submit(), so results are read after it.
constexpr uint32_t Width = 320;
constexpr uint32_t Height = 240;
constexpr uint8_t Siz16 = 2;
constexpr uint8_t FmtRGBA = 0;
constexpr uint8_t FmtDepth = 5;
// The value for conversions that must return the source bytes exactly, as both round trips below
// require.
constexpr uint32_t NoDither = 3;

// A 320x240 RGBA5551 test card: red across, green down, a blue checker and an alpha stripe.
std::vector<uint16_t> testCard() {
    std::vector<uint16_t> pixels(Width * Height);
    for (uint32_t y = 0; y < Height; ++y) {
        for (uint32_t x = 0; x < Width; ++x) {
            // Red and green run through the full 5-bit range: x = 0 gives 0, x = 160 gives 4960 /
            // 319 = 15 and x = 319 gives 31.
            const uint32_t r = x * 31 / (Width - 1);
            const uint32_t g = y * 31 / (Height - 1);
            const uint32_t b = ((x / 20 + y / 20) & 1) ? 28 : 4;
            // One band of 8 rows in five is transparent, first at y = 32 to 39, where y / 8 = 4.
            // Without it a lost alpha bit would go unseen.
            const uint32_t a = (y / 8) % 5 == 4 ? 0 : 1;
            // Red takes the top five bits, then green, blue and one alpha bit. The first pixel has
            // blue 4 and alpha 1, giving 0x0009; the last has red 31, green 31, blue 4 and alpha
            // 0, giving 0xFFC8.
            pixels[y * Width + x] = uint16_t((r << 11) | (g << 6) | (b << 1) | a);
        }
    }
    return pixels;
}

// (sample count, hardware resolve)
class RenderTargetRoundTrip : public TargetsGpuTest,
                              public testing::WithParamInterface<std::tuple<uint32_t, bool>> {};

TEST_P(RenderTargetRoundTrip, ColourImageSurvivesRamTargetRamAndDownsampling) {
    const auto [samples, hardwareResolve] = GetParam();
    setUpLibrary(samples, hardwareResolve);
    // Keeps the saved images of the three parameter sets from overwriting one another.
    const std::string suffix = "_s" + std::to_string(samples) + (hardwareResolve ? "_hw" : "_draw");

    const std::vector<uint16_t> card = testCard();
    const std::vector<uint8_t> source = lumo_test::consoleWords16(card);
    const std::vector<uint8_t> sourceRgba = lumo_test::rgba5551ToRgba8(card);
    lumo_test::savePng("render_target_source", Width, Height, sourceRgba.data());

    lumo_test::TestChangeRecord record(*device, Width, Height);
    ASSERT_TRUE(record.valid());
    Lumo::NativeTarget native;
    Lumo::RenderTarget target(0x100000, Lumo::RenderTarget::UsageColor, multisampling, false);
    ASSERT_TRUE(target.resize(worker.get(), Width, Height));
    EXPECT_EQ(target.hasResolvedTexture(), samples > 1);

    // A first upload counts all pixels and doesn't execute the list, so upload, draw and resolve
    // are recorded together and run in the one submit below.
    EXPECT_EQ(native.copyRamToNative(worker.get(), record.view(), Width, Height, 0, Siz16, FmtRGBA,
                                     source.data(), false, library.get()),
              Width * Height);
    ASSERT_TRUE(target.copyFromRam(worker.get(), &native, Width, Height, 0, library.get()));
    EXPECT_TRUE(target.written);
    target.resolveTarget(worker.get(), library.get());
    // Only a multisampled target has a resolved copy to bring up to date.
    EXPECT_EQ(target.written, samples == 1);
    submit();

    const std::vector<uint8_t> drawn =
        lumo_test::readTexture(*device, *worker->commandQueue, *target.getResolvedTexture(), Width, Height);
    ASSERT_EQ(drawn.size(), sourceRgba.size());
    // Exact equality holds with four samples too: the samples of a pixel get the same colour, and
    // averaging equal values changes nothing.
    EXPECT_EQ(drawn, sourceRgba);
    lumo_test::savePng("render_target_after_copy_from_ram" + suffix, Width, Height, drawn.data());

    native.copyNativeToRam(worker.get(), &target, Width, 0, Height, Siz16, FmtRGBA, NoDither, 0,
                           library.get());
    submit();
    // The fill makes bytes that the read-back fails to write show up in the comparison. The submit
    // above has to come first, because the copy into the read-back buffer is one of its commands.
    std::vector<uint8_t> back(source.size(), 0xCD);
    native.copyReadbackToRam(0, Height, Width, Siz16, back.data());
    EXPECT_EQ(back, source);

    // Has to be set before the call, which sizes its texture from it: 320x240 becomes 160x120.
    target.downsampleMultiplier = 2;
    target.downsampleTarget(worker.get(), library.get());
    submit();
    ASSERT_NE(target.downsampledTexture, nullptr);
    const std::vector<uint8_t> down = lumo_test::readTexture(
        *device, *worker->commandQueue, *target.downsampledTexture, Width / 2, Height / 2);
    ASSERT_EQ(down.size(), size_t(Width / 2) * (Height / 2) * 4);
    int worst = 0;
    for (uint32_t y = 0; y < Height / 2; ++y) {
        for (uint32_t x = 0; x < Width / 2; ++x) {
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (uint32_t dy = 0; dy < 2; ++dy) {
                    for (uint32_t dx = 0; dx < 2; ++dx) {
                        // Adds one channel of the four source pixels under an output pixel. Output
                        // (1, 0) covers x = 2 and 3 in rows 0 and 1.
                        sum += sourceRgba[((2 * y + dy) * Width + 2 * x + dx) * 4 + c];
                    }
                }
                // The integer division rounds down while the GPU may round to nearest: a sum of
                // 255 gives 63 here, but 63.75 can be stored as 64. Hence the allowed difference
                // of 1.
                worst = std::max(worst, std::abs(int(down[(y * (Width / 2) + x) * 4 + c]) - sum / 4));
            }
        }
    }
    EXPECT_LE(worst, 1);
    lumo_test::savePng("render_target_downsampled" + suffix, Width / 2, Height / 2, down.data());
}

TEST_P(RenderTargetRoundTrip, DepthThroughColourAndBackKeepsEveryConsoleDepth) {
    const auto [samples, hardwareResolve] = GetParam();
    setUpLibrary(samples, hardwareResolve);
    constexpr uint32_t W = 64, H = 64;
    std::vector<uint16_t> depths(W * H);
    for (uint32_t i = 0; i < W * H; ++i) {
        // The multiplier is odd, so the 4096 products differ in their low 16 bits before the mask
        // clears the last two. For i = 2 the product 0x6EF2 becomes 0x6EF0.
        depths[i] = uint16_t((i * 0x3779u) & 0xFFFCu); // spread over every exponent
    }
    depths[0] = 0;
    depths[1] = 0xFFFC; // the cleared depth: the largest
    const std::vector<uint8_t> source = lumo_test::consoleWords16(depths);

    lumo_test::TestChangeRecord record(*device, W, H);
    ASSERT_TRUE(record.valid());
    Lumo::NativeTarget native;
    // The first two targets share an address, one memory image seen as depth and then as colour.
    // The copies below name their source directly.
    Lumo::RenderTarget first(0x200000, Lumo::RenderTarget::UsageDepth, multisampling, false);
    Lumo::RenderTarget colour(0x200000, Lumo::RenderTarget::UsageColor, multisampling, false);
    Lumo::RenderTarget second(0x300000, Lumo::RenderTarget::UsageDepth, multisampling, false);
    for (Lumo::RenderTarget* t : {&first, &colour, &second}) {
        ASSERT_TRUE(t->resize(worker.get(), W, H));
    }
    // Holds for four samples as well: a depth target gets no resolved copy, unlike the colour
    // targets of the test above.
    EXPECT_FALSE(first.hasResolvedTexture());

    ASSERT_EQ(native.copyRamToNative(worker.get(), record.view(), W, H, 0, Siz16, FmtDepth, source.data(),
                                     false, library.get()),
              W * H);
    ASSERT_TRUE(first.copyFromRam(worker.get(), &native, W, H, 0, library.get()));
    // The second depth target is drawn only from the colour one, so the colour pixels must carry
    // the depth words without loss. An error in either direction ends up in the final comparison.
    ASSERT_TRUE(colour.copyFromTarget(worker.get(), &first, 0, 0, W, H, library.get()));
    ASSERT_TRUE(second.copyFromTarget(worker.get(), &colour, 0, 0, W, H, library.get()));
    native.copyNativeToRam(worker.get(), &second, W, 0, H, Siz16, FmtDepth, NoDither, 0, library.get());
    submit();
    std::vector<uint8_t> back(source.size(), 0);
    native.copyReadbackToRam(0, H, W, Siz16, back.data());
    const std::vector<uint16_t> result = lumo_test::pixels16(back);
    int mismatches = 0;
    for (uint32_t i = 0; i < W * H; ++i) {
        // Compares decoded depths, not raw words. The counter is raised only on a mismatch and
        // goes on past five, so the log stays short while the total below is complete.
        if (lumo_test::decodeDepth16(result[i]) != lumo_test::decodeDepth16(depths[i]) && ++mismatches <= 5) {
            ADD_FAILURE() << "pixel " << i << ": " << std::hex << depths[i] << " came back as " << result[i];
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// One sample with the copy draw is left out, because a single-sampled target has nothing to
// resolve and the run would repeat the first.
INSTANTIATE_TEST_SUITE_P(Samples, RenderTargetRoundTrip,
                         testing::Values(std::make_tuple(1u, true), std::make_tuple(4u, true),
                                         std::make_tuple(4u, false)),
                         [](const testing::TestParamInfo<std::tuple<uint32_t, bool>>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so both parameters go in, as in samples4_copy_draw.
                             return "samples" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_hardware_resolve" : "_copy_draw");
                         });

class RenderTargetGpuTest : public TargetsGpuTest {};

TEST_F(RenderTargetGpuTest, ClearColourIsOpaqueBlack) {
    setUpLibrary(1);
    Lumo::RenderTarget target(0x1000, Lumo::RenderTarget::UsageColor, multisampling, false);
    target.resize(worker.get(), 8, 8);
    target.clearColor(worker.get());
    submit();
    // The target has one sample, so its texture can be read directly without a resolve.
    const std::vector<uint8_t> pixels =
        lumo_test::readTexture(*device, *worker->commandQueue, *target.texture, 8, 8);
    ASSERT_EQ(pixels.size(), 8u * 8 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        // The bytes are added as ints and can't wrap, so a sum of 0 means that all three channels
        // are 0.
        ASSERT_EQ(pixels[i] + pixels[i + 1] + pixels[i + 2], 0) << i;
        ASSERT_EQ(pixels[i + 3], 255) << i;
    }
}

// A 4-sample source resolved into a larger single-sample target over the common size, by the
// region resolve and by the copy draw.
class ResolveFromTarget : public TargetsGpuTest, public testing::WithParamInterface<bool> {};

TEST_P(ResolveFromTarget, CopiesTheCommonSizeAndTheScaleFields) {
    const bool hardwareResolve = GetParam();
    {
        setUpLibrary(4, hardwareResolve);
        constexpr uint32_t W = 40, H = 24;
        std::vector<uint16_t> card(W * H);
        for (uint32_t i = 0; i < W * H; ++i) {
            // The three channels follow different patterns, so swapped channels or shifted rows
            // show. For i = 41: red 10, green 1, blue 287 % 31 = 8 and alpha 1, which packs to
            // 0x5051.
            card[i] = uint16_t(((i % 31) << 11) | (((i / W) % 31) << 6) | (((i * 7) % 31) << 1) | 1);
        }
        const std::vector<uint8_t> source = lumo_test::consoleWords16(card);
        lumo_test::TestChangeRecord record(*device, W, H);
        Lumo::NativeTarget native;
        Lumo::RenderTarget multi(0x4000, Lumo::RenderTarget::UsageColor, multisampling, false);
        Lumo::RenderTarget single(0x8000, Lumo::RenderTarget::UsageColor, lumo_test::sampleDesc(1), false);
        multi.resize(worker.get(), W, H);
        // The extra 8 columns and rows lie outside the source. Clearing them first gives a known
        // border, so a resolve that writes too far is caught.
        single.resize(worker.get(), W + 8, H + 8);
        single.clearColor(worker.get());
        native.copyRamToNative(worker.get(), record.view(), W, H, 0, Siz16, FmtRGBA, source.data(), false,
                               library.get());
        ASSERT_TRUE(multi.copyFromRam(worker.get(), &native, W, H, 0, library.get()));
        // Set after the draw and right before the resolve, with different values for similar
        // fields, so a field copied from its neighbour would fail the checks below.
        multi.resolutionScale = {2.0f, 3.0f};
        multi.downsampleMultiplier = 4;
        multi.misalignX = 1;
        multi.downsampleMisalignX = 2;
        single.resolveFromTarget(worker.get(), &multi, library.get());
        submit();
        EXPECT_EQ(single.resolutionScale, (Lumo::float2{2.0f, 3.0f}));
        EXPECT_EQ(single.downsampleMultiplier, 4u);
        EXPECT_EQ(single.misalignX, 1);
        EXPECT_EQ(single.downsampleMisalignX, 2);
        const std::vector<uint8_t> expected = lumo_test::rgba5551ToRgba8(card);
        const std::vector<uint8_t> pixels =
            lumo_test::readTexture(*device, *worker->commandQueue, *single.texture, W + 8, H + 8);
        ASSERT_EQ(pixels.size(), size_t(W + 8) * (H + 8) * 4);
        int wrong = 0;
        for (uint32_t y = 0; y < H + 8; ++y) {
            for (uint32_t x = 0; x < W + 8; ++x) {
                for (int c = 0; c < 4; ++c) {
                    // Inside 40x24 the card's pixel is expected, outside it the opaque black of
                    // the clear. The source index uses width 40 and the result index 48, as the
                    // rows differ in length.
                    const uint8_t want =
                        (x < W && y < H) ? expected[(y * W + x) * 4 + c] : (c == 3 ? 255 : 0);
                    wrong += pixels[(y * (W + 8) + x) * 4 + c] != want;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Both paths must give the same pixels from the same card, so the expected values don't depend on
// the parameter.
INSTANTIATE_TEST_SUITE_P(Paths, ResolveFromTarget, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "region_resolve" : "copy_draw";
                         });

} // namespace
