// The display-list interpreter: runs the command streams of the game's graphics tasks. It
// decodes nothing but the opcode; each command goes to the handler table of the identified
// microcode family or, under the extended opcode, to the extended-command dispatcher, and the
// handlers steer the loop by rewriting the position of the current command.
#pragma once

#include <cstdint>

#include "Lumo/display_list.h"
#include "Lumo/gbi.h"
#include "Lumo/rdp.h"
#include "Lumo/rsp.h"

namespace Lumo {

class State;

class Interpreter {
public:
    // Identifies microcode against `database`, which outlives the interpreter.
    explicit Interpreter(const GBIDatabase& database = GBIDatabase::builtIn());
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    void setState(State* state) { this->state = state; }
    // Selects the command set of the microcode whose text and data segments lie at these
    // addresses (masked to 0xFFFFF8 here); `fromTask` is false for the load-microcode command,
    // which flushes the pending draw first. Identification runs only for a new pair; `known`
    // names the microcode when the caller already knows it (then nothing is hashed).
    void loadUCodeGBI(uint32_t textAddress, uint32_t dataAddress, bool fromTask,
                      const GBIDescriptor* known = nullptr);
    // Runs a display list from `first` until a handler ends it; `address` is recorded for the
    // inspector. A list ends as well where its next command would lie outside readable guest
    // memory, and at once while no microcode with a command table is selected.
    void runDisplayList(uint32_t address, DisplayList* first);
    // Runs raw display-processor commands in [start, end). A command that does not end before
    // `end` is carried to the next call.
    void runRDPCommands(uint32_t address, DisplayList* start, DisplayList* end);

    State* state = nullptr;
    GBIManager gbiManager;
    GBI* currentGBI = nullptr;
    uint8_t extendedOpcode = 0; // 0 = off
    GBIHandler extendedHandler = nullptr;
    uint32_t textAddress = 0;
    uint32_t dataAddress = 0;

private:
    // The handler table of `currentGBI`, or null while no family with a command table is selected.
    const GBIHandler* handlers_ = nullptr;
};

} // namespace Lumo
