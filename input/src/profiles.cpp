/*
 * Keeps an append-only list of input profiles and records which profile index belongs to each
 * player and to each controller identity. Code refers to profiles by index, and an index stays
 * valid because profiles are not removed outside the test reset. Lookups by index, binding reads
 * and binding writes take no lock: they rely on pages that stay put and on atomic access. Adding
 * profiles, searching by key and touching the controller entries go through one mutex. A
 * controller is resolved in two steps, from identity hash to entry and from entry to profile.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <SDL.h>
#include <xxhash.h>

#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrininput/testing.hpp"

namespace tavrininput {
namespace {

// Profiles live in pages that never move, reached through a fixed table of page
// pointers; a profile is constructed in its page before the count that makes it visible
// is published.
constexpr int page_size = 64;
// Caps the list at 1024 * 64 = 65,536 profiles; adding one more throws std::length_error.
constexpr int max_pages = 1024;
using ProfilePage = std::array<InputProfile, page_size>;

// A page pointer stays null until the first profile of that page is added, so only indices below
// the published count may be dereferenced.
std::array<std::atomic<ProfilePage*>, max_pages> profile_pages{};
std::atomic<int> profile_count{0};

// Writers' lock: appends to the profile list, the key index, the custom lists and the
// controller entries.
std::mutex writers_mutex;
// Maps a profile key to its index; keys are unique, which is what makes adding a profile
// idempotent.
std::unordered_map<std::string, int> profile_keys;
std::vector<int> custom_controller_profiles;
std::vector<int> custom_keyboard_profiles;

std::vector<ControllerProfileEntry> controller_entries;
// Maps an identity hash to a position in controller_entries. Positions stay stable because entries
// are appended or updated in place, not erased one by one.
std::unordered_map<uint64_t, int> controller_entry_by_hash;

// The profile index a player uses for each device. The initial value is 0, a real index, so an
// unassigned player is not reported as -1.
struct PlayerProfiles {
    std::atomic<int> controller{0};
    std::atomic<int> keyboard{0};
};
std::array<PlayerProfiles, max_players> player_profiles;

// Both stay -1 until create_sp_profiles has run.
std::atomic<int> sp_keyboard_profile{-1};
std::atomic<int> sp_controller_profile{-1};

// Gives get_input_binding something to refer to when the binding index is neither 0 nor 1. It
// belongs to no profile.
InputField scratch_binding;

const std::string mp_keyboard_prefix = "keyboard_mp_player_";

// Finds a profile without locking: index 70 is page 1, slot 6. The index is not checked, so it
// must be at least 0 and below the published count. The acquire load pairs with the release store
// of the page pointer in add_profile_locked.
InputProfile& profile_at(int index) {
    ProfilePage* page = profile_pages[static_cast<size_t>(index / page_size)].load(std::memory_order_acquire);
    return (*page)[static_cast<size_t>(index % page_size)];
}

// The stored binding; std::out_of_range for an input outside 0 to 23.
InputField& binding_slot(int profile, GameInput input, int binding_index) {
    // Only the input is range-checked here. Callers pass binding index 0 and step to the
    // neighbouring element for the second slot.
    return profile_at(profile).mappings.at(static_cast<size_t>(input))[static_cast<size_t>(binding_index)];
}

// Replaces the whole field in one atomic step, so a concurrent load_binding cannot see the type of
// one binding with the id of another. Relaxed order suffices because no other data is published
// through a binding.
void store_binding(InputField& slot, InputField value) {
    std::atomic_ref<InputField>(slot).store(value, std::memory_order_relaxed);
}

InputField load_binding(InputField& slot) {
    return std::atomic_ref<InputField>(slot).load(std::memory_order_relaxed);
}

// The caller must hold writers_mutex. The mutex is not recursive, so the public lookup by key
// cannot be used from code that already holds it.
int find_profile_locked(const std::string& key) {
    const auto found = profile_keys.find(key);
    return found == profile_keys.end() ? -1 : found->second;
}

// The caller must hold writers_mutex. If the key exists, its index is returned and the stored
// name, device and custom flag stay as they were. `created` may be null; otherwise it tells the
// caller whether it has to fill in the first bindings.
int add_profile_locked(const std::string& key, const std::string& name, InputDevice device, bool custom,
                       bool* created) {
    if (created) *created = false;
    const int existing = find_profile_locked(key);
    if (existing >= 0) return existing;
    const int index = profile_count.load(std::memory_order_relaxed);
    const auto page_index = static_cast<size_t>(index / page_size);
    // Tested before anything is modified, so a full list is left unchanged by the throw.
    if (page_index >= max_pages) throw std::length_error("Too many input profiles.");
    // True for indices 0, 64, 128 and so on. A relaxed load is enough because page pointers are
    // stored only under the lock held here.
    if (!profile_pages[page_index].load(std::memory_order_relaxed)) {
        profile_pages[page_index].store(new ProfilePage(), std::memory_order_release);
    }
    InputProfile& profile = profile_at(index);
    profile.key = key;
    profile.name = name;
    profile.device = device;
    profile.custom = custom;
    for (auto& input : profile.mappings)
        input = {};
    profile_keys.emplace(key, index);
    if (custom && device == InputDevice::Controller) custom_controller_profiles.push_back(index);
    if (custom && device == InputDevice::Keyboard) custom_keyboard_profiles.push_back(index);
    // Must come after the fields are filled in: a reader that acquires the new count then also
    // sees the finished profile.
    profile_count.store(index + 1, std::memory_order_release);
    if (created) *created = true;
    return index;
}

// Keeps one entry per hash. A known hash only gets its profile replaced, while its position and
// the identity first stored remain. Returns the entry position, not the profile index.
int set_controller_profile_locked(const ControllerGUID& guid, int profile) {
    const auto found = controller_entry_by_hash.find(guid.hash);
    if (found != controller_entry_by_hash.end()) {
        controller_entries[static_cast<size_t>(found->second)].profile = profile;
        return found->second;
    }
    const int index = static_cast<int>(controller_entries.size());
    controller_entries.push_back({guid, profile});
    controller_entry_by_hash.emplace(guid.hash, index);
    return index;
}

void reset_from_defaults(int profile, InputDevice device) {
    for (size_t input = 0; input < game_input_count; input++) {
        reset_input_bindings(profile, device, static_cast<GameInput>(input));
    }
}

} // namespace

// The new profile has no bindings; filling them is left to the caller. An existing key yields its
// old index.
int add_input_profile(const std::string& key, const std::string& name, InputDevice device, bool custom) {
    std::lock_guard lock(writers_mutex);
    return add_profile_locked(key, name, device, custom, nullptr);
}

int get_input_profile_by_key(const std::string& key) {
    std::lock_guard lock(writers_mutex);
    return find_profile_locked(key);
}

// The reference stays valid while other profiles are added, because pages do not move; only the
// test reset frees them.
const InputProfile& get_input_profile(int profile) {
    return profile_at(profile);
}

const std::string& get_input_profile_name(int profile) {
    return profile_at(profile).name;
}

InputDevice get_input_profile_device(int profile) {
    return profile_at(profile).device;
}

bool is_input_profile_custom(int profile) {
    return profile_at(profile).custom;
}

// Each index from 0 up to, but not including, the returned count can be read without the lock.
int get_input_profile_count() {
    return profile_count.load(std::memory_order_acquire);
}

// Returns a copy taken under the lock, so the caller can iterate while other threads add profiles.
// Other devices give an empty list.
std::vector<int> get_custom_profile_indices(InputDevice device) {
    std::lock_guard lock(writers_mutex);
    if (device == InputDevice::Controller) return custom_controller_profiles;
    if (device == InputDevice::Keyboard) return custom_keyboard_profiles;
    return {};
}

// The returned reference allows plain, non-atomic access; load_input_binding and set_input_binding
// are the atomic ways in. The slot is looked up first, so a bad input throws even when the scratch
// field would be returned.
InputField& get_input_binding(int profile, GameInput input, int binding_index) {
    InputField& slot = binding_slot(profile, input, 0);
    if (binding_index == 0) return slot;
    if (binding_index == 1) return (&slot)[1];
    return scratch_binding;
}

InputField load_input_binding(int profile, GameInput input, int binding_index) {
    return load_binding(get_input_binding(profile, input, binding_index));
}

// Binding indices other than 0 and 1 are ignored, but an input out of range still throws.
void set_input_binding(int profile, GameInput input, int binding_index, InputField binding) {
    InputField& slot = binding_slot(profile, input, 0);
    if (binding_index == 0 || binding_index == 1) store_binding((&slot)[binding_index], binding);
}

// The two slots are cleared by separate stores, so atomicity holds for one slot at a time.
void clear_input_bindings(int profile, GameInput input) {
    InputField& slot = binding_slot(profile, input, 0);
    store_binding(slot, {});
    store_binding((&slot)[1], {});
}

// The device argument selects the defaults; the profile's own device is not consulted. With one
// default the second slot is emptied, and a third or later default is unused.
void reset_input_bindings(int profile, InputDevice device, GameInput input) {
    InputField& slot = binding_slot(profile, input, 0);
    const std::vector<InputField>& defaults = get_default_mapping(device, input);
    store_binding(slot, defaults.size() > 0 ? defaults[0] : InputField{});
    store_binding((&slot)[1], defaults.size() > 1 ? defaults[1] : InputField{});
}

// A keyboard profile owned by an assigned multiplayer player is reset to fully unbound instead of
// to the defaults. Ownership is found by key: with two assigned players, the keys ending in 0 and
// 1 are tried. Each lookup locks writers_mutex, so the caller must not hold it.
void reset_profile_bindings(int profile, InputDevice device) {
    if (device == InputDevice::Keyboard) {
        const uint64_t players = get_assigned_player_count();
        for (uint64_t player = 0; player < players && player < max_players; player++) {
            if (get_input_profile_by_key(get_mp_keyboard_profile_key(static_cast<int>(player))) == profile) {
                for (size_t input = 0; input < game_input_count; input++) {
                    clear_input_bindings(profile, static_cast<GameInput>(input));
                }
                return;
            }
        }
    }
    reset_from_defaults(profile, device);
}

// Starts at GameInput::A, so inputs numbered below it keep their bindings.
void clear_button_bindings(int profile) {
    for (size_t input = static_cast<size_t>(GameInput::A); input < game_input_count; input++) {
        clear_input_bindings(profile, static_cast<GameInput>(input));
    }
}

// The player is used as an array index unchecked and must be from 0 to max_players - 1. Devices
// other than controller and keyboard change nothing.
void set_input_profile_for_player(int player, int profile, InputDevice device) {
    PlayerProfiles& entry = player_profiles[static_cast<size_t>(player)];
    if (device == InputDevice::Controller) entry.controller.store(profile, std::memory_order_release);
    if (device == InputDevice::Keyboard) entry.keyboard.store(profile, std::memory_order_release);
}

int get_input_profile_for_player(int player, InputDevice device) {
    const PlayerProfiles& entry = player_profiles[static_cast<size_t>(player)];
    if (device == InputDevice::Controller) return entry.controller.load(std::memory_order_acquire);
    if (device == InputDevice::Keyboard) return entry.keyboard.load(std::memory_order_acquire);
    return -1;
}

// Can be repeated: the keys are then found and the same indices come back. Player 0 is pointed at
// both profiles, and no bindings are set here.
void create_sp_profiles() {
    const int keyboard = add_input_profile("keyboard_sp", "Keyboard (SP)", InputDevice::Keyboard, false);
    const int controller =
        add_input_profile("controller_sp", "Controller (SP)", InputDevice::Controller, false);
    sp_keyboard_profile.store(keyboard, std::memory_order_release);
    sp_controller_profile.store(controller, std::memory_order_release);
    set_input_profile_for_player(0, keyboard, InputDevice::Keyboard);
    set_input_profile_for_player(0, controller, InputDevice::Controller);
}

int get_sp_keyboard_profile_index() {
    return sp_keyboard_profile.load(std::memory_order_acquire);
}

int get_sp_controller_profile_index() {
    return sp_controller_profile.load(std::memory_order_acquire);
}

// The key counts players from 0 and the display name from 1: player 0 has "keyboard_mp_player_0"
// and "Keyboard (Player 1)".
std::string get_mp_keyboard_profile_key(int player) {
    return mp_keyboard_prefix + std::to_string(player);
}

std::string get_mp_keyboard_profile_name(int player) {
    return "Keyboard (Player " + std::to_string(player + 1) + ")";
}

// Only the call that adds the profile clears it, so bindings made since then survive later calls.
int get_mp_keyboard_profile_index(int player) {
    bool created = false;
    int index;
    {
        std::lock_guard lock(writers_mutex);
        index = add_profile_locked(get_mp_keyboard_profile_key(player), get_mp_keyboard_profile_name(player),
                                   InputDevice::Keyboard, false, &created);
    }
    // A new profile is all unbound already; clearing keeps the rule explicit.
    if (created) clear_button_bindings(index);
    return index;
}

// Writes each value low byte first by shifting, so the hash does not depend on the host's byte
// order: 0x1234 becomes 34 12 00 00. The serial is left out, so units differing only in serial
// share a hash and therefore an entry.
uint64_t hash_controller_guid(const ControllerGUID& guid) {
    uint8_t bytes[16];
    const uint32_t values[4] = {guid.vendor, guid.product, guid.version, guid.crc16};
    for (int i = 0; i < 4; i++) {
        for (int b = 0; b < 4; b++)
            bytes[i * 4 + b] = static_cast<uint8_t>(values[i] >> (8 * b));
    }
    return XXH3_64bits(bytes, sizeof bytes);
}

// A null controller, or one without a joystick, yields a default identity. A missing serial leaves
// that field at its default.
ControllerGUID get_controller_guid(SDL_GameController* controller) {
    ControllerGUID guid;
    if (!controller) return guid;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    if (!joystick) return guid;
    if (const char* serial = SDL_JoystickGetSerial(joystick)) guid.serial = serial;
    Uint16 vendor = 0, product = 0, version = 0, crc16 = 0;
    SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUID(joystick), &vendor, &product, &version, &crc16);
    guid.vendor = vendor;
    guid.product = product;
    guid.version = version;
    guid.crc16 = crc16;
    // Computed last because it reads the four numbers set above.
    guid.hash = hash_controller_guid(guid);
    return guid;
}

// Unlike the hash, the key includes the serial. Serial "AB" with numbers 1, 2, 3 and 4 gives
// "SERIAL_AB_VID_1_PID_2_VERSION_3_CRC16_4".
std::string get_controller_profile_key(const ControllerGUID& guid) {
    return "SERIAL_" + guid.serial + "_VID_" + std::to_string(guid.vendor) + "_PID_" +
           std::to_string(guid.product) + "_VERSION_" + std::to_string(guid.version) + "_CRC16_" +
           std::to_string(guid.crc16);
}

// Defaults are loaded only for a newly added profile, so a returning controller keeps its edited
// bindings. No controller entry is made; callers pass the result to set_controller_profile for
// that.
int get_or_create_controller_profile(const ControllerGUID& guid) {
    bool created = false;
    int index;
    {
        std::lock_guard lock(writers_mutex);
        index = add_profile_locked(get_controller_profile_key(guid), "Controller", InputDevice::Controller,
                                   false, &created);
    }
    if (created) reset_profile_bindings(index, InputDevice::Controller);
    return index;
}

int set_controller_profile(const ControllerGUID& guid, int profile) {
    std::lock_guard lock(writers_mutex);
    return set_controller_profile_locked(guid, profile);
}

int find_controller_entry(const ControllerGUID& guid) {
    std::lock_guard lock(writers_mutex);
    const auto found = controller_entry_by_hash.find(guid.hash);
    return found == controller_entry_by_hash.end() ? -1 : found->second;
}

// Returns a copy, since a later append may reallocate the vector once the lock is released. The
// entry must be a valid position.
ControllerProfileEntry get_controller_profile_entry(int entry) {
    std::lock_guard lock(writers_mutex);
    return controller_entries[static_cast<size_t>(entry)];
}

int get_controller_entry_profile(int entry) {
    std::lock_guard lock(writers_mutex);
    return controller_entries[static_cast<size_t>(entry)].profile;
}

int get_controller_entry_count() {
    std::lock_guard lock(writers_mutex);
    return static_cast<int>(controller_entries.size());
}

// Gives -1 for a null controller, a zero hash or an identity without an entry. The identity is
// read before locking, which keeps SDL calls out of the locked section.
int get_controller_profile_index(SDL_GameController* controller) {
    if (!controller) return -1;
    const ControllerGUID guid = get_controller_guid(controller);
    if (guid.hash == 0) return -1;
    std::lock_guard lock(writers_mutex);
    const auto found = controller_entry_by_hash.find(guid.hash);
    return found == controller_entry_by_hash.end()
               ? -1
               : controller_entries[static_cast<size_t>(found->second)].profile;
}

namespace testing {

// Frees the pages, so references obtained earlier dangle and no other thread may be using profiles
// during the call.
void reset_profiles() {
    std::lock_guard lock(writers_mutex);
    const int count = profile_count.exchange(0);
    // Visits just the pages in use: a count of 64 frees page 0, a count of 65 frees pages 0 and 1.
    for (int page = 0; page * page_size < count; page++)
        delete profile_pages[static_cast<size_t>(page)].exchange(nullptr);
    profile_keys.clear();
    custom_controller_profiles.clear();
    custom_keyboard_profiles.clear();
    controller_entries.clear();
    controller_entry_by_hash.clear();
    for (PlayerProfiles& entry : player_profiles) {
        entry.controller.store(0);
        entry.keyboard.store(0);
    }
    sp_keyboard_profile.store(-1);
    sp_controller_profile.store(-1);
    scratch_binding = {};
}

} // namespace testing

} // namespace tavrininput
