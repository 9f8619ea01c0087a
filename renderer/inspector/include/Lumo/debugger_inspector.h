// The inspector's debugger: its settings (the part the renderer reads is one block of fixed layout,
// copied whole into every workload's debug block), the picked-call list, the hover and focus
// fields, and one frame of its window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Lumo/free_camera.h"
#include "Lumo/vi.h"

namespace Lumo {

class Workload;
class TextureCache;
class FramebufferManager;
struct DrawCallKey;

// The address of one draw call inside a workload.
struct DrawCallIndex {
    uint32_t pair = 0;
    uint32_t projection = 0;
    uint32_t call = 0;
    auto operator<=>(const DrawCallIndex&) const = default;
};

// The settings the renderer reads, laid out as the workload's 256-byte debug block: the workload
// queue takes the pair limit at byte 4 and the draw-call limit at byte 12, the free camera (its
// enabled flag is the camera-override byte) at 32.
struct DebuggerSettings {
    bool paused = false;
    bool viewDepth = false;
    uint8_t padding0[2] = {};
    int32_t viewFramebuffer = -1;
    uint32_t viewFramebufferAddress = 0;
    int32_t viewDrawCall = -1;
    float interpolationWeight = 1.0f;
    uint8_t padding1[12] = {};
    FreeCamera freeCamera;
};

static_assert(offsetof(DebuggerSettings, viewDepth) == 1 &&
              offsetof(DebuggerSettings, viewFramebuffer) == 4 &&
              offsetof(DebuggerSettings, viewFramebufferAddress) == 8 &&
              offsetof(DebuggerSettings, viewDrawCall) == 12 &&
              offsetof(DebuggerSettings, interpolationWeight) == 16 &&
              offsetof(DebuggerSettings, freeCamera) == 32);
static_assert(offsetof(FreeCamera, reserved) == 4 && offsetof(FreeCamera, viewMatrix) == 16 &&
              offsetof(FreeCamera, inverseViewMatrix) == 80 &&
              offsetof(FreeCamera, projectionMatrix) == 144 && offsetof(FreeCamera, nearPlane) == 208 &&
              offsetof(FreeCamera, farPlane) == 212 && offsetof(FreeCamera, fieldOfView) == 216);
static_assert(sizeof(DebuggerSettings) == 256);

// The draw-call highlight colours (packed RGBA8, red in the top byte), made once.
struct HighlightColors {
    uint32_t transformGroupZero;
    uint32_t noTiles;
    uint32_t noNative;
    uint32_t someNative;
    uint32_t allNative;
    uint32_t hover;
};
const HighlightColors& highlightColors();
// The transform-group colour of a draw call whose min model matrix index is `matrixIndex` in a
// group of id `groupId`.
uint32_t transformGroupColor(uint32_t groupId, uint32_t matrixIndex);

// One line of a debugger section: its indent level, its text and the text drawn after it on the
// same line (empty: none).
struct DebuggerLine {
    int indent = 0;
    std::string text;
    std::string sameLine;
};
// printf into a string of at most 511 characters.
std::string debuggerFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Draws the lines with ImGui, indenting by their levels.
void drawDebuggerLines(const std::vector<DebuggerLine>& lines);
struct DrawData;
std::vector<DebuggerLine> viSectionLines(const VI& vi);
std::vector<DebuggerLine> fogLines(const DrawData& data);
std::vector<DebuggerLine> lightLines(const DrawData& data);
std::vector<DebuggerLine> lookAtLines(const DrawData& data);
std::vector<DebuggerLine> modifyLines(const DrawData& data);

class DebuggerInspector : public DebuggerSettings {
public:
    // One frame inside the "Debugger" tab: the controls, the frame pass over the workload's draw
    // calls (their highlight colours are written), the statistics and the frame-wide sections.
    // `created` is cleared on entry (the draw-call details set it with `key`).
    void inspect(const VI& vi, Workload& workload, const FramebufferManager* framebuffers,
                 TextureCache* textureCache, DrawCallKey& key, bool& created);

    // The settings block the renderer reads (copied into every workload).
    const DebuggerSettings& settings() const { return *this; }

    // The frame state's frame counter, the clock of the texture cache's eviction: the uses the
    // inspector makes (a TMEM dump) are stamped with it. The callers of `inspect` set it.
    uint64_t frameCounter = 0;
    uint32_t focusLoadOperation = 0xFFFFFFFF;
    uint32_t focusTextureTile = 0xFFFFFFFF;
    uint32_t focusPair = 0;
    uint32_t focusProjection = 0;
    uint32_t focusCall = 0;
    uint32_t hoveredPair = 0;
    uint32_t hoveredProjection = 0;
    uint32_t hoveredCall = 0;
    // The picker's popup shows a draw call hovered in this frame (the triple above names it).
    bool hovered = false;
    bool focusPending = false;
    std::vector<DrawCallIndex> pickedCalls;
    bool viewTransformGroups = false;
    bool viewNativeSamplers = false;

    // The statistics of the last frame pass.
    struct FrameStats {
        uint32_t drawCalls = 0;
        uint32_t triangles = 0;
        uint32_t pairs = 0;
        uint32_t rdramSynchronizations = 0;
    };
    FrameStats stats;

    // The per-frame pass of the debugger alone: highlight colours, the shown framebuffer's
    // address and the statistics.
    void framePass(Workload& workload);
    // Focuses what a warning names (kinds 0 to 2; others do nothing).
    void focusWarning(const Workload& workload, size_t warningIndex);
    // Turns the free camera on from the last pair's first perspective projection (nothing when
    // there is none).
    void enableFreeCamera(const Workload& workload);
};

} // namespace Lumo
