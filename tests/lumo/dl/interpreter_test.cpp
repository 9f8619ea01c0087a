// The display-list loop and the raw display-processor loop over hand-built command words in a
// synthetic guest memory block, and the microcode selection that precedes them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame_state_driver.h"
#include "microcode_fixture.h"

namespace {

using Lumo::DisplayList;
using Lumo::State;

constexpr uint32_t TextAddress = 0x10000;
constexpr uint32_t DataAddress = 0x20000;
constexpr uint32_t ListAddress = 0x40000;

// What the handlers saw: (opcode, offset of the command in guest memory or of the carry buffer).
struct Seen {
    uint8_t op;
    uint64_t offset;
    bool operator==(const Seen&) const = default;
};
std::vector<Seen> runs;
uint8_t* base = nullptr;
const uint8_t* carry = nullptr;

uint64_t offsetOf(const DisplayList* position) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(position);
    if (p == carry) return ~0ull; // the RDP's carry buffer
    return uint64_t(p - base);
}

void record(State*, DisplayList** position) {
    runs.push_back({(*position)->opcode(), offsetOf(*position)});
}
void end(State* state, DisplayList** position) {
    record(state, position);
    *position = nullptr;
}
// Branch to the guest address in w1.
void branch(State* state, DisplayList** position) {
    record(state, position);
    *position = reinterpret_cast<DisplayList*>(state->fromRDRAM((*position)->w1)) - 1;
}
// Call: as branch, remembering the command after this one.
void call(State* state, DisplayList** position) {
    state->pushReturnAddress(reinterpret_cast<const uint8_t*>(*position));
    branch(state, position);
}
// End of a called list, or of the whole list with an empty stack.
void ret(State* state, DisplayList** position) {
    record(state, position);
    *position = reinterpret_cast<DisplayList*>(const_cast<uint8_t*>(state->popReturnAddress()));
}
void enableExtended(State* state, DisplayList** position) {
    record(state, position);
    state->setExtendedOpcode(uint8_t((*position)->w1));
}
// Tries to move the raw stream; raw handlers get a copy of the position, so it has no effect.
void redirect(State* state, DisplayList** position) {
    record(state, position);
    *position = nullptr;
}
std::vector<Seen> extendedRuns;
void extended(State*, DisplayList** position) {
    extendedRuns.push_back({(*position)->opcode(), offsetOf(*position)});
}

class InterpreterTest : public testing::Test {
protected:
    void SetUp() override {
        runs.clear();
        extendedRuns.clear();
        base = d.rdram.data();
        carry = d.rdp().commandBuffer;
        lumo_test::installMicrocode(database, base, TextAddress, DataAddress, 62);
        d.interpreter.loadUCodeGBI(TextAddress, DataAddress, true);
        gbi = d.interpreter.currentGBI;
        // The tests' own command table.
        std::fill(std::begin(gbi->handlers), std::end(gbi->handlers), nullptr);
        gbi->handlers[0x00] = record;
        gbi->handlers[0x01] = record;
        gbi->handlers[0x06] = call;
        gbi->handlers[0xB8] = ret;
        gbi->handlers[0xDE] = branch;
        gbi->handlers[0xDF] = end;
        gbi->handlers[0xE0] = enableExtended;
        d.interpreter.extendedHandler = extended;
        raw.ucode = Lumo::GBIUCode::RDP;
        for (uint8_t op : {0x08, 0x0F, 0x24, 0x29, 0x3F})
            raw.handlers[op] = record;
        raw.handlers[0x36] = redirect;
        d.rdp().gbi = &raw;
    }

    // Writes commands (opcode, w1) at `address`, one 8-byte word each.
    void put(uint32_t address, std::initializer_list<std::pair<uint8_t, uint32_t>> commands) {
        for (auto [op, w1] : commands) {
            DisplayList command{uint32_t(op) << 24, w1};
            std::memcpy(base + address, &command, sizeof(command));
            address += 8;
        }
    }
    DisplayList* at(uint32_t address) { return reinterpret_cast<DisplayList*>(base + address); }
    void runList(uint32_t address) { d.interpreter.runDisplayList(address, at(address)); }
    void runRaw(uint32_t from, uint32_t to) { d.interpreter.runRDPCommands(from, at(from), at(to)); }

    Lumo::GBIDatabase database = Lumo::GBIDatabase::builtIn();
    lumo_test::FrameStateDriver d{database};
    Lumo::GBI* gbi = nullptr;
    Lumo::GBI raw;
};

TEST_F(InterpreterTest, RawCommandLengthsFollowOneRule) {
    const uint8_t expected[][2] = {{0x08, 4},  {0x09, 6},  {0x0A, 12}, {0x0B, 14}, {0x0C, 12}, {0x0D, 14},
                                   {0x0E, 20}, {0x0F, 22}, {0x24, 2},  {0x25, 2},  {0x3F, 1}};
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t length = 1;
        for (const auto& e : expected)
            if (e[0] == i) length = e[1];
        // The rule reads the whole index, so entries 64 to 255 (never read) are all 1.
        EXPECT_EQ(d.rdp().commandLengths[i], length) << "entry " << i;
    }
}

TEST_F(InterpreterTest, ListPrologueRecordsTheListAndChecksFramebufferRAM) {
    d.state.framebuffersWrittenToRAM = true;
    const uint64_t counter = d.state.displayListCounter;
    d.interpreter.runDisplayList(0x1234, nullptr);
    EXPECT_EQ(d.state.displayListAddress, 0x1234u);
    EXPECT_EQ(d.state.displayListCounter, counter + 1);
    EXPECT_FALSE(d.state.framebuffersWrittenToRAM); // the RAM check ran
    EXPECT_TRUE(runs.empty());

    put(ListAddress, {{0xDF, 0}});
    runList(ListAddress);
    EXPECT_EQ(d.state.displayListAddress, ListAddress);
    EXPECT_EQ(d.state.displayListCounter, counter + 2);
    EXPECT_EQ(runs, (std::vector<Seen>{{0xDF, ListAddress}}));
}

TEST_F(InterpreterTest, ListRunsUntilAHandlerEndsIt) {
    // Unknown opcodes are skipped; only the end command stops the list.
    put(ListAddress, {{0x01, 0}, {0x77, 0}, {0x00, 0}, {0xDF, 0}, {0x01, 0}});
    runList(ListAddress);
    EXPECT_EQ(runs,
              (std::vector<Seen>{{0x01, ListAddress}, {0x00, ListAddress + 16}, {0xDF, ListAddress + 24}}));
}

TEST_F(InterpreterTest, BranchesAndCallsContinueAtTheirTarget) {
    put(ListAddress, {{0x06, 0x50000}, {0x01, 0}, {0xDE, 0x60000}, {0x01, 0}});
    put(0x50000, {{0x00, 0}, {0xB8, 0}});
    put(0x60000, {{0x01, 0}, {0xB8, 0}}); // empty call stack: the list ends
    runList(ListAddress);
    EXPECT_EQ(runs, (std::vector<Seen>{{0x06, ListAddress},
                                       {0x00, 0x50000},
                                       {0xB8, 0x50008},
                                       {0x01, ListAddress + 8},
                                       {0xDE, ListAddress + 16},
                                       {0x01, 0x60000},
                                       {0xB8, 0x60008}}));
}

TEST_F(InterpreterTest, ExtendedOpcodeIsReadForEveryCommand) {
    // 0x00 runs its own handler while extended commands are off; the command that enables them
    // sends the very next 0x01 to the extended dispatcher.
    put(ListAddress, {{0x00, 0}, {0x01, 0}, {0xE0, 0x01}, {0x01, 0}, {0x00, 0}, {0xDF, 0}});
    runList(ListAddress);
    EXPECT_EQ(runs, (std::vector<Seen>{{0x00, ListAddress},
                                       {0x01, ListAddress + 8},
                                       {0xE0, ListAddress + 16},
                                       {0x00, ListAddress + 32},
                                       {0xDF, ListAddress + 40}}));
    EXPECT_EQ(extendedRuns, (std::vector<Seen>{{0x01, ListAddress + 24}}));

    // Off again (opcode 0): opcode 0 never reaches the dispatcher.
    runs.clear();
    extendedRuns.clear();
    d.state.setExtendedOpcode(0);
    put(ListAddress, {{0x00, 0}, {0xDF, 0}});
    runList(ListAddress);
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_TRUE(extendedRuns.empty());
}

TEST_F(InterpreterTest, ListsWithoutACommandTableEndAtOnce) {
    put(ListAddress, {{0x00, 0}, {0xDF, 0}});
    // A recognised microcode without a table of its own.
    lumo_test::installMicrocode(database, base, TextAddress + 0x8000, DataAddress + 0x8000, 109, 7);
    d.interpreter.loadUCodeGBI(TextAddress + 0x8000, DataAddress + 0x8000, true);
    ASSERT_NE(d.interpreter.currentGBI, nullptr);
    EXPECT_EQ(d.interpreter.currentGBI->ucode, Lumo::GBIUCode::None);
    const uint64_t counter = d.state.displayListCounter;
    runList(ListAddress);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(d.state.displayListCounter, counter + 1);

    // An unknown microcode.
    testing::internal::CaptureStderr();
    d.interpreter.loadUCodeGBI(TextAddress + 0x100, DataAddress + 0x100, true);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.interpreter.currentGBI, nullptr);
    runList(ListAddress);
    EXPECT_TRUE(runs.empty());
}

TEST_F(InterpreterTest, ListsEndAtTheEndOfReadableMemory) {
    // No end command: the list stops after the last command that lies wholly inside.
    d.readable = 0x1000;
    put(0xFF0, {{0x00, 0}, {0x01, 0}});
    runList(0xFF0);
    EXPECT_EQ(runs, (std::vector<Seen>{{0x00, 0xFF0}, {0x01, 0xFF8}}));

    // A branch out of it, and a list that starts beyond it, run nothing there.
    runs.clear();
    put(0x800, {{0xDE, 0x7FFF0000}, {0x01, 0}});
    runList(0x800);
    EXPECT_EQ(runs, (std::vector<Seen>{{0xDE, 0x800}}));
    runs.clear();
    put(0x2000, {{0x00, 0}});
    runList(0x2000);
    EXPECT_TRUE(runs.empty());
}

TEST_F(InterpreterTest, RawCommandsStepByTheirLength) {
    // A 4-word triangle, a 2-word rectangle, an unknown 1-word command, a redirecting handler
    // (which cannot move the stream) and a 1-word command.
    put(ListAddress, {{0x08, 0}, {0, 0}, {0, 0}, {0, 0}, {0x24, 0}, {0, 0}, {0x11, 0}, {0x36, 0}, {0x3F, 0}});
    runRaw(ListAddress, ListAddress + 9 * 8);
    EXPECT_EQ(runs, (std::vector<Seen>{{0x08, ListAddress},
                                       {0x24, ListAddress + 32},
                                       {0x36, ListAddress + 56},
                                       {0x3F, ListAddress + 64}}));
    EXPECT_EQ(d.rdp().commandBufferMissing, 0u);

    // The opcode's top two bits do not matter; the extended opcode steps one word.
    runs.clear();
    d.state.setExtendedOpcode(0x29);
    put(ListAddress, {{0xE4, 0}, {0, 0}, {0x29, 0}, {0x3F, 0}});
    runRaw(ListAddress, ListAddress + 32);
    EXPECT_EQ(runs, (std::vector<Seen>{{0xE4, ListAddress}, {0x3F, ListAddress + 24}}));
    EXPECT_EQ(extendedRuns, (std::vector<Seen>{{0x29, ListAddress + 16}}));
}

TEST_F(InterpreterTest, UnalignedStartsRunFromTheirCommandWord) {
    // The DMA of both processors ignores an address's low three bits.
    put(ListAddress, {{0x01, 0}, {0xDF, 0}});
    d.interpreter.runDisplayList(ListAddress + 5, at(ListAddress + 5));
    EXPECT_EQ(runs, (std::vector<Seen>{{0x01, ListAddress}, {0xDF, ListAddress + 8}}));
    runs.clear();
    put(ListAddress, {{0x3F, 0}, {0x3F, 0}});
    d.interpreter.runRDPCommands(ListAddress + 3, at(ListAddress + 3), at(ListAddress + 16));
    EXPECT_EQ(runs, (std::vector<Seen>{{0x3F, ListAddress}, {0x3F, ListAddress + 8}}));
}

TEST_F(InterpreterTest, EmptyAndUnboundedRawRangesRunNothing) {
    put(ListAddress, {{0x3F, 0}});
    runRaw(ListAddress, ListAddress);
    runRaw(ListAddress + 8, ListAddress);
    d.interpreter.runRDPCommands(ListAddress, at(ListAddress), nullptr);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(d.state.displayListAddress, ListAddress);
}

TEST_F(InterpreterTest, SplitRawCommandsRunOnceWhenComplete) {
    // A 22-word triangle followed by a 1-word command, cut at different places.
    const uint32_t total = 23 * 8;
    struct Case {
        std::vector<uint32_t> cuts; // ends of the calls before the last one
    };
    const Case cases[] = {{{0x40}}, {{0x08}}, {{0x50, 0x90}}, {{0x01, 0x02, 0xAF}}, {{0xA8}}};
    for (const Case& c : cases) {
        runs.clear();
        std::memset(base + ListAddress, 0, total);
        put(ListAddress, {{0x0F, 0x1111}});
        put(ListAddress + 22 * 8, {{0x3F, 0}});
        uint32_t from = ListAddress;
        for (uint32_t cut : c.cuts) {
            // A call that brings less than is missing appends it and runs nothing.
            runRaw(from, ListAddress + cut);
            EXPECT_TRUE(runs.empty()) << "cut " << cut;
            EXPECT_EQ(d.rdp().commandBufferFilled, cut) << "cut " << cut;
            EXPECT_EQ(d.rdp().commandBufferMissing, 22u * 8 - cut) << "cut " << cut;
            from = ListAddress + cut;
        }
        // The completed command goes to the raw table even under the extended opcode.
        d.state.setExtendedOpcode(0x0F);
        runRaw(from, ListAddress + total);
        d.state.setExtendedOpcode(0);
        EXPECT_EQ(runs, (std::vector<Seen>{{0x0F, ~0ull}, {0x3F, ListAddress + 22 * 8}}));
        EXPECT_EQ(std::memcmp(d.rdp().commandBuffer, base + ListAddress, 22 * 8), 0);
        EXPECT_EQ(d.rdp().commandBufferMissing, 0u);
        EXPECT_EQ(d.rdp().commandBufferFilled, 0u);
        EXPECT_TRUE(extendedRuns.empty());
    }
}

int taskResets = 0;
int loadResets = 0;
void countTaskReset(State*) {
    ++taskResets;
}
void countLoadReset(State*) {
    ++loadResets;
}

size_t countOf(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

TEST_F(InterpreterTest, MicrocodeSelectionHashesOnlyANewPairAndResetsEveryTime) {
    // A probe row prints one line per hashing pass of the text segment.
    std::vector<Lumo::GBISegment> text = {lumo_test::row(base, TextAddress, 0x1390, {62}),
                                          {0x1000, Lumo::GBISegment::ProbeHash, {}}};
    database = Lumo::GBIDatabase(text, {lumo_test::row(base, DataAddress, 0x420, {62})});
    gbi->resetFromTask = countTaskReset;
    gbi->resetFromLoad = countLoadReset;
    taskResets = loadResets = 0;
    d.interpreter.textAddress = d.interpreter.dataAddress = 0; // forget the fixture's pair

    testing::internal::CaptureStdout();
    // The addresses are masked to 0xFFFFF8: these name the same pair.
    d.interpreter.loadUCodeGBI(TextAddress | 0xFF000007, DataAddress | 0x03000005, true);
    d.interpreter.loadUCodeGBI(TextAddress, DataAddress, true);
    d.interpreter.loadUCodeGBI(TextAddress, DataAddress, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(out, "HASH: "), 1u);
    EXPECT_EQ(d.interpreter.textAddress, TextAddress);
    EXPECT_EQ(d.interpreter.dataAddress, DataAddress);
    EXPECT_EQ(d.interpreter.currentGBI, gbi);
    EXPECT_EQ(taskResets, 2);
    EXPECT_EQ(loadResets, 1);
}

TEST_F(InterpreterTest, AFailingPairIsReportedOnceUntilItChanges) {
    testing::internal::CaptureStderr();
    d.interpreter.loadUCodeGBI(TextAddress + 8, DataAddress, true);
    d.interpreter.loadUCodeGBI(TextAddress + 8, DataAddress, true);
    d.interpreter.loadUCodeGBI(TextAddress + 16, DataAddress, true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(err,
                      "Unable to find a matching GBI in the current database. This game is not supported in "
                      "HLE.\n"),
              2u);
    EXPECT_EQ(d.interpreter.currentGBI, nullptr);
    EXPECT_EQ(d.interpreter.textAddress, TextAddress + 16);

    // Back to the known pair: selected again, without a message.
    testing::internal::CaptureStderr();
    d.interpreter.loadUCodeGBI(TextAddress, DataAddress, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(d.interpreter.currentGBI, gbi);

    // A pair whose segments do not lie inside readable memory is not hashed.
    testing::internal::CaptureStderr();
    d.interpreter.loadUCodeGBI(0xFFFFF8, DataAddress, true);
    d.readable = 0x10800;
    d.interpreter.loadUCodeGBI(TextAddress, DataAddress, true);
    EXPECT_EQ(countOf(testing::internal::GetCapturedStderr(), "Unable to find a matching GBI"), 2u);
    EXPECT_EQ(d.interpreter.currentGBI, nullptr);
}

TEST_F(InterpreterTest, LoadingMicrocodeFromAListFlushesThePendingDraw) {
    d.colorImage(0x100000);
    d.projection(4);
    d.triangles(1);
    EXPECT_TRUE(d.drawCalls().empty());
    d.interpreter.loadUCodeGBI(TextAddress, DataAddress, true);
    EXPECT_TRUE(d.drawCalls().empty());
    d.interpreter.loadUCodeGBI(TextAddress, DataAddress, false);
    EXPECT_EQ(d.drawCalls().size(), 1u);
}

TEST_F(InterpreterTest, SelectionConfiguresTheRSP) {
    // A family record with two of the six constants the RSP reads; the others are added as 0.
    Lumo::GBI family;
    family.constants = {{10, 0x600}, {7, 0x200000}, {2, 9}};
    family.flags[Lumo::GBI::NoN] = 1;
    family.pointLighting = 1;
    Lumo::RSP& rsp = d.rsp();
    rsp.cullFrontMask = rsp.pushMatrixBit = 0xDEAD;
    rsp.setGBI(&family);
    EXPECT_EQ(rsp.noN, 1);
    EXPECT_EQ(rsp.cullBothMask, 0x600u);
    EXPECT_EQ(rsp.smoothShadingMask, 0x200000u);
    EXPECT_EQ(rsp.cullFrontMask, 0u);
    EXPECT_EQ(rsp.projectionMatrixBit, 0u);
    EXPECT_EQ(rsp.loadMatrixBit, 0u);
    EXPECT_EQ(rsp.pushMatrixBit, 0u);
    EXPECT_TRUE(rsp.pointLightingAllowed);
    EXPECT_EQ(family.constants.size(), 7u);
    for (uint32_t key : {10u, 8u, 1u, 3u, 5u, 7u})
        EXPECT_EQ(family.constants.count(key), 1u) << key;

    // Identification hands the family's constants over: F3DEX2 style for descriptor 62.
    EXPECT_EQ(gbi->ucode, Lumo::GBIUCode::F3DEX2);
    d.interpreter.textAddress = 0;
    d.interpreter.loadUCodeGBI(TextAddress, DataAddress, true);
    EXPECT_EQ(rsp.noN, 0);
    EXPECT_EQ(rsp.projectionMatrixBit, 0x04u);
    EXPECT_EQ(rsp.loadMatrixBit, 0x02u);
    EXPECT_EQ(rsp.pushMatrixBit, 0x01u);
    EXPECT_EQ(rsp.smoothShadingMask, 0x200000u);
    EXPECT_EQ(rsp.cullFrontMask, 0x200u);
    EXPECT_EQ(rsp.cullBothMask, 0x600u);
}

TEST_F(InterpreterTest, TheDisplayProcessorTakesTheRawTable) {
    d.rdp().gbi = nullptr;
    d.rdp().loadGBI();
    ASSERT_NE(d.rdp().gbi, nullptr);
    EXPECT_EQ(d.rdp().gbi, &d.interpreter.gbiManager.records[1]);
    EXPECT_EQ(d.rdp().gbi->ucode, Lumo::GBIUCode::RDP);
    EXPECT_NE(d.rdp().gbi->handlers[0], nullptr);
}

} // namespace
