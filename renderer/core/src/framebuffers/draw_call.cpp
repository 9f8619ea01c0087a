/*
 * Collects the draw calls of a projection and merges their non-null scissors into one union. Slots
 * are reused after reset, which zeroes the count but keeps the vector, so each add must overwrite
 * whatever an old call left in its slot.
 */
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

DrawCall& Projection::nextDrawCall() {
    // The size grows 0, 1, 2, 4 and so on. Growth can move the calls, so a reference returned
    // earlier must not be kept across another add.
    if (drawCallCount >= drawCalls.size()) drawCalls.resize(std::max<size_t>(1, size_t(drawCallCount) * 2));
    return drawCalls[drawCallCount++];
}

DrawCall& Projection::addDrawCall(const DrawCall& call) {
    DrawCall& d = nextDrawCall();
    d = call;
    if (!call.status.scissor.isNull()) scissorUnion.merge(call.status.scissor);
    return d;
}

// The fields after the status, all set below: a new field must be added there too.
static_assert(sizeof(DrawCall) == sizeof(DrawStatus) + sizeof(RenderParams) + 4 * sizeof(uint32_t));

DrawCall& Projection::addDrawCall(const DrawStatus& status) {
    DrawCall& d = nextDrawCall();
    d.status = status;
    d.renderParams = RenderParams{};
    d.screenFaceStart = 0;
    d.transformedFaceStart = 0;
    d.reserved = 0;
    d.interpolationEnabled = 0;
    if (!status.scissor.isNull()) scissorUnion.merge(status.scissor);
    return d;
}

} // namespace Lumo
