// Writes the synthetic test cartridge image.
//   make_test_image <output> [--order z64|v64|n64] [--unpacked <file>] [--print-hash]
// --order picks the byte order of the written image (default z64, big-endian);
// --unpacked also writes the image followed by its segments unpacked (big-endian);
// --print-hash prints the XXH3-64 of the big-endian image as 0x%016llX.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <xxhash.h>

#include "test_image.hpp"

namespace {

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

int usage() {
    std::fprintf(
        stderr, "usage: make_test_image <output> [--order z64|v64|n64] [--unpacked <file>] [--print-hash]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string output, unpacked_path;
    test_image::Order order = test_image::Order::BigEndian;
    bool print_hash = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--order" && i + 1 < argc) {
            if (!test_image::parse_order(argv[++i], order)) return usage();
        } else if (arg == "--unpacked" && i + 1 < argc) {
            unpacked_path = argv[++i];
        } else if (arg == "--print-hash") {
            print_hash = true;
        } else if (output.empty() && arg.rfind("--", 0) != 0) {
            output = arg;
        } else {
            return usage();
        }
    }
    if (output.empty()) return usage();

    const test_image::Image image = test_image::build();
    if (!write_file(output, test_image::in_order(image.bytes, order))) {
        std::fprintf(stderr, "cannot write %s\n", output.c_str());
        return 1;
    }
    if (!unpacked_path.empty() && !write_file(unpacked_path, test_image::unpacked(image))) {
        std::fprintf(stderr, "cannot write %s\n", unpacked_path.c_str());
        return 1;
    }
    if (print_hash) {
        std::printf("0x%016llX\n",
                    static_cast<unsigned long long>(XXH3_64bits(image.bytes.data(), image.bytes.size())));
    }
    return 0;
}
