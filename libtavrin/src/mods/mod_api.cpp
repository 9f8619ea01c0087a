// The runtime functions exported to mods.
#include "tavrin/mods/mod_api.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "tavrin/diagnostics.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/heap.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/overlays.hpp"
#include "tavrin/saves.hpp"

namespace tavrin::mods {

namespace {

// Computed in 64 bits, so that the sum of base and size cannot wrap. It is the first address past
// the usable memory.
constexpr uint64_t guest_end = uint64_t{guest_kseg0_base} + guest_writable_size;

// Keeps the low 32 bits and so undoes the sign extension of a register: 0xFFFFFFFF80001000 becomes
// 0x80001000.
uint32_t address_argument(const gpr value) {
    return static_cast<uint32_t>(value);
}

// MIPS keeps 32-bit values sign-extended in 64-bit registers, so 0x80001000 must become
// 0xFFFFFFFF80001000. The step through int32_t does that; a direct cast would leave the upper half
// zero.
gpr sign_extend32(uint32_t value) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

// Whether `size` bytes from the console address lie in the readable and writable guest
// memory.
bool in_guest_memory(uint32_t vram, uint64_t size) {
    // The sum is done in 64 bits: 0xFFFFFFFF + 4 would wrap to 3 in 32 bits and pass the test. A
    // range that ends exactly at guest_end is accepted.
    return vram >= guest_kseg0_base && uint64_t{vram} + size <= guest_end;
}

// Marked noreturn, so callers carry on as if the address were good, with no error path of their
// own. snprintf cuts the text if it does not fit.
[[noreturn]] void bad_address(const char* export_name, uint32_t vram) {
    char text[160];
    std::snprintf(text, sizeof text, "A mod passed an invalid address to %s: 0x%08X", export_name, vram);
    diagnostics::fatal(text, __FILE__, __LINE__, export_name);
}

void check_address(const char* export_name, uint32_t vram, uint64_t size) {
    if (!in_guest_memory(vram, size)) bad_address(export_name, vram);
}

} // namespace

// Reads the zero-terminated string whose address the mod passed in r4. Only the first byte is
// checked up front; the search is bounded by guest_end, and a string with no zero byte before it
// ends in bad_address.
std::string read_guest_string(uint8_t* rdram, tavrin_context* ctx, const char* export_name) {
    const uint32_t vram = address_argument(ctx->r4);
    check_address(export_name, vram, 1);
    // The length first: single bytes up to a word boundary, then the words. Guest memory
    // keeps the words in order and swaps only the bytes inside each one, so the first host
    // word holding a zero byte is the guest word holding the first zero, and the C
    // library's vector search finds it.
    uint64_t address = vram;
    // Takes at most three steps. A string that ends before the boundary skips the word search.
    for (; address % 4 != 0; ++address) {
        if (read_u8(rdram, static_cast<uint32_t>(address)) == 0) goto found;
    }
    {
        const uint8_t* words = rdram + guest_offset(static_cast<uint32_t>(address));
        const void* zero = std::memchr(words, 0, static_cast<size_t>(guest_end - address));
        if (zero == nullptr) bad_address(export_name, vram); // no zero byte before the end
        // Rounds the hit down to the start of its word, because the position inside a host word is
        // not the guest position. A zero at host offset 6 gives 4, and the loop below then finds
        // the first zero in guest order, within that word.
        address += static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - words) & ~uint64_t{3};
        while (read_u8(rdram, static_cast<uint32_t>(address)) != 0)
            ++address;
    }
found:
    // The length leaves out the zero byte; copy_from_guest puts the bytes back into guest order.
    std::string text(static_cast<size_t>(address - vram), '\0');
    copy_from_guest(rdram, vram, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()));
    return text;
}

// Copies the text into a new block on the guest heap and returns its address in r2, or 0 when
// there is no block. The block then belongs to the mod, which can give it back through
// tavrin_free_config_string.
void return_guest_string(uint8_t* rdram, tavrin_context* ctx, const std::string& text) {
    // Rounds up to a multiple of 16 with room for the closing zero: 5 or 15 characters take 16
    // bytes, 16 characters take 32.
    const uint64_t block_size = (text.size() / 16) * 16 + 16;
    // The size is compared in 64 bits before the cast, since a cut-off size could give a block
    // smaller than the text.
    void* block =
        block_size <= guest_writable_size ? tavrin::alloc(rdram, static_cast<uint32_t>(block_size)) : nullptr;
    if (block == nullptr) {
        ctx->r2 = 0;
        return;
    }
    // Turns the host pointer into a console address: its offset in rdram plus the base.
    const uint32_t vram = static_cast<uint32_t>(static_cast<uint8_t*>(block) - rdram) + guest_kseg0_base;
    copy_to_guest(rdram, vram,
                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    write_u8(rdram, vram + static_cast<uint32_t>(text.size()), 0);
    ctx->r2 = sign_extend32(vram);
}

// Doubles are cut towards zero and held to the int32_t range: 2.9 gives 2, -2.9 gives -2, and 3e9
// gives 2147483647. A string gives 0.
gpr config_value_to_u32_register(const config::ConfigValue& value) {
    if (const auto* number = std::get_if<uint32_t>(&value)) return sign_extend32(*number);
    if (const auto* real = std::get_if<double>(&value)) {
        // NaN compares false with both limits and would reach the cast below, which is undefined
        // for it.
        if (std::isnan(*real)) return 0;
        const double truncated = std::trunc(*real);
        int32_t result = 0;
        // The limits are tested before the cast, because casting a double that does not fit is
        // undefined behaviour.
        if (truncated <= std::numeric_limits<int32_t>::min()) {
            result = std::numeric_limits<int32_t>::min();
        } else if (truncated >= std::numeric_limits<int32_t>::max()) {
            result = std::numeric_limits<int32_t>::max();
        } else {
            result = static_cast<int32_t>(truncated);
        }
        return static_cast<gpr>(static_cast<int64_t>(result));
    }
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1 : 0;
    return 0;
}

// No rounding or clamping is needed here, as a double holds any uint32_t exactly. A string gives
// 0.0.
double config_value_to_double(const config::ConfigValue& value) {
    if (const auto* number = std::get_if<uint32_t>(&value)) return static_cast<double>(*number);
    if (const auto* real = std::get_if<double>(&value)) return *real;
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1.0 : 0.0;
    return 0.0;
}

// The option name comes from the mod through r4, but mod_index is a parameter supplied by the
// caller, not read from a register.
void tavrin_get_config_u32(uint8_t* rdram, tavrin_context* ctx, size_t mod_index) {
    const std::string option = read_guest_string(rdram, ctx, "tavrin_get_config_u32");
    ctx->r2 = config_value_to_u32_register(get_mod_config_value(mod_index, option));
}

void tavrin_get_config_double(uint8_t* rdram, tavrin_context* ctx, size_t mod_index) {
    const std::string option = read_guest_string(rdram, ctx, "tavrin_get_config_double");
    ctx->f0.d = config_value_to_double(get_mod_config_value(mod_index, option));
}

// An option that is not a string gives 0 in r2, the same answer as a failed allocation, so a mod
// cannot tell the two apart.
void tavrin_get_config_string(uint8_t* rdram, tavrin_context* ctx, size_t mod_index) {
    const std::string option = read_guest_string(rdram, ctx, "tavrin_get_config_string");
    const config::ConfigValue value = get_mod_config_value(mod_index, option);
    if (const auto* text = std::get_if<std::string>(&value)) {
        return_guest_string(rdram, ctx, *text);
    } else {
        ctx->r2 = 0;
    }
}

// Zero is accepted and ignored, because the string functions return it when they have no block.
// Other addresses are checked before they become a host pointer.
void tavrin_free_config_string(uint8_t* rdram, tavrin_context* ctx) {
    const uint32_t vram = address_argument(ctx->r4);
    if (vram == 0) return;
    check_address("tavrin_free_config_string", vram, 1);
    tavrin::free(rdram, guest_pointer(rdram, vram));
}

// r4, r5 and r6 each point to a 32-bit slot for one part of the version. A null pointer is not
// skipped: it lies below the guest base and ends in bad_address.
void tavrin_get_mod_version(uint8_t* rdram, tavrin_context* ctx, size_t mod_index) {
    const Version version = get_mod_version(mod_index);
    const gpr* arguments[] = {&ctx->r4, &ctx->r5, &ctx->r6};
    const int32_t parts[] = {version.major, version.minor, version.patch};
    for (size_t i = 0; i < 3; ++i) {
        const uint32_t vram = address_argument(*arguments[i]);
        check_address("tavrin_get_mod_version", vram, 4);
        write_u32(rdram, vram, static_cast<uint32_t>(parts[i]));
    }
}

void tavrin_change_save_file(uint8_t* rdram, tavrin_context* ctx, size_t mod_index) {
    const std::string name = read_guest_string(rdram, ctx, "tavrin_change_save_file");
    const std::string mod_id = get_mod_id(mod_index);
    // The save file stays inside saves/<mod id>/: carrying on with the old file would let
    // the mod write into the game's own save.
    const std::filesystem::path relative(name);
    // Subfolders are allowed, so "slots/a.bin" passes, while an empty name or one that starts at
    // the root is refused.
    bool safe = !name.empty() && !relative.has_root_path() && name.find('\0') == std::string::npos;
    // Compares whole path components, so "a/../b" is refused but "a..b" is an ordinary name.
    for (const std::filesystem::path& component : relative) {
        if (component == "..") safe = false;
    }
    if (!safe) {
        const std::string text =
            "Mod " + mod_id + " asked for the save file \"" + name + "\", which is not a file name";
        diagnostics::fatal(text.c_str(), __FILE__, __LINE__, "tavrin_change_save_file");
    }
    tavrin::change_save_file(mod_id, name);
}

// Passes a host path to the mod. native() is a narrow string on POSIX systems, which is what
// return_guest_string takes.
void tavrin_get_save_file_path(uint8_t* rdram, tavrin_context* ctx) {
    return_guest_string(rdram, ctx, get_save_file_path().native());
}

void tavrin_get_mod_folder_path(uint8_t* rdram, tavrin_context* ctx) {
    return_guest_string(rdram, ctx, get_mods_directory().native());
}

void tavrin_get_mod_file_path(uint8_t* rdram, tavrin_context* ctx, size_t mod_index) {
    return_guest_string(rdram, ctx, get_mod_path(mod_index).native());
}

void tavrin_is_dependency_met(uint8_t* rdram, tavrin_context* ctx, size_t mod_index) {
    const std::string dependency = read_guest_string(rdram, ctx, "tavrin_is_dependency_met");
    // The sign extension keeps a negative answer negative in the 64-bit register.
    ctx->r2 = sign_extend32(static_cast<uint32_t>(is_dependency_met(mod_index, dependency)));
}

// Functions that need to know the calling mod are registered with the _with_mod variant and take a
// third parameter, mod_index; the others have two. The variant must match the function's
// signature. connect_runtime calls this through its register_exports callback.
void register_mod_api_exports() {
    register_base_export_with_mod("tavrin_get_config_u32", &tavrin_get_config_u32);
    register_base_export_with_mod("tavrin_get_config_double", &tavrin_get_config_double);
    register_base_export_with_mod("tavrin_get_config_string", &tavrin_get_config_string);
    register_base_export("tavrin_free_config_string", &tavrin_free_config_string);
    register_base_export_with_mod("tavrin_get_mod_version", &tavrin_get_mod_version);
    register_base_export_with_mod("tavrin_change_save_file", &tavrin_change_save_file);
    register_base_export("tavrin_get_save_file_path", &tavrin_get_save_file_path);
    register_base_export("tavrin_get_mod_folder_path", &tavrin_get_mod_folder_path);
    register_base_export_with_mod("tavrin_get_mod_file_path", &tavrin_get_mod_file_path);
    register_base_export_with_mod("tavrin_is_dependency_met", &tavrin_is_dependency_met);
}

} // namespace tavrin::mods
