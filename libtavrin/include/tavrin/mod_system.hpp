#pragma once
// What the runtime asks of the mod system. The mod system (tavrin_mods) sits above the runtime
// and registers these (`tavrin::mods::connect_runtime`, mod_access.hpp) before `start`; until
// then the runtime runs without mods: nothing is scanned or loaded, no mod exports are
// registered and the game's own code boots alone.
#include <cstdint>
#include <string>

#include "tavrin/game_registry.hpp"

namespace tavrin {

struct mod_system_callbacks_t {
    // At start, in this order: the mods and mod_config folders and the mod context's files,
    // the scan of the mods folder, and (after guest memory is reserved) the exports mods bind.
    void (*init_paths)();
    void (*scan)();
    void (*register_exports)();
    // At the end of the run: the mod settings and list changes not yet on disk.
    void (*finish_saves)();
    // A registered game's mod game id; the games registered before the mod system connected
    // are passed on when it does.
    void (*add_game_id)(const std::string& mod_game_id);
    // The game mode of a game being started.
    void (*set_latest_game_mode)(const std::string& game_mode);
    // Loads and links the enabled mods of `entry` into guest memory from `address`. The error
    // report, empty on success; `used` the bytes the mods took, `rom_patched` set when a mod
    // patched the game image (the boot segment must then be copied again).
    std::string (*load)(const GameEntry& entry, const std::string& game_mode, uint8_t* rdram,
                        uint32_t address, uint32_t& used, bool& rom_patched);
};

// Any thread, before `start`.
void set_mod_system(const mod_system_callbacks_t& callbacks);
// The registered record (every entry null before `set_mod_system`).
const mod_system_callbacks_t& mod_system();

} // namespace tavrin
