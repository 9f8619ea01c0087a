// tmem_decode_png <out.png>: decodes synthetic texture memory on the device, one cell per row
// of the decoding table (and the palette modes), and writes the cells as a sheet, each cell
// checked texel by texel against the CPU decoder. The last row shows one image uploaded three
// ways: as a PNG, as an uncompressed DDS (DXGI 28) and as a low-mip cache record, each read
// back and checked against the image. Exit status 1 when any check fails.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo/low_mip_cache.h"
#include "Lumo/shader_library.h"
#include "Lumo/texture_cache.h"
#include "Lumo/texture_decode.h"
#include "image_file_writers.h"
#include "readback.h"
#include "tmem_reference.h"

namespace {

using namespace varnel;

// At 32 x 32, 16-bit texels fill exactly the 2048 bytes below the palette, and IA32 at 4 bytes a
// texel takes all 4096, palette included. A larger cell would run past texture memory in that row,
// and the x * 8 and y * 8 ramps of the uploaded image would wrap beyond 255.
constexpr uint32_t Cell = 32; // texels per side
constexpr uint32_t Scale = 4; // sheet pixels per texel
constexpr uint32_t Gap = 8;   // sheet pixels between cells
constexpr uint32_t Columns = 5;

// fmt, siz and tlut go unchanged to both the device and the CPU decoder. A texel takes 4 << siz
// bits, so siz 0 is 4 bits and siz 3 is 32.
struct Row {
    const char* name;
    uint8_t fmt, siz;
    uint32_t tlut;
};

// One cell per row of the decoding table, then the palette modes.
const Row rows[] = {
    {"I4", 4, 0, 0},
    {"IA4", 3, 0, 0},
    {"CI4 raw", 2, 0, 0},
    {"IA8", 3, 1, 0},
    {"I8", 4, 1, 0},
    {"RGBA16", 0, 2, 0},
    {"IA16", 3, 2, 0},
    {"I16", 4, 2, 0},
    {"RGBA32", 0, 3, 0},
    {"IA32", 3, 3, 0},
    {"YUV16", 1, 2, 0},
    {"CI4 RGBA16", 2, 0, 0x8000},
    {"CI8 RGBA16", 2, 1, 0x8000},
    {"CI8 IA16", 2, 1, 0xC000},
    {"CI8 unknown", 2, 1, 0x4000},
};

// Fixes depth, mip levels and array size at 1, so the copies and readbacks here deal with a single
// subresource. A 1D texture passes height 1.
RenderTextureDesc textureDesc(RenderTextureDimension dimension, uint32_t width, uint32_t height,
                              RenderFormat format, RenderTextureFlags flags) {
    RenderTextureDesc d;
    d.dimension = dimension;
    d.width = width;
    d.height = height;
    d.depth = 1;
    d.mipLevels = 1;
    d.arraySize = 1;
    d.format = format;
    d.flags = flags;
    return d;
}

// Texture memory with smooth texels in the lower half and a palette of RGBA16 colours
// (a hue ramp, opaque) in the upper half.
std::vector<uint8_t> syntheticTMEM() {
    std::vector<uint8_t> tmem(4096);
    for (uint32_t i = 0; i < 2048; i++) {
        const uint32_t x = i % 64, y = i / 64;
        // Both ramps are multiples of 4, so bit 0 is free for the alpha bit of a big-endian RGBA16
        // texel, which sits in its odd byte. Byte 65 has x = 1 and y = 1 and becomes (4 ^ 8) | 1 =
        // 13.
        tmem[i] = uint8_t(((x * 4) ^ (y * 8)) | (i & 1)); // odd bytes: RGBA16 texels opaque
    }
    for (uint32_t entry = 0; entry < 256; entry++) {
        const uint32_t r = entry >> 3, g = (entry * 3) & 31, b = 31 - (entry >> 3);
        const uint16_t v = uint16_t(r << 11 | g << 6 | b << 1 | 1);
        // Each colour is stored four times, high byte first, so an entry takes 8 bytes and 256
        // entries fill the upper 2048. Entry 100 has r 12, g 12, b 19, which packs to 0x6327 and
        // lands in bytes 2848 to 2855.
        for (uint32_t k = 0; k < 8; k += 2) {
            tmem[2048 + entry * 8 + k] = uint8_t(v >> 8);
            tmem[2048 + entry * 8 + k + 1] = uint8_t(v);
        }
    }
    return tmem;
}

// Enlarges by repeating each texel as a Scale x Scale block. Nothing is bounds-checked: texels
// must hold Cell * Cell * 4 bytes and the cell must lie wholly inside the sheet.
void blit(std::vector<uint8_t>& sheet, uint32_t sheetWidth, uint32_t cellX, uint32_t cellY,
          const std::vector<uint8_t>& texels) {
    for (uint32_t y = 0; y < Cell * Scale; y++) {
        for (uint32_t x = 0; x < Cell * Scale; x++) {
            const uint8_t* from = &texels[(size_t(y / Scale) * Cell + x / Scale) * 4];
            uint8_t* to = &sheet[(size_t(cellY + y) * sheetWidth + cellX + x) * 4];
            // Transparent texels over a checkerboard, so that alpha shows.
            const uint8_t back = ((x / 8 + y / 8) & 1) != 0 ? 160 : 96;
            // Integer blend by alpha, truncated: 200 at alpha 128 over 96 gives (25600 + 12192) /
            // 255 = 148. Alpha 255 returns the texel's colour exactly, alpha 0 the checkerboard.
            for (int c = 0; c < 3; c++)
                to[c] = uint8_t((from[c] * from[3] + back * (255 - from[3])) / 255);
            to[3] = 255;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tmem_decode_png <out.png>\n");
        // Status 2 marks wrong usage, apart from the 1 given for a missing device or a failed
        // check.
        return 2;
    }
    std::unique_ptr<RenderInterface> renderInterface = createVulkanInterface(nullptr);
    std::unique_ptr<RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
    if (device == nullptr) {
        std::fprintf(stderr, "tmem_decode_png: no Vulkan device\n");
        return 1;
    }
    std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType_DIRECT);
    Lumo::ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    if (!queue || !library.textureDecodePipeline) {
        std::fprintf(stderr, "tmem_decode_png: no decode pipeline\n");
        return 1;
    }

    // Rounds the table up to whole lines and adds one for the uploads: 15 rows in 5 columns give 3
    // + 1 = 4, and so a sheet of 688 x 552 pixels.
    const uint32_t cellsDown = (sizeof(rows) / sizeof(rows[0]) + Columns - 1) / Columns + 1;
    const uint32_t sheetWidth = Columns * (Cell * Scale + Gap) + Gap;
    const uint32_t sheetHeight = cellsDown * (Cell * Scale + Gap) + Gap;
    // Every byte starts at 40, which stays visible in the gaps and in the two places of the last
    // line that get no cell.
    std::vector<uint8_t> sheet(size_t(sheetWidth) * sheetHeight * 4, 40);
    int failures = 0;

    const std::vector<uint8_t> tmem = syntheticTMEM();
    // Filled once and only read afterwards, so every row of the table copies from the same buffer.
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(4096));
    std::memcpy(upload->map(), tmem.data(), 4096);
    upload->unmap();
    // One set serves all rows and is bound again for each, which relies on the previous row's
    // commands having finished.
    Lumo::TextureDecodeDescriptorSet set(device.get());
    uint32_t index = 0;
    for (const Row& row : rows) {
        Lumo::Texture texture;
        texture.width = Cell;
        texture.height = Cell;
        texture.tlut = row.tlut;
        texture.loadTile.fmt = row.fmt;
        texture.loadTile.siz = row.siz;
        // Rows of the texel region: whole 64-bit words, as loads lay them out.
        const uint32_t rowBytes = row.fmt == 0 && row.siz == 3 ? Cell * 2 : (Cell << row.siz) >> 1;
        // Rounds up to 64-bit words: CI4 has 16 bytes a row and gets 2, RGBA16 has 64 and gets 8,
        // IA32 has 128 and gets 16. RGBA32 counts only 2 bytes a texel, because texture memory
        // keeps the two halves of such a texel in separate banks.
        texture.loadTile.line = uint16_t((rowBytes + 7) / 8);
        // A palette other than 0 makes the CI4 palette mode depend on this field: with 16 entries
        // to a palette, 3 selects entries 48 to 63.
        texture.loadTile.palette = 3;
        // One R8_UINT texel per byte of texture memory, so the shader can address it by byte.
        texture.tmem = device->createTexture(textureDesc(RenderTextureDimension_TEXTURE_1D, 4096, 1,
                                                         RenderFormat_R8_UINT, RenderTextureFlag_NONE));
        texture.texture =
            device->createTexture(textureDesc(RenderTextureDimension_TEXTURE_2D, Cell, Cell,
                                              RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_STORAGE));
        Lumo::bindTextureDecode(set, texture);
        lumo_test::runAndWait(*device, *queue, [&](RenderCommandList& list) {
            // The new texture has to be moved to the copy layout before the copy below may write
            // it.
            const RenderTextureBarrier toCopy = {texture.tmem.get(), RenderTextureLayout_COPY_DEST};
            list.barriers(RenderBarrierStage_COPY, nullptr, 0, &toCopy, 1);
            list.copyTextureRegion(
                RenderTextureCopyLocation::fromSubresource(texture.tmem.get()),
                RenderTextureCopyLocation::fromPlacedFootprint(upload.get(), 4096, 1, 1, 4096));
            Lumo::recordTextureDecode(&list, library, set, texture);
        });
        const std::vector<uint8_t> texels =
            lumo_test::readTexture(*device, *queue, *texture.texture, Cell, Cell);
        // Takes the stride from loadTile.line, converted back to bytes, so both decoders step
        // through the rows alike.
        const Lumo::test::TmemTile reference = {
            row.fmt, row.siz, 0, uint32_t(texture.loadTile.line) * 8u, row.tlut, texture.loadTile.palette};
        int mismatches = 0;
        // An empty readback skips the comparison and leaves mismatches at 0, which is why the
        // checks below also test for empty.
        for (uint32_t y = 0; y < Cell && !texels.empty(); y++) {
            for (uint32_t x = 0; x < Cell; x++) {
                const auto expected = Lumo::test::decodeTmemTexel(tmem.data(), reference, x, y);
                if (std::memcmp(&texels[(size_t(y) * Cell + x) * 4], expected.data(), 4) != 0) mismatches++;
            }
        }
        if (texels.empty() || mismatches != 0) {
            std::fprintf(stderr, "%s: %d texels differ from the CPU decoder\n", row.name, mismatches);
            failures++;
        }
        if (!texels.empty()) {
            blit(sheet, sheetWidth, Gap + (index % Columns) * (Cell * Scale + Gap),
                 Gap + (index / Columns) * (Cell * Scale + Gap), texels);
        }
        std::printf("%-12s fmt %u siz %u tlut 0x%04X: %s\n", row.name, row.fmt, row.siz, row.tlut,
                    mismatches == 0 && !texels.empty() ? "matches" : "DIFFERS");
        index++;
    }

    // The last row: one image through the three file kinds.
    std::vector<uint8_t> image(size_t(Cell) * Cell * 4);
    for (uint32_t y = 0; y < Cell; y++) {
        for (uint32_t x = 0; x < Cell; x++) {
            uint8_t* p = &image[(size_t(y) * Cell + x) * 4];
            // Red follows x, green follows y and blue is a checkerboard of 4-texel squares, so
            // swapped axes or channels would fail the comparison.
            p[0] = uint8_t(x * 8), p[1] = uint8_t(y * 8), p[2] = uint8_t(((x / 4 + y / 4) & 1) * 255),
            p[3] = 255;
        }
    }
    lumo_test::DdsFile dds;
    dds.width = Cell;
    dds.height = Cell;
    // DXGI 28 is R8G8B8A8_UNORM, the byte order of the image, so its pixels go in without
    // conversion.
    dds.dxgiFormat = 28;
    lumo_test::LowMipRecord record;
    record.name = "sheet/image.png";
    record.width = Cell;
    record.height = Cell;
    record.dxgiFormat = 28;
    // Rows are 256 bytes apart although only 128 hold pixels, so the record matches the image only
    // if the loader honours its pitch.
    std::vector<uint8_t> padded(size_t(256) * Cell, 0);
    for (uint32_t y = 0; y < Cell; y++)
        std::memcpy(&padded[size_t(y) * 256], &image[size_t(y) * Cell * 4], Cell * 4);
    record.mips = {padded};
    record.pitches = {256};
    std::vector<uint8_t> lowMipFile;
    record.appendTo(lowMipFile);

    const char* kinds[] = {"PNG", "DDS", "low-mip"};
    Lumo::LowMipCacheMap lowMips;
    for (uint32_t kind = 0; kind < 3; kind++) {
        std::unique_ptr<Lumo::Texture> loaded;
        // Declared outside the lambda so that the staging buffer outlives the submission that
        // copies from it.
        std::unique_ptr<RenderBuffer> staging;
        lumo_test::runAndWait(*device, *queue, [&](RenderCommandList& list) {
            if (kind == 0) {
                loaded = Lumo::TextureCache::loadTextureFromBytes(
                    device.get(), &list, lumo_test::encodePng(Cell, Cell, image.data()), staging);
            } else if (kind == 1) {
                loaded =
                    Lumo::TextureCache::loadTextureFromBytes(device.get(), &list, dds.bytes(image), staging);
            } else {
                uint64_t memory = 0;
                if (Lumo::loadLowMipCache(device.get(), &list, lowMipFile.data(), lowMipFile.size(), staging,
                                          lowMips, memory)) {
                    // The unique_ptr takes ownership of the texture, and clearing the map drops
                    // its raw pointer to it. When the load fails, loaded stays null.
                    loaded.reset(lowMips.at(record.name).texture);
                    lowMips.clear();
                }
            }
        });
        const std::vector<uint8_t> back =
            loaded ? lumo_test::readTexture(*device, *queue, *loaded->texture, Cell, Cell)
                   : std::vector<uint8_t>();
        // A failed load or readback leaves back empty, which never equals the 4096-byte image and
        // so counts as a failure.
        const bool same = back == image;
        if (!same) failures++;
        std::printf("%-12s upload read back: %s\n", kinds[kind], same ? "matches" : "DIFFERS");
        if (!back.empty()) {
            blit(sheet, sheetWidth, Gap + kind * (Cell * Scale + Gap),
                 Gap + (cellsDown - 1) * (Cell * Scale + Gap), back);
        }
    }

    // The sheet is written even after failed checks, so that the differing cells can be looked at.
    if (!lumo_test::writePngFile(argv[1], sheetWidth, sheetHeight, sheet.data())) {
        std::fprintf(stderr, "tmem_decode_png: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("wrote %s (%u x %u)\n", argv[1], sheetWidth, sheetHeight);
    return failures == 0 ? 0 : 1;
}
