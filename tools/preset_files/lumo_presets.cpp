// lumo_presets: preset library files from the command line.
//
//   lumo_presets check <drawcall|material|light|scene> <file>...
//       Loads each file on its own; prints one line per preset to standard output, or the
//       loader's error line to standard error. Exit status 1 when any file failed.
//   lumo_presets roundtrip <kind> <in> <out>
//       Loads <in> and saves the library to <out>: a file the program wrote comes back byte for
//       byte.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "Lumo/preset_draw_call.h"
#include "Lumo/preset_library.h"
#include "Lumo/preset_lights.h"
#include "Lumo/preset_material.h"
#include "Lumo/preset_scene.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: lumo_presets check <drawcall|material|light|scene> <file>...\n"
                         "       lumo_presets roundtrip <drawcall|material|light|scene> <in> <out>\n");
    return 2;
}

const char* onOff(bool enabled) {
    return enabled ? "enabled" : "disabled";
}

void describe(const std::string& file, const std::string& name, const Lumo::PresetDrawCall& p) {
    std::printf("%s: \"%s\" %s, material \"%s\", attributes 0x%" PRIx64 "\n", file.c_str(), name.c_str(),
                onOff(p.enabled), p.materialPresetName.c_str(), p.mask.attribute);
}
void describe(const std::string& file, const std::string& name, const Lumo::PresetMaterial& p) {
    std::printf("%s: \"%s\" %s, attributes 0x%" PRIx32 ", light preset \"%s\"\n", file.c_str(), name.c_str(),
                onOff(p.enabled), p.description.enabledAttributes, p.lightPresetName.c_str());
}
void describe(const std::string& file, const std::string& name, const Lumo::PresetLights& p) {
    std::printf("%s: \"%s\" %s, %zu light%s\n", file.c_str(), name.c_str(), onOff(p.enabled), p.lights.size(),
                p.lights.size() == 1 ? "" : "s");
}
void describe(const std::string& file, const std::string& name, const Lumo::PresetScene& p) {
    std::printf("%s: \"%s\" %s\n", file.c_str(), name.c_str(), onOff(p.enabled));
}

template <typename Library> int run(const char* command, int count, char** args) {
    if (std::strcmp(command, "check") == 0) {
        if (count < 1) return usage();
        int status = 0;
        for (int i = 0; i < count; ++i) {
            Library library;
            if (!library.load(args[i])) {
                status = 1;
                continue;
            }
            if (library.presets.empty()) std::printf("%s: no presets\n", args[i]);
            for (const auto& [name, preset] : library.presets)
                describe(args[i], name, preset);
        }
        return status;
    }
    if (std::strcmp(command, "roundtrip") == 0) {
        if (count != 2) return usage();
        Library library;
        if (!library.load(args[0])) return 1;
        return library.save(args[1]) ? 0 : 1;
    }
    return usage();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string kind = argv[2];
    const char* command = argv[1];
    if (kind == "drawcall") return run<Lumo::DrawCallLibrary>(command, argc - 3, argv + 3);
    if (kind == "material")
        return run<Lumo::PresetLibrary<Lumo::PresetMaterial>>(command, argc - 3, argv + 3);
    if (kind == "light") return run<Lumo::PresetLibrary<Lumo::PresetLights>>(command, argc - 3, argv + 3);
    if (kind == "scene") return run<Lumo::PresetLibrary<Lumo::PresetScene>>(command, argc - 3, argv + 3);
    return usage();
}
