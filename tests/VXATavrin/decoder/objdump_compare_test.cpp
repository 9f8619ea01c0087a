// Compares the decoder with the cross binutils' disassembler (`objdump -M no-aliases`), word
// for word, over the listings made at build time: objects compiled from our C and assembly
// fixtures, and a large set of generated words.
//
// The decoder deliberately differs from the disassembler in a few places; the listing text is
// rewritten into the decoder's form before comparing:
//   - the word 0 is nop (objdump: sll zero,zero,0x0);
//   - beq zero,zero,x is b x;
//   - sub/dsub/dsubu with rs zero stay themselves (objdump: neg/dneg/dnegu rd,rt);
//   - ori rt,zero,imm stays ori (objdump: dli rt,imm, even without aliases);
//   - whatever objdump shows as .word or as a bare coprocessor operation (c0/c1/c2 ...) is an
//     invalid word for the decoder, and so is jalx (the console CPU has no MIPS16 mode);
//   - branch and jump targets are compared as 32-bit addresses, without symbol names.
#include "VXATavrin/decoder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

using namespace VXATavrin;

namespace {

struct ListingLine {
    uint32_t address = 0;
    uint32_t word = 0;
    std::string mnemonic;
    std::string operands;
};

bool parse_hex(std::string_view text, uint64_t& value) {
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc{} && end == text.data() + text.size();
}

// "  1c:\t27bdffe0 \taddiu\tsp,sp,-32"; returns false for lines that are not instructions.
bool parse_line(const std::string& line, ListingLine& out) {
    const auto colon = line.find(":\t");
    if (colon == std::string::npos) {
        return false;
    }
    uint64_t address = 0;
    const auto first = line.find_first_not_of(' ');
    if (first >= colon || !parse_hex(std::string_view(line).substr(first, colon - first), address)) {
        return false;
    }
    const std::string_view rest = std::string_view(line).substr(colon + 2);
    uint64_t word = 0;
    if (rest.size() < 8 || !parse_hex(rest.substr(0, 8), word)) {
        return false;
    }
    std::string_view text = rest.substr(8);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    const auto tab = text.find('\t');
    out.address = static_cast<uint32_t>(address);
    out.word = static_cast<uint32_t>(word);
    out.mnemonic = std::string(text.substr(0, tab));
    out.operands = tab == std::string_view::npos ? std::string{} : std::string(text.substr(tab + 1));
    if (const auto sym = out.operands.find(" <"); sym != std::string::npos) {
        out.operands.resize(sym);
    }
    while (!out.operands.empty() && out.operands.back() == ' ') {
        out.operands.pop_back();
    }
    return true;
}

// The listing's text rewritten into the decoder's form (see the top of this file).
std::string expected_text(const ListingLine& l, const Instruction& decoded) {
    std::string mnemonic = l.mnemonic;
    std::string operands = l.operands;
    const bool bare_cop =
        mnemonic.size() == 2 && mnemonic[0] == 'c' && mnemonic[1] >= '0' && mnemonic[1] <= '3';
    if (mnemonic == ".word" || bare_cop || mnemonic == "jalx") {
        return fmt::format(".word 0x{:x}", l.word);
    }
    if (l.word == 0) {
        return "nop";
    }
    if (mnemonic == "neg" || mnemonic == "dneg" || mnemonic == "dnegu") {
        const auto comma = operands.find(',');
        mnemonic = mnemonic == "neg" ? "sub" : mnemonic == "dneg" ? "dsub" : "dsubu";
        operands = operands.substr(0, comma) + ",zero" + operands.substr(comma);
    } else if (mnemonic == "dli") {
        const auto comma = operands.find(',');
        mnemonic = "ori";
        operands = operands.substr(0, comma) + ",zero" + operands.substr(comma);
    } else if (mnemonic == "beq" && operands.starts_with("zero,zero,")) {
        mnemonic = "b";
        operands = operands.substr(10);
    }
    if (decoded.is_branch() || decoded.id == InstrId::j || decoded.id == InstrId::jal) {
        const auto comma = operands.rfind(',');
        const std::size_t start = comma == std::string::npos ? 0 : comma + 1;
        uint64_t target = 0;
        if (parse_hex(std::string_view(operands).substr(start), target)) {
            operands = operands.substr(0, start) + fmt::format("0x{:x}", static_cast<uint32_t>(target));
        }
    }
    return operands.empty() ? mnemonic : mnemonic + " " + operands;
}

std::filesystem::path listing_dir() {
    return VXA_DECODE_LISTING_DIR;
}

struct CompareResult {
    std::size_t lines = 0;
    std::vector<std::string> mismatches;
    std::set<InstrId> seen;
};

CompareResult compare_listing(const std::filesystem::path& path) {
    CompareResult result;
    std::ifstream in(path);
    std::string line;
    ListingLine parsed;
    std::size_t mismatch_count = 0;
    while (std::getline(in, line)) {
        if (!parse_line(line, parsed)) {
            continue;
        }
        ++result.lines;
        const Instruction decoded = decode(parsed.word, parsed.address);
        result.seen.insert(decoded.id);
        const std::string expected = expected_text(parsed, decoded);
        const std::string actual = decoded.disassemble();
        if (expected != actual) {
            ++mismatch_count;
            if (result.mismatches.size() < 40) {
                result.mismatches.push_back(fmt::format("0x{:08X}: {:08x}  objdump \"{}\"  decoder \"{}\"",
                                                        parsed.address, parsed.word, expected, actual));
            }
        }
    }
    if (mismatch_count > result.mismatches.size()) {
        result.mismatches.push_back(fmt::format("... {} mismatches in all", mismatch_count));
    }
    return result;
}

// The listings made at build time, with the least number of instruction lines each must hold
// for the comparison to mean something.
struct ListingCase {
    const char* file;
    std::size_t min_lines;
};

constexpr ListingCase listing_cases[] = {
    {"integer-O0.txt", 200}, {"integer-O2.txt", 200},     {"float-O0.txt", 100},
    {"float-O2.txt", 60},    {"handwritten-O0.txt", 240}, {"words.txt", 90000},
};

class ObjdumpListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ObjdumpListing, DecoderMatchesDisassembler) {
    const auto path = listing_dir() / GetParam().file;
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << "no listing at " << path << " (mips-linux-gnu binutils missing at build time)";
    }
    const CompareResult result = compare_listing(path);
    EXPECT_GE(result.lines, GetParam().min_lines) << "listing " << path << " looks truncated";
    std::string report;
    for (const auto& m : result.mismatches) {
        report += m + "\n";
    }
    EXPECT_TRUE(result.mismatches.empty()) << report;
}

INSTANTIATE_TEST_SUITE_P(Listings, ObjdumpListing, ::testing::ValuesIn(listing_cases),
                         [](const ::testing::TestParamInfo<ListingCase>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// Every id the decoder knows is produced by some word of the listings: no table entry is
// unreachable, and the comparison above has seen every instruction.
TEST(ObjdumpListingCoverage, EveryInstructionIdIsCompared) {
    std::set<InstrId> seen;
    for (const auto& c : listing_cases) {
        const auto path = listing_dir() / c.file;
        if (!std::filesystem::exists(path)) {
            GTEST_SKIP() << "no listing at " << path;
        }
        const auto result = compare_listing(path);
        seen.insert(result.seen.begin(), result.seen.end());
    }
    std::string missing;
    for (std::size_t i = 0; i < instr_id_count; ++i) {
        if (!seen.contains(static_cast<InstrId>(i))) {
            missing += std::string(instr_name(static_cast<InstrId>(i))) + " ";
        }
    }
    EXPECT_TRUE(missing.empty()) << "never compared: " << missing;
}

} // namespace
