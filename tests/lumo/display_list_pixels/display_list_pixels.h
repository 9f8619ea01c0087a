// Display lists drawn the whole way on the machine's device: a frame state runs the list through
// the interpreter, its full sync hands the workload to a running workload queue, whose thread
// transforms the vertices on the GPU and draws the pairs at the configured resolution scale; the
// colour target of the list's image is read back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Lumo/buffer_uploader.h"
#include "Lumo/gbi.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/shared_resources.h"
#include "Lumo/texture_cache.h"
#include "dl_builder.h"
#include "frame_state_driver.h"
#include "vulkan_test_support.h"

namespace lumo_pixels {

constexpr uint32_t TextAddress = 0x10000;
constexpr uint32_t DataAddress = 0x20000;
constexpr uint32_t ListAddress = 0x40000;
constexpr uint32_t RecordAddress = 0x60000; // matrices, viewports, vertices
constexpr uint32_t TextureAddress = 0x80000;
constexpr uint32_t Image = 0x200000;
constexpr uint32_t ScreenWidth = 320;
constexpr uint32_t ScreenHeight = 240;

// A 4x4 matrix in the console's s15.16 layout (integer halves, then fraction halves), element
// (r, c) given as its 32-bit fixed-point value.
std::vector<uint8_t> fixedMatrix(const int32_t (&m)[4][4]);
// A viewport record: scale and translate in quarter pixels (z in the console's depth units).
std::vector<uint8_t> viewportRecord(int16_t sx, int16_t sy, int16_t sz, int16_t tx, int16_t ty, int16_t tz);
struct Vertex {
    int16_t x, y, z;
    int16_t s, t;
    uint8_t r, g, b, a;
};
std::vector<uint8_t> vertexRecords(const std::vector<Vertex>& vertices);

// The RGBA8 pixels of one drawn frame.
struct Frame {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    std::array<int, 4> at(int x, int y) const {
        const size_t i = (size_t(y) * width + size_t(x)) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
    // Saved as "<name>.png" in $LUMO_TEST_PNG_DIR (alpha made opaque).
    void save(const std::string& name) const;
};

class DisplayListPixels : public varnel::test::ValidatedVulkanTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Guest memory of the next frame (zeroed before each `draw` returns).
    struct Memory {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> consoleBytes;
        void put(uint32_t address, std::vector<uint8_t> bytes) {
            consoleBytes.emplace_back(address, std::move(bytes));
        }
    };
    // Runs `list` (which must end with a full sync; the end command is appended) under the family
    // `ucode` at resolution scale `scale`, the ubershaders only when `uberOnly`; the colour target
    // of `Image` (320 wide, 16-bit) read back.
    Frame draw(Lumo::GBIUCode ucode, const lumo_test::gbi::ListBuilder& list, const Memory& memory,
               float scale, bool uberOnly = false);
    // The same frame drawn once, then again once the raster shader cache has compiled what the
    // first drawing submitted: the second drawing, with the specialised shaders.
    Frame drawSpecialised(Lumo::GBIUCode ucode, const lumo_test::gbi::ListBuilder& list, const Memory& memory,
                          float scale);

    std::unique_ptr<Lumo::ShaderLibrary> library;
    std::unique_ptr<Lumo::RasterShaderCache> cache;
    std::unique_ptr<Lumo::RenderWorker> stateWorker, workloadWorker, reader;
    std::unique_ptr<Lumo::BufferUploader> stateUploaders[2], queueUploaders[3];
    std::unique_ptr<Lumo::RenderWorker> textureDirect, textureCopy;
    std::unique_ptr<Lumo::TextureCache> textureCache;
};

// The family-neutral start of a frame: colour image `Image`, whole scissor, a fill of the screen
// in `fill` (16-bit colour), then one cycle with blending off and the combine `combine`.
void beginFrame(lumo_test::gbi::ListBuilder& list, uint16_t fill, uint64_t combine,
                uint32_t otherModeLow = 0);

} // namespace lumo_pixels
