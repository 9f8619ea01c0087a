// Microcode identification: the descriptor table, the built-in signature rows, the streaming
// match, the choice of descriptor and record, and the diagnostics of an unknown microcode. The
// real microcode is not available, so the matching runs on synthetic segments with rows of the
// built-in rows' shape.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo/gbi.h"
#include "microcode_fixture.h"

namespace {

using Lumo::GBIDatabase;
using Lumo::GBISegment;
using Lumo::GBIUCode;
using lumo_test::row;

// The two segments must not overlap: text is filled over 0x1000-0x28FF and data over 0x4000-0x4FFF
// of the 0x10000 bytes. Rows hash at most 0x18D0 bytes from Text, so they stay within the filled
// 0x1900.
constexpr uint32_t Text = 0x1000;
constexpr uint32_t Data = 0x4000;

// Base of the tests that need memory. It holds synthetic text and data segments, the database
// under test and a manager bound to that database. Tests assign new rows to `database` and then
// call the manager, which must see the replacement.
class MicrocodeTest : public testing::Test {
protected:
    void SetUp() override {
        lumo_test::fillSegment(rdram.data(), Text, 0x1900, 3);
        lumo_test::fillSegment(rdram.data(), Data, 0x1000, 4);
    }

    // Places console bytes (byte i at host address (address + i) XOR 3).
    void putConsoleBytes(uint32_t address, const std::string& bytes) {
        // Bytes are stored in host order within each 32-bit word, so console byte 0 of a word lies
        // at host byte 3. Console address 0x4100, for example, is written to 0x4103.
        for (size_t i = 0; i < bytes.size(); ++i)
            rdram[(address + i) ^ 3u] = uint8_t(bytes[i]);
    }
    // A half swaps places with its neighbour in the word, hence XOR 2: console 0x4414 goes to host
    // 0x4416. The address must be even.
    void putConsoleHalf(uint32_t address, uint16_t value) { std::memcpy(&rdram[address ^ 2u], &value, 2); }
    // An aligned word needs no address change, because its bytes already lie in host order.
    void putConsoleWord(uint32_t address, uint32_t value) { std::memcpy(&rdram[address], &value, 4); }

    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x10000);
    GBIDatabase database = GBIDatabase::builtIn();
    // Members are initialised in declaration order, so the manager has to stay below the database
    // it is given.
    Lumo::GBIManager manager{database};
};

// Compared as exact text with what goes to stderr, including the line break at the end.
const char* const NoMatch =
    "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n";
const char* const NoShared =
    "Unable to find a GBI that is shared between the text and data segment. Is the GBI "
    "database configured incorrectly?\n";

// The numbers are pinned because a family's value is also the index of its record in
// `manager.records`; renumbering would move the records.
TEST(MicrocodeFamilies, EnumeratorValues) {
    const std::pair<GBIUCode, uint32_t> values[] = {
        {GBIUCode::None, 0},        {GBIUCode::RDP, 1},         {GBIUCode::F3D, 2},
        {GBIUCode::F3DVariantA, 3}, {GBIUCode::F3DVariantB, 4}, {GBIUCode::F3DVariantC, 5},
        {GBIUCode::F3DEX, 6},       {GBIUCode::F3DEX2, 7},      {GBIUCode::F3DZEX2, 8},
        {GBIUCode::S2DEX, 9},       {GBIUCode::S2DEX2, 10},     {GBIUCode::L3DEX2, 11}};
    for (auto [ucode, value] : values)
        EXPECT_EQ(uint32_t(ucode), value);
}

// Checks sampled rows in full, then sweeps the table for the columns that can be stated as a rule.
// Index 83, for instance, is absent from the samples, and its pointLighting is checked by the
// sweep alone.
TEST(MicrocodeDescriptors, ColumnsFollowTheNamesWithTheirExceptions) {
    struct Row {
        uint32_t index;
        GBIUCode ucode;
        uint8_t lxVariant, noN, rej, hBuild, pointLighting;
    };
    // Row 51 shows that a None descriptor can still carry flags: lxVariant and rej are 1 there.
    const Row rows[] = {
        {15, GBIUCode::F3DVariantB, 0, 0, 0, 0, 0}, {16, GBIUCode::F3DVariantA, 0, 0, 0, 0, 0},
        {17, GBIUCode::F3DVariantC, 0, 0, 0, 0, 0}, {22, GBIUCode::F3DEX, 1, 0, 1, 0, 0},
        {51, GBIUCode::None, 1, 0, 1, 0, 0},        {53, GBIUCode::F3DEX2, 0, 0, 0, 1, 0},
        {62, GBIUCode::F3DEX2, 0, 0, 0, 0, 0},      {79, GBIUCode::F3DEX2, 0, 1, 0, 1, 0},
        {82, GBIUCode::F3DZEX2, 0, 1, 0, 0, 0},     {84, GBIUCode::F3DZEX2, 0, 1, 0, 0, 1},
        {109, GBIUCode::None, 0, 0, 0, 0, 0},       {5, GBIUCode::F3D, 0, 1, 0, 0, 0},
        {44, GBIUCode::F3DEX, 1, 1, 0, 0, 0},       {93, GBIUCode::S2DEX2, 0, 0, 0, 0, 0},
        {92, GBIUCode::S2DEX, 0, 0, 0, 0, 0},       {108, GBIUCode::L3DEX2, 0, 0, 0, 0, 0},
        {64, GBIUCode::F3DEX2, 1, 0, 1, 0, 0},      {66, GBIUCode::F3DEX2, 0, 0, 0, 0, 1},
    };
    for (const Row& r : rows) {
        const Lumo::GBIDescriptor& d = Lumo::gbiDescriptors[r.index];
        EXPECT_EQ(d.ucode, r.ucode) << r.index;
        EXPECT_EQ(d.lxVariant, r.lxVariant) << r.index;
        EXPECT_EQ(d.noN, r.noN) << r.index;
        EXPECT_EQ(d.rej, r.rej) << r.index;
        EXPECT_EQ(d.hBuild, r.hBuild) << r.index;
        EXPECT_EQ(d.pointLighting, r.pointLighting) << r.index;
    }
    // The whole table: the None rows, and hBuild and pointLighting only where said.
    const std::vector<uint32_t> none = {6,  36,  51,  59,  65,  75,  85,  86, 87,
                                        88, 101, 102, 103, 104, 105, 107, 109};
    // The comparison runs both ways: a listed index that has a family fails, and so does an
    // unlisted index without one.
    for (uint32_t i = 0; i < Lumo::GBIDescriptorCount; ++i) {
        const Lumo::GBIDescriptor& d = Lumo::gbiDescriptors[i];
        const bool isNone = std::find(none.begin(), none.end(), i) != none.end();
        EXPECT_EQ(d.ucode == GBIUCode::None, isNone) << i;
        // The bool promotes to 0 or 1, so a flag holding another nonzero value fails as well.
        EXPECT_EQ(d.hBuild, i == 53 || i == 79) << i;
        EXPECT_EQ(d.pointLighting, i == 66 || i == 83 || i == 84) << i;
        EXPECT_NE(d.ucode, GBIUCode::RDP) << i;
    }
}

// Pins the built-in tables. The known hashes are all different, six for text and nine for data, so
// the two size checks together with the lookups prove that there are no further rows.
TEST(MicrocodeDatabases, BuiltInRowsSortedBySize) {
    const GBIDatabase& builtIn = GBIDatabase::builtIn();
    struct Known {
        bool text;
        uint32_t size;
        uint64_t hash;
        std::vector<uint32_t> candidates;
    };
    // Candidates are descriptor indices in order. The order is part of the check: {10, 4} is not
    // the same row as {4, 10}.
    const Known known[] = {
        {true, 0x1408, 0x9C0926F5E466BE70ull, {0}},          {false, 0x800, 0xEEB10D73400213B3ull, {0}},
        {true, 0x1430, 0xAC03DE5B7B1E710Full, {31}},         {false, 0x800, 0x3828B4F75B0A0E6Aull, {31}},
        {true, 0x1390, 0xCF55FAE288BFE48Dull, {62}},         {false, 0x420, 0x3D4CAB9C82AD3772ull, {62}},
        {true, 0x1630, 0x7502444D3DDBD4BFull, {84}},         {false, 0x420, 0x6069A2803CB39E66ull, {84}},
        {true, 0x18C0, 0x7F6DEA6A33FF67BDull, {94, 95, 96}}, {false, 0x390, 0x47829093527F366Bull, {94}},
        {false, 0x390, 0x507670688A6E0671ull, {95}},         {false, 0x390, 0xB0FA15F7CFBB1978ull, {96}},
        {true, 0x18C0, 0x9300F34F3B438634ull, {98}},         {false, 0x390, 0x50EF0DFBD3A8CD0Full, {98}},
        {false, 0x800, 0x276AC049785A7E70ull, {10, 4}},
    };
    EXPECT_EQ(builtIn.text().size(), 6u);
    EXPECT_EQ(builtIn.data().size(), 9u);
    for (const Known& k : known) {
        const std::vector<GBISegment>& rows = k.text ? builtIn.text() : builtIn.data();
        // Looked up by hash and not by position, since several rows share a size (four data rows
        // have 0x390).
        auto it =
            std::find_if(rows.begin(), rows.end(), [&](const GBISegment& s) { return s.hash == k.hash; });
        // Fatal, because the iterator is dereferenced next. The count of candidates is fatal below
        // for the same reason: the loop indexes both lists.
        ASSERT_NE(it, rows.end()) << std::hex << k.hash;
        EXPECT_EQ(it->size, k.size);
        ASSERT_EQ(it->candidates.size(), k.candidates.size());
        for (size_t i = 0; i < k.candidates.size(); ++i)
            EXPECT_EQ(it->candidates[i], &Lumo::gbiDescriptors[k.candidates[i]]);
    }
    // Ascending size is what lets a match hash a segment in one forward pass, extending the digest
    // from row to row. Equal sizes may be neighbours, hence LE and not LT.
    for (const std::vector<GBISegment>* rows : {&builtIn.text(), &builtIn.data()}) {
        for (size_t i = 1; i < rows->size(); ++i)
            EXPECT_LE((*rows)[i - 1].size, (*rows)[i].size);
        // A row with the probe hash would print digests during a match instead of standing for a
        // microcode.
        for (const GBISegment& s : *rows)
            EXPECT_NE(s.hash, GBISegment::ProbeHash);
    }
    EXPECT_EQ(builtIn.largestTextSize(), 0x18C0u);
    EXPECT_EQ(builtIn.largestDataSize(), 0x800u);
}

// A digest that is read midway and then extended must equal a fresh hash of the same prefix. The
// sizes include a duplicate, which must print its line twice, and 0x1001, which is no multiple of
// a word.
TEST_F(MicrocodeTest, StreamingDigestsEqualOneShotHashesOfEachPrefix) {
    // Probe rows print the digest they see; installed out of order, they are hashed by size.
    const uint32_t sizes[] = {0x18D0, 0xEA0, 0x1390, 0xEA0, 0x1001};
    std::vector<GBISegment> probes;
    for (uint32_t size : sizes)
        probes.push_back({size, GBISegment::ProbeHash, {}});
    database = GBIDatabase(probes, {});
    testing::internal::CaptureStdout();
    // Probe rows print but do not count as matches, so the result is -1.
    EXPECT_EQ(GBIDatabase::match(rdram.data() + Text, database.text()), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    std::string expected;
    // The same five sizes in ascending order, as the database is expected to have sorted them.
    for (uint32_t size : {0xEA0u, 0xEA0u, 0x1001u, 0x1390u, 0x18D0u}) {
        char line[64];
        std::snprintf(line, sizeof(line), "HASH: 0x%016lXULL SIZE: 0x%X\n",
                      static_cast<unsigned long>(lumo_test::prefixHash(rdram.data(), Text, size)), size);
        expected += line;
    }
    EXPECT_EQ(out, expected);
}

TEST_F(MicrocodeTest, DigestsOfPrefixesAroundStripeAndBlockEdges) {
    // Every size around the short-input limits, the 64-byte stripes and the 1024-byte blocks,
    // reached one byte at a time, with jumps over several stripes and blocks between the runs;
    // each digest equals the one-shot hash (a row of size 0 sees the digest before any byte is
    // hashed, 0).
    struct Range {
        uint32_t first, last;
    };
    // The ranges ascend without overlap, so the lines expected below come in the order of the
    // sorted rows. They give 392 probes in all. The gap from 3075 to 0x18C0 (6336) skips 3261
    // bytes, more than three blocks at once.
    const Range ranges[] = {{0, 20},      {120, 130},   {236, 330},      {1000, 1100},
                            {1980, 2120}, {3070, 3075}, {0x18C0, 0x18D0}};
    std::vector<GBISegment> probes;
    std::string expected;
    for (const Range& r : ranges) {
        for (uint32_t size = r.first; size <= r.last; ++size) {
            probes.push_back({size, GBISegment::ProbeHash, {}});
            // The row of size 0 expects the literal 0 and not the hash of an empty input.
            const uint64_t hash = size == 0 ? 0 : lumo_test::prefixHash(rdram.data(), Text, size);
            char line[64];
            std::snprintf(line, sizeof(line), "HASH: 0x%016lXULL SIZE: 0x%X\n",
                          static_cast<unsigned long>(hash), size);
            expected += line;
        }
    }
    database = GBIDatabase(probes, {});
    // Each build of the match (the one for every processor, and the AVX2 one where it runs).
    using Match = int32_t (*)(const uint8_t*, const std::vector<GBISegment>&);
    std::vector<std::pair<const char*, Match>> builds = {{"chosen", GBIDatabase::match},
                                                         {"baseline", GBIDatabase::matchBaseline}};
    // The AVX2 build is called only where the processor has the instructions; elsewhere the call
    // could stop the test with an illegal instruction.
    if (GBIDatabase::hasAVX2()) builds.push_back({"AVX2", GBIDatabase::matchAVX2});
    for (auto [name, match] : builds) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(match(rdram.data() + Text, database.text()), -1) << name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << name;
    }
}

// A later match replaces an earlier one, so the longest matching prefix is chosen and, among equal
// sizes, the row that came last in the source. The result is an index into the sorted rows, not
// into the list passed in.
TEST_F(MicrocodeTest, TheLastMatchingRowWins) {
    const uint8_t* segment = rdram.data() + Text;
    // The first three rows hash real prefixes and all match. The 0x1200 row has a made-up hash, so
    // it fails and must leave the match at index 2 standing.
    std::vector<GBISegment> rows = {row(rdram.data(), Text, 0x1000, {1}),
                                    row(rdram.data(), Text, 0xEA0, {2}),
                                    row(rdram.data(), Text, 0x1000, {3}),
                                    {0x1200, 0x1234, {}}};
    database = GBIDatabase(rows, {});
    // Sorted: 0xEA0 {2}, 0x1000 {1}, 0x1000 {3} (source order kept), 0x1200.
    EXPECT_EQ(GBIDatabase::match(segment, database.text()), 2);
    // Tells the two rows of size 0x1000 apart: a sort that did not keep source order could put {1}
    // here.
    EXPECT_EQ(database.text()[2].candidates[0], &Lumo::gbiDescriptors[3]);
    // Without a row of that prefix: the shorter one.
    database = GBIDatabase({row(rdram.data(), Text, 0xEA0, {2}), {0x1000, 1, {}}}, {});
    // The 0x1000 row fails on its hash of 1, leaving index 0, the 0xEA0 row.
    EXPECT_EQ(GBIDatabase::match(segment, database.text()), 0);
}

// Each case makes one text row and one data row that both match, so the outcome rests on the
// candidate lists alone. The text list's order decides: {4, 10} with {10, 4} gives 10, the last
// shared one in text, although data ends with 4.
TEST_F(MicrocodeTest, DescriptorIsTheLastSharedCandidate) {
    struct Case {
        std::vector<uint32_t> text, data;
        uint32_t textSize, dataSize;
        int32_t descriptor; // -1: none shared
        GBIUCode record;
    };
    const Case cases[] = {
        {{62}, {62}, 0x1390, 0x420, 62, GBIUCode::F3DEX2},
        {{94, 95, 96}, {95}, 0x18C0, 0x390, 95, GBIUCode::S2DEX2},
        {{94, 95, 96}, {96, 94}, 0x18C0, 0x390, 96, GBIUCode::S2DEX2},
        {{4, 10}, {10, 4}, 0x1408, 0x800, 10, GBIUCode::F3D},
        {{84}, {84}, 0x1630, 0x420, 84, GBIUCode::F3DZEX2},
        {{31}, {62}, 0x1430, 0x420, -1, GBIUCode::None},
        {{}, {62}, 0x1430, 0x420, -1, GBIUCode::None},
    };
    for (const Case& c : cases) {
        std::vector<GBISegment> text = {
            {c.textSize, lumo_test::prefixHash(rdram.data(), Text, c.textSize), {}}};
        std::vector<GBISegment> data = {
            {c.dataSize, lumo_test::prefixHash(rdram.data(), Data, c.dataSize), {}}};
        for (uint32_t i : c.text)
            text[0].candidates.push_back(&Lumo::gbiDescriptors[i]);
        for (uint32_t i : c.data)
            data[0].candidates.push_back(&Lumo::gbiDescriptors[i]);
        database = GBIDatabase(text, data);
        testing::internal::CaptureStderr();
        Lumo::GBI* gbi = manager.getGBIForUCode(rdram.data(), Text, Data);
        const std::string err = testing::internal::GetCapturedStderr();
        // Both segments were found here, so the message is the one about sharing and not the one
        // about a missing match. An empty text list ends the same way.
        if (c.descriptor < 0) {
            EXPECT_EQ(gbi, nullptr);
            EXPECT_EQ(err, NoShared);
            continue;
        }
        EXPECT_EQ(err, "");
        // The record is picked by family, not by descriptor: 95 and 96 both land in the S2DEX2
        // record.
        ASSERT_EQ(gbi, &manager.records[uint32_t(c.record)]) << c.descriptor;
        EXPECT_EQ(gbi->ucode, c.record);
        const Lumo::GBIDescriptor& d = Lumo::gbiDescriptors[c.descriptor];
        // The manager lives across the cases, so a reused record must show the flags of the
        // current descriptor.
        EXPECT_EQ(gbi->flags[Lumo::GBI::NoN], d.noN);
        EXPECT_EQ(gbi->pointLighting, d.pointLighting);
        EXPECT_NE(gbi->handlers[0], nullptr); // the display-processor commands' no-op
        EXPECT_EQ(gbi->constants.size(), 11u);
    }
}

// Two text rows, taken 0x10 bytes apart, lead to descriptors 62 and 79 of the F3DEX2 family. The
// data row lists both, so the text decides. The record must be the same, with its handlers and
// constants untouched.
TEST_F(MicrocodeTest, ASecondIdentificationOfAFamilyOnlyRewritesItsFlags) {
    database =
        GBIDatabase({row(rdram.data(), Text, 0x1390, {62}), row(rdram.data(), Text + 0x10, 0x1390, {79})},
                    {row(rdram.data(), Data, 0x420, {62, 79})});
    Lumo::GBI* first = manager.getGBIForUCode(rdram.data(), Text, Data);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->flags[Lumo::GBI::HBuild], 0);
    auto marker = [](Lumo::State*, Lumo::DisplayList**) {};
    // A foreign handler and an extra constant mark the record; a repeated set-up could wipe them.
    first->handlers[0x42] = marker;
    first->constants[99] = 1;
    Lumo::GBI* second = manager.getGBIForUCode(rdram.data(), Text + 0x10, Data);
    EXPECT_EQ(second, first);
    // The plus turns the captureless lambda into a function pointer, so that it can be compared
    // with the stored handler.
    EXPECT_EQ(second->handlers[0x42], +marker);
    EXPECT_EQ(second->constants.count(99), 1u);
    // Descriptor 79 has noN and hBuild set where 62 has neither, so both flags must change from 0
    // to 1.
    EXPECT_EQ(second->flags[Lumo::GBI::NoN], 1);
    EXPECT_EQ(second->flags[Lumo::GBI::HBuild], 1);
}

TEST_F(MicrocodeTest, ANoneDescriptorGivesRecordZeroWithOnlyTheDisplayProcessorCommands) {
    database = GBIDatabase({row(rdram.data(), Text, 0xEA0, {109})}, {row(rdram.data(), Data, 0x390, {109})});
    Lumo::GBI* gbi = manager.getGBIForUCode(rdram.data(), Text, Data);
    ASSERT_EQ(gbi, &manager.records[0]);
    EXPECT_EQ(gbi->ucode, GBIUCode::None);
    EXPECT_NE(gbi->handlers[0], nullptr);
    EXPECT_TRUE(gbi->constants.empty()); // no family set-up
    // Installed again at the next such identification.
    gbi->handlers[0] = nullptr;
    // Unlike the handlers of a family record, which are kept, the cleared entry is filled again.
    EXPECT_EQ(manager.getGBIForUCode(rdram.data(), Text, Data), gbi);
    EXPECT_NE(gbi->handlers[0], nullptr);
}

// The raw record takes no segments and no database rows. The handler cleared here stays null after
// the second call, which shows that the set-up is not repeated.
TEST_F(MicrocodeTest, TheRawRecordIsBuiltOnce) {
    Lumo::GBI* gbi = manager.getRDPGBI();
    EXPECT_EQ(gbi, &manager.records[1]);
    EXPECT_EQ(gbi->ucode, GBIUCode::RDP);
    EXPECT_NE(gbi->handlers[0], nullptr);
    gbi->handlers[0] = nullptr;
    EXPECT_EQ(manager.getRDPGBI(), gbi);
    EXPECT_EQ(gbi->handlers[0], nullptr);
}

// The text row would match, but the data row has a made-up hash, so the lookup fails and the data
// is searched for a name.
TEST_F(MicrocodeTest, AnUnknownMicrocodeReportsTheNameFoundInItsData) {
    database = GBIDatabase({row(rdram.data(), Text, 0xEA0, {62})}, {{0x390, 1, {}}});
    struct Case {
        std::string name;
        std::string expected;
    };
    // A name starts at "RSP", so the leading "xx" is dropped, and ends before a control byte such
    // as 0x0A or 0x05. The third name gets no sizes although the same values are planted, and
    // without a name nothing follows the first message.
    const Case cases[] = {
        {"RSP Gfx ucode F3DEX       fifo 2.08  Yoshitaka Yasumoto 1999 Nintendo.\n",
         "Detected name in data: RSP Gfx ucode F3DEX       fifo 2.08  Yoshitaka Yasumoto 1999 Nintendo.\n"
         "Detected text size is 0x1390\nEstimated data size is 0x420\n"},
        {"xxRSP S2DEX fifo 2.05\x0A tail",
         "Detected name in data: RSP S2DEX fifo 2.05\nDetected text size is 0x18C0\n"},
        {"RSP F3DEX 1.23\x05", "Detected name in data: RSP F3DEX 1.23\n"},
        {"no name here", ""},
    };
    for (const Case& c : cases) {
        // Clears what the previous case left, since a longer earlier name would otherwise show
        // behind a shorter one.
        std::fill(rdram.begin() + Data, rdram.begin() + Data + 0x800, 0);
        putConsoleBytes(Data + 0x100, c.name);
        // The first case's text size comes from these two values: 0x1000 + 0x38F + 1 = 0x1390.
        putConsoleWord(Data + 0x410, 0x1000);
        putConsoleHalf(Data + 0x414, 0x38F);
        // Reported as it stands as the first case's data size, 0x420.
        putConsoleHalf(Data + 0x380, 0x420);
        // The S2DEX case reads its text size from this pair: 0x1800 + 0xBF + 1 = 0x18C0.
        putConsoleWord(Data + 0x31C, 0x1800);
        putConsoleHalf(Data + 0x320, 0xBF);
        testing::internal::CaptureStderr();
        EXPECT_EQ(manager.getGBIForUCode(rdram.data(), Text, Data), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), NoMatch + c.expected) << c.name;
    }
    // A name that runs to the end of the 2048 bytes.
    std::fill(rdram.begin() + Data, rdram.begin() + Data + 0x800, 'A');
    // The name fills bytes 0x7FD to 0x7FF, so no terminator follows within the range and the limit
    // itself has to end it.
    putConsoleBytes(Data + 0x7FD, "RSP");
    testing::internal::CaptureStderr();
    manager.getGBIForUCode(rdram.data(), Text, Data);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(NoMatch) + "Detected name in data: RSP\n");
}

} // namespace
