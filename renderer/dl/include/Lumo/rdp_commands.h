// The display processor's command handlers: the decoding of every display-processor command word
// (the same in every microcode family and in raw command lists), the raw triangles, the extended
// commands that only touch the display processor, and the sprite microcode's object texture and
// background commands, which turn console records into ordinary display-processor work.
#pragma once

#include <cstdint>

#include "Lumo/display_list.h"

namespace Lumo {

class State;

// Full sync: hands the workload over, then raises the display-processor interrupt.
void rdpFullSync(State* state, DisplayList** position);
// The display-list texture rectangles: three commands (the command, then s and t, then the steps
// in the second words of the two after it); the handler steps over the two.
void rdpTextureRectangle(State* state, DisplayList** position);
void rdpTextureRectangleFlip(State* state, DisplayList** position);
// The raw texture rectangles: two words, the second holding s, t, dsdx and dtdy.
void rdpRawTextureRectangle(State* state, DisplayList** position);
void rdpRawTextureRectangleFlip(State* state, DisplayList** position);
// Raw triangles (raw opcodes 0x08 to 0x0F): edges and the shade, texture and depth coefficients
// the opcode's low bits announce, in 4 to 22 words.
void rdpRawTriangle(State* state, DisplayList** position);

// The extended commands whose only effect is on the display processor, by sub-op (w0[0..23]).
// Commands of 16 or 24 bytes step the position over their extra words.
void extendedTextureRectangle(State* state, DisplayList** position); // 2, 24 bytes
void extendedFillRectangle(State* state, DisplayList** position);    // 3, 16 bytes
void extendedSetScissor(State* state, DisplayList** position);       // 5, 16 bytes
void extendedSetRectAlign(State* state, DisplayList** position);     // 6, 16 bytes
void extendedSetScissorAlign(State* state, DisplayList** position);  // 8, 24 bytes
void extendedSetUpscale(State* state, DisplayList** position);       // 14
void extendedSetFilter(State* state, DisplayList** position);        // 15
void extendedSetLOD(State* state, DisplayList** position);           // 16
void extendedPushScissor(State* state, DisplayList** position);      // 23
void extendedPopScissor(State* state, DisplayList** position);       // 24
void extendedPushCombine(State* state, DisplayList** position);      // 27
void extendedPopCombine(State* state, DisplayList** position);       // 28
void extendedPushEnvColor(State* state, DisplayList** position);     // 31
void extendedPopEnvColor(State* state, DisplayList** position);      // 32
void extendedPushBlendColor(State* state, DisplayList** position);   // 33
void extendedPopBlendColor(State* state, DisplayList** position);    // 34
void extendedPushFogColor(State* state, DisplayList** position);     // 35
void extendedPopFogColor(State* state, DisplayList** position);      // 36
void extendedPushFillColor(State* state, DisplayList** position);    // 37
void extendedPopFillColor(State* state, DisplayList** position);     // 38
void extendedPushPrimColor(State* state, DisplayList** position);    // 39
void extendedPopPrimColor(State* state, DisplayList** position);     // 40
void extendedSetRectMode(State* state, DisplayList** position);      // 51
// Writes the handlers above into an extended command table (entries 2 to 51) and leaves the
// other entries as they are.
void installExtendedRDPCommands(GBIHandler* table, uint32_t count);

// The sprite microcode's commands (the families install them at their own opcodes).
// Object texture load (alone or with a sprite or rectangle, which are not drawn here): copies the
// object texture record into the object buffer and loads it unless its status says it is loaded.
void s2dObjectLoadTexture(State* state, DisplayList** position);
// The background drawn at 1:1 in strips of its rows per load.
void s2dCopyBackground(State* state, DisplayList** position);
// The scaled background, cut into the strips that fit texture memory.
void s2dScaledBackground(State* state, DisplayList** position);

// The sprite microcode's object state: the last object record copied by an object texture
// command and the four status words that say which textures are loaded.
struct ObjectTextureState {
    static constexpr uint32_t BufferBytes = 256;
    static constexpr uint32_t StatusWords = 4;
    uint8_t buffer[BufferBytes] = {};
    uint32_t status[StatusWords] = {};
    void clear() { *this = ObjectTextureState(); }
};

// The load of the object texture record in `objects.buffer` (24 bytes, console layout): checks and
// updates the record's status word, then sets the texture image and tile 7 and runs the load its
// type names.
void loadObjectTexture(State* state, ObjectTextureState& objects);

} // namespace Lumo
