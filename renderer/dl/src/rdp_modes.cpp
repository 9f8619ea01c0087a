// The display processor's modes, colours, scissor and the stacks extended display lists keep
// them on; alignment for wide screens; and the rectangle path that turns fill and texture
// rectangles into draw data.
#include <algorithm>
#include <cmath>

#include "Lumo/application_configurations.h"
#include "Lumo/draw_attribute.h"
#include "Lumo/rdp.h"
#include "Lumo/state.h"

namespace Lumo {

namespace {

// Red is the top byte and alpha the lowest: 0xFF000080 becomes 1, 0, 0 and about 0.502.
float4 colorFromRGBA(uint32_t rgba) {
    constexpr float k = 1.0f / 255.0f;
    return {float((rgba >> 24) & 0xFF) * k, float((rgba >> 16) & 0xFF) * k, float((rgba >> 8) & 0xFF) * k,
            float(rgba & 0xFF) * k};
}

// Rectangle coordinates that extended commands push past any screen stay at +-2^30 quarter
// pixels, where the rectangle arithmetic (rounding to pixels, spans) cannot overflow.
int32_t saturate(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30));
}

// Texture bounds are whole texels; values beyond the 32-bit range stay at its ends.
int32_t truncated(float v) {
    // The test is negated so that NaN, which fails every comparison, also ends here. Converting
    // NaN or an out-of-range float to an integer is undefined.
    if (!(v > -2147483648.0f)) return INT32_MIN;
    // The limit is written as 2^31 because INT32_MAX has no exact float and would round up to it.
    if (v >= 2147483648.0f) return INT32_MAX;
    return int32_t(v);
}

// ((offset * step * 4 + coordinate * 128) >> 7) in 64 bits, then / 32 as a float.
float texcoordAt(int64_t offset, int16_t step, int16_t coordinate) {
    // A step of 1024 is one texel per unit of offset. With offset 10, step 1024 and coordinate 64
    // the sum is 40960 + 8192 = 49152; shifted by 7 it is 384, and over 32 it is texel 12.
    return float((offset * step * 4 + int64_t(coordinate) * 128) >> 7) / 32.0f;
}

// The upper bit of the cycle type, set for both copy (2) and fill (3).
constexpr uint32_t CopyOrFillBit = 1u << 21;

} // namespace

void RDP::reset() {
    // Depths count entries from one, and the current value sits at depth - 1. Hence a depth must
    // never fall below 1.
    for (int32_t& depth : depths)
        depth = 1;
    // Clearing the bottom entries is enough, since a push overwrites a higher entry before it can
    // be read.
    envColor[0] = primColor[0] = primLOD[0] = primDepth[0] = blendColor[0] = fogColor[0] = float4();
    fillColor[0] = 0;
    otherMode = OtherMode();
    combine[0] = 0;
    std::fill(std::begin(convertK), std::end(convertK), 0);
    std::fill(std::begin(keyCenter), std::end(keyCenter), 0.0f);
    std::fill(std::begin(keyScale), std::end(keyScale), 0.0f);
    // In quarter pixels this is a square of 2048 pixels.
    scissor[0] = FixedRect(0, 0, 8192, 8192);
    scissorMode[0] = 0;
    commandBufferFilled = 0;
    commandBufferMissing = 0;
    resetExtended();
}

void RDP::resetExtended() {
    // 2048 is the lowest value that means no origin, so coordinates are used as given.
    scissorOriginLeft[0] = 2048;
    scissorOriginRight[0] = 2048;
    extendedFlags = 0;
    rectAlignment = Alignment();
    scissorAlignment = Alignment();
    rectMode = 0;
}

void RDP::setOtherMode(uint32_t high, uint32_t low) {
    // Repeating the current mode marks nothing, so it cannot split a batch of triangles.
    if (otherMode.high == high && otherMode.low == low) return;
    otherMode.high = high;
    otherMode.low = low;
    mark(uint32_t(DrawAttribute::OtherMode));
}

void RDP::setCombine(uint64_t value) {
    // The reference is to the top of the stack; entries saved by pushes below it stay as they are.
    uint64_t& current = combine[depths[CombineStack] - 1];
    if (current == value) return;
    current = value;
    mark(uint32_t(DrawAttribute::Combine));
}

// Copies the top entry upward, so the value in force does not change and no attribute needs
// marking. A push on a full stack does nothing.
template <typename T> void RDP::pushStack(T* stack, Stack which) {
    int32_t& depth = depths[which];
    if (depth >= StackSize) return;
    stack[depth] = stack[depth - 1];
    ++depth;
}

// The bottom entry cannot be popped. The result tells the caller whether another value came into
// force and the attribute must be marked.
bool RDP::popStack(Stack which) {
    int32_t& depth = depths[which];
    if (depth < 2) return false;
    --depth;
    return true;
}

void RDP::pushCombine() {
    pushStack(combine, CombineStack);
}
void RDP::popCombine() {
    if (popStack(CombineStack)) mark(uint32_t(DrawAttribute::Combine));
}

void RDP::setEnvColor(uint32_t rgba) {
    envColor[depths[EnvColorStack] - 1] = colorFromRGBA(rgba);
    mark(uint32_t(DrawAttribute::EnvColor));
}
void RDP::pushEnvColor() {
    pushStack(envColor, EnvColorStack);
}
void RDP::popEnvColor() {
    if (popStack(EnvColorStack)) mark(uint32_t(DrawAttribute::EnvColor));
}

void RDP::setPrimColor(uint8_t lodFraction, uint8_t minLevel, uint32_t rgba) {
    const int32_t i = depths[PrimColorStack] - 1;
    primColor[i] = colorFromRGBA(rgba);
    // The divisors are one above the largest field values, so the results stay below 1: 128 gives
    // 0.5, 255 about 0.996, and a minimum level of 31 about 0.969.
    primLOD[i].x = float(lodFraction) / 256.0f;
    primLOD[i].y = float(minLevel) / 32.0f;
    mark(uint32_t(DrawAttribute::PrimColor));
}
// primLOD has no depth of its own and follows primColor's. It must be copied before pushStack
// raises that depth, and the check is repeated here because pushStack's own would come too late to
// stop a write past the array.
void RDP::pushPrimColor() {
    const int32_t depth = depths[PrimColorStack];
    if (depth >= StackSize) return;
    primLOD[depth] = primLOD[depth - 1];
    pushStack(primColor, PrimColorStack);
}
void RDP::popPrimColor() {
    if (popStack(PrimColorStack)) mark(uint32_t(DrawAttribute::PrimColor));
}

void RDP::setBlendColor(uint32_t rgba) {
    blendColor[depths[BlendColorStack] - 1] = colorFromRGBA(rgba);
    mark(uint32_t(DrawAttribute::BlendColor));
}
void RDP::pushBlendColor() {
    pushStack(blendColor, BlendColorStack);
}
void RDP::popBlendColor() {
    if (popStack(BlendColorStack)) mark(uint32_t(DrawAttribute::BlendColor));
}

void RDP::setFogColor(uint32_t rgba) {
    fogColor[depths[FogColorStack] - 1] = colorFromRGBA(rgba);
    mark(uint32_t(DrawAttribute::FogColor));
}
void RDP::pushFogColor() {
    pushStack(fogColor, FogColorStack);
}
void RDP::popFogColor() {
    if (popStack(FogColorStack)) mark(uint32_t(DrawAttribute::FogColor));
}

void RDP::setFillColor(uint32_t color) {
    // The fill colour stays a raw word, because how it splits into pixels depends on the pixel
    // size of the colour image.
    fillColor[depths[FillColorStack] - 1] = color;
    mark(uint32_t(DrawAttribute::FillColor));
}
void RDP::pushFillColor() {
    pushStack(fillColor, FillColorStack);
}
void RDP::popFillColor() {
    if (popStack(FillColorStack)) mark(uint32_t(DrawAttribute::FillColor));
}

void RDP::setPrimDepth(uint16_t z, uint16_t dz) {
    float4& d = primDepth[depths[PrimDepthStack] - 1];
    // The fifteen depth bits are widened to eighteen and divided by the largest eighteen-bit
    // value: 0x7FFF becomes 262136, or about 0.99997.
    d.x = float((uint32_t(z) & 0x7FFF) << 3) * (1.0f / 262143.0f);
    d.y = float(dz) * (1.0f / 65535.0f);
    mark(uint32_t(DrawAttribute::PrimDepth));
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    // Scissors without an alignment of their own take the stored one.
    setScissor(mode, ulx, uly, lrx, lry, scissorAlignment);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const Alignment& a) {
    const int64_t w = colorImage.width;
    // Taking the maximum first and the minimum second gives a defined result, the upper bound,
    // even if the bounds are crossed. std::clamp would be undefined then.
    auto clamped = [](int64_t v, int32_t lo, int32_t hi) {
        return int32_t(std::min<int64_t>(std::max<int64_t>(v, lo), hi));
    };
    // Origins are fractions of the colour image's width, with 1024 for the whole of it, and the
    // result is in quarter pixels. At width 320, origin 512 gives 320 * 512 >> 8 = 640, which is
    // pixel 160.
    const int64_t originLeft = a.originLeft < 2048 ? (w * a.originLeft) >> 8 : 0;
    const int64_t originRight = a.originRight < 2048 ? (w * a.originRight) >> 8 : 0;
    const int32_t i = depths[ScissorStack] - 1;
    // Sums are formed in 64 bits and clamped before narrowing. Only the horizontal edges have
    // origins; the vertical ones take just their offsets.
    scissor[i] = FixedRect(clamped(int64_t(ulx) + a.offsetLeft + originLeft, a.minX, a.maxX),
                           clamped(int64_t(uly) + a.offsetTop, a.minY, a.maxY),
                           clamped(int64_t(lrx) + a.offsetRight + originRight, a.minX, a.maxX),
                           clamped(int64_t(lry) + a.offsetBottom, a.minY, a.maxY));
    scissorMode[i] = mode;
    // Origins are kept beside the rectangle so that a pop restores them together with it.
    scissorOriginLeft[i] = a.originLeft;
    scissorOriginRight[i] = a.originRight;
    mark(uint32_t(DrawAttribute::Scissor));
}

// The mode and origins share the scissor's depth, so they are copied before pushStack raises it,
// behind a check of their own as in pushPrimColor.
void RDP::pushScissor() {
    const int32_t depth = depths[ScissorStack];
    if (depth >= StackSize) return;
    scissorMode[depth] = scissorMode[depth - 1];
    scissorOriginLeft[depth] = scissorOriginLeft[depth - 1];
    scissorOriginRight[depth] = scissorOriginRight[depth - 1];
    pushStack(scissor, ScissorStack);
}
void RDP::popScissor() {
    if (popStack(ScissorStack)) mark(uint32_t(DrawAttribute::Scissor));
}

void RDP::setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5) {
    convertK[0] = k0;
    convertK[1] = k1;
    convertK[2] = k2;
    convertK[3] = k3;
    convertK[4] = k4;
    convertK[5] = k5;
    mark(uint32_t(DrawAttribute::Convert));
}

void RDP::setKeyR(uint8_t center, uint8_t scale, uint16_t) {
    // Red uses index 0 of the key arrays and setKeyGB fills 1 and 2, so the two commands can come
    // in either order.
    keyCenter[0] = float(center) / 255.0f;
    keyScale[0] = float(scale) / 255.0f;
    mark(uint32_t(DrawAttribute::Key));
}

void RDP::setKeyGB(uint8_t centerG, uint8_t scaleG, uint16_t, uint8_t centerB, uint8_t scaleB) {
    keyCenter[1] = float(centerG) / 255.0f;
    keyScale[1] = float(scaleG) / 255.0f;
    keyCenter[2] = float(centerB) / 255.0f;
    keyScale[2] = float(scaleB) / 255.0f;
    mark(uint32_t(DrawAttribute::Key));
}

void RDP::setExtendedUpscale(bool on) {
    // The flags share one byte: bit 0 for upscale, bits 1 and 2 for the filter, bit 3 for LOD.
    // Each setter clears only its own bits before writing them.
    extendedFlags = uint8_t((extendedFlags & ~1u) | (on ? 1u : 0u));
    mark(uint32_t(DrawAttribute::ExtendedRenderFlags));
}

void RDP::setExtendedFilter(uint8_t filter) {
    extendedFlags = uint8_t((extendedFlags & ~6u) | ((filter & 3u) << 1));
    mark(uint32_t(DrawAttribute::ExtendedRenderFlags));
}

void RDP::setExtendedLOD(bool on) {
    extendedFlags = uint8_t((extendedFlags & ~8u) | (on ? 8u : 0u));
    mark(uint32_t(DrawAttribute::ExtendedRenderFlags));
}

int32_t RDP::applyOrigin(int32_t x, uint16_t origin) const {
    // Does for one coordinate what setScissor and drawRect do for theirs: at width 320, x = -40
    // with origin 1024 becomes -40 + 1280 = 1240.
    if (origin >= 2048) return x;
    return saturate(int64_t(x) + ((int64_t(colorImage.width) * origin) >> 8));
}

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    fillRect(ulx, uly, lrx, lry, rectAlignment);
}

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const Alignment& alignment) {
    // Reversed corners are refused before rounding, which could otherwise turn them into a small
    // valid rectangle: 6 to 5 would become 4 to 7.
    if (lrx < ulx || lry < uly) return;
    // In copy and fill modes the lower right pixel is included, so the edges move to the last
    // quarter of their pixel: 1276 becomes 1279. drawRect rounds the upper left down to match.
    if ((otherMode.high & CopyOrFillBit) != 0) {
        lrx |= 3;
        lry |= 3;
    }
    drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, alignment);
}

void RDP::textureRectangle(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s,
                           int16_t t, int16_t dsdx, int16_t dtdy, bool flip) {
    textureRectangle(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, rectAlignment);
}

void RDP::textureRectangle(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s,
                           int16_t t, int16_t dsdx, int16_t dtdy, bool flip, const Alignment& alignment) {
    DrawStatus& d = state->drawStatus;
    // A texture rectangle brings its own tile and uses one level. The flush must come before the
    // selection changes, and is skipped when the selection already fits.
    if (d.textureOn != 1 || d.textureTile != tile || d.textureLevels != 1) {
        // Pending triangles keep the selection they were drawn with.
        state->flush();
        d.textureOn = 1;
        d.textureTile = tile;
        d.textureLevels = 1;
        mark(uint32_t(DrawAttribute::Texture));
    }
    // Copy mode writes four pixels at a time and its dsdx covers all four, so it is brought back
    // to one pixel: 4096 becomes 1024. Rows still advance singly, so dtdy stays.
    if (cycleType() == 2) {
        lrx |= 3;
        lry |= 3;
        dsdx = int16_t(dsdx >> 2);
    }
    drawRect(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, alignment);
}

void RDP::drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx,
                   int16_t dtdy, bool flip, const Alignment& a) {
    // Clearing the low two bits rounds down for negative values too: -5 becomes -8.
    if ((otherMode.high & CopyOrFillBit) != 0) {
        ulx &= ~3;
        uly &= ~3;
    }
    // The sums use 64 bits, because coordinates, offsets and origins together may leave the 32-bit
    // range; saturate narrows them at the end.
    int64_t x0 = int64_t(ulx) + a.offsetLeft;
    const int64_t y0 = int64_t(uly) + a.offsetTop;
    int64_t x1 = int64_t(lrx) + a.offsetRight;
    int64_t y1 = int64_t(lry) + a.offsetBottom;
    const FixedRect S = currentScissor();
    const bool fixLR =
        state->ext.enhancementConfig != nullptr && state->ext.enhancementConfig->rectFixLRWithScissor;
    if (fixLR && !S.isNull()) {
        // An edge within one pixel of the scissor's is moved onto it: with the scissor at 1280,
        // 1276 snaps and 1275 does not. The second condition excludes a rectangle that starts at
        // or beyond that edge.
        if (std::llabs(int64_t(S.lrx) - x1) < 5 && x0 < S.lrx) x1 = S.lrx;
        if (std::llabs(int64_t(S.lry) - y1) < 5 && y0 < S.lry) y1 = S.lry;
    }
    const int64_t width = colorImage.width;
    if (a.originLeft < 2048) x0 += (width * a.originLeft) >> 8;
    if (a.originRight < 2048) x1 += (width * a.originRight) >> 8;
    const FixedRect R(saturate(x0), saturate(y0), saturate(x1), saturate(y1));
    // Returning here leaves the framebuffer pair and the pending triangles untouched by an empty
    // rectangle.
    if (R.isEmpty()) return;

    updateFramebufferPair();
    // Pending triangles go out before the rectangle's projection is added and its fields overwrite
    // the shared draw status.
    state->flush();
    FramebufferPair& pair = state->currentFramebufferPair(false);
    // Rectangles in a row share one projection.
    if (!pair.isLastProjection(0, Projection::Rectangle)) pair.addProjection(0, Projection::Rectangle);
    if (!S.isNull()) {
        // drawRect grows by the whole scissor, but the colour area only by the part this rectangle
        // can touch. The depth area grows only when the mode's depth update bit, 0x20, is set.
        pair.drawRect.merge(S);
        const FixedRect I = S.intersection(R);
        if (!I.isNull()) {
            pair.drawColorRect.merge(I);
            if ((otherMode.low & 0x20u) != 0) pair.drawDepthRect.merge(I);
        }
    }

    // The result is kept until the rectangle's fields are in place, so that updateDrawStatus runs
    // on the complete status.
    const bool changed = state->flushIfAttributesChanged();
    DrawStatus& status = state->drawStatus;
    // Rectangles use no indexed vertices; their corners go straight into the triangle arrays
    // below.
    status.minIndex = 0;
    status.maxIndex = 0;
    status.rectangle = R;
    status.dsdx = dsdx;
    status.dtdy = dtdy;
    status.rectangleLeftOrigin = a.originLeft;
    status.rectangleRightOrigin = a.originRight;
    status.rectangleExtension = rectMode;
    if (changed) state->updateDrawStatus();

    // Two triangles over the unit square, (-1, 1) at the upper left; the GPU places them.
    DrawData& data = state->currentWorkload().drawData;
    // The order is upper left, upper right, lower left, then lower right, upper right, lower left.
    // The texture coordinates inserted below must follow it exactly.
    static constexpr float Positions[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, -1}};
    for (const auto& p : Positions) {
        data.triPosFloats.insert(data.triPosFloats.end(), {p[0], p[1], 0.0f, 1.0f});
        data.triColFloats.insert(data.triColFloats.end(), {0.0f, 0.0f, 0.0f, 0.0f});
    }
    // A fractional first row starts one step (in whole 1/32 texels) further down.
    const float tAdjust = (R.uly & 3) != 0 ? float(int32_t(dtdy) >> 5) / 32.0f : 0.0f;
    const int64_t w = R.width(true, true);
    const int64_t h = R.height(true, true);
    // With flip, s advances down the rectangle and t across it, so the spans trade places.
    const int64_t sSpan = flip ? h : w;
    const int64_t tSpan = flip ? w : h;
    const float s0 = float(s) / 32.0f;
    const float t0 = float(t) / 32.0f + tAdjust;
    const float s1 = texcoordAt(sSpan, dsdx, s);
    const float t1 = texcoordAt(tSpan, dtdy, t) + tAdjust;
    // The two shared corners mix the ends of both ranges. Unflipped, the upper right takes s1 and
    // t0; flipped, it takes s0 and t1, since t is what runs across.
    const float upperRight[2] = {flip ? s0 : s1, flip ? t1 : t0};
    const float lowerLeft[2] = {flip ? s1 : s0, flip ? t0 : t1};
    data.triTcFloats.insert(data.triTcFloats.end(),
                            {s0, t0, upperRight[0], upperRight[1], lowerLeft[0], lowerLeft[1], s1, t1,
                             upperRight[0], upperRight[1], lowerLeft[0], lowerLeft[1]});
    status.triangleCount += 2;

    // The texels sampled: only those of the part inside the scissor.
    if (S.isNull() || S.containsRect(R)) {
        // Coordinates change linearly over the rectangle, so two opposite corners bound them.
        extendTextureBounds(s0, t0);
        extendTextureBounds(s1, t1);
        return;
    }
    const FixedRect I = S.intersection(R);
    // A rectangle wholly outside the scissor samples nothing, so the bounds stay as they were.
    if (I.isNull()) return;
    // Distances are measured from the unclipped corner, where s and t apply. If the scissor cuts
    // 10 pixels off the left, a step of 1024 starts the bounds 10 texels after s.
    const int64_t dl = I.left(true) - R.left(true);
    const int64_t dt = I.top(true) - R.top(true);
    const int64_t dr = I.right(true) - R.left(true);
    const int64_t db = I.bottom(true) - R.top(true);
    // As with the spans, flip pairs s with the vertical distances and t with the horizontal ones.
    const int64_t sOffsets[2] = {flip ? dt : dl, flip ? db : dr};
    const int64_t tOffsets[2] = {flip ? dl : dt, flip ? dr : db};
    extendTextureBounds(texcoordAt(sOffsets[0], dsdx, s), texcoordAt(tOffsets[0], dtdy, t) + tAdjust);
    extendTextureBounds(texcoordAt(sOffsets[1], dsdx, s), texcoordAt(tOffsets[1], dtdy, t) + tAdjust);
}

void RDP::extendTextureBounds(float s, float t) {
    const DrawStatus& status = state->drawStatus;
    std::vector<TextureTileRecord>& records = state->currentWorkload().drawData.textureTiles;
    const size_t first = status.firstTileIndex;
    // The end is limited to the records present, and with no tiles the loop does nothing.
    const size_t end = std::min<size_t>(first + status.tileCount, records.size());
    // The low side drops the fraction and the high side rounds up, so 2.25 widens the bounds to
    // include 2 and 3. Each point updates both minimum and maximum, so a negative step, where the
    // second corner is the lower one, works too.
    const int32_t sLow = truncated(s), tLow = truncated(t);
    const int32_t sHigh = truncated(std::ceil(s)), tHigh = truncated(std::ceil(t));
    for (size_t i = first; i < end; ++i) {
        TextureTileRecord& r = records[i];
        r.minS = std::min(r.minS, sLow);
        r.minT = std::min(r.minT, tLow);
        r.maxS = std::max(r.maxS, sHigh);
        r.maxT = std::max(r.maxT, tHigh);
    }
}

// Drives the display processor directly, without a display list in guest memory. The image and
// mode must be set before the fill, which reads both, and fullSync is called without the interrupt
// that rdpFullSync raises after it.
void runDummyFillWorkload(State& state, uint32_t address) {
    // 320 x 240 in 10.2: the fill rule makes the lower right (1279, 959) inclusive.
    state.beginDisplayListTiming();
    state.rdp->setColorImage(0, 2, 320, address);
    // Bit 21 is set in this mode, so fillRect and drawRect round to whole pixels.
    state.rdp->setOtherMode(0x382C30, 0);
    state.rdp->fillRect(0, 0, 1276, 956);
    state.fullSync();
    state.endDisplayListTiming();
}

} // namespace Lumo
