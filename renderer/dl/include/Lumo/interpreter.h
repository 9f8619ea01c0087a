// The display-list interpreter. This version keeps its place in the renderer: it counts what it
// is asked to run and runs nothing; the command families arrive with the interpreter itself.
// The signal- and display-processor models it drives live in rsp.h and rdp.h.
#pragma once

#include <cstdint>

#include "Lumo/rdp.h"
#include "Lumo/rsp.h"

namespace Lumo {

class State;

class Interpreter {
public:
    Interpreter() = default;
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    void setState(State* state) { this->state = state; }
    // Runs one display list to its end.
    void runDisplayList(const uint8_t* displayList);
    // Runs raw display-processor commands up to `end` (null: unbounded).
    void runRDPCommands(const uint8_t* start, const uint8_t* end);
    void loadUCodeGBI(uint32_t textAddress, uint32_t dataAddress, bool isHLE);

    State* state = nullptr;
    uint8_t extendedOpcode = 0; // 0 = off
    // What was asked of it.
    uint32_t displayListsRun = 0;
    uint32_t rdpCommandListsRun = 0;
    const uint8_t* lastStart = nullptr;
    const uint8_t* lastEnd = nullptr;
};

} // namespace Lumo
