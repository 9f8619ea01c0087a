// The game status, the start request and the boot on the "Game Start Thread".
#include <atomic>
#include <cstring>
#include <mutex>

#include "console_link.hpp"
#include "runtime_internal.hpp"
#include "tavrin/diagnostics.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/heap.hpp"
#include "tavrin/mod_system.hpp"
#include "tavrin/overlays.hpp"
#include "tavrin/pi.hpp"
#include "tavrin/runtime.hpp"
#include "tavrin/saves.hpp"
#include "vireomodern/audio.hpp"
#include "vireomodern/events.hpp"

namespace tavrin {

namespace {

std::atomic<uint32_t> game_status{static_cast<uint32_t>(GameStatus::Idle)};

// Guarded by the current-game mutex. Taken before the mod-context mutex wherever both
// are held.
std::mutex current_game_mutex;
std::optional<std::string> current_game_id;
std::string current_game_mode;

// The game whose image the ROM store holds (Game Start Thread only).
std::string rom_store_game;

std::atomic<bool> booted{false};

constexpr uint32_t idle = static_cast<uint32_t>(GameStatus::Idle);
constexpr uint32_t running = static_cast<uint32_t>(GameStatus::Running);
constexpr uint32_t quitting = static_cast<uint32_t>(GameStatus::Quit);

// After a failed boot: back to the launcher, unless the program is quitting. A quit
// that came while the status was Running left it Running; it is caught here, so the
// thread never waits for a start that cannot come.
void return_to_launcher() {
    game_status.store(idle);
    if (is_quit_requested()) {
        uint32_t expected = idle;
        game_status.compare_exchange_strong(expected, quitting);
    }
    game_status.notify_all();
}

} // namespace

GameStatus get_game_status() {
    return static_cast<GameStatus>(game_status.load());
}
bool is_game_started() {
    return game_status.load() != idle;
}

void start_game(const std::string& game_id, const std::string& game_mode) {
    std::lock_guard lock(current_game_mutex);
    // Once the program quits no game starts any more.
    if (is_quit_requested() || game_status.load() == quitting) return;
    current_game_mode = game_mode;
    current_game_id = game_id;
    game_status.store(running);
    game_status.notify_all();
    if (mod_system().set_latest_game_mode != nullptr) mod_system().set_latest_game_mode(game_mode);
}

std::string get_current_game_id() {
    std::lock_guard lock(current_game_mutex);
    return current_game_id.value();
}

std::optional<std::string> find_current_game_id() {
    std::lock_guard lock(current_game_mutex);
    return current_game_id;
}

std::string get_current_game_mode() {
    std::lock_guard lock(current_game_mutex);
    return current_game_mode;
}

void quit() {
    quit_requested.fetch_or(1);
    uint32_t expected = idle;
    game_status.compare_exchange_strong(expected, quitting);
    game_status.notify_all();
    // A game that runs (or whose start was requested) keeps its id: its console threads
    // and save switches still look it up while the program winds down.
    std::lock_guard lock(current_game_mutex);
    if (game_status.load() != running) current_game_id.reset();
}

bool game_start_step(uint8_t* rdram, tavrin_context* ctx) {
    while (game_status.load() == idle)
        game_status.wait(idle);
    if (game_status.load() != running || is_quit_requested()) return true;

    std::optional<std::string> game_id;
    std::string game_mode;
    {
        std::lock_guard lock(current_game_mutex);
        game_id = current_game_id;
        game_mode = current_game_mode;
    }
    if (!game_id) return true; // the start was withdrawn by a quit

    if (load_stored_rom(*game_id)) {
        rom_store_game = *game_id;
    } else {
        tavrin::diagnostics::message("Error opening stored ROM! Please restart this program.");
        // Go on only with this game's image from an earlier attempt; never boot from an
        // empty store or another game's image.
        if (!is_rom_loaded() || rom_store_game != *game_id) {
            return_to_launcher();
            return false;
        }
    }
    const std::optional<GameEntry> entry = find_game(*game_id);
    if (!entry) {
        return_to_launcher();
        return false;
    }
    const uint32_t entry_address = static_cast<uint32_t>(entry->entrypoint_address);

    init_overlays();
    load_overlays(boot_rom_address, entry_address, boot_segment_size);
    read_rom(rdram, entry_address, boot_cart_address, boot_segment_size);
    load_patch_data(rdram, patch_data_address);

    ctx->f_odd = &ctx->f0.u32h;
    ctx->fr_mode = 0;

    write_u32(rdram, 0x80000300u, 1);           // television type
    write_u32(rdram, 0x80000308u, 0xB0000000u); // cartridge base
    write_u32(rdram, 0x8000030Cu, 0);
    write_u32(rdram, 0x80000318u, 0x800000u); // memory size

    if (entry->on_init_callback) entry->on_init_callback(rdram, ctx);

    uint32_t heap_base = mod_load_address;
    if (!entry->mod_game_id.empty() && mod_system().load != nullptr) {
        uint32_t used_size = 0;
        bool rom_patched = false;
        const std::string text =
            mod_system().load(*entry, game_mode, rdram, mod_load_address, used_size, rom_patched);
        if (text.empty() && rom_patched) {
            // The boot segment was copied before the patch: copy it again from the
            // patched image, so that code in it and later cartridge reads agree.
            read_rom(rdram, entry_address, boot_cart_address, boot_segment_size);
        }
        if (!text.empty()) {
            tavrin::diagnostics::message(text.c_str());
            return_to_launcher();
            return false;
        }
        heap_base = mod_load_address + used_size;
    }
    init_heap(rdram, heap_base);
    set_save_type(entry->save_type);
    init_saves(rdram, *game_id);

    booted.store(true);
    detail::run_entrypoint(entry->entrypoint, rdram, ctx);
    return true;
}

void run_thread_start_callback(uint8_t* rdram, tavrin_context* ctx) {
    const std::optional<std::string> game_id = find_current_game_id();
    if (!game_id) return;
    const std::optional<GameEntry> entry = find_game(*game_id);
    if (entry && entry->thread_start_callback) entry->thread_start_callback(rdram, ctx);
}

namespace detail {

bool game_was_booted() {
    return booted.load();
}

void reset_game_state() {
    std::lock_guard lock(current_game_mutex);
    current_game_id.reset();
    current_game_mode.clear();
    game_status.store(idle);
    game_status.notify_all();
    booted.store(false);
}

} // namespace detail

} // namespace tavrin

namespace vireomodern {

void preinit(uint8_t* rdram, SDL_Window* window) {
    tavrin::detail::mark_console_code_thread();
    events::init_events(rdram, window);
    tavrin::detail::start_timer_thread(rdram);
    audio_init();
    tavrin::detail::start_thread_cleanup();
}

} // namespace vireomodern
