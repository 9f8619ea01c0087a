// One document drawn through the UI render interface on the device and through the document
// library's recording rasteriser: the pictures match within a small tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <RmlTesting/RecordingRenderInterface.h>
#include <RmlUi/Core.h>

#include "readback.h"
#include "tavrinui/render_interface_lumo_impl.hpp"
#include "vulkan_test_support.h"

namespace {

using namespace varnel;

// Loads the same markup into two contexts, one on the recording interface and one on the interface
// under test, and compares the results as RGBA bytes. The recorder is installed before the library
// starts and serves the context made without an interface of its own. Both contexts are updated
// before either renders. The device's picture is recorded into a command list, submitted and read
// back once the fence has passed, then compared over the whole area and at chosen points.
constexpr int W = 200, H = 120;

// The boxes have fixed positions because the sample points in the test rely on them: red spans x
// 10 to 50 and y 10 to 40, so (30, 25) lies well inside it. Moving a box means moving its point
// too.
const char* kDocument = R"(<rml><head><style>
body { display: block; width: 100%; height: 100%; margin: 0; background-color: #202830;
       font-family: Inter Variable; font-size: 18px; line-height: 22px; color: #f0f0f0; }
div { display: block; }
#red { position: absolute; left: 10px; top: 10px; width: 40px; height: 30px; background-color: #e03020; }
#green { position: absolute; left: 60px; top: 10px; width: 40px; height: 30px; background-color: #30c050; }
#ring { position: absolute; left: 110px; top: 10px; width: 70px; height: 40px; border: 4px #f0c020;
        border-radius: 10px; background-color: #304060; }
#text { position: absolute; left: 10px; top: 70px; width: 180px; height: 30px; }
</style></head><body><div id='red'/><div id='green'/><div id='ring'/><div id='text'>Play ball!</div></body></rml>)";

class UiDocument : public test::ValidatedVulkanTest {};

TEST_F(UiDocument, MatchesTheRecordingRasteriser) {
    createDevice();
    auto queue = device->createCommandQueue(RenderCommandListType_DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension_TEXTURE_2D;
    desc.width = W;
    desc.height = H;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = RenderFormat_B8G8R8A8_UNORM;
    desc.flags = RenderTextureFlag_RENDER_TARGET;
    auto target = device->createTexture(desc);
    ASSERT_TRUE(queue && list && fence && target);
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);

    RmlTesting::RecordingRenderInterface recording;
    auto ui = std::make_unique<tavrinui::RmlRenderInterface_Lumo_impl>(renderInterface.get(), device.get());
    Rml::SetRenderInterface(recording.GetAdaptedInterface());
    ASSERT_TRUE(Rml::Initialise());
    const char* assets = TAVRIN_ASSETS_DIR_DEFAULT;
    const std::string font = (std::filesystem::path(assets) / "InterVariable.ttf").string();
    // Without the font both pictures would lack the text and still agree, so a failed load stops
    // the test here.
    ASSERT_TRUE(Rml::LoadFontFace(font));

    Rml::Context* reference = Rml::CreateContext("reference", {W, H});
    Rml::Context* drawn = Rml::CreateContext("drawn", {W, H}, ui->GetAdaptedInterface());
    ASSERT_TRUE(reference && drawn);
    for (Rml::Context* context : {reference, drawn}) {
        Rml::ElementDocument* document = context->LoadDocumentFromMemory(kDocument);
        ASSERT_NE(document, nullptr);
        document->Show();
        context->Update();
    }
    reference->Render();
    // The background is opaque black, the same as the clear colour of the device's frame;
    // otherwise blended edges would differ.
    const std::vector<Rml::byte> expected = recording.Rasterise(W, H, {0, 0, 0, 255});

    list->begin();
    const RenderTextureBarrier barrier = {target.get(), RenderTextureLayout_COLOR_WRITE};
    // The new texture has to be in the colour-write layout before it is cleared and drawn to.
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, RenderColor{0, 0, 0, 1});
    ui->begin_frame(list.get(), W, H);
    drawn->Render();
    ui->end_frame(list.get(), framebuffer.get());
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The pixels may be read back only after the submitted work has finished.
    queue->waitForCommandFence(fence.get());
    // The target stores blue first; the swap brings it to the RGBA order of the rasteriser's
    // picture.
    const std::vector<uint8_t> got =
        lumo_test::swapRedBlue(lumo_test::readTexture(*device, *queue, *target, W, H));
    // Both pictures are indexed with the same offsets below, so unequal sizes must end the test.
    ASSERT_EQ(got.size(), expected.size());
    lumo_test::savePng("ui_render_interface_document", W, H, got.data());
    lumo_test::savePng("ui_render_interface_document_reference", W, H, expected.data());

    // Box interiors agree to the rounding of 8-bit colour (1 step); edges of the rounded
    // border and of glyphs are anti-aliased by coverage in the rasteriser and by the GPU's
    // rasterisation and linear filtering here, so a few pixels differ more there.
    int far = 0, inText = 0;
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            int difference = 0;
            for (int c = 0; c < 3; c++) {
                const size_t i = (size_t(y) * W + x) * 4 + c;
                // Keeps the largest difference among red, green and blue, so one wrong channel is
                // enough to count the pixel. Alpha is left out.
                difference = std::max(difference, std::abs(int(got[i]) - int(expected[i])));
            }
            if (difference > 8) far++;
        }
    }
    // 200 x 120 is 24,000 pixels, so fewer than 480 of them, 2 per cent, may be far off.
    EXPECT_LT(far, W * H / 50) << far << " pixels differ by more than 8";
    auto pixel = [&](const std::vector<uint8_t>& p, int x, int y) {
        const uint8_t* q = &p[(size_t(y) * W + x) * 4];
        return std::array<int, 3>{q[0], q[1], q[2]};
    };
    // One point each in the red box, the green box and the ring's inside, and two on the bare
    // background.
    for (auto [x, y] : {std::pair{30, 25}, {80, 25}, {145, 30}, {5, 5}, {150, 110}}) {
        for (int c = 0; c < 3; c++)
            EXPECT_LE(std::abs(pixel(got, x, y)[c] - pixel(expected, x, y)[c]), 1) << x << "," << y;
    }
    // Compared with the literal colour from the markup, so that two pictures wrong in the same
    // way, or with red and blue exchanged, can't pass.
    EXPECT_EQ(pixel(got, 30, 25), (std::array<int, 3>{0xe0, 0x30, 0x20}));
    // The text's box has pixels other than the background.
    for (int y = 70; y < 100; y++) {
        for (int x = 10; x < 190; x++) {
            if (pixel(got, x, y) != pixel(got, 5, 5)) inText++;
        }
    }
    // At least 51 of the 5,400 pixels in the text's box must differ from the background, which
    // catches text missing from the device's picture.
    EXPECT_GT(inText, 50);

    // The contexts and the library give back their resources through the render interface, so it
    // is destroyed after them, and before the fixture takes down the device.
    Rml::RemoveContext("reference");
    Rml::RemoveContext("drawn");
    Rml::Shutdown();
    ui.reset();
}

} // namespace
