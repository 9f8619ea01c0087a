// Native function entry patching.
#include "tavrin/mods/function_patch.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "tavrin/diagnostics.hpp"

namespace tavrin::mods {

namespace {

// Null selects the real mprotect.
std::atomic<int (*)(void*, size_t, int)> change_protection{nullptr};

int set_protection(void* address, size_t size, int protection) {
    if (auto* change = change_protection.load()) return change(address, size, protection);
    return ::mprotect(address, size, protection);
}

// The pages holding `size` bytes from `address`.
struct PageRange {
    void* start;
    size_t size;
};

// Rounds the start down and the end up to page borders, which relies on the page size being a
// power of two. With 4096-byte pages, 12 bytes at 0x1FFA touch two pages: start 0x1000, size
// 0x2000.
PageRange pages_of(const void* address, size_t size) {
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1);
    return {reinterpret_cast<void*>(first), end - first};
}

// Execution stays allowed while writing, since other code on the same pages may be running.
constexpr int writable = PROT_READ | PROT_WRITE | PROT_EXEC;
constexpr int executable = PROT_READ | PROT_EXEC;

// Writes `bytes` at `function` with the pages executable throughout. 0 done; 1 nothing
// written; 2 written, pages left writable.
int write_entry(void* function, const uint8_t* bytes, size_t size) {
    const PageRange pages = pages_of(function, size);
    if (set_protection(pages.start, pages.size, writable) != 0) return 1;
    std::memcpy(function, bytes, size);
    __builtin___clear_cache(static_cast<char*>(function), static_cast<char*>(function) + size);
    return set_protection(pages.start, pages.size, executable) == 0 ? 0 : 2;
}

} // namespace

// The address goes between two leading and two closing bytes, low byte first: for
// 0x1122334455667788, bytes[2] is 0x88 and bytes[9] is 0x11.
bool patch_function_entry(void* function, const void* target) {
    if (reinterpret_cast<uintptr_t>(function) % 16 != 0) return false;
    uint8_t bytes[patched_entry_size] = {0x48, 0xB8};
    const uint64_t address = reinterpret_cast<uintptr_t>(target);
    for (int i = 0; i < 8; ++i)
        bytes[2 + i] = static_cast<uint8_t>(address >> (8 * i));
    bytes[10] = 0xFF;
    bytes[11] = 0xE0;
    return write_entry(function, bytes, sizeof bytes) == 0;
}

// Failure is fatal because callers release the replacement code next, and the entry could still
// lead there.
void restore_function_entry(void* function, const uint8_t (&saved)[saved_entry_size]) {
    if (write_entry(function, saved, sizeof saved) != 0) {
        diagnostics::fatal("Could not restore a patched function entry", __FILE__, __LINE__,
                           "restore_function_entry");
    }
}

// The token is set to 0 and protect ignores its own: protect applies read and execute, whatever
// the page had before. Both calls cover just the page that holds address.
int unprotect(void* address, uint32_t& token) {
    token = 0;
    const PageRange pages = pages_of(address, 1);
    return set_protection(pages.start, pages.size, writable);
}

int protect(void* address, uint32_t) {
    const PageRange pages = pages_of(address, 1);
    return set_protection(pages.start, pages.size, executable);
}

void detail::set_mprotect_for_tests(int (*change)(void*, size_t, int)) {
    change_protection.store(change);
}

} // namespace tavrin::mods
