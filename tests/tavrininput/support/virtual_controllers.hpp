#pragma once
// SDL without a display (dummy video driver) and SDL virtual game controllers: this
// machine has no physical controller. Virtual controllers report no serial and no sensors.
#include <atomic>
#include <cstdint>
#include <string>

#include <SDL.h>

namespace tavrininput::testing {

// Initialises SDL's events, joystick and game-controller subsystems for the test's life.
class SdlSession {
public:
    SdlSession();
    ~SdlSession();
    SdlSession(const SdlSession&) = delete;
    SdlSession& operator=(const SdlSession&) = delete;
};

struct MotorLog {
    std::atomic<uint16_t> low{0};
    std::atomic<uint16_t> high{0};
    std::atomic<int> calls{0};
};

struct VirtualControllerOptions {
    uint16_t vendor = 1118;
    uint16_t product = 2821;
    std::string name = "Virtual Pad";
    // When set, the controller accepts rumble and records the motor values here.
    MotorLog* motors = nullptr;
};

// One attached virtual game controller with every button and axis, opened as a game
// controller. Detaches on destruction.
class VirtualController {
public:
    explicit VirtualController(const VirtualControllerOptions& options = {});
    ~VirtualController();
    VirtualController(const VirtualController&) = delete;
    VirtualController& operator=(const VirtualController&) = delete;

    int device_index() const { return device_index_; }
    SDL_JoystickID instance_id() const { return instance_id_; }
    SDL_GameController* controller() const { return controller_; }
    SDL_Joystick* joystick() const { return joystick_; }

    void set_button(SDL_GameControllerButton button, bool down);
    void set_axis(SDL_GameControllerAxis axis, int16_t value);
    // Closes the game controller and detaches the device.
    void detach();

private:
    int device_index_ = -1;
    SDL_JoystickID instance_id_ = -1;
    SDL_GameController* controller_ = nullptr;
    SDL_Joystick* joystick_ = nullptr;
    MotorLog* motors_ = nullptr;
};

// A synthetic event as the pump would see it.
SDL_Event key_down(SDL_Scancode scancode, bool repeat = false, uint16_t modifiers = 0);
SDL_Event key_up(SDL_Scancode scancode);
SDL_Event button_down(SDL_JoystickID which, uint8_t button);
SDL_Event button_up(SDL_JoystickID which, uint8_t button);

} // namespace tavrininput::testing
