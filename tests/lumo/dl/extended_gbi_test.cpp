// The extended command set: the control command that switches it on under an opcode of the list's
// choosing, its flag write, call and branch, the dispatcher and the commands that act on the RSP
// and the frame state, over lists written by the display-list builder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dl_builder.h"
#include "frame_state_driver.h"

namespace {

using Lumo::GBIUCode;
using namespace lumo_test::gbi;
using lumo_test::gbi::ext::GroupFields;

// The addresses keep text, data, lists and records apart in the synthetic memory. Second lists go
// to ListAddress + 0x800 and called lists to + 0x1000 and + 0x2000, all still below RecordAddress.
constexpr uint32_t TextAddress = 0x10000;
constexpr uint32_t DataAddress = 0x20000;
constexpr uint32_t ListAddress = 0x40000;
constexpr uint32_t RecordAddress = 0x60000;
constexpr uint8_t Op = 0x44; // the extended opcode these lists choose

// One frame state with a microcode loaded, and the list encodings that fit it. The state outlives
// run(), so a test can run a second list and see what the first one left behind.
struct ListRun {
    // The RSP is reset before the microcode is selected, so each test starts from single-entry
    // stacks. F3DEX2 alone selects the F3DEX2 encodings; another value gets those of F3D.
    explicit ListRun(GBIUCode ucode = GBIUCode::F3DEX2) {
        d.emulatorConfig.framebufferRenderToRAM = false;
        d.rsp().reset();
        d.interpreter.loadUCodeGBI(TextAddress, DataAddress, true, Lumo::GBIManager::descriptorFor(ucode));
        f3dex2Style = ucode == GBIUCode::F3DEX2;
    }
    // The opcode that carries the control command differs by style. A control command under the
    // other style's opcode is not recognised, which the last case of MagicAndSubCommands checks.
    uint8_t controlOpcode() const { return f3dex2Style ? 0xE0 : 0x00; }
    Command end() const { return f3dex2Style ? f3dex2::endDisplayList() : f3d::endDisplayList(); }
    Command segment(uint32_t index, uint32_t base) const {
        return f3dex2Style ? f3dex2::segment(index, base) : f3d::segment(index, base);
    }
    // The list with the extended set enabled under `Op` in front.
    ListBuilder enabled() const {
        ListBuilder list;
        list << ext::enable(controlOpcode(), Op);
        return list;
    }
    // The list is taken by value: the end command goes onto the copy, so a caller can run the same
    // builder twice without collecting end commands. An earlier list at the same address is
    // overwritten.
    void run(ListBuilder list, uint32_t address = ListAddress) {
        list << end();
        list.place(d.rdram.data(), address);
        d.interpreter.runDisplayList(address, reinterpret_cast<Lumo::DisplayList*>(d.rdram.data() + address));
    }
    // Reads the word in host byte order, the form in which the flag write leaves its 1. The copy
    // avoids an aliased or misaligned read through a cast pointer.
    uint32_t word(uint32_t address) const {
        uint32_t value;
        std::memcpy(&value, d.rdram.data() + address, 4);
        return value;
    }
    Lumo::RSP& rsp() { return d.rsp(); }
    Lumo::State& state() { return d.state; }

    lumo_test::FrameStateDriver d;
    bool f3dex2Style = true;
};

TEST(ExtendedGBIControl, MagicAndSubCommands) {
    // The three letters give 0x4C, 0x55 and 0x64, so the magic is 0x4C5564. The "wrong magic" case
    // below uses 0x4C5565, one too high, with an otherwise valid enable.
    EXPECT_EQ(ExtendedMagic, (uint32_t('L') << 16) | (uint32_t('U') << 8) | uint32_t('d'));
    struct Case {
        const char* name;
        Command command;
        uint8_t opcodeAfter;
    };
    // The sub-command number sits in the top four bits of w1 and its argument below it. Only the
    // argument's low byte becomes the opcode, so 0x1234 enables 0x34, and a zero argument leaves
    // the set disabled.
    const Case cases[] = {
        {"sub 1 enables", ext::enable(0xE0, Op), Op},
        {"sub 1 with 0 leaves it off", ext::enable(0xE0, 0), 0},
        {"sub 1 takes the low byte", ext::control(0xE0, 1, 0x1234), 0x34},
        {"wrong magic", Command{0xE0000000u | 0x4C5565u, (1u << 28) | Op}, 0},
        {"F3D opcode in an F3DEX2 list", ext::enable(0x00, Op), 0},
    };
    // Each case gets a fresh ListRun; otherwise the opcode enabled by one case would still be set
    // when a later case expects 0.
    for (const Case& c : cases) {
        ListRun r;
        ListBuilder list;
        list << c.command;
        r.run(list);
        EXPECT_EQ(r.d.interpreter.extendedOpcode, c.opcodeAfter) << c.name;
    }
    // Sub 2 switches it off; subs 5 to 15 change nothing and the list goes on.
    for (uint32_t sub = 2; sub < 16; ++sub) {
        // Subs 3 and 4 belong to neither group named above, so the expectations of this loop do
        // not apply to them.
        if (sub == 3 || sub == 4) continue;
        ListRun r;
        ListBuilder list;
        // The segment write behind the control command is the probe: segment 1 reads 0x777 only if
        // the interpreter went on to the next command after the sub-command.
        list << ext::enable(0xE0, Op) << ext::control(0xE0, sub, ListAddress) << r.segment(1, 0x777);
        r.run(list);
        EXPECT_EQ(r.d.interpreter.extendedOpcode, sub == 2 ? 0 : Op) << sub;
        EXPECT_EQ(r.rsp().segments[1], 0x777u) << sub;
    }
}

// Runs the same scenario under both control opcodes. Each list writes a different segment
// register, so the registers show afterwards which lists ran and where control returned.
TEST(ExtendedGBIControl, FlagWriteCallAndBranch) {
    for (const GBIUCode ucode : {GBIUCode::F3D, GBIUCode::F3DEX2}) {
        ListRun r(ucode);
        const uint8_t op = r.controlOpcode();
        constexpr uint32_t Called = ListAddress + 0x1000, Branched = ListAddress + 0x2000;
        ListBuilder called, branched, main;
        called << r.segment(2, 0x200) << r.end();
        called.place(r.d.rdram.data(), Called);
        branched << r.segment(3, 0x300) << r.end();
        branched.place(r.d.rdram.data(), Branched);
        // Segment 5 must be set before the run because the flag address is segmented: 0x05000100
        // becomes 0x5FF00 + 0x100 = 0x60000, which is RecordAddress.
        r.rsp().setSegment(5, RecordAddress - 0x100);
        // The call returns here for the write to segment 4, while the branch does not return: the
        // end of the branched list finishes the whole run, so segment 6 keeps its reset value.
        main << ext::writeFlag(op, 0x05000100) << ext::call(op, Called) << r.segment(4, 0x400)
             << ext::branch(op, Branched) << r.segment(6, 0x600);
        r.run(main);
        EXPECT_EQ(r.word(RecordAddress), 1u);
        EXPECT_EQ(r.rsp().segments[2], 0x200u); // called
        EXPECT_EQ(r.rsp().segments[4], 0x400u); // returned after the call
        EXPECT_EQ(r.rsp().segments[3], 0x300u); // branched
        EXPECT_EQ(r.rsp().segments[6], 0u);     // not reached after the branch
    }
}

TEST(ExtendedGBIControl, UnalignedListsRunFromTheCommandWordThatHoldsThem) {
    // The RSP's DMA ignores an address's low three bits: a task's list, a call and a branch at
    // unaligned (direct) addresses run from the aligned word below.
    ListRun r;
    const uint8_t op = r.controlOpcode();
    // Direct addressing lets the call and the branch name their targets with bit 31 set instead of
    // through a segment register.
    r.state().setDirectAddressing(true);
    constexpr uint32_t Called = ListAddress + 0x1000, Branched = ListAddress + 0x2000;
    ListBuilder called, branched, main;
    called << r.segment(2, 0x200) << r.end();
    called.place(r.d.rdram.data(), Called);
    branched << r.segment(3, 0x300) << r.end();
    branched.place(r.d.rdram.data(), Branched);
    // Called + 3 is 0x41003 and runs from 0x41000; Branched + 5 is 0x42005 and runs from 0x42000.
    // The end is written here because this list is run without ListRun::run, which would append
    // it.
    main << r.segment(1, 0x100) << ext::call(op, 0x80000000u | (Called + 3))
         << f3dex2::displayList(0x80000000u | (Branched + 5), true) << r.segment(6, 0x600) << r.end();
    main.place(r.d.rdram.data(), ListAddress);
    // The start address is four bytes into the first command. Segment 1 receives its value only if
    // the run steps back to ListAddress and decodes that command whole.
    r.d.interpreter.runDisplayList(ListAddress + 4,
                                   reinterpret_cast<Lumo::DisplayList*>(r.d.rdram.data() + ListAddress + 4));
    EXPECT_EQ(r.rsp().segments[1], 0x100u);
    EXPECT_EQ(r.rsp().segments[2], 0x200u);
    EXPECT_EQ(r.rsp().segments[3], 0x300u);
    EXPECT_EQ(r.rsp().segments[6], 0u);
}

TEST(ExtendedGBIControl, TargetsOutsideGuestMemoryAreIgnored) {
    ListRun r;
    const uint8_t op = r.controlOpcode();
    r.state().setDirectAddressing(true);
    r.rsp().setSegment(7, 0xFF000000u);
    // The target's low 24 bits are zero, so a flag write wrapped into the memory block would land
    // at its start. The first 64 bytes are kept to show that nothing was written there.
    const std::vector<uint8_t> before(r.d.rdram.begin(), r.d.rdram.begin() + 64);
    ListBuilder list;
    // With extended addressing these resolve to 0x7F000000 and beyond: not guest memory.
    list << ext::writeFlag(op, 0x07000000) << ext::call(op, 0x07000000) << ext::branch(op, 0x07000010)
         << r.segment(1, 0x111);
    // After an ignored call or branch the list continues with the next command, so segment 1 is
    // still written. The ignored call must not leave a return address on the stack either.
    r.run(list);
    EXPECT_EQ(r.rsp().segments[1], 0x111u);
    EXPECT_TRUE(r.state().callStack.empty());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), r.d.rdram.begin()));
}

TEST(ExtendedGBIDispatch, UnknownIdsAndLongCommands) {
    ListRun r;
    ListBuilder list = r.enabled();
    // An unknown id, whether just past the known range or the largest 24-bit value, takes up one
    // command and does nothing, so the segment write behind the two still runs.
    list << ext::command(Op, 52, 0) << ext::command(Op, 0xFFFFFF, 0) << r.segment(1, 0x100);
    // Command 4 takes two words: the second (here shaped like a segment command) is its data,
    // the third runs.
    std::vector<Command> viewport = ext::viewportAligned(Op, 0, RecordAddress);
    // The data word is disguised as a write of 0x222 to segment 2. If the dispatcher failed to
    // take it along with command 4, it would run as a command and segment 2 would no longer be 0.
    viewport[1].w0 = r.segment(2, 0).w0;
    viewport[1].w1 = 0x222;
    list << viewport << r.segment(3, 0x333);
    r.run(list);
    EXPECT_EQ(r.rsp().segments[1], 0x100u);
    EXPECT_EQ(r.rsp().segments[2], 0u);
    EXPECT_EQ(r.rsp().segments[3], 0x333u);
}

// The strength is sent in units of 1/1024: 512 gives 0.5 and 256 gives 0.25. The second list
// carries no enable command, so it takes effect only while the opcode from the first list is still
// set.
TEST(ExtendedGBIDispatch, OpcodeStaysExtendedUntilTheFullSync) {
    ListRun r;
    ListBuilder list = r.enabled();
    list << ext::ditherNoiseStrength(Op, 512);
    r.run(list);
    EXPECT_EQ(r.state().extended.ditherNoiseStrength, 0.5f);
    ListBuilder later;
    later << ext::ditherNoiseStrength(Op, 256);
    r.run(later, ListAddress + 0x800);
    EXPECT_EQ(r.state().extended.ditherNoiseStrength, 0.25f);
    // The full sync clears the opcode and puts the strength back to 1.0. Running the same list
    // again then leaves 1.0 in place, since opcode 0x44 no longer leads to the extended set.
    r.state().fullSync();
    EXPECT_EQ(r.d.interpreter.extendedOpcode, 0);
    EXPECT_EQ(r.state().extended.ditherNoiseStrength, 1.0f);
    r.run(later, ListAddress + 0x800);
    EXPECT_EQ(r.state().extended.ditherNoiseStrength, 1.0f);
}

TEST(ExtendedGBICommands, FrameStateValues) {
    ListRun r;
    EXPECT_EQ(r.state().extended.screenVector.x, 8092.0f);
    EXPECT_EQ(r.state().extended.screenVector.y, 8092.0f);
    ListBuilder list = r.enabled();
    // The wrap values are signed and in quarter units: 256 becomes 64.0, 128 becomes 32.0, and
    // 0xFFFC in the second list is -4 and becomes -1.0.
    list << ext::texcoordWrap(Op, 256, 128) << ext::framerate(Op, 30) << ext::renderToRAM(Op, true)
         << ext::extendedAddressing(Op, true);
    r.run(list);
    // This is a reference into the state, so the checks after the second run read the updated
    // values through it.
    const Lumo::State::ExtendedValues& e = r.state().extended;
    EXPECT_EQ(e.screenVector.x, 64.0f);
    EXPECT_EQ(e.screenVector.y, 32.0f);
    EXPECT_EQ(e.refreshRateOverride, 30);
    EXPECT_EQ(e.renderToRAMOverride, 1);
    EXPECT_TRUE(e.directAddressing);
    ListBuilder negative = r.enabled();
    negative << ext::texcoordWrap(Op, int16_t(0xFFFC), 0) << ext::extendedAddressing(Op, false);
    r.run(negative, ListAddress + 0x800);
    EXPECT_EQ(e.screenVector.x, -1.0f);
    EXPECT_EQ(e.screenVector.y, 0.0f);
    EXPECT_FALSE(e.directAddressing);
}

// Sets one field of the group command at a time and reads it back through a pointer to member, so
// a field decoded from the wrong bits shows up under its own name.
TEST(ExtendedGBICommands, MatrixGroupFields) {
    struct Case {
        const char* name;
        GroupFields fields;
        uint8_t Lumo::TransformGroup::*member;
        uint8_t value;
    };
    // Starts from default fields and lets the setter change one of them; a default field decodes
    // to 0.
    auto with = [](auto setter) {
        GroupFields g;
        setter(g);
        return g;
    };
    const Case cases[] = {
        {"flag", with([](GroupFields& g) { g.flag = 1; }), &Lumo::TransformGroup::flag, 1},
        {"position", with([](GroupFields& g) { g.position = 3; }), &Lumo::TransformGroup::pos, 3},
        {"rotation", with([](GroupFields& g) { g.rotation = 2; }), &Lumo::TransformGroup::rot, 2},
        {"scale", with([](GroupFields& g) { g.scale = 1; }), &Lumo::TransformGroup::sca, 1},
        {"skew", with([](GroupFields& g) { g.skew = 3; }), &Lumo::TransformGroup::skew, 3},
        {"perspective", with([](GroupFields& g) { g.perspective = 2; }), &Lumo::TransformGroup::persp, 2},
        {"vertex", with([](GroupFields& g) { g.vertex = 1; }), &Lumo::TransformGroup::vert, 1},
        {"tile", with([](GroupFields& g) { g.tile = 3; }), &Lumo::TransformGroup::tile, 3},
        {"order", with([](GroupFields& g) { g.order = 2; }), &Lumo::TransformGroup::order, 2},
        {"editable", with([](GroupFields& g) { g.editable = 1; }), &Lumo::TransformGroup::edit, 1},
        {"aspect", with([](GroupFields& g) { g.aspect = 3; }), &Lumo::TransformGroup::aspect, 3},
        {"texcoord", with([](GroupFields& g) { g.texcoord = 2; }), &Lumo::TransformGroup::tc, 2},
        {"lookAt", with([](GroupFields& g) { g.lookAt = 1; }), &Lumo::TransformGroup::lookAt, 1},
    };
    for (const Case& c : cases) {
        ListRun r;
        ListBuilder list = r.enabled();
        // The two flags ask for a push and choose the world stack. The push leaves the base group
        // at index 0 and the new one at index 1, hence the count of 2.
        list << ext::matrixGroup(Op, 0x1234, true, false, c.fields);
        r.run(list);
        const Lumo::RSP::GroupStack& world = r.rsp().worldGroups;
        ASSERT_EQ(world.count, 2) << c.name;
        const Lumo::TransformGroup& top = world.groups[1];
        EXPECT_EQ(top.id, 0x1234u) << c.name;
        EXPECT_EQ(top.*c.member, c.value) << c.name;
        // Every other field is 0.
        uint32_t sum = top.flag + top.pos + top.rot + top.sca + top.skew + top.persp + top.vert + top.tc +
                       top.tile + top.lookAt + top.order + top.aspect + top.edit;
        // The fields are unsigned, so bits that leak into a neighbouring field can only raise the
        // sum above the expected value.
        EXPECT_EQ(sum, c.value) << c.name;
    }
}

// Pushes of projection and world groups, then pops of id 13: its projection flag (bit 8 of w1,
// beside the count) chooses the stack, so a projection group pushed is popped again.
TEST(ExtendedGBICommands, MatrixGroupsPushedAndPoppedOnEachStack) {
    // Each stack holds its base group and two pushed ones before the pop, so 3 is the untouched
    // count. A pop of 9 stops at 1 because the base group always stays.
    struct Case {
        const char* name;
        uint8_t count;
        bool projection;
        int32_t projectionGroups, worldGroups;
    } cases[] = {
        {"one world group", 1, false, 3, 2},
        {"one projection group", 1, true, 2, 3},
        {"every projection group, never the base", 9, true, 1, 3},
        {"count 0", 0, true, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListRun r;
        ListBuilder list = r.enabled();
        list << ext::matrixGroup(Op, 1, true, true, {}) << ext::matrixGroup(Op, 2, true, true, {})
             << ext::matrixGroup(Op, 3, true, false, {}) << ext::matrixGroup(Op, 4, true, false, {})
             << ext::popMatrixGroups(Op, c.count, c.projection);
        r.run(list);
        EXPECT_EQ(r.rsp().projectionGroups.count, c.projectionGroups);
        EXPECT_EQ(r.rsp().worldGroups.count, c.worldGroups);
        EXPECT_EQ(r.rsp().projectionGroups.groups[0].id, 0xFFFFFFFFu);
        // With one of the two groups popped, the survivor is the first one pushed, id 1: the pop
        // takes from the top.
        if (c.projectionGroups == 2) {
            EXPECT_EQ(r.rsp().projectionGroups.groups[1].id, 1u);
        }
    }
}

TEST(ExtendedGBICommands, RSPStacksAndSwitches) {
    ListRun r;
    Lumo::RSP& rsp = r.rsp();
    ListBuilder list = r.enabled();
    // Each stack starts with one entry: viewports 1 + 2 - 1 = 2, projections 1 + 1 = 2, geometry
    // modes 1 + 2 = 3, other modes 1 + 2 - 1 = 2. The clipping switch is stored inverted, so false
    // sets noN to 1.
    list << ext::pushViewport(Op) << ext::pushViewport(Op) << ext::popViewport(Op)
         << ext::pushProjectionMatrix(Op) << ext::pushGeometryMode(Op) << ext::pushGeometryMode(Op)
         << ext::pushOtherMode(Op) << ext::pushOtherMode(Op) << ext::popOtherMode(Op)
         << ext::forceBranch(Op, true) << ext::nearClipping(Op, false);
    r.run(list);
    EXPECT_EQ(rsp.viewportCount, 2);
    EXPECT_EQ(rsp.projectionCount, 2);
    EXPECT_EQ(rsp.geometryModeCount, 3);
    EXPECT_EQ(rsp.otherModeCount, 2);
    EXPECT_EQ(rsp.forceBranch, 1);
    EXPECT_EQ(rsp.noN, 1);
    ListBuilder pops = r.enabled();
    pops << ext::popProjectionMatrix(Op) << ext::popGeometryMode(Op) << ext::nearClipping(Op, true);
    r.run(pops, ListAddress + 0x800);
    EXPECT_EQ(rsp.projectionCount, 1);
    EXPECT_EQ(rsp.geometryModeCount, 2);
    EXPECT_EQ(rsp.noN, 0);
}

TEST(ExtendedGBICommands, VertexSourceSlotsAndRecordsOutsideMemory) {
    ListRun r;
    Lumo::RSP& rsp = r.rsp();
    const Lumo::float4x4 before = rsp.modelView();
    r.state().setDirectAddressing(true);
    ListBuilder list = r.enabled();
    // Slot 1 is the last valid one. Slot 2 must be dropped rather than wrapped to slot 0, whose
    // base address therefore stays 0.
    list << ext::extendedVertexSource(Op, 1, true, 0x100, 0x200)
         << ext::extendedVertexSource(Op, 2, true, 0x300, 0x400) << ext::floatMatrix(Op, 0xFF000000u, 0x02)
         << ext::extendedMatrixA(Op, 0xFF000000u) << ext::viewportAligned(Op, 0, 0xFF000000u)
         << r.segment(1, 0x111);
    // The matrix and viewport records at 0xFF000000 cannot be read. The commands leave the
    // model-view matrix unchanged byte for byte, and the list stays in step, as the write to
    // segment 1 shows.
    r.run(list);
    EXPECT_EQ(rsp.extendedVertexSource.enabled[1], 1);
    EXPECT_EQ(rsp.extendedVertexSource.floatsAddress[1], 0x100u);
    EXPECT_EQ(rsp.extendedVertexSource.baseAddress[0], 0u); // slot 2 names no source
    EXPECT_EQ(std::memcmp(&rsp.modelView(), &before, sizeof(before)), 0);
    EXPECT_EQ(rsp.segments[1], 0x111u);
}

TEST(ExtendedGBIDispatch, LongCommandAtTheEndOfGuestMemoryReadsNothingBeyond) {
    ListRun r;
    // The readable part ends right after the first word of a 16-byte command.
    const uint32_t last = 0x7FFF8;
    // Readable memory ends at 0x80000. The enable command fills 0x7FFF0 to 0x7FFF7 and the first
    // half of the group command the last eight bytes.
    r.d.readable = last + 8;
    ListBuilder list = r.enabled();
    list.place(r.d.rdram.data(), last - 8);
    const Command word = ext::matrixGroup(Op, 7, true, false, {})[0];
    std::memcpy(r.d.rdram.data() + last, &word, 8);
    // The list has no end command, so the run has to stop by itself at the limit. The incomplete
    // group command pushes nothing and the world stack keeps its base alone.
    r.d.interpreter.runDisplayList(last - 8,
                                   reinterpret_cast<Lumo::DisplayList*>(r.d.rdram.data() + last - 8));
    EXPECT_EQ(r.rsp().worldGroups.count, 1);
}

TEST(ExtendedGBICommands, FloatMatrixLoadsTheModelView) {
    ListRun r;
    std::vector<float> m(16, 0.0f);
    // A diagonal of distinct values shows a misplaced element. The floats are copied in host
    // order, 16 values of 4 bytes each.
    m[0] = 2.0f, m[5] = 3.0f, m[10] = 4.0f, m[15] = 1.0f;
    std::memcpy(r.d.rdram.data() + RecordAddress, m.data(), 64);
    ListBuilder list = r.enabled();
    // F3DEX2 parameter byte: load (2), push stored inverted (1 = no push).
    list << ext::floatMatrix(Op, RecordAddress, 0x03);
    r.run(list);
    EXPECT_EQ(r.rsp().modelViewCount, 1);
    EXPECT_EQ(r.rsp().modelView().m(0), 2.0f);
    EXPECT_EQ(r.rsp().modelView().m(10), 4.0f);
}

} // namespace
