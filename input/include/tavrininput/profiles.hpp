#pragma once
// Input profiles (a named set of two bindings per game input for one device kind), the
// per-player choice of profiles, the single-player and multiplayer keyboard profiles,
// and the identity of a physical controller with the list that ties identities to
// profiles.
//
// A profile's index is its id for the life of the process: profiles are only appended,
// and a profile never moves in memory once added. Bindings are read and written as one
// atomic word each, so the game thread reads them without a lock while the event pump
// or the UI edits them; appends take one writers' mutex. Profile and player indices are
// not range-checked: pass valid profile indices and players 0 to 127.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tavrininput/bindings.hpp"

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;

namespace tavrininput {

constexpr int max_players = 128;

struct InputProfile {
    std::string key;
    std::string name;
    InputDevice device = InputDevice::None;
    // [input][binding index]; read and write them through the binding functions.
    std::array<std::array<InputField, 2>, game_input_count> mappings{};
    bool custom = false;
};

// Profiles.
int add_input_profile(const std::string& key, const std::string& name, InputDevice device, bool custom);
int get_input_profile_by_key(const std::string& key);
const InputProfile& get_input_profile(int profile);
const std::string& get_input_profile_name(int profile);
InputDevice get_input_profile_device(int profile);
bool is_input_profile_custom(int profile);
int get_input_profile_count();
std::vector<int> get_custom_profile_indices(InputDevice device);

// Bindings. The input is bounds-checked (std::out_of_range); a binding index other than
// 0 and 1 reads a shared scratch binding and writes nothing.
InputField& get_input_binding(int profile, GameInput input, int binding_index);
// The same binding as one atomic read: what readers on other threads use.
InputField load_input_binding(int profile, GameInput input, int binding_index);
void set_input_binding(int profile, GameInput input, int binding_index, InputField binding);
void clear_input_bindings(int profile, GameInput input);
void reset_input_bindings(int profile, InputDevice device, GameInput input);
void reset_profile_bindings(int profile, InputDevice device);
// Every input but the four stick directions becomes unbound.
void clear_button_bindings(int profile);

// Players: the controller and keyboard profile of each player.
void set_input_profile_for_player(int player, int profile, InputDevice device);
int get_input_profile_for_player(int player, InputDevice device);

// Single-player ("keyboard_sp", "controller_sp") and multiplayer keyboard profiles.
void create_sp_profiles();
int get_sp_keyboard_profile_index();
int get_sp_controller_profile_index();
std::string get_mp_keyboard_profile_key(int player);
std::string get_mp_keyboard_profile_name(int player);
int get_mp_keyboard_profile_index(int player);

// Controller identity. `hash` (XXH3-64 of vendor, product, version and crc16) names the
// controller model; 0 means no controller.
struct ControllerGUID {
    uint64_t hash = 0;
    std::string serial;
    uint32_t vendor = 0;
    uint32_t product = 0;
    uint32_t version = 0;
    uint32_t crc16 = 0;
};

struct ControllerProfileEntry {
    ControllerGUID guid;
    int profile = -1;
};

uint64_t hash_controller_guid(const ControllerGUID& guid);
ControllerGUID get_controller_guid(SDL_GameController* controller);
std::string get_controller_profile_key(const ControllerGUID& guid);
int get_or_create_controller_profile(const ControllerGUID& guid);
int set_controller_profile(const ControllerGUID& guid, int profile);
int find_controller_entry(const ControllerGUID& guid);
ControllerProfileEntry get_controller_profile_entry(int entry);
int get_controller_entry_profile(int entry);
int get_controller_entry_count();
int get_controller_profile_index(SDL_GameController* controller);

} // namespace tavrininput
