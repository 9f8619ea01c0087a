/*
 * Turns matrices, viewports and vertices into big-endian guest records and renders a display list
 * to pixels through the real state, interpreter and workload queue. The fixture keeps device-wide
 * objects (shader library, raster shader cache, workers, uploaders, texture cache) for the length
 * of a test, while each `draw` builds its own shared resources and frame state driver. `draw`
 * places the records and the list in guest memory, runs the list, waits for the queue's thread and
 * only then reads the target back. `drawSpecialised` relies on the shader cache outliving a single
 * `draw`.
 */
#include "display_list_pixels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "Lumo/render_target.h"
#include "Lumo/workload_queue.h"
#include "readback.h"

namespace lumo_pixels {

using namespace lumo_test::gbi;

namespace {

// High byte first, whatever the host's byte order. Nothing is bounds-checked: `out` must already
// hold at + 2 bytes.
void putBigEndian16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    out[at] = uint8_t(value >> 8);
    out[at + 1] = uint8_t(value);
}

} // namespace

// Bytes 0..31 take the sixteen high halves row by row, bytes 32..63 the low halves. The cast to
// unsigned keeps the two's complement bits: -547 is 0xFFFFFDDD, stored as 0xFFFF at r * 8 + c * 2
// and 0xFDDD 32 bytes later.
std::vector<uint8_t> fixedMatrix(const int32_t (&m)[4][4]) {
    std::vector<uint8_t> bytes(64, 0);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t v = uint32_t(m[r][c]);
            putBigEndian16(bytes, size_t(r * 4 + c) * 2, uint16_t(v >> 16));
            putBigEndian16(bytes, 32 + size_t(r * 4 + c) * 2, uint16_t(v));
        }
    }
    return bytes;
}

std::vector<uint8_t> viewportRecord(int16_t sx, int16_t sy, int16_t sz, int16_t tx, int16_t ty, int16_t tz) {
    std::vector<uint8_t> bytes(16, 0);
    // The fourth halfword of each group is padding and stays zero.
    const int16_t values[8] = {sx, sy, sz, 0, tx, ty, tz, 0};
    for (int i = 0; i < 8; ++i)
        putBigEndian16(bytes, size_t(i) * 2, uint16_t(values[i]));
    return bytes;
}

std::vector<uint8_t> vertexRecords(const std::vector<Vertex>& vertices) {
    std::vector<uint8_t> bytes(vertices.size() * 16, 0);
    for (size_t i = 0; i < vertices.size(); ++i) {
        const Vertex& v = vertices[i];
        // Each record is 16 bytes. Bytes 6 and 7, between z and s, are never written and keep the
        // zero from the vector's construction.
        const size_t at = i * 16;
        putBigEndian16(bytes, at + 0, uint16_t(v.x));
        putBigEndian16(bytes, at + 2, uint16_t(v.y));
        putBigEndian16(bytes, at + 4, uint16_t(v.z));
        putBigEndian16(bytes, at + 8, uint16_t(v.s));
        putBigEndian16(bytes, at + 10, uint16_t(v.t));
        bytes[at + 12] = v.r;
        bytes[at + 13] = v.g;
        bytes[at + 14] = v.b;
        bytes[at + 15] = v.a;
    }
    return bytes;
}

void Frame::save(const std::string& name) const {
    // `draw` returns an empty frame when it finds no target, so there is nothing to write.
    if (pixels.empty()) return;
    // Alpha is changed in a copy; the frame keeps the values that were read back.
    std::vector<uint8_t> opaque = pixels;
    for (size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    lumo_test::savePng(name, width, height, opaque.data());
}

void beginFrame(ListBuilder& list, uint16_t fill, uint64_t combine, uint32_t otherModeLow) {
    // The fill register holds two 16-bit pixels, so the colour is repeated in both halves: 0x003F
    // becomes 0x003F003F. Coordinates are in quarter pixels; the fill rectangle includes its last
    // pixel (319 << 2), while the scissor's far edge is exclusive (320 << 2). The pipe sync lets
    // the fill finish before the cycle type changes.
    list << rdp::setColorImage(0, 2, ScreenWidth, Image)
         << rdp::setScissor(0, 0, 0, ScreenWidth << 2, ScreenHeight << 2)
         << rdp::setOtherMode(0x300000, 0) // fill cycle
         << rdp::setFillColor(uint32_t(fill) * 0x10001u)
         << rdp::fillRect(0, 0, (ScreenWidth - 1) << 2, (ScreenHeight - 1) << 2) << rdp::pipeSync()
         << rdp::setOtherMode(0, otherModeLow) // one cycle
         << rdp::setCombine(combine);
}

void DisplayListPixels::SetUp() {
    ValidatedVulkanTest::SetUp();
    // A fatal assertion in the base only leaves the base's own function, so it has to be checked
    // for here before the device is used.
    if (HasFatalFailure()) return;
    createDevice();
    ASSERT_NE(device, nullptr);
    library = std::make_unique<Lumo::ShaderLibrary>(false, true);
    library->setup(renderInterface.get(), device.get());
    Lumo::MultisamplingDesc single;
    single.sampleCount = 1;
    library->setupMultisamplingShaders(renderInterface.get(), device.get(), single);
    cache = std::make_unique<Lumo::RasterShaderCache>(1, 1);
    cache->setup(device.get(), varnel::RenderShaderFormat_SPIRV, *library, single);
    // Until its pipelines exist the queue has nothing to draw with.
    if (cache->getUber() != nullptr) cache->getUber()->waitForPipelineCreation();
    stateWorker = std::make_unique<Lumo::RenderWorker>(device.get(), "Display List Graphics",
                                                       varnel::RenderCommandListType_DIRECT);
    workloadWorker = std::make_unique<Lumo::RenderWorker>(device.get(), "Workload Graphics",
                                                          varnel::RenderCommandListType_DIRECT);
    reader =
        std::make_unique<Lumo::RenderWorker>(device.get(), "Reader", varnel::RenderCommandListType_DIRECT);
    // The state and the queue get separate uploaders, as they do separate workers, because the
    // queue works on its own thread.
    for (auto& u : stateUploaders)
        u = std::make_unique<Lumo::BufferUploader>(device.get());
    for (auto& u : queueUploaders)
        u = std::make_unique<Lumo::BufferUploader>(device.get());
    textureDirect = std::make_unique<Lumo::RenderWorker>(device.get(), "Texture Direct",
                                                         varnel::RenderCommandListType_DIRECT);
    textureCopy = std::make_unique<Lumo::RenderWorker>(device.get(), "Texture Copy",
                                                       varnel::RenderCommandListType_COPY);
    // Built from raw pointers to both texture workers and the library, so those must exist first
    // and outlive it.
    textureCache =
        std::make_unique<Lumo::TextureCache>(textureDirect.get(), textureCopy.get(), 0, library.get());
}

void DisplayListPixels::TearDown() {
    // Reverse order of creation, users before what they point to, with the base last. After a
    // SetUp that stopped early the pointers are still null and resetting them does nothing.
    textureCache.reset();
    textureCopy.reset();
    textureDirect.reset();
    for (auto& u : queueUploaders)
        u.reset();
    for (auto& u : stateUploaders)
        u.reset();
    reader.reset();
    workloadWorker.reset();
    stateWorker.reset();
    cache.reset();
    library.reset();
    ValidatedVulkanTest::TearDown();
}

Frame DisplayListPixels::draw(Lumo::GBIUCode ucode, const ListBuilder& list, const Memory& memory,
                              float scale, bool uberOnly) {
    Frame frame;
    Lumo::SharedResources shared;
    shared.userConfig.resolution = Lumo::UserConfiguration::Resolution::Manual;
    shared.userConfig.resolutionMultiplier = scale;
    shared.userConfig.aspectRatio = Lumo::UserConfiguration::AspectRatio::Original;
    shared.userConfig.refreshRate = Lumo::UserConfiguration::RefreshRate::Original;
    shared.userConfigChanged = false;
    shared.userConfigNeedsRebuild = false;
    shared.emulatorConfig.ditherPostBlendNoise = false;
    Lumo::MultisamplingDesc single;
    // Must agree with the sample count the shader cache was set up with in `SetUp`.
    single.sampleCount = 1;
    shared.renderTargetManager.setMultisampling(single);
    shared.renderTargetManager.setUsesHDR(false);

    auto d = std::make_unique<lumo_test::FrameStateDriver>();
    Lumo::WorkloadQueue::Core core;
    core.device = device.get();
    core.worker = workloadWorker.get();
    for (int i = 0; i < 3; ++i)
        core.uploaders[i] = queueUploaders[i].get();
    core.shared = &shared;
    core.rasterShaderCache = cache.get();
    core.textureCache = textureCache.get();
    core.shaderLibrary = library.get();
    d->queue.ubershadersOnly = uberOnly;
    d->queue.setup(core);

    // Starts from the driver's existing record, so the fields not assigned below keep their
    // values.
    Lumo::State::SetupRecord record = d->state.ext;
    record.device = device.get();
    record.framebufferWorker = stateWorker.get();
    record.shaderLibrary = library.get();
    record.rasterShaderCache = cache.get();
    record.uploaders[0] = stateUploaders[0].get();
    record.uploaders[1] = stateUploaders[1].get();
    record.textureCache = textureCache.get();
    d->state.setup(record);
    d->emulatorConfig.framebufferRenderToRAM = false;
    d->workload().viSize[0] = ScreenWidth;
    d->workload().viSize[1] = ScreenHeight;

    d->rsp().reset();
    d->interpreter.loadUCodeGBI(TextAddress, DataAddress, true, Lumo::GBIManager::descriptorFor(ucode));
    for (const auto& [address, bytes] : memory.consoleBytes)
        placeConsoleBytes(d->rdram.data(), address, bytes);
    const bool f3dex2Style = ucode == Lumo::GBIUCode::F3DEX2 || ucode == Lumo::GBIUCode::F3DZEX2 ||
                             ucode == Lumo::GBIUCode::L3DEX2 || ucode == Lumo::GBIUCode::S2DEX2;
    // The end command goes on a copy: `drawSpecialised` passes the same list twice, and the
    // caller's must not gather end commands.
    ListBuilder whole = list;
    whole << (f3dex2Style ? f3dex2::endDisplayList() : f3d::endDisplayList());
    whole.place(d->rdram.data(), ListAddress);
    d->interpreter.runDisplayList(ListAddress,
                                  reinterpret_cast<Lumo::DisplayList*>(d->rdram.data() + ListAddress));
    // The driver is new in each call, so the list's first full sync is workload 1. Drawing happens
    // on the queue's thread; looking up the target before this wait could find it missing or half
    // drawn.
    EXPECT_TRUE(d->queue.waitForWorkloadId(1)) << "the workload thread rendered the frame";

    Lumo::RenderTarget* target =
        shared.renderTargetManager.get(Lumo::RenderTargetKey(Image, ScreenWidth, 2, 1));
    // A missing target is a non-fatal failure, as the function has to return a value; the frame
    // then stays empty.
    EXPECT_NE(target, nullptr) << "the list's colour image has a target";
    if (target != nullptr && target->texture) {
        // The size comes from the target, which follows the resolution scale: 640 x 480 at scale
        // 2.
        frame.width = target->width;
        frame.height = target->height;
        frame.pixels = lumo_test::readTexture(*device, *reader->commandQueue, *target->texture, frame.width,
                                              frame.height);
    }
    d.reset(); // joins the queue's threads before the shared resources go
    return frame;
}

Frame DisplayListPixels::drawSpecialised(Lumo::GBIUCode ucode, const ListBuilder& list, const Memory& memory,
                                         float scale) {
    // The picture is dropped; this pass is for the shader compilations it submits to `cache`.
    draw(ucode, list, memory, scale);
    for (;;) { // the compilation threads finish what was submitted
        {
            std::lock_guard<std::mutex> lock(cache->descQueueMutex);
            // An empty queue is not enough, since a thread may still be compiling an entry it has
            // taken out. Both are read under one lock.
            if (cache->descQueue.empty() && cache->busyThreads == 0) break;
        }
        // Sleeps after the lock's scope has closed, so the compilation threads can take the mutex
        // meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(cache->specializedCount(), 0u);
    return draw(ucode, list, memory, scale);
}

} // namespace lumo_pixels
