#pragma once
// Cartridge access: the ROM store that holds the game image, the copies from it into
// guest memory, and the peripheral-interface DMA that the game's cartridge and SRAM
// transfers go through.
#include <cstdint>
#include <span>
#include <vector>

namespace tavrin {

// Console addresses of the PI handles the runtime keeps in its reserved guest area.
inline constexpr uint32_t cart_handle_address = 0x80800000u;
inline constexpr uint32_t drive_handle_address = 0x8080005Cu;
inline constexpr uint32_t flash_handle_address = 0x808000B8u;

// Physical address regions of the DMA core.
inline constexpr uint32_t sram_base_physical = 0x08000000u;
inline constexpr uint32_t rom_base_physical = 0x10000000u;

// Takes the image over (big-endian cartridge order), freeing the previous one. Called
// only while no console thread runs.
void set_rom_contents(std::vector<uint8_t>&& rom);
std::span<const uint8_t> get_rom();
bool is_rom_loaded();

// Copies `length` ROM bytes from the physical address on into guest memory at `vram`
// (byte i to (vram + i) ^ 3). Bytes past the end of the image read as zero.
void read_rom(uint8_t* rdram, uint32_t vram, uint32_t physical_address, uint32_t length);
void read_rom_word(uint8_t* rdram, uint32_t vram, uint32_t physical_address);

// The DMA core. Direction 0 reads from the device into guest memory, anything else
// writes guest memory to the device. Completed transfers post {queue, 0} as an
// external message (requeue on a full queue); unknown regions warn and post nothing.
void do_dma(uint8_t* rdram, uint32_t completion_queue, uint32_t vram, uint32_t physical_address,
            uint32_t size, uint32_t direction);

// Writes the cartridge / drive PI handle record into guest memory and returns its
// console address.
uint32_t write_cart_handle(uint8_t* rdram);
uint32_t write_drive_handle(uint8_t* rdram);

// Reads one ROM word through a handle (osEPiReadIo): physical = (handle base | device
// address) & 0x1FFFFFFF; only ROM addresses are served.
void pi_read_io(uint8_t* rdram, uint32_t handle_vram, uint32_t device_address, uint32_t dest_vram);

// The raw-DMA routines are not served: they report and end the program.
[[noreturn]] void raw_dma_stub(const char* replacement_name);

} // namespace tavrin
