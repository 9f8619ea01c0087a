// The UI render interface on the machine's device (lavapipe), under the validation layer: each
// frame draws into an offscreen B8G8R8A8 target cleared to a known colour, and the pixels are
// read back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "readback.h"
#include "tavrinui/render_interface_lumo.hpp"
#include "tavrinui/render_interface_lumo_impl.hpp"
#include "vulkan_test_support.h"

namespace {

using namespace varnel;
using tavrinui::ImageFromBytes;
using tavrinui::RmlRenderInterface_Lumo_impl;

// Calls the interface as the UI library would, with geometry, textures, scissor regions and
// transforms, and judges it by the pixels that come back. The fixture owns the device objects;
// frame() records, submits and waits for one whole frame, and quad() belongs inside its callback,
// between begin_frame and end_frame. Images arrive by name: queue_image hands them over,
// LoadTexture turns a name into a handle, and process_image_queue passes releases on to the
// releaseSource callback. The later tests cover a second thread queueing images, growth of the
// upload buffers and the multisampled path.
constexpr uint32_t W = 64, H = 48;

// Channels are ints and not bytes, so the differences taken in expectNear can be negative.
struct Pixel {
    int r, g, b, a;
};

class UiRenderInterface : public test::ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        // A fatal assertion in a called function only leaves that function, so its failure has to
        // be checked here before the device is used.
        if (HasFatalFailure()) return;
        createDevice();
        if (HasFatalFailure()) return;
        queue = device->createCommandQueue(RenderCommandListType_DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension_TEXTURE_2D;
        desc.width = W;
        desc.height = H;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = RenderFormat_B8G8R8A8_UNORM;
        desc.flags = RenderTextureFlag_RENDER_TARGET;
        target = device->createTexture(desc);
        ASSERT_TRUE(queue && list && fence && target);
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = attachments;
        framebufferDesc.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(framebufferDesc);
        ASSERT_TRUE(framebuffer);
        make();
    }
    // The interface goes first, while the device objects it was used with still exist. The
    // framebuffer goes before the texture it refers to, the list before its queue, and the base
    // class comes last.
    void TearDown() override {
        ui.reset();
        framebuffer.reset();
        target.reset();
        fence.reset();
        list.reset();
        queue.reset();
        ValidatedVulkanTest::TearDown();
    }

    // With 0 samples the interface settles the count itself; another value asks for that count.
    // The old interface is destroyed before the new one is built.
    void make(uint32_t samples = 0) {
        ui.reset();
        ui = std::make_unique<RmlRenderInterface_Lumo_impl>(renderInterface.get(), device.get(), samples);
        ASSERT_TRUE(ui->ready());
    }

    // One frame: clear to `clear`, then `draw` between begin_frame and end_frame; returns RGBA.
    std::vector<uint8_t> frame(RenderColor clear, const std::function<void()>& draw, int32_t width = W,
                               int32_t height = H) {
        list->begin();
        const RenderTextureBarrier barrier = {target.get(), RenderTextureLayout_COLOR_WRITE};
        list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &barrier, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, clear);
        // Width and height are the size given to the UI alone. The target and the returned picture
        // stay 64 x 48, so a test can pass a smaller or an empty size.
        ui->begin_frame(list.get(), width, height);
        draw();
        ui->end_frame(list.get(), framebuffer.get());
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        // Once this wait is over, the same list, fence and target can be used for the next frame.
        queue->waitForCommandFence(fence.get());
        return lumo_test::swapRedBlue(lumo_test::readTexture(*device, *queue, *target, W, H));
    }

    // An axis-aligned quad from (x0, y0) to (x1, y1), texture coordinates 0 to 1.
    void quad(float x0, float y0, float x1, float y1, Rml::Colourb colour, Rml::TextureHandle texture = 0,
              Rml::Vector2f translation = {0, 0}) {
        // The corners run clockwise from the top left, and the two triangles share the diagonal
        // from corner 0 to corner 2.
        Rml::Vertex v[4] = {{{x0, y0}, colour, {0, 0}},
                            {{x1, y0}, colour, {1, 0}},
                            {{x1, y1}, colour, {1, 1}},
                            {{x0, y1}, colour, {0, 1}}};
        int indices[6] = {0, 1, 2, 0, 2, 3};
        ui->RenderGeometry(v, 4, indices, 6, texture, translation);
    }

    // Pixel (10, 1) starts at byte (1 * 64 + 10) * 4 = 296. The coordinates are not checked, so
    // they must lie inside the target.
    static Pixel at(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) {
        const uint8_t* p = &pixels[(size_t(y) * W + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // A tolerance of 1 covers rounding to 8 bits: 0.5 * 255 is 127.5, which may end up as 127 or
    // 128.
    static void expectNear(Pixel got, Pixel want, int tolerance = 1) {
        EXPECT_LE(std::abs(got.r - want.r), tolerance) << got.r << " vs " << want.r;
        EXPECT_LE(std::abs(got.g - want.g), tolerance) << got.g << " vs " << want.g;
        EXPECT_LE(std::abs(got.b - want.b), tolerance) << got.b << " vs " << want.b;
        EXPECT_LE(std::abs(got.a - want.a), tolerance) << got.a << " vs " << want.a;
    }

    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RmlRenderInterface_Lumo_impl> ui;
};

const RenderColor Grey{0.25f, 0.5f, 0.75f, 1.0f};
// The clear colour in 8 bits: 0.25 * 255 = 63.75 gives 64, 127.5 gives 128 and 191.25 gives 191.
const Pixel GreyPixel{64, 128, 191, 255};

TEST_F(UiRenderInterface, ReservedHandlesBlendingScissorAndTransforms) {
    EXPECT_EQ(ui->sampleCount(), 1u); // lavapipe has no 8 samples: the UI draws into the frame
    // Handle 0: white times the vertex colour. Handle 1: transparent.
    auto pixels = frame(Grey, [&] {
        quad(0, 0, 32, 48, Rml::Colourb(255, 0, 0, 255), 0);
        quad(32, 0, 64, 48, Rml::Colourb(0, 255, 0, 255), 1);
    });
    expectNear(at(pixels, 10, 10), {255, 0, 0, 255});
    expectNear(at(pixels, 40, 10), GreyPixel);

    // Half-transparent over a half-transparent clear: colour src a + dst (1 - a), alpha a + dst a (1 - a).
    const RenderColor clear{0.8f, 0.4f, 0.2f, 0.5f};
    pixels = frame(clear, [&] { quad(0, 0, 64, 48, Rml::Colourb(0, 0, 255, 128)); });
    const double a = 128.0 / 255.0;
    // With a = 128/255 the colour comes to 102, 51 and 153; the blue is 128 from the quad plus
    // about 25 left of the clear colour.
    expectNear(at(pixels, 5, 5),
               {int(std::lround(204 * (1 - a))), int(std::lround(102 * (1 - a))),
                int(std::lround(255 * a + 51 * (1 - a))), int(std::lround(255 * (a + 0.5 * (1 - a))))},
               2);

    // Scissor on, partly outside the target (clamped), then off.
    pixels = frame(Grey, [&] {
        ui->EnableScissorRegion(true);
        // From -5 with a size of 20 the region ends before 15, so pixel 14 is painted and pixel 15
        // is not.
        ui->SetScissorRegion(-5, -5, 20, 20);
        quad(0, 0, 64, 48, Rml::Colourb(255, 255, 0, 255));
        // Reaches past the right and bottom edges, leaving x 60 to 63 and y 40 to 47: (63, 47) is
        // painted, (59, 39) is not.
        ui->SetScissorRegion(60, 40, 100, 100);
        quad(0, 0, 64, 48, Rml::Colourb(255, 0, 255, 255));
        ui->SetScissorRegion(70, 0, 10, 10); // wholly outside: nothing
        quad(0, 0, 64, 48, Rml::Colourb(0, 0, 0, 255));
        ui->EnableScissorRegion(false);
    });
    expectNear(at(pixels, 14, 14), {255, 255, 0, 255});
    expectNear(at(pixels, 15, 15), GreyPixel);
    expectNear(at(pixels, 63, 47), {255, 0, 255, 255});
    expectNear(at(pixels, 59, 39), GreyPixel);
    // A new frame without any scissor call: black in the far corner shows that no region is left
    // over from the frame before.
    pixels = frame(Grey, [&] { quad(0, 0, 64, 48, Rml::Colourb(0, 0, 0, 255)); });
    expectNear(at(pixels, 63, 47), {0, 0, 0, 255});

    // A transform with a translation, the translation argument, and null (identity).
    pixels = frame(Grey, [&] {
        // Moves the quad by (20, 10), so it covers x 20 to 23 and y 10 to 13.
        const Rml::Matrix4f moved = Rml::Matrix4f::FromAffine(1, 0, 0, 1, 20, 10);
        ui->SetTransform(&moved);
        quad(0, 0, 4, 4, Rml::Colourb(255, 0, 0, 255));
        ui->SetTransform(nullptr);
        // The transform is back to identity, so the translation argument alone places this quad at
        // (40, 30).
        quad(0, 0, 4, 4, Rml::Colourb(0, 255, 0, 255), 0, {40, 30});
        quad(0, 0, 4, 4, Rml::Colourb(0, 0, 255, 255));
    });
    expectNear(at(pixels, 21, 11), {255, 0, 0, 255});
    expectNear(at(pixels, 41, 31), {0, 255, 0, 255});
    expectNear(at(pixels, 1, 1), {0, 0, 255, 255});
    expectNear(at(pixels, 10, 5), GreyPixel);
}

TEST_F(UiRenderInterface, ImagesByNameSampleExactlyAtTexelCentres) {
    // The rows are 12 bytes long and the bytes vary from texel to texel, so rows read with a wrong
    // stride would show as wrong colours.
    std::vector<char> rgba(3 * 3 * 4);
    for (size_t i = 0; i < rgba.size(); i++)
        rgba[i] = char(i * 23 + ((i % 4) == 3 ? 255 : 0));
    // Alpha is made opaque, so blending leaves the texel colours as they are.
    for (size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = char(255);
    ui->queue_image(ImageFromBytes{ImageFromBytes::Rgba32, 3, 3, "raw", rgba});
    std::vector<uint8_t> pngPixels(2 * 2 * 4);
    const uint8_t corners[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    std::memcpy(pngPixels.data(), corners, 16);
    const std::vector<uint8_t> png = lumo_test::encodePng(2, 2, pngPixels.data());
    // A file is queued with size 0 x 0; its real size comes from the decoded image, as the 2 x 2
    // check below shows.
    ui->queue_image(
        ImageFromBytes{ImageFromBytes::File, 0, 0, "image.png", std::vector<char>(png.begin(), png.end())});

    Rml::TextureHandle raw = 0, image = 0, missing = 0;
    Rml::Vector2i rawSize, imageSize, missingSize;
    ASSERT_TRUE(ui->LoadTexture(raw, rawSize, "raw"));
    ASSERT_TRUE(ui->LoadTexture(image, imageSize, "image.png"));
    // A name that was never queued is no failure: it loads as the transparent handle 1 with size 1
    // x 1.
    ASSERT_TRUE(ui->LoadTexture(missing, missingSize, "nobody queued this"));
    EXPECT_EQ(rawSize, Rml::Vector2i(3, 3));
    EXPECT_EQ(imageSize, Rml::Vector2i(2, 2));
    EXPECT_EQ(missing, 1u);
    EXPECT_EQ(missingSize, Rml::Vector2i(1, 1));
    // Handles 0 and 1 are reserved, so real textures start at 2.
    EXPECT_GE(raw, 2u);
    EXPECT_NE(raw, image);

    const auto pixels = frame(Grey, [&] {
        // The quad is as large as the image and starts on a whole pixel, so pixel centres meet
        // texel centres: the middle pixel samples at 1.5 / 3 = 0.5, the centre of texel 1.
        // Filtering then returns the texel unchanged.
        quad(0, 0, 3, 3, Rml::Colourb(255, 255, 255, 255), raw);
        quad(10, 0, 12, 2, Rml::Colourb(255, 255, 255, 255), image);
        quad(20, 0, 30, 10, Rml::Colourb(255, 255, 255, 255), missing);
    });
    for (uint32_t y = 0; y < 3; y++) {
        for (uint32_t x = 0; x < 3; x++) {
            // Read as unsigned, because char may be signed and a byte of 200 would then come out
            // as -56.
            const uint8_t* texel = reinterpret_cast<const uint8_t*>(&rgba[(y * 3 + x) * 4]);
            expectNear(at(pixels, x, y), {texel[0], texel[1], texel[2], texel[3]});
        }
    }
    expectNear(at(pixels, 10, 0), {255, 0, 0, 255});
    expectNear(at(pixels, 11, 0), {0, 255, 0, 255});
    expectNear(at(pixels, 10, 1), {0, 0, 255, 255});
    expectNear(at(pixels, 11, 1), {255, 255, 255, 255});
    expectNear(at(pixels, 25, 5), GreyPixel);
    lumo_test::savePng("ui_render_interface_images", W, H, pixels.data());
}

TEST_F(UiRenderInterface, TexturesFromTheLibraryAndBadInput) {
    Rml::TextureHandle handle = 99;
    // A size with a zero side succeeds without any pixels and gives handle 0, in place of the 99
    // set before.
    EXPECT_TRUE(ui->GenerateTexture(handle, nullptr, Rml::Vector2i(0, 16)));
    EXPECT_EQ(handle, 0u);
    const uint8_t pixel[4] = {0, 0, 255, 255};
    EXPECT_TRUE(ui->GenerateTexture(handle, pixel, Rml::Vector2i(1, 1)));
    EXPECT_GE(handle, 2u);
    const size_t count = ui->textureCount();
    // Releasing a reserved or unknown handle must be ignored; the unchanged texture count shows
    // it.
    ui->ReleaseTexture(0);
    ui->ReleaseTexture(1);
    ui->ReleaseTexture(12345);
    EXPECT_EQ(ui->textureCount(), count);
    ui->ReleaseTexture(handle);
    EXPECT_EQ(ui->textureCount(), count - 1);

    // Pixels from mods must hold every row their size promises.
    struct Case {
        int32_t width, height;
        size_t bytes;
    };
    // 2 x 2 needs 16 bytes, so 15 is one short. The product of -2 and -2 would match 16 bytes, so
    // the signs must be checked on their own. 65536 x 65536 x 4 is 2^34, which wraps to 0 in 32
    // bits and would make 64 bytes look like enough.
    const Case bad[] = {{2, 2, 15}, {0, 2, 16}, {2, -1, 16}, {-2, -2, 16}, {65536, 65536, 64}};
    for (const Case& c : bad) {
        ui->queue_image(
            ImageFromBytes{ImageFromBytes::Rgba32, c.width, c.height, "bad", std::vector<char>(c.bytes)});
        // Set beforehand to a value the test can recognise: a failed load must leave the handle
        // untouched.
        Rml::TextureHandle h = 7;
        Rml::Vector2i size(5, 5);
        EXPECT_FALSE(ui->LoadTexture(h, size, "bad")) << c.width << " x " << c.height;
        EXPECT_EQ(h, 7u);
    }
    ui->queue_image(
        ImageFromBytes{ImageFromBytes::File, 0, 0, "jpeg", {char(0xFF), char(0xD8), char(0xFF), 0}});
    Rml::TextureHandle h = 7;
    Rml::Vector2i size;
    // Data that was queued but can't be turned into an image makes the load fail, unlike a name
    // nobody queued.
    EXPECT_FALSE(ui->LoadTexture(h, size, "jpeg"));

    // An unknown handle and an empty frame draw nothing and do not fail.
    auto pixels = frame(Grey, [&] { quad(0, 0, 64, 48, Rml::Colourb(0, 0, 0, 255), 4242); });
    expectNear(at(pixels, 5, 5), GreyPixel);
    pixels = frame(
        Grey, [&] { quad(0, 0, 64, 48, Rml::Colourb(0, 0, 0, 255)); }, 0, 0);
    expectNear(at(pixels, 5, 5), GreyPixel);
}

// A source released and queued again draws its new image.
TEST_F(UiRenderInterface, ReleasedAndRequeuedSourceDrawsItsNewImage) {
    auto queueColour = [&](uint8_t r, uint8_t g, uint8_t b) {
        ui->queue_image(
            ImageFromBytes{ImageFromBytes::Rgba32, 1, 1, "thumb", {char(r), char(g), char(b), char(255)}});
    };
    Rml::TextureHandle loaded = 0;
    std::vector<std::string> released;
    // Plays the part of the library dropping a source. The handle is captured by reference, so the
    // callback frees whatever texture it names at the time of the call.
    ui->releaseSource = [&](const std::string& source) {
        released.push_back(source);
        if (source == "thumb") ui->ReleaseTexture(loaded);
    };
    Rml::Vector2i size;
    queueColour(255, 0, 0);
    ASSERT_TRUE(ui->LoadTexture(loaded, size, "thumb"));
    auto pixels = frame(Grey, [&] { quad(0, 0, 8, 8, Rml::Colourb(255, 255, 255, 255), loaded); });
    expectNear(at(pixels, 4, 4), {255, 0, 0, 255});

    ui->queue_image(ImageFromBytes{ImageFromBytes::Release, 0, 0, "thumb", {}});
    queueColour(0, 255, 0);
    // Has to run before the second load: the callback frees the handle stored at that moment,
    // which must still be the red texture. Run after the load, it would free the new green one.
    ui->process_image_queue(); // the frame's first step
    EXPECT_EQ(released, std::vector<std::string>{"thumb"});
    ASSERT_TRUE(ui->LoadTexture(loaded, size, "thumb"));
    pixels = frame(Grey, [&] { quad(0, 0, 8, 8, Rml::Colourb(255, 255, 255, 255), loaded); });
    expectNear(at(pixels, 4, 4), {0, 255, 0, 255});
}

// Another thread queues, re-queues and releases sources while frames are drawn: releases reach
// the library only in the queue step of the drawing thread.
TEST_F(UiRenderInterface, ReleasesFromAnotherThreadRunInTheFrameStep) {
    // The map and the release count have no lock, because the callback that changes them is
    // expected on the drawing thread. The wrong-thread count is atomic, since it would be raised
    // from another thread.
    std::unordered_map<std::string, Rml::TextureHandle> loaded;
    const std::thread::id drawing = std::this_thread::get_id();
    std::atomic<int> wrongThread{0};
    int releases = 0;
    ui->releaseSource = [&](const std::string& source) {
        if (std::this_thread::get_id() != drawing) wrongThread++;
        releases++;
        const auto found = loaded.find(source);
        if (found != loaded.end()) {
            ui->ReleaseTexture(found->second);
            loaded.erase(found);
        }
    };
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (int i = 0; !stop; i++) {
            // Four names are reused in turn, so a source is often queued again while its earlier
            // texture is still being drawn.
            const std::string source = "s" + std::to_string(i % 4);
            const char shade = char(i * 37);
            ui->queue_image(
                ImageFromBytes{ImageFromBytes::Rgba32, 1, 1, source, {shade, shade, shade, char(255)}});
            // Every third image is followed by its release. As 3 and 4 share no factor, the
            // releases go round all the names: s0, s3, s2, s1.
            if (i % 3 == 0) ui->queue_image(ImageFromBytes{ImageFromBytes::Release, 0, 0, source, {}});
            if (i % 16 == 15) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int f = 0; f < 40; f++) {
        // Comes before the drawing, so a source released here has left the map and is loaded again
        // in the same frame.
        ui->process_image_queue();
        frame(Grey, [&] {
            for (int s = 0; s < 4; s++) {
                const std::string source = "s" + std::to_string(s);
                if (loaded.count(source) == 0) {
                    Rml::TextureHandle h = 0;
                    Rml::Vector2i size;
                    // A name not queued yet loads successfully as handle 1. Keeping that in the
                    // map would leave the source transparent until its next release, so only real
                    // textures are stored.
                    if (ui->LoadTexture(h, size, source) && h > 1) loaded[source] = h;
                }
                // A source without a texture is drawn with handle 1, which leaves the frame as it
                // was.
                const auto found = loaded.find(source);
                quad(float(s * 8), 0, float(s * 8 + 8), 8, Rml::Colourb(255, 255, 255, 255),
                     found != loaded.end() ? found->second : 1);
            }
        });
    }
    stop = true;
    producer.join();
    // Releases still waiting after the producer has ended are run here, again on the drawing
    // thread.
    ui->process_image_queue();
    EXPECT_EQ(wrongThread.load(), 0);
    // Without any release the thread check above would pass without having tested anything.
    EXPECT_GT(releases, 0);
}

TEST_F(UiRenderInterface, UploadBuffersGrowAndRetiredOnesGoAtTheNextFrame) {
    // The starting sizes in bytes, which the frame below has to exceed for both buffers.
    EXPECT_EQ(ui->vertexCapacity(), 10240u);
    EXPECT_EQ(ui->indexCapacity(), 4096u);
    auto pixels = frame(Grey, [&] {
        // 600 vertices (12,000 bytes) in one call: 150 small quads in a row.
        std::vector<Rml::Vertex> vertices;
        std::vector<int> indices;
        for (int q = 0; q < 150; q++) {
            const float x = float(q % 32) * 2, y = float(q / 32) * 2;
            // The number of vertices so far: adding it points the six indices at this quad's own
            // four vertices.
            const int base = int(vertices.size());
            for (auto [dx, dy] : {std::pair{0.f, 0.f}, {2.f, 0.f}, {2.f, 2.f}, {0.f, 2.f}}) {
                vertices.push_back({{x + dx, y + dy}, Rml::Colourb(255, 0, 0, 255), {0, 0}});
            }
            for (int k : {0, 1, 2, 0, 2, 3})
                indices.push_back(base + k);
        }
        ui->RenderGeometry(vertices.data(), int(vertices.size()), indices.data(), int(indices.size()), 0,
                           {0, 0});
        // Then 200 calls of 6 indices: 4,800 index bytes in all.
        for (int q = 0; q < 200; q++) {
            quad(float(q % 32) * 2, 20.f + float(q / 32) * 2, float(q % 32) * 2 + 2, 22.f + float(q / 32) * 2,
                 Rml::Colourb(0, 0, 255, 255));
        }
        // Both the vertex and the index buffer have been outgrown by now. The old ones must live
        // on, because draws already recorded in the open list still read from them.
        EXPECT_GE(ui->retiredBufferCount(), 2u);
    });
    // 600 vertices of 20 bytes are 12,000 bytes, more than the starting 10,240.
    EXPECT_GT(ui->vertexCapacity(), 12000u);
    EXPECT_GT(ui->indexCapacity(), 4096u);
    expectNear(at(pixels, 1, 1), {255, 0, 0, 255});
    // Quad 138 is in column 10 of row 4, so it covers x 20 to 21 and y 8 to 9.
    expectNear(at(pixels, 21, 9), {255, 0, 0, 255}); // quad 138
    expectNear(at(pixels, 1, 21), {0, 0, 255, 255});
    // Quad 199 is in column 7 of row 6, so it starts at x 14 and y 20 + 12 = 32.
    expectNear(at(pixels, 15, 32), {0, 0, 255, 255}); // quad 199
    expectNear(at(pixels, 40, 40), GreyPixel);
    // The callback runs right after begin_frame, so the retired buffers must be gone by then. The
    // previous frame was waited for, and nothing on the device reads them any more.
    pixels = frame(Grey, [&] { EXPECT_EQ(ui->retiredBufferCount(), 0u); });
}

// The anti-aliased path (target, resolve, composition), with 4 samples where 8 are missing.
TEST_F(UiRenderInterface, MultisampledPathResolvesAndComposites) {
    // Replaces the interface from SetUp, which draws straight into the frame on this device.
    make(4);
    EXPECT_EQ(ui->sampleCount(), 4u);
    auto pixels = frame(Grey, [&] {
        quad(0, 0, 32, 48, Rml::Colourb(255, 0, 0, 255));
        quad(32, 0, 64, 48, Rml::Colourb(0, 0, 255, 128));
    });
    // Opaque red comes through both blends unchanged, because its alpha is 1 each time.
    expectNear(at(pixels, 10, 10), {255, 0, 0, 255});
    // The quad's alpha counts twice for its colour, once into the UI target and once in the
    // composition: blue is about 64 from the quad and 95 from the grey, 159 in all. Red and green
    // keep only the grey's share, 32 and 64.
    const double a = 128.0 / 255.0;
    // Composited over the frame: the resolved UI pixel (blue, alpha a over transparent black)
    // blends over grey once more with the pipeline's blending.
    expectNear(at(pixels, 50, 10),
               {int(std::lround(64 * (1 - a))), int(std::lround(128 * (1 - a))),
                int(std::lround(255 * a * a + 191 * (1 - a))), 255},
               2);
    // A new size rebuilds the targets.
    pixels = frame(
        Grey, [&] { quad(0, 0, 16, 16, Rml::Colourb(0, 255, 0, 255)); }, 32, 24);
    expectNear(at(pixels, 4, 4), {0, 255, 0, 255});
    lumo_test::savePng("ui_render_interface_msaa", W, H, pixels.data());
}

} // namespace
