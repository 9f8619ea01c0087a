#pragma once
// The controls page: the content of the settings modal's "Controls" tab. Single player: the
// mappings of the single-player controller or keyboard profile, switched with a toggle in
// the footer. Multiplayer: one card per player with a profile selector and "Edit Profile",
// and the mappings of the chosen player's profile after "Edit Profile". Every change goes
// to the input module at once; the page keeps nothing of its own.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tavrininput/bindings.hpp"
#include "tavrinui/buttons.hpp"
#include "tavrinui/game_input_row.hpp"
#include "tavrinui/player_assignment.hpp"
#include "tavrinui/toggles.hpp"
#include "tavrinui/widgets.hpp"

namespace tavrinui {

struct GameInputGroup {
    std::string title;
    std::vector<GameInputContext> inputs;
};

// The rows of one group, under the group's title when it has one.
class GameInputRowsWrapper : public Element {
public:
    GameInputRowsWrapper(ResourceId id, Element* parent, const std::string& title, bool is_menu_group);
    ~GameInputRowsWrapper() override;
    std::string_view get_type_name() override { return "GameInputRowsWrapper"; }
    bool is_menu_group;
};

class ConfigPageControls : public ConfigPage {
public:
    ConfigPageControls(ResourceId id, Element* parent);
    ~ConfigPageControls() override;
    std::string_view get_type_name() override { return "ConfigPageControls"; }

    // The live page, or null. Read it only with the settings modal's context open.
    static ConfigPageControls* registered();
    // Has the page rebuild its sections on its next Update (any thread, with the settings
    // modal's context open).
    void update();

    void render_header();
    void render_body();
    void render_footer();
    void render_body_players();
    void render_control_mappings();
    void update_control_mappings();
    void build_game_input_groups();

    // The device whose profile the mappings show.
    tavrininput::InputDevice shown_device() const;

    // For tests and tools.
    int32_t get_selected_player() const { return selected_player_; }
    int32_t get_selected_profile() const { return selected_profile_; }
    bool is_editing_profile() const { return editing_profile_; }
    bool is_keyboard_selected() const { return keyboard_selected_; }
    bool is_multiplayer() const { return multiplayer_; }
    const std::vector<GameInputGroup>& get_input_groups() const { return input_groups_; }
    const std::vector<PlayerCard*>& get_player_cards() const { return player_cards_; }
    const std::vector<GameInputRowsWrapper*>& get_row_wrappers() const { return row_wrappers_; }
    const std::vector<GameInputRow*>& get_input_rows() const { return input_rows_; }
    IconToggle* get_device_toggle() const { return device_toggle_; }
    Element* get_description() const { return description_; }
    Label* get_header_label() const { return header_label_; }
    Button* get_go_back_button() const { return go_back_button_; }
    Button* get_assign_players_button() const { return assign_players_button_; }
    Button* get_reset_button() const { return reset_button_; }

protected:
    void process_event(const Event& event) override;

private:
    std::atomic<int32_t> rendered_change_count_{0};
    std::atomic<int32_t> change_count_{0};
    int32_t selected_player_ = 0;
    int32_t selected_profile_ = -1;
    uint64_t num_players_ = 1;
    bool multiplayer_ = false;
    bool editing_profile_ = true;
    bool keyboard_selected_ = false;
    bool awaiting_binding_ = false;
    bool awaiting_menu_binding_ = false;
    bool focus_first_binding_ = false;
    bool focus_edit_button_ = false;
    std::vector<GameInputGroup> input_groups_;
    std::vector<PlayerCard*> player_cards_;
    std::vector<GameInputRowsWrapper*> row_wrappers_;
    std::vector<GameInputRow*> input_rows_;
    IconToggle* device_toggle_ = nullptr;
    Element* description_ = nullptr;
    Label* header_label_ = nullptr;
    std::string header_text_;
    Button* go_back_button_ = nullptr;
    Button* assign_players_button_ = nullptr;
    Button* reset_button_ = nullptr;
};

} // namespace tavrinui
