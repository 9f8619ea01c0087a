// A native mod library built against the translated-code header: the loader fills its
// service pointers and section tables, and its code reaches the runtime through them.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "fixture_game.h"
#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"

namespace {

// For a variable in the library, T is the variable's type and the result is where to write. For a
// function, T is the function type and the result can be called directly. A name that is not found
// gives null.
template <typename T> T* symbol(void* library, const char* name) {
    return reinterpret_cast<T*>(dlsym(library, name));
}

class ModLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory);
        // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL
        // keeps the library's own get_function and similar names from serving libraries loaded
        // later.
        library = dlopen(TAVRIN_FIXTURE_MOD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        tavrin::reset_section_registries();
        tavrin::register_overlays(fixture_game_sections, fixture_game_overlays);
        tavrin::init_overlays();
        tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
        tavrin::load_overlays(FIXTURE_ROM_OVL_A, 0x80300000, FIXTURE_SIZE_OVL_A);

        // What the mod loader writes into a library.
        *symbol<tavrin_func_t* (*)(uint32_t)>(library, "get_function") = get_function;
        *symbol<void (*)(uint32_t)>(library, "do_break") = do_break;
        *symbol<void (*)(const char*, uint32_t, uint32_t)>(library, "switch_error") = switch_error;
        *symbol<void (*)(tavrin_context*, uint32_t)>(library, "cop0_status_write") = cop0_status_write;
        *symbol<gpr (*)(tavrin_context*)>(library, "cop0_status_read") = cop0_status_read;
        *symbol<uint32_t*>(library, "reference_section_addresses") = tavrin::game_section_addresses();
        // This table is an array inside the library and is filled in place, while the reference
        // table above is a pointer set to the runtime's own array.
        uint32_t* sections = symbol<uint32_t>(library, "section_addresses");
        sections[0] = 0x81000000;
        // Chosen so that adding the offset 0x9010 carries into the upper half: 0x81007FF0 + 0x9010
        // = 0x81011000. High and low parts taken from the offset alone would give a wrong address.
        sections[1] = 0x81007FF0;
        tavrin::reset_context(ctx);
        // The called code saves its return address below this stack pointer, so there must be
        // guest memory under it.
        ctx.r29 = tavrin::guest_vram_register(0x10000);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the library may not have been opened.
        if (library) dlclose(library);
        tavrin::reset_section_registries();
    }

    tavrin::GuestMemory memory;
    void* library = nullptr;
    tavrin_context ctx;
};

TEST_F(ModLibraryTest, ServicesAndSectionAddressesComeFromTheLoader) {
    auto* function = symbol<tavrin_func_t>(library, "mod_func_0");
    ASSERT_NE(function, nullptr);
    ctx.r4 = tavrin::guest_vram_register(0x300010); // ovl_a's second function, moved
    ctx.r5 = 5;
    function(memory.get(), &ctx);
    // The mod function moves 5 into the first argument and calls through get_function, so this
    // result shows that the filled pointer reached the moved overlay.
    EXPECT_EQ(ctx.r2, 5u + 0xA2);
    EXPECT_EQ(ctx.r3, tavrin::guest_vram_register(0x1007FF0 + 0x9010));
    // The section base and the offset add up to 0x81011000, put together from separate high and
    // low halves.
    EXPECT_EQ(ctx.r6, tavrin::guest_vram_register(0x300040));
    EXPECT_EQ(ctx.r29, tavrin::guest_vram_register(0x10000));
}

TEST_F(ModLibraryTest, RoundingModeIsTheThreadsOwn) {
    auto* function = symbol<tavrin_func_t>(library, "mod_func_2");
    ASSERT_NE(function, nullptr);
    // Code 6 keeps only its low two bits and reads back as 2. Zero comes last and leaves the
    // thread rounding to nearest for the tests that follow.
    for (uint32_t code : {1u, 3u, 6u, 0u}) {
        ctx.r4 = code;
        function(memory.get(), &ctx);
        EXPECT_EQ(ctx.r2, code & 3u);
        EXPECT_EQ(get_cop1_cs(), code & 3u) << "the runtime sees the same mode";
    }
}

TEST_F(ModLibraryTest, TrapsGoThroughTheFilledPointers) {
    auto* function = symbol<tavrin_func_t>(library, "mod_func_1");
    ASSERT_NE(function, nullptr);
    // The trap ends the process with exit code 1, so it runs in a child to keep the test program
    // alive.
    auto result = tavrin::testing::run_in_child([&] { function(memory.get(), &ctx); });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "Encountered break at original vram 0x81000030\n");
}

} // namespace
