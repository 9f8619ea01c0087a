// The display processor's images, tiles and texture memory: image setters and framebuffer pairs,
// tile descriptors, the recording of texture loads with their framebuffer bookkeeping, and the
// TMEM writes the full-sync replay runs.
#include "Lumo/rdp.h"

// The replacement key streams the image rows and the tile fields through one XXH3 state on the
// stack.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Lumo/application_configurations.h"
#include "Lumo/draw_attribute.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"
#include "Lumo/texture_cache.h"
#include "Lumo/user_configuration.h"
#include "Lumo/warning.h"

namespace Lumo {

namespace {

// Source rows of an image: (width << siz) >> 1 bytes.
int32_t imageStride(const RDPImage& image) {
    // Width times texel size: 320 texels at siz 2 give 320 << 2 = 1280, halved to 640 bytes. At
    // siz 0 a texel is half a byte, so an odd width loses its last half: 5 texels give 2 bytes.
    return int32_t((uint32_t(image.width) << (image.siz & 3)) >> 1);
}

// Decides the TMEM layout of a load. Where this holds, a source word puts four bytes in each half
// of TMEM, so the write position moves by 4 instead of 8 and wraps at 0x7FF instead of 0xFFF.
bool isSplit(const TileDescriptor& d) {
    return d.fmt == 0 && d.siz == 3;
}

// The whole-texel rectangle and source range of a tile or TLUT load (coordinates in 10.2).
struct TileSpan {
    // Both ends are inclusive, so a row has s1 - s0 + 1 texels and the span t1 - t0 + 1 rows.
    uint32_t s0, t0, s1, t1;
    uint64_t src; // guest address of the first texel
    int64_t stride;
};

// Needs no ordered corners itself, but what is computed from the span does: the differences s1 -
// s0 and t1 - t0 are unsigned and would wrap, so callers turn reversed rectangles away first.
TileSpan tileSpan(const RDPImage& image, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    TileSpan s;
    s.s0 = uls >> 2;
    s.t0 = ult >> 2;
    s.s1 = lrs >> 2;
    s.t1 = lrt >> 2;
    s.stride = imageStride(image);
    // With siz 2, width 320, uls 8 and ult 4, s0 is 2 and t0 is 1, so the first texel lies 4 + 640
    // bytes past the image address. The sum is 64-bit so that a high address cannot wrap past 4
    // GiB and look readable. At siz 0 an odd s0 rounds down to a whole byte.
    s.src = uint64_t(image.address) + ((uint64_t(s.s0) << (image.siz & 3)) >> 1) + uint64_t(s.stride) * s.t0;
    return s;
}

// Words per row of a tile load: ((s1 - s0) >> (4 - siz)) + 1, a logical shift.
uint32_t tileWords(const TileSpan& s, uint8_t siz) {
    // Texels 0 to 31 at siz 2 give (31 >> 2) + 1 = 8 words, or 64 bytes. Callers pass the siz of
    // the tile, not of the image, so the two can disagree with the stride when the sizes differ.
    return ((s.s1 - s.s0) >> (4 - (siz & 3))) + 1;
}

// A console byte of guest memory (host words hold console bytes in reverse order).
inline uint8_t guestByte(const uint8_t* base, uint64_t address) {
    // The XOR flips the place inside a 32-bit word: console byte 0 is at host offset 3, byte 5 at
    // offset 6. It holds for single bytes; wider reads need the swaps used by the word writers.
    return base[address ^ 3];
}

// One 64-bit source word at console address `src` into TMEM at byte `p` (odd: XOR 0 or 4). The
// host holds the word as B3 B2 B1 B0 B7 B6 B5 B4: reversed whole it is the odd-row order B4..B7
// B0..B3, and its halves exchanged the console order.
inline void writeWord(uint8_t* tmem, const uint8_t* base, uint64_t src, uint32_t p, uint32_t odd) {
    // An aligned source can be moved as one value. Here the odd-row exchange is done in the value
    // and not in the address, so p must be a multiple of 8.
    if ((src & 3) == 0) {
        uint64_t w;
        std::memcpy(&w, base + src, 8);
        w = __builtin_bswap64(w);
        if (odd == 0) w = (w >> 32) | (w << 32);
        std::memcpy(tmem + p, &w, 8);
        return;
    }
    // An unaligned source straddles host words: src 2 takes console bytes 2 to 9, found in the
    // host words at 0, 4 and 8. Each byte is therefore looked up alone, and with odd 4 byte 0 goes
    // to p + 4, the same result as above.
    for (uint32_t k = 0; k < 8; ++k)
        tmem[(p + k) ^ odd] = guestByte(base, src + k);
}

// n whole source words from host memory into consecutive TMEM bytes. The host holds a word as
// B3 B2 B1 B0 B7 B6 B5 B4: each 32-bit half reversed gives the console order, the whole word
// reversed the odd-row order.
void copyWords(uint8_t* out, const uint8_t* source, uint32_t n, bool odd) {
    uint32_t i = 0;
#if defined(__SSE2__)
    // Takes two words at a time and leaves at most one for the scalar loop below, which does the
    // whole job where SSE2 is missing.
    for (; i + 2 <= n; i += 2) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 8));
        // SSE2 has no general byte shuffle, so the reversal takes two steps: this one swaps the
        // bytes of each 16-bit lane, turning B3 B2 B1 B0 into B2 B3 B0 B1.
        x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        // Swapping neighbouring 16-bit lanes then gives B0 B1 B2 B3, the console order.
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
        // On odd rows the two 32-bit halves of each word trade places as well, the same effect as
        // XOR 4 on the byte address.
        if (odd) x = _mm_shuffle_epi32(x, 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 8), x);
    }
#endif
    for (; i < n; ++i) {
        uint64_t w;
        std::memcpy(&w, source + i * 8, 8);
        w = __builtin_bswap64(w);
        if (!odd) w = (w >> 32) | (w << 32);
        std::memcpy(out + i * 8, &w, 8);
    }
}

// Rows of a non-split tile from word-aligned host memory: `words` words a row from `source`, rows
// `stride` bytes apart, into TMEM from byte `p` (a multiple of 8), `lineBytes` apart, odd rows
// swapped, wrapping at the end of TMEM.
struct TileRows {
    uint8_t* tmem;
    const uint8_t* source;
    int64_t stride;
    uint32_t p;
    uint32_t lineBytes;
    uint32_t words;
    // At least 1: the AVX2 writer computes rows - 1 without a sign. The row skipping keeps this
    // true, since it leaves as many rows as fit and that is no less than one.
    uint32_t rows;
    // 0 or 4, flipped after each row. It may start at 4, when an odd number of rows was skipped
    // before the first one written.
    uint32_t odd;
};

// Takes the job by value because it moves p, source and odd along as it goes. Rows are written in
// order, so where rows overlap in TMEM the later one wins.
void writeTileRows(TileRows j) {
    for (uint32_t r = 0; r < j.rows; ++r) {
        const uint8_t* from = j.source;
        for (uint32_t p = j.p, left = j.words; left != 0; p = 0) {
            // Cuts the row at the end of TMEM: with p 4080 and 5 words, 2 words go to 4080 and the
            // other 3 start again at 0. p has to be a multiple of 8 below 4096, otherwise n could
            // be 0 and the loop would not end.
            const uint32_t n = std::min(left, (4096 - p) / 8);
            copyWords(j.tmem + p, from, n, j.odd != 0);
            from += size_t(n) * 8;
            left -= n;
        }
        j.p = (j.p + j.lineBytes) & 0xFFF;
        j.source += j.stride;
        j.odd ^= 4;
    }
}

#if defined(__x86_64__)
// The same with one byte shuffle per four words, on processors that have it.
__attribute__((target("avx2"))) void writeTileRowsAVX2(TileRows j) {
    // The 256-bit byte shuffle works inside each 128-bit lane, so the indices run 0 to 15 twice.
    // This mask reverses groups of four bytes, the next one groups of eight, matching the two
    // orders of copyWords.
    const __m256i even = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                                          6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i odd = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                         2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    // Common case: no row wraps and whole groups of four words; the masks alternate by row.
    const uint64_t lastEnd = uint64_t(j.p) + uint64_t(j.rows - 1) * j.lineBytes + uint64_t(j.words) * 8;
    // lastEnd is one past the last byte of the last row: 32 rows of 8 words, 64 bytes apart from p
    // 0, end at 31 * 64 + 64 = 2048. If that stays within 4096, so do the earlier rows, and the
    // wrap test can be dropped. The sum is 64-bit because a large line times many rows can exceed
    // 32 bits.
    if ((j.words & 3) == 0 && lastEnd <= 4096) {
        // Indexed by the row number from here on, so the first mask must follow the starting
        // parity rather than being the even one.
        const __m256i masks[2] = {j.odd != 0 ? odd : even, j.odd != 0 ? even : odd};
        const uint32_t groups = j.words / 4;
        for (uint32_t r = 0; r < j.rows; ++r) {
            const __m256i mask = masks[r & 1];
            const uint8_t* from = j.source + j.stride * int64_t(r);
            uint8_t* out = j.tmem + j.p + size_t(r) * j.lineBytes;
            for (uint32_t g = 0; g < groups; ++g) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + g * 32));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + g * 32), _mm256_shuffle_epi8(x, mask));
            }
        }
        return;
    }
    for (uint32_t r = 0; r < j.rows; ++r) {
        const __m256i mask = j.odd != 0 ? odd : even;
        const uint8_t* from = j.source;
        // The general case splits rows at the end of TMEM just as writeTileRows does.
        for (uint32_t p = j.p, left = j.words; left != 0; p = 0) {
            const uint32_t n = std::min(left, (4096 - p) / 8);
            uint8_t* out = j.tmem + p;
            uint32_t i = 0;
            for (; i + 4 <= n; i += 4) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i * 8));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 8), _mm256_shuffle_epi8(x, mask));
            }
            // One to three words are left over. A full 32-byte load and store would read past the
            // row's source and overwrite TMEM that does not belong to this part.
            if (i < n) copyWords(out + i * 8, from + i * 8, n - i, j.odd != 0);
            from += size_t(n) * 8;
            left -= n;
        }
        j.p = (j.p + j.lineBytes) & 0xFFF;
        j.source += j.stride;
        j.odd ^= 4;
    }
}

bool hasAVX2() {
    // The static local runs the processor query once, on the first call; later loads just read the
    // stored answer.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

// Picks the writer at run time. Both give the same TMEM contents, so a change to one must be made
// in the other. The AVX2 version is compiled for that instruction set by its attribute and may be
// entered only after the test.
void writeRows(const TileRows& j) {
#if defined(__x86_64__)
    if (hasAVX2()) {
        writeTileRowsAVX2(j);
        return;
    }
#endif
    writeTileRows(j);
}

// Split (32-bit RGBA): B0 B1 B4 B5 to the low half, B2 B3 B6 B7 to the high half.
inline void writeSplitWord(uint8_t* tmem, const uint8_t* base, uint64_t src, uint32_t p, uint32_t odd) {
    // The aligned path moves two bytes from each host word to either half. A 32-bit load puts B0
    // B1 in the upper 16 bits, and the 16-bit swap restores their order for the store.
    if ((src & 3) == 0) {
        // Host words B3 B2 B1 B0 and B7 B6 B5 B4: their high halves hold B0 B1 and B4 B5 reversed,
        // their low halves B2 B3 and B6 B7.
        uint32_t a, b;
        std::memcpy(&a, base + src, 4);
        std::memcpy(&b, base + src + 4, 4);
        const uint32_t low =
            __builtin_bswap16(uint16_t(a >> 16)) | uint32_t(__builtin_bswap16(uint16_t(b >> 16))) << 16;
        const uint32_t high = __builtin_bswap16(uint16_t(a)) | uint32_t(__builtin_bswap16(uint16_t(b))) << 16;
        const uint32_t q = p ^ odd; // p is a multiple of 4: the four bytes stay together
        std::memcpy(tmem + q, &low, 4);
        // Setting bit 0x800 selects the matching place in the high half. This relies on p staying
        // below 0x800, which the callers ensure by masking with 0x7FF.
        std::memcpy(tmem + (q | 0x800), &high, 4);
        return;
    }
    static constexpr uint32_t Low[4] = {0, 1, 4, 5};
    static constexpr uint32_t High[4] = {2, 3, 6, 7};
    for (uint32_t k = 0; k < 4; ++k) {
        // Same layout one byte at a time, for a source that is not aligned to a host word.
        const uint32_t q = (p + k) ^ odd;
        tmem[q] = guestByte(base, src + Low[k]);
        tmem[q | 0x800] = guestByte(base, src + High[k]);
    }
}

// Row skipping of tile and TLUT writes: rows that TMEM wrap-around would overwrite are not
// written. Returns the rows skipped.
uint32_t rowsToSkip(uint32_t rows, uint32_t rowBytes, uint32_t lineBytes, bool split) {
    // A zero line puts the rows on top of each other and would divide by zero below; rows longer
    // than the line overlap their neighbours. In both cases everything is written in order.
    if (lineBytes == 0 || rowBytes > lineBytes) return 0;
    // Rounds TMEM size over line size up: with 64-byte lines (4095 + 64) / 64 = 64 rows fit. A
    // load of 100 rows then skips the first 36. A split load counts against one half, 2048 bytes.
    const uint32_t fit = ((split ? 2047u : 4095u) + lineBytes) / lineBytes;
    return rows > fit ? rows - fit : 0;
}

} // namespace

// Texture capture and the frame state reach TMEM as the record's first bytes.
static_assert(offsetof(RDP, tmem) == 0);

// A null state is tolerated by developerMode, copyWithGPU, readable and maskAddress, which test
// for it. The setters that mark an attribute and the loads use the pointer directly and need a
// real one.
RDP::RDP(State* state) : state(state) {
    for (FixedRect& r : scissor)
        r = FixedRect(); // the empty rectangle: ul 0x7FFFFFFF, lr 0x80000000
}

// Tells the state that something the next draw depends on has changed. The tile and texture
// setters call it even when the new value equals the old one.
void RDP::mark(uint32_t attribute) {
    state->updateDrawStatusAttribute(DrawAttribute(attribute));
}

bool RDP::developerMode() const {
    return state != nullptr && state->developerMode();
}

bool RDP::copyWithGPU() const {
    return state != nullptr && state->ext.emulatorConfig != nullptr &&
           state->ext.emulatorConfig->framebufferCopyWithGPU;
}

namespace {

// A load warning {kind 0, message, index} of the current workload.
template <typename... Args> void warnLoad(State& state, uint32_t index, const char* fmt, Args... args) {
    Warning warning;
    Warning::format(warning, fmt, args...);
    // kind and index are set after the text has been formatted into the warning; index is the
    // position the load has, or would have had, in the workload's load list.
    warning.kind = Warning::LoadOperation;
    warning.index = index;
    state.currentWorkload().warnings.push_back(std::move(warning));
}

} // namespace

const uint8_t* RDP::readable(uint64_t start, uint64_t end) const {
    // An end before the start would turn into a huge unsigned length below, so it is refused here.
    if (state == nullptr || end < start) return nullptr;
    // The bytes of [start, end) live in the host words around them.
    const uint64_t first = start & ~uint64_t(3);
    // Widens the range to whole host words, because the byte order inside a word can place a
    // wanted byte outside the console range: 0x102 to 0x10A becomes 0x100 to 0x10C.
    const uint64_t last = (end + 3) & ~uint64_t(3);
    if (!state->rdram.contains(first, last - first)) return nullptr;
    // The result is the base of guest memory, not the address of start. Callers add the guest
    // address themselves, and many only test it for null.
    return state->rdram.base();
}

uint32_t RDP::maskAddress(uint32_t address) const {
    // With direct addressing, bit 31 marks an address that keeps its lower 31 bits: 0x81000000
    // becomes 0x01000000. Otherwise 24 bits remain and the same value becomes 0.
    if ((address & 0x80000000u) != 0 && state != nullptr && state->extended.directAddressing)
        return address & 0x7FFFFFFFu;
    return address & 0xFFFFFFu;
}

void RDP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    const uint32_t a = maskAddress(address);
    // Compared after masking, so two spellings of one address count as the same image and do not
    // start a new framebuffer pair. The setter just raises a flag; updateFramebufferPair acts on
    // it later.
    if (colorImage.fmt == fmt && colorImage.siz == siz && colorImage.width == width &&
        colorImage.address == a)
        return;
    colorImage = {a, fmt, siz, width};
    colorImageChanged = true;
}

void RDP::setDepthImage(uint32_t address) {
    const uint32_t a = maskAddress(address);
    // Same rule as for the colour image: an unchanged address leaves the current pair open.
    if (depthImageAddress == a) return;
    depthImageAddress = a;
    depthImageChanged = true;
}

void RDP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    // No comparison and no new pair here: the image is simply what the following loads read from.
    textureImage = {maskAddress(address), fmt, siz, width};
    mark(uint32_t(DrawAttribute::Texture));
}

void RDP::updateFramebufferPair() {
    if (!colorImageChanged && !depthImageChanged) return;
    // The order matters. The flush and the submission close the old pair before the new one is
    // added, so that work still pending is not counted to the new images. If both images changed,
    // the colour image is given as the reason.
    state->flush();
    state->submitFramebufferPair(colorImageChanged ? FramebufferPair::ColorImageChanged
                                                   : FramebufferPair::DepthImageChanged);
    state->currentWorkload().addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz,
                                                colorImage.width, depthImageAddress);
    // Cleared last, because the submission above reads the colour flag. Left set, the next call
    // would open another pair for the same images. checkFramebufferOverlap raises the same flags,
    // which makes the next call here open a fresh pair on unchanged images.
    colorImageChanged = false;
    depthImageChanged = false;
    mark(uint32_t(DrawAttribute::FramebufferChange));
}

namespace {

// Whether the pair uses its depth image, counting the draw still pending (its draw areas grew when
// it was drawn, its flags come with the cut).
bool depthUsed(const State& state, const FramebufferPair& pair) {
    const DrawStatus& pending = state.drawStatus;
    // The pair's own flags lag behind the draw in progress, so its mode bits are consulted too,
    // but only if it has triangles.
    return pair.depthRead || pair.depthWrite ||
           (pending.triangleCount != 0 && (pending.otherModeLow & 0x30u) != 0);
}

} // namespace

void RDP::checkFramebufferOverlap(uint32_t start, uint32_t end) {
    // Must come before the draw rectangles are read, since they would otherwise miss areas not yet
    // settled.
    state->rsp->settleDrawnAreas();
    Workload& w = state->currentWorkload();
    if (w.fbPairCount == 0) return;
    const FramebufferPair& pair = w.fbPairs[w.fbPairCount - 1];
    // Only the latest pair is tested, and a load cannot overlap it while nothing has been drawn to
    // its colour image.
    if (pair.drawColorRect.isEmpty()) return;
    // The rows of the image drawn so far, unsigned 32-bit like the console's addresses.
    auto overlaps = [start, end](const FixedRect& area, uint32_t address, uint32_t rowBytes) {
        const uint32_t top = uint32_t(area.uly >> 2);
        // Rectangles have two fraction bits. The top rounds down and the bottom up, so a partly
        // covered row counts: uly 41 gives row 10, lry 41 gives 11. The 64-bit sum keeps the + 3
        // from overflowing at the largest value.
        const uint32_t bottom = uint32_t((int64_t(area.lry) + 3) >> 2);
        // Whole rows are compared, whatever columns were drawn. Rows 10 to 20 of an image at
        // 0x100000 with 640-byte rows cover 0x101900 up to 0x103200. The ranges are half open, so
        // a load that starts where the rows end does not overlap.
        const uint32_t first = address + rowBytes * top;
        const uint32_t last = first + rowBytes * (bottom - top);
        return first < end && last > start;
    };
    const uint32_t colorRowBytes = (uint32_t(pair.colorWidth) << (pair.colorSiz & 3)) >> 1;
    // Colour is tested first, and depth only when colour does not overlap. Depth rows take two
    // bytes per texel of the colour width, independent of the colour siz.
    if (overlaps(pair.drawColorRect, pair.colorAddress, colorRowBytes)) {
        colorImageChanged = true;
    } else if (depthUsed(*state, pair) && !pair.drawDepthRect.isEmpty() &&
               overlaps(pair.drawDepthRect, pair.depthAddress, uint32_t(pair.colorWidth) * 2)) {
        depthImageChanged = true;
    } else {
        return;
    }
    // Closes the pair now, so its draws come before the load that reads them. The replacement is
    // not added here; the raised flag leaves that to updateFramebufferPair.
    state->flush();
    state->submitFramebufferPair(colorImageChanged ? FramebufferPair::SamplesColorImage
                                                   : FramebufferPair::SamplesDepthImage);
}

void RDP::setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmemWord, uint8_t palette,
                  uint8_t cmt, uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts) {
    // The index is reduced to the eight descriptors. The parameters give t before s, while the
    // fields below are set s first; most share one type, so a swapped argument would compile
    // unnoticed. line and tmem are in 64-bit words, and the tile's rectangle stays as it was.
    TileDescriptor& d = tiles[tile & 7];
    d.fmt = fmt;
    d.siz = siz;
    d.line = line;
    d.tmem = tmemWord;
    d.palette = palette;
    d.cms = cms;
    d.cmt = cmt;
    d.masks = masks;
    d.maskt = maskt;
    d.shifts = shifts;
    d.shiftt = shiftt;
    mark(uint32_t(DrawAttribute::Texture));
}

void RDP::setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    // Writes the same four fields a load leaves behind, so whichever command ran last decides the
    // tile's rectangle.
    TileDescriptor& d = tiles[tile & 7];
    d.uls = uls;
    d.ult = ult;
    d.lrs = lrs;
    d.lrt = lrt;
    mark(uint32_t(DrawAttribute::Texture));
}

void RDP::setTileTexture(uint8_t tile, uint64_t key) {
    // Key 0 stands for no texture, which is how clearTileTexture uses it.
    tileTextures[tile & 7] = key;
    mark(uint32_t(DrawAttribute::Texture));
}

void RDP::clearTileTexture(uint8_t tile) {
    setTileTexture(tile, 0);
}

namespace {

// The arguments must follow the order load number, method name, image siz, tile, tile siz; the
// format string is not checked against them at the call.
const char* const SizMismatch =
    "Load Operation #%u: RDP::%s called with texture image siz %u and tile descriptor #%u "
    "with siz %u. Pixel size mismatch might not work correctly.";
const char* const OutsideMemory =
    "Load Operation #%u: RDP::%s reads 0x%08llX to 0x%08llX, outside the readable "
    "guest memory. The load was skipped.";

// Whether a load's source bytes [src, end) are all readable (`bytes`: what `RDP::readable` gave
// for them); warns (developer mode) when not.
bool loadSourceReadable(const uint8_t* bytes, State& state, uint32_t n, bool developer, const char* name,
                        uint64_t src, uint64_t end) {
    if (bytes != nullptr) return true;
    // The load is refused with or without developer mode; the mode only decides whether a warning
    // is left.
    if (developer)
        warnLoad(state, n, OutsideMemory, n, name, (unsigned long long)src, (unsigned long long)end);
    return false;
}

} // namespace

void RDP::loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    TileDescriptor& d = tiles[tile & 7];
    // The rectangle is stored before the checks, so even a refused load changes the tile.
    d.uls = uls;
    d.ult = ult;
    d.lrs = lrs;
    d.lrt = lrt;
    if (uls > lrs || ult > lrt) return;
    // The index this load gets when it is appended below, used to number its warnings.
    const uint32_t n = uint32_t(state->currentWorkload().drawData.loadOperations.size());
    const bool developer = developerMode();
    const TileSpan s = tileSpan(textureImage, uls, ult, lrs, lrt);
    // The last row ends after its words, not after a full stride. 32 by 32 texels at siz 2 from a
    // 320-wide image span 640 * 31 + 64 = 19904 bytes.
    const uint64_t end = s.src + uint64_t(s.stride) * (s.t1 - s.t0) + uint64_t(tileWords(s, d.siz)) * 8;
    if (!loadSourceReadable(readable(s.src, end), *state, n, developer, "loadTile", s.src, end)) return;
    if (developer && d.siz != textureImage.siz)
        warnLoad(*state, n, SizMismatch, n, "loadTile", unsigned(textureImage.siz), unsigned(tile),
                 unsigned(d.siz));
    // Runs only the framebuffer bookkeeping; TMEM is written later by replayLoad. It comes before
    // the append, so a flush caused by an overlap happens while this load is not yet in the list.
    loadTileOperation(d, textureImage, true);
    state->currentWorkload().drawData.loadOperations.push_back(
        LoadOperation{LoadOperation::Tile, d, textureImage, tile, uls, ult, lrs, lrt});
    mark(uint32_t(DrawAttribute::Texture));
}

void RDP::loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
    TileDescriptor& d = tiles[tile & 7];
    d.uls = uls;
    d.ult = ult;
    d.lrs = lrs;
    // The lrt field carries dxt for a block, and loadBlockOperation reads it back from there.
    // Until the size is set again, the tile's lower edge is therefore not a coordinate.
    d.lrt = dxt;
    // Block coordinates are whole texels, not 10.2, and a last texel above 2047 is refused.
    if (uls > lrs || lrs > 2047) return;
    const uint32_t n = uint32_t(state->currentWorkload().drawData.loadOperations.size());
    const bool developer = developerMode();
    const uint64_t src = uint64_t(textureImage.address) + ((uint64_t(uls) << (textureImage.siz & 3)) >> 1) +
                         uint64_t(imageStride(textureImage)) * ult;
    // Texels 0 to 1023 at siz 2 give (1023 >> 2) + 1 = 256 words, or 2048 bytes, read without gaps
    // between rows.
    const uint32_t words = (uint32_t(lrs - uls) >> (4 - (d.siz & 3))) + 1;
    const uint64_t end = src + uint64_t(words) * 8;
    if (!loadSourceReadable(readable(src, end), *state, n, developer, "loadBlock", src, end)) return;
    if (developer && d.siz != textureImage.siz)
        warnLoad(*state, n, SizMismatch, n, "loadBlock", unsigned(textureImage.siz), unsigned(tile),
                 unsigned(d.siz));
    loadBlockOperation(d, textureImage, true);
    state->currentWorkload().drawData.loadOperations.push_back(
        LoadOperation{LoadOperation::Block, d, textureImage, tile, uls, ult, lrs, dxt});
    mark(uint32_t(DrawAttribute::Texture));
}

void RDP::loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    TileDescriptor& d = tiles[tile & 7];
    d.uls = uls;
    d.ult = ult;
    d.lrs = lrs;
    d.lrt = lrt;
    if (uls > lrs || ult > lrt) return;
    const uint32_t n = uint32_t(state->currentWorkload().drawData.loadOperations.size());
    const bool developer = developerMode();
    const TileSpan s = tileSpan(textureImage, uls, ult, lrs, lrt);
    // Counts two bytes per palette entry whatever the image siz, because loadTLUTOperation reads
    // entries that way: 16 entries in one row take 32 bytes. A different siz still affects the
    // start address and stride.
    const uint64_t end = s.src + uint64_t(s.stride) * (s.t1 - s.t0) + uint64_t(s.s1 - s.s0 + 1) * 2;
    if (!loadSourceReadable(readable(s.src, end), *state, n, developer, "loadTLUT", s.src, end)) return;
    if (developer && textureImage.siz != 2)
        warnLoad(
            *state, n,
            "Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. Loading TLUTs "
            "that don't use 16-bit formats might not work correctly.",
            n, unsigned(textureImage.siz));
    if (developer && d.siz != 0)
        warnLoad(*state, n,
                 "Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz %u. "
                 "Loading TLUTs that don't use 4-bit formats as their tile size might not work correctly.",
                 n, unsigned(tile), unsigned(d.siz));
    loadTLUTOperation(d, textureImage, true);
    state->currentWorkload().drawData.loadOperations.push_back(
        LoadOperation{LoadOperation::TLUT, d, textureImage, tile, uls, ult, lrs, lrt});
    mark(uint32_t(DrawAttribute::Texture));
}

// Serves two moments with one set of range calculations: with checkOnly while commands are
// recorded, to update the framebuffer tracking, and without it during replay, to write TMEM.
// Keeping both here makes the tracked range agree with the written one.
void RDP::loadTileOperation(const TileDescriptor& d, const Image& image, bool checkOnly) {
    if (d.uls > d.lrs || d.ult > d.lrt) return;
    const TileSpan s = tileSpan(image, d.uls, d.ult, d.lrs, d.lrt);
    const bool split = isSplit(d);
    const uint32_t words = tileWords(s, d.siz);
    uint32_t rows = s.t1 - s.t0 + 1;
    const uint32_t lineBytes = uint32_t(d.line) * 8;
    const uint64_t end = s.src + uint64_t(s.stride) * (rows - 1) + uint64_t(words) * 8;
    // The same limit in two units: halfMask wraps byte positions, wrapMask wraps 64-bit word
    // positions. A split load uses half of TMEM, 2048 bytes or 256 words.
    const uint32_t halfMask = split ? 0x7FF : 0xFFF;
    const uint32_t wrapMask = split ? 255 : 511;
    if (checkOnly) {
        checkFramebufferOverlap(uint32_t(s.src), uint32_t(end));
        const uint32_t t = (lineBytes * (rows - 1) + (words << (split ? 2 : 3))) >> 3;
        // The old entries of the range go first; in the other order the entry registered next
        // would be discarded too.
        state->framebufferManager.discardTMEMRange(d.tmem, t, wrapMask);
        registerFramebufferLoad(d.tmem, t, wrapMask, uint32_t(s.src), uint32_t(end),
                                uint32_t(d.line) << (4 - (d.siz & 3) + (split ? 1 : 0)), rows, split, true,
                                d.line);
        return;
    }
    const uint8_t* base = readable(s.src, end);
    if (base == nullptr) return;
    const uint32_t startMask = split ? 0x7F8 : 0xFF8;
    uint64_t src = s.src;
    uint32_t rowStart = (uint32_t(d.tmem) * 8) & startMask;
    uint32_t odd = 0;
    const uint32_t skipped = rowsToSkip(rows, words * (split ? 4 : 8), lineBytes, split);
    if (skipped != 0) {
        // Moves source, TMEM start and parity to where they would stand had the rows been written.
        // Skipping 36 rows of 64 bytes starts at byte 2304 on an even row; skipping 3 would start
        // on an odd one.
        src += uint64_t(s.stride) * skipped;
        rowStart = (uint32_t(d.tmem) * 8 + skipped * lineBytes) & startMask;
        odd = (skipped & 1) * 4;
        rows -= skipped;
    }
    // Source and stride must both be aligned, or later rows would start inside a host word. Split
    // tiles and unaligned sources take the word-by-word loop below.
    if (!split && (src & 3) == 0 && (s.stride & 3) == 0) {
        writeRows({tmem, base + src, s.stride, rowStart, lineBytes, words, rows, odd});
        return;
    }
    for (uint32_t r = 0; r < rows; ++r) {
        uint32_t p = rowStart;
        uint64_t from = src;
        if (split) {
            for (uint32_t i = 0; i < words; ++i, from += 8) {
                writeSplitWord(tmem, base, from, p, odd);
                p = (p + 4) & 0x7FF;
            }
        } else {
            for (uint32_t i = 0; i < words; ++i, from += 8) {
                writeWord(tmem, base, from, p, odd);
                p = (p + 8) & 0xFFF;
            }
        }
        // Wraps the start of the next row within the half or the whole of TMEM; the position
        // inside a row wraps separately above.
        rowStart = (rowStart + lineBytes) & halfMask;
        src += uint64_t(s.stride);
        odd ^= 4;
    }
}

void RDP::loadBlockOperation(const TileDescriptor& d, const Image& image, bool checkOnly) {
    // For a block, lrt holds dxt, as loadBlock stored it.
    const uint16_t uls = d.uls, ult = d.ult, lrs = d.lrs, dxt = d.lrt;
    if (uls > lrs) return;
    const bool split = isSplit(d);
    const uint64_t src = uint64_t(image.address) + ((uint64_t(uls) << (image.siz & 3)) >> 1) +
                         uint64_t(imageStride(image)) * ult;
    const uint32_t words = (uint32_t(lrs - uls) >> (4 - (d.siz & 3))) + 1;
    const uint64_t end = src + uint64_t(words) * 8;
    const uint32_t halfMask = split ? 0x7FF : 0xFFF;
    const uint32_t wrapMask = split ? 255 : 511;
    if (checkOnly) {
        checkFramebufferOverlap(uint32_t(src), uint32_t(end));
        const uint32_t t = (words << (split ? 2 : 3)) >> 3;
        state->framebufferManager.discardTMEMRange(d.tmem, t, wrapMask);
        // A block has no row shape of its own, so line texels and rows are passed as 0.
        registerFramebufferLoad(d.tmem, t, wrapMask, uint32_t(src), uint32_t(end), 0, 0, split, true, d.line);
        return;
    }
    const uint8_t* base = readable(src, end);
    if (base == nullptr) return;
    const uint32_t lineBytes = uint32_t(d.line) * 8;
    uint32_t p = (uint32_t(d.tmem) * 8) & (split ? 0x7F8 : 0xFF8);
    uint32_t odd = 0;
    // Counts in 1/2048 of a line. With dxt 256 it reaches 2048 after 8 words, which starts a new
    // line and turns the odd-row swap on.
    uint32_t counter = 0;
    uint64_t from = src;
    for (uint32_t i = 0; i < words; ++i, from += 8) {
        if (split) {
            writeSplitWord(tmem, base, from, p, odd);
        } else {
            writeWord(tmem, base, from, p, odd);
        }
        counter += dxt;
        const uint32_t lines = counter >> 11;
        if (lines != 0) {
            p = (p + lines * lineBytes) & halfMask;
            // Parity follows the number of lines passed, so two lines at once leave the swap as it
            // was.
            odd ^= (lines & 1) * 4;
            // Keeps the remainder, so rounding in dxt carries over: 683 reaches 2049 after three
            // words and goes on from 1.
            counter &= 2047;
        }
        p = (p + (split ? 4 : 8)) & halfMask;
    }
}

void RDP::loadTLUTOperation(const TileDescriptor& d, const Image& image, bool checkOnly) {
    if (d.uls > d.lrs || d.ult > d.lrt) return;
    const TileSpan s = tileSpan(image, d.uls, d.ult, d.lrs, d.lrt);
    const bool split = isSplit(d);
    const uint32_t entries = s.s1 - s.s0 + 1;
    uint32_t rows = s.t1 - s.t0 + 1;
    const uint32_t rowStride = uint32_t(d.line) * 32;
    // The range the write really reads and fills.
    const uint64_t end = s.src + uint64_t(s.stride) * (rows - 1) + uint64_t(entries) * 2;
    const uint32_t halfMask = split ? 0x7FF : 0xFFF;
    const uint32_t wrapMask = split ? 255 : 511;
    if (checkOnly) {
        const uint32_t start32 = uint32_t(s.src), end32 = uint32_t(end);
        checkFramebufferOverlap(start32, end32);
        const uint32_t t = (rowStride * (rows - 1) + entries * (split ? 4 : 8)) >> 3;
        FramebufferManager& manager = state->framebufferManager;
        manager.discardTMEMRange(d.tmem, t, wrapMask);
        // A palette read from a tracked framebuffer is still entered for its TMEM range, with an
        // empty tile and copy id 0, and no nodes are collected for filling in later.
        if (manager.findMostRecentContaining(start32, end32) != nullptr && copyWithGPU()) {
            // TLUT loads never make tile copies.
            manager.insertTileToTMEM(0, d.tmem, std::min<uint32_t>(t, 512), wrapMask, split,
                                     FramebufferTile(), d.line, nullptr);
        }
        return;
    }
    const uint8_t* base = readable(s.src, end);
    if (base == nullptr) return;
    const uint32_t startMask = split ? 0x7F8 : 0xFF8;
    uint64_t src = s.src;
    uint32_t rowStart = (uint32_t(d.tmem) * 8) & startMask;
    uint32_t odd = 0;
    const uint32_t skipped = rowsToSkip(rows, entries * (split ? 4 : 8), rowStride, split);
    if (skipped != 0) {
        src += uint64_t(s.stride) * skipped;
        rowStart = (uint32_t(d.tmem) * 8 + skipped * rowStride) & startMask;
        odd = (skipped & 1) * 4;
        rows -= skipped;
    }
    for (uint32_t r = 0; r < rows; ++r) {
        uint32_t p = rowStart;
        uint64_t from = src;
        // p is a multiple of 4 (split) or 8: the entry's copies stay together under the odd-row
        // XOR, as e0 e1 e0 e1 (split, in both halves) or e0 e1 e0 e1 e0 e1 e0 e1.
        for (uint32_t i = 0; i < entries; ++i, from += 2) {
            const uint8_t e0 = guestByte(base, from);
            const uint8_t e1 = guestByte(base, from + 1);
            // Repeating the entry four times fills a whole TMEM word, or both halves of a split
            // one with two copies each.
            const uint8_t copies[8] = {e0, e1, e0, e1, e0, e1, e0, e1};
            if (split) {
                const uint32_t q = p ^ odd;
                std::memcpy(tmem + q, copies, 4);
                std::memcpy(tmem + (q | 0x800), copies, 4);
                p = (p + 4) & 0x7FF;
            } else {
                // No odd-row swap is needed: both 32-bit halves of the word hold the same bytes.
                std::memcpy(tmem + p, copies, 8);
                p = (p + 8) & 0xFFF;
            }
        }
        rowStart = (rowStart + rowStride) & halfMask;
        src += uint64_t(s.stride);
        odd ^= 4;
    }
}

void RDP::replayLoad(const LoadOperation& load) {
    // Remembers the latest load by the TMEM word it starts at, even if the write below is skipped
    // because its source cannot be read. The mask works as a wrap because it expects TMEMWords to
    // be a power of two.
    tmemLoads[load.tile.tmem & (TMEMWords - 1)] = load;
    switch (load.type) {
    case LoadOperation::Tile:
        // Replays from the descriptor and image in the record, not from the current tiles, which
        // later commands may have changed.
        loadTileOperation(load.tile, load.texture, false);
        break;
    case LoadOperation::Block:
        loadBlockOperation(load.tile, load.texture, false);
        break;
    case LoadOperation::TLUT:
        loadTLUTOperation(load.tile, load.texture, false);
        break;
    default:
        break;
    }
}

void RDP::registerFramebufferLoad(uint16_t tmemWord, uint32_t tmemWords, uint32_t wrapMask, uint32_t start,
                                  uint32_t end, uint32_t lineTexels, uint32_t rows, bool split,
                                  bool makeTile) {
    // For callers without a descriptor line: the line is entered as 0.
    registerFramebufferLoad(tmemWord, tmemWords, wrapMask, start, end, lineTexels, rows, split, makeTile, 0);
}

void RDP::registerFramebufferLoad(uint16_t tmemWord, uint32_t tmemWords, uint32_t wrapMask, uint32_t start,
                                  uint32_t end, uint32_t lineTexels, uint32_t rows, bool split, bool makeTile,
                                  uint16_t line) {
    FramebufferManager& manager = state->framebufferManager;
    Framebuffer* fb = manager.findMostRecentContaining(start, end);
    // Nothing is tracked unless a framebuffer contains the source range and copying on the GPU is
    // enabled.
    if (fb == nullptr || !copyWithGPU()) return;
    FramebufferTile tile;
    const bool made = makeTile && manager.makeFramebufferTile(*fb, start, end, lineTexels, rows, tile, split);
    const uint32_t n = std::min<uint32_t>(tmemWords, 512);
    if (!made) {
        // The range is entered without a usable tile: the tile stays default and the copy id 0.
        manager.insertTileToTMEM(0, tmemWord, n, wrapMask, split, FramebufferTile(), line, nullptr);
        return;
    }
    // Collects the inserted nodes so that the loop at the end can give them the tile and copy id,
    // which are not known yet.
    manager.insertTileToTMEM(0, tmemWord, n, wrapMask, split, FramebufferTile(), line, &insertedTMEMNodes);
    const uint64_t generation = manager.getOperationGeneration();
    // Known copies may be reused only while both the operation generation and the framebuffer's
    // modification stamp are unchanged; otherwise they may show older contents and are forgotten.
    if (fb->tileCopiesStamps[0] != generation || fb->tileCopiesStamps[1] != fb->modificationStamp) {
        fb->tileCopies.clear();
        fb->tileCopiesStamps[0] = generation;
        fb->tileCopiesStamps[1] = fb->modificationStamp;
    }
    // Hashes the raw bytes of the tile, so equal tiles share a copy only if the whole struct
    // matches, padding included.
    const uint64_t key = XXH3_64bits_withSeed(&tile, sizeof(tile), 0);
    uint64_t id = 0;
    const auto found = fb->tileCopies.find(key);
    if (found != fb->tileCopies.end()) {
        id = found->second;
    } else {
        // First use of this tile since the stamps changed: one copy operation is queued, and later
        // loads of the same tile find its id in the map instead of queuing another.
        id = manager.findTileCopyId(tile.right - tile.left, tile.bottom - tile.top);
        state->pendingOperations.push_back(FramebufferOperation::makeCreateTileCopy(fb->address, id, tile));
        fb->tileCopies.emplace(key, id);
    }
    for (FramebufferManager::TMEMRange* node : insertedTMEMNodes) {
        node->tile = tile;
        node->tileCopyId = id;
    }
}

// Asks whether a load with these coordinates could be served as a framebuffer tile. The tile made
// is thrown away and no descriptor or TMEM entry is changed, but the overlap check can still close
// the current framebuffer pair.
bool RDP::checkTileFramebuffer(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    if (lrs < uls || lrt < ult || !copyWithGPU()) return false;
    const TileDescriptor& d = tiles[tile & 7];
    const TileSpan s = tileSpan(textureImage, uls, ult, lrs, lrt);
    const bool split = isSplit(d);
    const uint32_t rows = s.t1 - s.t0 + 1;
    // The same range loadTile would read, using the descriptor's present siz, so the answer
    // depends on the tile being set up first.
    const uint64_t end = s.src + uint64_t(s.stride) * (rows - 1) + uint64_t(tileWords(s, d.siz)) * 8;
    if (readable(s.src, end) == nullptr) return false;
    checkFramebufferOverlap(uint32_t(s.src), uint32_t(end));
    FramebufferManager& manager = state->framebufferManager;
    const Framebuffer* fb = manager.findMostRecentContaining(uint32_t(s.src), uint32_t(end));
    if (fb == nullptr) return false;
    FramebufferTile scratch;
    return manager.makeFramebufferTile(*fb, uint32_t(s.src), uint32_t(end),
                                       uint32_t(d.line) << (4 - (d.siz & 3) + (split ? 1 : 0)), rows, scratch,
                                       split);
}

bool RDP::checkTileReplacement(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt,
                               const ReplacementInfo& info) {
    if (lrs < uls || lrt < ult) return false;
    const TileDescriptor& d = tiles[tile & 7];
    const TileSpan s = tileSpan(textureImage, uls, ult, lrs, lrt);
    // One contiguous range from the first texel to the end of the last row. It includes the image
    // bytes between rows, so texels beside the tile also affect the key.
    const uint64_t bytes =
        uint64_t(s.stride) * (s.t1 - s.t0) + uint64_t((s.s1 - s.s0) >> (4 - (d.siz & 3))) * 8 + 8;
    // Hashed exactly as the bytes lie in host memory, so only the range itself must be readable.
    if (state == nullptr || !state->rdram.contains(s.src, bytes)) return false;
    XXH3_state_t hashState;
    XXH3_64bits_reset_withSeed(&hashState, 0);
    XXH3_64bits_update(&hashState, state->rdram.base() + s.src, size_t(bytes));
    // Built byte by byte, low byte first, so the key does not depend on struct padding or host
    // order. Changing the order or width of these fields changes the keys and existing
    // replacements would no longer be found.
    const uint8_t tail[6] = {info.siz,
                             info.fmt,
                             uint8_t(info.load),
                             uint8_t(info.load >> 8),
                             uint8_t(info.palette),
                             uint8_t(info.palette >> 8)};
    XXH3_64bits_update(&hashState, tail, sizeof(tail));
    const uint64_t key = XXH3_64bits_digest(&hashState);
    // Handed out even if no replacement exists or no texture cache is present. On the early
    // returns above it is left untouched.
    if (info.key != nullptr) *info.key = key;
    return state->ext.textureCache != nullptr && state->ext.textureCache->hasReplacement(key);
}

} // namespace Lumo
