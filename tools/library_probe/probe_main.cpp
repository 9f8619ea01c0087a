// Creates the device and the shader library, runs setup and the sample-count set-up with one sample and
// with a hand-made 4-sample description (locations disabled), and prints every member pair.
//   lumo_library_probe [--png <file>]
// --png also draws a 64 x 48 test pattern through the three video-interface pipelines (scaled twice
// into a larger target, so the border shows) and the box filter, and writes the four results side by side.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Lumo/descriptor_sets.h"
#include "Lumo/shader_library.h"
#include "varnel/vulkan_buffer.h"
#include "varnel/vulkan_device.h"

// Expects tightly packed RGBA rows, because the definition passes width * 4 as the stride. A false
// result means the image writer reported a failure.
bool writePngFile(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgba);

namespace {

using namespace varnel;

// LUMO_SHADER_LIBRARY_PAIRS applies the macro to each stem in its list, and token pasting turns a
// stem into the members stemPipeline and stemLayout. A stem therefore needs both members in
// ShaderLibrary, or this stops compiling. Null members are only printed; they don't affect the
// exit status.
void printPairs(const Lumo::ShaderLibrary& library) {
#define LUMO_PRINT(stem)                                                                                     \
    std::printf("  %-28s pipeline %-8s layout %s\n", #stem, library.stem##Pipeline ? "non-null" : "null",    \
                library.stem##Layout ? "non-null" : "null");
    LUMO_SHADER_LIBRARY_PAIRS(LUMO_PRINT)
#undef LUMO_PRINT
}

// Small blocking wrapper around one queue. The device is borrowed and has to outlive this object,
// while the queue is owned.
struct Gpu {
    RenderDevice* device;
    std::unique_ptr<RenderCommandQueue> queue;

    // Records through the callback into a fresh command list, submits it and blocks on a new
    // fence. Since the callback runs before this returns, lambdas may capture locals by reference.
    void run(const std::function<void(RenderCommandList&)>& record) {
        auto list = queue->createCommandList();
        auto fence = device->createCommandFence();
        list->begin();
        record(*list);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        // Waiting here is what lets callers map a readback buffer, or let textures and descriptor
        // sets go out of scope, as soon as run() returns.
        queue->waitForCommandFence(fence.get());
    }

    // Makes a 2D texture with one mip level and one layer. The result can be null, so callers test
    // it before use.
    std::unique_ptr<RenderTexture> texture(uint32_t width, uint32_t height, RenderFormat format,
                                           RenderTextureFlags flags) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension_TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        return device->createTexture(desc);
    }

    // RGBA8 pixels of a 4-byte-per-pixel texture (B8G8R8A8 swapped when `bgra`).
    std::vector<uint8_t> read(RenderTexture& image, uint32_t width, uint32_t height, bool bgra) {
        // Widening to size_t first keeps the whole product out of 32-bit arithmetic. A 160 x 120
        // tile gives 76800 bytes.
        const size_t bytes = size_t(width) * height * 4;
        auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(bytes));
        if (readback == nullptr) {
            return {};
        }
        run([&](RenderCommandList& l) {
            // The image is left in the COPY_SOURCE layout, so a caller that wanted to draw to it
            // or sample it again would need another barrier.
            const RenderTextureBarrier toCopy = {&image, RenderTextureLayout_COPY_SOURCE};
            const RenderBufferBarrier barrier = {readback.get(), 0};
            l.barriers(RenderBarrierStage_COPY, &barrier, 1, &toCopy, 1);
            // The last footprint argument repeats the width as the row length, so rows land in the
            // buffer without padding. The single memcpy below depends on that.
            l.copyTextureRegion(
                RenderTextureCopyLocation::fromPlacedFootprint(readback.get(), width, height, 1, width),
                RenderTextureCopyLocation::fromSubresource(&image));
            l.barriers(RenderBarrierStage_COPY, &barrier, 1, nullptr, 0);
        });
        std::vector<uint8_t> data(bytes);
        const void* mapped = readback->map();
        if (mapped == nullptr) {
            return {};
        }
        // The downcast holds because main() creates the device through the Vulkan interface;
        // another backend would break it.
        auto& vulkanBuffer = static_cast<VulkanBuffer&>(*readback);
        // Memory that isn't host-coherent can leave stale data in the CPU cache, so the range is
        // invalidated after the GPU has finished and before the bytes are copied.
        vulkanBuffer.device->allocator->invalidateAllocation(vulkanBuffer.allocation, 0, VK_WHOLE_SIZE);
        std::memcpy(data.data(), mapped, bytes);
        readback->unmap();
        if (bgra) {
            // Swaps bytes 0 and 2 of each pixel, turning B, G, R, A into R, G, B, A; green and
            // alpha stay where they are.
            for (size_t i = 0; i < bytes; i += 4) {
                std::swap(data[i], data[i + 2]);
            }
        }
        return data;
    }
};

// Needs a library whose setup has already run. The picture is uploaded once, each pass reads it
// and is copied back to the CPU, and the results are gathered in one sheet. Returns false when a
// checked object is missing or the file can't be written.
bool drawPng(const Lumo::ShaderLibrary& library, RenderDevice* device, const std::string& path) {
    constexpr uint32_t pictureWidth = 64, pictureHeight = 48, tileWidth = 160, tileHeight = 120;
    Gpu gpu{device, device->createCommandQueue(RenderCommandListType_DIRECT)};
    std::vector<uint32_t> picture(pictureWidth * pictureHeight);
    for (uint32_t y = 0; y < pictureHeight; y++) {
        for (uint32_t x = 0; x < pictureWidth; x++) {
            // Red sits in the lowest byte, which is R, G, B, A order in little-endian memory. The
            // largest values, 63 * 4 = 252 and 47 * 5 = 235, fit in a byte, so no channel spills
            // into the next. Blue alternates in 8-pixel squares: x = 8, y = 0 gives 0xFFC00020.
            picture[y * pictureWidth + x] =
                0xFF000000u | (x * 4) | (y * 5) << 8 | ((x / 8 + y / 8) & 1 ? 0xC0u : 0x40u) << 16;
        }
    }
    auto input =
        gpu.texture(pictureWidth, pictureHeight, RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_NONE);
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(picture.size() * 4));
    // Texture creation uses only the device, so checking the queue here is early enough: the first
    // run() comes after it.
    if (gpu.queue == nullptr || input == nullptr || upload == nullptr) {
        return false;
    }
    std::memcpy(upload->map(), picture.data(), picture.size() * 4);
    upload->unmap();
    gpu.run([&](RenderCommandList& l) {
        const RenderTextureBarrier toCopy = {input.get(), RenderTextureLayout_COPY_DEST};
        l.barriers(RenderBarrierStage_COPY, nullptr, 0, &toCopy, 1);
        l.copyTextureRegion(RenderTextureCopyLocation::fromSubresource(input.get()),
                            RenderTextureCopyLocation::fromPlacedFootprint(upload.get(), pictureWidth,
                                                                           pictureHeight, 1, pictureWidth));
        const RenderTextureBarrier toRead = {input.get(), RenderTextureLayout_SHADER_READ};
        // Both stages are named because the three draws and the later compute pass all sample this
        // texture, which stays in SHADER_READ from here on.
        l.barriers(RenderBarrierStage_GRAPHICS | RenderBarrierStage_COMPUTE, nullptr, 0, &toRead, 1);
    });

    // Four tiles side by side make a 640 x 120 sheet. It starts at zero, so pixels no tile covers
    // stay black.
    std::vector<uint8_t> sheet(size_t(tileWidth) * 4 * tileHeight * 4, 0);
    // Copies row by row, since a sheet row is four tiles long while the source rows are packed.
    // Row 1 of tile 2 starts at (640 + 320) * 4 = byte 3840. A picture smaller than a tile fills
    // its top left corner.
    auto place = [&](int tile, const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
        for (uint32_t y = 0; y < height; y++) {
            std::memcpy(&sheet[((size_t(y) * tileWidth * 4) + tile * tileWidth) * 4],
                        &rgba[size_t(y) * width * 4], size_t(width) * 4);
        }
    };
    // Borrowed pointers into the library. The pipeline and layout in an entry belong together,
    // because both are bound for the same draw.
    struct Video {
        const RenderPipeline* pipeline;
        const RenderPipelineLayout* layout;
        const RenderSampler* sampler;
    };
    // The order here is the left-to-right order in the sheet. Pixel scaling takes the linear
    // sampler, as the linear pipeline does.
    const Video videos[] = {
        {library.videoInterfaceNearestPipeline.get(), library.videoInterfaceNearestLayout.get(),
         library.nearestSamplers.samplers[Lumo::SamplerSet::BorderBorder].get()},
        {library.videoInterfaceLinearPipeline.get(), library.videoInterfaceLinearLayout.get(),
         library.linearSamplers.samplers[Lumo::SamplerSet::BorderBorder].get()},
        {library.videoInterfacePixelScalingPipeline.get(), library.videoInterfacePixelScalingLayout.get(),
         library.linearSamplers.samplers[Lumo::SamplerSet::BorderBorder].get()},
    };
    for (int tile = 0; tile < 3; tile++) {
        const Video& video = videos[tile];
        // Each pass gets its own target, which can be released at the end of the iteration because
        // run() has waited for the GPU. Its BGRA format is why read() is later called with true.
        auto target =
            gpu.texture(tileWidth, tileHeight, RenderFormat_B8G8R8A8_UNORM, RenderTextureFlag_RENDER_TARGET);
        const RenderTexture* colorTargets[] = {target.get()};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = colorTargets;
        framebufferDesc.colorAttachmentsCount = 1;
        auto framebuffer = device->createFramebuffer(framebufferDesc);
        Lumo::VideoInterfaceDescriptorSet set(video.sampler, device);
        if (!target || !framebuffer || !set.get() || !video.pipeline || !video.layout) {
            return false;
        }
        set.get()->setTexture(set.gInput, input.get(), RenderTextureLayout_SHADER_READ);
        // 80 x 60 video texels over the target: the 64 x 48 picture scaled twice, black beyond it.
        const float constants[5] = {float(tileWidth / 2), float(tileHeight / 2), float(pictureWidth),
                                    float(pictureHeight), 1.0f};
        gpu.run([&](RenderCommandList& l) {
            const RenderTextureBarrier toDraw = {target.get(), RenderTextureLayout_COLOR_WRITE};
            l.barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toDraw, 1);
            l.setFramebuffer(framebuffer.get());
            const RenderViewport viewport = {0, 0, float(tileWidth), float(tileHeight), 0, 1};
            const RenderRect scissor = {0, 0, int32_t(tileWidth), int32_t(tileHeight)};
            l.setViewports(&viewport, 1);
            l.setScissors(&scissor, 1);
            l.setPipeline(video.pipeline);
            l.setGraphicsPipelineLayout(video.layout);
            l.setGraphicsDescriptorSet(set.get(), 0);
            l.setGraphicsPushConstants(0, constants);
            // No vertex buffer is bound, so the vertex shader has to produce the three positions
            // itself.
            l.drawInstanced(3, 1, 0, 0);
            l.setFramebuffer(nullptr);
        });
        place(tile, gpu.read(*target, tileWidth, tileHeight, true), tileWidth, tileHeight);
    }

    // The box filter halves the picture.
    constexpr uint32_t outWidth = pictureWidth / 2, outHeight = pictureHeight / 2;
    // The compute shader writes this as a storage image. It is already RGBA, so read() gets false
    // and leaves the byte order alone.
    auto output = gpu.texture(outWidth, outHeight, RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_STORAGE);
    Lumo::BoxFilterDescriptorSet set(device);
    if (!output || !set.get() || !library.boxFilterPipeline) {
        return false;
    }
    set.get()->setTexture(set.gInput, input.get(), RenderTextureLayout_SHADER_READ);
    set.get()->setTexture(set.gOutput, output.get(), RenderTextureLayout_GENERAL);
    // The pair of 2s matches the reduction from 64 x 48 to 32 x 24; keep it in step with the
    // output size.
    const int32_t boxConstants[6] = {int32_t(outWidth), int32_t(outHeight), 2, 2, 0, 0};
    gpu.run([&](RenderCommandList& l) {
        // Moves the new texture into the same layout that its descriptor was written with, before
        // the dispatch uses it.
        const RenderTextureBarrier toGeneral = {output.get(), RenderTextureLayout_GENERAL};
        l.barriers(RenderBarrierStage_COMPUTE, nullptr, 0, &toGeneral, 1);
        l.setPipeline(library.boxFilterPipeline.get());
        l.setComputePipelineLayout(library.boxFilterLayout.get());
        l.setComputeDescriptorSet(set.get(), 0);
        l.setComputePushConstants(0, boxConstants);
        // Dispatches one group per 8 x 8 block of output, rounded up so a partial block would
        // still be covered. Here that is 4 x 3 groups.
        l.dispatch((outWidth + 7) / 8, (outHeight + 7) / 8, 1);
    });
    place(3, gpu.read(*output, outWidth, outHeight, false), outWidth, outHeight);
    // Visits only the alpha bytes. Making them opaque overrides whatever alpha the shaders wrote
    // and shows the uncovered part of the last tile as black instead of transparent.
    for (size_t i = 3; i < sheet.size(); i += 4) {
        sheet[i] = 0xFF;
    }
    return writePngFile(path, tileWidth * 4, tileHeight, sheet.data());
}

} // namespace

int main(int argc, char** argv) {
    std::string pngPath;
    for (int i = 1; i < argc; i++) {
        // The option consumes the next argument, so a trailing --png without a file falls through
        // to the usage message and exit code 2. If it is repeated, the last path wins.
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
            pngPath = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--png <file>]\n", argv[0]);
            return 2;
        }
    }
    std::unique_ptr<RenderInterface> renderInterface = createVulkanInterface(nullptr);
    if (renderInterface == nullptr) {
        std::fprintf(stderr, "lumo_library_probe: no Vulkan instance\n");
        return 1;
    }
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice();
    if (device == nullptr) {
        std::fprintf(stderr, "lumo_library_probe: no device\n");
        return 1;
    }
    std::printf("device: %s\n", device->getDescription().name.c_str());
    int status = 0;
    {
        // The inner scope destroys the library, and the pipelines it owns, before the device and
        // the interface go away.
        Lumo::ShaderLibrary library(false, false);
        library.setup(renderInterface.get(), device.get());
        Lumo::MultisamplingDesc one;
        one.sampleCount = 1;
        library.setupMultisamplingShaders(renderInterface.get(), device.get(), one);
        std::printf("setup, then 1 sample:\n");
        printPairs(library);

        Lumo::MultisamplingDesc four;
        four.sampleCount = 4;
        four.sampleLocationsEnabled = false;
        // Runs on the same library object, so the second listing shows its members after both
        // set-ups.
        library.setupMultisamplingShaders(renderInterface.get(), device.get(), four);
        std::printf("then 4 samples (locations disabled):\n");
        printPairs(library);

        if (!pngPath.empty()) {
            if (drawPng(library, device.get(), pngPath)) {
                std::printf("wrote %s\n", pngPath.c_str());
            } else {
                std::fprintf(stderr, "lumo_library_probe: could not draw %s\n", pngPath.c_str());
                // Recorded instead of returned at once; a failed drawing leaves the listings
                // printed and still makes the process exit with 1.
                status = 1;
            }
        }
    }
    return status;
}
