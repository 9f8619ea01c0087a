// lumo_dl_dump: runs a display-list fixture through the interpreter as the renderer context runs
// a graphics task, without a device, and prints a summary of the workload at every full sync.
//
//   lumo_dl_dump --family <F3D|F3DVariantA|...|L3DEX2> <fixture.dl>
//   lumo_dl_dump --raw <fixture.dl>
//   lumo_dl_dump --family <name> --measure <runs> <fixture.dl>
//
// With --measure the list runs that many times (full syncs hand nothing over) and the tool prints
// on standard error the commands per second and the time against a list of as many no-operation
// commands run the same number of times (the interpreter's dispatch floor).
//
// The fixture's segments are placed into a synthetic 8 MiB RDRAM block (each 32-bit word in host
// order, as guest memory holds it). The fixture's microcode is synthetic, so the family is chosen
// on the command line and selected as if identification had matched it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo/gbi.h"
#include "Lumo/interpreter.h"
#include "Lumo/rdp.h"
#include "Lumo/rdp_commands.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"
#include "Lumo/workload_queue.h"
#include "dl_fixture.h"
#include "frame_state_driver.h"
#include "tavrin/guest_memory.hpp"

namespace {

struct Family {
    const char* name;
    Lumo::GBIUCode ucode;
};
constexpr Family Families[] = {
    {"F3D", Lumo::GBIUCode::F3D},
    {"F3DVariantA", Lumo::GBIUCode::F3DVariantA},
    {"F3DVariantB", Lumo::GBIUCode::F3DVariantB},
    {"F3DVariantC", Lumo::GBIUCode::F3DVariantC},
    {"F3DEX", Lumo::GBIUCode::F3DEX},
    {"F3DEX2", Lumo::GBIUCode::F3DEX2},
    {"F3DZEX2", Lumo::GBIUCode::F3DZEX2},
    {"S2DEX", Lumo::GBIUCode::S2DEX},
    {"S2DEX2", Lumo::GBIUCode::S2DEX2},
    {"L3DEX2", Lumo::GBIUCode::L3DEX2},
};

uint32_t fullSyncs = 0;

const char* const ProjectionNames[] = {"none", "perspective", "orthographic", "rectangle", "triangle"};

void printSummary(const Lumo::Workload& w) {
    std::printf("full sync %u\n", fullSyncs);
    std::printf("  framebuffer pairs %u\n", w.fbPairCount);
    uint32_t byType[5] = {};
    uint32_t drawCalls = 0;
    for (uint32_t p = 0; p < w.fbPairCount; ++p) {
        const Lumo::FramebufferPair& pair = w.fbPairs[p];
        uint32_t pairCalls = 0;
        for (uint32_t j = 0; j < pair.projectionCount; ++j) {
            const Lumo::Projection& projection = pair.projections[j];
            if (projection.type >= 0 && projection.type < 5) ++byType[projection.type];
            pairCalls += projection.drawCallCount;
        }
        drawCalls += pairCalls;
        std::printf("  pair %u color 0x%08X depth 0x%08X projections %u draw calls %u\n", p,
                    pair.colorAddress, pair.depthAddress, pair.projectionCount, pairCalls);
    }
    std::printf("  projections");
    for (int t = 1; t < 5; ++t)
        std::printf(" %s %u", ProjectionNames[t], byType[t]);
    std::printf("\n");
    const Lumo::DrawData& data = w.drawData;
    std::printf("  draw calls %u\n", drawCalls);
    std::printf("  vertices %zu\n", data.posFloats.size() / 3);
    std::printf("  face indices %zu\n", data.faceIndices.size());
    std::printf("  raw triangle vertices %zu\n", data.triPosFloats.size() / 4);
    std::printf("  texture tiles %zu\n", data.textureTiles.size());
    std::printf("  load operations %zu\n", data.loadOperations.size());
    // What each load brings into TMEM: texels of the load's pixel size, in 64-bit words.
    static const char* const LoadNames[3] = {"tile", "block", "tlut"};
    for (size_t i = 0; i < data.loadOperations.size(); ++i) {
        const Lumo::LoadOperation& load = data.loadOperations[i];
        const char* name = load.type >= 0 && load.type < 3 ? LoadNames[load.type] : "other";
        const uint32_t siz = load.tile.siz; // the load tile's pixel size counts the texels
        if (load.type == Lumo::LoadOperation::Block) {
            const uint32_t texels = load.lrs >= load.uls ? uint32_t(load.lrs - load.uls) + 1 : 0;
            const uint32_t bytes = (texels << siz) >> 1;
            std::printf("    load %zu %s siz %u texels %u words %u\n", i, name, siz, texels, (bytes + 7) / 8);
        } else {
            std::printf("    load %zu %s siz %u\n", i, name, load.tile.siz);
        }
    }
}

// The full-sync entry of the tables: the display processor's full sync (hand-over, interrupt),
// then the summary of the workload as it was handed over.
void dumpFullSync(Lumo::State* state, Lumo::DisplayList** position) {
    ++fullSyncs;
    Lumo::WorkloadQueue& queue = *state->ext.workloadQueue;
    // The queue hands a workload to its thread at every full sync and waits when its ring is full;
    // the tool runs no thread, so a hand-over that would wait summarises the workload in place
    // instead. It stays in the write slot: the frames after it add to it.
    if (!queue.canAdvanceWithoutWaiting()) {
        state->flush();
        printSummary(queue.writeWorkload());
        std::fprintf(stderr, "lumo_dl_dump: full sync %u not handed over (the queue has no thread)\n",
                     fullSyncs);
        return;
    }
    Lumo::rdpFullSync(state, position);
    printSummary(queue.workloads[queue.lastWorkloadIndex()]);
}

// Counting trampolines for the measurement: every command of the list passes through one of them.
Lumo::GBIHandler originalHandlers[256];
Lumo::GBIHandler originalExtended = nullptr;
uint64_t commandsRun = 0;

void countCommand(Lumo::State* state, Lumo::DisplayList** position) {
    ++commandsRun;
    originalHandlers[(*position)->opcode()](state, position);
}

void countExtended(Lumo::State* state, Lumo::DisplayList** position) {
    ++commandsRun;
    originalExtended(state, position);
}

void skipFullSync(Lumo::State*, Lumo::DisplayList**) {}

double secondsFor(uint32_t runs, Lumo::Interpreter& interpreter, uint8_t* rdram, uint32_t address) {
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < runs; ++i)
        interpreter.runDisplayList(address, reinterpret_cast<Lumo::DisplayList*>(rdram + address));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int measure(uint32_t runs, Lumo::Interpreter& interpreter, uint8_t* rdram, uint32_t listAddress) {
    Lumo::GBI& gbi = *interpreter.currentGBI;
    gbi.handlers[0xE9] = skipFullSync;
    // One counted run: the commands the interpreter dispatches per run of the list.
    std::copy(std::begin(gbi.handlers), std::end(gbi.handlers), std::begin(originalHandlers));
    originalExtended = interpreter.extendedHandler;
    for (Lumo::GBIHandler& h : gbi.handlers)
        if (h != nullptr) h = countCommand;
    interpreter.extendedHandler = countExtended;
    interpreter.runDisplayList(listAddress, reinterpret_cast<Lumo::DisplayList*>(rdram + listAddress));
    std::copy(std::begin(originalHandlers), std::end(originalHandlers), std::begin(gbi.handlers));
    interpreter.extendedHandler = originalExtended;
    interpreter.extendedOpcode = 0;
    const uint64_t perRun = commandsRun;

    // The reference: as many no-operation commands (the display-processor no-op at 0xE7, pipe
    // sync) and an end of list, at the top of RDRAM.
    const uint32_t reference = 0x700000;
    const bool f3dex2Style = gbi.ucode == Lumo::GBIUCode::F3DEX2 || gbi.ucode == Lumo::GBIUCode::F3DZEX2 ||
                             gbi.ucode == Lumo::GBIUCode::L3DEX2 || gbi.ucode == Lumo::GBIUCode::S2DEX2;
    const uint8_t endOpcode = f3dex2Style ? 0xDF : 0xB8;
    for (uint64_t i = 0; i < perRun; ++i) {
        const uint32_t words[2] = {0xE7000000u, 0};
        std::memcpy(rdram + reference + i * 8, words, 8);
    }
    const uint32_t end[2] = {uint32_t(endOpcode) << 24, 0};
    std::memcpy(rdram + reference + perRun * 8, end, 8);

    secondsFor(runs / 10 + 1, interpreter, rdram, listAddress); // warm-up
    const double list = secondsFor(runs, interpreter, rdram, listAddress);
    secondsFor(runs / 10 + 1, interpreter, rdram, reference);
    const double floor = secondsFor(runs, interpreter, rdram, reference);
    std::fprintf(stderr, "commands per run %llu, runs %u\n", (unsigned long long)perRun, runs);
    std::fprintf(stderr, "list: %.3f s, %.0f commands/s\n", list, double(perRun) * runs / list);
    std::fprintf(stderr, "no-op list of the same length: %.3f s, %.0f commands/s\n", floor,
                 double(perRun + 1) * runs / floor);
    std::fprintf(stderr, "ratio list / no-op list: %.2f\n", list / floor);
    return 0;
}

int usage() {
    std::fprintf(
        stderr, "usage: lumo_dl_dump --family <name> <fixture.dl>\n       lumo_dl_dump --raw <fixture.dl>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    uint32_t measureRuns = 0;
    if (argc == 6 && std::strcmp(argv[3], "--measure") == 0) {
        measureRuns = uint32_t(std::strtoul(argv[4], nullptr, 10));
        if (measureRuns == 0) return usage();
        argv[3] = argv[5];
        argc = 4;
    }
    if (argc != 3 && argc != 4) return usage();
    const bool raw = argc == 3 && std::strcmp(argv[1], "--raw") == 0;
    const Family* family = nullptr;
    if (!raw) {
        if (argc != 4 || std::strcmp(argv[1], "--family") != 0) return usage();
        for (const Family& f : Families)
            if (std::strcmp(argv[2], f.name) == 0) family = &f;
        if (family == nullptr) {
            std::fprintf(stderr, "lumo_dl_dump: unknown family %s\n", argv[2]);
            return 2;
        }
    }
    const std::string path = argv[argc - 1];

    std::vector<uint8_t> bytes;
    if (!dl_fixture::readFile(path, bytes)) {
        std::fprintf(stderr, "lumo_dl_dump: cannot read %s\n", path.c_str());
        return 1;
    }
    dl_fixture::Fixture fixture;
    std::string error;
    if (!dl_fixture::decode(bytes, fixture, error)) {
        std::fprintf(stderr, "lumo_dl_dump: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    if (fixture.raw != raw) {
        std::fprintf(stderr, "lumo_dl_dump: %s holds %s\n", path.c_str(),
                     fixture.raw ? "a raw command list (use --raw)" : "a display list (use --family)");
        return 2;
    }

    auto driver = std::make_unique<lumo_test::FrameStateDriver>();
    driver->emulatorConfig.framebufferRenderToRAM = false;
    uint8_t* rdram = driver->rdram.data();
    const uint64_t size = driver->rdram.size();
    for (const dl_fixture::Segment& s : fixture.segments) {
        if (uint64_t(s.address) + s.bytes.size() > size) {
            std::fprintf(stderr, "lumo_dl_dump: segment 0x%08X (%zu bytes) lies outside RDRAM\n", s.address,
                         s.bytes.size());
            return 1;
        }
        tavrin::copy_to_guest(rdram, 0x80000000u | s.address, s.bytes);
    }

    Lumo::State& state = driver->state;
    Lumo::Interpreter& interpreter = driver->interpreter;
    state.rsp->reset();
    if (raw) {
        state.rdp->loadGBI();
        Lumo::GBI* gbi = interpreter.gbiManager.getRDPGBI();
        gbi->handlers[0x29] = dumpFullSync;
        interpreter.runRDPCommands(fixture.listAddress,
                                   reinterpret_cast<Lumo::DisplayList*>(rdram + fixture.listAddress),
                                   reinterpret_cast<Lumo::DisplayList*>(rdram + fixture.listEnd));
    } else {
        interpreter.loadUCodeGBI(fixture.textAddress, fixture.dataAddress, true,
                                 Lumo::GBIManager::descriptorFor(family->ucode));
        if (interpreter.currentGBI == nullptr) {
            std::fprintf(stderr, "lumo_dl_dump: no microcode selected\n");
            return 1;
        }
        if (measureRuns != 0) return measure(measureRuns, interpreter, rdram, fixture.listAddress);
        interpreter.currentGBI->handlers[0xE9] = dumpFullSync;
        interpreter.runDisplayList(fixture.listAddress,
                                   reinterpret_cast<Lumo::DisplayList*>(rdram + fixture.listAddress));
    }
    std::printf("end: %u full syncs\n", fullSyncs);
    return 0;
}
