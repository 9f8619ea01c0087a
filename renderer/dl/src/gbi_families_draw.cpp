// The family constants and the entries that reach the drawing side: images, other mode,
// triangles and the 2D-object commands, by the field layout of each family.
#include <initializer_list>
#include <utility>

#include "Lumo/gbi.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"
#include "gbi_command_handlers.h"

namespace Lumo::gbi_handlers {

namespace {

using ConstantList = std::initializer_list<std::pair<const uint32_t, uint32_t>>;

// Key: 1 projection, 3 load and 5 push matrix parameter bits; 7 smooth shading; 8 front-face
// and 10 both-faces culling; the other keys are carried but not read.
constexpr ConstantList F3DStyleConstants = {{0, 0},      {1, 0x1},    {2, 0},      {3, 0x2},
                                            {4, 0},      {5, 0x4},    {6, 0x2},    {7, 0x200},
                                            {8, 0x1000}, {9, 0x2000}, {10, 0x3000}};
constexpr ConstantList F3DEX2StyleConstants = {{0, 0},     {1, 0x4},   {2, 0},     {3, 0x2},
                                               {4, 0},     {5, 0x1},   {6, 0},     {7, 0x200000},
                                               {8, 0x200}, {9, 0x400}, {10, 0x600}};

} // namespace

void setFamilyConstants(GBI* gbi, bool f3dex2Style) {
    const ConstantList list = f3dex2Style ? F3DEX2StyleConstants : F3DStyleConstants;
    gbi->constants.clear();
    gbi->constants.insert(list.begin(), list.end());
}

void installImageCommands(GBI*) {}
void installOtherModeF3D(GBI*) {}
void installOtherModeF3DEX2(GBI*) {}
void installTrianglesF3D(GBI*) {}
void installFourTriangles(GBI*) {}
void installTrianglesVariantC(GBI*) {}
void installTrianglesF3DEX(GBI*) {}
void installTrianglesF3DEX2(GBI*) {}
void installObjectCommands(GBI*, bool) {}
void clearObjectState(State*) {}
void installExtendedDisplayProcessorCommands(GBIHandler*) {}
void installExtendedDrawCommands(GBIHandler*) {}

} // namespace Lumo::gbi_handlers
