// The microcode families' command tables: constants, set-up order, reset callbacks and the
// decoding of each family's RSP commands, run through the interpreter over lists written by the
// display-list builder into a synthetic guest memory block.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Lumo/rdp_commands.h"
#include "dl_builder.h"
#include "frame_state_driver.h"
#include "microcode_fixture.h"

namespace {

using Lumo::GBI;
using Lumo::GBIUCode;
using namespace lumo_test::gbi;

// Called and branched lists are placed up to 0x2000 above ListAddress, well short of
// RecordAddress, so lists and records do not overwrite each other.
constexpr uint32_t TextAddress = 0x10000;
constexpr uint32_t DataAddress = 0x20000;
constexpr uint32_t ListAddress = 0x40000;
constexpr uint32_t RecordAddress = 0x60000;

using ConstantMap = std::map<uint32_t, uint32_t>;
// The ids and values a family's set-up must leave in GBI::constants. The whole map is compared, so
// a missing or an extra id fails as well as a wrong value.
const ConstantMap F3DStyle = {{0, 0},   {1, 0x1},   {2, 0},      {3, 0x2},    {4, 0},      {5, 0x4},
                              {6, 0x2}, {7, 0x200}, {8, 0x1000}, {9, 0x2000}, {10, 0x3000}};
// The ids are the same as in the F3D style, but seven values differ. In both styles entry 10 is
// the union of entries 8 and 9: 0x1000 | 0x2000 = 0x3000 there, 0x200 | 0x400 = 0x600 here.
const ConstantMap F3DEX2Style = {{0, 0}, {1, 0x4},      {2, 0},     {3, 0x2},   {4, 0},     {5, 0x1},
                                 {6, 0}, {7, 0x200000}, {8, 0x200}, {9, 0x400}, {10, 0x600}};

using SetupFunction = void (*)(GBI*);
// f3dex2Style decides which constants are expected and which display-processor opcodes the family
// may replace. It also holds for S2DEX2 and L3DEX2, not just for the F3DEX2 microcodes.
struct Family {
    const char* name;
    GBIUCode ucode;
    SetupFunction setup;
    bool f3dex2Style;
};
const Family Families[] = {
    {"F3D", GBIUCode::F3D, Lumo::setupF3D, false},
    {"F3DVariantA", GBIUCode::F3DVariantA, Lumo::setupF3DVariantA, false},
    {"F3DVariantB", GBIUCode::F3DVariantB, Lumo::setupF3DVariantB, false},
    {"F3DVariantC", GBIUCode::F3DVariantC, Lumo::setupF3DVariantC, false},
    {"F3DEX", GBIUCode::F3DEX, Lumo::setupF3DEX, false},
    {"F3DEX2", GBIUCode::F3DEX2, Lumo::setupF3DEX2, true},
    {"F3DZEX2", GBIUCode::F3DZEX2, Lumo::setupF3DZEX2, true},
    {"S2DEX", GBIUCode::S2DEX, Lumo::setupS2DEX, false},
    {"S2DEX2", GBIUCode::S2DEX2, Lumo::setupS2DEX2, true},
    {"L3DEX2", GBIUCode::L3DEX2, Lumo::setupL3DEX2, true},
};

// The display-processor handlers go in first and the family's set-up second, so that the family's
// own entries win where both write the same opcode.
std::unique_ptr<GBI> built(SetupFunction setup) {
    auto gbi = std::make_unique<GBI>();
    GBI::setupRDPCommands(gbi.get(), true);
    setup(gbi.get());
    return gbi;
}

TEST(GBIFamilyTables, ConstantsAreRefilledWithTheFamilyStyle) {
    for (const Family& family : Families) {
        GBI gbi;
        // The stale id 99 must be gone afterwards: the set-up empties the constants before filling
        // them, so a GBI object reused for another family keeps nothing of the previous one.
        gbi.constants[99] = 7; // left from an earlier fill
        family.setup(&gbi);
        // The copy into an ordered map gives both sides of the comparison the same type.
        const ConstantMap got(gbi.constants.begin(), gbi.constants.end());
        EXPECT_EQ(got, family.f3dex2Style ? F3DEX2Style : F3DStyle) << family.name;
    }
}

TEST(GBIFamilyTables, DerivedFamiliesStartFromTheirBase) {
    // Every entry a derived set-up does not write is its base's.
    struct Derived {
        SetupFunction setup;
        SetupFunction base;
        // Opcodes the derived family may define itself. They are skipped in the comparison, not
        // required to differ; the checks after the loop name the differences that matter.
        std::vector<uint8_t> own;
    };
    const Derived derived[] = {
        {Lumo::setupF3DVariantA, Lumo::setupF3D, {0xB1, 0xBD}},
        {Lumo::setupF3DVariantB, Lumo::setupF3D, {0x04, 0x07, 0xB1}},
        {Lumo::setupF3DVariantC, Lumo::setupF3D, {0x04, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xBF}},
        {Lumo::setupF3DEX, Lumo::setupF3D, {0x04, 0xAF, 0xB0, 0xB1, 0xB2, 0xB5, 0xBF}},
        {Lumo::setupF3DZEX2, Lumo::setupF3DEX2, {0x04}},
        {Lumo::setupL3DEX2, Lumo::setupF3DEX2, {0x08}},
    };
    for (const Derived& d : derived) {
        const auto gbi = built(d.setup);
        const auto base = built(d.base);
        for (uint32_t op = 0; op < 256; ++op) {
            if (std::find(d.own.begin(), d.own.end(), uint8_t(op)) != d.own.end()) continue;
            EXPECT_EQ(gbi->handlers[op], base->handlers[op]) << "opcode " << op;
        }
    }
    // F3DZEX2's branch compares w, F3DEX2's z.
    EXPECT_NE(built(Lumo::setupF3DZEX2)->handlers[0x04], built(Lumo::setupF3DEX2)->handlers[0x04]);
    // Variant C moves the auxiliary words down by one opcode.
    EXPECT_EQ(built(Lumo::setupF3DVariantC)->handlers[0xB4], nullptr);
}

TEST(GBIFamilyTables, SpriteObjectCommandsOfBothSpriteFamilies) {
    const auto s2dex = built(Lumo::setupS2DEX);
    const auto s2dex2 = built(Lumo::setupS2DEX2);
    // S2DEX2 has at 0x05 to 0x0A what S2DEX has at 0xC1 to 0xC4, 0x01 and 0x02.
    const uint8_t s2dexOps[] = {0xC1, 0xC2, 0xC3, 0xC4, 0x01, 0x02};
    // The two opcode ranges are paired by position: i = 0 compares 0x05 with 0xC1, and i = 4
    // compares 0x09 with 0x01. The null check comes first because two missing handlers would also
    // compare equal.
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_NE(s2dex2->handlers[0x05 + i], nullptr) << i;
        EXPECT_EQ(s2dex2->handlers[0x05 + i], s2dex->handlers[s2dexOps[i]]) << i;
    }
    EXPECT_EQ(s2dex->handlers[0xC1], Lumo::s2dObjectLoadTexture);
    EXPECT_EQ(s2dex->handlers[0x01], Lumo::s2dScaledBackground);
    EXPECT_EQ(s2dex->handlers[0x02], Lumo::s2dCopyBackground);
    EXPECT_NE(s2dex2->handlers[0x0B], nullptr);
}

TEST(GBIFamilyTables, DisplayProcessorEntriesStayWhereNotReplaced) {
    GBI rdp;
    GBI::setupRDPCommands(&rdp, true);
    for (const Family& family : Families) {
        const auto gbi = built(family.setup);
        // Each family may replace a few opcodes in this range, skipped below; at the others its
        // set-up must leave the shared display-processor handler untouched.
        for (uint32_t op = 0xE4; op <= 0xFC; ++op) {
            if (op == 0xF1) continue; // auxiliary word 2 in the F3DEX2 style
            if (family.f3dex2Style && op == 0xEF) continue;
            // 0xE4 is the texture rectangle. The sprite families handle it themselves because they
            // take the auxiliary words that follow it along with the rectangle.
            if ((family.ucode == GBIUCode::S2DEX || family.ucode == GBIUCode::S2DEX2) && op == 0xE4) continue;
            EXPECT_EQ(gbi->handlers[op], rdp.handlers[op]) << family.name << " opcode " << op;
        }
    }
}

// A frame state with one family selected as the renderer context selects it for a task.
class FamilyRun {
public:
    // The RSP is reset before the microcode is loaded. A descriptor passed in replaces the
    // family's default one, for tests that depend on one particular build of a microcode.
    explicit FamilyRun(GBIUCode ucode, const Lumo::GBIDescriptor* descriptor = nullptr) {
        rsp().reset();
        d.interpreter.loadUCodeGBI(TextAddress, DataAddress, true,
                                   descriptor != nullptr ? descriptor
                                                         : Lumo::GBIManager::descriptorFor(ucode));
    }
    Lumo::RSP& rsp() { return d.rsp(); }
    Lumo::State& state() { return d.state; }
    // Points at whatever table the interpreter has selected now; fetch it again after a list that
    // loads another microcode.
    GBI* gbi() { return d.interpreter.currentGBI; }
    uint8_t* ram() { return d.rdram.data(); }

    // No end command is appended here: each list must carry its own, in the encoding of its
    // family. The list is placed and then interpreted before this returns.
    void run(const ListBuilder& list, uint32_t address = ListAddress) {
        place(list, address);
        d.interpreter.runDisplayList(address, reinterpret_cast<Lumo::DisplayList*>(ram() + address));
    }
    void place(const ListBuilder& list, uint32_t address) { list.place(ram(), address); }
    // Takes the bytes in the order the console would see them and stores them in the layout of the
    // guest memory block, so records can be written as documented sequences of bytes.
    void putConsoleBytes(uint32_t address, const std::vector<uint8_t>& bytes) {
        placeConsoleBytes(ram(), address, bytes);
    }
    // A fixed-point identity matrix in the console layout.
    void putIdentity(uint32_t address) {
        // The first 32 bytes hold the integer halves of the 16 elements and the last 32 their
        // fractions, which stay zero. Element (1, 1) is number 5, so its low byte is at 5 * 2 + 1
        // = 11.
        std::vector<uint8_t> bytes(64, 0);
        for (int i = 0; i < 4; ++i)
            bytes[size_t(i * 5 * 2 + 1)] = 1; // integer half of element (i, i) = 1
        putConsoleBytes(address, bytes);
    }

    // What identification knows (the built-in rows unless a test adds its own).
    Lumo::GBIDatabase database = Lumo::GBIDatabase::builtIn();
    // Declared after the database because it is constructed from it. A row a test adds to the
    // database later is found when a list loads that microcode.
    lumo_test::FrameStateDriver d{database};
};

TEST(GBIFamilyResets, CallbacksOfEachFamily) {
    // Inside this test these enumerators hide the constant maps of the same names. They group the
    // families by what their reset callbacks restore.
    enum Kind { F3DStyle, F3DEX2Style, S2DEX, S2DEX2 };
    struct Case {
        GBIUCode ucode;
        Kind kind;
        bool onLoad;
    };
    const Case cases[] = {
        {GBIUCode::F3D, F3DStyle, false},         {GBIUCode::F3DVariantA, F3DStyle, false},
        {GBIUCode::F3DVariantB, F3DStyle, false}, {GBIUCode::F3DVariantC, F3DStyle, false},
        {GBIUCode::F3DEX, F3DStyle, true},        {GBIUCode::F3DEX2, F3DEX2Style, true},
        {GBIUCode::F3DZEX2, F3DEX2Style, true},   {GBIUCode::L3DEX2, F3DEX2Style, true},
        {GBIUCode::S2DEX, S2DEX, false},          {GBIUCode::S2DEX2, S2DEX2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ucode));
        FamilyRun f(c.ucode);
        Lumo::RSP& rsp = f.rsp();
        GBI* gbi = f.gbi();
        ASSERT_NE(gbi, nullptr);
        ASSERT_NE(gbi->resetFromTask, nullptr);
        EXPECT_EQ(gbi->resetFromLoad != nullptr, c.onLoad);
        // Pass 0 calls the task reset and pass 1 the load reset, which only some families have.
        // Where both exist they must leave the same values.
        for (int pass = 0; pass < (c.onLoad ? 2 : 1); ++pass) {
            // The state is spoiled before each pass with values no reset produces; otherwise the
            // second pass could succeed on what the first one left.
            rsp.setLookAtVectors({0, 0, 1}, {0, 0, 1});
            rsp.setFog(3, 4);
            rsp.setClipRatioAll(7);
            rsp.setObjRenderMode(5);
            f.state().objectTextures.status[2] = 9;
            f.state().objectTextures.buffer[0] = 9;
            (pass == 0 ? gbi->resetFromTask : gbi->resetFromLoad)(&f.state());
            switch (c.kind) {
            case F3DStyle:
                // The F3D style restores the default look-at vectors, X along y and Y along x, and
                // a fog of 256 and 0. The clip ratio of 7 set above stays.
                EXPECT_EQ(rsp.lookAtX.y, 1.0f);
                EXPECT_EQ(rsp.lookAtY.x, 1.0f);
                EXPECT_EQ(rsp.lookAtX.z, 0.0f);
                EXPECT_EQ(rsp.fogMultiplier, 256.0f);
                EXPECT_EQ(rsp.fogOffset, 0.0f);
                EXPECT_EQ(rsp.clipRatios[0], 7);
                break;
            case F3DEX2Style:
                // The F3DEX2 style restores the clip ratios, positive first and negative last, and
                // leaves the fog multiplier of 3 alone.
                EXPECT_EQ(rsp.clipRatios[0], 2);
                EXPECT_EQ(rsp.clipRatios[3], -2);
                EXPECT_EQ(rsp.fogMultiplier, 3.0f);
                break;
            case S2DEX:
            case S2DEX2:
                // Only S2DEX2 clears the object status words and the record before them.
                EXPECT_EQ(f.state().objectTextures.status[2], c.kind == S2DEX2 ? 0u : 9u);
                EXPECT_EQ(f.state().objectTextures.buffer[0], c.kind == S2DEX2 ? 0 : 9);
                // Both sprite families clear the object render mode but keep fog and clip ratios
                // as they were.
                EXPECT_EQ(rsp.objRenderMode, 0u);
                EXPECT_EQ(rsp.fogMultiplier, 3.0f);
                EXPECT_EQ(rsp.clipRatios[0], 7);
                break;
            }
        }
    }
}

TEST(GBIFamilyF3D, ForcedMatrixSkipsItsThreeDataCommands) {
    FamilyRun f(GBIUCode::F3D);
    f.putIdentity(RecordAddress);
    ListBuilder list;
    // The three commands behind the forced matrix stand where its remaining data would be. Setting
    // a mode adds bits, so 0xF would mean nothing was skipped and 0 that too much was; skipping
    // exactly three leaves 0x8.
    list << f3d::forceMatrix(RecordAddress) << f3d::setGeometryMode(0x1) << f3d::setGeometryMode(0x2)
         << f3d::setGeometryMode(0x4) << f3d::setGeometryMode(0x8) << f3d::endDisplayList();
    f.rsp().geometryMode() = 0;
    f.run(list);
    EXPECT_EQ(f.rsp().geometryMode(), 0x8u);
    EXPECT_EQ(f.rsp().modelViewProjection.forced, 1);
    EXPECT_EQ(f.rsp().modelViewProjection.matrix.m(0), 1.0f);
}

// Each list sets its own geometry mode bits, so the final value tells which commands ran. The
// commands placed after an end or a branch must not contribute.
TEST(GBIFamilyF3D, BranchDoesNotPushButCallDoes) {
    for (const bool ex2 : {false, true}) {
        FamilyRun f(ex2 ? GBIUCode::F3DEX2 : GBIUCode::F3D);
        auto call = [&](uint32_t a, bool branch) {
            return ex2 ? f3dex2::displayList(a, branch) : f3d::displayList(a, branch);
        };
        auto end = [&] { return ex2 ? f3dex2::endDisplayList() : f3d::endDisplayList(); };
        auto mode = [&](uint32_t bits) {
            return ex2 ? f3dex2::geometryMode(0, bits) : f3d::setGeometryMode(bits);
        };
        constexpr uint32_t A = ListAddress + 0x1000, B = ListAddress + 0x2000;
        ListBuilder main, a, b;
        // Expected order: 0x10, call to A, branch to B, 0x4, and B's end returns straight to this
        // list for 0x20. Bits 0x1, 0x2 and 0x40 sit behind the branch and the ends, so the result
        // is 0x34.
        main << mode(0x10) << call(A, false) << mode(0x20) << end() << mode(0x40);
        a << call(B, true) << mode(0x1) << end();
        b << mode(0x4) << end() << mode(0x2);
        f.place(a, A);
        f.place(b, B);
        f.rsp().geometryMode() = 0;
        f.run(main);
        EXPECT_EQ(f.rsp().geometryMode(), 0x10u | 0x4u | 0x20u) << (ex2 ? "F3DEX2" : "F3D");
        // The branch replaces the running list without storing a return address, so the single
        // entry of the call is taken by B's end and nothing is left over.
        EXPECT_TRUE(f.state().callStack.empty());
    }
}

TEST(GBIFamilyF3D, TargetOutsideGuestMemoryIsIgnored) {
    FamilyRun f(GBIUCode::F3D);
    f.state().setDirectAddressing(true);
    // With extended addressing a resolved address with bit 31 set is taken whole: both targets
    // lie far beyond the 8 MiB block.
    f.rsp().setSegment(3, 0xFF000000u);
    ListBuilder list;
    // The call resolves through segment 3 and the branch is a direct address. Both are dropped,
    // and the mode command behind them runs as if they were not there.
    list << f3d::displayList(0x03000000) << f3d::displayList(0x80000000u | 0x7FFF0000u, true)
         << f3d::setGeometryMode(0x2) << f3d::endDisplayList();
    f.rsp().geometryMode() = 0;
    f.run(list);
    EXPECT_EQ(f.rsp().geometryMode(), 0x2u);
    EXPECT_TRUE(f.state().callStack.empty());
}

TEST(GBIFamilyF3D, PopMatrixOnlyWithZeroWord) {
    FamilyRun f(GBIUCode::F3D);
    f.putIdentity(RecordAddress);
    ListBuilder list;
    // Two pushing loads raise the stack from 1 to 3. The pop with a non-zero word is ignored, so
    // the count is still 3 when the first list ends.
    list << f3d::matrix(RecordAddress, Load | Push) << f3d::matrix(RecordAddress, Load | Push)
         << f3d::popMatrix(1) << f3d::endDisplayList();
    f.run(list);
    EXPECT_EQ(f.rsp().modelViewCount, 3);
    ListBuilder pop;
    pop << f3d::popMatrix(0) << f3d::endDisplayList();
    f.run(pop);
    EXPECT_EQ(f.rsp().modelViewCount, 2);
}

TEST(GBIFamilyF3D, MoveWordTable) {
    FamilyRun f(GBIUCode::F3D);
    Lumo::RSP& rsp = f.rsp();
    ListBuilder list;
    // The clip ratios lie eight bytes apart from offset 4, so offset 20 is slot (20 - 4) / 8 = 2.
    // Light slots are 32 bytes apart and numbered 0 to 7, which puts offset 256 one past the last.
    list << f3d::moveWord(2, 0, 0x60)       // ((0x60 >> 5) - 1) = 2 lights
         << f3d::clipRatio(4 + 8 * 2, -5)   // ratio 2
         << f3d::moveWord(6, 3 * 4, 0x1234) // index in bits 10-13 of w0: 3
         << f3d::fog(-300, 77) << f3d::lightColor(3, 0x11223344) << f3d::clipRatio(2, 99) // below 4: ignored
         << f3d::clipRatio(36, 99)                                                        // above 35: ignored
         << f3d::moveWord(10, 8 * 32, 0xFFFFFFFF)                                         // slot 8: ignored
         << f3d::moveWord(14, 0, 0xDEAD)                                                  // no such index
         << f3d::endDisplayList();
    // Cleared first so that the OR of the other three ratios is zero only if neither of the two
    // out-of-range offsets reached a slot.
    for (int16_t& r : rsp.clipRatios)
        r = 0;
    f.run(list);
    EXPECT_EQ(rsp.lightCount, 2);
    EXPECT_EQ(rsp.clipRatios[2], -5);
    EXPECT_EQ(rsp.clipRatios[0] | rsp.clipRatios[1] | rsp.clipRatios[3], 0);
    EXPECT_EQ(rsp.segments[3], 0x1234u);
    EXPECT_EQ(rsp.fogMultiplier, -300.0f);
    EXPECT_EQ(rsp.fogOffset, 77.0f);
    // The colour is stored twice in a light record, four bytes apart. Byte 0 is red of the first
    // copy, 0x11, and byte 6 is blue of the second, 0x33, so both copies are checked.
    EXPECT_EQ(rsp.lights[3][0], 0x11);
    EXPECT_EQ(rsp.lights[3][6], 0x33);
}

TEST(GBIFamilyF3D, SegmentCommandOfTheBuilder) {
    FamilyRun f(GBIUCode::F3D);
    ListBuilder list;
    // The same kind of write in two encodings: the F3D form takes effect, while the F3DEX2 form is
    // passed over and the list goes on to its end.
    list << f3d::segment(5, 0x123450) << f3dex2::segment(6, 1) << f3d::endDisplayList();
    f.run(list);
    EXPECT_EQ(f.rsp().segments[5], 0x123450u);
    EXPECT_EQ(f.rsp().segments[6], 0u); // 0xDB is not a command of F3D
}

TEST(GBIFamilyVariants, AuxiliaryWordsAndColourCommands) {
    {
        FamilyRun f(GBIUCode::F3DVariantC);
        ListBuilder list;
        // The last of these writes uses the F3D opcode for the first auxiliary word. Variant C has
        // moved that word away, so 0x99 must not replace the 0x11 stored just before.
        list << f3dVariantC::half1(0x11) << f3dVariantC::half2(0x22) << f3d::half1(0x99)
             << f3d::endDisplayList();
        f.run(list);
        EXPECT_EQ(f.state().rdpHalf1, 0x11u); // 0xB4 has no handler
        EXPECT_EQ(f.state().rdpHalf2, 0x22u);
    }
    {
        FamilyRun f(GBIUCode::F3DVariantB);
        ListBuilder list;
        // The address is segmented like others in a list. Segment 0 is zero after the reset, so
        // 0x2000 arrives unchanged.
        list << f3dVariantB::vertexColorBase(0x2000) << f3d::endDisplayList();
        f.run(list);
        EXPECT_EQ(f.rsp().vertexColorTableAddress, 0x2000u);
    }
    {
        FamilyRun f(GBIUCode::F3DVariantA);
        ListBuilder list;
        // Variant A has its own layout for this command. The offset counts bytes of the segment
        // table, four per entry, so 7 * 4 selects segment 7.
        list << f3dVariantA::moveWord(6, 7 * 4, 0x4000) << f3d::endDisplayList();
        f.run(list);
        EXPECT_EQ(f.rsp().segments[7], 0x4000u);
    }
}

TEST(GBIFamilyF3DEX2, PopMatrixCountAndMatrixPushBit) {
    FamilyRun f(GBIUCode::F3DEX2);
    f.putIdentity(RecordAddress);
    ListBuilder list;
    for (int i = 0; i < 3; ++i)
        list << f3dex2::matrix(RecordAddress, Load | Push);
    // Three pushes take the stack from 1 to 4. The last load replaces the top matrix without a
    // push, so the count stays at 4.
    list << f3dex2::matrix(RecordAddress, Load | NoPush) << f3dex2::endDisplayList();
    f.run(list);
    EXPECT_EQ(f.rsp().modelViewCount, 4);
    ListBuilder pop;
    pop << f3dex2::popMatrix(2) << f3dex2::endDisplayList();
    // F3DEX2 gives the amount to pop in bytes of matrix data, 64 per matrix: two matrices are 128.
    // The stack then falls from 4 to 2.
    EXPECT_EQ(pop.commands()[0].w1, 128u);
    f.run(pop);
    EXPECT_EQ(f.rsp().modelViewCount, 2);
}

TEST(GBIFamilyF3DEX2, VertexCountAndLastIndex) {
    FamilyRun f(GBIUCode::F3DEX2);
    std::vector<uint8_t> vertices(16 * 4, 0);
    f.putConsoleBytes(RecordAddress, vertices);
    Lumo::RSP& rsp = f.rsp();
    // Read before the run so that the entries directly below and above the loaded range can be
    // compared afterwards; an error of one in the range would change either.
    const uint32_t before5 = rsp.vertexIndices[5], before10 = rsp.vertexIndices[10];
    ListBuilder list;
    list << f3dex2::vertex(RecordAddress, 4, 6) << f3dex2::endDisplayList();
    // The command stores the index after the last vertex, not the first index: 6 + 4 = 10. The
    // decoder gets the start back as 10 - 4 = 6 and fills entries 6 to 9.
    EXPECT_EQ(list.commands()[0].w0 >> 1 & 0x7F, 10u);
    f.run(list);
    EXPECT_EQ(rsp.vertexIndices[5], before5);
    EXPECT_EQ(rsp.vertexIndices[10], before10);
    for (uint32_t i = 6; i <= 9; ++i)
        EXPECT_NE(rsp.vertexIndices[i], Lumo::RSP::NoWorkloadVertex) << i;
}

TEST(GBIFamilyF3DEX2, MoveMemoryLookAtAndLights) {
    FamilyRun f(GBIUCode::F3DEX2);
    Lumo::RSP& rsp = f.rsp();
    // A light record: colour 10, 20, 30, direction (0, 0, 127).
    f.putConsoleBytes(RecordAddress, {10, 20, 30, 0, 10, 20, 30, 0, 0, 0, 127, 0, 0, 0, 0, 0});
    ListBuilder list;
    // The builder's offset is in units of 8 bytes and the records are 24 bytes apart. The two
    // look-at vectors come first, so offset 48 is light 48 / 24 - 2 = 0 and offset 240 would be
    // light 8, beyond the eight slots.
    list << f3dex2::moveMemory(10, 3, RecordAddress)  // offset 24: look-at Y
         << f3dex2::moveMemory(10, 6, RecordAddress)  // offset 48: light 0
         << f3dex2::moveMemory(10, 30, RecordAddress) // offset 240: no ninth slot
         << f3dex2::endDisplayList();
    // Both vectors start along x. The record points along z, so Y must change to z while X, which
    // no command addresses, must keep its x.
    rsp.setLookAtVectors({1, 0, 0}, {1, 0, 0});
    f.run(list);
    EXPECT_EQ(rsp.lookAtY.z, 1.0f);
    EXPECT_EQ(rsp.lookAtX.x, 1.0f);
    EXPECT_EQ(rsp.lights[0][0], 10);
    // The direction follows the two colour copies, at bytes 8 to 10, and is kept as the raw signed
    // byte in the light record.
    EXPECT_EQ(rsp.lights[0][10], 127);
}

TEST(GBIFamilyF3DEX2, SpecialCommandBuildsTheMatrixOnlyForHBuilds) {
    struct Case {
        uint32_t descriptor;
        uint8_t parameter;
        bool computed;
    };
    // Row 53 is an F3DEX2 build with the flag, row 52 one without.
    const Case cases[] = {{53, 1, true}, {53, 2, false}, {52, 1, false}};
    for (const Case& c : cases) {
        FamilyRun f(GBIUCode::F3DEX2, &Lumo::gbiDescriptors[c.descriptor]);
        // Marked as changed beforehand, since computing the combined matrix clears the mark. A
        // mark still set after the run means the command did nothing.
        f.rsp().setModelViewProjectionChanged(true);
        ListBuilder list;
        // The matrix is computed only when the build has the flag and the parameter is 1; the
        // other two cases each break one of these conditions.
        list << f3dex2::special1(c.parameter) << f3dex2::endDisplayList();
        f.run(list);
        EXPECT_EQ(f.rsp().modelViewProjection.changed == 0, c.computed)
            << c.descriptor << " " << int(c.parameter);
    }
}

TEST(GBIFamilyF3DEX2, MoveWordTable) {
    FamilyRun f(GBIUCode::F3DEX2);
    Lumo::RSP& rsp = f.rsp();
    ListBuilder list;
    list << f3dex2::lightCount(3) << f3dex2::segment(9, 0x5000) << f3dex2::lightColor(2, 0xA0B0C0D0)
         << f3dex2::fog(100, -100) << f3dex2::mvpChanged(false) << f3dex2::endDisplayList();
    // Set before the run so that the command with false has something to clear. The second list
    // then checks the opposite direction on the same state.
    f.rsp().setModelViewProjectionChanged(true);
    f.run(list);
    EXPECT_EQ(rsp.lightCount, 3);
    EXPECT_EQ(rsp.segments[9], 0x5000u);
    // The light colour is split from its most significant byte down: 0xA0B0C0D0 has 0xB0 at index
    // 1.
    EXPECT_EQ(rsp.lights[2][1], 0xB0);
    EXPECT_EQ(rsp.fogOffset, -100.0f);
    EXPECT_EQ(rsp.modelViewProjection.changed, 0);
    ListBuilder changed;
    changed << f3dex2::mvpChanged(true) << f3dex2::endDisplayList();
    f.run(changed);
    EXPECT_EQ(rsp.modelViewProjection.changed, 1);
}

// F3DEX2 stores the field as length minus one and as a distance from the top bit, so shift = 31 -
// a - s, with negative results held at 0.
TEST(GBIFamilyF3DEX2, OtherModeFieldDecoding) {
    struct Case {
        uint32_t w0Low16; // bits 8-15 s, bits 0-7 a
        uint32_t expectedLow;
    };
    const Case cases[] = {
        {0x0517, 0xF8000007u}, // length 24, shift 31 - 23 - 5 = 3: bits 3-26 cleared
        {0x2017, 0xFF000000u}, // 31 - 23 - 32 is negative: shift 0
    };
    for (const Case& c : cases) {
        FamilyRun f(GBIUCode::F3DEX2);
        // All bits start set and the command writes zero, so the result is the inverse of the
        // field's mask. For 0x0517 the mask is 0x07FFFFF8; for 0x2017 it is 0x00FFFFFF.
        f.rsp().otherMode().low = 0xFFFFFFFF;
        ListBuilder list;
        list << Command{0xE2000000u | c.w0Low16, 0} << f3dex2::endDisplayList();
        f.run(list);
        EXPECT_EQ(f.rsp().otherMode().low, c.expectedLow) << std::hex << c.w0Low16;
    }
    // The builder's (shift, length) form, and set other mode whole.
    FamilyRun f(GBIUCode::F3DEX2);
    ListBuilder list;
    // The second command changes only bits 20 and 21 of the high word: the digit A (1010) becomes
    // B (1011), which gives 0x00BBCDEF from 0x00ABCDEF.
    list << f3dex2::setOtherMode(0x00ABCDEF, 0x12345678) << f3dex2::setOtherModeH(20, 2, 0x3u << 20)
         << f3dex2::endDisplayList();
    f.run(list);
    EXPECT_EQ(f.rsp().otherMode().high, 0x00BBCDEFu);
    EXPECT_EQ(f.rsp().otherMode().low, 0x12345678u);
    // The RSP's copy is not enough: the display processor draws with its own other mode, so the
    // command has to update both.
    EXPECT_EQ(f.d.rdp().otherMode.low, 0x12345678u);
}

TEST(GBIFamilyImages, ImageCommandsResolveSegmentedAddresses) {
    for (const GBIUCode ucode : {GBIUCode::F3D, GBIUCode::F3DEX2, GBIUCode::S2DEX}) {
        FamilyRun f(ucode);
        f.rsp().setSegment(1, 0x100000);
        ListBuilder list;
        // The image commands have the same encoding in the families tested, so one builder serves
        // them; only the end command differs. Segment 1 turns 0x01040000 into 0x100000 + 0x40000 =
        // 0x140000.
        list << f3d::setColorImage(0, 2, 320, 0x01000000) << f3d::setDepthImage(0x01040000)
             << f3d::setTextureImage(2, 1, 64, 0x01080000)
             << (ucode == GBIUCode::F3DEX2 ? f3dex2::endDisplayList() : f3d::endDisplayList());
        // The width is stored minus one: 320 is written as 319, and the decoder adds the one back.
        EXPECT_EQ(list.commands()[0].w0 & 0xFFF, 319u);
        f.run(list);
        const Lumo::RDP& rdp = *f.state().rdp;
        EXPECT_EQ(rdp.colorImage.address, 0x100000u) << int(ucode);
        EXPECT_EQ(rdp.colorImage.width, 320) << int(ucode);
        EXPECT_EQ(rdp.colorImage.siz, 2) << int(ucode);
        EXPECT_EQ(rdp.depthImageAddress, 0x140000u) << int(ucode);
        EXPECT_EQ(rdp.textureImage.address, 0x180000u) << int(ucode);
        EXPECT_EQ(rdp.textureImage.fmt, 2) << int(ucode);
        EXPECT_EQ(rdp.textureImage.width, 64) << int(ucode);
    }
}

TEST(GBIFamilyF3DEX2, GeometryModeAndTexture) {
    FamilyRun f(GBIUCode::F3DEX2);
    Lumo::RSP& rsp = f.rsp();
    rsp.geometryMode() = 0x00FF00FF;
    ListBuilder list;
    // Bits are cleared first and then set: 0x00FF00FF without 0xF0 is 0x00FF000F, and adding
    // 0x01000000 gives 0x01FF000F. The texture command carries the highest level, 2, which is kept
    // as a count of 3.
    list << f3dex2::geometryMode(0x000000F0, 0x01000000) << f3dex2::texture(3, 2, 1, 0x8000, 0x4000)
         << f3dex2::endDisplayList();
    f.run(list);
    EXPECT_EQ(rsp.geometryMode(), 0x01FF000Fu);
    EXPECT_EQ(rsp.textureTile, 3);
    EXPECT_EQ(rsp.textureLevels, 3);
    EXPECT_EQ(rsp.textureOn, 1);
    EXPECT_EQ(rsp.textureScaleS, 0x8000);
    EXPECT_EQ(rsp.textureScaleT, 0x4000);
}

TEST(GBIFamilyS2D, MoveWordIgnoresFogAndObjectRenderMode) {
    for (const bool two : {false, true}) {
        FamilyRun f(two ? GBIUCode::S2DEX2 : GBIUCode::S2DEX);
        Lumo::RSP& rsp = f.rsp();
        // A fog value different from the one in the list, so that a fog write taken over from the
        // F3D or F3DEX2 tables would be noticed.
        rsp.setFog(5, 6);
        ListBuilder list;
        if (two) {
            list << f3dex2::fog(1, 2) << f3dex2::segment(4, 0x800) << s2dex2::objRenderMode(8)
                 << f3dex2::endDisplayList();
        } else {
            list << f3d::fog(1, 2) << f3d::segment(4, 0x800) << s2dex::objRenderMode(8)
                 << f3d::endDisplayList();
        }
        // The fog write between known commands is skipped without disturbing the list: the segment
        // write and the object render mode behind it both arrive.
        f.run(list);
        EXPECT_EQ(rsp.fogMultiplier, 5.0f);
        EXPECT_EQ(rsp.segments[4], 0x800u);
        EXPECT_EQ(rsp.objRenderMode, 8u);
    }
}

TEST(GBIFamilyS2D, TextureRectangleWithoutAuxiliaryWordIsIgnored) {
    for (const bool two : {false, true}) {
        FamilyRun f(two ? GBIUCode::S2DEX2 : GBIUCode::S2DEX);
        ListBuilder list;
        // The rectangle is followed by a segment command, not by the first auxiliary word: the
        // rectangle does nothing and the commands after it run.
        list << rdp::textureRectangle(0, 0, 0, 32, 32, 0, 0, 1024, 1024, false, two).front()
             << (two ? f3dex2::segment(2, 0x100) : f3d::segment(2, 0x100))
             << (two ? f3dex2::segment(3, 0x200) : f3d::segment(3, 0x200))
             << (two ? f3dex2::endDisplayList() : f3d::endDisplayList());
        f.run(list);
        EXPECT_EQ(f.rsp().segments[2], 0x100u);
        EXPECT_EQ(f.rsp().segments[3], 0x200u);
    }
}

// Compares the faces each draw command adds to the workload with the triangles it should encode. A
// quadrangle counts as two triangles that share its first vertex, so 4, 5, 6, 7 gives 4, 5, 6 and
// 4, 6, 7.
TEST(GBIFamilyTriangles, DecodingOfEachFamily) {
    using Triangle = std::array<uint32_t, 3>;
    struct Case {
        const char* name;
        GBIUCode ucode;
        Command load; // entries 0 to 15
        Command draw;
        std::vector<Triangle> triangles;
    };
    // In variant A's four-triangle command a byte of w1 holds two indices and a digit of w0 the
    // third: 0x21 with 3 is triangle 1, 2, 3. Drawing goes on while higher bytes of w1 remain
    // non-zero, so zero bytes below 0x43 still give 0, 0, 1 and 0, 0, 2, and w1 = 0 draws nothing.
    const Case cases[] = {
        {"F3D triangle",
         GBIUCode::F3D,
         f3d::vertex(RecordAddress, 16, 0),
         f3d::triangle(1, 2, 3),
         {{1, 2, 3}}},
        {"F3D quadrangle",
         GBIUCode::F3D,
         f3d::vertex(RecordAddress, 16, 0),
         f3d::quadrangle(4, 5, 6, 7),
         {{4, 5, 6}, {4, 6, 7}}},
        {"A four triangles, one byte",
         GBIUCode::F3DVariantA,
         f3d::vertex(RecordAddress, 16, 0),
         f3dVariantA::fourTriangles(0x000003, 0x21),
         {{1, 2, 3}}},
        {"A four triangles, zero bytes between",
         GBIUCode::F3DVariantA,
         f3d::vertex(RecordAddress, 16, 0),
         f3dVariantA::fourTriangles(0x005213, 0x43000021),
         {{1, 2, 3}, {0, 0, 1}, {0, 0, 2}, {3, 4, 5}}},
        {"A four triangles, none",
         GBIUCode::F3DVariantA,
         f3d::vertex(RecordAddress, 16, 0),
         f3dVariantA::fourTriangles(0x000003, 0),
         {}},
        {"C triangle",
         GBIUCode::F3DVariantC,
         f3dVariantC::vertex(RecordAddress, 16, 0),
         f3dVariantC::triangle(1, 2, 3),
         {{1, 2, 3}}},
        {"C two triangles",
         GBIUCode::F3DVariantC,
         f3dVariantC::vertex(RecordAddress, 16, 0),
         f3dVariantC::twoTriangles(1, 2, 3, 4, 5, 6),
         {{1, 2, 3}, {4, 5, 6}}},
        {"C quadrangle",
         GBIUCode::F3DVariantC,
         f3dVariantC::vertex(RecordAddress, 16, 0),
         f3dVariantC::quadrangle(8, 9, 10, 11),
         {{8, 9, 10}, {8, 10, 11}}},
        {"F3DEX triangle",
         GBIUCode::F3DEX,
         f3dex::vertex(RecordAddress, 16, 0),
         f3dex::triangle(13, 14, 15),
         {{13, 14, 15}}},
        {"F3DEX two triangles",
         GBIUCode::F3DEX,
         f3dex::vertex(RecordAddress, 16, 0),
         f3dex::twoTriangles(0, 1, 2, 3, 4, 5),
         {{0, 1, 2}, {3, 4, 5}}},
        {"F3DEX quadrangle",
         GBIUCode::F3DEX,
         f3dex::vertex(RecordAddress, 16, 0),
         f3dex::quadrangle(1, 3, 5, 7),
         {{1, 3, 5}, {1, 5, 7}}},
        {"F3DEX2 triangle",
         GBIUCode::F3DEX2,
         f3dex2::vertex(RecordAddress, 16, 0),
         f3dex2::triangle(2, 4, 6),
         {{2, 4, 6}}},
        {"F3DEX2 two triangles",
         GBIUCode::F3DEX2,
         f3dex2::vertex(RecordAddress, 16, 0),
         f3dex2::twoTriangles(0, 1, 2, 2, 1, 3),
         {{0, 1, 2}, {2, 1, 3}}},
        {"F3DEX2 quadrangle",
         GBIUCode::F3DEX2,
         f3dex2::vertex(RecordAddress, 16, 0),
         f3dex2::quadrangle(9, 10, 11, 12),
         {{9, 10, 11}, {9, 11, 12}}},
        {"L3DEX2 line", GBIUCode::L3DEX2, f3dex2::vertex(RecordAddress, 16, 0), f3dex2::line(1, 2), {}},
    };
    for (const Case& c : cases) {
        FamilyRun f(c.ucode);
        f.putConsoleBytes(RecordAddress, std::vector<uint8_t>(16 * 16, 0));
        // The vertices are all zero, so the triangles have no area and no facing; with culling off
        // they still reach the index list.
        f.rsp().geometryMode() = 0; // no culling
        const bool ex2 = c.ucode == GBIUCode::F3DEX2 || c.ucode == GBIUCode::L3DEX2;
        ListBuilder list;
        list << c.load << c.draw << (ex2 ? f3dex2::endDisplayList() : f3d::endDisplayList());
        f.run(list);
        // The faces hold workload vertex numbers, not the entries named in the command. The
        // expected list is therefore translated through vertexIndices, which the load fills during
        // the run, and cannot be built before it.
        std::vector<uint32_t> expected;
        for (const Triangle& t : c.triangles)
            for (uint32_t entry : t)
                expected.push_back(f.rsp().vertexIndices[entry]);
        EXPECT_EQ(f.d.workload().drawData.faceIndices, expected) << c.name;
    }
}

TEST(GBIFamilyS2D, TextureRectangleFollowedByTheAuxiliaryWordDraws) {
    for (const bool two : {false, true}) {
        FamilyRun f(two ? GBIUCode::S2DEX2 : GBIUCode::S2DEX);
        // The scissor has two fraction bits like the rectangle's corners. It covers 320 x 240
        // pixels, so the 32 x 32 rectangle lies fully inside.
        f.state().rdp->setScissor(0, 0, 0, 320 << 2, 240 << 2);
        ListBuilder list;
        // The rectangle takes its two auxiliary-word commands with it; the command after them runs.
        list << rdp::textureRectangle(0, 0, 0, 32 << 2, 32 << 2, 0, 0, 1024, 1024, false, two)
             << (two ? f3dex2::segment(2, 0x100) : f3d::segment(2, 0x100))
             << (two ? f3dex2::endDisplayList() : f3d::endDisplayList());
        f.run(list);
        // A rectangle is recorded as two triangles, so 2 means it was drawn once.
        EXPECT_EQ(f.state().drawStatus.triangleCount, 2u) << two;
        EXPECT_EQ(f.rsp().segments[2], 0x100u) << two;
        EXPECT_EQ(f.state().rdpHalf1, 0u) << two; // the auxiliary words were not run as commands
    }
}

TEST(GBIFamilyLoadMicrocode, SelectsTheMicrocodeAndRunsItsLoadReset) {
    FamilyRun f(GBIUCode::F3DEX);
    // The microcode the list loads, known to identification.
    const Lumo::GBIDescriptor* f3dex = Lumo::GBIManager::descriptorFor(GBIUCode::F3DEX);
    // The row's index comes from its position in the descriptor table. The new text and data sit
    // 0x100 above those of the microcode already running, so the addresses checked below can only
    // come from the load command.
    lumo_test::installMicrocode(f.database, f.ram(), TextAddress + 0x100, DataAddress + 0x100,
                                uint32_t(f3dex - Lumo::gbiDescriptors));
    // Values the load reset does not produce, so the 256 at the end shows that the reset ran.
    f.rsp().setFog(1, 1);
    ListBuilder list;
    // The load command names the text address only. The data address travels in the auxiliary
    // word, which has to be written before it.
    list << f3d::half1(DataAddress + 0x100) << f3dex::loadMicrocode(TextAddress + 0x100)
         << f3d::endDisplayList();
    f.run(list);
    EXPECT_EQ(f.d.interpreter.textAddress, TextAddress + 0x100);
    EXPECT_EQ(f.d.interpreter.dataAddress, DataAddress + 0x100);
    EXPECT_EQ(f.rsp().fogMultiplier, 256.0f); // F3DEX's reset on load
}

} // namespace
