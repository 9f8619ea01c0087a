/*
 * Holds the graphics state that display list commands build up and that later vertices and
 * triangles are drawn with: matrices, viewports, lights, fog, texture and mode words. Commands
 * that read memory resolve a segmented address first; stacked state is written to the top entry,
 * at index count - 1, and changed flags tell later work which derived values to rebuild. Mode and
 * image commands are also passed on to the display processor or the draw status. Many setters
 * clear trianglePath.valid because the short triangle path compares only the mode words, pending
 * attribute and image changes, and the workload's reset count.
 */
#include "Lumo/rsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "Lumo/draw_attribute.h"
#include "Lumo/fixed_point_matrix.h"
#include "Lumo/gbi.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/rdp.h"
#include "Lumo/state.h"

namespace Lumo {

namespace {

constexpr uint32_t ConsoleMatrixBytes = 64;
constexpr uint32_t LightBytes = 16;
constexpr uint32_t ViewportBytes = 16;

float4x4 zeroMatrix() {
    return float4x4{};
}

// Console values in guest memory: a byte at offset k lies at k XOR 3, a half-word at k XOR 2.
uint8_t consoleByte(const uint8_t* record, uint32_t k) {
    return record[k ^ 3u];
}
// The offset must be even: k = 8 reads host bytes 10 and 11 as one signed value.
int16_t consoleHalf(const uint8_t* record, uint32_t k) {
    int16_t value;
    std::memcpy(&value, record + (k ^ 2u), sizeof(value));
    return value;
}

} // namespace

// On row vectors the left factor acts first, so callers pass the newer matrix as a and the older
// stack top as b.
float4x4 multiply(const float4x4& a, const float4x4& b) {
    // Row r of the product is a[r][0] B0 + a[r][1] B1 + a[r][2] B2 + a[r][3] B3, summed left to
    // right: four lanes at a time, each lane rounding exactly as the scalar sum of its column.
    using Float4 = float __attribute__((vector_size(16)));
    Float4 rows[4];
    // Copying in and out asks no 16-byte alignment of float4x4, but its sixteen floats must lie
    // contiguously, row by row.
    std::memcpy(static_cast<void*>(rows), &b, sizeof(rows));
    float4x4 out;
    for (int r = 0; r < 4; ++r) {
        const Float4 row = a[r][0] * rows[0] + a[r][1] * rows[1] + a[r][2] * rows[2] + a[r][3] * rows[3];
        std::memcpy(static_cast<void*>(&out[r]), &row, sizeof(row));
    }
    return out;
}

// Divides the adjugate by the determinant. The matrix must be invertible: a determinant of 0 makes
// the scale infinite, and the result then holds infinities or NaN.
float4x4 inverse(const float4x4& m) {
    float a[16], inv[16];
    for (int i = 0; i < 16; ++i)
        a[i] = m.m(size_t(i));
    const float det = adjugate4x4(a, inv);
    const float scale = 1.0f / det;
    float4x4 out;
    for (int i = 0; i < 16; ++i)
        out.m(size_t(i)) = inv[i] * scale;
    return out;
}

RSP::RSP(State* state) : state(state) {
    std::fill(std::begin(modelViewStack), std::end(modelViewStack), zeroMatrix());
    for (float4x4* stack : {viewStack, projectionStack, mergedProjectionStack, invMergedProjectionStack})
        std::fill(stack, stack + ProjectionLevels, zeroMatrix());
    std::memset(vertices, 0, sizeof(vertices));
    std::fill(std::begin(vertexIndices), std::end(vertexIndices), 0u);
    std::fill(std::begin(usedVertices), std::end(usedVertices), uint8_t(0));
    std::memset(lights, 0, sizeof(lights));
    for (float4x4* m : {&extendedMatrixA, &extendedMatrixB, &extendedMatrixAB, &invExtendedMatrixA,
                        &invExtendedMatrixB, &invExtendedMatrixAB})
        *m = zeroMatrix();
    std::fill(std::begin(worldGroups.groups), std::end(worldGroups.groups), TransformGroup::defaultGroup());
    std::fill(std::begin(projectionGroups.groups), std::end(projectionGroups.groups),
              TransformGroup::defaultGroup());
    reset();
}

void RSP::reset() {
    // The pending triangles' areas go to their workload while it still holds them.
    settleDrawnAreas();
    // A count of 1 means that entry 0 is the top. The projection, viewport and mode stacks need
    // only that entry set here, since a push overwrites the next level before it becomes the top.
    modelViewCount = projectionCount = viewportCount = otherModeCount = geometryModeCount = 1;
    projectionChanged = invMergedProjectionValid = viewportChanged = 0;
    modelViewProjection.changed = modelViewProjection.forced = 0;
    std::fill(std::begin(modelViewStack), std::end(modelViewStack), zeroMatrix());
    std::fill(std::begin(modelViewSegmentedAddress), std::end(modelViewSegmentedAddress), 0u);
    std::fill(std::begin(modelViewPhysicalAddress), std::end(modelViewPhysicalAddress), 0u);
    viewStack[0] = projectionStack[0] = mergedProjectionStack[0] = invMergedProjectionStack[0] = zeroMatrix();
    projectionSegmentedAddress[0] = projectionPhysicalAddress[0] = 0;
    modelViewProjection.matrix = zeroMatrix();
    viewportStack[0] = Viewport{};
    clipRatios[0] = clipRatios[1] = 1;
    clipRatios[2] = clipRatios[3] = -1;
    std::memset(vertices, 0, sizeof(vertices));
    std::fill(std::begin(vertexIndices), std::end(vertexIndices), 0u);
    std::fill(std::begin(usedVertices), std::end(usedVertices), uint8_t(0));
    std::memset(lights, 0, sizeof(lights));
    lightCount = fogRecordIndex = lightRecordIndex = lightRecordCount = lookAtRecordIndex = 0;
    vertexColorTableAddress = 0;
    fogChanged = 1;
    lightsChanged = 0;
    lookAtChanged = 1;
    lookAtX = lookAtY = float3{0.0f, 0.0f, 0.0f};
    otherModeStack[0] = OtherMode{0, 0x80CFF};
    geometryModeStack[0] = 0x800000;
    textureTile = textureLevels = textureOn = 0;
    textureScaleS = textureScaleT = 0;
    fogMultiplier = fogOffset = 0.0f;
    std::fill(std::begin(segments), std::end(segments), 0u);
    curViewProjIndex = curWorldIndex = curFogIndex = curLightIndex = curLookAtIndex = 0;
    curLightCount = 0;
    curProjectionIndex = -1;
    resetExtended();
}

void RSP::resetExtended() {
    extendedDrawMode = 0;
    extendedParameter = 0;
    defaultViewportOrigin = 2048;
    defaultViewportOffsetX = defaultViewportOffsetY = 0;
    viewportOrigins[0] = 2048;
    for (GroupStack* stack : {&worldGroups, &projectionGroups}) {
        stack->groups[0] = TransformGroup::defaultGroup();
        stack->count = 1;
        stack->changed = 0;
        stack->appendedIndex = 0;
    }
    // With A and B both identity, their product and all three inverses are identity too, so
    // nothing has to be multiplied or inverted here.
    extendedMatrixA = extendedMatrixB = extendedMatrixAB = identityMatrix();
    invExtendedMatrixA = invExtendedMatrixB = invExtendedMatrixAB = identityMatrix();
    for (int r = 0; r < 3; ++r)
        extendedMatrixAB3x4[r] = identityMatrix()[r];
    extendedVertexSource = ExtendedVertexSource{};
    forceBranch = 0;
}

// Marks the state to be appended again for the vertices that follow a full sync. The values
// themselves stay: only the changed flags and the links to already recorded data are renewed.
void RSP::refreshAfterFullSync() {
    trianglePath.valid = 0;
    projectionChanged = 1;
    viewportChanged = 1;
    lightsChanged = 1;
    fogChanged = 1;
    lookAtChanged = 1;
    worldGroups.changed = 1;
    projectionGroups.changed = 1;
    // The next vertices append the current matrix again: built from the stacks when they are
    // marked changed anyway, else as a forced matrix.
    if (modelViewProjection.changed == 0) modelViewProjection.forced = 1;
    curProjectionIndex = -1;
    // Loaded entries now name no vertex, so recordTriangle and workloadVertex reject them until
    // they are loaded again. This relies on the marker being above every real vertex index.
    std::fill(std::begin(vertexIndices), std::end(vertexIndices), NoWorkloadVertex);
}

void RSP::setGBI(GBI* gbi) {
    // The path's saved reverse and culling choices were made with the previous cull masks.
    trianglePath.valid = 0;
    noN = gbi->flags[GBI::NoN];
    cullBothMask = gbi->constants[10];
    cullFrontMask = gbi->constants[8];
    projectionMatrixBit = gbi->constants[1];
    loadMatrixBit = gbi->constants[3];
    pushMatrixBit = gbi->constants[5];
    smoothShadingMask = gbi->constants[7];
    pointLightingAllowed = gbi->pointLighting != 0;
}

void RSP::setNoN(bool value) {
    // An equal value returns early, as the flush below would cut the draw for nothing. On a real
    // change the flush must come first, so that pending triangles keep the old setting.
    if (uint8_t(value) == noN) return;
    state->flush();
    noN = uint8_t(value);
}

// Segments.

void RSP::setSegment(uint32_t index, uint32_t base) {
    segments[index & 15] = base;
}

// Bits 24 to 27 pick the segment and the low 24 bits are the offset: with segments[6] = 0x200000,
// address 0x06001234 gives 0x201234. With direct addressing, an address with bit 31 set skips the
// segments altogether.
uint32_t RSP::fromSegmentedUnmasked(uint32_t address) const {
    if ((address & 0x80000000u) != 0 && state->extended.directAddressing) return address;
    return (address & 0xFFFFFFu) + segments[(address >> 24) & 15];
}

// Gives a 24-bit address aligned down to 8 bytes, so 0x201234 becomes 0x201230.
uint32_t RSP::fromSegmented(uint32_t address) const {
    const uint32_t resolved = fromSegmentedUnmasked(address);
    // The resolved address is tested, not the argument, so a segment base with bit 31 set counts
    // as direct too. Such an address loses only bit 31 and keeps its low bits unaligned.
    if ((resolved & 0x80000000u) != 0 && state->extended.directAddressing) return resolved & 0x7FFFFFFFu;
    return resolved & 0xFFFFF8u;
}

// Like fromSegmented, but aligned down to 4 bytes: 0x201236 becomes 0x201234, where the other
// would give 0x201230.
uint32_t RSP::fromSegmentedWord(uint32_t address) const {
    const uint32_t resolved = fromSegmentedUnmasked(address);
    if ((resolved & 0x80000000u) != 0 && state->extended.directAddressing) return resolved & 0x7FFFFFFFu;
    return resolved & 0xFFFFFCu;
}

// Matrices.

bool RSP::readFloatMatrix(uint32_t address, float4x4& out) const {
    const uint8_t* source = state->fromRDRAM(address, ConsoleMatrixBytes);
    // The output is untouched on failure, so callers can drop the command with their state as it
    // was.
    if (source == nullptr) return false;
    // Whole 32-bit words are copied at their own offsets; only bytes and half-words need the XOR
    // of the console helpers.
    for (size_t i = 0; i < 16; ++i)
        std::memcpy(&out.m(i), source + i * 4, 4);
    return true;
}

bool RSP::readFixedPointMatrix(uint32_t address, float4x4& out) const {
    const uint8_t* source = state->fromRDRAM(address, ConsoleMatrixBytes);
    if (source == nullptr) return false;
    decodeFixedPointMatrix(out, source);
    return true;
}

// Loads or multiplies the matrix onto the projection or model-view stack, as the bits cached by
// setGBI tell. The projection side keeps three matrices in step: the merged one, which
// computeModelViewProjection uses, and its view and projection parts.
void RSP::applyMatrix(const float4x4& m, uint32_t address, uint8_t parameters) {
    trianglePath.valid = 0;
    if ((parameters & projectionMatrixBit) != 0) {
        const int32_t i = projectionCount - 1;
        if ((parameters & loadMatrixBit) != 0) {
            mergedProjectionStack[i] = m;
            // A load replaces all three matrices. When the matrix needs no split it counts wholly
            // as projection, and the view becomes identity so that no earlier view lingers.
            if (needsViewProjectionSplit(m)) {
                splitViewProjection(m, viewStack[i], projectionStack[i]);
            } else {
                projectionStack[i] = m;
                viewStack[i] = identityMatrix();
            }
        } else {
            mergedProjectionStack[i] = multiply(m, mergedProjectionStack[i]);
            // An affine factor is taken as a camera movement and goes to the view; anything else
            // goes to the projection. An identity also takes the second branch, where multiplying
            // by it leaves the matrix as it is.
            if (isAffine(m) && !isIdentity(m)) {
                viewStack[i] = multiply(m, viewStack[i]);
            } else {
                projectionStack[i] = multiply(m, projectionStack[i]);
            }
        }
        projectionSegmentedAddress[i] = address;
        // Resolved now, because a later setSegment could make the same segmented address mean
        // another place.
        projectionPhysicalAddress[i] = fromSegmented(address);
        projectionChanged = 1;
        invMergedProjectionValid = 0;
    } else {
        // On a full stack the push is skipped, yet the load or multiply still happens, on the
        // present top.
        if ((parameters & pushMatrixBit) != 0 && modelViewCount < ModelViewLevels) {
            const int32_t top = modelViewCount - 1;
            // The copy matters for a multiply, which builds on the parent's matrix; the parent
            // itself stays intact for popMatrix.
            modelViewStack[top + 1] = modelViewStack[top];
            modelViewSegmentedAddress[top + 1] = modelViewSegmentedAddress[top];
            modelViewPhysicalAddress[top + 1] = modelViewPhysicalAddress[top];
            ++modelViewCount;
        }
        const int32_t top = modelViewCount - 1;
        if ((parameters & loadMatrixBit) != 0) {
            modelViewStack[top] = m;
        } else {
            modelViewStack[top] = multiply(m, modelViewStack[top]);
        }
        modelViewSegmentedAddress[top] = address;
        modelViewPhysicalAddress[top] = fromSegmented(address);
    }
    modelViewProjection.changed = 1;
}

void RSP::matrix(uint32_t address, uint32_t parameters) {
    float4x4 m;
    if (!readFixedPointMatrix(fromSegmented(address), m)) return;
    applyMatrix(m, address, uint8_t(parameters));
}

void RSP::matrixFloat(uint32_t address, uint32_t parameters) {
    float4x4 m;
    if (!readFloatMatrix(fromSegmented(address), m)) return;
    applyMatrix(m, address, uint8_t(parameters));
}

// The bottom entry is never popped: a count of 5 with three levels in use pops two and stops.
void RSP::popMatrix(uint32_t count) {
    for (uint32_t i = 0; i < count && modelViewCount > 1; ++i) {
        --modelViewCount;
        modelViewProjection.changed = 1;
    }
}

// Copies every part of the top level, including the cached inverse. The new top equals the old
// one, so no changed flag is raised and the inverse's valid flag still holds.
void RSP::pushProjectionMatrix() {
    trianglePath.valid = 0;
    if (projectionCount >= ProjectionLevels) return;
    const int32_t top = projectionCount - 1;
    viewStack[top + 1] = viewStack[top];
    projectionStack[top + 1] = projectionStack[top];
    mergedProjectionStack[top + 1] = mergedProjectionStack[top];
    invMergedProjectionStack[top + 1] = invMergedProjectionStack[top];
    projectionSegmentedAddress[top + 1] = projectionSegmentedAddress[top];
    projectionPhysicalAddress[top + 1] = projectionPhysicalAddress[top];
    ++projectionCount;
}

void RSP::popProjectionMatrix() {
    trianglePath.valid = 0;
    if (projectionCount < 2) return;
    --projectionCount;
    modelViewProjection.changed = 1;
    projectionChanged = 1;
    // The valid flag is shared by all levels, so it cannot tell whether the uncovered level's
    // inverse is up to date.
    invMergedProjectionValid = 0;
}

// Overwrites two neighbouring 16-bit halves of matrix elements in place, in the integer or the
// fraction half of the matrix that the offset picks.
void RSP::modifyMatrix(uint32_t offset, uint32_t value) {
    trianglePath.valid = 0;
    // Adding 128 with a 16-bit wrap brings negative offsets into one range: 0xFF80 to 0xFFBF give
    // 0 to 63 (model-view), 0xFFC0 to 0xFFFF give 64 to 127 (merged projection), and 0 to 63 give
    // 128 to 191 (the combined matrix).
    uint32_t q = (offset + 128u) & 0xFFFFu;
    if (q > 191) return;
    float4x4* target;
    if (q >= 128) {
        target = &modelViewProjection.matrix;
        q -= 128;
        modelViewProjection.forced = 1;
    } else if (q >= 64) {
        target = &mergedProjectionStack[projectionCount - 1];
        q -= 64;
        projectionChanged = 1;
        invMergedProjectionValid = 0;
    } else {
        target = &modelViewStack[modelViewCount - 1];
    }
    // Each matrix has 32 bytes of integer halves followed by 32 of fraction halves, with 8 bytes
    // to a row. Offset 0x24 becomes 164, then 36 in the combined matrix, then 4 among the
    // fractions: row 0, columns 2 and 3.
    const bool integer = q < 32;
    if (!integer) q -= 32;
    const int row = int(q >> 3);
    const int column = int((q >> 1) & 3);
    const uint16_t first = uint16_t(value >> 16);
    const uint16_t second = uint16_t(value);
    // A word at a half-word offset of a row's last element would reach past the row: its second
    // half is dropped.
    const bool both = column < 3;
    if (integer) {
        setMatrixIntegerPart(*target, row, column, first);
        if (both) setMatrixIntegerPart(*target, row, column + 1, second);
    } else {
        setMatrixFractionPart(*target, row, column, first);
        if (both) setMatrixFractionPart(*target, row, column + 1, second);
    }
}

void RSP::forceMatrix(uint32_t address) {
    trianglePath.valid = 0;
    float4x4 m;
    if (!readFixedPointMatrix(fromSegmented(address), m)) return;
    modelViewProjection.matrix = m;
    // Clearing the changed flag keeps the forced matrix from being replaced by the product of the
    // stacks; a later applyMatrix or a pop that takes effect sets it again.
    modelViewProjection.changed = 0;
    modelViewProjection.forced = 1;
}

// Model-view stands on the left, so it acts before the projection. Both flags are cleared because
// the result now matches the stacks, and a forced matrix is lost.
void RSP::computeModelViewProjection() {
    modelViewProjection.matrix = multiply(modelView(), mergedProjection());
    modelViewProjection.changed = 0;
    modelViewProjection.forced = 0;
}

void RSP::setModelViewProjectionChanged(bool changed) {
    modelViewProjection.changed = uint8_t(changed);
}

// Must run after A or B changes. It rebuilds the product, its first three rows and its inverse,
// then marks what depends on them: the projection, the combined matrix, the lights and the look-at
// vectors.
void RSP::updateExtendedProducts() {
    extendedMatrixAB = multiply(extendedMatrixA, extendedMatrixB);
    for (int r = 0; r < 3; ++r)
        extendedMatrixAB3x4[r] = extendedMatrixAB[r];
    invExtendedMatrixAB = inverse(extendedMatrixAB);
    projectionChanged = 1;
    modelViewProjection.changed = 1;
    lightsChanged = 1;
    lookAtChanged = 1;
}

void RSP::setExtendedMatrixA(uint32_t address) {
    // A failed read keeps the old matrix along with its inverse and products, so the set stays
    // consistent.
    if (!readFloatMatrix(fromSegmented(address), extendedMatrixA)) return;
    invExtendedMatrixA = inverse(extendedMatrixA);
    updateExtendedProducts();
}

void RSP::setExtendedMatrixB(uint32_t address) {
    if (!readFloatMatrix(fromSegmented(address), extendedMatrixB)) return;
    invExtendedMatrixB = inverse(extendedMatrixB);
    updateExtendedProducts();
}

// Viewport.

void RSP::setViewport(uint32_t address) {
    setViewportAligned(address, defaultViewportOrigin, defaultViewportOffsetX, defaultViewportOffsetY);
}

// Reads scale at bytes 0, 2 and 4 and translation at bytes 8, 10 and 12 of the record. x and y are
// in quarter pixels, so 640 becomes 160.0, while z is divided by 1024.
void RSP::setViewportAligned(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY) {
    const uint8_t* record = state->fromRDRAM(fromSegmented(address), ViewportBytes);
    if (record == nullptr) return;
    // The display processor's horizontal origin adjustment: relative to the colour image's
    // width below 2048.
    const int32_t translateX = state->rdp->applyOrigin(consoleHalf(record, 8), origin);
    Viewport& v = viewportStack[viewportCount - 1];
    v.scale[0] = float(consoleHalf(record, 0)) / 4.0f;
    v.scale[1] = float(consoleHalf(record, 2)) / 4.0f;
    v.scale[2] = float(consoleHalf(record, 4)) / 1024.0f;
    // The offsets are in quarter pixels as well and are added before the division: an offset of 8
    // moves the viewport by 2 pixels.
    v.translate[0] = float(translateX + offsetX) / 4.0f;
    v.translate[1] = float(int32_t(consoleHalf(record, 10)) + offsetY) / 4.0f;
    v.translate[2] = float(consoleHalf(record, 12)) / 1024.0f;
    // The origin is kept for each level, so popViewport brings it back together with its viewport.
    viewportOrigins[viewportCount - 1] = origin;
    viewportChanged = 1;
}

// Changes only the defaults that the next setViewport uses; the current viewport stays as it is.
void RSP::setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY) {
    defaultViewportOrigin = origin;
    defaultViewportOffsetX = offsetX;
    defaultViewportOffsetY = offsetY;
}

// The new top is a copy, so nothing changes for drawing until it is written or popped, and
// viewportChanged is left alone.
void RSP::pushViewport() {
    if (viewportCount >= ViewportLevels) return;
    viewportStack[viewportCount] = viewportStack[viewportCount - 1];
    viewportOrigins[viewportCount] = viewportOrigins[viewportCount - 1];
    ++viewportCount;
}

void RSP::popViewport() {
    if (viewportCount < 2) return;
    --viewportCount;
    viewportChanged = 1;
}

void RSP::setClipRatio(uint32_t index, int16_t value) {
    if (index > 3) return;
    clipRatios[index] = value;
    viewportChanged = 1;
}

// Entries 0 and 1 take the ratio and entries 2 and 3 its negative, matching the 1, 1, -1, -1 that
// reset sets.
void RSP::setClipRatioAll(int16_t ratio) {
    clipRatios[0] = clipRatios[1] = ratio;
    clipRatios[2] = clipRatios[3] = int16_t(-ratio);
    viewportChanged = 1;
}

// Lights, look-at, fog, texture. Light records are kept in console byte order.

void RSP::setLight(uint32_t slot, uint32_t address) {
    if (slot >= LightSlots) return;
    const uint8_t* record = state->fromRDRAM(fromSegmented(address), LightBytes);
    if (record == nullptr) return;
    // Undoing the byte swap here lets later readers index the record by plain console offsets.
    for (uint32_t k = 0; k < LightBytes; ++k)
        lights[slot][k] = consoleByte(record, k);
    lightsChanged = 1;
}

// Writes the colour to bytes 0 to 3 and again to bytes 4 to 7, highest byte first: 0x11223344 is
// stored as 0x11, 0x22, 0x33, 0x44 in both. The rest of the record, including its direction, is
// kept.
void RSP::setLightColor(uint32_t slot, uint32_t color) {
    if (slot >= LightSlots) return;
    for (uint32_t k = 0; k < 4; ++k)
        lights[slot][k] = lights[slot][4 + k] = uint8_t(color >> (24 - 8 * k));
    lightsChanged = 1;
}

void RSP::setLightCount(uint32_t count) {
    // A count above the limit is ignored and the earlier count stays in force.
    if (count > uint32_t(MaxLights)) return;
    lightCount = int32_t(count);
    lightsChanged = 1;
}

// Takes the signed direction bytes 8 to 10 of a light record and scales them to unit length, so
// (0, 127, 0) becomes (0, 1, 0).
void RSP::setLookAt(uint32_t which, uint32_t address) {
    if (which > 1) return;
    const uint8_t* record = state->fromRDRAM(fromSegmented(address), LightBytes);
    if (record == nullptr) return;
    const float x = float(int8_t(consoleByte(record, 8)));
    const float y = float(int8_t(consoleByte(record, 9)));
    const float z = float(int8_t(consoleByte(record, 10)));
    float3 v{0.0f, 0.0f, 0.0f};
    // A zero vector is stored as zero, since dividing by its length would give NaN.
    if (x != 0.0f || y != 0.0f || z != 0.0f) {
        const float length = std::sqrt(x * x + y * y + z * z);
        v = float3{x / length, y / length, z / length};
    }
    (which == 0 ? lookAtX : lookAtY) = v;
    lookAtChanged = 1;
}

// Stores the vectors as given, without the scaling that setLookAt does.
void RSP::setLookAtVectors(const float3& x, const float3& y) {
    lookAtX = x;
    lookAtY = y;
    lookAtChanged = 1;
}

void RSP::setFog(int16_t multiplier, int16_t offset) {
    fogMultiplier = float(multiplier);
    fogOffset = float(offset);
    fogChanged = 1;
}

void RSP::setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT) {
    // The short triangle path does not compare texture state with the draw status, so the next
    // triangle has to take the full path, which does.
    trianglePath.valid = 0;
    textureTile = tile;
    // Stored as a count: level 0 means one level.
    textureLevels = uint8_t(level + 1);
    textureOn = on;
    textureScaleS = scaleS;
    textureScaleT = scaleT;
}

// Geometry mode.

void RSP::setGeometryMode(uint32_t bits) {
    // The triangle path stays valid here because drawIndexedTri compares the top mode word with
    // its saved copy for each triangle.
    geometryMode() |= bits;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSP::clearGeometryMode(uint32_t bits) {
    geometryMode() &= ~bits;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSP::modifyGeometryMode(uint32_t keepMask, uint32_t setBits) {
    geometryMode() = (geometryMode() & keepMask) | setBits;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSP::pushGeometryMode() {
    // The path holds a pointer to the top mode word. Once the top moves, that pointer would go on
    // watching the wrong entry.
    trianglePath.valid = 0;
    if (geometryModeCount >= ModeLevels) return;
    geometryModeStack[geometryModeCount] = geometryModeStack[geometryModeCount - 1];
    ++geometryModeCount;
}

void RSP::popGeometryMode() {
    trianglePath.valid = 0;
    if (geometryModeCount < 2) return;
    --geometryModeCount;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

// Other mode.

namespace {

// The bits of a field of `length` bits at `shift`; a field reaching past bit 31 is cut there.
uint32_t fieldMask(uint32_t length, uint32_t shift) {
    if (shift >= 32) return 0;
    // The 64-bit type keeps both shifts defined, and the cast cuts what passes bit 31: length 3 at
    // shift 4 gives 0x70, length 8 at shift 28 gives 0xF0000000.
    const uint64_t bits = length >= 32 ? 0xFFFFFFFFull : (1ull << length) - 1;
    return uint32_t(bits << shift);
}

} // namespace

void RSP::setOtherMode(uint32_t high, uint32_t low) {
    // The arguments come high word first, while OtherMode holds the low word first.
    otherMode() = OtherMode{low, high};
    state->rdp->setOtherMode(high, low);
}

void RSP::setOtherModeL(uint32_t length, uint32_t shift, uint32_t data) {
    OtherMode& top = otherMode();
    // The data must already be shifted into its field: only the field's old bits are cleared, and
    // all data bits are ORed in.
    top.low = (top.low & ~fieldMask(length, shift)) | data;
    state->rdp->setOtherMode(top.high, top.low);
}

void RSP::setOtherModeH(uint32_t length, uint32_t shift, uint32_t data) {
    OtherMode& top = otherMode();
    top.high = (top.high & ~fieldMask(length, shift)) | data;
    state->rdp->setOtherMode(top.high, top.low);
}

// The copy equals the old top, so the display processor needs no update; popOtherMode has to send
// it the restored words.
void RSP::pushOtherMode() {
    trianglePath.valid = 0;
    if (otherModeCount >= ModeLevels) return;
    otherModeStack[otherModeCount] = otherModeStack[otherModeCount - 1];
    ++otherModeCount;
}

void RSP::popOtherMode() {
    trianglePath.valid = 0;
    if (otherModeCount < 2) return;
    --otherModeCount;
    state->rdp->setOtherMode(otherMode().high, otherMode().low);
}

// Images.

void RSP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    // The address is passed on without the masks of fromSegmented, so its low bits and a direct
    // address's bit 31 reach the display processor.
    state->rdp->setColorImage(fmt, siz, width, fromSegmentedUnmasked(address));
}

void RSP::setDepthImage(uint32_t address) {
    state->rdp->setDepthImage(fromSegmentedUnmasked(address));
}

void RSP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setTextureImage(fmt, siz, width, fromSegmentedUnmasked(address));
}

void RSP::setObjRenderMode(uint32_t mode) {
    objRenderMode = mode;
    state->updateDrawStatusAttribute(DrawAttribute::ObjRenderMode);
}

} // namespace Lumo
