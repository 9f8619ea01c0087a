/*
 * Runs SDL without a screen and stands in for a physical pad with an SDL virtual joystick. An
 * SdlSession has to exist before a VirtualController is attached and has to outlive it, because
 * SDL_Quit shuts down the subsystem that owns the controller's handles. Input set on a controller
 * travels through SDL's own joystick and controller layers, while the key and button builders fill
 * in an SDL_Event directly and queue nothing.
 */
#include <cstdlib>
#include <stdexcept>

#include "virtual_controllers.hpp"

namespace tavrininput::testing {
namespace {

// SDL calls this with the MotorLog that the constructor put in desc.userdata. The call count rises
// last, so a reader that sees a new count also sees the motor values of that call. Returning 0
// reports to SDL that the rumble worked.
int record_rumble(void* userdata, Uint16 low, Uint16 high) {
    auto* motors = static_cast<MotorLog*>(userdata);
    motors->low.store(low);
    motors->high.store(high);
    motors->calls.fetch_add(1);
    return 0;
}

} // namespace

SdlSession::SdlSession() {
    // The final 1 replaces a driver already named in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    if (SDL_Init(SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
        throw std::runtime_error(std::string("SDL_Init: ") + SDL_GetError());
    }
}

SdlSession::~SdlSession() {
    SDL_Quit();
}

VirtualController::VirtualController(const VirtualControllerOptions& options) : motors_(options.motors) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    // Sets one bit for each axis, lowest first: six axes give (1 << 6) - 1 = 0x3F.
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.vendor_id = options.vendor;
    desc.product_id = options.product;
    desc.name = options.name.c_str();
    if (motors_) {
        desc.userdata = motors_;
        desc.Rumble = record_rumble;
    }
    device_index_ = SDL_JoystickAttachVirtualEx(&desc);
    if (device_index_ < 0) throw std::runtime_error(std::string("attach: ") + SDL_GetError());
    controller_ = SDL_GameControllerOpen(device_index_);
    if (!controller_) throw std::runtime_error(std::string("open: ") + SDL_GetError());
    joystick_ = SDL_GameControllerGetJoystick(controller_);
    instance_id_ = SDL_JoystickInstanceID(joystick_);
}

VirtualController::~VirtualController() {
    detach();
}

void VirtualController::set_button(SDL_GameControllerButton button, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, button, down ? SDL_PRESSED : SDL_RELEASED);
    // The setter above only stores the value in the virtual device; this update carries it into
    // the controller state and raises the events.
    SDL_GameControllerUpdate();
}

void VirtualController::set_axis(SDL_GameControllerAxis axis, int16_t value) {
    SDL_JoystickSetVirtualAxis(joystick_, axis, value);
    SDL_GameControllerUpdate();
}

void VirtualController::detach() {
    // Makes a second call harmless, such as the destructor running after an explicit detach().
    if (!controller_) return;
    // The device index moves as devices come and go; find ours by instance id.
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        if (SDL_JoystickGetDeviceInstanceID(i) == instance_id_) {
            SDL_GameControllerClose(controller_);
            controller_ = nullptr;
            SDL_JoystickDetachVirtual(i);
            return;
        }
    }
    // The device is no longer listed, so only the open handle is left to release.
    SDL_GameControllerClose(controller_);
    controller_ = nullptr;
}

SDL_Event key_down(SDL_Scancode scancode, bool repeat, uint16_t modifiers) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    event.key.keysym.mod = modifiers;
    return event;
}

SDL_Event key_up(SDL_Scancode scancode) {
    // Takes key_down's defaults, so a release carries no repeat flag and no modifiers.
    SDL_Event event = key_down(scancode);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    return event;
}

SDL_Event button_down(SDL_JoystickID which, uint8_t button) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERBUTTONDOWN;
    event.cbutton.which = which;
    event.cbutton.button = button;
    event.cbutton.state = SDL_PRESSED;
    return event;
}

SDL_Event button_up(SDL_JoystickID which, uint8_t button) {
    SDL_Event event = button_down(which, button);
    event.type = SDL_CONTROLLERBUTTONUP;
    event.cbutton.state = SDL_RELEASED;
    return event;
}

} // namespace tavrininput::testing
