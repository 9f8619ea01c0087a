// The flash calls of the console OS, with the translated-code signature; their bodies are
// in tavrin/detail/console_calls.hpp.
#include "tavrin/detail/console_calls.hpp"
#include "tavrin/translated.h"

using namespace tavrin::detail;

extern "C" {

// The wrappers have C linkage, so translated code can link to them by their plain names. Each has
// the same two-parameter signature and returns nothing, so arguments and results can pass only
// through the context and guest memory.
void osFlashInit_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_init(rdram, ctx);
}
void osFlashReadStatus_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_read_status(rdram, ctx);
}
void osFlashReadId_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_read_id(rdram, ctx);
}
void osFlashClearStatus_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_clear_status(rdram, ctx);
}
void osFlashAllErase_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_all_erase_call(rdram, ctx, "osFlashAllErase_tavrin");
}
// Runs the same body as `osFlashAllErase_tavrin`; only the name passed along differs, so a change
// to that body affects both calls.
void osFlashAllEraseThrough_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_all_erase_call(rdram, ctx, "osFlashAllEraseThrough_tavrin");
}
void osFlashSectorErase_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_sector_erase_call(rdram, ctx, "osFlashSectorErase_tavrin");
}
// Shares its body with `osFlashSectorErase_tavrin` in the same way, and the name tells the body
// which of the two was called.
void osFlashSectorEraseThrough_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_sector_erase_call(rdram, ctx, "osFlashSectorEraseThrough_tavrin");
}
void osFlashCheckEraseEnd_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_check_erase_end(rdram, ctx);
}
void osFlashWriteBuffer_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_write_buffer_call(rdram, ctx);
}
void osFlashWriteArray_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_write_array_call(rdram, ctx);
}
void osFlashReadArray_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_read_array_call(rdram, ctx);
}
void osFlashChange_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_change(rdram, ctx);
}

} // extern "C"
