#include "Lumo/draw_call.h"

#include <algorithm>

namespace Lumo {

void Projection::reset() {
    type = None;
    transformsIndex = 0;
    drawCallCount = 0;
    lightCount = 0;
    flags = 0;
    scissorUnion.reset();
    lightAccumulator.clear();
    secondLightAccumulator.clear();
    ambientSum[0] = ambientSum[1] = ambientSum[2] = 0.0f;
    ambientCount = 0;
}

DrawCall& Projection::addDrawCall(const DrawCall& call) {
    if (drawCallCount >= drawCalls.size()) drawCalls.resize(std::max<size_t>(1, size_t(drawCallCount) * 2));
    DrawCall& d = drawCalls[drawCallCount++];
    d = call;
    if (!call.status.scissor.isNull()) scissorUnion.merge(call.status.scissor);
    return d;
}

} // namespace Lumo
