#pragma once
#include <cstdint>

namespace tavrin {

// Save memory kinds a game may use; the value is stored in the game entry.
enum class SaveType : uint32_t {
    None = 0,
    Eeprom4k = 1,  // 512 bytes
    Eeprom16k = 2, // 2048 bytes
    Sram = 3,      // 32 KiB
    FlashRam = 4,  // 128 KiB
    AllowAll = 5,  // 128 KiB; EEPROM, SRAM and flash
};

// Size in bytes of the save memory of a save type (0 for None and unknown values).
constexpr uint32_t get_save_size(uint32_t save_type) {
    switch (save_type) {
    case 1:
        return 512;
    case 2:
        return 2048;
    case 3:
        return 32768;
    case 4:
        return 131072;
    case 5:
        return 131072;
    default:
        return 0;
    }
}
constexpr uint32_t get_save_size(SaveType save_type) {
    return get_save_size(static_cast<uint32_t>(save_type));
}

constexpr bool save_type_allows_eeprom(uint32_t v) {
    return v == 1 || v == 2 || v == 5;
}
constexpr bool save_type_allows_sram(uint32_t v) {
    return v == 3 || v == 5;
}
constexpr bool save_type_allows_flash(uint32_t v) {
    return v == 4 || v == 5;
}

} // namespace tavrin
