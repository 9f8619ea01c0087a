// The frame state: the display-list side's per-frame state, on the "Gfx Thread" only. It owns
// the signal- and display-processor models, the display-list side's framebuffer manager and
// change pool, the current draw status with its changed-attribute mask, the screen-update
// bookkeeping and the values of the extended display-list commands; it fills the workload
// queue's current workload and the present queue's current request.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Lumo/debugger_inspector.h"
#include "Lumo/draw_attribute.h"
#include "Lumo/draw_call.h"
#include "Lumo/draw_completion.h"
#include "Lumo/framebuffer.h"
#include "Lumo/framebuffer_manager.h"
#include "Lumo/framebuffer_records.h"
#include "Lumo/guest_memory_view.h"
#include "Lumo/math_types.h"
#include "Lumo/multisampling.h"
#include "Lumo/preset_draw_call.h"
#include "Lumo/preset_editors.h"
#include "Lumo/preset_library.h"
#include "Lumo/preset_lights.h"
#include "Lumo/preset_material.h"
#include "Lumo/preset_scene.h"
#include "Lumo/rdp_commands.h"
#include "Lumo/timing.h"
#include "Lumo/vi.h"
#include "Lumo/workload.h"
#include "varnel/render_interface.h"

namespace Lumo {

class Application;
class ApplicationWindow;
class BufferUploader;
class Interpreter;
class PresentQueue;
class RasterShaderCache;
class RDP;
class RenderWorker;
class RSP;
struct ShaderLibrary;
class TextureCache;
class TextureManager;
class WorkloadQueue;
struct EmulatorConfiguration;
struct EnhancementConfiguration;
struct SharedResources;
struct RenderToRAMResources;
struct UserConfiguration;

// The mask `reset` leaves: every part of the draw status is refreshed at the first draw.
constexpr uint32_t AllDrawAttributes = 0x0FFFFFFF;

class State {
public:
    using InterruptCallback = void (*)();

    // What the application hands over at setup; the frame state owns none of it.
    struct SetupRecord {
        Application* application = nullptr;
        ApplicationWindow* window = nullptr;
        Interpreter* interpreter = nullptr;
        varnel::RenderDevice* device = nullptr;
        varnel::RenderSwapChain* swapChain = nullptr;
        RenderWorker* framebufferWorker = nullptr;
        ShaderLibrary* shaderLibrary = nullptr;
        BufferUploader* uploaders[3] = {nullptr, nullptr, nullptr};
        WorkloadQueue* workloadQueue = nullptr;
        PresentQueue* presentQueue = nullptr;
        SharedResources* shared = nullptr;
        RasterShaderCache* rasterShaderCache = nullptr;
        TextureCache* textureCache = nullptr;
        EmulatorConfiguration* emulatorConfig = nullptr;
        EnhancementConfiguration* enhancementConfig = nullptr;
        UserConfiguration* userConfig = nullptr;
        ProfilingTimer* displayListTimer = nullptr;
        ProfilingTimer* screenUpdateTimer = nullptr;
        uint32_t graphicsAPI = 4; // none
    };

    // The extended display-list commands' values for the current workload.
    struct ExtendedValues {
        float2 screenVector{8092.0f, 8092.0f}; // the workload's texture-coordinate wrap period
        float2 screenVectorZero{0.0f, 0.0f};
        uint16_t refreshRateOverride = 0xFFFF; // none
        int8_t renderToRAMOverride = -1;       // follow the emulator configuration
        float ditherNoiseStrength = 1.0f;
        bool directAddressing = false;
    };

    // `rdram` is guest address 0; `readableSize` the runtime's cell holding how much of it may be
    // read; `miInterrupt` the MI interrupt register cell; `checkInterrupts` is called after every
    // change of it.
    State(uint8_t* rdram, const std::atomic<uint64_t>* readableSize, uint32_t* miInterrupt,
          InterruptCallback checkInterrupts);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void setup(const SetupRecord& record);
    void reset();

    // OR 0x20 (display processor) or 0x01 (signal processor) into the MI interrupt cell and call
    // the interrupt callback.
    void raiseDPInterrupt();
    void raiseSPInterrupt();
    void beginDisplayListTiming();
    void endDisplayListTiming();
    // RDRAM base + address, unmasked.
    uint8_t* fromRDRAM(uint32_t address) const { return rdramBase + address; }
    // The checked form for every read or write that starts from a display-list address:
    // RDRAM base + address when [address, address + length) lies inside readable guest memory,
    // else null.
    uint8_t* fromRDRAM(uint32_t address, uint32_t length) const { return rdram.range(address, length); }
    // Full sync and workload submission. Closes the current pair with a reason
    // (FramebufferPair::FlushReason): its framebuffers are looked up, sized and stamped.
    void submitFramebufferPair(uint32_t reason);
    // Ends the frame: closes the last pair, completes the draws, resolves the textures they
    // sample, stamps the workload and hands it to the workload queue (waiting while its ring is
    // full), then starts a fresh workload. With render to RAM on (and a device given at setup)
    // every pair is drawn once more at native resolution and its drawn rows are written back
    // into RDRAM before this returns; without a device it is drawn without it (said once).
    void fullSync();
    // Render to RAM, pair by pair (pair index into the current workload). The pair's colour
    // framebuffer (and depth framebuffer when it reads or writes depth), their widths and rows.
    bool findPairFramebuffers(uint32_t pairIndex);
    // The pair's render targets and the size they need; false without framebuffers.
    bool setupPairTargets(uint32_t pairIndex);
    // Draws the pairs from the first not drawn yet up to `endPair` (exclusive), waits for the GPU
    // and writes their drawn rows into RDRAM.
    void renderPairBatch(uint32_t endPair);
    // Batches the last full sync drew with render to RAM (0 without it).
    uint32_t renderToRAMBatches = 0;
    // Replays the pair's TMEM loads and resolves the textures of its draw tiles (running indices
    // across the pairs of one full sync: `loadRecordCursor`, `drawTileCursor`).
    void loadPairTextures(FramebufferPair& pair);
    // Rectangle auto-alignment of the pair's 2D draws after its last 3D projection.
    void alignRectangles(FramebufferPair& pair, uint32_t width);
    // Before a display list: CPU writes into framebuffers since the last check become WriteChanges
    // (or discard the framebuffer when a quarter of it or more changed).
    void checkFramebufferRAMChanges();
    void pushReturnAddress(const uint8_t* position) { callStack.push_back(position); }
    // The last pushed position, or null when the stack is empty.
    const uint8_t* popReturnAddress();
    // The extended display-list commands.
    void setExtendedOpcode(uint8_t opcode);
    void disableExtendedOpcode();
    void setRefreshRateOverride(uint16_t rate) { extended.refreshRateOverride = rate; }
    void setRenderToRAMOverride(int8_t value) { extended.renderToRAMOverride = value; }
    // The 16-bit command value / 1024.
    void setDitherNoiseStrength(float strength) { extended.ditherNoiseStrength = strength; }
    void setDirectAddressing(bool on) { extended.directAddressing = on; }
    // (x, y) in quarter pixels.
    void setScreenVector(int16_t x, int16_t y);
    // Writes the 8 MiB of RDRAM to `path`; a file that cannot be opened or written is reported on
    // standard error (false).
    bool dumpRAM(const std::filesystem::path& path) const;

    // What the last full sync asked of the texture side, in order (the cache, when there is one,
    // received the same through the texture manager): tiles decoded from TMEM (hashTMEM of the
    // tile) or sampled raw from the whole TMEM image (`raw`), uses of hashes the tiles already
    // held, and the palettes of reinterpreted tile copies (raw TMEM keys of their ranges).
    struct TextureRequests {
        struct Upload {
            uint32_t tmemOffset = 0;
            uint32_t bytes = 0;
            uint32_t width = 0;
            uint32_t height = 0;
            uint64_t hash = 0;
            bool raw = false;
        };
        struct Use {
            uint64_t hash = 0;
            uint32_t width = 0;
            uint32_t height = 0;
        };
        struct TLUT {
            uint32_t tmemOffset = 0;
            uint32_t bytes = 0;
            uint64_t hash = 0;
        };
        std::vector<Upload> uploads;
        std::vector<Use> uses;
        std::vector<TLUT> tluts;
        void clear() {
            uploads.clear();
            uses.clear();
            tluts.clear();
        }
    };
    TextureRequests textureRequests;
    uint32_t loadRecordCursor = 0;
    uint32_t drawTileCursor = 0;
    // Framebuffers whose RAM-check bytes the current workload set (without render to RAM their
    // RAM hashes are taken at the full sync, so only later CPU writes count as changes).
    std::vector<uint32_t> framebuffersDrawn;

    // One video-interface tick: queues a present request when the VI changed, the CPU wrote into
    // the displayed framebuffer, the RDRAM image under the VI changed, or `presentEarly` (a full
    // sync shows its frame at once). While the debugger is paused the last workload and request
    // are queued again.
    void updateScreen(const VI& vi, bool presentEarly);
    // While the inspector's debugger holds the frame, graphics tasks run nothing.
    bool displayListProcessingSuspended() const { return debugger.paused; }
    // Rebuilds the multisampling-dependent parts after the antialiasing setting changed.
    void updateMultisampling();
    // One frame of the open inspector (developer mode, on this thread): under the present
    // queue's inspector lock, between the inspector's newFrame and endFrame, the free camera, the
    // draw-call picker, the "Game editor" window, the preset editors' windows and then the windows
    // of `inspectorWindows`; after the frame the changed configurations are handed over (see
    // Lumo/config_window.h). Nothing without an open inspector.
    void inspect();
    // Extra inspector windows of one frame (set by the host or its tools), drawn last.
    std::function<void(State&)> inspectorWindows;
    // A tool draws the debugger in a window of its own (inspectDebuggerWindow): the "Game editor"
    // then leaves the free camera, the picker and its "Debugger" tab to it.
    bool debuggerWindowed = false;
    // Texture dumping: on while the folder is not empty; the capture's set of hashes already
    // dumped is cleared when the inspector starts a dump, so every texture is dumped again.
    std::filesystem::path textureDumpFolder;
    std::unique_ptr<TextureManager> textureManager;

    // Draw-call cuts. The display-list side marks what changed; a draw that finds marks cuts the
    // pending triangles into a draw call and refreshes the marked parts of the draw status.
    void updateDrawStatusAttribute(DrawAttribute attribute) {
        changedAttributes |= 1u << uint32_t(attribute);
    }
    // Flushes when anything was marked; true then (the caller refreshes the draw status).
    bool flushIfAttributesChanged();
    // Cuts the pending triangles (if any) into a draw call of the current pair's last projection.
    void flush();
    void updateDrawStatus();
    void beginS2DCommand(uint64_t key);
    void endS2DCommand();
    // Draw completion at full sync, in this order: the texture tile pass, the draw pass (face
    // starts from the two counters' bases), and, once the buffers are prepared, the preset pass.
    void textureTilePass();
    void drawPass(uint32_t transformedFaceBase, uint32_t screenFaceBase);
    void presetPass();
    // The shader description flags of a draw (a tile that reads a framebuffer without a tile
    // copy marks `pair` as needing a sync).
    uint32_t renderFlags(const DrawStatus& status, int32_t projectionType, FramebufferPair* pair);
    void addEstimatedLight(Projection& projection);
    bool developerMode() const;
    // The preset libraries, edited by the inspector and read by the preset pass: draw-call
    // presets pick draws and name materials, which may bring light presets. The scene library is
    // only edited, saved and loaded.
    DrawCallLibrary drawCallLibrary;
    PresetLibrary<PresetLights> lightsLibrary;
    PresetLibrary<PresetMaterial> materialLibrary;
    PresetLibrary<PresetScene> sceneLibrary;
    // Their editors (drawn by the inspector's preset windows).
    PresetEditors presetEditors;

    // The workload being filled (the workload queue's write slot).
    Workload& currentWorkload();
    // The pair the draws go to. A list that draws before it set a colour image gets a pair for
    // the display processor's current colour image, and (with `ensureProjection`) a pair without
    // projections a screen (triangle) projection, so there is always one to append to.
    FramebufferPair& currentFramebufferPair(bool ensureProjection = true);

    // Given at construction.
    uint8_t* rdramBase = nullptr;
    GuestMemoryView rdram;
    uint32_t* miInterrupt = nullptr;
    InterruptCallback checkInterrupts = nullptr;
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;
    std::unordered_map<uint64_t, bool> textureMap;
    FramebufferManager framebufferManager;
    FramebufferChangePool framebufferChangePool;
    uint64_t frameCounter = 0; // texture eviction

    DrawStatus drawStatus;
    uint32_t changedAttributes = AllDrawAttributes;

    // The running S2D command group.
    uint32_t s2dPairIndex = 0;
    uint32_t s2dProjectionIndex = 0;
    uint32_t s2dFirstCall = 0;
    uint32_t s2dCallCount = 0;
    uint64_t s2dKey = 0; // opaque: a display-list position or a texture key, 0 included
    bool s2dRunning = false;
    // The sprite microcode's object buffer and texture status words (object texture commands).
    ObjectTextureState objectTextures;
    bool extendedModeRun = false;

    bool lightsPresent = false;
    std::vector<FramebufferOperation> pendingOperations;
    std::vector<uint32_t> pendingDiscardedAddresses;
    std::vector<const uint8_t*> callStack;
    // The auxiliary words of the display-list commands that take more than 64 bits.
    uint32_t rdpHalf1 = 0;
    uint32_t rdpHalf2 = 0;
    std::vector<Framebuffer*> framebuffersChangedInRAM;

    // Light estimation (set by the inspector).
    float lightIntensity = 1.5f;
    float lightDistance = 25000.0f;
    bool estimateLights = false;
    bool overrideRSPLightDiffuseMix = false;
    float rspLightDiffuseMix = 1.0f;

    uint32_t displayListAddress = 0;
    uint64_t displayListCounter = 0;
    bool framebuffersWrittenToRAM = true;
    uint32_t lastWorkloadCursor = 0;

    // Screen-update bookkeeping.
    VI lastScreenVI;
    uint64_t displayedRAMHash = 0;
    VIHistory viHistory;
    uint32_t viRepeatCount = 0;

    // The inspector's debugger; its settings block is copied into every workload it submits (and
    // into the last one again at every paused screen update), with the view limits it sets.
    DebuggerInspector debugger;
    // The cursor of the previous inspector frame (the free camera's mouse control).
    CursorPosition cursorPosition;
    // Copies the debugger's settings block into the workload and hands its pair and draw-call
    // limits to the workload queue.
    void applyDebuggerSettings(Workload& workload);
    // The inspector changed the user configuration; the application saves it once the workload
    // side has taken it over.
    bool userConfigChangedByInspector = false;

    ProfilingTimer displayListTimer{120};
    ProfilingTimer updateScreenTimer{120};
    ProfilingTimer viChangedTimer{120};

    SetupRecord ext;
    uint64_t workloadCounter = 0;
    uint64_t presentCounter = 0;
    uint64_t lastScreenWorkloadId = 0;
    uint64_t screenUpdateRequests = 0; // requests queued by updateScreen
    uint32_t lastScreenWorkloadRepeats = 0;
    uint32_t sampleCountShift = 0;
    MultisamplingDesc multisampling{};
    bool usesHDR = false;

    ExtendedValues extended;

private:
    // The texture part of the draw status: the draw's tile records and its load range.
    void updateTextureTiles();

    // Texture keys computed since the last replayed load (TMEM changes only through those).
    struct TMEMHash {
        TileDescriptor tile;
        uint16_t width;
        uint16_t height;
        uint32_t tlut;
        bool raw;
        uint64_t hash;
    };
    std::vector<TMEMHash> tmemHashMemo_;
    // Render to RAM: set-up before the pair loop, and the closing step.
    void beginRenderToRAM();
    void beginRenderToRAMBatch();
    void endRenderToRAM();
    // Makes the render-to-RAM resources on first use; false without a device.
    bool ensureRenderToRAMResources();
    std::unique_ptr<RenderToRAMResources> renderToRAM_;
    std::unique_ptr<Workload> fallbackWorkload_;
};

} // namespace Lumo
