// The family set-ups, the display-processor entries of every table and the extended command
// table. Each set-up fills its family's constants; the families' own command handlers and
// reset callbacks are written here as the command sets are built.
#include <initializer_list>
#include <utility>

#include "Lumo/gbi.h"

namespace Lumo {

namespace {

void noOp(State*, DisplayList**) {}

using ConstantList = std::initializer_list<std::pair<const uint32_t, uint32_t>>;

// Key: 1 projection, 3 load and 5 push matrix parameter bits; 7 smooth shading; 8 front-face
// and 10 both-faces culling; the other keys are carried but not read.
constexpr ConstantList F3DStyleConstants = {{0, 0},      {1, 0x1},    {2, 0},      {3, 0x2},
                                            {4, 0},      {5, 0x4},    {6, 0x2},    {7, 0x200},
                                            {8, 0x1000}, {9, 0x2000}, {10, 0x3000}};
constexpr ConstantList F3DEX2StyleConstants = {{0, 0},     {1, 0x4},   {2, 0},     {3, 0x2},
                                               {4, 0},     {5, 0x1},   {6, 0},     {7, 0x200000},
                                               {8, 0x200}, {9, 0x400}, {10, 0x600}};

void setConstants(GBI* gbi, ConstantList list) {
    gbi->constants.clear();
    gbi->constants.insert(list.begin(), list.end());
}

} // namespace

void setupF3D(GBI* gbi) {
    setConstants(gbi, F3DStyleConstants);
}
void setupF3DVariantA(GBI* gbi) {
    setupF3D(gbi);
}
void setupF3DVariantB(GBI* gbi) {
    setupF3D(gbi);
}
void setupF3DVariantC(GBI* gbi) {
    setupF3D(gbi);
}
void setupF3DEX(GBI* gbi) {
    setConstants(gbi, F3DStyleConstants);
}
void setupF3DEX2(GBI* gbi) {
    setConstants(gbi, F3DEX2StyleConstants);
}
void setupF3DZEX2(GBI* gbi) {
    setupF3DEX2(gbi);
}
void setupS2DEX(GBI* gbi) {
    setConstants(gbi, F3DStyleConstants);
}
void setupS2DEX2(GBI* gbi) {
    setConstants(gbi, F3DEX2StyleConstants);
}
void setupL3DEX2(GBI* gbi) {
    setupF3DEX2(gbi);
}

GBIHandler extendedCommandTable[ExtendedCommandCount] = {};

void setupExtendedCommands() {
    // Commands 0 and 1 have no effect.
    extendedCommandTable[0] = noOp;
    extendedCommandTable[1] = noOp;
}

void dispatchExtendedCommand(State* state, DisplayList** position) {
    const uint32_t id = (*position)->bitsW0(0, 24);
    if (id >= ExtendedCommandCount) return;
    if (GBIHandler handler = extendedCommandTable[id]) handler(state, position);
}

} // namespace Lumo
