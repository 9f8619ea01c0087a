#pragma once
// Helpers of the SPIR-V tests: fixtures from build/fixtures/spirv, a walk over instructions,
// ids by their OpName, and validation by SPIRV-Tools in process.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Lumo::test {

using Words = std::vector<uint32_t>;

// The words of build/fixtures/spirv/<name>.spv; fails the test when the file is missing.
Words loadFixture(const std::string& name);
// The words of a SPIR-V file; fails the test when it is missing.
Words loadFile(const std::string& path);
std::string fixturePath(const std::string& name);

Words toWords(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> toBytes(const Words& words);

struct InstructionView {
    uint32_t index;     // In file order.
    uint32_t wordIndex; // Of its first word.
    uint32_t opcode;
    uint32_t wordCount;
    const uint32_t* words;
};

// Every instruction after the header; stops at a word count of 0 or one running past the end.
std::vector<InstructionView> instructionsOf(const Words& words);

// The id named `name` by an OpName, or 0.
uint32_t idByName(const Words& words, const std::string& name);
// The instruction defining `id`, or nullptr.
const uint32_t* definitionOf(const Words& words, uint32_t id);
// Index in file order of the instruction defining `id`, or 0xFFFFFFFF.
uint32_t instructionIndexOf(const Words& words, uint32_t id);
size_t countOpcode(const Words& words, uint32_t opcode);

// True when SPIRV-Tools accepts the module for Vulkan 1.1; otherwise `log` holds why.
bool validate(const Words& words, std::string* log = nullptr);

// Runs `action` with standard error captured and returns what it wrote.
std::string captureStderr(const std::function<void()>& action);

// A module with the header and the given instruction words (bound as given).
Words moduleOf(uint32_t bound, const Words& instructions, uint32_t version = 0x10300);
constexpr uint32_t op(uint32_t opcode, uint32_t wordCount) {
    return (wordCount << 16) | opcode;
}

} // namespace Lumo::test
