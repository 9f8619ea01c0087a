#include "Lumo/interpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Lumo/state.h"

namespace Lumo {

namespace {

// The offset of a host pointer into guest memory; a pointer below the base wraps to a huge
// offset, which no readable range contains.
uint64_t offsetOf(const State* state, const void* pointer) {
    return uint64_t(reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(state->rdramBase));
}

} // namespace

Interpreter::Interpreter(const GBIDatabase& database)
    : gbiManager(database), extendedHandler(dispatchExtendedCommand) {}

void Interpreter::loadUCodeGBI(uint32_t text, uint32_t data, bool fromTask, const GBIDescriptor* known) {
    if (!fromTask) state->flush();
    text &= 0xFFFFF8u;
    data &= 0xFFFFF8u;
    if (text != textAddress || data != dataAddress) {
        // Identification reads the longest prefix of each database and the name detector's
        // bytes; a pair that does not lie inside readable guest memory is not hashed.
        const GBIDatabase& database = gbiManager.database();
        const uint32_t dataBytes = std::max(database.largestDataSize(), GBIManager::NameDetectorBytes);
        if (known != nullptr) {
            currentGBI = gbiManager.getGBIForDescriptor(known);
        } else if (state->rdram.contains(text, database.largestTextSize()) &&
                   state->rdram.contains(data, dataBytes)) {
            currentGBI = gbiManager.getGBIForUCode(state->rdramBase, text, data);
        } else {
            std::fprintf(stderr, "Unable to find a matching GBI in the current database. This game is not "
                                 "supported in HLE.\n");
            currentGBI = nullptr;
        }
        if (currentGBI != nullptr) state->rsp->setGBI(currentGBI);
        const bool runnable = currentGBI != nullptr && currentGBI->ucode != GBIUCode::None;
        handlers_ = runnable ? currentGBI->handlers : nullptr;
        textAddress = text;
        dataAddress = data;
    }
    if (currentGBI != nullptr) {
        const GBIResetCallback reset = fromTask ? currentGBI->resetFromTask : currentGBI->resetFromLoad;
        if (reset != nullptr) reset(state);
    }
}

namespace {

// The RSP's and the display processor's DMA ignore the low three bits of an address: a list
// handed over at an unaligned address runs from the command word that contains it.
template <typename T> T* alignedCommand(T* position, const uint8_t* base) {
    if (position == nullptr) return nullptr;
    const uintptr_t misalignment =
        (reinterpret_cast<uintptr_t>(position) - reinterpret_cast<uintptr_t>(base)) & 7u;
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(position) - misalignment);
}

} // namespace

void Interpreter::runDisplayList(uint32_t address, DisplayList* first) {
    State* const s = state;
    first = alignedCommand(first, s->rdram.base());
    s->beginDisplayListTiming();
    s->displayListAddress = address;
    s->displayListCounter += 1;
    s->checkFramebufferRAMChanges();

    // The readable limit is the runtime's and is read again for every command, as are the table
    // (a handler may select another microcode) and the extended opcode (handlers switch it).
    const std::atomic<uint64_t>* readableCell = s->rdram.readableSizeCell();
    const uintptr_t base = reinterpret_cast<uintptr_t>(s->rdram.base());
    DisplayList* position = readableCell != nullptr ? first : nullptr;
    while (position != nullptr) {
        const GBIHandler* const handlers = handlers_;
        if (handlers == nullptr) break;
        // A position below the base wraps to an offset beyond any readable size.
        const uint64_t offset = uint64_t(reinterpret_cast<uintptr_t>(position) - base);
        // Relaxed: the size publishes no data this loop reads, and an acquire would make the
        // compiler reload the position after it.
        const uint64_t readable = readableCell->load(std::memory_order_relaxed);
        if (offset > readable || offset + sizeof(DisplayList) > readable) break;
        const uint8_t op = position->opcode();
        const GBIHandler handler =
            (extendedOpcode != 0 && op == extendedOpcode) ? extendedHandler : handlers[op];
        if (handler != nullptr) handler(s, &position);
        if (position == nullptr) break;
        ++position;
    }
    s->endDisplayListTiming();
}

void Interpreter::runRDPCommands(uint32_t address, DisplayList* start, DisplayList* end) {
    State* const s = state;
    // A range that goes on with a command carried from the previous call starts where that call
    // ended; any other starts at a command word.
    if (s->rdp->commandBufferMissing == 0) start = alignedCommand(start, s->rdramBase);
    RDP& rdp = *s->rdp;
    s->beginDisplayListTiming();
    s->displayListAddress = address;
    s->displayListCounter += 1;
    s->checkFramebufferRAMChanges();

    // The range ends where readable guest memory does.
    uint8_t* first = reinterpret_cast<uint8_t*>(start);
    uint8_t* last = reinterpret_cast<uint8_t*>(end);
    if (first != nullptr && last != nullptr) {
        const uint64_t readable = s->rdram.readableSize();
        const uint64_t firstOffset = offsetOf(s, first);
        const uint64_t lastOffset = offsetOf(s, last);
        if (firstOffset >= readable) {
            last = first;
        } else if (lastOffset > readable) {
            last = s->rdramBase + readable;
        }
    }
    if (first == nullptr || last == nullptr || first >= last) {
        s->endDisplayListTiming();
        return;
    }

    // The rest of a command split across calls: it always runs through the raw table.
    if (rdp.commandBufferMissing != 0) {
        const uint32_t available =
            uint32_t(std::min<uint64_t>(uint64_t(last - first), rdp.commandBufferMissing));
        std::memcpy(rdp.commandBuffer + rdp.commandBufferFilled, first, available);
        first += available;
        if (available < rdp.commandBufferMissing) {
            rdp.commandBufferFilled += available;
            rdp.commandBufferMissing -= available;
            s->endDisplayListTiming();
            return;
        }
        DisplayList* carried = reinterpret_cast<DisplayList*>(rdp.commandBuffer);
        const uint8_t op = carried->opcode() & 0x3F;
        if (rdp.gbi != nullptr && rdp.gbi->handlers[op] != nullptr) rdp.gbi->handlers[op](s, &carried);
        rdp.commandBufferFilled = 0;
        rdp.commandBufferMissing = 0;
    }

    DisplayList* p = reinterpret_cast<DisplayList*>(first);
    DisplayList* const stop = reinterpret_cast<DisplayList*>(last);
    while (p != nullptr && p < stop && s->rdram.contains(offsetOf(s, p), sizeof(DisplayList))) {
        const uint8_t op = p->opcode() & 0x3F;
        uint32_t step = 1;
        if (extendedOpcode != 0 && op == extendedOpcode) {
            extendedHandler(s, &p);
        } else {
            step = rdp.commandLengths[op];
            const uint64_t bytes = uint64_t(step) * sizeof(DisplayList);
            const uint64_t left = uint64_t(last - reinterpret_cast<uint8_t*>(p));
            if (bytes > left) {
                // Carried: it runs when a later call brings the rest.
                std::memcpy(rdp.commandBuffer, p, left);
                rdp.commandBufferFilled = uint32_t(left);
                rdp.commandBufferMissing = uint32_t(bytes - left);
                break;
            }
            // Raw handlers get a copy of the position and cannot redirect the stream.
            DisplayList* copy = p;
            if (rdp.gbi != nullptr && rdp.gbi->handlers[op] != nullptr) rdp.gbi->handlers[op](s, &copy);
        }
        if (p == nullptr) break;
        p += step;
    }
    s->endDisplayListTiming();
}

} // namespace Lumo
