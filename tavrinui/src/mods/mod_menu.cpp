// The mods page of the settings modal and its module functions: the refresh requests that
// reach it from other threads, the modal for a mod's options, and the folder opener.
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tavrin/mod_access.hpp"
#include "tavrin/runtime.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/config_options.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/mod_menu.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/renderer.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui.hpp"
#include "tavrinui/ui_state.hpp"

// Builds a page with a draggable mod list, a details panel, an empty-state message and a footer,
// and keeps it in step with the mod system. List data flows from reload_mod_list through
// create_mod_list to mod_selected, which fills the panel; toggles, drops and option edits go back
// into the mod system, whose state is then read again. Callers outside the page reach it through
// an atomic pointer, set flags with the settings context open, and leave the work to the next
// Update event. The options modal lives in a context of its own, so code that crosses over closes
// the open context first and restores it afterwards.
extern char** environ;

namespace tavrinui {

namespace {

using TC = theme::Color;
using tavrin::config::ConfigOption;
using tavrin::config::ConfigOptionType;
using tavrin::config::ConfigValue;

// Height that a spacer opens to while it marks the place where the dragged row would land.
constexpr float drag_gap_dp = 128.0f;

// The live page. Set and cleared with the settings modal's context open, so that a holder
// of that context sees a page that stays alive.
std::atomic<ModMenu*> current_menu{nullptr};

// The modal for a mod's options, and the configuration it edits (kept alive while shown).
Modal* config_modal = nullptr;
// The pointer alone can't tell whether the modal still exists, so its context id is kept too and
// checked before the pointer is relied on.
ContextId config_modal_context_id = ContextId::null();
std::shared_ptr<tavrin::config::Config> config_modal_config;

// Guards texture_pack_sink, which is replaced and copied under this lock but called outside it.
std::mutex seams_mutex;
std::function<void(const std::string&, bool)> texture_pack_sink;
// A bare program name, which posix_spawnp looks up in PATH.
constexpr const char* folder_opener = "xdg-open";

// Openers still running; each is reaped by a thread of its own, never by the UI thread.
std::mutex openers_mutex;
std::condition_variable openers_done;
// Guarded by openers_mutex. It goes up after a successful spawn and down once that child has been
// waited for.
int running_openers = 0;

// Refresh requests as tests see them: (scan, whether the caller had a context open),
// recorded only once a test asked for them.
std::mutex records_mutex;
// Both this flag and the list below are guarded by records_mutex. The flag starts false and
// reset() turns it on, so in a normal run the list stays empty instead of growing with each
// request.
bool recording_refreshes = false;
std::vector<std::pair<bool, bool>> refresh_records;

Element* plain_div(ContextId context, Element* parent) {
    return context.create_element<Element>(parent, 0u, "div", false);
}

// The parent, after checking that the page may be built (nothing is built otherwise).
Element* require_game_mod_id(Element* parent) {
    // This runs while the base class arguments are evaluated, before the Element exists. A throw
    // here therefore leaves no half-built element in the tree and current_menu unchanged.
    if (get_game_mod_id().empty())
        throw std::runtime_error(
            "ModMenu created before game mod ID was set. call update_game_mod_id() first.");
    return parent;
}

void send_texture_pack_change(const std::string& mod_id, bool enabled) {
    // The sink is copied under the lock and called after the lock is released, so a sink that
    // calls set_texture_pack_sink itself does not deadlock.
    std::function<void(const std::string&, bool)> sink;
    {
        std::lock_guard lock(seams_mutex);
        sink = texture_pack_sink;
    }
    if (sink)
        sink(mod_id, enabled);
    else if (enabled)
        renderer::secondary_enable_texture_pack(mod_id);
    else
        renderer::secondary_disable_texture_pack(mod_id);
}

bool context_alive(ContextId id) {
    // The lookup needs the store's mutex because contexts can be added or removed by other
    // threads. A null id counts as not alive.
    std::lock_guard lock(context_store.mutex);
    return !id.is_null() && context_store.contexts.find(id.key) != nullptr;
}

// Runs `body` with `context` open on this thread, releasing (and afterwards restoring) the
// context the thread had open.
template <class Body> void with_context(ContextId context, Body&& body) {
    ContextId other = ContextId::null();
    // With context A open and B wanted, A is closed, B is opened for the body and closed again,
    // then A is reopened. If B is already open, nothing is closed or opened, so nested use leaves
    // the outer caller's context as it was.
    if (!(opened_context_id == context)) other = try_close_current_context();
    const bool opened = context.open_if_not_already();
    body();
    if (opened) context.close();
    if (!other.is_null()) other.open();
}

// Sets the page's flags (when asked) and queues its update, with the settings modal's
// context open. Nothing while no page exists.
void poke_menu(bool set_flags, bool scan) {
    // A cheap early exit. The pointer read here is not used, because the page may be destroyed
    // before the settings context is open.
    if (current_menu.load() == nullptr) return;
    ContextId modal_context = ContextId::null();
    try {
        // Throws when there is no settings modal to ask for. That is treated like having no page,
        // so callers may send requests at any time during startup or shutdown.
        modal_context = config::config_modal_context();
    } catch (const std::runtime_error&) {
        return;
    }
    with_context(modal_context, [&] {
        // Read again now that the context is open: from here until the body ends the page can't go
        // away, so the pointer may be used.
        ModMenu* menu = current_menu.load();
        if (menu == nullptr) return;
        if (set_flags) menu->set_refresh_request(scan);
        menu->queue_update();
    });
}

void reap_opener(pid_t pid) {
    int status = 0;
    // A signal can interrupt waitpid before the child has exited. Only that case is retried; any
    // other failure ends the loop, so the count below still drops.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The count changes under the mutex that the waiter holds while testing it, so the waiter
    // can't miss the notification between its test and its sleep.
    std::lock_guard lock(openers_mutex);
    --running_openers;
    openers_done.notify_all();
}

} // namespace

// Returns the index of the offset nearest to p, assuming the offsets ascend. With offsets 0, 100,
// 200 and p = 130 the distances are 130, 30, 70, so the scan stops at the third and returns 1. A
// tie keeps the earlier index (p = 50 gives 0), and an empty list gives 0, so callers must check
// for rows themselves.
int find_drop_position(const std::vector<float>& offsets, float p) {
    int candidate = 0;
    if (offsets.empty()) return candidate;
    float best = std::fabs(p - offsets[0]);
    for (size_t k = 1; k < offsets.size(); ++k) {
        const float distance = std::fabs(p - offsets[k]);
        // In ascending offsets the distance falls until the nearest one and then rises, so the
        // first one that doesn't improve ends the search. Unsorted offsets would make it stop too
        // early.
        if (!(distance < best)) break;
        candidate = int(k);
        best = distance;
    }
    return candidate;
}

// The one place where this name is built. Queuing the image, showing it in rows, ghost and panel,
// and releasing it must all use the same string, or they would refer to different images.
std::string thumbnail_source_name(const std::string& mod_id) {
    return "?/mods/" + mod_id + "/thumb";
}

// --- Module functions ---

void request_mod_list_refresh(bool scan) {
    {
        std::lock_guard lock(records_mutex);
        // Recorded before poke_menu, which may close the caller's context for a while, and
        // recorded even when no page exists to take the request.
        if (recording_refreshes) refresh_records.emplace_back(scan, !opened_context_id.is_null());
    }
    poke_menu(true, scan);
}

void queue_mod_menu_update() {
    // Leaves the refresh flags as they are, so the Update event rechecks the buttons and the
    // toggle without rebuilding the list, unless a refresh was already pending.
    poke_menu(false, false);
}

ModMenu* get_current_mod_menu() {
    return current_menu.load();
}

void focus_mod_configure_button() {
    // Opens no context itself, unlike the refresh requests, so the caller should already have the
    // page's context open.
    ModMenu* menu = current_menu.load();
    if (menu != nullptr) menu->get_details_panel()->get_configure_button()->focus();
}

void ensure_mod_config_modal() {
    // Makes sure a usable modal exists and creates one if not. It can be called repeatedly: a
    // modal that is still in place is kept.
    if (config_modal != nullptr && context_alive(config_modal_context_id)) {
        // The UI may have been torn down and started again: the modal must be the one
        // living in that context.
        bool found = false;
        with_context(config_modal_context_id, [&] {
            // The stored pointer is only compared with the root's children and not dereferenced,
            // since it may point to a modal that was destroyed.
            for (Element* child : config_modal_context_id.get_root_element()->get_children())
                found = found || child == config_modal;
        });
        if (found) return;
    }
    // The modal gets a new context, so the caller's is closed during the creation and reopened at
    // the end. The constructor depends on this, as it calls here with the page's context open.
    const ContextId reopen = try_close_current_context();
    config_modal = Modal::create_modal(ModalType::Default);
    config_modal_context_id = config_modal->get_context();
    // A new modal shows no options page yet, so nothing needs the previous configuration any
    // longer.
    config_modal_config.reset();
    if (!reopen.is_null()) reopen.open();
}

Modal* get_mod_config_modal() {
    return config_modal;
}

namespace menu_testing {
std::vector<std::pair<bool, bool>> refresh_requests() {
    std::lock_guard lock(records_mutex);
    return refresh_records;
}
void reset() {
    // Turns recording on as well as emptying the list; requests made before the first call are not
    // recorded.
    std::lock_guard lock(records_mutex);
    recording_refreshes = true;
    refresh_records.clear();
}
} // namespace menu_testing

namespace mod_menu_testing {
void set_texture_pack_sink(std::function<void(const std::string&, bool)> sink) {
    std::lock_guard lock(seams_mutex);
    texture_pack_sink = std::move(sink);
}
void wait_for_folder_openers() {
    // Returns at once when no opener is running, otherwise blocks until the last one has been
    // reaped.
    std::unique_lock lock(openers_mutex);
    openers_done.wait(lock, [] { return running_openers == 0; });
}
} // namespace mod_menu_testing

// --- ModMenu ---

ModMenu::ModMenu(ResourceId id, Element* parent)
    : Element(id, require_game_mod_id(parent), 0u, "div", false), game_mod_id_(get_game_mod_id()) {
    const float bw = theme::border::width;
    const ContextId context = get_current_context();
    // Published before the children exist. Other threads use the pointer with the settings context
    // open, so the constructor must run with that context held throughout.
    current_menu.store(this);

    set_display(Display::Flex);
    // Makes the page the reference for the absolutely positioned drag ghost, which is why
    // mod_dragged subtracts the page's top from the ghost's.
    set_position(Position::Relative);
    set_flex(1, 1, 100, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::FlexStart);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);

    body_ = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    body_->set_as_navigation_container(NavigationType::Horizontal);
    body_->set_flex(1, 1, 100, Unit::Percent);
    // The body may shrink below its content (the list scrolls inside it) to leave the footer room.
    body_->set_min_height(0, Unit::Dp);
    body_->set_width(100, Unit::Percent);
    body_->set_height(100, Unit::Percent);

    list_column_ =
        context.create_element<Container>(body_, FlexDirection::Column, JustifyContent::Center, 0u);
    list_column_->set_as_navigation_container(NavigationType::Vertical);
    list_column_->set_as_primary_focus(true);
    list_column_->set_display(Display::Block);
    list_column_->set_flex_basis(100, Unit::Percent);
    list_column_->set_align_items(AlignItems::Center);
    list_column_->set_height(100, Unit::Percent);
    list_column_->set_background_color(TC::BGShadow);
    list_column_->set_border_bottom_left_radius(16, Unit::Dp);

    list_ = context.create_element<ScrollContainer>(list_column_, ScrollDirection::Vertical);

    details_panel_ = context.create_element<ModDetailsPanel>(body_);
    details_panel_->set_mod_toggled_callback([this](bool enabled) { mod_toggled(enabled); });
    details_panel_->set_mod_configure_callback([this] { mod_configure_requested(); });

    empty_state_ =
        context.create_element<Container>(this, FlexDirection::Column, JustifyContent::SpaceBetween, 0u);
    empty_state_->set_flex(1, 1, 100, Unit::Percent);
    empty_state_->set_display(Display::None);
    // An empty div before and one after the label: with SpaceBetween, three children put the
    // middle one in the centre.
    plain_div(context, empty_state_);
    context.create_element<Label>(empty_state_, std::string("You have no mods. Go get some!"),
                                  LabelStyle::Header);
    plain_div(context, empty_state_);

    footer_ = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    footer_->set_as_navigation_container(NavigationType::Horizontal);
    footer_->set_width(100, Unit::Percent);
    footer_->set_align_items(AlignItems::Center);
    footer_->set_background_color(TC::BGShadow);
    footer_->set_border_top_width(bw, Unit::Dp);
    footer_->set_border_top_color(TC::BorderSoft);
    footer_->set_padding(20, Unit::Dp);
    footer_->set_gap(20, Unit::Dp);
    footer_->set_border_bottom_left_radius(16, Unit::Dp);
    footer_->set_border_bottom_right_radius(16, Unit::Dp);

    install_button_ =
        context.create_element<Button>(footer_, std::string("Install Mods"), ButtonStyle::Primary, 72);
    install_button_->add_pressed_callback([this] { open_install_dialog(); });
    // Takes up the free width of the footer, pushing the refresh and folder buttons to the right
    // edge.
    Element* filler = plain_div(context, footer_);
    filler->set_flex(1, 0);
    filler->set_flex_basis_auto();
    refresh_button_ = context.create_element<IconButton>(footer_, std::string("icons/Reset.svg"),
                                                         ButtonStyle::Secondary, 72);
    refresh_button_->add_pressed_callback([this] { reload_mod_list(true); });
    open_folder_button_ =
        context.create_element<Button>(footer_, std::string("Open Mods Folder"), ButtonStyle::Tertiary, 72);
    open_folder_button_->add_pressed_callback([this] { open_mods_folder(); });

    // The copy of a row that follows the pointer during a drag. It is a child of the page and not
    // of the list, so clearing the list doesn't destroy it.
    drag_ghost_ = context.create_element<ModEntryView>(this);
    drag_ghost_->set_display(Display::None);
    drag_ghost_->set_position(Position::Absolute);
    drag_ghost_->set_style_enabled("checked", true);

    ensure_mod_config_modal();
    // Comes last because it fills the list, the panel, the empty state and the ghost, all of which
    // must exist by now. It passes false, so building the page reads the known mods without a disk
    // scan.
    reload_mod_list(false);
}

ModMenu::~ModMenu() {
    // Clears the pointer only if it still names this page. If a newer page was built before this
    // one is destroyed, the newer one stays registered.
    ModMenu* self = this;
    current_menu.compare_exchange_strong(self, nullptr);
}

bool ModMenu::entry_enabled(const tavrin::mods::ModDetails& mod) const {
    // A mod switched on because another needs it counts as enabled, even if the user didn't enable
    // it.
    return tavrin::mods::is_mod_enabled(mod.mod_id) || tavrin::mods::is_mod_auto_enabled(mod.mod_id);
}

void ModMenu::reload_mod_list(bool scan) {
    // Released first, so that a changed thumbnail is decoded again.
    for (const std::string& source : loaded_thumbnails_)
        release_image(source);
    // Once the game has started the scan is skipped even when asked for, but the list is still
    // read again and rebuilt from the mods already known.
    if (scan && !tavrin::is_game_started()) tavrin::mods::scan_mods();
    mods_ = tavrin::mods::get_all_mod_details(game_mod_id_);
    create_mod_list();
}

void ModMenu::create_mod_list() {
    const ContextId context = get_current_context();
    // The rows and spacers go with the list's children, so the vectors holding their pointers are
    // emptied together with it. The selection is reset too, or mod_selected would try to unmark a
    // row by its old index.
    list_->clear_children();
    entries_.clear();
    spacers_.clear();
    selected_index_ = -1;
    // A rebuild ends a drag under way.
    pending_drop_index_ = -1;
    drag_ghost_->set_display(Display::None);

    for (size_t k = 0; k < mods_.size(); ++k) {
        const tavrin::mods::ModDetails& mod = mods_[k];
        const std::vector<char> bytes = tavrin::mods::get_mod_thumbnail(mod.mod_id);
        const std::string source = thumbnail_source_name(mod.mod_id);
        // Without thumbnail bytes nothing is queued, though the row is still given the source name
        // below.
        if (!bytes.empty()) {
            queue_image_from_bytes_file(source, bytes);
            loaded_thumbnails_.insert(source);
        }
        // One spacer goes before each row and two after the last, so three mods give five spacers.
        // spacer_for relies on this: spacer k sits directly above row k.
        spacers_.push_back(context.create_element<ModEntrySpacer>(list_));
        ModEntryButton* entry = context.create_element<ModEntryButton>(list_, int(k));
        entry->set_mod_selected_callback([this](int index) { mod_selected(index); });
        entry->set_mod_drag_callback(
            [this](int index, const EventDrag& drag) { mod_dragged(index, drag.phase, drag.x, drag.y); });
        entry->set_mod_details(mod);
        entry->set_mod_thumbnail(source);
        entry->set_mod_enabled(entry_enabled(mod));
        entries_.push_back(entry);
    }
    spacers_.push_back(context.create_element<ModEntrySpacer>(list_));
    spacers_.push_back(context.create_element<ModEntrySpacer>(list_));
    // Sized to match the rows, because the start of a drag writes one offset for each row by
    // index.
    entry_offsets_.assign(entries_.size(), 0.0f);

    if (!mods_.empty()) {
        body_->set_display(Display::Flex);
        empty_state_->set_display(Display::None);
        mod_selected(0);
    } else {
        body_->set_display(Display::None);
        empty_state_->set_display(Display::Flex);
    }
}

// Moves the mark to the given row and fills the details panel. A negative index just clears the
// selection, and an index beyond the lists leaves nothing selected. The panel is not changed in
// either case.
void ModMenu::mod_selected(int index) {
    if (selected_index_ >= 0 && size_t(selected_index_) < entries_.size())
        entries_[size_t(selected_index_)]->set_selected(false);
    selected_index_ = index;
    if (index < 0) return;
    if (size_t(index) >= mods_.size() || size_t(index) >= entries_.size()) {
        selected_index_ = -1;
        return;
    }
    const tavrin::mods::ModDetails& mod = mods_[size_t(index)];
    const tavrin::config::ConfigSchema schema = tavrin::mods::get_mod_config_schema(mod.mod_id);
    const bool auto_enabled = tavrin::mods::is_mod_auto_enabled(mod.mod_id);
    const bool toggle_on = tavrin::mods::is_mod_enabled(mod.mod_id) || auto_enabled;
    const tavrin::mods::ModDeprecationReason reason = tavrin::mods::get_mod_deprecation_reason(mod.mod_id);
    const bool deprecated = tavrin::mods::is_mod_deprecated(mod.mod_id, mod.version);
    const bool note = auto_enabled || deprecated;
    // The toggle is locked for auto-enabled and deprecated mods. Otherwise it works before the
    // game starts, and afterwards only for mods that can be toggled at runtime.
    const bool toggle_enabled = !note && (mod.runtime_toggleable || !tavrin::is_game_started());
    details_panel_->set_mod_details(mod, thumbnail_source_name(mod.mod_id), toggle_on, toggle_enabled, note,
                                    !schema.options.empty(), reason);
    entries_[size_t(index)]->set_selected(true);
}

void ModMenu::refresh_entry_states() {
    // Bounded by both lists, since a row can only be updated from the mod at the same position.
    for (size_t k = 0; k < entries_.size() && k < mods_.size(); ++k)
        entries_[k]->set_mod_enabled(entry_enabled(mods_[k]));
}

void ModMenu::mod_toggled(bool enabled) {
    if (selected_index_ >= 0 && size_t(selected_index_) < mods_.size())
        tavrin::mods::enable_mod(mods_[size_t(selected_index_)].mod_id, enabled);
    // Enabling can auto-enable the mods it requires, disabling can release them; a refused
    // change shows here as the real state.
    refresh_entry_states();
}

void ModMenu::process_event(const Event& event) {
    if (event.type != EventType::Update) return;
    if (refresh_requested_) {
        // The flags are copied and cleared before the reload, so a request that comes in during it
        // stays set for a later Update instead of being wiped.
        const bool scan = scan_requested_;
        refresh_requested_ = false;
        scan_requested_ = false;
        reload_mod_list(scan);
    }
    const bool started = tavrin::is_game_started();
    if (started) {
        if (install_button_->own_enabled()) install_button_->set_enabled(false);
        if (refresh_button_->own_enabled()) refresh_button_->set_enabled(false);
    }
    // Checked again on each Update because the game may have started, or the mod may have become
    // auto-enabled, since mod_selected set up the toggle.
    if (selected_index_ >= 0 && size_t(selected_index_) < mods_.size()) {
        const tavrin::mods::ModDetails& mod = mods_[size_t(selected_index_)];
        if (tavrin::mods::is_mod_auto_enabled(mod.mod_id) ||
            tavrin::mods::is_mod_deprecated(mod.mod_id, mod.version) || (!mod.runtime_toggleable && started))
            details_panel_->disable_toggle();
    }
}

// Finds the gap for a drop position counted without the dragged row. With row 1 dragged, position
// 0 uses spacer 0 and position 1 the row's own spacer 1, but position 2 uses spacer 3: it must lie
// below row 2, since the hidden row 1 no longer takes a place above it.
ModEntrySpacer* ModMenu::spacer_for(int position, int dragged) const {
    const size_t index = position > dragged ? size_t(position) + 1 : size_t(position);
    return index < spacers_.size() ? spacers_[index] : nullptr;
}

void ModMenu::mod_dragged(int index, DragPhase phase, float x, float y) {
    // The index is the row's position at creation. Rows keep their places and only their contents
    // change, so it also indexes mods_ directly.
    if (index < 0 || size_t(index) >= entries_.size() || size_t(index) >= mods_.size()) return;
    ModEntryButton* entry = entries_[size_t(index)];
    const float menu_top = get_absolute_top();
    switch (phase) {
    case DragPhase::Start: {
        // Offsets and sizes are measured before the row is hidden, as a hidden element has no
        // layout. Later moves compare against these fixed offsets, so gaps opening and closing
        // don't shift the targets.
        for (size_t k = 0; k < entries_.size(); ++k)
            entry_offsets_[k] = entries_[k]->get_offset_top();
        const float width = entry->get_client_width();
        const float height = entry->get_client_height();
        const float left = entry->get_absolute_left();
        const float top = entry->get_absolute_top();

        entry->set_display(Display::None);
        entry->get_view()->set_focus(false);
        entry->get_view()->queue_update();

        const tavrin::mods::ModDetails& mod = mods_[size_t(index)];
        drag_ghost_->set_display(Display::Flex);
        drag_ghost_->set_mod_details(mod);
        drag_ghost_->set_mod_thumbnail(thumbnail_source_name(mod.mod_id));
        drag_ghost_->set_mod_enabled(entry_enabled(mod));
        drag_ghost_->set_left(0, Unit::Px);
        drag_ghost_->set_top(top - menu_top, Unit::Px);
        drag_ghost_->set_width(width, Unit::Px);
        drag_ghost_->set_height(height, Unit::Px);

        drag_start_x_ = x;
        drag_start_y_ = y;
        drag_start_left_ = left;
        drag_start_top_ = top;
        // The drag starts over its own place, so dropping without moving leaves the row at its
        // index. A value of zero or more also marks a drag as under way.
        pending_drop_index_ = index;

        spacers_[size_t(index)]->set_target_height(false, drag_gap_dp);
        spacers_[size_t(index)]->set_highlighted(true);
        // The spare last spacer, which spacer_for doesn't return for any position in the list,
        // stays open for the whole drag and gives room below the last row.
        spacers_.back()->set_target_height(false, drag_gap_dp);
        break;
    }
    case DragPhase::Move: {
        // A rebuild during the drag sets this to -1, so the remaining moves of that drag are
        // ignored.
        if (pending_drop_index_ < 0) return;
        const float dy = y - drag_start_y_;
        drag_ghost_->set_left(0, Unit::Px);
        drag_ghost_->set_top(drag_start_top_ + dy - menu_top, Unit::Px);

        // Turns the ghost's screen position into list coordinates, to match the stored offsets.
        // With a start top of 300, a move of 50, a scroll of 200 and a page top of 100, p is 450,
        // while the ghost itself is placed at 250.
        const float p = drag_start_top_ + dy + list_->get_scroll_top() - menu_top;
        const int candidate = find_drop_position(entry_offsets_, p);
        // Spacers are touched only when the target changes. Otherwise each small pointer move
        // would set the heights and scroll the list again.
        if (candidate == pending_drop_index_) return;
        if (ModEntrySpacer* old_gap = spacer_for(pending_drop_index_, index)) {
            old_gap->set_target_height(true, 0);
            old_gap->set_highlighted(false);
        }
        pending_drop_index_ = candidate;
        if (ModEntrySpacer* gap = spacer_for(candidate, index)) {
            gap->set_target_height(true, drag_gap_dp);
            gap->scroll_into_view(true);
            gap->set_highlighted(true);
        }
        break;
    }
    case DragPhase::End: {
        // Nothing to drop if a rebuild already ended the drag; the rows it began with are gone.
        if (pending_drop_index_ < 0) return;
        const int pending = pending_drop_index_;
        pending_drop_index_ = -1;
        // Read before the row's contents are reassigned, to know whether focus has to follow the
        // mod to its new row.
        const bool had_focus = get_current_context().get_focused_element() == entry;
        entry->set_display(Display::Block);
        entry->set_selected(false);
        if (ModEntrySpacer* gap = spacer_for(pending, index)) {
            gap->set_target_height(false, 0);
            gap->set_highlighted(false);
        }
        drag_ghost_->set_display(Display::None);

        tavrin::mods::set_mod_index(game_mod_id_, mods_[size_t(index)].mod_id, size_t(pending));
        // The order is read back from the mod system rather than rearranged here, so the rows show
        // what it actually holds.
        mods_ = tavrin::mods::get_all_mod_details(game_mod_id_);
        if (mods_.size() != entries_.size()) {
            // The mods changed under the page (an install meanwhile): build the list again.
            create_mod_list();
            return;
        }
        // The rows stay; each shows the mod now at its position.
        for (size_t k = 0; k < entries_.size(); ++k) {
            entries_[k]->set_mod_details(mods_[k]);
            entries_[k]->set_mod_thumbnail(thumbnail_source_name(mods_[k].mod_id));
            entries_[k]->set_mod_enabled(entry_enabled(mods_[k]));
        }
        // The old selection's mark may sit on another row now.
        for (ModEntryButton* row : entries_)
            row->set_selected(false);
        // The marks were just cleared by hand, so mod_selected has no earlier row to unmark.
        selected_index_ = -1;
        mod_selected(pending);
        // The focused row now shows another mod: focus follows the dropped one (else the
        // next focus event, a window regaining focus for one, would select the wrong mod).
        if (had_focus && pending != index) entries_[size_t(pending)]->focus();
        // For a drop on the last row the trailing spacer is scrolled to instead, which brings the
        // list's very end into view.
        if (size_t(pending) + 1 < entries_.size())
            entries_[size_t(pending)]->scroll_into_view(true);
        else
            spacers_.back()->scroll_into_view(true);
        spacers_.back()->set_target_height(false, 0);
        break;
    }
    default:
        break;
    }
}

void ModMenu::mod_configure_requested() {
    if (selected_index_ < 0 || size_t(selected_index_) >= mods_.size()) return;
    // A copy, so the label and the writer below don't depend on mods_ staying unchanged while
    // contexts are switched.
    const tavrin::mods::ModDetails mod = mods_[size_t(selected_index_)];
    std::shared_ptr<tavrin::config::Config> mod_config = tavrin::mods::get_mod_config(mod.mod_id);
    ensure_mod_config_modal();
    Modal* modal = config_modal;
    const ContextId modal_context = config_modal_context_id;

    const ContextId remembered = try_close_current_context();
    modal_context.open();
    // The callback captures nothing and looks the page up when it runs, because the page may have
    // been destroyed or replaced while the modal was open. It looks again inside the settings
    // context, where the page can't disappear.
    modal->set_on_close_callback([] {
        ModMenu* menu = current_menu.load();
        if (menu == nullptr) return;
        ContextId settings = ContextId::null();
        try {
            settings = config::config_modal_context();
        } catch (const std::runtime_error&) {
            return;
        }
        with_context(settings, [] {
            if (ModMenu* live = current_menu.load()) live->on_config_modal_closed();
        });
    });

    ConfigHeaderFooter* header = modal->get_header();
    header->set_padding(16, Unit::Dp);
    header->set_padding_left(20, Unit::Dp);
    header->set_gap(24, Unit::Dp);
    header->set_flex_grow(1);
    header->set_flex_shrink(1);
    header->set_flex_basis(100, Unit::Percent);
    header->clear_children();
    // The old header children were just destroyed, so the pointers to them must not be kept.
    header->left = nullptr;
    header->right = nullptr;
    Button* back =
        modal_context.create_element<Button>(header, std::string("Back"), ButtonStyle::Secondary, 48);
    back->add_pressed_callback([modal] { modal->close(); });
    modal->set_menu_action(
        MenuAction::Back,
        [modal, back, modal_context] {
            // The first Back action moves focus to the Back button, and the next one, with the
            // button focused, closes the modal.
            if (modal_context.get_focused_element() != back)
                back->focus();
            else
                modal->close();
        },
        "");
    modal_context.create_element<Label>(header, std::string_view(mod.display_name),
                                        theme::Typography::Header3);

    // The old page goes before config_modal_config is replaced: it was built on a raw pointer to
    // the configuration that this shared pointer keeps alive.
    modal->get_body()->clear_children();
    // Kept alive while the page shows it, also across a rescan.
    config_modal_config = mod_config;
    // A mod without a configuration still opens the modal, with only the header and an empty body.
    if (mod_config != nullptr) {
        ConfigPageOptionsMenu* page =
            modal_context.create_element<ConfigPageOptionsMenu>(modal->get_body(), mod_config.get(), false);
        // Game threads read these values under the mod system's option lock: every edit goes
        // through it (and queues the settings file's save).
        const std::string mod_id = mod.mod_id;
        page->set_value_writer([mod_id](const std::string& option_id, const ConfigValue& value) {
            tavrin::mods::set_mod_config_value_by_id(mod_id, option_id, value);
        });
    }
    modal->open();
    back->focus();
    modal_context.close();
    if (!remembered.is_null()) remembered.open();
}

void ModMenu::on_config_modal_closed() {
    // The selection is checked again, as the list may have been rebuilt while the modal was open.
    if (selected_index_ < 0 || size_t(selected_index_) >= mods_.size()) return;
    const std::string mod_id = mods_[size_t(selected_index_)].mod_id;
    std::shared_ptr<tavrin::config::Config> mod_config = tavrin::mods::get_mod_config(mod_id);
    if (mod_config != nullptr) mod_config->save();
    details_panel_->get_configure_button()->focus();
    if (mod_config == nullptr) return;
    const tavrin::config::ConfigSchema schema = mod_config->get_config_schema();
    for (const ConfigOption& option : schema.options) {
        // Values are read through the mod system, where the page's value writer put them. The loop
        // ends at the first option that controls a texture pack, so at most one such option is
        // applied.
        const ConfigValue value = tavrin::mods::get_mod_config_value_by_id(mod_id, option.id);
        if (apply_texture_pack_option(option, value)) break;
    }
}

bool ModMenu::apply_texture_pack_option(const ConfigOption& option, const ConfigValue& value) {
    // Tells the caller whether this is the option it was looking for, not whether a change was
    // sent: a matching option returns true even if its value has an unexpected type.
    if (!renderer::is_texture_pack_enable_option(option, true)) return false;
    if (selected_index_ >= 0 && size_t(selected_index_) < mods_.size()) {
        const std::string& mod_id = mods_[size_t(selected_index_)].mod_id;
        if (option.type == ConfigOptionType::Bool && std::holds_alternative<bool>(value))
            send_texture_pack_change(mod_id, std::get<bool>(value));
        else if (option.type == ConfigOptionType::Enum && std::holds_alternative<uint32_t>(value))
            send_texture_pack_change(mod_id, std::get<uint32_t>(value) != 0);
    }
    return true;
}

void ModMenu::set_texture_pack_enabled(bool enabled) {
    if (selected_index_ >= 0 && size_t(selected_index_) < mods_.size())
        send_texture_pack_change(mods_[size_t(selected_index_)].mod_id, enabled);
}

void ModMenu::set_mod_config_value(const std::string& option_id, uint32_t value) {
    if (selected_index_ >= 0 && size_t(selected_index_) < mods_.size())
        tavrin::mods::set_mod_config_value_by_id(mods_[size_t(selected_index_)].mod_id, option_id, value);
}

void ModMenu::set_mod_config_value(const std::string& option_id, const std::string& value) {
    if (selected_index_ >= 0 && size_t(selected_index_) < mods_.size())
        tavrin::mods::set_mod_config_value_by_id(mods_[size_t(selected_index_)].mod_id, option_id, value);
}

void ModMenu::set_mod_config_value(const std::string& option_id, double value) {
    if (selected_index_ >= 0 && size_t(selected_index_) < mods_.size())
        tavrin::mods::set_mod_config_value_by_id(mods_[size_t(selected_index_)].mod_id, option_id, value);
}

void ModMenu::open_install_dialog() {
    // The callback captures nothing from the page, so it doesn't matter whether the page still
    // exists when the dialog finishes.
    open_file_dialog_multiple([](bool success, const std::list<std::filesystem::path>& paths) {
        if (!success) return;
        // drop_files runs with no context open on this thread, and the one that was open is
        // restored afterwards.
        const ContextId remembered = try_close_current_context();
        drop_files(paths);
        if (!remembered.is_null()) remembered.open();
    });
}

void ModMenu::open_mods_folder() {
    // A local copy, because argv needs writable characters. Both strings must last until the spawn
    // call returns.
    std::string program = folder_opener;
    const std::string folder = tavrin::get_mods_directory().string();
    // The path is one argument of its own: no shell sees it.
    char* argv[] = {program.data(), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    // A failed spawn leaves no child to wait for, so it returns without counting one or starting a
    // thread.
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    {
        std::lock_guard lock(openers_mutex);
        // Counted before the reaper thread starts, so its decrement can't come first and make the
        // count negative.
        ++running_openers;
    }
    std::thread(reap_opener, pid).detach();
}

} // namespace tavrinui
