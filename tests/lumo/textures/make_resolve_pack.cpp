// Builds the folder pack that the resolver's command-line check reads: files named in the
// auto-path scheme and files that do not fit it, a DDS and a PNG of one stem, files with
// unknown extensions, and a file just outside the pack that an entry tries to reach.
//   lumo_make_resolve_pack <lumo.json> <pack folder>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A 1 x 1 RGBA PNG with the pixel (16, 32, 48, 255).
const uint8_t OnePixelPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                               0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                               0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
                               0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x10, 0x50, 0x30, 0xf8,
                               0x0f, 0x00, 0x02, 0x04, 0x01, 0x60, 0x8d, 0xbc, 0xbb, 0x71, 0x00, 0x00,
                               0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// A DDS file of one 4 x 4 BC1 block (one mip).
std::vector<uint8_t> bc1Dds() {
    std::vector<uint8_t> bytes(128 + 8, 0);
    auto set = [&](size_t offset, uint32_t value) {
        for (int i = 0; i < 4; i++)
            bytes[offset + i] = uint8_t(value >> (8 * i));
    };
    std::memcpy(bytes.data(), "DDS ", 4);
    set(4, 124);
    set(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000); // caps, height, width, pixel format, linear size
    set(12, 4);
    set(16, 4);
    set(20, 8);
    set(28, 1);
    set(76, 32);
    set(80, 0x4);
    std::memcpy(bytes.data() + 84, "DXT1", 4);
    set(108, 0x1000);
    set(128, 0xF800001F); // colour 0 blue, colour 1 red
    set(132, 0x55AA55AA);
    return bytes;
}

bool write(const fs::path& path, const void* data, size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

bool writeText(const fs::path& path, const std::string& text) {
    return write(path, text.data(), text.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lumo_make_resolve_pack <lumo.json> <pack folder>\n");
        return 2;
    }
    const fs::path pack = argv[2];
    std::error_code error;
    fs::remove_all(pack, error);
    const std::vector<uint8_t> dds = bc1Dds();
    bool ok = true;
    for (const char* name : {"0123456789abcdef.png", "sub/FEDCBA9876543210.PNG", "sub/FEDCBA9876543211.png",
                             "abc.def.png", "ui/title.png", "ui/button.png"}) {
        ok = ok && write(pack / name, OnePixelPng, sizeof(OnePixelPng));
    }
    ok = ok && write(pack / "ui/title.dds", dds.data(), dds.size());
    ok = ok && writeText(pack / "notes/00000000000000aa.jpg", "not an image");
    ok = ok && writeText(pack / "00000000000000bb.tmem", "texture memory");
    ok = ok && writeText(pack / "readme.txt", "a pack for the resolver's check\n");
    ok = ok && write(pack.parent_path() / "outside.png", OnePixelPng, sizeof(OnePixelPng));
    ok = ok && fs::copy_file(argv[1], pack / "lumo.json", fs::copy_options::overwrite_existing, error);
    if (!ok) {
        std::fprintf(stderr, "lumo_make_resolve_pack: cannot write %s\n", pack.c_str());
        return 1;
    }
    return 0;
}
