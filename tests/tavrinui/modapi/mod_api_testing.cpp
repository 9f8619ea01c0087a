/*
 * Runs UI exports as a guest caller would: arguments and data are laid out in a guest memory
 * block, the registers are loaded, and the function found by name runs directly on the test's
 * thread. SetUp comes first, as it registers the exports and places the heap. The put writers
 * share one bump cursor and return guest addresses to pass on to call(); nothing is freed within a
 * test. The context is reused, so the last call's registers stay readable.
 */
#include "mod_api_testing.hpp"

#include <cstring>

#include "tavrin/heap.hpp"
#include "tavrin/overlays.hpp"
#include "tavrinui/context.hpp"

namespace tavrinui::testing {

void ModApiTest::SetUp() {
    HeadlessUiTest::SetUp();
    ASSERT_TRUE(memory_);
    register_ui_exports();
    ASSERT_TRUE(tavrin::init_heap(memory_.get(), guest_heap_base));
    tavrin::reset_context(ctx_);
}

void ModApiTest::TearDown() {
    ui_api_testing::set_image_forwards({});
    HeadlessUiTest::TearDown();
}

int32_t ModApiTest::call(const char* name, std::initializer_list<uint32_t> args) {
    tavrin_func_t* function = tavrin::get_base_export(name);
    EXPECT_NE(function, nullptr) << name;
    // EXPECT_NE records the failure and goes on, so this return keeps a null function from being
    // called.
    if (function == nullptr) return 0;
    // Clears a0 to a3 first, so omitted arguments read as 0 and not as the last call's. Pass at
    // most four; later words go through set_stack_words.
    gpr* reg = &ctx_.r4;
    for (int i = 0; i < 4; ++i)
        reg[i] = 0;
    // Sign-extends each word: with 64-bit registers 0x80100000 becomes 0xFFFFFFFF80100000.
    for (uint32_t arg : args)
        *reg++ = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(arg)));
    ctx_.r29 = tavrin::guest_vram_register(tavrin::guest_offset(guest_stack_pointer));
    function(memory_.get(), &ctx_);
    return static_cast<int32_t>(ctx_.r2);
}

void ModApiTest::set_stack_words(uint32_t word5, uint32_t word6, uint32_t word7) {
    tavrin::write_u32(memory_.get(), guest_stack_pointer + 16, word5);
    tavrin::write_u32(memory_.get(), guest_stack_pointer + 20, word6);
    tavrin::write_u32(memory_.get(), guest_stack_pointer + 24, word7);
}

void ModApiTest::set_stack_floats(float word5, float word6, float word7) {
    set_stack_words(bits(word5), bits(word6), bits(word7));
}

uint32_t ModApiTest::bits(float value) {
    uint32_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

uint32_t ModApiTest::put_bytes(std::span<const uint8_t> bytes) {
    const uint32_t at = next_data_;
    tavrin::copy_to_guest(memory_.get(), at, bytes);
    // Rounds the cursor up to 16: 5 bytes at 0x80100000 move it to 0x80100010. Empty input leaves
    // it there, so the next write gets the same address.
    next_data_ = (at + static_cast<uint32_t>(bytes.size()) + 15u) & ~15u;
    return at;
}

uint32_t ModApiTest::put_string(std::string_view text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return put_bytes(bytes);
}

uint32_t ModApiTest::put_words(std::span<const uint32_t> words) {
    const uint32_t at = next_data_;
    for (size_t i = 0; i < words.size(); ++i)
        tavrin::write_u32(memory_.get(), at + static_cast<uint32_t>(4 * i), words[i]);
    next_data_ = (at + static_cast<uint32_t>(4 * words.size()) + 15u) & ~15u;
    return at;
}

uint32_t ModApiTest::put_color(Color color) {
    const uint8_t bytes[4] = {color.r, color.g, color.b, color.a};
    return put_bytes(bytes);
}

std::string ModApiTest::read_string(uint32_t vram) const {
    std::string out;
    for (uint32_t at = vram; tavrin::read_u8(memory_.get(), at) != 0; ++at)
        out.push_back(static_cast<char>(tavrin::read_u8(memory_.get(), at)));
    return out;
}

uint32_t ModApiTest::open_new_context() {
    const auto id = static_cast<uint32_t>(call("tavrinui_create_context"));
    call("tavrinui_open_context", {id});
    return id;
}

void expect_export_fatal(const ChildResult& result, const std::string& message, const std::string& function,
                         const std::string& file) {
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "[ERROR] " + message + "\n");
    // Stops at the colon, leaving what follows the file name open.
    const std::string exit_line =
        "Exiting with exit status '1'. Function " + function + ", at file " + file + ":";
    EXPECT_NE(result.err.find(exit_line), std::string::npos) << result.err;
}

} // namespace tavrinui::testing
