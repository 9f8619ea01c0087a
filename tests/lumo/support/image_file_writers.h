#pragma once
// Small writers of the image files texture packs carry: DDS files (legacy header or "DX10"),
// the start of PNG files (signature, header, chunks) and low-mip cache records. For tests,
// benchmarks and demo tools; nothing here is checked.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lumo_test {

inline void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4);
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}

// A DDS file: the header (with the "DX10" extension when `dxgiFormat` is given as such) and
// the pixel bytes as given.
struct DdsFile {
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t mipCount = 1;
    uint32_t dxgiFormat = 28;
    bool extended = true;         // "DX10" header carrying dxgiFormat
    const char* fourCC = nullptr; // legacy FourCC instead (e.g. "DXT1") when not extended
    uint32_t dimension = 3;       // extension's resource dimension (3: 2D)
    uint32_t miscFlags = 0;
    uint32_t caps2 = 0;

    std::vector<uint8_t> bytes(const std::vector<uint8_t>& pixels) const {
        std::vector<uint8_t> file(extended ? 148 : 128, 0);
        std::memcpy(file.data(), "DDS ", 4);
        putU32(file, 4, 124);
        putU32(file, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000);
        putU32(file, 12, height);
        putU32(file, 16, width);
        putU32(file, 28, mipCount);
        putU32(file, 76, 32);
        putU32(file, 80, 0x4);
        if (extended) {
            std::memcpy(file.data() + 84, "DX10", 4);
            putU32(file, 128, dxgiFormat);
            putU32(file, 132, dimension);
            putU32(file, 136, miscFlags);
            putU32(file, 140, 1);
        } else if (fourCC != nullptr) {
            std::memcpy(file.data() + 84, fourCC, 4);
        }
        putU32(file, 108, 0x1000);
        putU32(file, 112, caps2);
        file.insert(file.end(), pixels.begin(), pixels.end());
        return file;
    }
};

// One low-mip cache record appended to `file`: mips given as their bytes and row pitches.
struct LowMipRecord {
    uint32_t magic = 0x434D4F4C; // "LOMC"
    uint32_t version = 3;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t dxgiFormat = 28;
    std::string name;
    std::vector<std::vector<uint8_t>> mips;
    std::vector<uint32_t> pitches;

    // Appends the record; returns the file offsets of its mips.
    std::vector<size_t> appendTo(std::vector<uint8_t>& file) const {
        const size_t start = file.size();
        const uint32_t m = uint32_t(mips.size());
        putU32(file, start, magic);
        putU32(file, start + 4, version);
        putU32(file, start + 8, width);
        putU32(file, start + 12, height);
        putU32(file, start + 16, dxgiFormat);
        putU32(file, start + 20, m);
        putU32(file, start + 24, uint32_t(name.size()));
        for (uint32_t i = 0; i < m; i++)
            putU32(file, start + 28 + 4 * i, uint32_t(mips[i].size()));
        for (uint32_t i = 0; i < m; i++)
            putU32(file, start + 28 + 4 * m + 4 * i, pitches[i]);
        file.insert(file.end(), name.begin(), name.end());
        std::vector<size_t> offsets;
        for (const std::vector<uint8_t>& mip : mips) {
            file.resize((file.size() + 511) / 512 * 512, 0);
            offsets.push_back(file.size());
            file.insert(file.end(), mip.begin(), mip.end());
        }
        return offsets;
    }
};

// A PNG chunk: its length, type, data and CRC.
inline void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    auto put = [&](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(value >> shift));
    };
    put(uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = start; i < out.size(); i++) {
        crc ^= out[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put(~crc);
}

// The signature and the IHDR chunk of a PNG image.
inline std::vector<uint8_t> pngHead(uint32_t width, uint32_t height, uint8_t bitDepth = 8,
                                    uint8_t colourType = 6, uint8_t interlace = 0) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> fields;
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            fields.push_back(uint8_t(value >> shift));
    fields.insert(fields.end(), {bitDepth, colourType, 0, 0, interlace});
    pngChunk(out, "IHDR", fields);
    return out;
}

} // namespace lumo_test
