// The option store's JSON files: the input as "graphics.json" (with a good backup next to
// it), loaded, saved and loaded again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tavrin/config.hpp"
#include "tavrin/paths.hpp"

namespace {

// Input reaches the option store through real files, in one temporary folder per process that
// becomes the config path before the first input runs. Each run rewrites the main file and its
// backup there, then uses two Config objects with the same options: the first loads, changes and
// saves, and the second loads whatever that left on disk.
const std::filesystem::path& folder() {
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-fuzz-config-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern must be writable and afterwards
        // holds the folder's real name.
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder(), ec);
        });
        return std::filesystem::path(pattern);
    }();
    return path;
}

tavrin::config::Config make_config() {
    tavrin::config::Config config("Graphics", "graphics", true);
    config.add_enum_option("msaa", "Anti-aliasing", "", {{0, "None", "None"}, {1, "MSAA2X", "2x"}}, 0);
    config.add_number_option("rate", "Rate", "", 20, 360, 1, 0, false, 60);
    config.add_number_option("scale", "Scale", "", -1e15, 1e15, 0.1, 1, false, 2.0);
    config.add_string_option("name", "Name", "", "player");
    config.add_bool_option("vsync", "VSync", "", true);
    return config;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin::set_config_path(folder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path file = folder() / "graphics.json";
    std::filesystem::remove_all(file);
    {
        // Both streams are temporaries, closed at the end of their statements, so the bytes are on
        // disk before load() opens the files.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        std::ofstream(folder() / "graphics.json.bak") << R"({"msaa": "MSAA2X", "rate": 144})";
    }
    tavrin::config::Config config = make_config();
    config.load();
    // The option's default is true, so the save has a non-default value to carry.
    config.set_option_value("vsync", false);
    config.save();
    tavrin::config::Config again = make_config();
    again.load();
    return 0;
}
