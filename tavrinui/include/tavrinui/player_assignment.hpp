#pragma once
// The player-assignment dialog and the player cards. In multiplayer each player claims a
// controller or the keyboard: while the input module's capture runs, the dialog shows one
// small card per player that fills in as devices join, and offers "Keep players",
// "Retry" (or "Reassign") and "Confirm". The full-size card is the controls page's view
// of one player, with its profile selector and "Edit Profile".
//
// The dialog lives in a UI context of its own from UI start to UI shutdown; it is shown
// and hidden, never rebuilt. `create_player_assignment_modal`, `hide_player_assignment`
// are declared in tavrinui/menus.hpp.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "tavrinui/buttons.hpp"
#include "tavrinui/document.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/select.hpp"
#include "tavrinui/widgets.hpp"

namespace tavrinui {

class PlayerCard : public Element {
public:
    // What the device icon shows.
    enum IconState : int32_t { Hidden = 0, Keyboard = 1, Controller = 2, Waiting = 3, BeingAssigned = 4 };

    // `in_modal`: the dialog's small card (128 dp), which follows the capture's table while
    // a capture runs; else the page's full card (256 dp) with the profile selector.
    PlayerCard(ResourceId id, Element* parent, int player, bool in_modal);
    ~PlayerCard() override;
    std::string_view get_type_name() override { return "PlayerCard"; }

    void update_icon();
    // The small card's per-frame refresh: icon, spinner, pill, colours and pop.
    void update();
    void show_add_keyboard_pill();
    // Focuses "Edit Profile" on the card's next Update (the caller queues one).
    void request_edit_focus() { focus_edit_on_update_ = true; }

    // Set by the owner right after construction.
    std::function<void(int player, int profile)> on_profile_changed;
    std::function<void(int player)> on_edit_profile;

    int get_player() const { return player_; }
    bool is_in_modal() const { return in_modal_; }
    int32_t get_icon_state() const { return icon_state_; }
    const std::string& get_icon_source() const { return icon_source_; }
    Element* get_box() const { return box_; }
    Svg* get_icon() const { return icon_; }
    PillButton* get_add_keyboard_pill() const { return add_keyboard_pill_; }
    Select* get_profile_select() const { return profile_select_; }
    Button* get_edit_profile_button() const { return edit_profile_button_; }

protected:
    void process_event(const Event& event) override;

private:
    // What the card's per-frame refresh last wrote, so that a frame writes only changes.
    struct Look {
        float scale = 1.0f;
        float degrees = 0.0f;
        theme::Color box = theme::Color::Transparent;
        int box_alpha = -1;
        theme::Color icon = theme::Color::TextDim;
        int icon_alpha = -1;
        friend bool operator==(const Look&, const Look&) = default;
    };
    void set_icon(int32_t state, const char* source);
    void set_look(const Look& look);

    Element* box_ = nullptr;
    Svg* icon_ = nullptr;
    PillButton* add_keyboard_pill_ = nullptr;
    Button* edit_profile_button_ = nullptr;
    Select* profile_select_ = nullptr;
    int32_t player_;
    bool in_modal_;
    int32_t icon_state_ = Hidden;
    bool was_being_assigned_ = false;
    bool focus_edit_on_update_ = false;
    bool instant_scroll_ = false;
    std::string icon_source_;
    Look look_;
};

class AssignPlayersModal : public Element {
public:
    AssignPlayersModal(ResourceId id, Document* parent);
    ~AssignPlayersModal() override;
    std::string_view get_type_name() override { return "AssignPlayersModal"; }

    // The live dialog (null before the UI starts and after it shuts down) and its context.
    static AssignPlayersModal* instance();
    static ContextId context();

    // The footer for the current state: the capture layout ("Keep players" hidden, "Retry",
    // "Confirm") or, without a capture, "Keep players" and "Reassign".
    void refresh_buttons();
    void set_focus_sink_active(bool want);
    void rebuild_cards();

    // With the dialog's context open: marks it open, shows it, rebuilds the cards and sets
    // the footer (the body of `open_player_assignment`).
    void show_dialog();
    // Opened and not yet hidden.
    bool is_open() const { return open_; }
    void set_open(bool open) { open_ = open; }
    Element* get_cards_container() const { return cards_container_; }
    Element* get_focus_sink() const { return focus_sink_; }
    const std::vector<PlayerCard*>& get_cards() const { return cards_; }
    Button* get_keep_button() const { return keep_button_; }
    Button* get_retry_button() const { return retry_button_; }
    Button* get_confirm_button() const { return confirm_button_; }

protected:
    void process_event(const Event& event) override;

private:
    void retry();

    bool open_ = false;
    Element* cards_container_ = nullptr;
    Element* focus_sink_ = nullptr;
    std::vector<PlayerCard*> cards_;
    Button* keep_button_ = nullptr;
    Button* retry_button_ = nullptr;
    Button* confirm_button_ = nullptr;
    // The footer shows the capture layout.
    bool capture_layout_ = false;
    // "Keep players" or "Confirm" ended the capture: the dialog is about to be hidden.
    bool ending_ = false;
};

// Shows the dialog on top (nothing before it exists): the cards are rebuilt and the footer
// set for the current state. Suspends the caller's open context meanwhile.
void open_player_assignment();

// A profile selector's option value: a decimal index, nothing else (no sign, no spaces,
// in range); empty otherwise.
std::optional<int> parse_profile_value(std::string_view text);

// The values the dialog's animations take, from the UI clock and the input module's ages.
struct CardPop {
    float scale;
    int alpha; // of the icon's Text colour
};
// An assigned card's icon `age_ms` after the player's last press: it pops to 1.15 and
// fades back within 250 ms.
CardPop assigned_icon_pop(uint64_t age_ms);
// The spinner's angle in degrees at `t_ms` of the UI clock: half a turn per second,
// reduced to [0, 360).
float spinner_angle(uint64_t t_ms);

} // namespace tavrinui
