// Corrupt modules: thousands of seeded byte and word mutations of the fixtures go through the
// reader and, when it accepts them, the specializer. Every outcome must be a clean `true`, or
// `false` with exactly one line on standard error; the sanitizer build checks that nothing reads
// or writes outside its buffers.
#include "Lumo/spirv_module.h"
#include "spirv_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

using Lumo::SpecConstant;
using Lumo::SpirvModule;
using namespace Lumo::test;

size_t lineCount(const std::string& text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// One mutation of `words`: a flipped bit, a replaced byte, a word set to a value a reader must
// distrust (an id near the bound, a huge count, all ones...), a changed instruction header, a
// truncation, or a swap of two words.
void mutate(Words& words, std::mt19937& random) {
    auto pick = [&](size_t size) { return size_t(random() % size); };
    const uint32_t bound = words.size() > 3 ? words[3] : 0;
    const size_t word = pick(words.size());
    switch (random() % 7) {
    case 0:
        words[word] ^= 1u << (random() % 32);
        break;
    case 1: {
        const int shift = int(random() % 4) * 8;
        words[word] = (words[word] & ~(0xFFu << shift)) | ((random() & 0xFFu) << shift);
        break;
    }
    case 2: {
        const uint32_t values[] = {
            0,       1,          2,          bound - 1,         bound, bound + 1, 0xFFFF,
            0x10000, 0x7FFFFFFF, 0xFFFFFFFF, uint32_t(random())};
        words[word] = values[pick(std::size(values))];
        break;
    }
    case 3: { // An instruction header: another opcode or word count.
        const auto instructions = instructionsOf(words);
        if (instructions.empty()) {
            break;
        }
        const InstructionView& instruction = instructions[pick(instructions.size())];
        uint32_t& first = words[instruction.wordIndex];
        if (random() % 2) {
            first = (first & 0xFFFF0000u) | uint32_t(random() % 400);
        } else {
            first = (first & 0xFFFFu) | (uint32_t(random() % 12) << 16);
        }
        break;
    }
    case 4:
        words.resize(std::max<size_t>(1, words.size() - 1 - pick(std::min<size_t>(words.size(), 16))));
        break;
    case 5:
        std::swap(words[word], words[pick(words.size())]);
        break;
    default: // An id operand pointing at another id.
        if (word >= 5) {
            words[word] = uint32_t(random() % std::max<uint32_t>(bound, 1));
        }
        break;
    }
}

TEST(Mutations, NeverCrashAndReportOneLine) {
    const char* names[] = {
        "branch", "fold", "switch", "helper_call", "loop_variable", "spec_constants", "switch_unused_int",
        "frag"};
    std::vector<Words> fixtures;
    for (const char* name : names) {
        fixtures.push_back(loadFixture(name));
    }
    std::mt19937 random(20261217);
    size_t parsed = 0;
    size_t specialized = 0;
    constexpr int iterations = 4000;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        Words words = fixtures[size_t(iteration) % fixtures.size()];
        const int mutationCount = 1 + int(random() % 3);
        for (int m = 0; m < mutationCount && !words.empty(); ++m) {
            mutate(words, random);
        }
        // Sometimes a size that is not a multiple of four.
        const size_t bytes = words.size() * 4 - (random() % 8 == 0 ? random() % 4 : 0);

        SpirvModule module;
        bool ok = false;
        const std::string parseMessage = captureStderr([&] { ok = module.parse(words.data(), bytes); });
        ASSERT_EQ(lineCount(parseMessage), ok ? 0u : 1u) << "iteration " << iteration << ": " << parseMessage;
        if (!ok) {
            continue;
        }
        ++parsed;

        std::vector<SpecConstant> constants;
        for (uint32_t specId = 0; specId < 8; ++specId) {
            SpecConstant constant{specId, {uint32_t(random() % 16)}};
            if (random() % 4 == 0) {
                constant.values.push_back(uint32_t(random()));
            }
            constants.push_back(constant);
        }
        for (bool optimize : {true, false}) {
            std::vector<uint8_t> output;
            bool specializedOk = false;
            const std::string message = captureStderr([&] {
                specializedOk = module.specialize(constants.data(), constants.size(), output, optimize);
            });
            ASSERT_EQ(lineCount(message), specializedOk ? 0u : 1u)
                << "iteration " << iteration << ": " << message;
            if (specializedOk) {
                ++specialized;
                ASSERT_GE(output.size(), 20u);
                ASSERT_LE(output.size(), size_t(module.wordCount) * 4);
                ASSERT_EQ(output.size() % 4, 0u);
                // What the specializer writes, its own reader accepts.
                SpirvModule again;
                bool readOk = false;
                const std::string readMessage =
                    captureStderr([&] { readOk = again.parse(output.data(), output.size()); });
                ASSERT_TRUE(readOk) << "iteration " << iteration << ": " << readMessage;
            }
        }
    }
    // The mutations must leave enough modules readable for the specializer to be exercised.
    EXPECT_GT(parsed, size_t(iterations) / 10);
    EXPECT_GT(specialized, size_t(iterations) / 10);
    std::printf("%zu of %d mutated modules parsed, %zu specialisations succeeded\n", parsed, iterations,
                specialized);
}

} // namespace
