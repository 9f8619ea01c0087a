// Modals: construction, open and close, the action table, the prompt bar and its per-frame
// device check; the tabbed modal's tabs, page building and tab actions.
#include "tavrinui/modals.hpp"

#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/ui_input.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;
using tavrininput::InputDevice;

constexpr uint32_t overlay_events =
    events(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable); // 30
constexpr uint32_t modal_events = events(EventType::MenuAction);                     // 1024

// The order of the prompt bar's groups.
constexpr MenuAction prompt_order[] = {MenuAction::Accept,  MenuAction::Back,     MenuAction::Toggle,
                                       MenuAction::TabLeft, MenuAction::TabRight, MenuAction::Apply};

} // namespace

// --- ModalOverlay ---

ModalOverlay::ModalOverlay(ResourceId id, Element* parent)
    : Element(id, parent, overlay_events, "div", false), modal_(parent) {
    // The overlay is positioned absolutely with an inset of 0 on all sides, so the background
    // colour covers the whole modal. The centring box and the prompt bar are both placed inside
    // it.
    set_display(Display::Block);
    set_position(Position::Absolute);
    set_inset(0, Unit::Dp);
    set_background_color(TC::BGOverlay);
}
ModalOverlay::~ModalOverlay() = default;

// --- Modal ---

Modal::Modal(ResourceId id, Document* parent, ContextId context, ModalType type)
    : Element(id, parent, modal_events, "div", false), type_(type), context_(context) {
    // Builds a fixed tree: overlay, centring box, frame, and inside the frame the header and the
    // body. The parts are created in the context that is open at the time, so the constructor has
    // to run between open() and close() of a context, as create_modal() does.
    const float w = theme::border::width;
    // Hidden until open() switches the display to Block; close() sets it back to None.
    set_display(Display::None);
    set_position(Position::Absolute);
    set_inset(0, Unit::Dp);

    const ContextId open = get_current_context();
    overlay_ = open.create_element<ModalOverlay>(this);
    Element* centring = open.create_element<Element>(overlay_, 0u, "div", false);
    centring->set_display(Display::Flex);
    centring->set_position(Position::Absolute);
    centring->set_inset(0, Unit::Dp);
    centring->set_padding(64, Unit::Dp);
    centring->set_align_items(AlignItems::Center);
    centring->set_justify_content(JustifyContent::Center);

    frame_ = open.create_element<Element>(centring, 0u, "div", false);
    frame_->set_display(Display::Flex);
    frame_->set_position(Position::Relative);
    frame_->set_flex(1, 1);
    frame_->set_flex_basis(100, Unit::Percent);
    // The column stacks children in the order they are created, so header_ has to be created
    // before body_ to stand above it.
    frame_->set_flex_direction(FlexDirection::Column);
    frame_->set_width(100, Unit::Percent);
    // The frame fills the centring box up to this width. In anything wider, the automatic margins
    // below keep it in the middle.
    frame_->set_max_width(1920, Unit::Dp);
    frame_->set_height(100, Unit::Percent);
    frame_->set_margin_auto();
    frame_->set_border_width(w, Unit::Dp);
    frame_->set_border_radius(theme::border::radius_lg, Unit::Dp);
    frame_->set_border_color(TC::Border);
    frame_->set_background_color(TC::ModalOverlay);
    frame_->set_as_navigation_container(NavigationType::Vertical);
    frame_->set_nav_wrapping(true);

    header_ = open.create_element<ConfigHeaderFooter>(frame_, true);
    header_->set_padding_top(0, Unit::Dp);
    header_->set_padding_bottom(0, Unit::Dp);
    header_->set_padding_left(8, Unit::Dp);
    header_->set_padding_right(8, Unit::Dp);
    header_->set_border_top_left_radius(theme::border::radius_lg, Unit::Dp);
    header_->set_border_top_right_radius(theme::border::radius_lg, Unit::Dp);

    body_ = open.create_element<Element>(frame_, 0u, "div", false);
    body_->set_display(Display::Flex);
    body_->set_position(Position::Relative);
    body_->set_flex(1, 1);
    // The body may shrink below its content (the page scrolls inside it); the header keeps its
    // own height.
    body_->set_min_height(0, Unit::Dp);
    body_->set_flex_direction(FlexDirection::Row);
    body_->set_width(100, Unit::Percent);

    // Has to come after overlay_ is created: set_menu_action() refreshes the prompts, and the
    // first refresh creates the prompt bar as a child of overlay_.
    set_menu_action(
        MenuAction::Toggle, [this] { close(); }, "Close");
}
Modal::~Modal() = default;

// Gives the modal a context of its own, which is open only while the tree is built. The modal
// comes back hidden, and open() is what shows it. Code that later adds elements or actions needs
// an open context again.
Modal* Modal::create_modal(ModalType type) {
    const ContextId context = create_context();
    context.open();
    Modal* modal = context.create_element<Modal>(context.get_root_element(), context, type);
    context.close();
    return modal;
}

void Modal::open() {
    // The check keeps a repeated open() from showing the same context twice.
    if (!is_context_shown(context_)) show_context(context_);
    is_open_ = true;
    set_display(Display::Block);
}

// This version does not refuse and returns true each time. on_close_ runs last, when the context
// is hidden and is_open_ is already false, and it also runs if the context was not shown to begin
// with. A refusal can come from TabbedModal::close(), which asks the active tab before it gets
// here.
bool Modal::close() {
    if (is_context_shown(context_)) {
        set_display(Display::None);
        hide_context(context_);
    }
    is_open_ = false;
    if (on_close_) on_close_();
    return true;
}

// A second call for the same action replaces both its callback and its label. With an empty label
// the action still works but gets no group in the prompt bar. The refresh needs an open context.
void Modal::set_menu_action(MenuAction action, std::function<void()> callback, const std::string& label) {
    menu_actions_[action] = MenuActionEntry{std::move(callback), label};
    refresh_action_prompts();
}

void Modal::remove_menu_action(MenuAction action) {
    menu_actions_.erase(action);
    refresh_action_prompts();
}

void Modal::set_on_close_callback(std::function<void()> callback) {
    on_close_ = std::move(callback);
}

// Both outputs are written on every path, so callers may pass uninitialised variables and compare
// them even when the result is false. In single player mode the input that is active decides
// between the controller and keyboard profiles. Otherwise the device of player 0 decides, and
// without one the profile is -1.
bool Modal::current_prompt_input(InputDevice& device, int& profile) {
    if (tavrininput::is_single_player_mode()) {
        if (is_controller_input_active()) {
            device = InputDevice::Controller;
            profile = tavrininput::get_sp_controller_profile_index();
        } else {
            device = InputDevice::Keyboard;
            profile = tavrininput::get_sp_keyboard_profile_index();
        }
        return true;
    }
    device = tavrininput::get_player_input_device(0, false);
    if (device == InputDevice::None) {
        profile = -1;
        return false;
    }
    profile = tavrininput::get_input_profile_for_player(0, device);
    return true;
}

// Works out the groups the bar should show, compares them with prompt_groups_, and then either
// changes single glyph texts or rebuilds the whole bar. It runs whenever an action is set or
// removed, and from process_event() when the device or profile has changed. The first call comes
// from Modal's constructor and creates the bar itself.
void Modal::refresh_action_prompts() {
    const ContextId open = get_current_context();
    if (prompt_bar_ == nullptr) {
        prompt_bar_ = open.create_element<Element>(overlay_, 0u, "div", false);
        prompt_bar_->set_position(Position::Absolute);
        prompt_bar_->set_bottom(0, Unit::Dp);
        prompt_bar_->set_margin_left_auto();
        prompt_bar_->set_margin_right_auto();
        prompt_bar_->set_padding_left(64, Unit::Dp);
        prompt_bar_->set_padding_right(64, Unit::Dp);
        prompt_bar_->set_width(100, Unit::Percent);
        prompt_bar_->set_max_width(2048, Unit::Dp);
        prompt_bar_->set_height(64, Unit::Dp);
        prompt_bar_->set_display(Display::Flex);
        prompt_bar_->set_justify_content(JustifyContent::FlexStart);
        prompt_bar_->set_align_items(AlignItems::Center);
        prompt_bar_->set_gap(32, Unit::Dp);
    }

    InputDevice device;
    int profile;
    const bool has_device = current_prompt_input(device, profile);
    // Stored even when there is no device. Otherwise the check in process_event() would see a
    // difference on every update and refresh each time.
    shown_input_device_ = device;
    shown_profile_ = profile;

    // The groups the bar should show. Without a device, or with a profile the input module does
    // not know, the bar stays empty.
    std::vector<PromptGroup> wanted;
    if (has_device && profile >= 0 && profile < tavrininput::get_input_profile_count()) {
        // Walking prompt_order rather than the action table makes the order of the groups
        // independent of the order in which the actions were set.
        for (MenuAction action : prompt_order) {
            auto entry = menu_actions_.find(action);
            if (entry == menu_actions_.end() || entry->second.label.empty()) continue;
            const uint32_t input = menu_action_to_game_input(action);
            // An action that does not map to a game input has no binding to look up, so it gets no
            // prompt.
            if (input >= tavrininput::game_input_count) continue;
            PromptGroup group;
            for (int binding = 0; binding < 2; ++binding) {
                const tavrininput::InputField field = tavrininput::load_input_binding(
                    profile, static_cast<tavrininput::GameInput>(input), binding);
                if (field.input_type == tavrininput::InputType::None) continue;
                if (field.input_type == tavrininput::InputType::Keyboard &&
                    is_prompt_hidden_scancode(field.input_id))
                    continue;
                // count moves on only for accepted bindings, so the glyphs are packed from slot 0.
                // If binding 0 is empty and binding 1 holds a key, that key's glyph goes into slot
                // 0 and count ends at 1.
                group.glyph_texts[group.count++] = tavrininput::get_input_field_glyph(field);
            }
            // With nothing to press there is no group at all, not even a label.
            if (group.count == 0) continue;
            // The colon is part of the stored label, so "Close" is kept and compared as "Close:".
            group.label = entry->second.label + ":";
            wanted.push_back(std::move(group));
        }
    }

    // The same actions with as many glyphs each (typically a switch between keyboard and
    // controller): only the glyph texts change.
    bool same_shape =
        wanted.size() == prompt_groups_.size() && prompt_bar_->get_children().size() == prompt_groups_.size();
    // Equal counts matter because only the first count entries of glyphs point to a Label. If an
    // action goes from two glyphs to one, the counts 2 and 1 differ and the bar is rebuilt; if
    // both devices have two, the existing labels are reused.
    for (size_t i = 0; same_shape && i < wanted.size(); ++i)
        same_shape = wanted[i].label == prompt_groups_[i].label && wanted[i].count == prompt_groups_[i].count;
    if (same_shape) {
        for (size_t i = 0; i < wanted.size(); ++i) {
            PromptGroup& shown = prompt_groups_[i];
            for (int g = 0; g < shown.count; ++g) {
                if (shown.glyph_texts[g] == wanted[i].glyph_texts[g]) continue;
                // The stored text is updated along with the label, so the next refresh compares
                // against what is on screen. Glyphs that did not change queue no text update.
                shown.glyph_texts[g] = std::move(wanted[i].glyph_texts[g]);
                shown.glyphs[g]->set_text(shown.glyph_texts[g]);
            }
        }
        return;
    }

    // The Label pointers in prompt_groups_ refer to elements destroyed here, so the old groups are
    // replaced straight away and the new pointers are filled in by the loop below.
    prompt_bar_->clear_children();
    prompt_groups_ = std::move(wanted);
    // Iterates by reference because the glyph pointers set below have to end up in prompt_groups_,
    // where a later text-only refresh uses them.
    for (PromptGroup& shown : prompt_groups_) {
        Element* group = open.create_element<Element>(prompt_bar_, 0u, "span", false);
        group->set_display(Display::Flex);
        group->set_flex_direction(FlexDirection::Row);
        group->set_align_items(AlignItems::Center);
        group->set_gap(4, Unit::Dp);
        group->set_color(TC::TextA80);
        open.create_element<Label>(group, std::string_view(shown.label), theme::Typography::LabelSM);
        for (int i = 0; i < shown.count; ++i) {
            Label* glyph = open.create_element<Label>(group, std::string_view(shown.glyph_texts[i]),
                                                      theme::Typography::LabelSM);
            // Glyph texts are drawn with promptfont, while the group's text label keeps the font
            // of its typography.
            glyph->set_font_family("promptfont");
            glyph->set_font_style(FontStyle::Normal);
            glyph->set_font_weight(400);
            shown.glyphs[i] = glyph;
        }
    }
}

void Modal::process_event(const Event& event) {
    switch (event.type) {
    case EventType::MenuAction: {
        // An action without an entry is ignored.
        auto entry = menu_actions_.find(std::get<EventMenuAction>(event.variant).action);
        if (entry != menu_actions_.end()) {
            // A copy: the callback may replace or remove its own entry.
            const std::function<void()> callback = entry->second.callback;
            callback();
        }
        break;
    }
    case EventType::Update:
        if (is_open_) {
            InputDevice device;
            int profile;
            current_prompt_input(device, profile);
            // refresh_action_prompts() stores the new device and profile, so a change leads to one
            // refresh and not to one on every update.
            if (device != shown_input_device_ || profile != shown_profile_) refresh_action_prompts();
        }
        // Queued again even while the modal is closed, so the chain of updates does not end and
        // the device check resumes once the modal is open.
        queue_update();
        break;
    default:
        break;
    }
}

// --- TabContext ---

TabContext::TabContext(std::string name, std::string id, std::function<void(ContextId, Element*)> create,
                       std::function<bool(TabCloseContext)> can_close,
                       std::function<void(TabCloseContext)> on_close)
    : name(std::move(name)), id(std::move(id)), create(std::move(create)), can_close(std::move(can_close)),
      on_close(std::move(on_close)) {}
TabContext::~TabContext() = default;

// --- TabbedModal ---

TabbedModal::TabbedModal(ResourceId id, Document* parent, ContextId context, ModalType type)
    : Modal(id, parent, context, type) {
    // These entries join the Toggle entry set by Modal's constructor. Their callbacks test
    // tab_set_ when they run, because it does not exist until the first tab is added.
    set_menu_action(
        MenuAction::Back,
        [this] {
            if (tab_set_ != nullptr) tab_set_->focus_active_tab();
        },
        "Back");
    set_menu_action(
        MenuAction::TabLeft, [this] { switch_tab(-1); }, "Previous Tab");
    set_menu_action(
        MenuAction::TabRight, [this] { switch_tab(1); }, "Next Tab");
}
TabbedModal::~TabbedModal() = default;

// Follows the same steps as Modal::create_modal(), but builds the derived type so that the tab
// actions are set up too.
TabbedModal* TabbedModal::create_modal(ModalType type) {
    const ContextId context = create_context();
    context.open();
    TabbedModal* modal = context.create_element<TabbedModal>(context.get_root_element(), context, type);
    context.close();
    return modal;
}

// step is the direction, -1 for the previous tab and 1 for the next. Does nothing before the first
// tab exists.
void TabbedModal::switch_tab(int step) {
    if (tabs_.empty() || tab_set_ == nullptr) return;
    const int index = tab_set_->find_visible_tab(tab_set_->get_active_tab(), step);
    tab_set_->set_active_tab(index, true);
    // active_tab_ is changed in on_tab_changed(), and not when the tab being left refuses to
    // close. After a refusal it differs from index, so the focus is not moved.
    if (active_tab_ == index) tab_set_->focus_active_tab();
}

void TabbedModal::add_tab(const std::string& name, const std::string& id,
                          std::function<void(ContextId, Element*)> create,
                          std::function<bool(TabCloseContext)> can_close,
                          std::function<void(TabCloseContext)> on_close) {
    // The position in tabs_ is the index used throughout, and tab_set_ receives the tabs in the
    // same order. Both lists have to grow together, or an index from the tab set would pick the
    // wrong page.
    tabs_.emplace_back(name, id, std::move(create), std::move(can_close), std::move(on_close));
    initialize_tab(tabs_.back());
}

void TabbedModal::initialize_tab(const TabContext& tab) {
    // The tab set is created along with the first tab, so a modal without tabs keeps the plain
    // header with its left padding of 8.
    if (tab_set_ == nullptr) {
        header_->set_padding_left(0, Unit::Dp);
        // In a window too narrow for every tab, the tabs are cut at the header's buttons rather
        // than pushing those buttons out of the modal.
        header_->left->set_min_width(0, Unit::Dp);
        header_->left->set_overflow_x(Overflow::Hidden);
        tab_set_ = get_current_context().create_element<TabSet>(header_->left);
        tab_set_->set_tab_changed_callback([this](int index) { on_tab_changed(index); });
    }
    tab_set_->add_tab(tab.name);
}

// Asks the tab being left, then tells it, then records the new one. If tab 0 refuses a switch to
// tab 2, the tab set is put back to 0, on_close is not called and active_tab_ stays 0. The page is
// not built here: process_event() does that on the next update, when it finds shown_tab_ different
// from active_tab_.
void TabbedModal::on_tab_changed(int index) {
    // Without a valid active tab there is nothing to ask, and the new index is taken as it is.
    if (active_tab_ >= 0 && active_tab_ < static_cast<int>(tabs_.size())) {
        TabContext& current = tabs_[size_t(active_tab_)];
        if (current.can_close && !current.can_close(TabCloseContext::TabSwitch)) {
            tab_set_->set_active_tab(active_tab_, false);
            return;
        }
        if (current.on_close) current.on_close(TabCloseContext::TabSwitch);
    }
    active_tab_ = index;
}

void TabbedModal::open() {
    // The context is shown first, so the focus below goes to a tab in a visible modal.
    Modal::open();
    if (tab_set_ != nullptr) {
        tab_set_->focus_active_tab();
        on_tab_changed(tab_set_->get_active_tab());
    }
}

// The active tab can keep the modal open: if its can_close returns false, nothing is hidden and no
// callback runs. Otherwise the tab's on_close runs before the modal's own on_close_, while the
// modal is still shown.
bool TabbedModal::close() {
    if (active_tab_ >= 0 && active_tab_ < static_cast<int>(tabs_.size())) {
        TabContext& current = tabs_[size_t(active_tab_)];
        if (current.can_close && !current.can_close(TabCloseContext::ModalClose)) return false;
        if (current.on_close) current.on_close(TabCloseContext::ModalClose);
    }
    return Modal::close();
}

// If two tabs share an id, the first one added is found. The result is -1 for an unknown id, which
// set_active_tab() and set_tab_visible() silently ignore.
int TabbedModal::find_tab(const std::string& id) const {
    for (size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].id == id) return static_cast<int>(i);
    return -1;
}

void TabbedModal::set_active_tab(int index) {
    if (tab_set_ != nullptr) tab_set_->set_active_tab(index, true);
}

void TabbedModal::set_active_tab(const std::string& id) {
    const int index = find_tab(id);
    if (index >= 0) set_active_tab(index);
}

void TabbedModal::set_tab_visible(const std::string& id, bool visible) {
    const int index = find_tab(id);
    if (index >= 0 && tab_set_ != nullptr) tab_set_->set_tab_visible(index, visible);
}

void TabbedModal::process_event(const Event& event) {
    if (event.type == EventType::Update) {
        // Building the page on update means that several switches between two updates cost one
        // build, that of the last tab chosen. The old page is destroyed first, so its elements
        // must not be used after a switch.
        if (shown_tab_ != active_tab_) {
            body_->clear_children();
            if (active_tab_ >= 0 && active_tab_ < static_cast<int>(tabs_.size())) {
                // A copy: the page builder may add tabs.
                const auto create = tabs_[size_t(active_tab_)].create;
                create(context_, body_);
            }
            shown_tab_ = active_tab_;
        }
        queue_update();
    }
    // The base class still has to see every event: it runs the menu actions and checks the input
    // device on update.
    Modal::process_event(event);
}

} // namespace tavrinui
