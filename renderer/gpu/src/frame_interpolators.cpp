/*
 * Moves the current frame's cameras, world matrices, tiles and look-at vectors back towards the
 * previous frame's, for drawing at a point between the two. Each interpolator has two steps:
 * process fills the interpolated arrays in a workload's DrawData, then upload has buildUploads
 * list those arrays and submits them to the workload's buffer pairs. The frame-match records tell
 * which previous element each current one continues, and elements without a match keep their
 * current values. process has to run before upload, and setup before both, since upload sends
 * nothing without an uploader.
 */
#include "Lumo/frame_interpolators.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Lumo/draw_call.h"
#include "Lumo/fixed_rect.h"
#include "Lumo/framebuffer.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/render_worker.h"
#include "Lumo/transform_interpolation.h"
#include "Lumo/workload.h"
#include "frame_match_access.h"

namespace Lumo {

namespace ma = match_access;

namespace {

// Buffer pairs of the interpolated arrays.
constexpr size_t TilePair = 17;
constexpr size_t LookAtPair = 22;
constexpr size_t WorldPair = 23;
constexpr size_t ViewProjPair = 24;
constexpr size_t PreviousWorldPair = 25;
constexpr size_t InverseTransposePair = 26;
constexpr uint32_t StorageFlags = 4;

// The inspector's camera in the debug block: the switch byte, the projection-group position it
// replaces, and its view and projection matrices.
constexpr size_t CameraEnabledOffset = 32;
constexpr size_t CameraGroupOffset = 36;
// A matrix is sixteen floats, 64 bytes, so the view covers bytes 48 to 111 and the projection 176
// to 239. The debug block must be at least 240 bytes long.
constexpr size_t CameraViewOffset = 48;
constexpr size_t CameraProjectionOffset = 176;

// Vectors are rows in this convention, so the left matrix is applied first; that is why the
// callers write view times projection. The result is built in a local, which lets it be assigned
// to either operand.
float4x4 multiply(const float4x4& a, const float4x4& b) {
    float4x4 r;
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
        }
    }
    return r;
}

// before + (after - before) x weight, element by element.
void blendProjection(float4x4& out, const float4x4& before, const float4x4& after, float weight) {
    // Weight 0 gives before and weight 1 gives after: from 1.0 to 1.5 at weight 0.25 the result is
    // 1.125.
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            out[i][j] = before[i][j] + (after[i][j] - before[i][j]) * weight;
        }
    }
}

// The transpose of the inverse, by cofactors over the determinant; no singularity test.
float4x4 inverseTranspose(const float4x4& m) {
    // Reads the matrix as sixteen floats in a row, which needs the four rows to lie next to each
    // other without padding.
    const float* a = &m.rows[0].x;
    float inv[16];
    const float det = adjugate4x4(a, inv);
    const float scale = 1.0f / det;
    float4x4 r;
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            // inv is stored row by row, so its element (j, i) is at j * 4 + i; r[0][1], for
            // example, comes from inv[4]. This is the form that keeps normals perpendicular to
            // surfaces under uneven scaling.
            r[i][j] = inv[j * 4 + i] * scale; // transposed
        }
    }
    return r;
}

// Describes the first count elements of data, so count must not exceed its size. The result holds
// raw pointers to the vector's storage and to the target pair: the vector must not be resized or
// destroyed before the uploader has taken the data.
template <typename T>
BufferUploader::Upload arrayUpload(const std::vector<T>& data, size_t count, BufferPair& target) {
    BufferUploader::Upload u;
    u.data = data.data();
    u.first = 0;
    u.end = count;
    u.stride = sizeof(T);
    u.bufferFlags = StorageFlags;
    u.target = &target;
    return u;
}

// The previous workload of a listed one, when it is interpolated this frame.
Workload* previousWorkload(const InterpolationParams& params, const FrameMatchGroup* group) {
    // previousMatch serves only as a switch here; the previous slot itself comes from the current
    // group. The lookup can still return null, so callers test the result rather than the match.
    if (params.previousMatch == nullptr || !ma::isValid(group)) return nullptr;
    return params.workload(ma::previousSlot(*group));
}

bool cameraOverride(const Workload& w) {
    return w.debugBlock[CameraEnabledOffset] != 0;
}

float4x4 cameraMatrix(const Workload& w, size_t offset) {
    float4x4 m;
    // Copied bytewise because the debug block is addressed by byte offset and gives no alignment
    // guarantee for a matrix.
    std::memcpy(&m, w.debugBlock + offset, sizeof(m));
    return m;
}

// Whether projection P of pair `pair` at transforms index t draws a scene as wide as the pair's
// colour area: its scissor cut by its viewport, at the centred origin, wider than tall.
bool fullWidthScene(const Workload& w, const FramebufferPair& pair, const Projection& p, uint32_t t) {
    const DrawData& d = w.drawData;
    FixedRect rect = p.scissorUnion;
    if (p.usesViewport()) {
        // Each viewport has four clip ratios, so index t needs entries t * 4 to t * 4 + 3. A
        // projection with incomplete data counts as not full width.
        if (t >= d.rspViewports.size() || size_t(t) * 4 + 3 >= d.viewportClipRatios.size()) return false;
        const RSPViewport& v = d.rspViewports[t];
        const int16_t* e = &d.viewportClipRatios[size_t(t) * 4];
        // Edges are the centre minus ratio times half size, in quarter pixels like the scissor.
        // With translate 160 and scale 160, a ratio of 1 gives 0 and a ratio of -1 gives 1280,
        // which is 320 pixels.
        const int32_t x0 = int32_t(lroundf((v.translate[0] - float(e[0]) * v.scale[0]) * 4.0f));
        const int32_t y0 = int32_t(lroundf((v.translate[1] - float(e[1]) * v.scale[1]) * 4.0f));
        const int32_t x1 = int32_t(lroundf((v.translate[0] - float(e[2]) * v.scale[0]) * 4.0f));
        const int32_t y1 = int32_t(lroundf((v.translate[1] - float(e[3]) * v.scale[1]) * 4.0f));
        // Negative scales or swapped ratios can exchange the edges, so they are sorted before the
        // intersection.
        const FixedRect viewport(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
        rect = rect.intersection(viewport);
    }
    if (rect.isEmpty()) return false;
    if (t >= d.viewportOrigins.size() || d.viewportOrigins[t] != 0x800) return false;
    if (rect.width(true, true) <= rect.height(true, true)) return false;
    // Only the left and right edges are compared with the colour area. A scene with bars above and
    // below it still counts as full width.
    return rect.ulx <= pair.drawColorRect.ulx && rect.lrx >= pair.drawColorRect.lrx;
}

float aspectFactor(const Workload& w, const FramebufferPair& pair, const Projection& p, uint32_t t,
                   float aspectScale) {
    const DrawData& d = w.drawData;
    // 0 stays in force when the transform has no valid group, and it leaves the decision to
    // fullWidthScene. A choice of 2 forces the correction, and other values switch it off.
    uint8_t choice = 0;
    if (t < d.viewProjTransformGroups.size() && d.viewProjTransformGroups[t] < d.transformGroups.size()) {
        choice = d.transformGroups[d.viewProjTransformGroups[t]].aspect;
    }
    if (choice == 2) return 1.0f / aspectScale;
    // The factor narrows x so that a wider picture shows more at the sides: an aspectScale of 4/3
    // gives 0.75. aspectScale must not be zero.
    if (choice == 0 && fullWidthScene(w, pair, p, t)) return 1.0f / aspectScale;
    return 1.0f;
}

} // namespace

FrameInterpolator::~FrameInterpolator() = default;

void FrameInterpolator::setup(varnel::RenderDevice* device) {
    // The old uploader is destroyed before the new one is created, so the two do not exist side by
    // side.
    uploader.reset();
    uploader = std::make_unique<BufferUploader>(device);
}

void FrameInterpolator::upload(const InterpolationParams& params) {
    // Cleared before the early return, so that pointers into an earlier frame's arrays do not
    // linger when there is no current match. The check that follows also lets buildUploads
    // dereference currentMatch without a test.
    uploads.clear();
    if (params.currentMatch == nullptr) return;
    buildUploads(params);
    if (!uploads.empty() && uploader) {
        uploader->submit(params.worker, uploads);
    }
}

// View and projection ---------------------------------------------------------------------------

void ViewProjectionInterpolator::process(const InterpolationParams& params) {
    if (params.currentMatch == nullptr) return;
    const FrameMatch& current = *params.currentMatch;
    for (uint32_t slot : ma::listedSlots(current)) {
        Workload* w = params.workload(slot);
        if (w == nullptr) continue;
        DrawData& d = w->drawData;
        // Every array starts as a full copy of the frame's own matrices. Transforms that no
        // projection refers to, or that fail a check below, are thus uploaded unchanged. The
        // scratch arrays take the same path with prevFrameWeight instead of curFrameWeight.
        d.interpViewTransforms = d.viewTransforms;
        d.scratchViewTransforms = d.viewTransforms;
        d.interpProjTransforms = d.projTransforms;
        d.scratchProjTransforms = d.projTransforms;
        d.interpViewProjTransforms = d.viewProjTransforms;
        d.scratchViewProjTransforms = d.viewProjTransforms;
    }

    // Handles one projection of one group. perspectiveList matters only for the inspector's
    // camera, whose group position counts within the perspective list alone.
    auto member = [&](bool perspectiveList, uint32_t position, uint32_t slot, uint32_t pairIndex,
                      uint32_t projectionIndex) {
        Workload* w = params.workload(slot);
        if (w == nullptr || pairIndex >= w->fbPairs.size()) return;
        const FramebufferPair& pair = w->fbPairs[pairIndex];
        if (projectionIndex >= pair.projections.size()) return;
        const Projection& p = pair.projections[projectionIndex];
        if (p.scissorUnion.isNull()) return;
        DrawData& d = w->drawData;
        const uint32_t t = p.transformsIndex;
        // One index addresses the view, projection and combined arrays alike, so it has to fit all
        // three.
        if (t >= d.viewTransforms.size() || t >= d.projTransforms.size() ||
            t >= d.viewProjTransforms.size()) {
            return;
        }

        // An active inspector camera switches off blending for the whole workload, by leaving
        // previous null. The camera then follows its input directly instead of trailing behind it.
        const bool override = cameraOverride(*w);
        const FrameMatchGroup* group = ma::groupOf(current, slot);
        const Workload* previous = override ? nullptr : previousWorkload(params, group);
        // previous is set only for a valid group, so a non-null previous also means that group can
        // be dereferenced.
        const TransformInterpolation* record = previous != nullptr ? ma::viewProjRecord(*group, t) : nullptr;
        const float4x4* previousView = nullptr;
        if (ma::isMatched(record) && ma::previousIndex(*record) < previous->drawData.viewTransforms.size()) {
            previousView = &previous->drawData.viewTransforms[ma::previousIndex(*record)];
        }

        // Starts from the source arrays, not the interpolated ones. A transform used by several
        // projections is therefore not blended or scaled twice; the last visit simply overwrites
        // the result.
        float4x4 view = d.viewTransforms[t];
        float4x4 projection = d.projTransforms[t];
        if (override && perspectiveList && p.type == Projection::Perspective) {
            uint32_t groupIndex = 0;
            std::memcpy(&groupIndex, w->debugBlock + CameraGroupOffset, sizeof(groupIndex));
            // Only the perspective group picked in the inspector gets its camera. The workload's
            // other projections keep their own matrices, though still unblended.
            if (groupIndex == position) {
                view = cameraMatrix(*w, CameraViewOffset);
                projection = cameraMatrix(*w, CameraProjectionOffset);
            }
        }

        const float b = aspectFactor(*w, pair, p, t, params.aspectScale);
        for (size_t row = 0; row < 4; ++row) {
            // With row vectors, column 0 produces clip-space x, so scaling it changes the width
            // and leaves y and depth alone.
            projection[row][0] *= b;
        }

        float4x4 scratchView = view;
        float4x4 scratchProjection = projection;
        if (previousView != nullptr) {
            // view is the output of the next call, so the current matrix is copied first. No
            // inspector camera can be active on this path, which is why the scratch call may read
            // d.viewTransforms[t] directly.
            const float4x4 currentView = view;
            interpolateTransform(view, *record, *previousView, currentView, true, params.curFrameWeight);
            interpolateTransform(scratchView, *record, *previousView, d.viewTransforms[t], true,
                                 params.prevFrameWeight);
            // A changed projection (field of view, depth range) is blended element by element from
            // the previous one, corrected for the aspect in the same way as the current one.
            const std::vector<float4x4>& previousProjections = previous->drawData.projTransforms;
            if (ma::projectionChanged(*group, t) && ma::previousIndex(*record) < previousProjections.size()) {
                float4x4 before = previousProjections[ma::previousIndex(*record)];
                for (size_t row = 0; row < 4; ++row) {
                    before[row][0] *= b;
                }
                // The first blend overwrites projection, and the second still needs the unblended
                // value.
                const float4x4 after = projection;
                blendProjection(projection, before, after, params.curFrameWeight);
                blendProjection(scratchProjection, before, after, params.prevFrameWeight);
            }
        }
        d.interpViewTransforms[t] = view;
        d.interpProjTransforms[t] = projection;
        d.scratchViewTransforms[t] = scratchView;
        d.scratchProjTransforms[t] = scratchProjection;
        // The product is computed again from the blended parts instead of being blended itself, so
        // all three matrices agree.
        d.interpViewProjTransforms[t] = multiply(view, projection);
        d.scratchViewProjTransforms[t] = multiply(scratchView, scratchProjection);
    };
    // Perspective groups go first. If an orthographic projection shares a transform index with one
    // of them, its result is the one that stays.
    ma::forEachMember(ma::perspectiveGroups(current),
                      [&](uint32_t position, uint32_t slot, uint32_t pair, uint32_t projection) {
                          member(true, position, slot, pair, projection);
                      });
    ma::forEachMember(ma::orthographicGroups(current),
                      [&](uint32_t position, uint32_t slot, uint32_t pair, uint32_t projection) {
                          member(false, position, slot, pair, projection);
                      });
}

void ViewProjectionInterpolator::buildUploads(const InterpolationParams& params) {
    for (uint32_t slot : ma::listedSlots(*params.currentMatch)) {
        Workload* w = params.workload(slot);
        if (w == nullptr) continue;
        // The count comes from the source array, whose size process gave to the interpolated one.
        // The scratch matrices are not uploaded here.
        uploads.push_back(arrayUpload(w->drawData.interpViewProjTransforms,
                                      w->drawData.viewProjTransforms.size(),
                                      w->drawBuffers.pairs[ViewProjPair]));
    }
}

// World matrices --------------------------------------------------------------------------------

void WorldTransformInterpolator::process(const InterpolationParams& params) {
    if (params.currentMatch == nullptr) return;
    const FrameMatch& current = *params.currentMatch;
    for (uint32_t slot : ma::listedSlots(current)) {
        Workload* w = params.workload(slot);
        if (w == nullptr) continue;
        DrawData& d = w->drawData;
        // These arrays are filled by push_back, so leftovers from an earlier call would shift
        // every index.
        d.prevWorldTransforms.clear();
        d.invTWorldTransforms.clear();
        d.interpWorldTransforms.clear();
        const FrameMatchGroup* group = ma::groupOf(current, slot);
        const Workload* previous = previousWorkload(params, group);
        if (previous == nullptr) {
            // Without a previous workload only the inverse transposes are needed. The other two
            // arrays stay empty, and buildUploads takes that as the sign to send the source
            // matrices.
            for (const float4x4& m : d.worldTransforms) {
                d.invTWorldTransforms.push_back(inverseTranspose(m));
            }
            continue;
        }
        const std::vector<float4x4>& previousMatrices = previous->drawData.worldTransforms;
        for (size_t i = 0; i < d.worldTransforms.size(); ++i) {
            const float4x4& m = d.worldTransforms[i];
            const TransformInterpolation* record = ma::worldRecord(*group, i);
            if (ma::isMatched(record) && ma::previousIndex(*record) < previousMatrices.size()) {
                const float4x4& before = previousMatrices[ma::previousIndex(*record)];
                float4x4 out;
                // Both calls write into the same out; push_back has stored the first result before
                // the second call replaces it.
                d.prevWorldTransforms.push_back(
                    interpolateTransform(out, *record, before, m, true, params.prevFrameWeight));
                d.interpWorldTransforms.push_back(
                    interpolateTransform(out, *record, before, m, true, params.curFrameWeight));
            } else {
                // An unmatched object gets its current matrix in both arrays, so it shows no
                // motion rather than motion from an unrelated object.
                d.prevWorldTransforms.push_back(m);
                d.interpWorldTransforms.push_back(m);
            }
            // Taken from the interpolated matrix, so that normals fit the position in which the
            // object is drawn.
            d.invTWorldTransforms.push_back(inverseTranspose(d.interpWorldTransforms.back()));
        }
    }
}

void WorldTransformInterpolator::buildUploads(const InterpolationParams& params) {
    const FrameMatch& current = *params.currentMatch;
    for (uint32_t slot : ma::listedSlots(current)) {
        Workload* w = params.workload(slot);
        if (w == nullptr) continue;
        DrawData& d = w->drawData;
        BufferPair* pairs = w->drawBuffers.pairs;
        const size_t count = d.worldTransforms.size();
        // The size test catches interpolated arrays that are empty or belong to a different matrix
        // count.
        const bool interpolated = previousWorkload(params, ma::groupOf(current, slot)) != nullptr &&
                                  d.interpWorldTransforms.size() == count;
        if (interpolated) {
            uploads.push_back(arrayUpload(d.interpWorldTransforms, count, pairs[WorldPair]));
            uploads.push_back(arrayUpload(d.prevWorldTransforms, count, pairs[PreviousWorldPair]));
        } else {
            uploads.push_back(arrayUpload(d.worldTransforms, count, pairs[WorldPair]));
            // Using the same matrices for the current and the previous buffer means zero movement
            // between them.
            uploads.push_back(arrayUpload(d.worldTransforms, count, pairs[PreviousWorldPair]));
        }
        uploads.push_back(arrayUpload(d.invTWorldTransforms, std::min(count, d.invTWorldTransforms.size()),
                                      pairs[InverseTransposePair]));
    }
}

// Tiles -----------------------------------------------------------------------------------------

void TileInterpolator::process(const InterpolationParams& params) {
    if (params.currentMatch == nullptr) return;
    const FrameMatch& current = *params.currentMatch;
    // The share of the step still missing to the current frame. At weight 0.25 it is 0.75, so with
    // uls 40 and a delta of 8 the tile is placed at 40 - 6 = 34, a quarter of the way from 32 to
    // 40.
    const float behind = 1.0f - params.curFrameWeight;
    for (uint32_t slot : ma::listedSlots(current)) {
        Workload* w = params.workload(slot);
        const FrameMatchGroup* group = ma::groupOf(current, slot);
        if (w == nullptr || !ma::isValid(group)) continue;
        DrawData& d = w->drawData;
        // The whole tile is copied first, so fields other than the four edges, and tiles without a
        // usable record, keep their current values.
        d.interpRdpTiles = d.rdpTiles;
        if (params.previousMatch == nullptr) continue;
        for (size_t i = 0; i < d.interpRdpTiles.size(); ++i) {
            float4 delta;
            if (!ma::tileDelta(*group, i, delta)) continue;
            RDPTile& out = d.interpRdpTiles[i];
            const RDPTile& cur = d.rdpTiles[i];
            // Computed from cur, not from out, so the result does not depend on what out held
            // before.
            out.uls = cur.uls - behind * delta.x;
            out.ult = cur.ult - behind * delta.y;
            out.lrs = cur.lrs - behind * delta.z;
            out.lrt = cur.lrt - behind * delta.w;
        }
    }
}

void TileInterpolator::buildUploads(const InterpolationParams& params) {
    const FrameMatch& current = *params.currentMatch;
    for (uint32_t slot : ma::listedSlots(current)) {
        Workload* w = params.workload(slot);
        // Applies the same validity test as process, because interpRdpTiles is filled only for
        // slots that pass it.
        if (w == nullptr || !ma::isValid(ma::groupOf(current, slot))) continue;
        const DrawData& d = w->drawData;
        uploads.push_back(arrayUpload(d.interpRdpTiles, std::min(d.rdpTiles.size(), d.interpRdpTiles.size()),
                                      w->drawBuffers.pairs[TilePair]));
    }
}

// Look-at vectors -------------------------------------------------------------------------------

void LookAtInterpolator::process(const InterpolationParams& params) {
    if (params.currentMatch == nullptr) return;
    const FrameMatch& current = *params.currentMatch;
    const float behind = 1.0f - params.curFrameWeight;
    for (uint32_t slot : ma::listedSlots(current)) {
        Workload* w = params.workload(slot);
        const FrameMatchGroup* group = ma::groupOf(current, slot);
        if (w == nullptr || !ma::isValid(group)) continue;
        DrawData& d = w->drawData;
        // As with tiles, a full copy comes first, and only vectors with a valid record are moved.
        d.interpRspLookAts = d.rspLookAts;
        if (params.previousMatch == nullptr) continue;
        for (size_t i = 0; i < d.interpRspLookAts.size(); ++i) {
            float4 dx, dy;
            if (!ma::lookAtDeltas(*group, i, dx, dy)) continue;
            RSPLookAt& out = d.interpRspLookAts[i];
            const RSPLookAt& cur = d.rspLookAts[i];
            for (size_t k = 0; k < 3; ++k) {
                // Both axes go back by the same share of their own delta. At weight 1 behind is 0,
                // and the current vectors come out unchanged.
                out.x[k] = cur.x[k] - behind * dx[k];
                out.y[k] = cur.y[k] - behind * dy[k];
            }
        }
    }
}

void LookAtInterpolator::buildUploads(const InterpolationParams& params) {
    const FrameMatch& current = *params.currentMatch;
    for (uint32_t slot : ma::listedSlots(current)) {
        Workload* w = params.workload(slot);
        if (w == nullptr || !ma::isValid(ma::groupOf(current, slot))) continue;
        const DrawData& d = w->drawData;
        uploads.push_back(arrayUpload(d.interpRspLookAts,
                                      std::min(d.rspLookAts.size(), d.interpRspLookAts.size()),
                                      w->drawBuffers.pairs[LookAtPair]));
    }
}

} // namespace Lumo
