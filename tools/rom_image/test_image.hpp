#pragma once
// A synthetic 16 MiB cartridge image with the layout the runtime and the game glue
// expect: the header magic, the internal name and game code, a segment table at
// 0x68B8 with stored and packed segments, and the segment-number words at 0x77B8 and
// 0x77E8..0x7968. Deterministic: the same build gives the same bytes every time.
#include <cstdint>
#include <string>
#include <vector>

namespace test_image {

inline constexpr uint32_t image_size = 0x1000000;
inline constexpr char internal_name[] = "TAM DORRICK PELLVANE"; // at offset 32
inline constexpr char game_code[] = "NQRE";                     // at offset 0x3B
inline constexpr char game_id[] = "pellvane.vxa.us.1.0";
inline constexpr uint32_t segment_table_offset = 0x68B8;
inline constexpr uint32_t segment_count = 19;

struct Segment {
    uint32_t number; // index in the segment table
    uint32_t start, end, kind;
    std::vector<uint8_t> plain; // the unpacked bytes
};

struct Image {
    std::vector<uint8_t> bytes;    // big-endian order
    std::vector<Segment> segments; // in the order they are unpacked
};

Image build();

// The image followed by every segment unpacked, in unpacking order.
std::vector<uint8_t> unpacked(const Image& image);

enum class Order { BigEndian, HalfwordSwapped, WordReversed };
// The big-endian bytes converted to another order (length a multiple of 4).
std::vector<uint8_t> in_order(const std::vector<uint8_t>& big_endian, Order order);
bool parse_order(const std::string& text, Order& out); // "z64", "v64", "n64"

} // namespace test_image
