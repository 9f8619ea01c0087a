#pragma once
// Patching the entry of a native (x86-64) function with a jump to another one, and undoing
// it. Other threads may be running code of the same pages while a patch is written: the
// pages stay executable throughout (readable, writable and executable for the write,
// readable and executable afterwards).
#include <cstddef>
#include <cstdint>

namespace tavrin::mods {

// Bytes a patched entry takes, and bytes a caller saves before patching.
inline constexpr int patched_entry_size = 12;
inline constexpr int saved_entry_size = 16;

// Makes the entry load `target` into RAX and jump there (48 B8 <target, 8 bytes little-
// endian> FF E0). False, with nothing written, when the function is not 16-byte aligned (its
// first 16 bytes might belong to the next function) or a page protection change fails;
// false after the write when the pages cannot be made read-only again.
bool patch_function_entry(void* function, const void* target);
// Writes the 16 saved bytes back. A failure ends the program: a half-restored entry must
// never run.
void restore_function_entry(void* function, const uint8_t (&saved)[saved_entry_size]);

// The page that holds `address`: readable, writable and executable (`token` set to 0, the
// previous protection is not kept), and back to readable and executable. Both return the
// system call's result.
int unprotect(void* address, uint32_t& token);
int protect(void* address, uint32_t token);

namespace detail {
// Tests: every protection change goes through this call (null: mprotect).
void set_mprotect_for_tests(int (*change)(void* address, size_t size, int protection));
} // namespace detail

} // namespace tavrin::mods
