// The framebuffer manager: framebuffers by address, the tile a load covers, texture-memory
// ranges, tile-copy ids, and RAM change tracking over a synthetic guest memory block.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "Lumo/framebuffer_manager.h"
#include "Lumo/switches.hpp"
#include "fake_native_target.h"
#include "tavrin/guest_memory.hpp"

namespace {

using Lumo::Framebuffer;
using Lumo::FramebufferManager;
using Lumo::FramebufferTile;
using TMEMRange = FramebufferManager::TMEMRange;

// Drives the manager without a GPU, through framebuffers at made-up addresses, a plain byte block
// as guest memory and a fake native target that logs uploads. The first tests cover framebuffers
// by address and the tile a memory range maps to. The next ones insert, trim and look up
// texture-memory ranges, where the order of the stored ranges matters. The last ones hash guest
// RAM, find framebuffers whose bytes changed, and turn those changes into write operations or
// replacements. Ranges are half-open throughout: the end address or word is not part of them.
constexpr uint32_t A = 0x100000;

TEST(LumoFramebufferManager, GetTracksTheLargestHeightUntilAResetOrAChange) {
    FramebufferManager m;
    Framebuffer& fb = m.get(A, 2, 320, 240);
    EXPECT_EQ(m.find(A), &fb);
    EXPECT_EQ(m.find(A + 4), nullptr);
    EXPECT_EQ(fb.height, 240u);
    // A row of 320 pixels at siz 2 takes 640 bytes, so the end is 0x100000 + 153600 = 0x125800.
    EXPECT_EQ(fb.endAddress, A + 640u * 240);
    fb.widthChanged = fb.sizChanged = false;
    // Set by hand to see which of the steps below keep the count and which drop it to zero.
    fb.loadedRows = 120;

    // The steps run in order on one framebuffer, and each starts from the state the last one left.
    // Height 100 is accepted after 260 only because the width changed at the same time.
    struct Step {
        uint8_t siz;
        uint32_t width, height;
        bool resetFirst;
        uint32_t expectedHeight, loadedRows;
        bool widthChanged, sizChanged;
    } steps[] = {
        {2, 320, 200, false, 240, 120, false, false}, // never shrinks
        {2, 320, 260, false, 260, 120, false, false}, // grows
        {2, 640, 100, false, 100, 0, true, false},    // width change restarts
        {3, 640, 50, false, 50, 0, false, true},      // siz change restarts
        {3, 640, 30, true, 30, 0, false, false},      // after a tracking reset
    };
    for (const Step& s : steps) {
        if (s.resetFirst) m.resetTracking();
        fb.clearChangeFlags();
        Framebuffer& again = m.get(A, s.siz, s.width, s.height);
        // get must return the same object for a known address, even when width or siz change,
        // since callers hold references to it.
        ASSERT_EQ(&again, &fb);
        EXPECT_EQ(fb.height, s.expectedHeight) << s.width << "x" << s.height;
        EXPECT_EQ(fb.trackedHeight, s.expectedHeight);
        EXPECT_EQ(fb.loadedRows, s.loadedRows);
        EXPECT_EQ(fb.widthChanged, s.widthChanged);
        EXPECT_EQ(fb.sizChanged, s.sizChanged);
        EXPECT_EQ(fb.endAddress, A + Framebuffer::rowBytes(s.width, s.siz) * s.expectedHeight);
    }
    // An end beyond 4 GiB stops there.
    Framebuffer& far = m.get(0xFFFFF000u, 3, 4095, 4000);
    EXPECT_EQ(far.endAddress, 0xFFFFFFFFu);

    // fb is still used after another framebuffer was added, so adding one may not move those
    // already there.
    fb.ditherCounters[2] = 5;
    m.resetTracking();
    EXPECT_EQ(fb.trackedHeight, 0u);
    EXPECT_EQ(fb.ditherCounters[2], 0u);
    // The second address belongs to no framebuffer and must simply be ignored. The fb reference
    // may not be used after this.
    m.removeFramebuffers({A, 0x1234});
    EXPECT_EQ(m.find(A), nullptr);
    m.clear();
    EXPECT_TRUE(m.framebuffers().empty());
}

TEST(LumoFramebufferManager, MostRecentContainingAndOverlapMarks) {
    FramebufferManager m;
    // 16 pixels of two bytes over 16 rows are 512 bytes, so a and b share the 256 bytes from
    // 0x1100 to 0x1200.
    Framebuffer& a = m.get(0x1000, 2, 16, 16); // [0x1000, 0x1200)
    Framebuffer& b = m.get(0x1100, 2, 16, 16); // [0x1100, 0x1300)
    Framebuffer& c = m.get(0x4000, 2, 16, 16);
    // Later stamps are larger; where a and b overlap, the larger stamp decides the answer.
    a.modificationStamp = m.nextWriteStamp();
    b.modificationStamp = m.nextWriteStamp();
    c.modificationStamp = m.nextWriteStamp();
    struct Case {
        // Overlap is enough, the range need not lie inside: 0x3FFF to 0x4001 begins before c and
        // still finds it. A range that only touches, such as one ending at 0x1000, finds nothing.
        uint32_t start, end;
        Framebuffer* expected;
    } cases[] = {
        {0x1000, 0x1010, &a},      {0x1100, 0x1110, &b},      {0x11F0, 0x1210, &b}, {0x1200, 0x1300, &b},
        {0x0F00, 0x1000, nullptr}, {0x1300, 0x4000, nullptr}, {0x3FFF, 0x4001, &c},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(m.findMostRecentContaining(k.start, k.end), k.expected) << std::hex << k.start;
    }
    // A newer write to a turns the answer round for the shared bytes, though b has the higher
    // start address.
    a.modificationStamp = m.nextWriteStamp();
    EXPECT_EQ(m.findMostRecentContaining(0x1100, 0x1110), &a);

    // The range reaches into b, which gets marked. The framebuffer passed in lies in the range too
    // but is skipped, since it is the one doing the writing.
    m.markOverlapping(a, 0x1000, 0x1200);
    EXPECT_FALSE(a.modifiedByOverlap);
    EXPECT_TRUE(b.modifiedByOverlap);
    EXPECT_FALSE(c.modifiedByOverlap);
}

TEST(LumoFramebufferManager, FramebufferTileOfALoad) {
    FramebufferManager m;
    Framebuffer& fb = m.get(A, 2, 320, 240); // 640 bytes a row
    fb.fmt = 0;
    fb.ditherCounters[2] = 3;
    Framebuffer& fb32 = m.get(0x200000, 3, 100, 10); // 400 bytes a row
    Framebuffer& fb4 = m.get(0x300000, 0, 64, 10);
    // With a width of zero a row has no bytes, so no row or pixel position can be worked out from
    // an address.
    Framebuffer& fb0 = m.get(0x400000, 2, 0, 10);
    const uint32_t end = fb.endAddress;
    // Row and column come from the byte offset. A + 6400 with 640-byte rows is row 10, and 1280
    // bytes from there end at row 12.
    struct Case {
        const char* what;
        Framebuffer* fb;
        // A start before the framebuffer moves forward by whole rows. A - 100 becomes A + 540,
        // which is pixel 270 of row 0 and leaves 50 pixels up to the row's end.
        uint32_t start, end, fixedWidth, fixedHeight;
        // False when the start falls inside a pixel, when nothing overlaps, for 4-bit
        // framebuffers, and for a mid-row start over several lines without a fixed size, because
        // such a range is no rectangle.
        bool made;
        // right and bottom are clamped to the framebuffer, but lineWidth keeps the width of the
        // load: a fixed width of 400 on 320 pixels gives right 320 and lineWidth 400. A fixed
        // height is cut to the rows the load really covers, as with 9 asked for and one loaded.
        uint32_t left, top, right, bottom, lineWidth;
    } cases[] = {
        {"first row", &fb, A, A + 640, 0, 0, true, 0, 0, 320, 1, 320},
        {"two rows from row 10", &fb, A + 6400, A + 7680, 0, 0, true, 0, 10, 320, 12, 320},
        {"start two rows early moves forward", &fb, A - 1280, A + 1280, 0, 0, true, 0, 0, 320, 2, 320},
        {"start inside a row, one line", &fb, A + 540 - 640, A + 1180, 0, 0, true, 270, 0, 320, 1, 50},
        {"end mid-row counts that row", &fb, A, A + 740, 0, 2, true, 0, 0, 320, 2, 320},
        {"end inside the first row", &fb, A, A + 600, 0, 2, true, 0, 0, 320, 1, 320},
        {"misaligned start", &fb, A + 1, A + 640, 0, 0, false, 0, 0, 0, 0, 0},
        {"mid-row start over two lines", &fb, A + 100, A + 1380, 0, 0, false, 0, 0, 0, 0, 0},
        {"mid-row start with a fixed size", &fb, A + 100, A + 1380, 50, 2, true, 50, 0, 100, 2, 50},
        {"fixed width beyond the framebuffer", &fb, A, A + 640, 400, 1, true, 0, 0, 320, 1, 400},
        {"load ends before the framebuffer", &fb, A - 1000, A - 10, 0, 0, false, 0, 0, 0, 0, 0},
        {"load starts at its end", &fb, end, end + 640, 0, 0, false, 0, 0, 0, 0, 0},
        {"bottom clamped to the height", &fb, A + 239 * 640, A + 245 * 640, 0, 0, true, 0, 239, 320, 240,
         320},
        {"fixed height clamped to the load's rows", &fb, A + 238 * 640, A + 239 * 640, 0, 9, true, 0, 238,
         320, 239, 320},
        {"fixed height clamped to the height", &fb, A + 238 * 640, A + 250 * 640, 0, 9, true, 0, 238, 320,
         240, 320},
        {"32-bit, start at pixel 3", &fb32, 0x200000 + 12, 0x200000 + 400, 0, 0, true, 3, 0, 100, 1, 97},
        {"32-bit, start inside a pixel", &fb32, 0x200000 + 6, 0x200000 + 400, 0, 0, false, 0, 0, 0, 0, 0},
        {"4-bit framebuffer", &fb4, 0x300000, 0x300000 + 32, 0, 0, false, 0, 0, 0, 0, 0},
        {"zero row bytes", &fb0, 0x400000, 0x400010, 0, 0, false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramebufferTile tile;
        tile.left = 77; // overwritten when made
        const bool made =
            m.makeFramebufferTile(*c.fb, c.start, c.end, c.fixedWidth, c.fixedHeight, tile, true);
        ASSERT_EQ(made, c.made);
        // After a refusal the tile's contents are not looked at, so callers have to go by the
        // return value.
        if (!made) continue;
        EXPECT_EQ(tile.left, c.left);
        EXPECT_EQ(tile.top, c.top);
        EXPECT_EQ(tile.right, c.right);
        EXPECT_EQ(tile.bottom, c.bottom);
        EXPECT_EQ(tile.lineWidth, c.lineWidth);
        EXPECT_EQ(tile.address, c.fb->address);
        EXPECT_EQ(tile.siz, c.fb->siz);
        EXPECT_EQ(tile.mode, c.fb->dominantDitherMode());
        EXPECT_TRUE(tile.isValid());
        EXPECT_EQ(tile.padding[0] | tile.padding[1], 0);
    }
}

// Makes a tile directly, without a framebuffer. lineWidth equals the full width, and left and top
// keep their defaults.
FramebufferTile validTile(uint8_t siz, uint8_t fmt, uint32_t lineWidth = 32, uint32_t rows = 8) {
    FramebufferTile t;
    t.address = A;
    t.siz = siz;
    t.fmt = fmt;
    t.right = lineWidth;
    t.bottom = rows;
    t.lineWidth = lineWidth;
    return t;
}

// Keeps the stored order, so comparisons with this list check the order of the ranges as well as
// their bounds.
std::vector<std::pair<uint32_t, uint32_t>> rangesOf(const FramebufferManager& m) {
    std::vector<std::pair<uint32_t, uint32_t>> r;
    for (const TMEMRange& n : m.tmemRanges())
        r.emplace_back(n.start, n.end);
    return r;
}

TEST(LumoFramebufferManager, InsertTMEMRanges) {
    FramebufferManager m;
    // The three nulls have to be gone afterwards: the call replaces the list instead of adding to
    // it.
    std::vector<TMEMRange*> nodes{nullptr, nullptr, nullptr};
    // The start is masked first, 0x210 & 0x1FF = 0x10, and that masked start is also the return
    // value.
    EXPECT_EQ(m.insertTileToTMEM(4, 0x210, 0x20, 0x1FF, false, validTile(2, 0), 8, &nodes), 0x10u);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->start, 0x10u);
    EXPECT_EQ(nodes[0]->end, 0x30u);
    EXPECT_EQ(nodes[0]->tileCopyId, 4u);
    EXPECT_EQ(nodes[0]->lineWidth, 8u);
    EXPECT_FALSE(nodes[0]->used);
    // With the pair flag one call makes two nodes, at 0x1F0 and at 0x1F0 + 0x100 = 0x2F0.
    EXPECT_EQ(m.insertTileToTMEM(5, 0x1F0, 0x40, 0x1FF, true, validTile(3, 0), 8, &nodes), 0x1F0u);
    ASSERT_EQ(nodes.size(), 2u);
    // Past the end of TMEM: stored unsplit, and its upper copy 256 words higher.
    EXPECT_EQ(rangesOf(m),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x10, 0x30}, {0x1F0, 0x230}, {0x2F0, 0x330}}));
    EXPECT_EQ(nodes[1]->start, 0x2F0u);
    // A null list is allowed when the caller does not need the nodes. Without the pair flag only
    // one range is added, giving four.
    m.insertTileToTMEM(6, 0, 4, 0xFF, false, FramebufferTile(), 0, nullptr);
    EXPECT_EQ(m.tmemRanges().size(), 4u);
    for (TMEMRange& n : m.tmemRanges())
        n.used = true;
    // Clears the marks only; the ranges themselves stay.
    m.clearTMEMUse();
    for (const TMEMRange& n : m.tmemRanges())
        EXPECT_FALSE(n.used);
}

TEST(LumoFramebufferManager, DiscardTMEMRanges) {
    using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        const char* what;
        Ranges before;
        // The start is masked and the count may run past the mask, in which case the rest
        // continues at word 0. For 0x1FC with 8 words and mask 0x1FF, the words 0x1FC to 0x200 and
        // 0 to 4 are dropped.
        uint32_t start, count, mask;
        // Stored nodes do not wrap the way the discarded range does. A node from 0x1F0 to 0x230
        // loses only the part below 0x200, although the range also covers words 0 to 0x30.
        Ranges after;
        // A node that was cut no longer has a valid tile, since the tile describes the whole load;
        // an untouched node keeps its own.
        std::vector<bool> keepsTile;
    } cases[] = {
        {"covers the node", {{0x40, 0x80}}, 0x00, 0x100, 0x1FF, {}, {}},
        {"exactly the node", {{0x40, 0x80}}, 0x40, 0x40, 0x1FF, {}, {}},
        {"over its end", {{0x40, 0x80}}, 0x60, 0xA0, 0x1FF, {{0x40, 0x60}}, {false}},
        {"over its start", {{0x40, 0x80}}, 0x00, 0x50, 0x1FF, {{0x50, 0x80}}, {false}},
        {"inside it: split", {{0x40, 0x80}}, 0x50, 0x10, 0x1FF, {{0x40, 0x50}, {0x60, 0x80}}, {false, false}},
        {"touching: untouched", {{0x40, 0x80}}, 0x80, 0x10, 0x1FF, {{0x40, 0x80}}, {true}},
        {"masked start", {{0x40, 0x80}}, 0x240, 0x40, 0x1FF, {}, {}},
        {"wraps at the end of TMEM",
         {{0x0, 0x10}, {0x1F8, 0x200}},
         0x1FC,
         8,
         0x1FF,
         {{0x4, 0x10}, {0x1F8, 0x1FC}},
         {false, false}},
        {"wraps at the half",
         {{0x0, 0x10}, {0xF0, 0x100}},
         0xF8,
         0x10,
         0xFF,
         {{0x8, 0x10}, {0xF0, 0xF8}},
         {false, false}},
        {"a node past the end keeps its part beyond",
         {{0x1F0, 0x230}},
         0x1F0,
         0x40,
         0x1FF,
         {{0x200, 0x230}},
         {false}},
        {"zero words", {{0x40, 0x80}}, 0x50, 0, 0x1FF, {{0x40, 0x80}}, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramebufferManager m;
        // A mask of all ones stores the start as given, and so allows a node that runs past the
        // end of TMEM.
        for (auto [s, e] : c.before)
            m.insertTileToTMEM(9, s, e - s, 0xFFFFFFFF, false, validTile(2, 0), 3, nullptr);
        m.discardTMEMRange(c.start, c.count, c.mask);
        EXPECT_EQ(rangesOf(m), c.after);
        size_t i = 0;
        for (const TMEMRange& n : m.tmemRanges()) {
            EXPECT_EQ(n.tile.isValid(), bool(c.keepsTile[i++]));
            // Both halves of a split keep the copy id and line width of the node they came from.
            EXPECT_EQ(n.tileCopyId, 9u);
            EXPECT_EQ(n.lineWidth, 3u);
        }
    }
}

TEST(LumoFramebufferManager, FindTileInTMEM) {
    auto setup = [](FramebufferManager& m, bool pair, uint8_t fmt = 0) {
        // A tile of 32 x 8 texels at 16 bits fills 8 words a row and 64 words in all, which is the
        // count of 0x40 given here.
        m.insertTileToTMEM(5, 0, 0x40, 0x1FF, pair, validTile(2, fmt, 32, 8), 8, nullptr);
    };
    struct Case {
        const char* what;
        bool pair;
        uint8_t nodeFmt;
        // The line width must scale with the pixel size. The node has 8 words a line at siz 2, so
        // it matches 4 at siz 1 and 16 at siz 3, but not 8 at either.
        uint32_t start, end, lineWidth;
        uint8_t siz, fmt;
        // Go by the cases, not the name: a node without its upper copy answers only when this is
        // true.
        bool requiresPair;
        // Reinterpretation is needed when the siz differs or the format does, except that formats
        // 0 and 5 count as the same on 16-bit texels.
        bool found, reinterpret;
    } cases[] = {
        {"same format", true, 0, 0x10, 0x20, 8, 2, 0, false, true, false},
        {"formats 0 and 5 are one on 16-bit", true, 5, 0x10, 0x20, 8, 2, 0, false, true, false},
        {"formats 5 and 0", true, 0, 0x10, 0x20, 8, 2, 5, false, true, false},
        {"other format", true, 0, 0x10, 0x20, 8, 2, 3, false, true, true},
        {"smaller siz with scaled line", true, 0, 0x10, 0x20, 4, 1, 0, false, true, true},
        {"smaller siz, line not scaled", true, 0, 0x10, 0x20, 8, 1, 0, false, false, false},
        {"larger siz with scaled line", true, 0, 0x10, 0x20, 16, 3, 0, false, true, true},
        {"larger siz, line not scaled", true, 0, 0x10, 0x20, 8, 3, 0, false, false, false},
        {"range beyond the node", true, 0, 0x30, 0x50, 8, 2, 0, false, false, false},
        {"no pair while one is needed", false, 0, 0x10, 0x20, 8, 2, 0, false, false, false},
        {"no pair, requires-pair set", false, 0, 0x10, 0x20, 8, 2, 0, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramebufferManager m;
        setup(m, c.pair, c.nodeFmt);
        const auto r = m.findTileInTMEM(c.start, c.end, c.lineWidth, c.siz, c.fmt, 0, c.requiresPair, false);
        EXPECT_EQ(r.found, c.found);
        EXPECT_FALSE(r.conflict);
        if (!r.found) continue;
        EXPECT_EQ(r.tileCopyId, 5u);
        EXPECT_EQ(r.needsReinterpretation, c.reinterpret);
        EXPECT_EQ(r.lineWidth, 32u);
        EXPECT_EQ(r.height, 8u);
        EXPECT_EQ(r.siz, 2);
        // The offset is linear and not wrapped at the line: 0x10 words give 64 texels, although a
        // line has only 32.
        EXPECT_EQ(r.leftOffset, 0x10u * 4); // four 16-bit texels a word
    }

    // The first covering node decides: when its line width does not scale to the load's pixel
    // size, a later node of that very size gives no answer either.
    {
        FramebufferManager m;
        // This node has 8 words a line at siz 2, so a siz 1 load would need a line of 4. The
        // lookup below asks for 8 and must stop here.
        m.insertTileToTMEM(5, 0, 0x40, 0x1FF, true, validTile(2, 0, 32, 8), 8, nullptr);
        m.insertTileToTMEM(6, 0, 0x40, 0x1FF, true, validTile(1, 0, 32, 8), 8, nullptr);
        EXPECT_FALSE(m.findTileInTMEM(0x10, 0x20, 8, 1, 0, 0, false, false).found);
        FramebufferManager fits; // the same second node alone answers
        fits.insertTileToTMEM(6, 0, 0x40, 0x1FF, true, validTile(1, 0, 32, 8), 8, nullptr);
        EXPECT_TRUE(fits.findTileInTMEM(0x10, 0x20, 8, 1, 0, 0, false, false).found);
    }

    // Conflicts: a used node overlapping the range, or (without an answer) the palette range.
    FramebufferManager m;
    setup(m, true);
    // Only the lower node is marked. Its upper copy at 0x100 to 0x140 stays unused, so it cannot
    // cause the palette conflicts tested below.
    m.tmemRanges().front().used = true;
    EXPECT_TRUE(m.findTileInTMEM(0x10, 0x20, 8, 2, 0, 0, false, false).conflict);
    // The used node ends at 0x40, where this range begins; touching is no conflict.
    EXPECT_FALSE(m.findTileInTMEM(0x40, 0x50, 8, 2, 0, 0, false, false).conflict);
    // Lies in the upper half of TMEM, which holds the palettes. At 16 words a bank from 0x100,
    // bank 2 starts at 0x120 and meets this node, while bank 3 starts at 0x130 and misses it.
    m.insertTileToTMEM(7, 0x120, 8, 0x1FF, false, FramebufferTile(), 0, nullptr);
    m.tmemRanges().back().used = true;
    struct PaletteCase {
        uint8_t siz;
        uint32_t bank;
        bool conflict;
    } palette[] = {{0, 2, true}, {0, 3, false}, {1, 0, true}};
    for (const PaletteCase& p : palette) {
        // The last argument turns the palette check on. The same lookup without it, three lines
        // on, must report no conflict.
        const auto r = m.findTileInTMEM(0x80, 0x90, 8, p.siz, 2, p.bank, false, true);
        EXPECT_FALSE(r.found);
        EXPECT_EQ(r.conflict, p.conflict) << int(p.siz) << " bank " << p.bank;
        EXPECT_FALSE(m.findTileInTMEM(0x80, 0x90, 8, p.siz, 2, p.bank, false, false).conflict);
    }
}

TEST(LumoFramebufferManager, TileCopiesAreReusedOncePerGeneration) {
    FramebufferManager m;
    // A copy is handed out once per generation and matched by allocation size, so 33 x 20 can
    // reuse the copy made for 64 x 32. Among free copies the lowest id comes first; width 65
    // already needs another size.
    struct Step {
        bool resetFirst;
        uint32_t width, height;
        uint64_t id;
    } steps[] = {
        {false, 64, 32, 1},                     // new
        {false, 33, 20, 2},                     // same allocation, but 1 is taken in this generation
        {true, 33, 20, 1},                      // next generation: reuses the first of that size
        {false, 64, 32, 2}, {false, 64, 32, 3}, // both taken: new
        {false, 65, 32, 4},                     // another size
        {true, 1, 1, 5},    {false, 100, 90, 6},
    };
    for (const Step& s : steps) {
        if (s.resetFirst) m.resetOperations();
        EXPECT_EQ(m.findTileCopyId(s.width, s.height), s.id) << s.width << "x" << s.height;
        const auto* copy = m.findTileCopy(s.id);
        ASSERT_NE(copy, nullptr);
        // On reuse the requested size is overwritten, even though the allocation stays as it was.
        EXPECT_EQ(copy->requestedWidth, s.width);
        EXPECT_EQ(copy->requestedHeight, s.height);
        EXPECT_EQ(copy->generation, m.getOperationGeneration());
    }
    EXPECT_EQ(m.getOperationGeneration(), 2u);
    // resetOperations also frees the change pool.
    auto* entry = m.changePool().use(nullptr, false, 16, 16, false);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->inUse);
    m.resetOperations();
    EXPECT_FALSE(entry->inUse);
}

// Guest memory: a block with guard bytes, a readable size that leaves its end outside.
struct Guest {
    std::vector<uint8_t> block = std::vector<uint8_t>(0x100000);
    // Half of the block, so a framebuffer can run past the readable part without leaving the real
    // allocation.
    std::atomic<uint64_t> readable{0x80000};
    // Points at the two members above, which therefore have to be declared first. The atomic makes
    // the struct non-copyable, so the view cannot end up pointing into another object.
    Lumo::GuestMemoryView view{block.data(), &readable};
    Guest() {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = uint8_t(i * 13 + 5);
    }
    // Gives the bytes in console order through the library's own copy, which is the order the
    // uploads are compared in; block itself is in the guest memory's own layout.
    std::vector<uint8_t> consoleBytes(uint32_t address, uint32_t n) const {
        std::vector<uint8_t> out(n);
        tavrin::copy_from_guest(block.data(), 0x80000000u + address, out);
        return out;
    }
};

TEST(LumoFramebufferManager, RAMHashesNoticeCPUWritesInsideTheReadablePart) {
    Guest g;
    FramebufferManager m;
    Framebuffer& a = m.get(0x1000, 2, 32, 8); // 512 bytes
    a.ramCheckBytes = 512;
    // 128 pixels of two bytes over 4 rows are 1024 bytes, so it ends at 0x80300, beyond the
    // readable 0x80000.
    Framebuffer& beyond = m.get(0x7FF00, 2, 128, 4); // runs past the readable size
    beyond.ramCheckBytes = 1024;
    Framebuffer& untracked = m.get(0x3000, 2, 32, 8);
    // Zero bytes to check takes a framebuffer out of the change tracking.
    untracked.ramCheckBytes = 0;
    m.computeRAMHashes(g.view);
    EXPECT_NE(a.ramHash, 0u);
    EXPECT_EQ(beyond.ramHash, 0u);

    // Starts with a wrong entry to show that the call clears the list before filling it.
    std::vector<Framebuffer*> changed{&beyond};
    m.checkRAMChanged(g.view, changed, false);
    EXPECT_TRUE(changed.empty());

    g.block[0x1000 + 511] ^= 0xFF; // the last byte of its RAM image
    g.block[0x1000 + 512] ^= 0xFF; // and one past it (not part of it)
    m.checkRAMChanged(g.view, changed, false);
    EXPECT_EQ(changed, std::vector<Framebuffer*>{&a});
    // The last argument decides whether the new hash is stored. The call before left the old one,
    // so the change is reported again here; after this one it is settled.
    m.checkRAMChanged(g.view, changed, true);
    EXPECT_EQ(changed, std::vector<Framebuffer*>{&a});
    m.checkRAMChanged(g.view, changed, false);
    EXPECT_TRUE(changed.empty());

    // The beyond framebuffer is absent for hashing until the readable size grows over it.
    g.readable.store(0x100000);
    // Its hash was still zero, so the first hash taken over the full range counts as a change.
    m.checkRAMChanged(g.view, changed, true);
    EXPECT_EQ(changed, std::vector<Framebuffer*>{&beyond});

    Lumo::FramebufferRAMBuffer buffer;
    // Shrunk again so that the copy below leaves this framebuffer out. With the untracked one
    // skipped too, only a remains.
    g.readable.store(0x80000);
    m.copyRAMImages(buffer, g.view, 3);
    ASSERT_EQ(buffer.entries().size(), 1u);
    const auto e = buffer.find(3, 0x1000);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->length, 512u);
    // The copied image keeps the block's own byte order, unlike an upload, which is handed over in
    // console order.
    EXPECT_TRUE(std::equal(buffer.bytes(*e), buffer.bytes(*e) + 512, g.block.begin() + 0x1000));
}

TEST(LumoFramebufferManager, UploadRAMChangesWritesOrReplaces) {
    Guest g;
    auto log = std::make_shared<lumo_test::NativeTargetLog>();
    FramebufferManager m;
    // The factory holds its own reference to the log, so each target it makes writes into the one
    // the test reads.
    m.setNativeTargetFactory([log] { return std::make_unique<lumo_test::FakeNativeTarget>(log); });
    Framebuffer& a = m.get(0x1000, 2, 32, 8); // 512 bytes, 256 pixels
    a.ramCheckBytes = 512;
    Framebuffer& depth = m.get(0x2000, 2, 32, 8);
    depth.ramCheckBytes = 512;
    // Besides the address, the format is the only setting that differs from a, and the depth entry
    // at the end depends on it.
    depth.fmt = 5;
    Framebuffer& beyond = m.get(0x7FF00, 2, 128, 4);
    beyond.ramCheckBytes = 1024;
    Lumo::FramebufferGPUContext gpu;

    struct Case {
        const char* what;
        bool alwaysWrite, checkQuarter;
        // Counted in pixels of two bytes. A quarter of the 512-byte image is 128 bytes, so 63
        // pixels make 126 and are written, while 64 make exactly 128 and the framebuffer is
        // replaced.
        uint32_t count; // changed pixels reported
        bool written;
    } cases[] = {
        {"few changes", false, true, 63, true}, // 126 bytes < 128
        {"a quarter", false, true, 64, false},  // 128 bytes: not below
        {"no quarter check", false, false, 256, true},
        {"always write", true, true, 256, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This switch is global to the process, so it is set for each case and turned off after
        // the loop to keep it from reaching other tests.
        Lumo::setAlwaysWriteFramebufferRAMChanges(c.alwaysWrite);
        a.changedBytes = 0;
        log->uploads.clear();
        log->scriptedCounts = {c.count};
        Lumo::FramebufferChangePool pool;
        std::vector<Lumo::FramebufferOperation> ops;
        std::vector<uint32_t> replaced;
        Framebuffer* list[] = {&a, &beyond};
        m.uploadRAMChanges(gpu, list, 2, pool, g.view, c.checkQuarter, ops, replaced);
        ASSERT_EQ(log->uploads.size(), 1u); // the framebuffer beyond the readable part is skipped
        EXPECT_EQ(log->uploads[0].image, g.consoleBytes(0x1000, 512));
        EXPECT_EQ(log->uploads[0].forceFull, c.alwaysWrite);
        EXPECT_EQ(a.changedBytes, c.count * 2);
        if (c.written) {
            ASSERT_EQ(ops.size(), 1u);
            EXPECT_EQ(ops[0].kind, Lumo::FramebufferOperation::WriteChanges);
            EXPECT_EQ(ops[0].writeChanges.address, 0x1000u);
            // The operation names its pool entry by id only, so the pool has to live at least as
            // long as the operations.
            EXPECT_NE(pool.find(ops[0].writeChanges.changePoolId), nullptr);
            EXPECT_TRUE(replaced.empty());
        } else {
            EXPECT_TRUE(ops.empty());
            // A replaced framebuffer is passed back by address and gets no write operation.
            EXPECT_EQ(replaced, std::vector<uint32_t>{0x1000});
        }
    }
    Lumo::setAlwaysWriteFramebufferRAMChanges(false);

    // A depth framebuffer takes a depth pool entry.
    Lumo::FramebufferChangePool pool;
    std::vector<Lumo::FramebufferOperation> ops;
    std::vector<uint32_t> replaced;
    log->uploads.clear();
    // Each case above used up its one scripted count, so this default answers: one pixel is 2
    // bytes, well below the quarter, and the change is written.
    log->defaultCount = 1;
    Framebuffer* list[] = {&depth};
    m.uploadRAMChanges(gpu, list, 1, pool, g.view, true, ops, replaced);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_TRUE(pool.find(ops[0].writeChanges.changePoolId)->depth);
    EXPECT_TRUE(log->uploads[0].change.depth);
    EXPECT_EQ(log->uploads[0].fmt, 5);
}

} // namespace
