/*
 * Fixed answers for game routines that the port does not run. The functions share no state and
 * need no order of calls. None uses guest memory or looks at its arguments: those with an answer
 * hand a constant to set_result, and the others have empty bodies. C linkage keeps the names
 * exactly as the header declares them, so C code can refer to them too.
 */
#include "pellvane/console_stubs.h"

#include "tavrin/console_call.hpp"

using namespace tavrin::call;

extern "C" {

// The VI scale of this game: the renderer scales the picture itself.
void stub_vi_scale_8007E820_tavrin(uint8_t*, tavrin_context*) {}

void stub_return_0_80061E90_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, 0);
}
void stub_return_0_80062E10_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, 0);
}
void stub_return_0_8007E120_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, 0);
}
void stub_return_1_8007FD80_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, 1);
}
void stub_return_1_80080530_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, 1);
}
void stub_return_1_80080C4C_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, 1);
}
void stub_return_1_80081070_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, 1);
}
void stub_return_1_80081360_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, 1);
}
void stub_return_1_80081520_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, 1);
}
void stub_return_1_800817C0_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, 1);
}
// Empty bodies leave the whole context as it was, so a caller that reads v0 afterwards gets the
// value from before the call. A routine whose result matters needs one of the set_result forms
// above.
void stub_800619E0_tavrin(uint8_t*, tavrin_context*) {}
void stub_80061A90_tavrin(uint8_t*, tavrin_context*) {}
void stub_80061B30_tavrin(uint8_t*, tavrin_context*) {}
void stub_80061B60_tavrin(uint8_t*, tavrin_context*) {}
void stub_80062D30_tavrin(uint8_t*, tavrin_context*) {}
void stub_80062E30_tavrin(uint8_t*, tavrin_context*) {}
void stub_80063A20_tavrin(uint8_t*, tavrin_context*) {}
void stub_80063A40_tavrin(uint8_t*, tavrin_context*) {}
void stub_80065090_tavrin(uint8_t*, tavrin_context*) {}
void stub_8007DF2C_tavrin(uint8_t*, tavrin_context*) {}
void stub_8007E100_tavrin(uint8_t*, tavrin_context*) {}
void stub_8007E220_tavrin(uint8_t*, tavrin_context*) {}
void stub_80087C80_tavrin(uint8_t*, tavrin_context*) {}

} // extern "C"
