// packfs_dump <pack> [base path]
//
// Opens a texture pack as the renderer would (a regular file as a zip archive, with the
// folder inside it given as base path; anything else as a folder) and prints one line per
// file in sorted order: the pack-relative path, the size and the XXH3-64 of the bytes
// `load` returns.
#include "Lumo/file_system.h"

#include <xxhash.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: packfs_dump <pack> [base path]\n");
        return 2;
    }
    const std::filesystem::path pack = argv[1];
    const std::string basePath = argc == 3 ? argv[2] : "";
    try {
        std::unique_ptr<Lumo::FileSystem> fileSystem;
        if (std::filesystem::is_regular_file(pack)) {
            fileSystem = Lumo::FileSystemZip::create(pack, basePath);
            if (!fileSystem) {
                std::fprintf(stderr, "packfs_dump: %s is not a readable zip archive\n", pack.c_str());
                return 1;
            }
        } else if (std::filesystem::is_directory(pack)) {
            fileSystem = std::make_unique<Lumo::FileSystemDirectory>(pack);
        } else {
            std::fprintf(stderr, "packfs_dump: %s is neither a file nor a folder\n", pack.c_str());
            return 1;
        }

        std::vector<std::string> names;
        for (Lumo::FileSystemIterator it(fileSystem->begin()), end(fileSystem->end()); it != end; ++it) {
            names.push_back(*it);
        }
        std::sort(names.begin(), names.end());

        int status = 0;
        std::vector<uint8_t> bytes;
        for (const std::string& name : names) {
            const uint64_t size = fileSystem->getSize(name);
            bytes.resize(size);
            if (!fileSystem->load(name, bytes.data(), size)) {
                std::fprintf(stderr, "packfs_dump: cannot load %s\n", name.c_str());
                status = 1;
                continue;
            }
            std::printf("%s %" PRIu64 " %016" PRIx64 "\n", name.c_str(), size,
                        static_cast<uint64_t>(XXH3_64bits(bytes.data(), bytes.size())));
        }
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "packfs_dump: %s\n", e.what());
        return 1;
    }
}
