// The display processor's modes, colours and scissor: values, the attribute each setter marks,
// the 16-level stacks, reset and the extended reset, alignment of scissors and x origins.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Lumo/rdp.h"
#include "frame_state_driver.h"

namespace {

using Lumo::DrawAttribute;
using Lumo::FixedRect;
using Lumo::RDP;

// The enumerator is the bit's index in the mask, so its value has to stay below 32 for the shift
// to be defined.
uint32_t bit(DrawAttribute a) {
    return 1u << uint32_t(a);
}

// The table tests build a new one for each row, since marks, stacks and extended state would
// otherwise carry over from one row to the next.
struct Fixture : lumo_test::FrameStateDriver {
    // The marks `change` makes, starting from none.
    uint32_t marksOf(const std::function<void(RDP&)>& change) {
        // Earlier marks are dropped, not saved: a setter called before this one no longer counts
        // in the result, and its mark is gone for a later draw too.
        state.changedAttributes = 0;
        change(rdp());
        return state.changedAttributes;
    }
};

// Three stages on one RDP: the fresh state, a full reset after many values were changed, and the
// extended reset, which has to leave ordinary values alone. The checks read entry 0 of the arrays
// directly instead of the current-value getters, so a wrong depth cannot hide a wrong base entry.
TEST(LumoRdpModes, ConstructionAndResetLeaveTheDefaults) {
    Fixture f;
    RDP& r = f.rdp();
    // A depth counts the entries in use, so 1 means that the base entry at index 0 is the current
    // one.
    for (int32_t depth : r.depths)
        EXPECT_EQ(depth, 1);
    // In 10.2 fixed point 8192 is 2048 pixels.
    EXPECT_EQ(r.scissor[0], FixedRect(0, 0, 8192, 8192));
    EXPECT_EQ(r.scissorMode[0], 0);
    for (int i = 1; i < RDP::StackSize; ++i) {
        // Never set: the empty rectangle.
        EXPECT_EQ(r.scissor[i].ulx, 0x7FFFFFFF);
        // With the left edge at the largest integer and the right edge at the smallest, a union by
        // min and max with such an entry gives back the other rectangle unchanged.
        EXPECT_EQ(r.scissor[i].lrx, int32_t(0x80000000));
    }
    // 2048 is the origin that moves nothing; a smaller one shifts the edge by a share of the image
    // width.
    EXPECT_EQ(r.scissorOriginLeft[0], 2048);
    EXPECT_EQ(r.scissorOriginRight[0], 2048);
    EXPECT_EQ(r.rectAlignment, RDP::Alignment());
    EXPECT_EQ(r.scissorAlignment.originLeft, 2048);
    EXPECT_EQ(r.scissorAlignment.offsetBottom, 0);
    // The bounds start at the ends of the integer range, so clamping changes nothing until a bound
    // is set.
    EXPECT_EQ(r.scissorAlignment.minX, INT32_MIN);
    EXPECT_EQ(r.scissorAlignment.maxY, INT32_MAX);
    EXPECT_EQ(r.extendedFlags, 0);
    EXPECT_EQ(r.rectMode, 0);

    // Values set, stacks pushed, extended state changed: reset brings the first entries back.
    r.setEnvColor(0x11223344);
    // The push leaves a second entry on the stack, so the reset has to bring the depth back to 1
    // as well as clear the colour at index 0.
    r.pushEnvColor();
    r.setPrimColor(1, 2, 0x55667788);
    r.setFillColor(9);
    r.setOtherMode(0x300000, 0x20);
    r.setCombine(0x1234);
    r.setConvert(1, 2, 3, 4, 5, 6);
    r.setKeyR(255, 255, 7);
    r.setScissor(1, 4, 4, 40, 40);
    r.setExtendedLOD(true);
    r.setRectMode(2);
    RDP::Alignment moved;
    moved.originLeft = 1024;
    r.setRectAlignment(moved);
    r.setScissorAlignment(moved);
    // If a reset kept these counts, the next words to arrive would be taken for the tail of a
    // command from before it.
    r.commandBufferFilled = 5; // a raw command cut in two
    r.commandBufferMissing = 3;
    r.reset();
    EXPECT_EQ(r.commandBufferFilled, 0u);
    EXPECT_EQ(r.commandBufferMissing, 0u);
    for (int32_t depth : r.depths)
        EXPECT_EQ(depth, 1);
    EXPECT_EQ(r.envColor[0], Lumo::float4());
    EXPECT_EQ(r.primColor[0], Lumo::float4());
    EXPECT_EQ(r.primLOD[0], Lumo::float4());
    EXPECT_EQ(r.fillColor[0], 0u);
    EXPECT_EQ(r.otherMode.high, 0u);
    EXPECT_EQ(r.otherMode.low, 0u);
    EXPECT_EQ(r.combine[0], 0u);
    EXPECT_EQ(r.convertK[5], 0);
    EXPECT_EQ(r.keyCenter[0], 0.0f);
    EXPECT_EQ(r.keyScale[0], 0.0f);
    EXPECT_EQ(r.scissor[0], FixedRect(0, 0, 8192, 8192));
    EXPECT_EQ(r.scissorMode[0], 0);
    EXPECT_EQ(r.extendedFlags, 0);
    EXPECT_EQ(r.rectMode, 0);
    EXPECT_EQ(r.rectAlignment, RDP::Alignment());
    EXPECT_EQ(r.scissorAlignment, RDP::Alignment());

    // The extended reset alone: only the per-frame state.
    r.setScissor(1, 4, 4, 40, 40, moved);
    r.setExtendedUpscale(true);
    r.setRectAlignment(moved);
    r.setRectMode(1);
    r.setFillColor(5);
    r.resetExtended();
    // The origin stored with the scissor goes back to 2048, while the rectangle that was computed
    // with it stays, as the last check of this test shows.
    EXPECT_EQ(r.scissorOriginLeft[0], 2048);
    EXPECT_EQ(r.extendedFlags, 0);
    EXPECT_EQ(r.rectAlignment, RDP::Alignment());
    EXPECT_EQ(r.rectMode, 0);
    EXPECT_EQ(r.fillColor[0], 5u);
    EXPECT_EQ(r.scissor[0].ulx, 4); // set with origin 1024 on an image 0 pixels wide
}

// Floats are compared exactly, so a setter that rounds in another order, such as multiplying by a
// reciprocal instead of dividing, can fail here although the colour looks the same.
TEST(LumoRdpModes, SettersStoreTheirValues) {
    Fixture f;
    RDP& r = f.rdp();
    // Red is the top byte and alpha the lowest: FF, 80, 40 and 00 become 1, 128/255, 64/255 and 0.
    r.setEnvColor(0xFF804000);
    EXPECT_EQ(r.currentEnvColor().x, 1.0f);
    EXPECT_EQ(r.currentEnvColor().y, float(0x80) / 255.0f);
    EXPECT_EQ(r.currentEnvColor().z, float(0x40) / 255.0f);
    EXPECT_EQ(r.currentEnvColor().w, 0.0f);
    // The two LOD arguments have different scales: 128 / 256 and 16 / 32 both give 0.5.
    r.setPrimColor(128, 16, 0x000000FF);
    EXPECT_EQ(r.currentPrimColor().w, 1.0f);
    EXPECT_EQ(r.currentPrimLOD().x, 0.5f);
    EXPECT_EQ(r.currentPrimLOD().y, 0.5f);
    r.setBlendColor(0x01020304);
    EXPECT_EQ(r.currentBlendColor().x, 1.0f / 255.0f);
    r.setFogColor(0x0A000000);
    EXPECT_EQ(r.currentFogColor().x, 10.0f / 255.0f);
    r.setFillColor(0xFFFEFFFE);
    EXPECT_EQ(r.currentFillColor(), 0xFFFEFFFEu);
    // The 15 bits kept are shifted left by 3 to an 18-bit depth and divided by 2^18 - 1 = 262143.
    // So 0xFFFF becomes 0x7FFF, then 262136, which ends just under 1.0.
    r.setPrimDepth(0xFFFF, 65535); // the top bit of z is dropped
    EXPECT_EQ(r.currentPrimDepth().x, float(0x7FFF << 3) * (1.0f / 262143.0f));
    EXPECT_EQ(r.currentPrimDepth().y, 1.0f);
    r.setPrimDepth(0x1000, 0);
    EXPECT_EQ(r.currentPrimDepth().x, float(0x8000) * (1.0f / 262143.0f));
    r.setConvert(1, 2, 3, 4, 5, 511);
    EXPECT_EQ(r.convertK[5], 511);
    // The two calls fill one shared vector: red goes to component 0, green and blue to 1 and 2, so
    // the second call must leave component 0 as the first one set it.
    r.setKeyR(51, 102, 0xFFF);
    r.setKeyGB(153, 204, 0xFFF, 255, 0);
    EXPECT_EQ(r.keyCenter[0], 51.0f / 255.0f);
    EXPECT_EQ(r.keyScale[0], 102.0f / 255.0f);
    EXPECT_EQ(r.keyCenter[1], 153.0f / 255.0f);
    EXPECT_EQ(r.keyScale[1], 204.0f / 255.0f);
    EXPECT_EQ(r.keyCenter[2], 1.0f);
    EXPECT_EQ(r.keyScale[2], 0.0f);
    EXPECT_EQ(r.keyCenter[3], 0.0f); // the widths are not kept
    EXPECT_EQ(r.keyScale[3], 0.0f);
    r.setCombine(0x11223344AABBCCDDull);
    EXPECT_EQ(r.currentCombine(), 0x11223344AABBCCDDull);
    r.setExtendedFilter(2);
    r.setExtendedLOD(true);
    r.setExtendedUpscale(true);
    // The filter takes bits 1 and 2, between upscale in bit 0 and LOD in bit 3: (2 << 1) | 1 | 8 =
    // 0x0D.
    EXPECT_EQ(r.extendedFlags, 0x0D);
    r.setExtendedFilter(1);
    r.setExtendedUpscale(false);
    // Going from filter 2 to 1 shows that the old field is cleared first: (1 << 1) | 8 = 0x0A,
    // where a plain OR would leave 0x0E.
    EXPECT_EQ(r.extendedFlags, 0x0A);

    // The draw status takes the current entries at the next draw.
    f.triangles(1);
    const Lumo::DrawStatus& s = f.state.drawStatus;
    // The 64-bit combine value is split into two words with the low one first.
    EXPECT_EQ(s.combine[0], 0xAABBCCDDu);
    EXPECT_EQ(s.combine[1], 0x11223344u);
    EXPECT_EQ(s.primLOD.x, 0.5f);
    EXPECT_EQ(s.primDepth.x, float(0x8000) * (1.0f / 262143.0f));
    EXPECT_EQ(s.fillColor, 0xFFFEFFFEu);
    EXPECT_EQ(s.keyCenter[2], 1.0f);
    EXPECT_EQ(s.extendedRenderFlags, 0x0A);
}

// The expected marks are whole masks compared for equality, so marking too much fails just like
// marking too little. setCombine and setOtherMode mark only a changed value; the colour, depth,
// convert, key and extended flag setters mark even when zero is written over zero.
TEST(LumoRdpModes, EachSetterMarksItsAttribute) {
    struct Case {
        const char* name;
        std::function<void(RDP&)> change;
        uint32_t marks;
    };
    // Some of the lambdas below capture this by reference, so it has to live as long as the table.
    RDP::Alignment moved;
    moved.originRight = 512;
    const std::vector<Case> cases = {
        {"setScissor", [](RDP& r) { r.setScissor(0, 0, 0, 4, 4); }, bit(DrawAttribute::Scissor)},
        {"setScissor with alignment", [&](RDP& r) { r.setScissor(0, 0, 0, 4, 4, moved); },
         bit(DrawAttribute::Scissor)},
        {"setCombine, changed", [](RDP& r) { r.setCombine(5); }, bit(DrawAttribute::Combine)},
        {"setCombine, the same", [](RDP& r) { r.setCombine(0); }, 0},
        {"setOtherMode, changed high", [](RDP& r) { r.setOtherMode(1, 0); }, bit(DrawAttribute::OtherMode)},
        {"setOtherMode, changed low", [](RDP& r) { r.setOtherMode(0, 1); }, bit(DrawAttribute::OtherMode)},
        {"setOtherMode, the same", [](RDP& r) { r.setOtherMode(0, 0); }, 0},
        {"setPrimColor", [](RDP& r) { r.setPrimColor(0, 0, 0); }, bit(DrawAttribute::PrimColor)},
        {"setEnvColor", [](RDP& r) { r.setEnvColor(0); }, bit(DrawAttribute::EnvColor)},
        {"setFogColor", [](RDP& r) { r.setFogColor(0); }, bit(DrawAttribute::FogColor)},
        {"setFillColor", [](RDP& r) { r.setFillColor(0); }, bit(DrawAttribute::FillColor)},
        {"setBlendColor", [](RDP& r) { r.setBlendColor(0); }, bit(DrawAttribute::BlendColor)},
        {"setPrimDepth", [](RDP& r) { r.setPrimDepth(0, 0); }, bit(DrawAttribute::PrimDepth)},
        {"setConvert", [](RDP& r) { r.setConvert(0, 0, 0, 0, 0, 0); }, bit(DrawAttribute::Convert)},
        {"setKeyR", [](RDP& r) { r.setKeyR(0, 0, 0); }, bit(DrawAttribute::Key)},
        {"setKeyGB", [](RDP& r) { r.setKeyGB(0, 0, 0, 0, 0); }, bit(DrawAttribute::Key)},
        {"setExtendedUpscale", [](RDP& r) { r.setExtendedUpscale(false); },
         bit(DrawAttribute::ExtendedRenderFlags)},
        {"setExtendedFilter", [](RDP& r) { r.setExtendedFilter(0); },
         bit(DrawAttribute::ExtendedRenderFlags)},
        {"setExtendedLOD", [](RDP& r) { r.setExtendedLOD(false); }, bit(DrawAttribute::ExtendedRenderFlags)},
        {"alignments and rectangle mode",
         [&](RDP& r) {
             // These values act when a later scissor or rectangle is set up, so there is no
             // attribute to mark yet.
             r.setRectAlignment(moved);
             r.setScissorAlignment(moved);
             r.setRectMode(3);
         },
         0},
        {"pushes",
         [](RDP& r) {
             // A push leaves the current value as it was, so the next draw has nothing new to pick
             // up.
             r.pushCombine();
             r.pushEnvColor();
             r.pushPrimColor();
             r.pushBlendColor();
             r.pushFogColor();
             r.pushFillColor();
             r.pushScissor();
         },
         0},
    };
    for (const Case& c : cases) {
        // The rows named "the same" need the initial zeros: on a shared fixture, setCombine(0)
        // after setCombine(5) would be a change and would mark.
        Fixture f;
        EXPECT_EQ(f.marksOf(c.change), c.marks) << c.name;
    }
}

// One walk serves seven stacks because the table turns each into a stack of integers: set stores v
// in the current entry and value reads it back. The walk climbs with the values 1 to 16, tries one
// push too many, comes down again and tries one pop too many.
TEST(LumoRdpModes, StacksHoldSixteenLevelsAndPopsMark) {
    struct Stack {
        const char* name;
        // Index of this stack in depths; it has to match the push and pop of the same row.
        RDP::Stack which;
        // The values run from 1 to 16 and fit in one colour byte. Colour rows put v in the red
        // byte; reading back multiplies by 255 and adds 0.5 before truncating, so a rounding error
        // in v / 255 cannot turn 7 into 6.
        std::function<void(RDP&, uint32_t)> set;
        std::function<void(RDP&)> push, pop;
        std::function<uint32_t(const RDP&)> value;
        DrawAttribute mark;
    };
    const std::vector<Stack> stacks = {
        {"combine", RDP::CombineStack, [](RDP& r, uint32_t v) { r.setCombine(v); }, &RDP::pushCombine,
         &RDP::popCombine, [](const RDP& r) { return uint32_t(r.currentCombine()); }, DrawAttribute::Combine},
        {"env", RDP::EnvColorStack, [](RDP& r, uint32_t v) { r.setEnvColor(v << 24); }, &RDP::pushEnvColor,
         &RDP::popEnvColor, [](const RDP& r) { return uint32_t(r.currentEnvColor().x * 255.0f + 0.5f); },
         DrawAttribute::EnvColor},
        {"prim", RDP::PrimColorStack, [](RDP& r, uint32_t v) { r.setPrimColor(uint8_t(v), 0, v << 24); },
         &RDP::pushPrimColor, &RDP::popPrimColor,
         [](const RDP& r) {
             // Colour and LOD move together.
             const uint32_t color = uint32_t(r.currentPrimColor().x * 255.0f + 0.5f);
             const uint32_t lod = uint32_t(r.currentPrimLOD().x * 256.0f + 0.5f);
             // 0xDEAD lies outside 1 to 16, so a colour and LOD that came apart fail the
             // comparison at whatever level.
             return color == lod ? color : 0xDEAD;
         },
         DrawAttribute::PrimColor},
        {"blend", RDP::BlendColorStack, [](RDP& r, uint32_t v) { r.setBlendColor(v << 24); },
         &RDP::pushBlendColor, &RDP::popBlendColor,
         [](const RDP& r) { return uint32_t(r.currentBlendColor().x * 255.0f + 0.5f); },
         DrawAttribute::BlendColor},
        {"fog", RDP::FogColorStack, [](RDP& r, uint32_t v) { r.setFogColor(v << 24); }, &RDP::pushFogColor,
         &RDP::popFogColor, [](const RDP& r) { return uint32_t(r.currentFogColor().x * 255.0f + 0.5f); },
         DrawAttribute::FogColor},
        {"fill", RDP::FillColorStack, [](RDP& r, uint32_t v) { r.setFillColor(v); }, &RDP::pushFillColor,
         &RDP::popFillColor, [](const RDP& r) { return r.currentFillColor(); }, DrawAttribute::FillColor},
        {"scissor", RDP::ScissorStack,
         [](RDP& r, uint32_t v) {
             RDP::Alignment a;
             // No colour image is set here, so the width is 0 and this origin is stored without
             // moving the left edge. With a real width ulx would no longer equal v.
             a.originLeft = uint16_t(v);
             r.setScissor(uint8_t(v & 3), int32_t(v), 0, 100, 100, a);
         },
         &RDP::pushScissor, &RDP::popScissor,
         [](const RDP& r) {
             // Rectangle, mode and origins move together.
             const uint32_t v = uint32_t(r.currentScissor().ulx);
             // The mode alone could not tell the levels apart, since v & 3 repeats after four of
             // them; the edge and the origin can.
             const bool same = r.currentScissorOriginLeft() == v && r.currentScissorMode() == (v & 3);
             return same ? v : 0xDEAD;
         },
         DrawAttribute::Scissor},
    };
    for (const Stack& s : stacks) {
        SCOPED_TRACE(s.name);
        Fixture f;
        RDP& r = f.rdp();
        // Level i holds value i + 1.
        s.set(r, 1);
        for (uint32_t level = 1; level < 16; ++level) {
            // marksOf clears what the preceding set has marked, so the 0 is the push's own result.
            EXPECT_EQ(f.marksOf(s.push), 0u);
            EXPECT_EQ(s.value(r), level); // a push copies the current entry
            // This has to write the new top entry only. Damage to the entry below would show on
            // the way down, when the pops bring it back.
            s.set(r, level + 1);
        }
        EXPECT_EQ(r.depths[s.which], 16);
        EXPECT_EQ(f.marksOf(s.push), 0u); // full: nothing happens
        EXPECT_EQ(r.depths[s.which], 16);
        EXPECT_EQ(s.value(r), 16u);
        // The unsigned counter ends at 0, where the condition stops the loop before it could wrap.
        // A pop changes the current value, which is why it marks while a push does not.
        for (uint32_t level = 15; level >= 1; --level) {
            EXPECT_EQ(f.marksOf(s.pop), bit(s.mark));
            EXPECT_EQ(s.value(r), level);
        }
        EXPECT_EQ(r.depths[s.which], 1);
        EXPECT_EQ(f.marksOf(s.pop), 0u); // at one level: nothing, no mark
        EXPECT_EQ(r.depths[s.which], 1);
        EXPECT_EQ(s.value(r), 1u);
    }
    // Prim depth has no stack: its depth stays 1.
    Fixture f;
    f.rdp().setPrimDepth(1, 1);
    EXPECT_EQ(f.rdp().depths[RDP::PrimDepthStack], 1);
}

// An origin shifts its edge by (width * origin) >> 8 quarter pixels: on 320 pixels 1024 gives
// 1280, the whole width, and 512 gives 640, half of it. The left origin moves the left edge and
// the right origin the right edge; top and bottom have offsets and bounds but no origin.
TEST(LumoRdpModes, ScissorsAndOriginsFollowTheAlignment) {
    struct Case {
        const char* name;
        RDP::Alignment alignment;
        FixedRect expected;
    };
    // Starts from the default alignment, which moves nothing, so a case depends on just the fields
    // its lambda sets.
    auto with = [](auto change) {
        RDP::Alignment a;
        change(a);
        return a;
    };
    // A 320-pixel colour image; scissor (8, 4)-(1200, 900) in 10.2.
    const Case cases[] = {
        {"default: nothing moves", RDP::Alignment(), FixedRect(8, 4, 1200, 900)},
        {"right origin 1024: the whole width", with([](RDP::Alignment& a) { a.originRight = 1024; }),
         FixedRect(8, 4, 1200 + 1280, 900)},
        {"left origin 512: half the width", with([](RDP::Alignment& a) { a.originLeft = 512; }),
         FixedRect(8 + 640, 4, 1200, 900)},
        {"offsets", with([](RDP::Alignment& a) {
             // Offsets are quarter pixels added to their own edge: 8 - 8 = 0, 4 + 4 = 8, 1200 + 16
             // = 1216 and 900 - 4 = 896.
             a.offsetLeft = -8;
             a.offsetTop = 4;
             a.offsetRight = 16;
             a.offsetBottom = -4;
         }),
         FixedRect(0, 8, 1216, 896)},
        {"bounds clamp", with([](RDP::Alignment& a) {
             // The upper left is raised from (8, 4) to (100, 10) and the lower right lowered from
             // (1200, 900) to (1000, 500).
             a.minX = 100;
             a.maxX = 1000;
             a.minY = 10;
             a.maxY = 500;
         }),
         FixedRect(100, 10, 1000, 500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        RDP& r = f.rdp();
        // The image comes before the scissor because the rectangle is stored already moved, using
        // the width known at that time.
        r.setColorImage(0, 2, 320, 0x100000);
        r.setScissor(2, 8, 4, 1200, 900, c.alignment);
        EXPECT_EQ(r.currentScissor(), c.expected);
        EXPECT_EQ(r.currentScissorMode(), 2);
        EXPECT_EQ(r.currentScissorOriginLeft(), c.alignment.originLeft);
        EXPECT_EQ(r.currentScissorOriginRight(), c.alignment.originRight);
        // The form without an alignment uses the scissor alignment.
        r.setScissorAlignment(c.alignment);
        r.setScissor(2, 8, 4, 1200, 900);
        EXPECT_EQ(r.currentScissor(), c.expected);
    }
    Fixture f;
    f.rdp().setColorImage(0, 2, 320, 0x100000);
    EXPECT_EQ(f.rdp().applyOrigin(100, 1024), 100 + 1280);
    EXPECT_EQ(f.rdp().applyOrigin(100, 0), 100);
    // The largest origin that still moves: 320 * 2047 = 655040, and the shift cuts 2558.75 down to
    // 2558.
    EXPECT_EQ(f.rdp().applyOrigin(100, 2047), 100 + ((320 * 2047) >> 8));
    EXPECT_EQ(f.rdp().applyOrigin(100, 2048), 100);
    EXPECT_EQ(f.rdp().applyOrigin(100, 0xFFFF), 100);
}

} // namespace
