// The debugger's tree of framebuffer pairs, their projections and draw calls, and the details of
// one draw call. The texts are built by pure functions (tested without ImGui); the tree draws
// them inside the "Debugger" tab and writes only draw-call highlight colours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Lumo/debugger_inspector.h"
#include "Lumo/fixed_rect.h"
#include "Lumo/math_types.h"

namespace Lumo {

struct FramebufferPair;
struct FramebufferOperation;
struct Projection;
struct DrawCall;
struct RSPViewport;
struct TransformGroup;

// A pair's details below its header: addresses, flush reason, both images and draw areas.
std::vector<DebuggerLine> pairDetailLines(const FramebufferPair& pair);
// The lines of one framebuffer operation; the first is the kind's name (drawn on the node's line).
std::vector<DebuggerLine> framebufferOperationLines(const FramebufferOperation& operation);
// The viewport in quarter pixels from the RSP viewport and its four clip ratios, corners ordered.
FixedRect viewportRect(const RSPViewport& viewport, const int16_t clipRatios[4]);
// "0x%08X (POS %u ... EDIT %u)".
std::string matrixGroupLine(const TransformGroup& group);
// A projection's lines: the scissor and, for viewport projections, the viewport, matrix group and
// the three matrices. Indices past the workload's arrays leave those lines out.
std::vector<DebuggerLine> projectionLines(const Workload& workload, const Projection& projection);

// Draw-call details.
// "Create draw call mod": the key of the draw as presets match it (tile copies and zero hashes
// give no slot, at most eight), and the created flag.
void createDrawCallMod(const DrawCall& call, const Workload& workload, DrawCallKey& key, bool& created);
// "Draw Attributes Changed" and the names of bits 0 to 27 (nothing for an empty mask).
std::vector<DebuggerLine> changedAttributeLines(uint32_t mask);
// The rectangle lines of a Rectangle projection's draw call.
std::vector<DebuggerLine> rectangleLines(const DrawCall& call);
// "Vertex contents" (viewport projections) and "Triangle contents" (others), rows [firstRow,
// firstRow + rowCount); they stop at the first row that reaches past the workload's arrays, and
// the row counts say where that is.
uint32_t vertexContentRows(const DrawCall& call, const Workload& workload);
uint32_t triangleContentRows(const DrawCall& call, const Workload& workload);
std::vector<DebuggerLine> vertexContentLines(const DrawCall& call, const Workload& workload,
                                             uint32_t firstRow = 0, uint32_t rowCount = UINT32_MAX);
std::vector<DebuggerLine> triangleContentLines(const DrawCall& call, const Workload& workload,
                                               uint32_t firstRow = 0, uint32_t rowCount = UINT32_MAX);
// Blender cycles used (1 one-cycle, 2 two-cycle, 0 copy and fill) and computed (used with force
// blender, else one fewer, not below 0).
struct BlenderCycles {
    int used = 0;
    int computed = 0;
};
BlenderCycles blenderCycles(uint32_t otherModeLow, uint32_t otherModeHigh);
// The contents of the "Other mode low" node.
std::vector<DebuggerLine> otherModeLowLines(uint32_t otherModeLow, uint32_t otherModeHigh);
// The fill colour as floats: 32-bit colour images hold RGBA8, others RGBA5551 in the low half.
float4 fillColorFloats(uint32_t fillColor, uint8_t colorSiz);
// The replacement editor's shift for a draw: 0 for copy cycles or point filtering, else 2.
uint32_t replacementShift(uint32_t otherModeHigh);

struct LoadOperation;
struct TextureTileRecord;
// The contents of a "Load operation #n:" node: texture image, tile descriptor and the load itself
// (types 3 and above show only "Type:").
std::vector<DebuggerLine> loadOperationLines(const LoadOperation& load);
// The descriptor lines of a "Texture tile #n:" node, with the texcoord range when it is not empty.
std::vector<DebuggerLine> textureTileLines(const TextureTileRecord& tile);
// Writes a dump file whole (truncating); false when it cannot be opened or written. Nothing for an
// empty path (a cancelled dialog).
bool writeDumpFile(const std::filesystem::path& path, const void* data, size_t size);

// The debugger's pair tree, with the draw-call details under each open call.
void inspectPairTree(DebuggerInspector& debugger, Workload& workload, const FramebufferManager* framebuffers,
                     TextureCache* textureCache, DrawCallKey& key, bool& created);

} // namespace Lumo
