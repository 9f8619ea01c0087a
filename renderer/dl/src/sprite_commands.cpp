// The sprite microcode's object texture loads and backgrounds. They read the game's records in
// guest memory and turn them into ordinary display-processor work: texture images, tiles,
// texture loads and texture rectangles. The scaled background follows the microcode's own cut of
// the image into strips that fit texture memory, so the recorded loads are the console's; with
// the framebuffer fast path a background that has a replacement or lies in a framebuffer is one
// load and one rectangle instead.
#include <algorithm>
#include <cstring>

#include "Lumo/application_configurations.h"
#include "Lumo/rdp.h"
#include "Lumo/rdp_commands.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"

namespace Lumo {

namespace {

// A console record in guest memory (32-bit words in host order), read field by field once the
// whole record is known to be readable.
class GuestRecord {
public:
    GuestRecord(const State* state, uint32_t address, uint32_t length) : address_(address) {
        // The record's bytes live in the host words around them.
        const uint64_t first = address & ~uint64_t(3);
        const uint64_t last = (uint64_t(address) + length + 3) & ~uint64_t(3);
        if (state->rdram.contains(first, last - first)) base_ = state->rdram.base();
    }
    explicit operator bool() const { return base_ != nullptr; }
    uint32_t u32(uint32_t offset) const {
        uint32_t v;
        std::memcpy(&v, base_ + address_ + offset, 4);
        return v;
    }
    uint16_t u16(uint32_t offset) const {
        uint16_t v;
        std::memcpy(&v, base_ + ((address_ + offset) ^ 2u), 2);
        return v;
    }
    uint8_t u8(uint32_t offset) const { return base_[(address_ + offset) ^ 3u]; }

private:
    const uint8_t* base_ = nullptr;
    uint32_t address_;
};

// The bytes of a background record the two commands read.
constexpr uint32_t CopyBackgroundBytes = 32;
constexpr uint32_t ScaledBackgroundBytes = 36;

int32_t to16(int32_t v) {
    return int16_t(uint16_t(uint32_t(v)));
}

// Floor of a / b for b > 0.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

bool fastPathOn(const State* state) {
    return state->ext.enhancementConfig != nullptr && state->ext.enhancementConfig->s2dexFramebufferFastPath;
}

// The fast path's two tests on tile 7: a replacement texture for the image (its key then goes on
// tile 0), or an image that lies in a framebuffer. Opens the S2D group under the key either way.
bool fastPathApplies(State* state, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t siz,
                     uint8_t fmt, uint16_t load, uint16_t palette, uint64_t& key) {
    RDP& rdp = *state->rdp;
    key = 0;
    RDP::ReplacementInfo info;
    info.siz = siz;
    info.fmt = fmt;
    info.load = load;
    info.palette = palette;
    info.key = &key;
    if (rdp.checkTileReplacement(7, uls, ult, lrs, lrt, info)) {
        state->beginS2DCommand(key);
        return true;
    }
    const bool inFramebuffer = rdp.checkTileFramebuffer(7, uls, ult, lrs, lrt);
    state->beginS2DCommand(key);
    return inFramebuffer;
}

// The fields of a background record both commands read.
struct Background {
    int32_t imageX, imageW, frameX, frameW, imageY, imageH, frameY, frameH;
    uint32_t image;
    uint16_t load;
    uint8_t fmt, siz;
    uint16_t palette;
    bool flip;
    int32_t scaleX, scaleY; // copy background: scaleY holds the rows per load
    int32_t yOrigin;
};

Background readBackground(const GuestRecord& r, bool scaled) {
    Background b;
    b.imageX = r.u16(0);
    b.imageW = r.u16(2);
    b.frameX = int16_t(r.u16(4));
    b.frameW = r.u16(6);
    b.imageY = r.u16(8);
    b.imageH = r.u16(10);
    b.frameY = int16_t(r.u16(12));
    b.frameH = r.u16(14);
    b.image = r.u32(16);
    b.load = r.u16(20);
    // The image format and pixel size as a command would carry them: 3 and 2 bits.
    b.fmt = uint8_t(r.u8(22) & 7);
    b.siz = uint8_t(r.u8(23) & 3);
    b.palette = r.u16(24);
    b.flip = (r.u16(26) & 1) != 0;
    b.scaleX = r.u16(28);
    b.scaleY = r.u16(30);
    b.yOrigin = scaled ? int32_t(r.u32(32)) : 0;
    return b;
}

// The running position of the scaled background's strips in its image.
struct StripLoader {
    State* state;
    uint32_t imageAddr;
    uint32_t loadAddr;
    int32_t rowsLeft;
    int32_t rowBytes;
    int32_t xOff;
    int32_t imageRows; // IH in pixels
    int32_t line;
    int32_t bil;
    int32_t wraps;
    uint8_t siz; // of the loads: 3 for 32-bit images, else 2
};

// Loads n image rows (plus the bilinear margin) from the loader's position into TMEM from word 0,
// taking rows past the bottom of the image from its top and splitting the row that crosses the
// image's right edge.
void loadBackgroundStrip(StripLoader& s, int32_t n) {
    RDP& rdp = *s.state->rdp;
    const uint16_t width = uint16_t(uint32_t(s.rowBytes) >> 1);
    auto lrtFor = [&s](int32_t rows) { return uint16_t(s.siz == 3 ? 0 : rows * 4 - 1); };
    auto load = [&rdp](int32_t words, uint16_t lrt) {
        rdp.loadTile(7, 0, 0, uint16_t((words << 4) - 16), lrt);
    };
    auto tileAt = [&rdp, &s](int32_t tmem) {
        rdp.setTile(7, 0, s.siz, uint16_t(s.line), uint16_t(tmem & 0x1FF), 0, 0, 0, 0, 0, 0, 0);
    };
    const int32_t L = s.rowsLeft;
    const int32_t need = n + s.bil;
    const int32_t beforeEdge = L - s.wraps;
    if (to16(beforeEdge) >= need) {
        rdp.setTextureImage(0, s.siz, width, s.loadAddr);
        load(s.line, lrtFor(need));
        s.loadAddr += uint32_t(n * s.rowBytes);
        s.rowsLeft -= n;
        return;
    }
    const uint32_t hi = s.imageAddr & 0xFF000000u;
    int32_t over = need - L;
    if (over > 0) {
        // Rows past the bottom, taken from the top of the image, on the TMEM row parity the
        // odd-row swap expects.
        uint32_t src = s.imageAddr + uint32_t(s.xOff);
        int32_t r = L;
        if ((L & 1) != 0) {
            src = ((src - uint32_t(s.rowBytes)) & 0xFFFFFFu) | hi;
            r = L - 1;
            over += 1;
        }
        tileAt(r * s.line);
        rdp.setTextureImage(0, s.siz, width, src);
        load(s.line, lrtFor(over));
    }
    if (s.wraps != 0) {
        // The last row before the bottom crosses the right edge: its two parts separately.
        int32_t c = beforeEdge;
        uint32_t cross = s.loadAddr + uint32_t(c * s.rowBytes);
        uint32_t left = s.imageAddr;
        if ((c & 1) != 0) {
            cross -= uint32_t(s.rowBytes);
            left = ((s.imageAddr - uint32_t(s.rowBytes)) & 0xFFFFFFu) | hi;
            c -= 1;
        }
        const int32_t toEdge = (s.rowBytes - s.xOff) >> 3;
        const int32_t tm = c * s.line;
        const uint16_t lrt = s.siz == 3 ? 0 : ((beforeEdge & 1) != 0 ? 7 : 3);
        tileAt(tm + toEdge);
        rdp.setTextureImage(0, s.siz, width, left);
        load(s.line - toEdge, lrt);
        tileAt(tm);
        rdp.setTextureImage(0, s.siz, width, cross);
        load(toEdge, lrt);
    }
    tileAt(0);
    if (beforeEdge > 0) {
        rdp.setTextureImage(0, s.siz, width, s.loadAddr);
        load(s.line, lrtFor(beforeEdge));
    }
    s.rowsLeft -= n;
    if (s.rowsLeft > 0) {
        s.loadAddr += uint32_t(n * s.rowBytes);
    } else {
        s.rowsLeft = s.imageRows - (n - L);
        s.loadAddr = s.imageAddr + uint32_t(s.xOff) + uint32_t((n - L) * s.rowBytes);
    }
}

} // namespace

void s2dObjectLoadTexture(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    const uint32_t n = (c.w0 + 1) & 0xFF;
    const uint32_t address = state->rsp->fromSegmented(c.w1) & 0xFFFFF8u;
    const uint8_t* source = state->fromRDRAM(address, n);
    if (source == nullptr) return;
    ObjectTextureState& objects = state->objectTextures;
    std::memcpy(objects.buffer, source, n);
    loadObjectTexture(state, objects);
}

void loadObjectTexture(State* state, ObjectTextureState& objects) {
    // The record as copied: words in host order, so 16-bit fields at offset ^ 2.
    auto u32 = [&objects](uint32_t offset) {
        uint32_t v;
        std::memcpy(&v, objects.buffer + offset, 4);
        return v;
    };
    auto u16 = [&objects](uint32_t offset) {
        uint16_t v;
        std::memcpy(&v, objects.buffer + (offset ^ 2u), 2);
        return v;
    };
    const uint32_t type = u32(0);
    const uint32_t image = u32(4);
    const uint32_t tmem = u16(8);
    const uint32_t tsize = u16(10);
    const uint32_t tline = u16(12);
    const uint32_t sid = u16(14);
    const uint32_t flag = u32(16);
    const uint32_t mask = u32(20);

    // Four status words: a slot beyond them (a sid the microcode never uses) has no status, and
    // its texture is loaded every time.
    const uint32_t slot = (sid >> 2) & 0x3F;
    if (slot < ObjectTextureState::StatusWords) {
        uint32_t& status = objects.status[slot];
        if ((status & mask) == flag) return;
        status = (flag & mask) | (status & ~mask);
    }

    RDP& rdp = *state->rdp;
    rdp.setTextureImage(0, 2, uint16_t(tsize + 1), state->rsp->fromSegmentedUnmasked(image));
    // The row-width mask in type bits 16 to 23 is a signed byte.
    const uint32_t widthMask = uint32_t(int32_t(int8_t(uint8_t(type >> 16))));
    const uint32_t e = ((type << 8) & 0xFF0000u) | (((widthMask & (tsize + 1)) << 7) & 0xFFFFFFu) | tmem;
    rdp.setTile(7, uint8_t((e >> 21) & 0xFF), uint8_t((e >> 19) & 3), uint16_t((e >> 9) & 0x1FF),
                uint16_t(e & 0x1FF), 0, 0, 0, 0, 0, 0, 0);
    const uint16_t lrs = uint16_t(((tsize << 2) & 0xFFC) | (tline >> 12));
    switch (type & 0x3F) {
    case 0x30:
        rdp.loadTLUT(7, 0, 0, lrs, 0);
        break;
    case 0x33:
        rdp.loadBlock(7, 0, 0, lrs, uint16_t(tline & 0xFFF));
        break;
    case 0x34:
        rdp.loadTile(7, 0, 0, lrs, uint16_t(tline & 0xFFF));
        break;
    default:
        break; // no load; the status word is already updated
    }
}

void s2dCopyBackground(State* state, DisplayList** position) {
    const GuestRecord record(state, state->rsp->fromSegmented((*position)->w1), CopyBackgroundBytes);
    if (!record) return;
    const Background bg = readBackground(record, false);
    RDP& rdp = *state->rdp;
    const uint16_t iw = uint16_t(bg.imageW), ih = uint16_t(bg.imageH);
    const uint16_t line = uint16_t(iw >> (bg.siz - (bg.siz == 3 ? 1 : 0) + 2));
    const uint8_t palette = uint8_t(bg.palette);
    state->rsp->setTextureImage(bg.fmt, bg.siz, uint16_t(iw >> 2), bg.image);
    rdp.setTile(7, bg.fmt, bg.siz, line, 0, palette, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, bg.fmt, bg.siz, line, 0, palette, 0, 0, 0, 0, 0, 0);
    const uint16_t lrs = uint16_t(iw - 4), lrt = uint16_t(ih - 4);
    const int32_t right = bg.frameX + bg.frameW - 4;

    uint64_t key = 0;
    if (fastPathOn(state) &&
        fastPathApplies(state, 0, 0, lrs, lrt, bg.siz, bg.fmt, bg.load, bg.palette, key)) {
        rdp.setTileTexture(0, key);
        rdp.setTileSize(0, 0, 0, lrs, lrt);
        rdp.loadTile(7, 0, 0, lrs, lrt);
        rdp.textureRectangle(bg.frameX, bg.frameY, right, bg.frameY + bg.frameH - 4, 0, 0, 0, 4096, 1024,
                             false);
        rdp.clearTileTexture(0);
        state->endS2DCommand();
        return;
    }

    // Strips of the record's rows per load (10.2; halved for colour-indexed images). A record
    // without rows per load draws nothing.
    const uint16_t rows = uint16_t(bg.fmt == 2 ? bg.scaleY >> 1 : bg.scaleY);
    if (rows != 0) {
        const uint16_t count = uint16_t(ih / rows);
        rdp.setTileSize(0, 0, 0, lrs, uint16_t(rows - 4));
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t o = int32_t(rows * i);
            rdp.loadTile(7, 0, uint16_t(o), lrs, uint16_t(o + rows - 4));
            rdp.textureRectangle(bg.frameX, bg.frameY + o, right, bg.frameY + o + rows - 4, 0, 0, 0, 4096,
                                 1024, false);
        }
    }
    state->endS2DCommand();
}

void s2dScaledBackground(State* state, DisplayList** position) {
    const GuestRecord record(state, state->rsp->fromSegmented((*position)->w1), ScaledBackgroundBytes);
    if (!record) return;
    const Background bg = readBackground(record, true);
    RDP& rdp = *state->rdp;
    const int32_t IW = bg.imageW, IH = bg.imageH, FW = bg.frameW, FH = bg.frameH, FY = bg.frameY;
    // An image without width or height shows nothing (and would never leave the wrap loops).
    if (IW == 0 || IH == 0) return;
    const int32_t SX = bg.scaleX != 0 ? bg.scaleX : 1;
    const int32_t SY = bg.scaleY != 0 ? bg.scaleY : 1;
    const int32_t unit = 512 >> bg.siz;

    // The frame cut to the scaled image, then to the scissor.
    const int32_t coverW = int32_t(((uint32_t(IW) << 10) / uint32_t(SX) - 1) & ~3u);
    const int32_t coverH = int32_t(((uint32_t(IH) << 10) / uint32_t(SY) - 1) & ~3u);
    const int32_t padW = std::max(FW - coverW, 0);
    const int32_t padH = std::max(FH - coverH, 0);
    const int32_t effW = FW - padW;
    const int32_t effH = FH - padH;
    const int32_t x0 = to16(bg.frameX + (bg.flip ? padW : 0));
    const FixedRect& S = rdp.currentScissor();
    auto positive = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, INT32_MAX)); };
    const int32_t clipL = positive(int64_t(S.ulx) - x0);
    const int32_t clipT = positive(int64_t(S.uly) - FY);
    const int32_t clipR = positive(int64_t(x0) + effW - S.lrx);
    const int32_t clipB = positive(int64_t(FY) + effH - S.lry);
    const int32_t visW = int32_t(int64_t(effW) - clipL - clipR);
    const int32_t visH = int32_t(int64_t(effH) - clipT - clipB);
    if (to16(visW) <= 0 || to16(visH) <= 0) return;

    int32_t bil = 0;
    if ((state->rsp->objRenderMode & 0x8u) != 0) {
        const bool bilinear = ((rdp.otherMode.high >> 12) & 3u) == 2;
        const bool fixMismatch =
            state->ext.enhancementConfig != nullptr && state->ext.enhancementConfig->s2dexFixBilerpMismatch;
        bil = bilinear ? 1 : (fixMismatch ? 0 : 1);
    }

    // Where the visible part starts in the image, wrapped into it.
    const int32_t c = bg.flip ? clipR : clipL;
    int32_t imgX = to16(bg.imageX + int32_t((int64_t(c) * SX) >> 7));
    int32_t imgY = to16(bg.imageY + int32_t((int64_t(clipT) * SY) >> 7));
    int32_t o = bg.yOrigin;
    while (imgX >= IW * 8) {
        imgX = to16(imgX - IW * 8);
        imgY = to16(imgY + 32);
        o += 32;
    }
    while (imgY >= IH * 8) {
        imgY = to16(imgY - IH * 8);
        o -= IH * 8;
    }

    const int32_t drawX = x0 + clipL;
    const int32_t drawY = FY + clipT;
    const int32_t drawRight = drawX + visW;
    const int32_t usedW = to16(int32_t((int64_t(visW) * SX) >> 7));
    const int32_t wraps = (imgX + usedW + 32 * bil >= IW * 8) ? 1 : 0;

    // How many image rows fit TMEM at once.
    int32_t words, span;
    if (bg.siz == 3) {
        words = 480;
        span = 10240;
    } else {
        words = bg.fmt == 2 ? 256 : 512;
        span = int32_t(std::min<int64_t>(32 * bil + ((int64_t(FW) * SX) >> 7), int64_t(IW) * 8));
    }
    const int32_t line = (span + unit - 1) / unit + 1;
    const int32_t rows = int32_t(uint16_t(words) / uint16_t(line)) - bil;
    // A line wider than TMEM holds (a very wide image) leaves no row to load: nothing is drawn.
    if (rows <= 0) return;

    const int32_t loadH = int32_t((int64_t(rows) << 20) / SY);
    const int32_t d = int32_t(floorDiv((int64_t(imgY) - o) * 32, SY) * 1024);
    const int32_t k = int32_t(floorDiv(d, loadH));
    const int32_t base = k * loadH;
    const int32_t rem = d - (base & ~0x3FF);
    const int32_t r = rem >> 10;
    const int32_t fracT = ((r * SY) >> 5) & 31;
    const int32_t rowOff = int32_t((int64_t(r) * SY) >> 10);
    const int32_t imageRows = IH >> 2;
    int32_t start = to16((o >> 5) + k * rows + rowOff);
    if (start < 0) start += imageRows;
    if (start >= imageRows) start -= imageRows;

    StripLoader s;
    s.state = state;
    s.imageAddr = state->rsp->fromSegmentedUnmasked(bg.image);
    s.rowBytes = int32_t(uint16_t(((IW * 8) / unit) * 8));
    s.xOff = to16((imgX / unit) * 8);
    s.loadAddr = s.imageAddr + uint32_t(s.xOff) + uint32_t(start * s.rowBytes);
    s.rowsLeft = imageRows - start;
    s.imageRows = imageRows;
    s.line = line;
    s.bil = bil;
    s.wraps = wraps;
    s.siz = bg.siz == 3 ? 3 : 2;

    int32_t s0 = imgX & (unit - 1);
    if (bg.flip) s0 = -(usedW + s0);

    rdp.setTile(7, 0, s.siz, uint16_t(line), 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, bg.fmt, bg.siz, uint16_t(line), 0, uint8_t(bg.palette), 1, 1, 15, 15, 0, 0);

    if (fastPathOn(state)) {
        const uint16_t lrs = uint16_t(IW + s0), lrt = uint16_t(IH + fracT);
        rdp.setTextureImage(0, s.siz, uint16_t(uint32_t(s.rowBytes) >> 1), s.loadAddr);
        rdp.setTileSize(0, uint16_t(s0), uint16_t(fracT), lrs, lrt);
        uint64_t key = 0;
        if (fastPathApplies(state, uint16_t(s0), uint16_t(fracT), lrs, lrt, bg.siz, bg.fmt, bg.load,
                            bg.palette, key)) {
            rdp.setTileTexture(0, key);
            rdp.loadTile(7, uint16_t(s0), uint16_t(fracT), lrs, lrt);
            rdp.textureRectangle(drawX, drawY & ~3, drawRight, (drawY & ~3) + visH, 0, int16_t(s0),
                                 int16_t(fracT), int16_t(SX), int16_t(SY), false);
            rdp.clearTileTexture(0);
            state->endS2DCommand();
            return;
        }
    }

    rdp.setTileSize(0, 0, 0, 0, 0);
    if (visH >= 4) {
        int32_t remaining = visH >> 2;
        int32_t top = drawY >> 2;
        int32_t acc = base + loadH - d;
        bool firstPass = true;
        // Every pass either draws at least one row or moves the accumulator on by a whole load,
        // so the loop ends.
        while (remaining > 0) {
            if (!firstPass) acc += loadH;
            const int32_t passRows = firstPass ? rows - rowOff : rows;
            const int32_t t = firstPass ? fracT : 0;
            firstPass = false;
            // Frame rows to the end of this load. Kept in 32 bits: cut to 16 as the microcode
            // does, a scale below 1/32 (a record's 0 taken as 1) gives loads of 2^15 rows or
            // more whose count reads 0 or less for ever.
            int32_t h = acc >> 10;
            if (h <= 0) {
                // The load ends above the next row: skip it.
                s.rowsLeft -= passRows;
                if (s.rowsLeft > 0) {
                    s.loadAddr += uint32_t(passRows * s.rowBytes);
                } else {
                    s.loadAddr = s.imageAddr + uint32_t(s.xOff) - uint32_t(s.rowsLeft * s.rowBytes);
                    s.rowsLeft += imageRows;
                }
                continue;
            }
            const int32_t after = remaining - h;
            int32_t n = passRows;
            if (after < 0) {
                n = to16(std::min(rows, int32_t((int64_t(after) * SY) >> 10) + passRows + 1));
                h = remaining;
            }
            acc &= 0x3FF;
            loadBackgroundStrip(s, n);
            rdp.textureRectangle(drawX, top * 4, drawRight, (top + h) * 4, 0, int16_t(s0), int16_t(t),
                                 int16_t(SX), int16_t(SY), false);
            top += h;
            remaining = after;
        }
    }
    state->endS2DCommand();
}

} // namespace Lumo
