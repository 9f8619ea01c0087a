// The display-processor entries of every family's table.
#include "Lumo/gbi.h"

namespace Lumo {

namespace {

void noOp(State*, DisplayList**) {}

} // namespace

void GBI::setupRDPCommands(GBI* gbi, bool) {
    gbi->handlers[0] = noOp;
}

} // namespace Lumo
