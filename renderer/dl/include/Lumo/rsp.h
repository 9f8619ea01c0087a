// The signal processor's model: the state that the console's geometry microcode keeps between
// display-list commands. Command handlers decode a command and call one operation here; the
// class resolves segmented addresses, keeps the matrix, viewport, light, geometry-mode and
// texture state, and hands finished values to the frame state by marking draw attributes.
//
// Matrices are row by row and used with row vectors: a point p is transformed as p x M, and
// A x B applies A first. Console records are read in place from guest memory through the frame
// state's checked access; a command whose record does not lie inside readable guest memory is
// ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lumo/display_list.h"
#include "Lumo/draw_call.h"
#include "Lumo/fixed_rect.h"
#include "Lumo/math_types.h"
#include "Lumo/workload.h"

namespace Lumo {

struct GBI;
class RDP;
class State;

class RSP {
public:
    static constexpr int32_t ModelViewLevels = 32;
    static constexpr int32_t ProjectionLevels = 16;
    static constexpr int32_t ViewportLevels = 16;
    static constexpr int32_t ModeLevels = 16;
    static constexpr int32_t GroupLevels = 256;
    static constexpr uint32_t VertexCount = 256;
    static constexpr uint32_t LightSlots = 8;
    // The most lights before the ambient one (which takes the slot after the last light).
    static constexpr int32_t MaxLights = int32_t(LightSlots) - 1;
    // A workload index that no workload reaches: entries loaded before a full sync name nothing.
    static constexpr uint32_t NoWorkloadVertex = 0xFFFFFFFFu;

    // A light record in console byte order (read at k XOR 3): colour r, g, b at 0 to 2 (byte 3
    // the constant attenuation of a point light), the copy colour at 4 to 6 (byte 7 the linear
    // attenuation); a direction x, y, z as signed bytes 8 to 10, or a point light's int16
    // position at 8, 10, 12 and its quadratic attenuation at 14.
    using LightRecord = uint8_t[16];

    struct OtherMode {
        uint32_t low;
        uint32_t high;
    };

    struct Viewport {
        float scale[3];
        float translate[3];
    };

    struct ExtendedVertexSource {
        uint32_t floatsAddress[2];
        uint32_t baseAddress[2];
        uint8_t enabled[2];
    };

    explicit RSP(State* state);

    // Per-task state back to its start, then the extended state. The family constants and `noN`
    // stay those of the last `setGBI`.
    void reset();
    void resetExtended();
    // After a full sync inside a task reset the workload: every current index must name an
    // entry of the new workload again, so each record is appended anew before it is used.
    void refreshAfterFullSync();
    // Takes the selected family's configuration: its noN flag and its matrix-parameter, shading
    // and culling bits (a constant the family lacks reads as 0).
    void setGBI(GBI* gbi);
    // Flushes the pending draw when the value changes.
    void setNoN(bool value);

    // Segments.
    void setSegment(uint32_t index, uint32_t base);
    uint32_t fromSegmentedUnmasked(uint32_t address) const;
    uint32_t fromSegmented(uint32_t address) const;
    uint32_t fromSegmentedWord(uint32_t address) const;

    // Matrices. `parameters` holds the family's projection, load and push bits.
    void applyMatrix(const float4x4& m, uint32_t address, uint8_t parameters);
    void matrix(uint32_t address, uint32_t parameters);
    void matrixFloat(uint32_t address, uint32_t parameters);
    void popMatrix(uint32_t count);
    void pushProjectionMatrix();
    void popProjectionMatrix();
    // The moveword that writes a 32-bit word into a console matrix in the microcode's memory.
    void modifyMatrix(uint32_t offset, uint32_t value);
    void forceMatrix(uint32_t address);
    void computeModelViewProjection();
    void setModelViewProjectionChanged(bool changed);
    void setExtendedMatrixA(uint32_t address);
    void setExtendedMatrixB(uint32_t address);

    // Viewport and clip ratios.
    void setViewport(uint32_t address);
    void setViewportAligned(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY);
    void setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY);
    void pushViewport();
    void popViewport();
    void setClipRatio(uint32_t index, int16_t value);
    void setClipRatioAll(int16_t ratio);

    // Lights, look-at, fog, texture.
    void setLight(uint32_t slot, uint32_t address);
    void setLightColor(uint32_t slot, uint32_t color);
    void setLightCount(uint32_t count);
    void setLookAt(uint32_t which, uint32_t address);
    void setLookAtVectors(const float3& x, const float3& y);
    void setFog(int16_t multiplier, int16_t offset);
    void setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT);
    void setPerspectiveNormalization(uint16_t) {}

    // Geometry mode (the family's raw word; each change marks GeometryMode).
    void setGeometryMode(uint32_t bits);
    void clearGeometryMode(uint32_t bits);
    void modifyGeometryMode(uint32_t keepMask, uint32_t setBits);
    void pushGeometryMode();
    void popGeometryMode();
    uint32_t& geometryMode() { return geometryModeStack[geometryModeCount - 1]; }
    uint32_t geometryMode() const { return geometryModeStack[geometryModeCount - 1]; }

    // Vertex loads: console records into the vertex buffer, then per-vertex records of the
    // current workload. A range that does not fit the 256 entries, or a record range outside
    // readable guest memory, is ignored.
    void setVertex(uint32_t address, uint32_t count, uint32_t first);
    void setVertexColorIndexed(uint32_t address, uint32_t count, uint32_t first);
    void setExtendedVertices(uint32_t address, uint32_t count, uint32_t first);
    void setVertexColorBase(uint32_t address);
    void setExtendedVertexSource(bool enabled, uint32_t slot, uint32_t floatsAddress, uint32_t baseAddress);
    // Records entries [first, end) of the vertex buffer, loaded from `address` with `stride`-byte
    // records (16, 12 or 24; the 24-byte loader appends its own velocities).
    void processVertices(uint32_t address, uint32_t first, uint32_t end, uint32_t stride);
    // Perspective when the top projection estimate has m33 exactly 0 and |m11| > 1e-6, else
    // orthographic (every triangle asks).
    int32_t getProjectionType() const {
        const float4x4& p = projectionStack[projectionCount - 1];
        return (p[3][3] == 0.0f && (p[1][1] > 1e-6f || p[1][1] < -1e-6f)) ? Projection::Perspective
                                                                          : Projection::Orthographic;
    }
    void addProjection(int32_t type);

    // Triangles: three vertex buffer entries (or, raw, three workload vertex indices) appended
    // to the pending draw call, with its projection and texture state kept up to date. A
    // triangle with both faces culled is dropped, and so is one that names a vertex the current
    // workload does not hold. Front-face culling reverses the winding.
    //
    // The drawn areas a triangle widens (the draw status bounds, the framebuffer pair's scissor,
    // colour and depth areas) are gathered while the scissor, culling, the depth update bit and
    // the pair stay the same, and widened at once by `settleDrawnAreas`: the draw cut, the
    // framebuffer pair's submission, the framebuffer overlap check and a reset settle first, and
    // a triangle recorded under other conditions settles the ones before it.
    //
    // A triangle of loaded entries that follows one recorded under the same conditions takes a
    // short path: it checks the geometry mode, the other mode, the changed-attribute mask, the
    // image flags and the workload's resets against the previous triangle's and goes straight to
    // the appends. Everything else that decides a triangle's draw (the projection stacks, the
    // texture state, the microcode family, a settling of the drawn areas, which every draw cut and
    // pair change does) drops the short path, and the next triangle takes the full one.
    void drawIndexedTri(uint32_t a, uint32_t b, uint32_t c);
    void recordTriangle(uint32_t a, uint32_t b, uint32_t c, bool raw);
    // The next triangle takes the full path (the frame state calls this when the workload it
    // fills is another one).
    void dropTrianglePath() { trianglePath.valid = 0; }
    void settleDrawnAreas() {
        trianglePath.valid = 0;
        if (pendingAreas.workload != nullptr) settlePendingAreas();
    }
    // The vertex depth test of the extended command set: a degenerate marker triangle on its own
    // draw call opens (at a loaded entry) or closes (at the vertex it opened with) a group of
    // draw calls that the GPU keeps or discards by that vertex's depth.
    void vertexTestZ(uint32_t entry);
    void endVertexTestZ();

    // Operations on loaded vertices. An entry above 255, or one whose workload index names no
    // vertex of the current workload, changes nothing and never branches.
    void modifyVertex(uint32_t entry, uint32_t where, uint32_t value);
    // Redirect the display list to `address` (the interpreter's position becomes the command
    // before it) when z * 2^-16 exceeds the entry's screen z * 1024, or when a branch is forced;
    // `branchW` compares w with the entry's clip-space w. A target outside readable guest memory
    // is not followed.
    void branchZ(uint32_t address, uint32_t entry, uint32_t z, DisplayList** position);
    void branchW(uint32_t address, uint32_t entry, uint32_t w, DisplayList** position);
    // Transform groups (frame interpolation): set or push the top record of one stack, or edit
    // the workload's editable records of the transforms loaded from a matrix address.
    void setMatrixGroup(uint32_t id, bool push, bool projection, const TransformGroup& modes, bool edit);
    void popMatrixGroups(uint32_t count, bool projection);

    // Other mode: the RSP keeps its own stack; every change is forwarded as (high, low) to the
    // RDP, which marks OtherMode when the value really changes. The L and H setters replace a
    // field of `length` bits at `shift`, ORing the data whole (it is not masked to the field).
    void setOtherMode(uint32_t high, uint32_t low);
    void setOtherModeL(uint32_t length, uint32_t shift, uint32_t data);
    void setOtherModeH(uint32_t length, uint32_t shift, uint32_t data);
    void pushOtherMode();
    void popOtherMode();
    OtherMode& otherMode() { return otherModeStack[otherModeCount - 1]; }
    const OtherMode& otherMode() const { return otherModeStack[otherModeCount - 1]; }

    // Images: resolved without the alignment mask (an extended address passes whole) and handed
    // to the RDP, which masks them itself.
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);

    void setObjRenderMode(uint32_t mode);
    void setForceBranch(bool on) { forceBranch = on; }

    const float4x4& modelView() const { return modelViewStack[modelViewCount - 1]; }
    const float4x4& mergedProjection() const { return mergedProjectionStack[projectionCount - 1]; }

    State* state;

    float4x4 modelViewStack[ModelViewLevels];
    uint32_t modelViewSegmentedAddress[ModelViewLevels];
    uint32_t modelViewPhysicalAddress[ModelViewLevels];
    int32_t modelViewCount = 1;

    float4x4 viewStack[ProjectionLevels];       // "View (estimate)"
    float4x4 projectionStack[ProjectionLevels]; // "Projection (estimate)"
    float4x4 mergedProjectionStack[ProjectionLevels];
    float4x4 invMergedProjectionStack[ProjectionLevels]; // computed lazily
    uint32_t projectionSegmentedAddress[ProjectionLevels];
    uint32_t projectionPhysicalAddress[ProjectionLevels];
    int32_t projectionCount = 1;

    // Copied into every processed vertex.
    uint16_t curViewProjIndex = 0;
    uint16_t curWorldIndex = 0;
    uint16_t curFogIndex = 0;
    uint16_t curLightIndex = 0;
    uint16_t curLookAtIndex = 0;
    uint8_t curLightCount = 0;

    uint8_t projectionChanged = 0;
    uint8_t invMergedProjectionValid = 0;
    uint8_t viewportChanged = 0;

    struct {
        float4x4 matrix;
        uint8_t changed = 0; // built again from the stacks before the next vertices
        uint8_t forced = 0;  // written directly, not built from the stacks
    } modelViewProjection;

    int32_t curProjectionIndex = -1;

    Viewport viewportStack[ViewportLevels];
    int32_t viewportCount = 1;
    // Negative X, negative Y, positive X, positive Y.
    int16_t clipRatios[4] = {1, 1, -1, -1};

    // Console vertices as read (host word order), where each lives in the workload, and the
    // vertices a triangle used since they were loaded (1 for each; a byte per entry, so that a
    // triangle marks its three with plain stores).
    uint8_t vertices[VertexCount][16];
    uint32_t vertexIndices[VertexCount];
    uint8_t usedVertices[VertexCount];

    LightRecord lights[LightSlots];
    int32_t lightCount = 0;
    int32_t fogRecordIndex = 0;
    int32_t lightRecordIndex = 0;
    int32_t lightRecordCount = 0;
    int32_t lookAtRecordIndex = 0;
    uint32_t vertexColorTableAddress = 0;
    uint8_t fogChanged = 1;
    uint8_t lightsChanged = 0;
    uint8_t lookAtChanged = 1;
    float3 lookAtX;
    float3 lookAtY;

    OtherMode otherModeStack[ModeLevels];
    int32_t otherModeCount = 1;

    uint32_t geometryModeStack[ModeLevels];
    int32_t geometryModeCount = 1;

    uint8_t textureTile = 0;
    uint8_t textureLevels = 0; // the command's level + 1
    uint8_t textureOn = 0;
    uint16_t textureScaleS = 0; // 0.16 fixed point
    uint16_t textureScaleT = 0;

    uint32_t objRenderMode = 0;

    float fogMultiplier = 0.0f;
    float fogOffset = 0.0f;

    uint8_t noN = 0;

    // Of the current microcode family.
    uint32_t cullBothMask = 0;
    uint32_t cullFrontMask = 0;
    uint32_t projectionMatrixBit = 0;
    uint32_t loadMatrixBit = 0;
    uint32_t pushMatrixBit = 0;
    uint32_t smoothShadingMask = 0;
    bool pointLightingAllowed = false;

    uint32_t segments[16];

    // Extended viewport alignment.
    uint16_t defaultViewportOrigin = 2048;
    int16_t defaultViewportOffsetX = 0;
    int16_t defaultViewportOffsetY = 0;
    uint16_t viewportOrigins[ViewportLevels];

    // Vertex depth test: mode (0 none, 1 open, 2 close) and the workload index of the tested
    // vertex; the frame state copies them as its extended draw mode and parameter.
    uint8_t extendedDrawMode = 0;
    uint32_t extendedParameter = 0;

    struct GroupStack {
        TransformGroup groups[GroupLevels];
        int32_t count = 1;
        uint8_t changed = 0;
        uint32_t appendedIndex = 0; // of the record last appended to the workload
    };
    GroupStack worldGroups;
    GroupStack projectionGroups;

    // Extended matrices: A (with the view estimates), B (with the projection estimates), A x B,
    // the first three rows of A x B, and the inverses of A, B and A x B.
    float4x4 extendedMatrixA;
    float4x4 extendedMatrixB;
    float4x4 extendedMatrixAB;
    float4 extendedMatrixAB3x4[3];
    float4x4 invExtendedMatrixA;
    float4x4 invExtendedMatrixB;
    float4x4 invExtendedMatrixAB;

    ExtendedVertexSource extendedVertexSource;
    uint8_t forceBranch = 0;

private:
    // The drawn areas of the triangles recorded since the last settling, for framebuffer pair
    // `pair` of the workload (as it was after `resets` resets), under `scissor`, with back-face
    // tests when `flags` has bit 0 and depth updates when it has bit 1. The extents of the
    // triangles that reach the scissor are gathered as floats in `gathered`, the others are cut
    // one by one into `cut`. No workload: none pending.
    struct PendingAreas {
        // The lowest x and y and the negated highest x and y of the gathered extents (infinite
        // while there is none).
        alignas(16) float gathered[4];
        // An extent {lowest x, lowest y, -highest x, -highest y} reaches the scissor when each
        // lane is at most this one's: 4 x lowest at most the lower-right corner, 4 x highest at
        // least the upper-left one.
        alignas(16) float reach[4];
        // The world indices of the short path's triangles, gathered lane by lane for a signed
        // minimum: lanes 0 to 2 hold index ^ 0x8000 (the lowest), lanes 4 to 6 index ^ 0x7FFF
        // (the highest); 0x7FFF where there is none. Settling widens the draw status's world
        // range by them.
        alignas(16) int16_t worlds[8];
        FixedRect scissor;
        FixedRect cut;
        const Workload* workload = nullptr;
        uint64_t resets = 0;
        uint32_t pair = 0;
        uint32_t flags = 0;
        uint8_t scissorNull = 0;
        // A triangle was finite and not culled but did not reach the scissor (one that reached
        // it shows in `gathered`).
        uint8_t counted = 0;
    } pendingAreas;
    // What the short path of `drawIndexedTri` relies on, taken from the last triangle that went
    // the full way: the workload (after `resets` resets) and the display processor it checked,
    // the geometry mode and the other mode's low word it was drawn under, whether front faces are
    // culled (the winding is reversed) and whether back faces are. `valid` is dropped by every
    // change the full path would react to that the short one does not check itself.
    struct TrianglePath {
        Workload* workload = nullptr;
        const RDP* rdp = nullptr;
        // The tops of the geometry mode and other mode stacks (their pushes and pops drop the
        // path).
        const uint32_t* geometryModeTop = nullptr;
        const uint32_t* otherModeLowTop = nullptr;
        uint64_t resets = 0;
        uint32_t geometryMode = 0;
        uint32_t otherModeLow = 0;
        uint8_t valid = 0;
        uint8_t reverse = 0;
        uint8_t culling = 0;
    } trianglePath;
    // The rest of a short-path triangle: its texture bounds, and its drawn area when `cut`.
    [[gnu::noinline]] void finishTriangle(uint32_t i0, uint32_t i1, uint32_t i2, bool cut);
    // The drawn-area step of a triangle at these screen positions, culling by `pendingAreas`'
    // flags: not counted when not finite or culled, gathered when its extent reaches the scissor,
    // cut into `cut` otherwise.
    [[gnu::noinline]] void cutTriangleArea(const float4& p0, const float4& p1, const float4& p2);
    [[gnu::noinline]] void settlePendingAreas();
    // Settles the pending areas and opens them anew for the next triangle.
    [[gnu::noinline]] void openPendingAreas(Workload& workload, uint32_t pair, uint32_t flags,
                                            const FixedRect& scissor);
    // The framebuffer pair, projection, texture state and draw status brought up to date for the
    // next triangle (the checks of `recordTriangle` that found something to do); the pair the
    // triangle's areas go to.
    [[gnu::noinline]] FramebufferPair& prepareTriangleDraw(Workload& workload);
    // Clears the used bits of entries [first, end).
    void clearUsedVertices(uint32_t first, uint32_t end);
    // The 16 floats at a resolved address; false (and nothing read) when they are not readable.
    bool readFloatMatrix(uint32_t address, float4x4& out) const;
    bool readFixedPointMatrix(uint32_t address, float4x4& out) const;
    void updateExtendedProducts();
    // The entry's workload vertex index when it names a vertex of the current workload.
    bool workloadVertex(uint32_t entry, uint32_t& index) const;
    void branchTo(uint32_t address, DisplayList** position) const;
};

// Row-vector products: (a x b) applies a first.
float4x4 multiply(const float4x4& a, const float4x4& b);
// The general inverse (adjugate over determinant), without a singularity test.
float4x4 inverse(const float4x4& m);

} // namespace Lumo
