// The display processor's model: what the display processor holds in its registers and in its
// 4 KiB texture memory (TMEM) while it draws. It draws nothing itself: setters keep the state and
// mark the frame state's draw attributes; texture loads are recorded into the current workload
// (with the framebuffer bookkeeping that must happen in command order) and written into TMEM
// only when the frame state replays them at full sync; the rectangle path turns fill and texture
// rectangles into draw data.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Lumo/fixed_rect.h"
#include "Lumo/framebuffer_manager.h"
#include "Lumo/math_types.h"
#include "Lumo/workload.h"

namespace Lumo {

struct GBI;
class State;

class RDP {
public:
    static constexpr uint32_t TMEMSize = 4096;
    static constexpr uint32_t TMEMWords = TMEMSize / 8;
    static constexpr int32_t StackSize = 16;

    // An image in RDRAM: colour, depth or texture source. One row holds (width << siz) >> 1 bytes.
    using Image = RDPImage;

    // Realignment of rectangles and scissors for wide screens, in 10.2 fixed point. An origin
    // below 2048 moves an x coordinate by (colour image width * origin) >> 8 quarter pixels, so
    // 1024 stands for the whole width of the colour image.
    struct Alignment {
        uint16_t originLeft = 2048;
        uint16_t originRight = 2048;
        int32_t offsetLeft = 0;
        int32_t offsetTop = 0;
        int32_t offsetRight = 0;
        int32_t offsetBottom = 0;
        int32_t minX = INT32_MIN;
        int32_t minY = INT32_MIN;
        int32_t maxX = INT32_MAX;
        int32_t maxY = INT32_MAX;
        bool operator==(const Alignment&) const = default;
    };

    // The set-other-mode words: `high` the 24 parameter bits of the first word, `low` the second.
    struct OtherMode {
        uint32_t low = 0;
        uint32_t high = 0;
    };

    // What a replacement-key lookup hashes after the image bytes, and where the key goes.
    struct ReplacementInfo {
        uint8_t siz = 0;
        uint8_t fmt = 0;
        uint16_t load = 0;
        uint16_t palette = 0;
        uint64_t* key = nullptr;
    };

    // The eight stack depths, in the order they are kept.
    enum Stack : int32_t {
        CombineStack = 0,
        EnvColorStack = 1,
        PrimColorStack = 2, // prim LOD moves with it
        PrimDepthStack = 3,
        BlendColorStack = 4,
        FogColorStack = 5,
        FillColorStack = 6,
        ScissorStack = 7,
        StackCount = 8,
    };

    explicit RDP(State* state);
    RDP(const RDP&) = delete;
    RDP& operator=(const RDP&) = delete;

    // Stacks to depth 1 with their first entries cleared, the first scissor over the whole
    // 8192 x 8192 area, the raw command carry counters cleared; then resetExtended. TMEM, the
    // images, tiles, tile textures and load table are left as they are.
    void reset();
    // What extended display lists may change for one frame: first scissor origins, extended
    // flags, both alignments and the rectangle mode. Runs at every full sync.
    void resetExtended();

    // Images. Addresses are masked to 24 bits, or to 31 bits when bit 31 is set and the frame
    // state's extended addressing is on.
    uint32_t maskAddress(uint32_t address) const;
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    // Before every draw: opens a new framebuffer pair when the colour or depth image changed.
    void updateFramebufferPair();
    // Closes the current pair when [start, end) reads the rows of its colour (or depth) image
    // drawn so far; the next draw then opens a new pair.
    void checkFramebufferOverlap(uint32_t start, uint32_t end);

    // Tiles.
    void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette,
                 uint8_t cmt, uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts);
    void setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void setTileTexture(uint8_t tile, uint64_t key);
    void clearTileTexture(uint8_t tile);

    // Load commands: store the coordinates, check, record a LoadOperation in the current
    // workload and do its framebuffer bookkeeping. A load with an inverted range or a source
    // outside the readable guest memory is not recorded.
    void loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);
    void loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // With `checkOnly` the framebuffer bookkeeping of a load, otherwise its TMEM write (the
    // full-sync replay). A write whose source is not readable writes nothing.
    void loadTileOperation(const TileDescriptor& descriptor, const Image& image, bool checkOnly);
    void loadBlockOperation(const TileDescriptor& descriptor, const Image& image, bool checkOnly);
    void loadTLUTOperation(const TileDescriptor& descriptor, const Image& image, bool checkOnly);
    // The replay of one recorded load: kept in the load table at its descriptor's tmem, then
    // written into TMEM.
    void replayLoad(const LoadOperation& load);
    // Tells the framebuffer manager which TMEM words now come from a framebuffer.
    void registerFramebufferLoad(uint16_t tmem, uint32_t tmemWords, uint32_t wrapMask, uint32_t start,
                                 uint32_t end, uint32_t lineTexels, uint32_t rows, bool split, bool makeTile);
    // Whether a framebuffer holds this tile's image (sprite and background commands).
    bool checkTileFramebuffer(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // Whether a replacement texture exists for this tile's image; the key is written through
    // `info.key` unless the range is inverted or not readable.
    bool checkTileReplacement(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt,
                              const ReplacementInfo& info);

    // Modes and colours.
    void setOtherMode(uint32_t high, uint32_t low);
    void setCombine(uint64_t combine);
    void pushCombine();
    void popCombine();
    void setEnvColor(uint32_t rgba);
    void pushEnvColor();
    void popEnvColor();
    void setPrimColor(uint8_t lodFraction, uint8_t minLevel, uint32_t rgba);
    void pushPrimColor();
    void popPrimColor();
    void setBlendColor(uint32_t rgba);
    void pushBlendColor();
    void popBlendColor();
    void setFogColor(uint32_t rgba);
    void pushFogColor();
    void popFogColor();
    void setFillColor(uint32_t color);
    void pushFillColor();
    void popFillColor();
    void setPrimDepth(uint16_t z, uint16_t dz);
    void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                    const Alignment& alignment);
    void pushScissor();
    void popScissor();
    void setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5);
    void setKeyR(uint8_t center, uint8_t scale, uint16_t width);
    void setKeyGB(uint8_t centerG, uint8_t scaleG, uint16_t widthG, uint8_t centerB, uint8_t scaleB);
    void setRectAlignment(const Alignment& alignment) { rectAlignment = alignment; }
    void setScissorAlignment(const Alignment& alignment) { scissorAlignment = alignment; }
    void setRectMode(uint8_t mode) { rectMode = mode; }
    void setExtendedUpscale(bool on);
    void setExtendedFilter(uint8_t filter);
    void setExtendedLOD(bool on);
    // x moved by the colour image's width share of `origin` (quarter pixels) when origin < 2048.
    int32_t applyOrigin(int32_t x, uint16_t origin) const;

    // Rectangles (10.2 fixed point; texture coordinates s10.5, steps s5.10).
    void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const Alignment& alignment);
    void textureRectangle(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s,
                          int16_t t, int16_t dsdx, int16_t dtdy, bool flip);
    void textureRectangle(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s,
                          int16_t t, int16_t dsdx, int16_t dtdy, bool flip, const Alignment& alignment);
    void drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx,
                  int16_t dtdy, bool flip, const Alignment& alignment);
    // Grows the sampled bounds of the pending draw's texture tiles by one point.
    void extendTextureBounds(float s, float t);
    // Screen-space triangles of raw command lists: `count` x 3 vertices of positions (x, y in
    // pixels, z, w), texture coordinates (s, t) and colours (r, g, b, a), drawn with `tile` and
    // `levels` + 1 tiles into a Triangle projection. The texture bounds are left alone.
    void drawTriangles(uint32_t count, const float* positions, const float* texcoords, const float* colors,
                       uint8_t tile, uint8_t levels);

    // The current entries of the stacks, as the frame state copies them into its draw status.
    uint64_t currentCombine() const { return combine[depths[CombineStack] - 1]; }
    const float4& currentEnvColor() const { return envColor[depths[EnvColorStack] - 1]; }
    const float4& currentPrimColor() const { return primColor[depths[PrimColorStack] - 1]; }
    const float4& currentPrimLOD() const { return primLOD[depths[PrimColorStack] - 1]; }
    const float4& currentPrimDepth() const { return primDepth[depths[PrimDepthStack] - 1]; }
    const float4& currentBlendColor() const { return blendColor[depths[BlendColorStack] - 1]; }
    const float4& currentFogColor() const { return fogColor[depths[FogColorStack] - 1]; }
    uint32_t currentFillColor() const { return fillColor[depths[FillColorStack] - 1]; }
    const FixedRect& currentScissor() const { return scissor[depths[ScissorStack] - 1]; }
    uint8_t currentScissorMode() const { return scissorMode[depths[ScissorStack] - 1]; }
    uint16_t currentScissorOriginLeft() const { return scissorOriginLeft[depths[ScissorStack] - 1]; }
    uint16_t currentScissorOriginRight() const { return scissorOriginRight[depths[ScissorStack] - 1]; }
    // The cycle type of the other mode (0 one-cycle, 1 two-cycle, 2 copy, 3 fill).
    uint32_t cycleType() const { return (otherMode.high >> 20) & 3u; }

    // The record, in this order: TMEM first (texture capture reads it through this object).
    uint8_t tmem[TMEMSize] = {};
    Image textureImage;
    TileDescriptor tiles[8];
    uint64_t tileTextures[8] = {}; // per tile, a texture key used instead of TMEM (0 = none)
    Image colorImage;
    bool colorImageChanged = false;
    uint32_t depthImageAddress = 0;
    bool depthImageChanged = false;
    Alignment rectAlignment;
    Alignment scissorAlignment;
    uint8_t rectMode = 0;
    uint16_t scissorOriginLeft[StackSize] = {};
    uint16_t scissorOriginRight[StackSize] = {};
    uint8_t extendedFlags = 0; // bit 0 upscale, bits 1-2 filter, bit 3 texture LOD
    // Per TMEM word, the last replayed load whose descriptor's tmem is that word.
    LoadOperation tmemLoads[TMEMWords];
    State* state = nullptr;
    OtherMode otherMode;
    uint64_t combine[StackSize] = {}; // low word: the command's first word
    float4 envColor[StackSize];
    float4 primColor[StackSize];
    float4 primLOD[StackSize]; // LOD fraction / 256, minimum level / 32
    float4 primDepth[StackSize];
    float4 blendColor[StackSize];
    float4 fogColor[StackSize];
    uint32_t fillColor[StackSize] = {};
    FixedRect scissor[StackSize];
    uint8_t scissorMode[StackSize] = {};
    int32_t depths[StackCount] = {1, 1, 1, 1, 1, 1, 1, 1};
    int32_t convertK[6] = {};
    float keyCenter[4] = {};
    float keyScale[4] = {};
    // Raw triangle scratch of the RDP command decoding.
    std::vector<const uint8_t*> triangleCommands;
    std::vector<float> trianglePositions;
    std::vector<float> triangleColors;
    std::vector<float> triangleTexcoords;
    // The framebuffer-backed TMEM nodes inserted by the last framebuffer load.
    std::vector<FramebufferManager::TMEMRange*> insertedTMEMNodes;

    // The raw command path: the command table of raw display-processor lists, the length of each
    // raw command in 8-byte words by opcode & 0x3F (entries 64 to 255 follow the same rule), and
    // the carry of a command split across two calls.
    static constexpr std::array<uint8_t, 256> makeCommandLengths() {
        std::array<uint8_t, 256> lengths{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t length = 1;
            if ((i & 0xFE) == 0x24) {
                length = 2; // texture rectangles
            } else if ((i & 0xF8) == 0x08) {
                // Triangles: edges, then shade, texture and depth coefficients.
                length = uint8_t(4 + ((i & 4) ? 8 : 0) + ((i & 2) ? 8 : 0) + ((i & 1) ? 2 : 0));
            }
            lengths[i] = length;
        }
        return lengths;
    }
    GBI* gbi = nullptr;
    std::array<uint8_t, 256> commandLengths = makeCommandLengths();
    alignas(8) uint8_t commandBuffer[256] = {};
    uint32_t commandBufferFilled = 0;
    uint32_t commandBufferMissing = 0;
    // Takes the raw command table from the interpreter's microcode manager.
    void loadGBI();

private:
    void mark(uint32_t attribute);
    // The same, with the loading descriptor's line width (TMEM words) for the manager's nodes.
    void registerFramebufferLoad(uint16_t tmem, uint32_t tmemWords, uint32_t wrapMask, uint32_t start,
                                 uint32_t end, uint32_t lineTexels, uint32_t rows, bool split, bool makeTile,
                                 uint16_t line);
    bool developerMode() const;
    bool copyWithGPU() const;
    // Host pointer of guest bytes [start, end) (whole host words around them), or null when
    // they are not all readable.
    const uint8_t* readable(uint64_t start, uint64_t end) const;
    template <typename T> void pushStack(T* stack, Stack which);
    bool popStack(Stack which);
};

// The host's dummy fill workload: clears the 320 x 240 16-bit video buffer at `address` without a
// display list (display-list timing, colour image, fill cycle, one fill rectangle, full sync).
void runDummyFillWorkload(State& state, uint32_t address);

} // namespace Lumo
