// vxa_runmod: loads a code mod folder ("mod_syms.bin", "mod_binary.bin") through the live
// generator and calls one of its exports.
//
//   vxa_runmod <mod folder> --call <export> [args...]
//
// Prints v0 (the low 32 bits, signed) in decimal on standard output (the translator's
// notes go to standard error). Imports are bound to
// small host natives: host_add (a0 + a1), host_scale (a0 * 100), host_log (prints a0 on
// standard error); any other import makes the mod unusable. The game function game_bonus
// (a0 + 1000) stands at offset 0x40 of a made-up game section 0 at 0x80200000. Events and
// hooks are printed on standard error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "live_loader.hpp"

namespace {

void host_add(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(ctx->r4 + ctx->r5)));
}
void host_scale(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(ctx->r4 * 100)));
}
void host_log(uint8_t*, tavrin_context* ctx) {
    std::fprintf(stderr, "host_log %d\n", static_cast<int>(ctx->r4));
}
void game_bonus(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(ctx->r4 + 1000)));
}
void print_event(uint8_t*, tavrin_context*, uint32_t index) {
    std::fprintf(stderr, "event %u\n", index);
}
void print_hook(uint8_t*, tavrin_context*, size_t slot) {
    std::fprintf(stderr, "hook %zu\n", slot);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::string(argv[2]) != "--call" || argc > 8) {
        std::fprintf(stderr, "usage: vxa_runmod <mod folder> --call <export> [up to four arguments]\n");
        return 2;
    }
    vxa_live_loader::LoaderOptions options;
    options.imports = {{"host_add", host_add}, {"host_scale", host_scale}, {"host_log", host_log}};
    options.game_functions = {{"game_bonus", 0, 0x40, game_bonus}};
    options.game_section_addresses = {0x80200000};
    options.trigger_event = print_event;
    options.run_hook = print_hook;
    vxa_live_loader::LoadedMod mod;
    std::string error;
    // The translator's notes go to standard output; standard output carries only the result.
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    const bool loaded = mod.load(argv[1], options, error);
    std::fflush(stdout);
    if (saved_stdout >= 0) {
        dup2(saved_stdout, STDOUT_FILENO);
        close(saved_stdout);
    }
    if (!loaded) {
        std::fprintf(stderr, "vxa_runmod: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::vector<uint32_t> args;
    for (int i = 4; i < argc; i++) {
        args.push_back(static_cast<uint32_t>(std::strtoll(argv[i], nullptr, 0)));
    }
    std::optional<uint64_t> v0;
    switch (args.size()) {
    case 0:
        v0 = mod.call(argv[3], {});
        break;
    case 1:
        v0 = mod.call(argv[3], {args[0]});
        break;
    case 2:
        v0 = mod.call(argv[3], {args[0], args[1]});
        break;
    case 3:
        v0 = mod.call(argv[3], {args[0], args[1], args[2]});
        break;
    default:
        v0 = mod.call(argv[3], {args[0], args[1], args[2], args[3]});
        break;
    }
    if (!v0) {
        std::fprintf(stderr, "vxa_runmod: no export %s\n", argv[3]);
        return 1;
    }
    std::printf("%d\n", static_cast<int>(static_cast<int32_t>(*v0)));
    return 0;
}
