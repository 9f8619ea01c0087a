#pragma once
// STAND-IN until the theme lands with the widgets: the two theme colours the pulse
// colour mixes, with the theme's values. The theme work replaces this with
// `theme::get_theme_color`.
#include <cstdint>

namespace tavrinui::theme_standin {

inline constexpr uint32_t Secondary = 24;
inline constexpr uint32_t SecondaryL = 25;

// Red, green, blue, alpha of Secondary or SecondaryL (any other index: Secondary).
inline const uint8_t* get_theme_color(uint32_t color) {
    static constexpr uint8_t secondary[4] = {247, 158, 8, 255};
    static constexpr uint8_t secondary_l[4] = {255, 215, 148, 255};
    return color == SecondaryL ? secondary_l : secondary;
}

} // namespace tavrinui::theme_standin
