#include "Lumo/interpreter.h"

namespace Lumo {

void Interpreter::runDisplayList(const uint8_t* displayList) {
    ++displayListsRun;
    lastStart = displayList;
    lastEnd = nullptr;
}

void Interpreter::runRDPCommands(const uint8_t* start, const uint8_t* end) {
    ++rdpCommandListsRun;
    lastStart = start;
    lastEnd = end;
}

void Interpreter::loadUCodeGBI(uint32_t, uint32_t, bool) {}

} // namespace Lumo
