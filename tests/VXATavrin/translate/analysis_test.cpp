// Jump-table analysis over hand-assembled functions.
#include <gtest/gtest.h>

#include "VXATavrin/analysis.hpp"
#include "test_support.hpp"

namespace {

using namespace vxa_test;
using namespace vxa_test::mips;
using VXATavrin::JumpTable;

constexpr uint32_t F = 0x81000000;

struct Scan {
    bool ok = false;
    std::vector<JumpTable> tables;
    std::string out, err;
};

Scan scan(const VXATavrin::Context& context, size_t index) {
    const VXATavrin::Function& f = context.functions.at(index);
    std::vector<VXATavrin::Instruction> instructions;
    for (size_t i = 0; i < f.words.size(); i++) {
        instructions.push_back(VXATavrin::decode_stored(f.words[i], f.vram + 4 * static_cast<uint32_t>(i)));
    }
    Scan s;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    s.ok = VXATavrin::scan_function(context, f, instructions, s.tables);
    s.out = testing::internal::GetCapturedStdout();
    s.err = testing::internal::GetCapturedStderr();
    return s;
}

// Section of 0x400 bytes at F; words of the function at F, the rest as given.
ModBuilder table_mod(const std::vector<uint32_t>& words,
                     const std::vector<std::pair<uint32_t, uint32_t>>& data, uint32_t size = 0x400) {
    ModBuilder m;
    m.add_section(F, size);
    m.add_function(0, "f", F, words);
    for (auto [address, value] : data) {
        m.put_word(0, address, value);
    }
    return m;
}

const std::vector<uint32_t> cases_body = {jr(ra), nop(), jr(ra), nop(), jr(ra), nop()};

std::vector<uint32_t> with_cases(std::vector<uint32_t> head) {
    head.insert(head.end(), cases_body.begin(), cases_body.end());
    return head;
}

TEST(Analysis, RecognisedTableShapes) {
    struct Case {
        const char* name;
        std::vector<uint32_t> head; // ends with the jr and its delay slot
        uint32_t table, load_vram, add_vram, jr_vram, addend;
    };
    const Case cases[] = {
        {"lui_addiu_addu_lw",
         {lui(t0, 0x8100), addiu(t0, t0, 0x300), addu(t0, t0, t1), lw(t0, 0, t0), jr(t0), nop()},
         0x81000300,
         F + 12,
         F + 8,
         F + 16,
         t1},
        {"lui_addu_lw_low_half",
         {lui(t0, 0x8100), addu(t0, t1, t0), lw(t0, 0x300, t0), jr(t0), nop()},
         0x81000300,
         F + 8,
         F + 4,
         F + 12,
         t1},
        {"negative_low_half",
         {lui(t0, 0x8101), addiu(t0, t0, -0xD00), addu(t0, t0, t1), lw(t0, 0, t0), jr(t0), nop()},
         0x8100F300,
         F + 12,
         F + 8,
         F + 16,
         t1},
        {"spilled_to_the_stack_and_reloaded",
         {lui(t0, 0x8100), addiu(t0, t0, 0x300), sw(t0, 16, sp), addiu(t0, zero, 0), lw(t2, 16, sp),
          addu(t2, t2, a0), lw(t2, 0, t2), jr(t2), nop()},
         0x81000300,
         F + 24,
         F + 20,
         F + 28,
         a0},
        {"moved_with_or",
         {lui(t0, 0x8100), addiu(t0, t0, 0x300), or_(t3, t0, zero), addu(t3, a0, t3), lw(t3, 0, t3), jr(t3),
          nop()},
         0x81000300,
         F + 16,
         F + 12,
         F + 20,
         a0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t first_case = F + 4 * static_cast<uint32_t>(c.head.size());
        ModBuilder m = table_mod(
            with_cases(c.head),
            {{c.table, first_case}, {c.table + 4, first_case + 8}, {c.table + 8, first_case + 16}}, 0x10000);
        const Scan s = scan(m.context, 0);
        ASSERT_TRUE(s.ok) << s.err << s.out;
        ASSERT_EQ(s.tables.size(), 1u);
        const JumpTable& t = s.tables[0];
        EXPECT_EQ(t.vram, c.table);
        EXPECT_EQ(t.load_vram, c.load_vram);
        EXPECT_EQ(t.add_vram, c.add_vram);
        EXPECT_EQ(t.jr_vram, c.jr_vram);
        EXPECT_EQ(t.addend_reg, c.addend);
        EXPECT_EQ(t.rom_offset, c.table - F);
        EXPECT_EQ(t.section_index, 0);
        EXPECT_FALSE(t.got_offset.has_value());
        EXPECT_EQ(t.entries, (std::vector<uint32_t>{first_case, first_case + 8, first_case + 16}));
    }
}

TEST(Analysis, ShapesThatAreNoTable) {
    const std::vector<std::vector<uint32_t>> heads = {
        // a second addiu forgets the address
        {lui(t0, 0x8100), addiu(t0, t0, 0x300), addiu(t0, t0, 4), addu(t0, t0, t1), lw(t0, 0, t0), jr(t0),
         nop()},
        // an offset on top of both halves
        {lui(t0, 0x8100), addiu(t0, t0, 0x300), addu(t0, t0, t1), lw(t0, 4, t0), jr(t0), nop()},
        // no index added
        {lui(t0, 0x8100), addiu(t0, t0, 0x300), lw(t0, 0, t0), jr(t0), nop()},
        // overwritten before the jump
        {lui(t0, 0x8100), addu(t0, t0, t1), lw(t0, 0x300, t0), sll(t0, t0, 2), jr(t0), nop()},
        // returns and plain indirect jumps
        {jr(ra), nop(), jr(t9), nop()},
        // register 0 holds nothing
        {lui(zero, 0x8100), addu(t0, zero, t1), lw(t0, 0x300, t0), jr(t0), nop()},
    };
    for (size_t i = 0; i < heads.size(); i++) {
        SCOPED_TRACE(i);
        ModBuilder m = table_mod(with_cases(heads[i]), {{0x81000300, F}});
        const Scan s = scan(m.context, 0);
        EXPECT_TRUE(s.ok);
        EXPECT_TRUE(s.tables.empty());
    }
}

TEST(Analysis, TwoTablesAreSortedAndTheFirstStopsAtTheSecond) {
    // The second jr's table comes first in memory.
    const std::vector<uint32_t> words = {lui(t0, 0x8100),  addiu(t0, t0, 0x310),
                                         addu(t0, t0, a0), lw(t0, 0, t0),
                                         jr(t0),           nop(),
                                         lui(t1, 0x8100),  addiu(t1, t1, 0x300),
                                         addu(t1, t1, a1), lw(t1, 0, t1),
                                         jr(t1),           nop(),
                                         jr(ra),           nop()};
    std::vector<std::pair<uint32_t, uint32_t>> data;
    for (uint32_t k = 0; k < 8; k++) {
        data.push_back({0x81000300 + 4 * k, F + 48}); // all valid entries
    }
    ModBuilder m = table_mod(words, data);
    const Scan s = scan(m.context, 0);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.tables.size(), 2u);
    EXPECT_EQ(s.tables[0].vram, 0x81000300u);
    EXPECT_EQ(s.tables[0].jr_vram, F + 40);
    EXPECT_EQ(s.tables[0].entries.size(), 4u); // stops at the second table
    EXPECT_EQ(s.tables[1].vram, 0x81000310u);
    EXPECT_EQ(s.tables[1].entries.size(), 4u); // stops at the first word that is no case
}

TEST(Analysis, TableEndsAtTheEndOfTheBlobAndAtUnalignedWords) {
    const std::vector<uint32_t> head = {
        lui(t0, 0x8100), addiu(t0, t0, 0x3F8), addu(t0, t0, a0), lw(t0, 0, t0), jr(t0), nop(), jr(ra), nop()};
    {
        // The last two words of the section, which is the end of the blob.
        ModBuilder m = table_mod(head, {{0x810003F8, F + 24}, {0x810003FC, F + 24}});
        const Scan s = scan(m.context, 0);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.tables.at(0).entries.size(), 2u);
        // The blob ends inside the table's last word.
        m.context.code_bytes.resize(m.context.code_bytes.size() - 2);
        const Scan cut = scan(m.context, 0);
        ASSERT_TRUE(cut.ok);
        EXPECT_EQ(cut.tables.at(0).entries.size(), 1u);
    }
    {
        ModBuilder m = table_mod(head, {{0x810003F8, F + 24}, {0x810003FC, F + 26}});
        const Scan s = scan(m.context, 0);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.tables.at(0).entries.size(), 1u);
    }
}

TEST(Analysis, TableOfAnotherSectionIsReadThroughThatSection) {
    // The table's section lies in the blob at another distance than its address says
    // (a zero-filled section between them takes addresses but no blob bytes).
    ModBuilder m;
    m.add_section(F, 0x100);
    m.add_function(
        0, "f", F,
        with_cases({lui(t0, 0x8102), addiu(t0, t0, 0x10), addu(t0, t0, a0), lw(t0, 0, t0), jr(t0), nop()}));
    m.add_section(0x81020000, 0x20);
    m.put_word(1, 0x81020010, F + 24);
    m.put_word(1, 0x81020014, F + 32);
    const Scan s = scan(m.context, 0);
    ASSERT_TRUE(s.ok) << s.out;
    ASSERT_EQ(s.tables.size(), 1u);
    EXPECT_EQ(s.tables[0].rom_offset, 0x110u);
    EXPECT_EQ(s.tables[0].entries, (std::vector<uint32_t>{F + 24, F + 32}));
}

TEST(Analysis, TableThroughTheGlobalOffsetTable) {
    // lw t0, got(gp); addu t0, t0, a0; lw t0, 0(t0); addu t0, t0, gp; jr t0
    ModBuilder m = table_mod(
        with_cases({lw(t0, 0x20, gp), addu(t0, t0, a0), lw(t0, 0x8, t0), addu(t0, t0, gp), jr(t0), nop()}),
        {});
    m.context.sections[0].got_vram = 0x81000200;
    // The GOT entry holds the table's offset in the section; the entries are offsets from the GOT.
    m.put_word(0, 0x81000220, 0x300);
    m.put_word(0, 0x81000308, F + 24 - 0x81000200);
    m.put_word(0, 0x8100030C, F + 32 - 0x81000200);
    const Scan s = scan(m.context, 0);
    ASSERT_TRUE(s.ok) << s.out;
    ASSERT_EQ(s.tables.size(), 1u);
    EXPECT_EQ(s.tables[0].got_offset, 0x20u);
    EXPECT_EQ(s.tables[0].vram, 0x81000308u);
    EXPECT_EQ(s.tables[0].entries, (std::vector<uint32_t>{F + 24, F + 32}));
}

} // namespace

namespace {

TEST(Analysis, TableBelowTheFunctionIsReadWithoutWrapping) {
    // Read-only data before the code: the table's address is below the function's.
    ModBuilder m;
    m.add_section(0x80FFF000, 0x100, true);
    m.add_section(F, 0x100);
    m.add_function(1, "f", F,
                   with_cases({lui(t0, 0x8100), addiu(t0, t0, -0x1000), addu(t0, t0, a0), lw(t0, 0, t0),
                               jr(t0), nop()}));
    m.put_word(0, 0x80FFF000, F + 24);
    m.put_word(0, 0x80FFF004, F + 32);
    const Scan s = scan(m.context, 0);
    ASSERT_TRUE(s.ok) << s.out;
    ASSERT_EQ(s.tables.size(), 1u);
    EXPECT_EQ(s.tables[0].vram, 0x80FFF000u);
    EXPECT_EQ(s.tables[0].rom_offset, 0u);
    EXPECT_EQ(s.tables[0].entries, (std::vector<uint32_t>{F + 24, F + 32}));
}

} // namespace
