/*
 * Takes the RDP's GBI from the interpreter; without one, gbi stays unchanged.
 */
#include "Lumo/interpreter.h"
#include "Lumo/state.h"

namespace Lumo {

void RDP::loadGBI() {
    if (state != nullptr && state->ext.interpreter != nullptr)
        gbi = state->ext.interpreter->gbiManager.getRDPGBI();
}

} // namespace Lumo
