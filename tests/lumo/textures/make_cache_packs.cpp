// Writes the two packs of the pack loader's command-line check into <folder>: a folder "a" and a
// zip archive "b.lmz" that both preload one hash, "a" in red and "b.lmz" in blue, so that a load of
// both shows which one won. "a" also holds an image no entry names yet ("ui/x.png").
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "readback.h"
#include "tavrin/zip/test_writer.hpp"

namespace {

std::vector<uint8_t> image(uint8_t red, uint8_t green, uint8_t blue) {
    std::vector<uint8_t> pixels(16 * 16 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = red;
        pixels[i + 1] = green;
        pixels[i + 2] = blue;
        pixels[i + 3] = 255;
    }
    return lumo_test::encodePng(16, 16, pixels.data());
}

std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool write(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(out);
}

const char* const Database = R"({
    "configuration": {"configurationVersion": 3, "hashVersion": 5},
    "textures": [
        {"path": "shared", "hashes": {"lumo": "00000000000000f1"}, "operation": "preload"},
        {"path": "own", "hashes": {"lumo": "HASH"}, "operation": "stream"}
    ]
}
)";

std::string database(const char* ownHash) {
    std::string text = Database;
    text.replace(text.find("HASH"), 4, ownHash);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumo_make_cache_packs <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    bool ok = write(folder / "a" / "lumo.json", bytes(database("00000000000000a1"))) &&
              write(folder / "a" / "shared.png", image(220, 40, 40)) &&
              write(folder / "a" / "own.png", image(40, 220, 40)) &&
              write(folder / "a" / "ui" / "x.png", image(200, 200, 200)); // for an addition by hand
    using tavrin::zip::testing::WriterEntry;
    std::vector<WriterEntry> entries(3);
    entries[0].name = "lumo.json";
    entries[0].data = bytes(database("00000000000000b1"));
    entries[0].method = 8;
    entries[1].name = "shared.png";
    entries[1].data = image(40, 40, 220);
    entries[2].name = "own.png";
    entries[2].data = image(220, 220, 40);
    entries[2].method = 93;
    ok = ok && write(folder / "b.lmz", tavrin::zip::testing::write_zip(entries));
    if (!ok) std::fprintf(stderr, "lumo_make_cache_packs: cannot write into %s\n", folder.string().c_str());
    return ok ? 0 : 1;
}
