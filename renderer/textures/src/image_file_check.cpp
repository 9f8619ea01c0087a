// Image file headers against the sizes their packs declare (the rules are in the header).
#include "Lumo/image_file_check.h"

#include <algorithm>
#include <cstring>

#include "Lumo/texture.h"

namespace Lumo {

namespace {

constexpr uint8_t PNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t LargestImageSide = 16384;
constexpr uint64_t Saturated = UINT64_MAX;

uint32_t readBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t add(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? Saturated : sum;
}
uint64_t multiply(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? Saturated : product;
}

// Channels of a colour type whose bit depth is allowed for it, else 0.
uint32_t pngChannels(uint8_t colourType, uint8_t bitDepth) {
    const bool eightOrSixteen = bitDepth == 8 || bitDepth == 16;
    switch (colourType) {
    case 0: // grey
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || eightOrSixteen ? 1 : 0;
    case 2: // RGB
        return eightOrSixteen ? 3 : 0;
    case 3: // palette
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 ? 1 : 0;
    case 4: // grey and alpha
        return eightOrSixteen ? 2 : 0;
    case 6: // RGBA
        return eightOrSixteen ? 4 : 0;
    default:
        return 0;
    }
}

// The filtered rows of an image of `width` x `height` texels: a filter byte and the row's bytes.
uint64_t pngRows(uint64_t width, uint64_t height, uint64_t bitsPerTexel) {
    if (width == 0 || height == 0) return 0;
    return height * (1 + (width * bitsPerTexel + 7) / 8);
}

std::string sizeText(uint32_t width, uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

bool isLetter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The start of a zlib stream: its two header bytes, then the first deflate block's header
// (a stored block's length and its complement), as far as `bytes` holds them.
bool zlibStartValid(const uint8_t* bytes, size_t size) {
    if (size < 2) return true;
    const uint8_t method = bytes[0], flags = bytes[1];
    if ((method & 0x0F) != 8 || (method >> 4) > 7 || ((method << 8) | flags) % 31 != 0 || (flags & 0x20) != 0)
        return false;
    if (size < 3) return true;
    const uint8_t type = (bytes[2] >> 1) & 3;
    if (type == 3) return false;
    if (type != 0 || size < 7) return true;
    const uint16_t length = uint16_t(bytes[3] | bytes[4] << 8);
    const uint16_t complement = uint16_t(bytes[5] | bytes[6] << 8);
    return length == uint16_t(~complement);
}

// The chunks whose headers lie in the head: letters for types, lengths a PNG allows, each
// chunk inside the declared size, other chunks than image data within the room for them, and
// the image data starting with a zlib stream.
bool pngChunksValid(std::span<const uint8_t> head, uint64_t declared) {
    uint64_t at = 8;
    while (at + 8 <= head.size()) {
        const uint8_t* chunk = head.data() + at;
        const uint64_t length = readBE32(chunk);
        if (length > 0x7FFFFFFFu || !std::all_of(chunk + 4, chunk + 8, isLetter)) return false;
        if (at + 12 + length > declared) return false;
        const bool data = std::memcmp(chunk + 4, "IDAT", 4) == 0;
        if (!data && length > PNGAncillaryRoom) return false;
        if (data) {
            const uint64_t available = std::min<uint64_t>(length, head.size() - at - 8);
            if (!zlibStartValid(chunk + 8, size_t(available))) return false;
            // Later data chunks continue the stream.
            return true;
        }
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    return true;
}

std::string pngRefusal(std::span<const uint8_t> head, uint64_t declared) {
    PNGHeader header;
    if (!readPNGHeader(head, header)) return "but its PNG signature is not followed by a valid image header";
    if (header.width > LargestImageSide || header.height > LargestImageSide) {
        return "but its header describes a " + sizeText(header.width, header.height) +
               " image, larger than a texture can be";
    }
    const uint64_t largest = pngFileBound(header);
    if (declared > largest) {
        return "more than the " + std::to_string(largest) + " bytes a " +
               sizeText(header.width, header.height) + " PNG image can take";
    }
    if (!pngChunksValid(head, declared)) return "but the chunks after its PNG header are damaged";
    return {};
}

std::string ddsRefusal(std::span<const uint8_t> head, uint64_t declared) {
    DDSDescriptor descriptor;
    if (decodeDDSHeader(head.data(), head.size(), descriptor))
        return "but its DDS header is cut short or damaged";
    StagingLayout layout;
    if (!ddsStagingLayout(descriptor, layout))
        return "but its DDS header describes no texture that can be made";
    const uint64_t least = add(descriptor.headerSize, layout.sourceSize);
    const uint64_t slices = std::max<uint64_t>(descriptor.arraySize, 1);
    const uint64_t most =
        add(add(descriptor.headerSize, multiply(layout.sourceSize, slices)), DDSTrailingRoom);
    const std::string image = sizeText(descriptor.width, descriptor.height) + " DDS image";
    if (declared < least) return "fewer than the " + std::to_string(least) + " bytes its " + image + " needs";
    if (declared > most) return "more than the " + std::to_string(most) + " bytes its " + image + " can take";
    return {};
}

} // namespace

bool readPNGHeader(std::span<const uint8_t> head, PNGHeader& out) {
    // Signature, then the first chunk: length 13, type IHDR, its fields (the CRC is not read).
    if (head.size() < 8 + 8 + 13 || std::memcmp(head.data(), PNGSignature, 8) != 0) return false;
    const uint8_t* chunk = head.data() + 8;
    if (readBE32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) return false;
    const uint8_t* fields = chunk + 8;
    PNGHeader header;
    header.width = readBE32(fields);
    header.height = readBE32(fields + 4);
    header.bitDepth = fields[8];
    header.colourType = fields[9];
    const uint8_t compression = fields[10], filter = fields[11], interlace = fields[12];
    if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFFu || header.height > 0x7FFFFFFFu)
        return false;
    if (pngChannels(header.colourType, header.bitDepth) == 0) return false;
    if (compression != 0 || filter != 0 || interlace > 1) return false;
    header.interlaced = interlace == 1;
    out = header;
    return true;
}

uint64_t pngFileBound(const PNGHeader& header) {
    const uint64_t bits = uint64_t(pngChannels(header.colourType, header.bitDepth)) * header.bitDepth;
    uint64_t rows = 0;
    if (!header.interlaced) {
        rows = pngRows(header.width, header.height, bits);
    } else {
        // Adam7: each pass's texels start at (x, y) and step (dx, dy).
        static constexpr uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& pass : passes) {
            const uint64_t width =
                header.width > pass[0] ? (header.width - pass[0] + pass[2] - 1) / pass[2] : 0;
            const uint64_t height =
                header.height > pass[1] ? (header.height - pass[1] + pass[3] - 1) / pass[3] : 0;
            rows += pngRows(width, height, bits);
        }
    }
    // The zlib stream: stored blocks take 5 bytes per 65535, literals of fixed codes at most
    // 9 bits a byte (more than the blocks ever take), plus its header, end and checksum.
    const uint64_t stream = rows + rows / 8 + 64;
    // In data chunks of 12 bytes of framing each.
    const uint64_t chunks = stream + (stream / PNGSmallestDataChunk + 1) * 12;
    // Signature, IHDR, IEND, and the other chunks.
    return chunks + 8 + 25 + 12 + PNGAncillaryRoom;
}

std::string imageFileRefusal(std::span<const uint8_t> head, uint64_t declared) {
    if (head.size() >= 4 && std::memcmp(head.data(), "DDS ", 4) == 0) return ddsRefusal(head, declared);
    if (head.size() >= 8 && std::memcmp(head.data(), PNGSignature, 8) == 0) return pngRefusal(head, declared);
    return "but it starts with neither a DDS nor a PNG header";
}

const FileHeadCheck& imageFileCheck() {
    static const FileHeadCheck check{ImageHeadSize, &imageFileRefusal};
    return check;
}

} // namespace Lumo
