#pragma once
// Recording doubles for what input calls outside itself (UI, settings, runtime, and
// the SDL calls that need a display or sensors). Installed on construction, the real
// services restored on destruction. Settings and answers are plain fields the test sets.
#include <array>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <SDL.h>

#include "tavrininput/testing.hpp"

namespace tavrininput::testing {

class RecordingServices {
public:
    RecordingServices();
    ~RecordingServices();
    RecordingServices(const RecordingServices&) = delete;
    RecordingServices& operator=(const RecordingServices&) = delete;

    // Answers.
    bool context_captures = false;
    bool mouse_active = true;
    bool game_started = false;
    bool has_mouse_sensitivity = true;
    double mouse_sensitivity = 0.0;
    double gyro_sensitivity = 100.0;
    double joystick_deadzone = 0.0;
    bool has_rumble_strength = true;
    double rumble_strength = 100.0;
    // Sensors each controller reports, by default none.
    bool has_gyro = false;
    bool has_accel = false;
    // The keyboard SDL would report; `modifiers` its modifier state.
    std::array<uint8_t, SDL_NUM_SCANCODES> keys{};
    uint16_t modifiers = 0;

    // Records.
    std::vector<SDL_Event> queued;
    int fullscreen_toggles = 0;
    int quits = 0;
    int quit_prompts = 0;
    int mouse_switches = 0;
    int mod_menu_updates = 0;
    std::vector<std::list<std::filesystem::path>> drops;
    std::vector<std::pair<SDL_SensorType, bool>> sensors_enabled;
    std::vector<bool> cursor_shown;
    std::vector<bool> relative_mode;

    // Event types of `queued`, in order.
    std::vector<uint32_t> queued_types() const;
    void clear_records();

private:
    std::mutex mutex_; // the records may be written from the thread that runs the pump
};

} // namespace tavrininput::testing
