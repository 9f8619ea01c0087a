#pragma once
// Test support of the mod UI exports: a guest memory block with the guest heap, a
// register context, writers that place strings, word arrays, colours and pixels in guest
// memory (byte rule), and calls of the exports by name through the base export table, so
// that a test reads like the mod's own calls.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrin/guest_memory.hpp"
#include "tavrinui/color.hpp"
#include "tavrinui/ui_api.hpp"
#include "tavrinui_testing.hpp"

namespace tavrinui::testing {

// Where the guest data of a test goes: a bump region below the heap.
inline constexpr uint32_t guest_data_base = 0x80100000u;
inline constexpr uint32_t guest_heap_base = 0x80400000u;
inline constexpr uint32_t guest_stack_pointer = 0x80080000u;

class ModApiTest : public HeadlessUiTest {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // Calls the export with a0 to a3; the result is v0 as the mod sees it (32 bits, signed).
    int32_t call(const char* name, std::initializer_list<uint32_t> args = {});
    // The last call's registers.
    tavrin_context& context() { return ctx_; }
    // Words 5 to 7 (sp + 16, + 20, + 24) of the next call.
    void set_stack_words(uint32_t word5, uint32_t word6, uint32_t word7);
    void set_stack_floats(float word5, float word6, float word7);

    uint32_t put_string(std::string_view text);
    uint32_t put_words(std::span<const uint32_t> words);
    uint32_t put_color(Color color);
    uint32_t put_bytes(std::span<const uint8_t> bytes);
    // Guest string at a console address (byte rule), up to its zero byte.
    std::string read_string(uint32_t vram) const;

    uint8_t* rdram() const { return memory_.get(); }
    // A new context, opened on this thread (the id as the mod sees it).
    uint32_t open_new_context();

    static uint32_t bits(float value);

private:
    tavrin::GuestMemory memory_;
    tavrin_context ctx_{};
    uint32_t next_data_ = guest_data_base;
};

// Checks a child that ended through the export fatal path: "[ERROR] <message>" on
// standard output, the exit line naming the function and the file on standard error.
void expect_export_fatal(const ChildResult& result, const std::string& message, const std::string& function,
                         const std::string& file = "tavrinui/src/api/ui_api");

} // namespace tavrinui::testing
