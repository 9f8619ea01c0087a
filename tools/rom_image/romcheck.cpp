// Runs the game image check on a file, as the launcher does, against a registered
// entry for the synthetic test image, and prints the result number (0 Good ... 6
// OtherError). On Good the normalised copy is in <appdir>/<game id>.z64.
//   romcheck <image> <appdir> [--hash 0x<XXH3-64>]
// Without --hash the entry expects the digest of the synthetic test image.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tavrin/game_registry.hpp"
#include "tavrin/paths.hpp"
#include "test_image.hpp"

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--hash")) {
        std::fprintf(stderr, "usage: romcheck <image> <appdir> [--hash 0x<XXH3-64>]\n");
        return 2;
    }
    tavrin::GameEntry entry;
    entry.internal_name = test_image::internal_name;
    entry.display_name = "Test image";
    entry.game_id = test_image::game_id;
    entry.save_type = static_cast<uint32_t>(tavrin::SaveType::FlashRam);
    entry.rom_hash =
        argc == 5 ? std::strtoull(argv[4], nullptr, 0) : tavrin::rom_digest(test_image::build().bytes);
    tavrin::register_game(entry);
    tavrin::set_config_path(argv[2]);
    const tavrin::RomValidationError result = tavrin::select_rom(argv[1], entry.game_id);
    std::printf("%d\n", static_cast<int>(result));
    return 0;
}
