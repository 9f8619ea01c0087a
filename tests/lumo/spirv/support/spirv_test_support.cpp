/*
 * Loads SPIR-V modules as 32-bit words, walks their instructions and runs the validator on them,
 * so that tests can inspect a module. The lookups by name, id and opcode go through
 * instructionsOf, which makes a new forward pass on each call and keeps no state between calls.
 * Words are copied as the host stores them, so a file must match the host's byte order. Views and
 * definition pointers point into the caller's vector and end with it.
 */
#include "spirv_test_support.h"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>
#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>

#include <cstring>
#include <fstream>
#include <iterator>

namespace Lumo::test {

std::string fixturePath(const std::string& name) {
    return std::string(LUMO_SPIRV_FIXTURE_DIR) + "/" + name + ".spv";
}

Words loadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // A failed expectation does not stop the test: a missing file goes on to give an empty vector.
    EXPECT_TRUE(file.good()) << "missing " << path;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The division drops a tail shorter than a word: 10 bytes give 2 words.
    Words words(bytes.size() / 4);
    if (!words.empty()) {
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
    }
    return words;
}

Words loadFixture(const std::string& name) {
    return loadFile(fixturePath(name));
}

Words toWords(const std::vector<uint8_t>& bytes) {
    Words words(bytes.size() / 4);
    if (!words.empty()) {
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
    }
    return words;
}

std::vector<uint8_t> toBytes(const Words& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), words.data(), bytes.size());
    }
    return bytes;
}

std::vector<InstructionView> instructionsOf(const Words& words) {
    std::vector<InstructionView> result;
    for (size_t index = 5; index < words.size();) {
        // The high half is the length in words, this one included, and the low half the opcode:
        // 0x00040015 is opcode 21 over 4 words.
        const uint32_t count = words[index] >> 16;
        if (count == 0 || count > words.size() - index) {
            break;
        }
        result.push_back(
            {uint32_t(result.size()), uint32_t(index), words[index] & 0xFFFFu, count, &words[index]});
        index += count;
    }
    return result;
}

uint32_t idByName(const Words& words, const std::string& name) {
    for (const InstructionView& instruction : instructionsOf(words)) {
        // Word 1 is the target id and the name starts at word 2, ended by a NUL. Reading it in
        // place needs a little-endian host. The first match wins.
        if (instruction.opcode == 5 /* OpName */ && instruction.wordCount >= 3 &&
            name == reinterpret_cast<const char*>(instruction.words + 2)) {
            return instruction.words[1];
        }
    }
    return 0;
}

namespace {

// Word of the result id, or 0 for an opcode without one.
uint32_t resultWord(const InstructionView& instruction) {
    bool hasResult = false;
    bool hasResultType = false;
    spv::HasResultAndType(spv::Op(instruction.opcode), &hasResult, &hasResultType);
    return hasResult ? (hasResultType ? 2 : 1) : 0;
}

} // namespace

uint32_t instructionIndexOf(const Words& words, uint32_t id) {
    for (const InstructionView& instruction : instructionsOf(words)) {
        const uint32_t word = resultWord(instruction);
        // Word 0 holds length and opcode, so 0 can stand for no result. The length test keeps the
        // read inside the instruction.
        if (word != 0 && word < instruction.wordCount && instruction.words[word] == id) {
            return instruction.index;
        }
    }
    return 0xFFFFFFFFu;
}

const uint32_t* definitionOf(const Words& words, uint32_t id) {
    for (const InstructionView& instruction : instructionsOf(words)) {
        const uint32_t word = resultWord(instruction);
        if (word != 0 && word < instruction.wordCount && instruction.words[word] == id) {
            return instruction.words;
        }
    }
    return nullptr;
}

size_t countOpcode(const Words& words, uint32_t opcode) {
    size_t count = 0;
    for (const InstructionView& instruction : instructionsOf(words)) {
        count += instruction.opcode == opcode;
    }
    return count;
}

bool validate(const Words& words, std::string* log) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    tools.SetMessageConsumer(
        [&](spv_message_level_t, const char*, const spv_position_t& position, const char* message) {
            messages += "word " + std::to_string(position.index) + ": " + message + "\n";
        });
    const bool valid = tools.Validate(words.data(), words.size());
    // Written on success too, so old text in the caller's string is replaced.
    if (log != nullptr) {
        *log = messages;
    }
    return valid;
}

std::string captureStderr(const std::function<void()>& action) {
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

Words moduleOf(uint32_t bound, const Words& instructions, uint32_t version) {
    // These five words are the header that instructionsOf skips. The bound is not computed: it
    // must be greater than every id used.
    Words words{0x07230203u, version, 0, bound, 0};
    words.insert(words.end(), instructions.begin(), instructions.end());
    return words;
}

} // namespace Lumo::test
