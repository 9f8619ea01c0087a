// The display-list interpreter over random guest memory, CPU side only (the frame state fills
// workloads; nothing is drawn). The input's first byte picks the microcode family (or raw
// display-processor commands). The rest is a display-list fixture of the dump tool (its
// segments placed, its list run), or else four bytes of the list's start and guest memory from
// address 0. Every command passes through a counting wrapper, which ends the list after a
// bounded number of commands, and full syncs are handed over only while the workload queue
// has room (it runs no thread here).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Lumo/rdp_commands.h"
#include "dl_fixture.h"
#include "frame_state_driver.h"
#include "tavrin/guest_memory.hpp"

namespace {

constexpr uint32_t CommandLimit = 4096;
constexpr size_t MemoryLimit = size_t(1) << 20;

constexpr Lumo::GBIUCode Families[] = {
    Lumo::GBIUCode::F3D,         Lumo::GBIUCode::F3DVariantA, Lumo::GBIUCode::F3DVariantB,
    Lumo::GBIUCode::F3DVariantC, Lumo::GBIUCode::F3DEX,       Lumo::GBIUCode::F3DEX2,
    Lumo::GBIUCode::F3DZEX2,     Lumo::GBIUCode::S2DEX,       Lumo::GBIUCode::S2DEX2,
    Lumo::GBIUCode::L3DEX2,
};

Lumo::GBIHandler originals[256];
Lumo::GBIHandler originalExtended = nullptr;
uint32_t commands = 0;
Lumo::WorkloadQueue* queue = nullptr;

bool allowed(Lumo::GBIHandler handler) {
    if (++commands > CommandLimit) return false;
    return handler != Lumo::rdpFullSync || queue->canAdvanceWithoutWaiting();
}

void guarded(Lumo::State* state, Lumo::DisplayList** position) {
    const Lumo::GBIHandler handler = originals[(*position)->opcode()];
    if (!allowed(handler)) {
        *position = nullptr;
        return;
    }
    handler(state, position);
}

// Raw commands: the loop passes a copy of the position, so a command is skipped instead.
void guardedRaw(Lumo::State* state, Lumo::DisplayList** position) {
    const Lumo::GBIHandler handler = originals[(*position)->opcode() & 0x3F];
    if (allowed(handler)) handler(state, position);
}

void guardedExtended(Lumo::State* state, Lumo::DisplayList** position) {
    if (++commands > CommandLimit) {
        *position = nullptr;
        return;
    }
    originalExtended(state, position);
}

void wrap(Lumo::GBI& gbi, Lumo::GBIHandler wrapper) {
    std::copy(std::begin(gbi.handlers), std::end(gbi.handlers), std::begin(originals));
    for (Lumo::GBIHandler& handler : gbi.handlers)
        if (handler != nullptr) handler = wrapper;
}

uint32_t read32(const uint8_t* data) {
    uint32_t value;
    std::memcpy(&value, data, 4);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    auto driver = std::make_unique<lumo_test::FrameStateDriver>();
    driver->emulatorConfig.framebufferRenderToRAM = false;
    queue = &driver->queue;
    commands = 0;
    const uint8_t selector = data[0];
    uint8_t* rdram = driver->rdram.data();
    size_t memory = 0;
    uint32_t start = 0;
    dl_fixture::Fixture fixture;
    std::string error;
    if (dl_fixture::decode(std::vector<uint8_t>(data + 1, data + size), fixture, error)) {
        for (const dl_fixture::Segment& segment : fixture.segments) {
            const uint32_t address = segment.address & 0x7FFFF8u;
            const size_t length = std::min(segment.bytes.size(), MemoryLimit) & ~size_t(3);
            if (address + length > driver->rdram.size()) continue;
            tavrin::copy_to_guest(rdram, 0x80000000u | address, std::span(segment.bytes.data(), length));
        }
        start = fixture.listAddress & 0x7FFFFFu;
        memory = std::max<size_t>(start, fixture.listEnd & 0x7FFFFFu);
    } else {
        memory = std::min(size - 5, MemoryLimit);
        std::memcpy(rdram, data + 5, memory);
        // Any address: the interpreter aligns it as the console does.
        start = read32(data + 1) % uint32_t(std::max<size_t>(memory, 8));
    }
    Lumo::Interpreter& interpreter = driver->interpreter;
    driver->state.rsp->reset();

    if (selector % (std::size(Families) + 1) == std::size(Families)) {
        driver->state.rdp->loadGBI();
        wrap(*interpreter.gbiManager.getRDPGBI(), guardedRaw);
        originalExtended = interpreter.extendedHandler;
        if (originalExtended != nullptr) interpreter.extendedHandler = guardedExtended;
        interpreter.runRDPCommands(start, reinterpret_cast<Lumo::DisplayList*>(rdram + start),
                                   reinterpret_cast<Lumo::DisplayList*>(rdram + memory));
        return 0;
    }
    interpreter.loadUCodeGBI(0x1000, 0x3000, true,
                             Lumo::GBIManager::descriptorFor(Families[selector % std::size(Families)]));
    if (interpreter.currentGBI == nullptr) return 0;
    wrap(*interpreter.currentGBI, guarded);
    originalExtended = interpreter.extendedHandler;
    if (originalExtended != nullptr) interpreter.extendedHandler = guardedExtended;
    interpreter.runDisplayList(start, reinterpret_cast<Lumo::DisplayList*>(rdram + start));
    return 0;
}
