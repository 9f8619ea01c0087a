/*
 * Serves the game's cartridge and save-memory transfers from host memory. do_dma picks the source
 * or target by physical address, copies the data before it returns and then posts a message to the
 * completion queue. ROM reads come from rom_store, which set_rom_contents fills, and save
 * transfers go through the save buffer. Single-word reads take their base address from a handle in
 * guest memory that write_cart_handle or write_drive_handle has set up.
 */
#include "tavrin/pi.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tavrin/diagnostics.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/saves.hpp"
#include "vireomodern/external_messages.hpp"

namespace tavrin {

namespace {

std::vector<uint8_t> rom_store;

[[noreturn]] void sram_not_allowed() {
    tavrin::diagnostics::message("Attempted to use SRAM saving with other save type");
    tavrin::diagnostics::quick_exit("libtavrin/src/pi", __LINE__, "do_dma", 1);
}

// Clamps a save-memory transfer to the buffer; warns when it had to.
uint32_t clamp_sram(uint32_t offset, uint32_t size, const char* what) {
    const uint32_t save_size = save_buffer_size();
    // Testing offset first keeps the subtraction from wrapping. With a save size of 0x8000, offset
    // 0x7FF0 and size 0x20, only 0x10 bytes are inside.
    const uint32_t inside = offset >= save_size ? 0 : std::min(size, save_size - offset);
    if (inside != size) {
        std::fprintf(stderr,
                     "[WARN] SRAM DMA %s outside the save memory (offset 0x%08X, size 0x%X, save size 0x%X); "
                     "clamped\n",
                     what, offset, size, save_size);
    }
    return inside;
}

} // namespace

void set_rom_contents(std::vector<uint8_t>&& rom) {
    // The old image stays alive in this local until the function returns. Spans handed out earlier
    // by get_rom() point into it and must not be used after that.
    std::vector<uint8_t> old = std::move(rom_store);
    rom_store = std::move(rom);
}

std::span<const uint8_t> get_rom() {
    return {rom_store.data(), rom_store.size()};
}

bool is_rom_loaded() {
    return !rom_store.empty();
}

void read_rom(uint8_t* rdram, uint32_t vram, uint32_t physical_address, uint32_t length) {
    const uint64_t offset = physical_address - rom_base_physical;
    const uint64_t available = offset < rom_store.size() ? rom_store.size() - offset : 0;
    // Bytes past the end of the image read as zero. For an image of 0x1000 bytes, a read of 0x20
    // at offset 0xFF0 copies 0x10 bytes and clears the other 0x10.
    const uint32_t inside = static_cast<uint32_t>(std::min<uint64_t>(length, available));
    if (inside > 0) copy_to_guest(rdram, vram, std::span<const uint8_t>(rom_store.data() + offset, inside));
    if (inside < length) fill_guest(rdram, vram + inside, 0, length - inside);
}

void read_rom_word(uint8_t* rdram, uint32_t vram, uint32_t physical_address) {
    read_rom(rdram, vram, physical_address, 4);
}

void do_dma(uint8_t* rdram, uint32_t completion_queue, uint32_t vram, uint32_t physical_address,
            uint32_t size, uint32_t direction) {
    if (direction == 0) {
        // The ROM test comes first because the save-memory test below has no upper bound and
        // relies on ROM addresses being gone by then.
        if (physical_address >= rom_base_physical) {
            read_rom(rdram, vram, physical_address, size);
        } else if (physical_address >= sram_base_physical) {
            if (!sram_allowed()) sram_not_allowed();
            const uint32_t offset = physical_address - sram_base_physical;
            const uint32_t inside = clamp_sram(offset, size, "read");
            save_read_to_guest(rdram, vram, offset, inside);
            // Clears the part the save memory could not supply, so the game does not find old data
            // there.
            if (inside < size) fill_guest(rdram, vram + inside, 0, size - inside);
        } else {
            std::fprintf(stderr, "[WARN] PI DMA read from unknown region, phys address 0x%08X\n",
                         physical_address);
            return;
        }
    } else {
        if (physical_address >= rom_base_physical) {
            tavrin::diagnostics::fatal("ROM DMA write unimplemented", "libtavrin/src/pi", __LINE__, "do_dma");
        } else if (physical_address >= sram_base_physical) {
            if (!sram_allowed()) sram_not_allowed();
            const uint32_t offset = physical_address - sram_base_physical;
            const uint32_t inside = clamp_sram(offset, size, "write");
            // Only the part inside the save memory is written; the rest of the request is dropped.
            save_write_from_guest(rdram, vram, offset, inside);
        } else {
            std::fprintf(stderr, "[WARN] PI DMA write to unknown region, phys address 0x%08X\n",
                         physical_address);
            return;
        }
    }
    // Sent after the copy, so a thread waiting on the queue finds the data in place. The
    // unknown-region branches return earlier and send nothing.
    vireomodern::enqueue_external_message(completion_queue, 0, false, true);
}

namespace {
// Writes just these three fields and leaves the rest of the handle as it was. The base at 0xC is
// the one pi_read_io reads back.
uint32_t write_handle(uint8_t* rdram, uint32_t at, uint8_t type, uint8_t domain, uint32_t base) {
    write_u8(rdram, at + 4, type);
    write_u8(rdram, at + 9, domain);
    write_u32(rdram, at + 0xC, base);
    return at;
}
} // namespace

uint32_t write_cart_handle(uint8_t* rdram) {
    return write_handle(rdram, cart_handle_address, 0, 0, 0xB0000000u);
}

uint32_t write_drive_handle(uint8_t* rdram) {
    return write_handle(rdram, drive_handle_address, 1, 0, 0xA6000000u);
}

void pi_read_io(uint8_t* rdram, uint32_t handle_vram, uint32_t device_address, uint32_t dest_vram) {
    const uint32_t base = read_u32(rdram, handle_vram + 0xC);
    // The mask drops the top three address bits: base 0xB0000000 with device address 0x40 gives
    // 0x10000040. An address below the ROM base leaves the destination untouched.
    const uint32_t physical = (base | device_address) & 0x1FFFFFFFu;
    if (physical >= rom_base_physical) read_rom_word(rdram, dest_vram, physical);
}

// Shows the message before it ends the process, as the game would otherwise go on without the data
// it asked for.
void raw_dma_stub(const char* replacement_name) {
    std::string text = std::string("Stub `") + replacement_name +
                       "` function called!\n"
                       "The console routine that calls it was not identified in the translated game, so the "
                       "transfer it asked for cannot be served.\n"
                       "Please report this problem, together with the game and the steps that lead to it.\n"
                       "The application will close now, bye and good luck!";
    tavrin::diagnostics::message(text.c_str());
    tavrin::diagnostics::quick_exit("libtavrin/src/pi", __LINE__, replacement_name, 1);
}

} // namespace tavrin
