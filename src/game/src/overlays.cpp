// Tracking of the game's code overlays: which overlay occupies which console range, so
// that the runtime's function map follows the game's own overlay copies.
//
// Each record keeps the address the overlay was really loaded at. The overlap test and
// the unload use that address, so an overlay loaded somewhere unexpected (accepted with
// a warning) is still unloaded whole when something is loaded over it.
#include <cstdio>
#include <mutex>

#include "pellvane/glue.hpp"
#include "tavrin/overlays.hpp"

namespace pellvane {
namespace {

constexpr std::array<OverlayRecord, overlay_count> initial_records = {{
    {"toplevel", 0, 0x1000000, 0x8006A8A0, 0x2E9F0, false},
    {"globals", 1, 0x102E9F0, 0x800F9B30, 0xD0F0, false},
    {"arts", 3, 0x103BAE0, 0x8010A880, 0x413C0, false},
    {"frontend", 5, 0x107CEA0, 0x8014C3C0, 0xACED0, false},
    {"gamebase", 7, 0x1129D70, 0x8014C3C0, 0x609F0, false},
    {"flythru", 9, 0x118A760, 0x801B0930, 0x1560, true},
    {"intro", 11, 0x118BCC0, 0x801B0930, 0x16D0, false},
    {"game", 13, 0x118D390, 0x801B0930, 0x7BE90, true},
    {"derby", 15, 0x1209220, 0x801B0930, 0x74C0, true},
    {"party", 17, 0x12106E0, 0x801B0930, 0xA710, true},
}};

// Written by the running console thread only; the lock keeps inspection from other
// threads (tests, diagnostics) consistent.
std::mutex records_mutex;
std::array<OverlayRecord, overlay_count> records = initial_records;

bool overlaps(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) {
    return a < b + b_size && b < a + a_size;
}

} // namespace

std::array<OverlayRecord, overlay_count> overlay_records() {
    std::lock_guard lock(records_mutex);
    return records;
}

void reset_overlay_tracking() {
    std::lock_guard lock(records_mutex);
    records = initial_records;
}

void overlay_loaded(size_t index, uint32_t address) {
    std::unique_lock lock(records_mutex);
    OverlayRecord& record = records.at(index);
    if (address != record.vram) {
        std::fprintf(stderr, "[Pellvane] %s loaded at 0x%08X instead of 0x%08X\n", record.name, address,
                     record.vram);
    }
    for (OverlayRecord& other : records) {
        if (!other.loaded) continue;
        if (!overlaps(other.loaded_address, other.size, address, record.size)) continue;
        tavrin::unload_overlays(other.loaded_address, other.size);
        other.loaded = false;
    }
    tavrin::load_overlays(record.rom_address, address, record.size);
    record.loaded = true;
    record.loaded_address = address;
}

bool is_scene_overlay_loaded() {
    std::lock_guard lock(records_mutex);
    for (const OverlayRecord& record : records) {
        if (record.is_scene && record.loaded) return true;
    }
    return false;
}

} // namespace pellvane

extern "C" void pellvane_on_overlay_load(uint8_t*, tavrin_context* ctx) {
    const uint32_t number = static_cast<uint32_t>(ctx->r4);
    const uint32_t address = static_cast<uint32_t>(ctx->r5);
    if (number == 0) return;
    const auto records = pellvane::overlay_records();
    for (size_t i = 0; i < records.size(); i++) {
        if (records[i].overlay_id == number) {
            pellvane::overlay_loaded(i, address);
            return;
        }
    }
}

extern "C" void pellvane_note_toplevel_loaded(uint8_t*, tavrin_context*) {
    pellvane::overlay_loaded(0, pellvane::overlay_records()[0].vram);
}
