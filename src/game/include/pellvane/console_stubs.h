#pragma once
// Replacements of game routines named by their addresses in this game: they answer as the
// routines would for what the port needs (nothing, 0 or 1), or take the VI scale that
// the renderer handles itself. The game module names them in the slots of the routines.
#include "tavrin/translated.h"

#ifdef __cplusplus
extern "C" {
#endif

void stub_vi_scale_8007E820_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_return_0_80061E90_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_return_0_80062E10_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_return_0_8007E120_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_return_1_8007FD80_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_return_1_80080530_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_return_1_80080C4C_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_return_1_80081070_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_return_1_80081360_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_return_1_80081520_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_return_1_800817C0_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_800619E0_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_80061A90_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_80061B30_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_80061B60_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_80062D30_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_80062E30_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_80063A20_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_80063A40_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_80065090_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_8007DF2C_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_8007E100_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_8007E220_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_80087C80_tavrin(uint8_t* rdram, tavrin_context* ctx);

#ifdef __cplusplus
}
#endif
