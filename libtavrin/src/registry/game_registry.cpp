/*
 * Keeps the table of known games and decides which cartridge images may be used for them. A file
 * picked by the user is padded, brought to big-endian order, hashed and stored in the config
 * folder only if its digest equals the one registered for the game; the stored copy is hashed
 * again before it is handed to the ROM store. The registry and the set of valid ids have a mutex
 * each, while the mod-system table and the save type are atomics. Selecting an image does not mark
 * the game valid: that takes `set_rom_valid` or a new `check_stored_roms`.
 */
#include "tavrin/game_registry.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include <xxhash.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tavrin/diagnostics.hpp"
#include "tavrin/files.hpp"
#include "tavrin/mod_system.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/pi.hpp"

namespace fs = std::filesystem;

namespace tavrin {

namespace {

// Guards the map and the order list together, so that each listed id has its map entry. Lookups
// hand out copies, which stay usable after the lock is gone.
std::mutex registry_mutex;
std::unordered_map<std::string, GameEntry>& registry() {
    static std::unordered_map<std::string, GameEntry> games;
    return games;
}
// The ids of `registry()` in registration order.
std::vector<std::string>& registration_order() {
    static std::vector<std::string> ids;
    return ids;
}

std::mutex valid_mutex;
std::set<std::string> valid_roms;

std::atomic<uint32_t> running_save_type{0};

fs::path stored_rom_path(const std::string& game_id) {
    return get_config_path() / (game_id + ".z64");
}

// Writes the image to "<id>.z64.temp", checks every step, flushes it to disk and
// renames it over the stored copy.
bool write_stored_rom(const fs::path& path, const std::vector<uint8_t>& image) {
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, opening the file below
    // fails and reports it.
    if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
    {
        std::ofstream out = open_output_file_with_backup(path, std::ios::binary);
        if (!out.is_open()) return false;
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // Closing flushes the stream's buffer, so a late write error shows in `fail()` before the
        // rename can replace the stored copy.
        out.close();
        if (out.fail()) {
            discard_output_file_with_backup(path);
            return false;
        }
    }
    if (!finalize_output_file_with_backup(path, ec)) {
        std::fprintf(stderr, "Could not store the game image %s: %s\n", path.c_str(), ec.message().c_str());
        return false;
    }
    // The user can always select the image again: no backup of the previous copy is kept.
    fs::remove(backup_path_of(path), ec);
    return true;
}

} // namespace

// An entry without a display name ends the process. The first registration of an id wins: a second
// one changes neither the map nor the order, though its mod id is still passed on.
void register_game(const GameEntry& entry) {
    if (entry.display_name.empty()) {
        tavrin::diagnostics::message("Game display name was not set.");
        tavrin::diagnostics::quick_exit("libtavrin/src/registry", __LINE__, "register_game", 1);
    }
    {
        std::lock_guard lock(registry_mutex);
        if (registry().try_emplace(entry.game_id, entry).second)
            registration_order().push_back(entry.game_id);
    }
    // Called without the registry lock, so the callback may use the registry itself. The entry is
    // inserted before the table is read, and `set_mod_system` stores the table before it reads the
    // entries; whichever runs second therefore reports the id. When both overlap, the callback can
    // get the same id twice.
    if (!entry.mod_game_id.empty() && mod_system().add_game_id != nullptr)
        mod_system().add_game_id(entry.mod_game_id);
}

namespace {

std::atomic<const mod_system_callbacks_t*> registered_mod_system{nullptr};

} // namespace

void set_mod_system(const mod_system_callbacks_t& callbacks) {
    // Kept for the life of the process: a thread may still be calling through an earlier copy.
    registered_mod_system.store(new mod_system_callbacks_t(callbacks), std::memory_order_release);
    if (callbacks.add_game_id == nullptr) return;
    for (const GameEntry& entry : registered_games()) {
        if (!entry.mod_game_id.empty()) callbacks.add_game_id(entry.mod_game_id);
    }
}

// Before a mod system is set this returns an empty table, so callers test only the callback they
// want, not the table.
const mod_system_callbacks_t& mod_system() {
    static const mod_system_callbacks_t none{};
    const mod_system_callbacks_t* callbacks = registered_mod_system.load(std::memory_order_acquire);
    return callbacks != nullptr ? *callbacks : none;
}

std::optional<GameEntry> find_game(const std::string& game_id) {
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(game_id);
    if (it == registry().end()) return std::nullopt;
    return it->second;
}

std::vector<GameEntry> registered_games() {
    std::lock_guard lock(registry_mutex);
    std::vector<GameEntry> games;
    games.reserve(registration_order().size());
    // `at` cannot throw here, because an id enters the list only after its map insertion succeeded
    // under the same lock.
    for (const std::string& id : registration_order())
        games.push_back(registry().at(id));
    return games;
}

// The digest depends on byte order and padding, so an image must be normalised before its digest
// is compared with a registered one.
uint64_t rom_digest(std::span<const uint8_t> image) {
    return XXH3_64bits(image.data(), image.size());
}

// Recognises the order by the first word alone: 80 37 12 40 is big-endian, 37 80 40 12 has the
// bytes of each halfword swapped, and 40 12 37 80 has the whole word reversed.
RomByteOrder detect_rom_byte_order(std::span<const uint8_t> image) {
    if (image.size() < 4) return RomByteOrder::Unknown;
    const uint8_t* b = image.data();
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) return RomByteOrder::BigEndian;
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) return RomByteOrder::HalfwordSwapped;
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) return RomByteOrder::WordReversed;
    return RomByteOrder::Unknown;
}

// Converts in place to big-endian; an image of big-endian or unknown order is left alone. Up to
// three bytes after the last whole word stay as they are, which is why `select_rom` pads first.
void normalize_rom_byte_order(std::span<uint8_t> image, RomByteOrder order) {
    if (order != RomByteOrder::HalfwordSwapped && order != RomByteOrder::WordReversed) return;
    uint8_t* p = image.data();
    const size_t words = image.size() / 4;
    size_t i = 0;
#if defined(__SSE2__)
    // 16 bytes at a time: swap the bytes of each halfword; for a word reversal also
    // swap the two halfwords of each word first.
    for (; i + 4 <= words; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 4));
        if (order == RomByteOrder::WordReversed) {
            // 0xB1 picks the halfwords in the order 1, 0, 3, 2. The bytes 40 12 37 80 become 37 80
            // 40 12, and the byte swap below then gives 80 37 12 40.
            v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        }
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 4), v);
    }
#endif
    // Takes the zero to three words left by the vector loop, or the whole image without SSE2. For
    // a halfword swap, 37 80 40 12 loads on a little-endian host as 0x12408037, becomes 0x40123780
    // and is stored as 80 37 12 40.
    for (; i < words; ++i) {
        uint32_t v;
        std::memcpy(&v, p + i * 4, 4);
        v = order == RomByteOrder::WordReversed ? __builtin_bswap32(v)
                                                : ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
        std::memcpy(p + i * 4, &v, 4);
    }
}

RomValidationError select_rom(const fs::path& file, const std::string& game_id) {
    std::optional<GameEntry> entry = find_game(game_id);
    if (!entry) return RomValidationError::OtherError;

    std::vector<uint8_t> image;
    std::error_code ec;
    if (read_whole_file(file, image, ec) != FileReadResult::Ok || image.empty())
        return RomValidationError::FailedToOpen;

    // Rounds the size up to a whole word with zeros: 5 bytes give (5 + 3) & ~3 = 8. The padding
    // counts in the digest and is stored with the image.
    image.resize((image.size() + 3) & ~size_t{3}, 0);
    const RomByteOrder order = detect_rom_byte_order(image);
    if (order == RomByteOrder::Unknown) return RomValidationError::NotARom;
    normalize_rom_byte_order(image, order);

    // The digest alone decides acceptance; the header checks below only choose which error the
    // user sees.
    if (rom_digest(image) == entry->rom_hash) {
        return write_stored_rom(stored_rom_path(game_id), image) ? RomValidationError::Good
                                                                 : RomValidationError::OtherError;
    }
    // Too short to hold a cartridge header with the internal name: not an image at all.
    if (image.size() < 32 + entry->internal_name.size()) return RomValidationError::NotARom;
    // Without a registered name there is nothing to compare, so any image with a known byte order
    // and enough length is reported as a wrong version.
    if (entry->internal_name.empty()) return RomValidationError::IncorrectVersion;
    if (std::memcmp(image.data() + 32, entry->internal_name.data(), entry->internal_name.size()) == 0) {
        return RomValidationError::IncorrectVersion;
    }
    return RomValidationError::IncorrectRom;
}

namespace {

// Reads and checks the stored copy. Deletes it only when it was read whole and its
// digest differs.
bool read_checked_stored_rom(const GameEntry& entry, std::vector<uint8_t>& image) {
    const fs::path path = stored_rom_path(entry.game_id);
    std::error_code error;
    switch (read_whole_file(path, image, error)) {
    case FileReadResult::Missing:
        return false;
    case FileReadResult::Error:
        std::fprintf(stderr, "Could not read the stored game image %s: %s; it is kept\n", path.c_str(),
                     error.message().c_str());
        return false;
    case FileReadResult::Ok:
        break;
    }
    if (rom_digest(image) == entry.rom_hash) return true;
    std::error_code ec;
    fs::remove(path, ec);
    return false;
}

} // namespace

// Reads and hashes the whole file on each call, and through the helper removes a copy whose digest
// differs.
bool check_stored_rom(const GameEntry& entry) {
    std::vector<uint8_t> image;
    return read_checked_stored_rom(entry, image);
}

bool load_stored_rom(const std::string& game_id) {
    std::optional<GameEntry> entry = find_game(game_id);
    if (!entry) return false;
    std::vector<uint8_t> image;
    if (!read_checked_stored_rom(*entry, image)) return false;
    set_rom_contents(std::move(image));
    return true;
}

// Answers from the remembered set without touching the disk, so a file changed since the last
// check is not noticed here.
bool is_rom_valid(const std::string& game_id) {
    std::lock_guard lock(valid_mutex);
    return valid_roms.contains(game_id);
}

void set_rom_valid(const std::string& game_id, bool valid) {
    std::lock_guard lock(valid_mutex);
    if (valid) {
        valid_roms.insert(game_id);
    } else {
        valid_roms.erase(game_id);
    }
}

// The entries are copied first so that the registry stays unlocked during the slow file reads. A
// game whose copy fails the check also loses an earlier valid mark.
void check_stored_roms() {
    std::vector<GameEntry> games;
    {
        std::lock_guard lock(registry_mutex);
        for (const auto& [id, entry] : registry())
            games.push_back(entry);
    }
    for (const GameEntry& entry : games)
        set_rom_valid(entry.game_id, check_stored_rom(entry));
}

// Must be set before `init_saves`, which sizes the save buffer from it.
void set_save_type(uint32_t save_type) {
    running_save_type.store(save_type, std::memory_order_release);
}
uint32_t get_save_type() {
    return running_save_type.load(std::memory_order_acquire);
}
bool eeprom_allowed() {
    return save_type_allows_eeprom(get_save_type());
}
bool sram_allowed() {
    return save_type_allows_sram(get_save_type());
}
bool flashram_allowed() {
    return save_type_allows_flash(get_save_type());
}

} // namespace tavrin
