// Patching a native function's entry with a jump and restoring it, while another thread
// runs code on the same page, and when a page protection change fails.
#include "tavrin/mods/function_patch.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "child_process.hpp"

using namespace tavrin::mods;

namespace {

extern "C" {
// The patch writes 12 bytes over the entry: the fixture's body is longer than that at every
// optimisation level (functions are not padded to 16 bytes at -Og), so the patch never reaches
// the function laid out after it.
__attribute__((noinline, aligned(16))) int patch_fixture_original(int x) {
    asm volatile(".rept 16\n\tnop\n\t.endr");
    return x + 1;
}
__attribute__((noinline, aligned(16))) void patch_fixture_spin(std::atomic<bool>* stop,
                                                               std::atomic<long>* laps) {
    while (!stop->load(std::memory_order_relaxed))
        laps->fetch_add(1, std::memory_order_relaxed);
}
__attribute__((noinline)) int patch_fixture_replacement(int x) {
    asm volatile("");
    return x * 100;
}
}

int (*volatile original)(int) = &patch_fixture_original;

void* entry() {
    return reinterpret_cast<void*>(&patch_fixture_original);
}

TEST(ModPatch, TheEntryJumpsToTheTargetAndIsRestored) {
    uint8_t saved[saved_entry_size];
    std::memcpy(saved, entry(), sizeof saved);
    ASSERT_TRUE(patch_function_entry(entry(), reinterpret_cast<void*>(&patch_fixture_replacement)));
    EXPECT_EQ(original(3), 300);

    const auto* bytes = static_cast<const uint8_t*>(entry());
    const uint64_t target = reinterpret_cast<uintptr_t>(&patch_fixture_replacement);
    uint8_t expected[patched_entry_size] = {0x48, 0xB8};
    std::memcpy(expected + 2, &target, 8); // little-endian host
    expected[10] = 0xFF;
    expected[11] = 0xE0;
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(bytes + 12, saved + 12, 4), 0); // exactly 12 bytes written

    restore_function_entry(entry(), saved);
    EXPECT_EQ(std::memcmp(entry(), saved, sizeof saved), 0);
    EXPECT_EQ(original(3), 4);
}

TEST(ModPatch, AnotherThreadKeepsRunningCodeOnThePatchedPage) {
    const long page = sysconf(_SC_PAGESIZE);
    const auto page_of = [&](const void* p) { return reinterpret_cast<uintptr_t>(p) / page; };
    if (page_of(entry()) != page_of(reinterpret_cast<void*>(&patch_fixture_spin)))
        GTEST_SKIP() << "the compiler placed the two fixture functions on different pages";
    std::atomic<bool> stop{false};
    std::atomic<long> laps{0};
    std::thread spinner(&patch_fixture_spin, &stop, &laps);
    uint8_t saved[saved_entry_size];
    std::memcpy(saved, entry(), sizeof saved);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(patch_function_entry(entry(), reinterpret_cast<void*>(&patch_fixture_replacement)));
        restore_function_entry(entry(), saved);
    }
    stop = true;
    spinner.join();
    EXPECT_GT(laps.load(), 0);
    EXPECT_EQ(original(1), 2);
}

std::atomic<int> protection_calls{0};
int failing_change(void*, size_t, int) {
    ++protection_calls;
    return -1;
}
int fail_second_change(void* address, size_t size, int protection) {
    return ++protection_calls == 2 ? -1 : mprotect(address, size, protection);
}

TEST(ModPatch, AFailedProtectionChangeIsReported) {
    uint8_t saved[saved_entry_size];
    std::memcpy(saved, entry(), sizeof saved);
    protection_calls = 0;
    detail::set_mprotect_for_tests(&failing_change);
    EXPECT_FALSE(patch_function_entry(entry(), reinterpret_cast<void*>(&patch_fixture_replacement)));
    EXPECT_EQ(std::memcmp(entry(), saved, sizeof saved), 0); // nothing written
    uint32_t token = 7;
    EXPECT_EQ(unprotect(entry(), token), -1);
    EXPECT_EQ(token, 0u);
    EXPECT_EQ(protect(entry(), token), -1);

    // An entry that is not 16-byte aligned is refused before any protection change.
    protection_calls = 0;
    EXPECT_FALSE(patch_function_entry(static_cast<uint8_t*>(entry()) + 4, entry()));
    EXPECT_EQ(protection_calls.load(), 0);

    // The pages cannot be made read-only again after the write: reported, entry usable.
    protection_calls = 0;
    detail::set_mprotect_for_tests(&fail_second_change);
    EXPECT_FALSE(patch_function_entry(entry(), reinterpret_cast<void*>(&patch_fixture_replacement)));
    EXPECT_EQ(original(2), 200);
    detail::set_mprotect_for_tests(nullptr);
    restore_function_entry(entry(), saved);
    EXPECT_EQ(original(2), 3);

    const auto result = tavrin::testing::run_in_child([&] {
        detail::set_mprotect_for_tests(&failing_change);
        restore_function_entry(entry(), saved);
    });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Could not restore a patched function entry"), std::string::npos) << result.err;
}

TEST(ModPatch, UnprotectAndProtectKeepThePageExecutable) {
    uint32_t token = 5;
    ASSERT_EQ(unprotect(entry(), token), 0);
    EXPECT_EQ(token, 0u);
    EXPECT_EQ(original(5), 6); // still executable while writable
    ASSERT_EQ(protect(entry(), token), 0);
    EXPECT_EQ(original(5), 6);
}

} // namespace
