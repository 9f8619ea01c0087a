// Image files whose header promises more than the file can hold: refused from the header, before
// the decoder allocates for the promised size. The program is linked with malloc and realloc
// wrapped (see CMakeLists.txt), so that the largest single request made while loading is known.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Lumo/texture_cache.h"

namespace {

std::atomic<size_t> largestRequest{0};

void note(size_t size) {
    size_t seen = largestRequest.load(std::memory_order_relaxed);
    while (size > seen && !largestRequest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

} // namespace

extern "C" {
void* __real_malloc(size_t size);
void* __real_realloc(void* pointer, size_t size);
void* __wrap_malloc(size_t size) {
    note(size);
    return __real_malloc(size);
}
void* __wrap_realloc(void* pointer, size_t size) {
    note(size);
    return __real_realloc(pointer, size);
}
}

namespace {

uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}

// A PNG whose header declares width x height (8-bit, `colorType`) and whose only pixel data is
// one deflate block holding a single zero row filter: a few dozen bytes in all.
std::vector<uint8_t> promisingPng(uint32_t width, uint32_t height, uint8_t colorType) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {8, colorType, 0, 0, 0});
    chunk(out, "IHDR", header);
    // zlib header, one stored final block of one byte (0), adler32 of that byte.
    chunk(out, "IDAT", {0x78, 0x01, 0x01, 0x01, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x01});
    chunk(out, "IEND", {});
    return out;
}

TEST(ImageLimits, PngHeaderPromisingMoreThanTheFileHoldsIsRefusedBeforeDecoding) {
    struct Case {
        const char* what;
        uint32_t width, height;
        uint8_t colorType;
    } cases[] = {
        {"grey, 30000 x 30000: wider than any texture", 30000, 30000, 0},
        {"RGBA, 16385 x 4", 16385, 4, 6},
        {"grey, 16384 x 16384: a legal size the file cannot hold", 16384, 16384, 0},
        {"RGBA, 8192 x 8192: a legal size the file cannot hold", 8192, 8192, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> png = promisingPng(c.width, c.height, c.colorType);
        std::unique_ptr<varnel::RenderBuffer> staging;
        largestRequest = 0;
        // No device: a file refused from its header never reaches one.
        EXPECT_EQ(Lumo::TextureCache::loadTextureFromBytes(nullptr, nullptr, png, staging), nullptr);
        EXPECT_LT(largestRequest.load(), size_t(1) << 20);
        EXPECT_EQ(staging, nullptr);
    }
}

// Data chunks declaring more bytes than the file holds (found by fuzzing: the decoder reserved the
// declared length, up to 2 GiB, for a file of a few hundred bytes).
TEST(ImageLimits, PngChunkLongerThanTheFileIsRefusedBeforeDecoding) {
    for (const uint32_t declared : {0x40000023u, 0x7FFFFFFFu, 0x00000100u}) {
        SCOPED_TRACE(declared);
        std::vector<uint8_t> png = promisingPng(16, 8, 6);
        // A data chunk in front of IEND whose length runs past the end of the file.
        const std::vector<uint8_t> end(png.end() - 12, png.end());
        png.resize(png.size() - 12);
        put32(png, declared);
        png.insert(png.end(), {'I', 'D', 'A', 'T', 0x78, 0x01, 0x01, 0x01, 0x00, 0xFE, 0xFF, 0x00});
        png.insert(png.end(), end.begin(), end.end());
        // The same chunk's length and type alone at the end of the file.
        std::vector<uint8_t> cut = promisingPng(16, 8, 6);
        cut.resize(cut.size() - 12);
        put32(cut, declared);
        cut.insert(cut.end(), {'I', 'D', 'A', 'T'});
        for (const std::vector<uint8_t>* file : {&png, &cut}) {
            std::unique_ptr<varnel::RenderBuffer> staging;
            largestRequest = 0;
            EXPECT_EQ(Lumo::TextureCache::loadTextureFromBytes(nullptr, nullptr, *file, staging), nullptr);
            EXPECT_LT(largestRequest.load(), size_t(1) << 20);
        }
    }
}

// A PNG whose first IDAT chunk is empty (found by fuzzing): the decoder copied its no bytes
// through a null pointer, which the sanitizer build reports. With no pixel data after it the
// file is refused.
TEST(ImageLimits, PngWithAnEmptyFirstDataChunkIsRefused) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, 1);
    put32(header, 1);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", {});
    chunk(png, "IEND", {});
    std::unique_ptr<varnel::RenderBuffer> staging;
    EXPECT_EQ(Lumo::TextureCache::loadTextureFromBytes(nullptr, nullptr, png, staging), nullptr);
    EXPECT_EQ(staging, nullptr);
}

} // namespace
