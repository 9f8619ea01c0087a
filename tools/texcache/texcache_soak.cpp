// texcache_soak --seconds N [--png <file>]: runs the texture cache's soak on the machine's device
// and prints what it did. With --png, the decoded textures of the last batch (checked texel by
// texel against the CPU decoder) and one streamed replacement are read back into one sheet. The
// exit status is 0 when the run is clean: two submissions per batch, no mismatching texel.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "readback.h"
#include "texture_cache_rig.h"
#include "tmem_reference.h"
#include "varnel/vulkan_device.h"

using namespace varnel;

namespace {

// Each texel becomes a block of 4 x 4 sheet pixels; Gap is in sheet pixels and is not scaled.
constexpr uint32_t Scale = 4;
constexpr uint32_t Gap = 4;
constexpr uint32_t Columns = 8;

// Copies an RGBA8 image into the sheet enlarged by Scale, repeating the nearest texel: sheet
// columns 4 to 7 of the image all read texel 1. Nothing is clipped, so the caller must have sized
// the sheet for left + width * Scale and top + height * Scale. The size_t casts keep the offsets
// from wrapping at 32 bits.
void blit(std::vector<uint8_t>& sheet, uint32_t sheetWidth, uint32_t left, uint32_t top,
          const uint8_t* pixels, uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height * Scale; y++) {
        for (uint32_t x = 0; x < width * Scale; x++) {
            std::memcpy(&sheet[((top + y) * size_t(sheetWidth) + left + x) * 4],
                        &pixels[((y / Scale) * size_t(width) + x / Scale) * 4], 4);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    lumo_test::SoakOptions options;
    // Used when --seconds is not given.
    options.seconds = 10;
    std::string png;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            options.seconds = std::atof(argv[++i]);
        } else if (arg == "--png" && i + 1 < argc) {
            png = argv[++i];
        } else {
            std::fprintf(stderr, "usage: texcache_soak [--seconds N] [--png <file>]\n");
            return 2;
        }
    }
    std::unique_ptr<RenderInterface> renderInterface = createVulkanInterface(nullptr);
    std::unique_ptr<RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
    if (device == nullptr) {
        std::fprintf(stderr, "texcache_soak: no Vulkan device\n");
        return 1;
    }
    // hardware_concurrency may return 0 when the count is unknown.
    const uint32_t processors = std::max(1u, std::thread::hardware_concurrency());
    int failures = 0;
    {
        // The rig lives in this inner block so that it is destroyed before the device and the
        // interface, whose raw pointers it was given.
        lumo_test::TextureCacheRig rig(renderInterface.get(), device.get());
        // A quarter of the processors, but at least one: 16 give 4, and 2 would give 0 without the
        // max.
        rig.start(std::max(1u, processors / 4));
        const lumo_test::SoakReport report = lumo_test::runSoak(rig, options);
        // A run too short to finish a batch reports 0 rather than dividing by zero.
        const double perBatch =
            report.batches != 0 ? double(report.submissions) / double(report.batches) : 0.0;
        std::printf("uploads: %llu\n", (unsigned long long)report.uploads);
        std::printf("batches: %llu\n", (unsigned long long)report.batches);
        std::printf("submissions per batch: %.1f\n", perBatch);
        std::printf("full syncs: %llu, evicted: %llu, pack reloads: %llu, stale work dropped: %llu\n",
                    (unsigned long long)report.fullSyncs, (unsigned long long)report.evicted,
                    (unsigned long long)report.packReloads, (unsigned long long)report.staleDropped);
        std::printf("uses: %llu (%llu replaced)\n", (unsigned long long)report.uses,
                    (unsigned long long)report.replacedUses);
        std::printf("stream samples: %llu\n", (unsigned long long)report.streamSamples);
        std::printf("%s", Lumo::TextureCache::formatStreamTime(report.averageStreamMicroseconds).c_str());
        std::printf("%s",
                    Lumo::TextureCache::formatPoolStats(report.poolUsed, report.poolCached, report.poolLimit)
                        .c_str());
        // The exact totals are compared, not the rounded average printed above: 100 batches must
        // have made 200 submissions.
        if (report.submissions != 2 * report.batches) {
            std::fprintf(stderr, "texcache_soak: %llu submissions for %llu batches\n",
                         (unsigned long long)report.submissions, (unsigned long long)report.batches);
            failures++;
        }

        if (!png.empty()) {
            Lumo::TextureCache& cache = *rig.cache;
            // The streamed replacement: its texture uploaded (again) when the run evicted it.
            const uint64_t streamed = report.streamedHash;
            // Queues the upload again only when the hash has no texture any more, and waits for it
            // before looking for the replacement.
            if (cache.useTextureIndex(streamed) == Lumo::TextureCache::NoTexture) {
                rig.queue(streamed, lumo_test::soakTMEM(streamed), 16, 8, lumo_test::soakTile(), true);
                cache.waitForGPUUploads();
            }
            // The replacement arrives asynchronously, so it is polled every millisecond for at
            // most 10 seconds. Running out of time is not reported here; the missing image is
            // counted as a failure after the readback.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (rig.replacementOf(streamed) == nullptr && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            rig.waitForQuiet();

            auto queue = device->createCommandQueue(RenderCommandListType_DIRECT);
            std::vector<std::vector<uint8_t>> cells;
            const Lumo::LoadTile tile = lumo_test::soakTile();
            // The tile gives its TMEM address and line length in 64-bit words and the reference
            // decoder takes bytes, hence the factor 8.
            const Lumo::test::TmemTile reference{
                tile.fmt, tile.siz, uint32_t(tile.tmem) * 8, uint32_t(tile.line) * 8, 0, 0};
            // The usage lock keeps what is read back alive.
            cache.incrementLock();
            for (uint64_t hash : report.lastBatchHashes) {
                const uint32_t index = cache.useTextureIndex(hash);
                Lumo::Texture* texture =
                    index != Lumo::TextureCache::NoTexture ? cache.getTexture(index) : nullptr;
                if (texture == nullptr || !texture->texture) continue; // evicted, or a raw TMEM texture
                std::vector<uint8_t> pixels =
                    lumo_test::readTexture(*device, *queue, *texture->texture, 16, 8);
                // A readback of the wrong size counts as one failure and is skipped, because the
                // comparison below indexes all 128 texels.
                if (pixels.size() != 16 * 8 * 4) {
                    failures++;
                    continue;
                }
                // The TMEM contents are derived from the hash alone, so the expected texels can be
                // rebuilt here without the run having kept its inputs.
                const std::vector<uint8_t> tmem = lumo_test::soakTMEM(hash);
                for (uint32_t y = 0; y < 8; y++) {
                    for (uint32_t x = 0; x < 16; x++) {
                        const Lumo::test::Texel expected =
                            Lumo::test::decodeTmemTexel(tmem.data(), reference, x, y);
                        // Each differing texel adds one failure, so a wholly wrong texture adds
                        // 128.
                        if (std::memcmp(&pixels[(y * 16 + x) * 4], expected.data(), 4) != 0) failures++;
                    }
                }
                cells.push_back(std::move(pixels));
            }
            std::vector<uint8_t> replacement;
            Lumo::Texture* streamedTexture = rig.replacementOf(streamed);
            if (streamedTexture != nullptr && streamedTexture->texture) {
                replacement = lumo_test::readTexture(*device, *queue, *streamedTexture->texture,
                                                     streamedTexture->width, streamedTexture->height);
            }
            // The size is copied while the lock is still held, since the texture pointer is not to
            // be used after decrementLock.
            const uint32_t replacementWidth = streamedTexture != nullptr ? streamedTexture->width : 0;
            const uint32_t replacementHeight = streamedTexture != nullptr ? streamedTexture->height : 0;
            cache.decrementLock();
            // At least one decoded texture and the replacement are both required, otherwise the
            // check would pass without comparing anything. The sheet is still written with
            // whatever was read.
            if (cells.empty() || replacement.empty()) {
                std::fprintf(stderr, "texcache_soak: %zu decoded textures, %s streamed replacement\n",
                             cells.size(), replacement.empty() ? "no" : "one");
                failures++;
            }

            // Rounds up, so 9 cells take 2 rows and none take 0.
            const uint32_t rows = uint32_t(cells.size() + Columns - 1) / Columns;
            // A cell takes 64 + 4 pixels across, so eight give 544 and the sheet is 548 wide
            // unless the replacement is wider than 136 texels. In height, 2 rows and a 32-texel
            // replacement give 2 * 36 + 128 + 8 = 208.
            const uint32_t sheetWidth =
                std::max(Columns * (16 * Scale + Gap), replacementWidth * Scale) + Gap;
            const uint32_t sheetHeight = rows * (8 * Scale + Gap) + replacementHeight * Scale + 2 * Gap;
            // The fill makes a dark grey background; the loop after it sets every alpha byte to
            // 255 so that the gaps are opaque.
            std::vector<uint8_t> sheet(size_t(sheetWidth) * sheetHeight * 4, 40);
            for (size_t i = 3; i < sheet.size(); i += 4)
                sheet[i] = 255;
            for (size_t i = 0; i < cells.size(); i++) {
                // Cells run left to right, then down: cell 9 is in column 1 of row 1, at x = 4 +
                // 68 = 72 and y = 4 + 36 = 40.
                blit(sheet, sheetWidth, Gap + uint32_t(i % Columns) * (16 * Scale + Gap),
                     Gap + uint32_t(i / Columns) * (8 * Scale + Gap), cells[i].data(), 16, 8);
            }
            if (!replacement.empty()) {
                // Placed below the last row of cells; the second Gap in the sheet height is the
                // margin under it.
                blit(sheet, sheetWidth, Gap, Gap + rows * (8 * Scale + Gap), replacement.data(),
                     replacementWidth, replacementHeight);
            }
            if (!lumo_test::writePngFile(png, sheetWidth, sheetHeight, sheet.data())) {
                std::fprintf(stderr, "texcache_soak: cannot write %s\n", png.c_str());
                failures++;
            } else {
                std::printf("sheet: %s (%zu decoded textures, replacement %ux%u)\n", png.c_str(),
                            cells.size(), replacementWidth, replacementHeight);
            }
        }
    }
    if (failures != 0) std::fprintf(stderr, "texcache_soak: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
