/*
 * Emulates the cartridge's flash on top of the shared save buffer, in units of pages. A write
 * takes two steps: the data is first copied from guest memory into one page buffer, then committed
 * to a page. Erasing fills with 0xFF, and page numbers past the end are refused or cut off.
 */
#include <algorithm>
#include <array>

#include "tavrin/detail/console_calls.hpp"
#include "tavrin/diagnostics.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/saves.hpp"
#include "vireomodern/external_messages.hpp"

namespace tavrin {

namespace {
// Data handed to the flash before it is committed to a page; console threads only.
std::array<uint8_t, flash_page_size> page_buffer{};
} // namespace

void detail::flash_not_allowed(const char* replacement_name) {
    tavrin::diagnostics::message("Attempted to use FlashRAM saving with other save type");
    tavrin::diagnostics::quick_exit("libtavrin/src/flash", __LINE__, replacement_name, 1);
}

void flash_all_erase() {
    save_fill(0, flash_page_size * flash_page_count, 0xFF);
}

int32_t flash_sector_erase(uint32_t page) {
    if (page >= flash_page_count) return -1;
    save_fill(page * flash_page_size, flash_page_size, 0xFF);
    return 0;
}

void flash_write_buffer(uint8_t* rdram, uint32_t src_vram, uint32_t queue) {
    copy_from_guest(rdram, src_vram, std::span<uint8_t>(page_buffer.data(), flash_page_size));
    vireomodern::enqueue_external_message(queue, 0, false, true);
}

int32_t flash_write_array(uint32_t page) {
    if (page >= flash_page_count) return -1;
    // The page buffer is not cleared, so a second call without a new buffer write stores the same
    // data again.
    save_write_bytes(page_buffer.data(), page * flash_page_size, flash_page_size);
    return 0;
}

int32_t flash_read_array(uint8_t* rdram, uint32_t first_page, uint32_t dest_vram, uint32_t page_count,
                         uint32_t queue) {
    // Checking the start first keeps the unsigned subtraction from wrapping. Five pages asked for
    // from two before the end give two.
    const uint32_t pages =
        first_page >= flash_page_count ? 0 : std::min(page_count, flash_page_count - first_page);
    if (pages > 0)
        save_read_to_guest(rdram, dest_vram, first_page * flash_page_size, pages * flash_page_size);
    vireomodern::enqueue_external_message(queue, 0, false, true);
    return 0;
}

} // namespace tavrin
