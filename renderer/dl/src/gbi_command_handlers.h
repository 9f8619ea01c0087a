// Command handlers that several microcode families share: control flow, auxiliary words, image
// commands, the move-word tables and the extended control command. Each family's set-up places
// them at its own opcodes.
#pragma once

#include <cstdint>

#include "Lumo/display_list.h"
#include "Lumo/gbi.h"

namespace Lumo::gbi_handlers {

void noOp(State* state, DisplayList** position);

// Display-list call (bit 16 of w0 clear) or branch (set) to the segmented address in w1.
void displayList(State* state, DisplayList** position);
// Returns to the last caller, or ends the list when the call stack is empty.
void endDisplayList(State* state, DisplayList** position);
void setHalf1(State* state, DisplayList** position);
void setHalf2(State* state, DisplayList** position);
// Selects the microcode at w1 (text) and the first auxiliary word (data).
void loadMicrocode(State* state, DisplayList** position);

// The family constants: the F3D-style list or the F3DEX2-style one (the map is refilled).
void setFamilyConstants(GBI* gbi, bool f3dex2Style);

// The drawing-side entries, by field layout: the image commands (0xFD to 0xFF); set other mode
// with the F3D layout (0xB9, 0xBA) and the F3DEX2 one (0xE2, 0xE3, 0xEF); the triangle commands
// of F3D (0xB5, 0xBF), the four-triangle command (0xB1), those of variant C (0xB1, 0xB5, 0xBF),
// of F3DEX (0xB1, 0xB5, 0xBF) and of F3DEX2 (0x05 to 0x07).
void installImageCommands(GBI* gbi);
void installOtherModeF3D(GBI* gbi);
void installOtherModeF3DEX2(GBI* gbi);
void installTrianglesF3D(GBI* gbi);
void installFourTriangles(GBI* gbi);
void installTrianglesVariantC(GBI* gbi);
void installTrianglesF3DEX(GBI* gbi);
void installTrianglesF3DEX2(GBI* gbi);

// The 2D-object commands of S2DEX (0x01, 0x02, 0xC1 to 0xC4) or of S2DEX2 (0x05 to 0x0A), and
// the 2D-object state that S2DEX2 clears at its resets.
void installObjectCommands(GBI* gbi, bool s2dex2);
void clearObjectState(State* state);

// The extended commands that the display-processor decoder handles, and those that draw or
// change the other mode through the RSP (10, 11, 25, 26).
void installExtendedDisplayProcessorCommands(GBIHandler* table);
void installExtendedDrawCommands(GBIHandler* table);

// Shared by F3DEX and the F3DEX2 families: branch on depth (address in the first auxiliary
// word) and modify vertex.
void branchZ(State* state, DisplayList** position);
void modifyVertexEX(State* state, DisplayList** position);

// Move word of the F3D-style families (index in bits 0-7, offset in bits 8-23) and of the
// F3DEX2-style ones (index in bits 16-23, offset in bits 0-15); the 2D families ignore index 8.
void moveWordF3D(State* state, DisplayList** position);
void moveWordS2DEX(State* state, DisplayList** position);
void moveWordF3DEX2(State* state, DisplayList** position);
void moveWordS2DEX2(State* state, DisplayList** position);

// The extended control command: enables or disables the extended set, or writes a flag,
// branches or calls, when w0 carries the magic.
void extendedControl(State* state, DisplayList** position);

// Redirects the list to the segmented address (pushing the current position first for a call).
// A target outside readable guest memory is not followed (one line in developer mode).
bool redirect(State* state, DisplayList** position, uint32_t segmented, bool call, const char* command);
// One diagnostic line in developer mode.
void reportIgnored(State* state, const char* command, uint32_t address);

} // namespace Lumo::gbi_handlers
