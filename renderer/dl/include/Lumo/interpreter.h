// The display-list interpreter and the signal- and display-processor models it drives. This
// version keeps their places in the renderer: it counts what it is asked to run and runs
// nothing; the command families arrive with the interpreter itself.
#pragma once

#include <cstdint>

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

class RSP {
public:
    explicit RSP(State* state) : state(state) {}
    // Per-task state back to its start (matrices, segments, vertices, lights, geometry mode),
    // then the extended state.
    void reset();
    void resetExtended() { ++extendedResets; }

    State* state;
    uint32_t resets = 0;
    uint32_t extendedResets = 0;
};

class RDP {
public:
    explicit RDP(State* state) : state(state) {}
    void reset();
    void resetExtended() { ++extendedResets; }
    // Takes the raw display-processor command table from the interpreter's microcode manager.
    void setCommandTable(Interpreter* interpreter) { commandTableSource = interpreter; }

    State* state;
    Interpreter* commandTableSource = nullptr;
    uint32_t resets = 0;
    uint32_t extendedResets = 0;
};

} // namespace Lumo
