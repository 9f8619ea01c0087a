// Read-back support of the renderer's drawing tests: runs recorded work on a queue, copies a texture
// into a read-back buffer through a placed footprint and returns its bytes, and writes PNGs into
// $LUMO_TEST_PNG_DIR when it is set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "varnel/render_interface.h"

namespace lumo_test {

// Records into a fresh list of `queue`, executes it and waits for it.
void runAndWait(varnel::RenderDevice& device, varnel::RenderCommandQueue& queue,
                const std::function<void(varnel::RenderCommandList&)>& record);

// The first `bytes` bytes of a mapped read-back buffer.
std::vector<uint8_t> readBuffer(varnel::RenderBuffer& buffer, size_t bytes);

// Copies mip 0 of a 2D texture (tightly packed rows of `bytesPerPixel`) back to the host. The texture
// is left in the copy-source layout. Empty on failure.
std::vector<uint8_t> readTexture(varnel::RenderDevice& device, varnel::RenderCommandQueue& queue,
                                 varnel::RenderTexture& texture, uint32_t width, uint32_t height,
                                 uint32_t bytesPerPixel = 4);

// Swaps red and blue of 4-byte pixels (B8G8R8A8 <-> R8G8B8A8).
std::vector<uint8_t> swapRedBlue(std::vector<uint8_t> pixels);

// Writes RGBA8 pixels as "<name>.png" into $LUMO_TEST_PNG_DIR; returns the path, or empty when the
// variable is unset or the write failed.
std::string savePng(const std::string& name, uint32_t width, uint32_t height, const uint8_t* rgba);

// The bytes of a PNG file of RGBA8 pixels (empty on failure).
std::vector<uint8_t> encodePng(uint32_t width, uint32_t height, const uint8_t* rgba);

// Copies mip `mip` of a texture into a buffer laid out as `rowWidth` texels (or, for block-
// compressed formats, texels in blocks of 4) per row, and returns its first `bytes` bytes.
std::vector<uint8_t> readTextureMip(varnel::RenderDevice& device, varnel::RenderCommandQueue& queue,
                                    varnel::RenderTexture& texture, uint32_t mip, uint32_t width,
                                    uint32_t height, uint32_t rowWidth, size_t bytes);

// Writes RGBA8 pixels to `path`.
bool writePngFile(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgba);

} // namespace lumo_test
