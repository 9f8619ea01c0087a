// The cartridge calls of the console OS, with the translated-code signature; their
// bodies are in tavrin/detail/console_calls.hpp.
#include "tavrin/detail/console_calls.hpp"
#include "tavrin/translated.h"

using namespace tavrin::detail;

extern "C" {

// C linkage keeps the name unmangled, so translated code can link to it directly. The handler gets
// rdram and ctx as they came.
void osCartRomInit_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    cart_rom_init(rdram, ctx);
}
void osDriveRomInit_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    drive_rom_init(rdram, ctx);
}
void osPiStartDma_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    pi_start_dma(rdram, ctx);
}
void osEPiStartDma_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    epi_start_dma(rdram, ctx);
}
void osEPiReadIo_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    epi_read_io(rdram, ctx);
}
// Ignores both parameters: the stub needs only the name for its message, then closes the
// application.
void osPiRawStartDma_tavrin(uint8_t*, tavrin_context*) {
    tavrin::raw_dma_stub("osPiRawStartDma_tavrin");
}
void osEPiRawStartDma_tavrin(uint8_t*, tavrin_context*) {
    tavrin::raw_dma_stub("osEPiRawStartDma_tavrin");
}
// Does nothing, so the caller continues with memory and ctx unchanged.
void pi_access_begin_tavrin(uint8_t*, tavrin_context*) {}
void pi_access_end_tavrin(uint8_t*, tavrin_context*) {}

} // extern "C"
