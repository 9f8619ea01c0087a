// lumo_config_roundtrip: the renderer's user configuration file, written and read back.
//
//   lumo_config_roundtrip DIR         writes the default record to DIR/lumo.json, reads it back,
//                                     validates it, prints the file; exit status 0 only when the
//                                     record read equals the one written.
//   lumo_config_roundtrip --check FILE  prints the validated record read from FILE as JSON (the
//                                     defaults, after the parsing error line, when it does not
//                                     parse); exit status 1 when it did not load.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Lumo/user_configuration.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: lumo_config_roundtrip DIR | --check FILE\n");
    return 2;
}

int check(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    Lumo::UserConfiguration configuration;
    const bool loaded = Lumo::UserConfiguration::load(configuration, in);
    configuration.validate();
    Lumo::UserConfiguration::save(configuration, std::cout);
    return loaded ? 0 : 1;
}

int roundTrip(const char* directory) {
    const std::filesystem::path path = std::filesystem::path(directory) / "lumo.json";
    const Lumo::UserConfiguration written;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out || !Lumo::UserConfiguration::save(written, out)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::ifstream in(path, std::ios::binary);
    Lumo::UserConfiguration read;
    read.developerMode = !written.developerMode; // so that a load that keeps it is caught
    if (!in || !Lumo::UserConfiguration::load(read, in)) {
        std::fprintf(stderr, "cannot read %s back\n", path.c_str());
        return 1;
    }
    read.validate();
    std::ifstream text(path, std::ios::binary);
    std::cout << text.rdbuf();
    std::cout.flush();
    if (!(read == written)) {
        std::fprintf(stderr, "the record read back differs from the one written\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return check(argv[2]);
    if (argc == 2 && argv[1][0] != '-') return roundTrip(argv[1]);
    return usage();
}
