#pragma once
// The program's icon as PNG bytes (drawn by the build): the game's thumbnail and the
// window icon.
#include <cstddef>
#include <cstdint>

extern "C" const uint8_t pellvane_icon_png[];
extern "C" const size_t pellvane_icon_png_size;
