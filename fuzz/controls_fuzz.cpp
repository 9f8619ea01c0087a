// The controls file: the input as "controls.json" (with a good backup beside it), loaded into
// the profiles and controller entries, saved, and loaded again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz_files.hpp"
#include "tavrininput/controls_file.hpp"
#include "tavrininput/testing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path folder = tavrin_fuzz::scratch_folder("controls");
    const std::filesystem::path file = folder / "controls.json";
    std::error_code ec;
    std::filesystem::remove(folder / "controls.json.temp", ec);
    tavrin_fuzz::write_file(file, data, size);
    std::ofstream(folder / "controls.json.bak") << R"({"version": 3, "profiles": [], "controllers": []})";
    tavrininput::testing::reset_profiles();
    tavrininput::testing::reset_players();
    if (tavrininput::load_controls_config(file) && tavrininput::save_controls_config(file)) {
        tavrininput::testing::reset_profiles();
        tavrininput::testing::reset_players();
        // What the program wrote, it reads back.
        if (!tavrininput::load_controls_config(file)) __builtin_trap();
    }
    return 0;
}
