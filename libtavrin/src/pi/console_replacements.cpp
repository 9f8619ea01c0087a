// The cartridge and flash replacements of console-library routines, with the
// translated-code signature. They are defined once the translated-code contract
// header is part of the build.
#if __has_include("tavrin/translated.h")
#include "tavrin/translated.h"
#include "tavrin/detail/console_calls.hpp"

using namespace tavrin::detail;

extern "C" {

// Returns nothing itself: what the handler reads or produces has to pass through ctx and rdram,
// which lets routines with different parameters share this one signature.
void osCartRomInit_tavrin(uint8_t* rdram, tavrin_context* ctx) { cart_rom_init(rdram, ctx); }
void osDriveRomInit_tavrin(uint8_t* rdram, tavrin_context* ctx) { drive_rom_init(rdram, ctx); }
void osPiStartDma_tavrin(uint8_t* rdram, tavrin_context* ctx) { pi_start_dma(rdram, ctx); }
void osEPiStartDma_tavrin(uint8_t* rdram, tavrin_context* ctx) { epi_start_dma(rdram, ctx); }
void osEPiReadIo_tavrin(uint8_t* rdram, tavrin_context* ctx) { epi_read_io(rdram, ctx); }
// Neither memory nor ctx is used, because a raw transfer is not served. The name goes into the
// stub's message and tells which of the two raw routines was called.
void osPiRawStartDma_tavrin(uint8_t*, tavrin_context*) { tavrin::raw_dma_stub("osPiRawStartDma_tavrin"); }
void osEPiRawStartDma_tavrin(uint8_t*, tavrin_context*) { tavrin::raw_dma_stub("osEPiRawStartDma_tavrin"); }
// The begin and end calls are both empty, so no lock is held between them.
void pi_access_begin_tavrin(uint8_t*, tavrin_context*) {}
void pi_access_end_tavrin(uint8_t*, tavrin_context*) {}

void osFlashInit_tavrin(uint8_t* rdram, tavrin_context* ctx) { flash_init(rdram, ctx); }
void osFlashReadStatus_tavrin(uint8_t* rdram, tavrin_context* ctx) { flash_read_status(rdram, ctx); }
void osFlashReadId_tavrin(uint8_t* rdram, tavrin_context* ctx) { flash_read_id(rdram, ctx); }
void osFlashClearStatus_tavrin(uint8_t* rdram, tavrin_context* ctx) { flash_clear_status(rdram, ctx); }
// Shares its handler with the Through form below. The two differ only in the name they pass, so a
// change to the handler affects both.
void osFlashAllErase_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_all_erase_call(rdram, ctx, "osFlashAllErase_tavrin");
}
void osFlashAllEraseThrough_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_all_erase_call(rdram, ctx, "osFlashAllEraseThrough_tavrin");
}
// The sector erase is paired in the same way: one handler, with the name of the calling routine as
// the only difference.
void osFlashSectorErase_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_sector_erase_call(rdram, ctx, "osFlashSectorErase_tavrin");
}
void osFlashSectorEraseThrough_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    flash_sector_erase_call(rdram, ctx, "osFlashSectorEraseThrough_tavrin");
}
// Unlike the erase calls above, this one passes no name to its handler.
void osFlashCheckEraseEnd_tavrin(uint8_t* rdram, tavrin_context* ctx) { flash_check_erase_end(rdram, ctx); }
void osFlashWriteBuffer_tavrin(uint8_t* rdram, tavrin_context* ctx) { flash_write_buffer_call(rdram, ctx); }
void osFlashWriteArray_tavrin(uint8_t* rdram, tavrin_context* ctx) { flash_write_array_call(rdram, ctx); }
void osFlashReadArray_tavrin(uint8_t* rdram, tavrin_context* ctx) { flash_read_array_call(rdram, ctx); }
void osFlashChange_tavrin(uint8_t* rdram, tavrin_context* ctx) { flash_change(rdram, ctx); }

} // extern "C"
#endif
