#pragma once
// Save memory: one host buffer holding the whole save memory of the running game (in
// the cartridge's byte order), served to the game's SRAM and flash accesses and written
// to "saves/[<subfolder>/]<name>.bin" in the application folder by a writer thread that
// gathers bursts of changes into one write.
#include <cstdint>
#include <filesystem>
#include <string>

#include "tavrin/save_types.hpp"

namespace tavrin {

// Sets the save file for the game id (no subfolder), sizes the buffer for the running
// game's save type (get_save_type), loads the file and starts the writer thread.
void init_saves(uint8_t* rdram, const std::string& game_id);
// Writes what is pending to the current file, then switches to
// saves/<subfolder>/<name>.bin (name defaults to the game id) and loads it.
void change_save_file(const std::filesystem::path& subfolder, const std::string& name = {});
std::filesystem::path get_save_file_path();
// Stops the writer thread (it writes anything still pending first) and joins it.
void join_save_writer();

// Loads the current save file into the buffer: the main file when it has exactly the
// save size, else "<file>.bak" when that has, else whatever the main file (or the
// backup) holds read into a zero-filled buffer; nothing readable gives all zeros.
void load_save_file();
// Writes the buffer through the crash-safe replacement. False (after reporting) on any
// failure; the previous file then stays as it was.
bool write_save_file();

// Buffer access, each under the save mutex; out-of-range parts are dropped (reads give
// zero). All but the read wake the writer.
void save_write_from_guest(uint8_t* rdram, uint32_t vram, uint32_t offset, uint32_t count);
void save_read_to_guest(uint8_t* rdram, uint32_t vram, uint32_t offset, uint32_t count);
void save_write_bytes(const uint8_t* bytes, uint32_t offset, uint32_t count);
void save_fill(uint32_t offset, uint32_t length, uint8_t value);
// A copy of the whole buffer (for tests and tools).
void save_read_bytes(uint8_t* out, uint32_t offset, uint32_t count);
uint32_t save_buffer_size();

// Number of save files written successfully since the process started.
uint64_t save_file_write_count();

// Flash memory: 1024 pages of 128 bytes.
inline constexpr uint32_t flash_page_size = 128;
inline constexpr uint32_t flash_page_count = 1024;
inline constexpr uint32_t flash_id_high = 0x11118001u;
inline constexpr uint32_t flash_id_low = 0x00C2001Eu;

void flash_all_erase();
// 0, or -1 for a page above 1023 (nothing changes).
int32_t flash_sector_erase(uint32_t page);
// Copies 128 guest bytes into the page buffer and posts {queue, 0}.
void flash_write_buffer(uint8_t* rdram, uint32_t src_vram, uint32_t queue);
// Commits the page buffer to a page: 0, or -1 for a page above 1023.
int32_t flash_write_array(uint32_t page);
// Copies pages into guest memory (only pages that exist) and posts {queue, 0}.
int32_t flash_read_array(uint8_t* rdram, uint32_t first_page, uint32_t dest_vram, uint32_t page_count,
                         uint32_t queue);

} // namespace tavrin
