#pragma once
// The mods page of the settings modal: the current game's mods in load order (thumbnail,
// name, short description), the selected mod's details with its enable switch and its
// "Configure" button, reordering by dragging a row, and a footer that installs mods,
// rescans the mods folder and opens it in the desktop's file manager. A mod's options are
// edited in a second modal, created once and refilled for each mod.
//
// Every query and change of mod state goes through the locked functions of
// tavrin/mod_access.hpp; the page holds no lock of its own. All element work runs on the
// UI thread with the settings modal's context open.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "tavrin/config.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrinui/buttons.hpp"
#include "tavrinui/toggles.hpp"
#include "tavrinui/widgets.hpp"

namespace tavrinui {

class Modal;

// --- List rows ---

// The visible content of a row: thumbnail, name and short description. Its look follows
// the row's state through the style names "checked", "hover" and "focus"; the text of a
// focused row pulses.
class ModEntryView : public Element {
public:
    ModEntryView(ResourceId id, Element* parent);
    ~ModEntryView() override;
    std::string_view get_type_name() override { return "ModEntryView"; }

    void set_mod_details(const tavrin::mods::ModDetails& details);
    void set_mod_thumbnail(const std::string& source);
    // Opacity 1.0 when enabled (or enabled because an enabled mod requires it), else 0.5.
    void set_mod_enabled(bool enabled);
    void set_selected(bool selected);
    void set_focus(bool focus);

    Image* get_thumbnail() const { return thumbnail_; }
    Label* get_name_label() const { return name_label_; }
    Label* get_description_label() const { return description_label_; }

protected:
    // Update: while focused, the text takes the pulse colour and another update is queued.
    void process_event(const Event& event) override;

private:
    Image* thumbnail_ = nullptr;
    Element* body_ = nullptr;
    Label* name_label_ = nullptr;
    Label* description_label_ = nullptr;
    Style checked_style_{ResourceId::null()};
    Style hover_style_{ResourceId::null()};
    Style checked_hover_style_{ResourceId::null()};
    Style focus_style_{ResourceId::null()};
};

// One focusable row per mod. Reports focus (as selection) and drags to the menu; the
// library never moves it while it is dragged.
class ModEntryButton : public Element {
public:
    ModEntryButton(ResourceId id, Element* parent, int mod_index);
    ~ModEntryButton() override;
    std::string_view get_type_name() override { return "ModEntryButton"; }

    void set_mod_selected_callback(std::function<void(int)> callback);
    void set_mod_drag_callback(std::function<void(int, const EventDrag&)> callback);
    void set_mod_details(const tavrin::mods::ModDetails& details) { view_->set_mod_details(details); }
    void set_mod_thumbnail(const std::string& source) { view_->set_mod_thumbnail(source); }
    void set_mod_enabled(bool enabled) { view_->set_mod_enabled(enabled); }
    // The view's "checked" style and the row's primary-focus mark.
    void set_selected(bool selected);
    // The view's "focus" style (queues an update of the view); true also scrolls the row
    // into view.
    void set_focus(bool focus);

    int get_mod_index() const { return mod_index_; }
    ModEntryView* get_view() const { return view_; }

protected:
    void process_event(const Event& event) override;

private:
    int mod_index_;
    ModEntryView* view_ = nullptr;
    std::function<void(int)> selected_callback_;
    std::function<void(int, const EventDrag&)> drag_callback_;
};

// The gap between two rows: no height until a drag, then its height moves towards its
// target at 1000 dp per second, driven by update events.
class ModEntrySpacer : public Element {
public:
    static constexpr float speed_dp_per_second = 1000.0f;

    ModEntrySpacer(ResourceId id, Element* parent);
    std::string_view get_type_name() override { return "ModEntrySpacer"; }

    void set_target_height(bool animate, float height);
    void set_highlighted(bool highlighted);
    // Takes the target once within 0.01 dp of it, else queues the next step.
    void continue_animation();

    float get_current_height() const { return current_height_; }
    float get_target_height() const { return target_height_; }
    bool is_highlighted() const { return highlighted_; }

protected:
    void process_event(const Event& event) override;

private:
    void apply_height();

    float current_height_ = 0.0f;
    float target_height_ = 0.0f;
    bool highlighted_ = false;
    uint64_t last_time_ = 0;
};

// --- Details panel ---

class ModDetailsPanel : public Element {
public:
    ModDetailsPanel(ResourceId id, Element* parent);
    ~ModDetailsPanel() override;
    std::string_view get_type_name() override { return "ModDetailsPanel"; }

    // Shows a mod. The toggle takes `toggle_on` without animation and without running its
    // callbacks. The note shows the deprecation text of a non-zero `reason`, else that an
    // enabled mod requires this one.
    void set_mod_details(const tavrin::mods::ModDetails& details, const std::string& thumbnail_source,
                         bool toggle_on, bool toggle_enabled, bool show_note, bool configure_enabled,
                         tavrin::mods::ModDeprecationReason reason);
    void disable_toggle();
    void set_mod_toggled_callback(std::function<void(bool)> callback);
    void set_mod_configure_callback(std::function<void()> callback);
    // Run the callbacks, when set (the toggle's and the button's handlers).
    void enable_toggle_changed(bool enabled);
    void configure_button_pressed();

    const tavrin::mods::ModDetails& get_details() const { return details_; }
    Image* get_thumbnail() const { return thumbnail_; }
    Label* get_title_label() const { return title_label_; }
    Label* get_version_label() const { return version_label_; }
    Label* get_authors_label() const { return authors_label_; }
    Label* get_description_label() const { return description_label_; }
    Label* get_note_label() const { return note_label_; }
    Toggle* get_enable_toggle() const { return enable_toggle_; }
    Button* get_configure_button() const { return configure_button_; }

private:
    tavrin::mods::ModDetails details_;
    Container* thumbnail_container_ = nullptr;
    Image* thumbnail_ = nullptr;
    Container* header_ = nullptr;
    Container* title_container_ = nullptr;
    Label* title_label_ = nullptr;
    Label* version_label_ = nullptr;
    ScrollContainer* body_ = nullptr;
    Label* description_label_ = nullptr;
    Label* authors_label_ = nullptr;
    Container* footer_ = nullptr;
    Container* toggle_container_ = nullptr;
    Toggle* enable_toggle_ = nullptr;
    Label* note_label_ = nullptr;
    Button* configure_button_ = nullptr;
    std::function<void(bool)> toggled_callback_;
    std::function<void()> configure_callback_;
};

// --- The page ---

class ModMenu : public Element {
public:
    // Throws std::runtime_error before `update_game_mod_id`, building nothing.
    ModMenu(ResourceId id, Element* parent);
    ~ModMenu() override;
    std::string_view get_type_name() override { return "ModMenu"; }

    // Releases the loaded thumbnails, rescans the mods folder (when asked and the game has
    // not started), reads the game's mods and rebuilds the list.
    void reload_mod_list(bool scan);
    void create_mod_list();
    void mod_configure_requested();
    void open_install_dialog();
    void mod_selected(int index);
    void mod_toggled(bool enabled);
    void mod_dragged(int index, DragPhase phase, float x, float y);
    void open_mods_folder();
    // For the mod's texture-pack switch: queues the matching secondary action for the
    // selected mod; true for that option whatever its value.
    bool apply_texture_pack_option(const tavrin::config::ConfigOption& option,
                                   const tavrin::config::ConfigValue& value);
    void set_texture_pack_enabled(bool enabled);
    void set_mod_config_value(const std::string& option_id, uint32_t value);
    void set_mod_config_value(const std::string& option_id, const std::string& value);
    void set_mod_config_value(const std::string& option_id, double value);

    // --- Inspection ---
    int get_selected_index() const { return selected_index_; }
    const std::vector<tavrin::mods::ModDetails>& get_mods() const { return mods_; }
    const std::vector<ModEntryButton*>& get_entries() const { return entries_; }
    const std::vector<ModEntrySpacer*>& get_spacers() const { return spacers_; }
    int get_pending_drop_index() const { return pending_drop_index_; }
    ModDetailsPanel* get_details_panel() const { return details_panel_; }
    Element* get_body() const { return body_; }
    Element* get_empty_state() const { return empty_state_; }
    ScrollContainer* get_list() const { return list_; }
    Button* get_install_button() const { return install_button_; }
    IconButton* get_refresh_button() const { return refresh_button_; }
    Button* get_open_folder_button() const { return open_folder_button_; }
    ModEntryView* get_drag_ghost() const { return drag_ghost_; }
    bool is_refresh_requested() const { return refresh_requested_; }
    bool is_scan_requested() const { return scan_requested_; }
    // Marks a refresh for the next update; a later request's `scan` replaces an earlier one.
    void set_refresh_request(bool scan) {
        refresh_requested_ = true;
        scan_requested_ = scan;
    }

protected:
    void process_event(const Event& event) override;

private:
    // The spacer that opens the gap for position `position` while entry `dragged` is hidden.
    ModEntrySpacer* spacer_for(int position, int dragged) const;
    bool entry_enabled(const tavrin::mods::ModDetails& mod) const;
    void refresh_entry_states();
    void on_config_modal_closed();

    Container* body_ = nullptr;
    Container* list_column_ = nullptr;
    ScrollContainer* list_ = nullptr;
    ModDetailsPanel* details_panel_ = nullptr;
    Container* empty_state_ = nullptr;
    Container* footer_ = nullptr;
    Button* install_button_ = nullptr;
    IconButton* refresh_button_ = nullptr;
    Button* open_folder_button_ = nullptr;
    int32_t selected_index_ = -1;
    std::vector<ModEntryButton*> entries_;
    std::vector<ModEntrySpacer*> spacers_;
    std::vector<float> entry_offsets_;
    ModEntryView* drag_ghost_ = nullptr;
    float drag_start_x_ = 0.0f;
    float drag_start_y_ = 0.0f;
    float drag_start_left_ = 0.0f;
    float drag_start_top_ = 0.0f;
    int32_t pending_drop_index_ = -1;
    std::vector<tavrin::mods::ModDetails> mods_;
    std::unordered_set<std::string> loaded_thumbnails_;
    std::string game_mod_id_;
    bool refresh_requested_ = false;
    bool scan_requested_ = false;
};

// The drop position for a dragged row whose top is at `p`: the index of the nearest entry
// offset, scanning from the first and stopping at the first offset that is not strictly
// nearer (ties keep the lower position); 0 without offsets.
int find_drop_position(const std::vector<float>& offsets, float p);

// The in-memory image name of a mod's thumbnail: "?/mods/" + id + "/thumb".
std::string thumbnail_source_name(const std::string& mod_id);

// The mod game id the page and the launcher work on (tavrinui/menus.hpp), and the rest of
// the page's module functions: `request_mod_list_refresh` (menus.hpp) coalesces refresh
// requests until the page's next update; `queue_mod_menu_update` (ui.hpp) only asks for
// that update. Both do nothing while no page exists and may be called from any thread.
// The live page, or null.
ModMenu* get_current_mod_menu();
// Focuses the details panel's "Configure" button of the live page.
void focus_mod_configure_button();
// Creates the modal for mods' options once (it lives as long as the UI).
void ensure_mod_config_modal();
// That modal, or null before the first page.
Modal* get_mod_config_modal();

// Seams for tests and tools.
namespace mod_menu_testing {
// Where a texture-pack switch's change goes (mod id, on); null restores the default.
void set_texture_pack_sink(std::function<void(const std::string& mod_id, bool enabled)> sink);
// Waits for the openers started so far to end (they are reaped without waiting otherwise).
void wait_for_folder_openers();
} // namespace mod_menu_testing

} // namespace tavrinui
