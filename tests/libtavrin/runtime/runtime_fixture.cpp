/*
 * Boots a synthetic game through the runtime and records what its entry routine finds, so that
 * tests can compare guest memory with known values. Registration hands the runtime the image's
 * hash, the overlay sections, the patch bytes and fixture_entry; when that entry runs, it fills
 * one shared Observations object, calls the optional hook, then returns or waits for a quit. The
 * wait flag, hook, observations and message list are process-wide: set the flag and hook before
 * the game starts, and reset the rest between runs.
 */
#include "runtime_fixture.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "fixture_game.h"
#include "tavrin/guest_memory.hpp"
#include "tavrin/heap.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/overlays.hpp"
#include "tavrin/runtime.hpp"

namespace runtime_testing {

namespace {

std::atomic<bool> wait_for_quit{false};
std::atomic<void (*)(uint8_t*)> entry_hook{nullptr};

void fixture_entry(uint8_t* rdram, tavrin_context* ctx) {
    Observations& o = observations();
    const uint32_t words[4] = {0x80000300u, 0x80000308u, 0x8000030Cu, 0x80000318u};
    for (int i = 0; i < 4; ++i)
        o.boot_words[i] = tavrin::read_u32(rdram, words[i]);
    o.first_boot_word = tavrin::read_u32(rdram, entry_address);
    // The size leaves out the literal's terminating null, so the 20 characters of patch_bytes make
    // a 20-byte copy.
    std::string patch(sizeof(patch_bytes) - 1, '\0');
    tavrin::copy_from_guest(rdram, tavrin::patch_data_address,
                            std::span(reinterpret_cast<uint8_t*>(patch.data()), patch.size()));
    o.patch = patch;
    o.heap_start = tavrin::heap_start_offset() + 0x80000000u;
    if (tavrin_func_t* add = tavrin::find_loaded_function(FIXTURE_ADD_OP)) {
        o.module_loaded = true;
        // The arguments go in r4 and r5 and the result comes back in r2: 40 and 2 give 42.
        ctx->r4 = 40;
        ctx->r5 = 2;
        add(rdram, ctx);
        o.add_result = ctx->r2;
    }
    // Counted after the plain fields are written, so a thread that sees the new count also sees
    // the finished record.
    o.entries.fetch_add(1);
    if (auto* hook = entry_hook.load()) hook(rdram);
    // Clearing the flag ends the wait as well as a quit request does.
    while (wait_for_quit.load() && !tavrin::is_quit_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void fixture_thread_start(uint8_t*, tavrin_context*) {
    observations().thread_start_callbacks.fetch_add(1);
}

std::mutex messages_mutex;
std::vector<std::string> messages;

void keep_message(const char* text) {
    std::lock_guard lock(messages_mutex);
    messages.emplace_back(text);
}

} // namespace

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(0x1000000, 0);
        const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
        std::memcpy(b.data(), magic, 4);
        std::memcpy(b.data() + 32, internal_name, sizeof(internal_name) - 1);
        // Each word in this 1 MiB range is derived from its own offset and stored most significant
        // byte first: offset 0x1004 gives 0xC0DE1004, bytes C0 DE 10 04. Data copied from the
        // wrong offset therefore shows.
        for (uint32_t offset = 0x1000; offset < 0x101000; offset += 4) {
            const uint32_t w = rom_word(offset);
            b[offset] = static_cast<uint8_t>(w >> 24);
            b[offset + 1] = static_cast<uint8_t>(w >> 16);
            b[offset + 2] = static_cast<uint8_t>(w >> 8);
            b[offset + 3] = static_cast<uint8_t>(w);
        }
        return b;
    }();
    return bytes;
}

std::filesystem::path write_image(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / "fixture-image.z64";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image().data()), static_cast<std::streamsize>(image().size()));
    return path;
}

void register_fixture() {
    static std::once_flag once;
    std::call_once(once, [] {
        tavrin::mods::connect_runtime();
        tavrin::register_overlays(fixture_game_sections, fixture_game_overlays);
        tavrin::register_patches(patch_bytes, sizeof(patch_bytes) - 1, nullptr, 0);
        tavrin::GameEntry entry;
        entry.rom_hash = tavrin::rom_digest(image());
        entry.internal_name = internal_name;
        entry.display_name = "Boot fixture";
        entry.game_id = plain_game_id;
        entry.save_type = 1; // EEPROM 4 Kbit
        entry.entrypoint_address = static_cast<int32_t>(entry_address);
        entry.entrypoint = fixture_entry;
        entry.thread_start_callback = fixture_thread_start;
        tavrin::register_game(entry);
        // The same entry is registered again, so both games share the hash, entry point and
        // callback.
        entry.game_id = modded_game_id;
        entry.display_name = "Boot fixture with mods";
        entry.mod_game_id = mod_game_id;
        tavrin::register_game(entry);
    });
}

Observations& observations() {
    static Observations o;
    return o;
}

void reset_observations() {
    // The string and plain words have no lock, so call this only while no entry routine runs. The
    // wait flag, hook and messages keep their state.
    Observations& o = observations();
    o.entries = 0;
    o.thread_start_callbacks = 0;
    for (uint32_t& w : o.boot_words)
        w = 0;
    o.first_boot_word = 0;
    o.patch.clear();
    o.heap_start = 0;
    o.module_loaded = false;
    o.add_result = 0;
}

void set_entry_waits_for_quit(bool wait) {
    wait_for_quit.store(wait);
}
void set_entry_hook(void (*hook)(uint8_t*)) {
    entry_hook.store(hook);
}

void Messages::install() {
    vireomodern::error_handling::set_callbacks({keep_message});
}

std::vector<std::string> Messages::taken() {
    std::lock_guard lock(messages_mutex);
    return messages;
}

void Messages::clear() {
    std::lock_guard lock(messages_mutex);
    messages.clear();
}

std::filesystem::path make_temp_folder(const char* tag) {
    // mkdtemp replaces the X characters in place, so this buffer ends up holding the real path.
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string("tavrin-") + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

} // namespace runtime_testing
