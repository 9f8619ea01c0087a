// The game-mode list of the launcher: the base game and every enabled custom game-mode
// mod, shown before the game starts.
#include <utility>

#include "tavrin/mod_access.hpp"
#include "tavrin/runtime.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/launcher.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;

// Lists the ways to start a game and launches the one that is picked. LauncherMenu creates the
// GameModeMenu on first use, hands it the game's data and marks it for rebuilding; the options are
// made in the following Update, and the preselected one is scrolled to a few updates later.
// Picking an option closes the list, starts the game and hides the UI, while going back returns to
// the game options menu. Thumbnail sources are recorded when their bytes are queued, so that
// closing, rebuilding or destroying the menu can release them.
constexpr uint32_t mode_option_events =
    events(EventType::Click, EventType::Focus, EventType::Hover, EventType::Update);

Element* plain_div(ContextId context, Element* parent) {
    return context.create_element<Element>(parent, 0u, "div", false);
}

} // namespace

// The same string names the queued bytes, the Image that shows them and the later release, so it
// has to be built here each time. The separate "game" and "mods" parts keep a game and a mod with
// equal ids apart.
std::string game_thumbnail_source(const std::string& game_id) {
    return "?/game/" + game_id + "/thumb";
}

std::string mod_thumbnail_source(const std::string& mod_id) {
    return "?/mods/" + mod_id + "/thumb";
}

// --- LauncherMenu: opening and closing the list ---

void LauncherMenu::open_game_mode_menu(const std::string& game_id, const std::string& game_title,
                                       std::span<const uint8_t> thumbnail) {
    if (game_options_menu != nullptr) game_options_menu->hide();
    // The menu is created once and then reused, so everything that depends on the game has to be
    // set again on each opening.
    if (game_mode_menu == nullptr) game_mode_menu = get_current_context().create_element<GameModeMenu>(this);
    game_mode_menu->game_id = game_id;
    game_mode_menu->game_title = game_title;
    game_mode_menu->thumbnail = thumbnail;
    game_mode_menu->unhide();
    // mode_options holds plain pointers to these children, so both are emptied together.
    // make_options only appends and relies on starting with an empty list.
    game_mode_menu->option_list->clear_children();
    game_mode_menu->mode_options.clear();
    // Must be set before the update arrives, since process_event builds the options only when it
    // finds this flag. The thumbnail bytes are likewise read then, not here.
    game_mode_menu->rebuild_pending = true;
    game_mode_menu->queue_update();
}

void LauncherMenu::close_game_mode_menu() {
    if (game_mode_menu != nullptr) {
        game_mode_menu->hide();
        // The hidden options stay in place until the next opening clears them; only their images
        // are released now.
        game_mode_menu->release_thumbnails();
    }
    if (game_options_menu != nullptr) {
        // The options menu is shown again before its start option takes the focus. This also runs
        // when a mode is picked, where hide_all_contexts follows.
        game_options_menu->unhide();
        if (game_options_menu->start_option != nullptr) game_options_menu->start_option->focus();
    }
}

// --- GameModeMenu ---

GameModeMenu::GameModeMenu(ResourceId id, Element* parent)
    : Element(id, parent, events(EventType::MenuAction), "div", false) {
    const ContextId context = get_current_context();
    set_display(Display::Flex);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    set_position(Position::Absolute);
    set_left(0, Unit::Dp);
    set_top(0, Unit::Dp);
    set_height(100, Unit::Percent);
    set_width(100, Unit::Percent);
    set_background_color(TC::ModalOverlay);

    content = plain_div(context, this);
    content->set_position(Position::Relative);
    content->set_height_auto();
    content->set_width(100, Unit::Percent);
    content->set_max_width(1376, Unit::Dp);
    content->set_as_navigation_container(NavigationType::Vertical);

    Element* header = plain_div(context, content);
    header->set_display(Display::Flex);
    header->set_align_items(AlignItems::Center);
    header->set_justify_content(JustifyContent::Center);
    header->set_height(112, Unit::Dp);
    header->set_width(100, Unit::Percent);
    header->set_gap(16, Unit::Dp);
    context.create_element<Label>(header, std::string("Select Game Mode"), theme::Typography::Header3);

    Element* scroll = plain_div(context, content);
    scroll->set_position(Position::Relative);
    scroll->set_height_auto();
    // Equals four and a half times the 136 dp height set on an option. A longer list scrolls
    // inside this box, while the header and footer sit outside it and stay in place.
    scroll->set_max_height(612, Unit::Dp);
    scroll->set_width(100, Unit::Percent);
    scroll->set_overflow_y(Overflow::Scroll);
    option_list = plain_div(context, scroll);
    option_list->set_position(Position::Relative);
    option_list->set_height_auto();
    option_list->set_width(100, Unit::Percent);
    option_list->set_as_navigation_container(NavigationType::Vertical);

    Element* footer = plain_div(context, content);
    footer->set_display(Display::Flex);
    footer->set_justify_content(JustifyContent::SpaceBetween);
    footer->set_align_items(AlignItems::Center);
    footer->set_height(112, Unit::Dp);
    footer->set_width(100, Unit::Percent);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    Element* left = plain_div(context, footer);
    left->set_flex_grow(1);
    left->set_flex_shrink(1);
    left->set_flex_basis_auto();
    left->set_display(Display::Flex);
    left->set_flex_direction(FlexDirection::Row);
    left->set_justify_content(JustifyContent::FlexStart);
    left->set_align_items(AlignItems::Center);
    Button* back = context.create_element<Button>(left, std::string("Go back"), ButtonStyle::Basic, 48);
    back->set_width_auto();
    back->set_white_space(WhiteSpace::NoWrap);
    // Looks the launcher up at press time instead of capturing a pointer, and does nothing when
    // there is none. The Back and Toggle menu actions take the same path.
    back->add_pressed_callback([] {
        if (LauncherMenu* page = launcher_menu()) page->close_game_mode_menu();
    });
}

GameModeMenu::~GameModeMenu() {
    release_thumbnails();
}

// Clearing the set after the loop makes repeated calls harmless: closing, rebuilding and
// destruction can follow one another without releasing a source twice.
void GameModeMenu::release_thumbnails() {
    for (const std::string& source : queued_thumbnails)
        release_image(source);
    queued_thumbnails.clear();
}

void GameModeMenu::make_options() {
    // Drops what an earlier build queued, because the same source strings may be queued again
    // below.
    release_thumbnails();
    // Each option receives its own copy of this callback, and the copies point back to the menu,
    // so the menu must outlive its options.
    auto chosen = [this](const std::string& mode_id) {
        selected_mode = mode_id;
        // Closing forgets the thumbnails but keeps this menu (and so this callback) alive.
        const std::string game = game_id;
        const std::string mode = selected_mode;
        if (LauncherMenu* page = launcher_menu()) page->close_game_mode_menu();
        tavrin::start_game(game, mode);
        hide_all_contexts();
    };

    // An empty selection stands for the base game, whose option is created with an empty mode_id.
    // It stays that way unless the latest mode turns up in the list.
    selected_mode.clear();
    const std::string latest = tavrin::mods::get_latest_game_mode();
    const ContextId context = get_current_context();

    const std::string base_source = game_thumbnail_source(game_id);
    // Without bytes nothing is queued or recorded for release, but the option is still created
    // with the same source.
    if (!thumbnail.empty()) {
        queue_image_from_bytes_file(base_source, std::vector<char>(thumbnail.begin(), thumbnail.end()));
        queued_thumbnails.insert(base_source);
    }
    GameModeOption* base =
        context.create_element<GameModeOption>(option_list, chosen, std::string(), game_title, base_source);
    mode_options.push_back(base);

    // One details query for the whole list.
    bool found = false;
    for (const tavrin::mods::ModDetails& details : tavrin::mods::get_all_mod_details(get_game_mod_id())) {
        if (!details.custom_gamemode) continue;
        // Being enabled either way is enough: a mod that is only auto-enabled is listed too, and
        // one that is neither is skipped.
        if (!tavrin::mods::is_mod_enabled(details.mod_id) &&
            !tavrin::mods::is_mod_auto_enabled(details.mod_id))
            continue;
        const std::string source = mod_thumbnail_source(details.mod_id);
        std::vector<char> bytes = tavrin::mods::get_mod_thumbnail(details.mod_id);
        if (!bytes.empty()) {
            queue_image_from_bytes_file(source, bytes);
            queued_thumbnails.insert(source);
        }
        GameModeOption* option = context.create_element<GameModeOption>(option_list, chosen, details.mod_id,
                                                                        details.display_name, source);
        mode_options.push_back(option);
        if (details.mod_id == latest) {
            // Set before focus(), because the option's Focus handler reads the flag to choose the
            // kind of scroll and then resets it.
            option->scroll_instantly = true;
            option->focus();
            found = true;
        }
    }

    // The latest mode may belong to a mod that is now disabled or gone. In that case found stays
    // false and the base game gets the focus.
    if (found && !latest.empty()) {
        selected_mode = latest;
    } else {
        base->scroll_instantly = true;
        base->focus();
    }
}

void GameModeMenu::process_event(const Event& event) {
    switch (event.type) {
    case EventType::MenuAction: {
        const MenuAction action = std::get<EventMenuAction>(event.variant).action;
        // Toggle closes the list just as Back does.
        if (action == MenuAction::Back || action == MenuAction::Toggle) {
            if (LauncherMenu* page = launcher_menu()) page->close_game_mode_menu();
        }
        break;
    }
    case EventType::Update:
        // Checked before the countdown, so reopening the list during a pending scroll rebuilds it
        // and starts the count afresh.
        if (rebuild_pending) {
            make_options();
            rebuild_pending = false;
            scroll_countdown = 2;
            queue_update();
        } else if (scroll_countdown != 0) {
            // The scroll waits for the second update after the build: the first takes the count
            // from 2 to 1 and queues another, the next takes it from 1 to 0 and scrolls. Nothing
            // more is queued after that.
            const int was = scroll_countdown--;
            if (was == 1) {
                for (GameModeOption* option : mode_options) {
                    // Options are matched by id, so an empty selected_mode finds the base game,
                    // which is first in the list.
                    if (option->mode_id == selected_mode) {
                        option->scroll_into_view(false);
                        break;
                    }
                }
            } else {
                queue_update();
            }
        }
        break;
    default:
        break;
    }
}

// --- GameModeOption ---

GameModeOption::GameModeOption(ResourceId id, Element* parent,
                               std::function<void(const std::string&)> chosen_callback_in,
                               const std::string& mode_id_in, const std::string& title,
                               const std::string& thumbnail_source)
    : Element(id, parent, mode_option_events, "div", false), mode_id(mode_id_in),
      chosen_callback(std::move(chosen_callback_in)) {
    const ContextId context = get_current_context();
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_width(100, Unit::Percent);
    set_height(136, Unit::Dp);
    set_padding(8, Unit::Dp);
    set_border_left_width(2, Unit::Dp);
    set_border_left_color(TC::Transparent);
    set_background_color(TC::Transparent);
    set_cursor(Cursor::Pointer);
    set_color(TC::Text);
    set_focusable(true);
    set_tab_index_auto();
    hover_style.set_background_color(TC::Elevated);
    add_style(&hover_style, "hover");
    focus_style.set_color(TC::SecondaryA80);
    add_style(&focus_style, "focus");

    thumbnail_image = context.create_element<Image>(this, thumbnail_source);
    thumbnail_image->set_width(120, Unit::Dp);
    thumbnail_image->set_height(120, Unit::Dp);
    // The minimum equals the fixed size, which stops the flex row from squeezing the thumbnail
    // when a title is long.
    thumbnail_image->set_min_width(120, Unit::Dp);
    thumbnail_image->set_min_height(120, Unit::Dp);

    text_column = context.create_element<Element>(this, 0u, "div", false);
    text_column->set_display(Display::Flex);
    text_column->set_flex_direction(FlexDirection::Column);
    text_column->set_justify_content(JustifyContent::Center);
    text_column->set_align_items(AlignItems::FlexStart);
    text_column->set_width_auto();
    text_column->set_margin_left(16, Unit::Dp);
    text_column->set_padding_top(8, Unit::Dp);
    text_column->set_padding_bottom(8, Unit::Dp);
    // 120 dp matches the thumbnail and is the option's 136 dp less 8 dp of padding above and
    // below. Text that doesn't fit is cut off by the hidden overflow.
    text_column->set_height(120, Unit::Dp);
    text_column->set_max_height(120, Unit::Dp);
    text_column->set_overflow_y(Overflow::Hidden);
    title_label = context.create_element<Label>(text_column, title, theme::Typography::Header2);
}

GameModeOption::~GameModeOption() = default;

void GameModeOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (chosen_callback) {
            // Calling a local copy keeps the function object alive for the whole call, whatever
            // happens to the member meanwhile.
            const auto callback = chosen_callback;
            callback(mode_id);
        }
        break;
    case EventType::Focus:
        set_style_enabled("focus", std::get<EventFocus>(event.variant).active);
        // scroll_instantly works once: it turns off the argument for this scroll and is reset, so
        // later focus changes pass true again.
        scroll_into_view(!scroll_instantly);
        scroll_instantly = false;
        queue_update();
        break;
    case EventType::Hover:
        set_style_enabled("hover", std::get<EventHover>(event.variant).active);
        break;
    case EventType::Update:
        // The pulse keeps itself going by queueing the next update, and ends by itself at the
        // first update that finds the focus style off.
        if (is_style_enabled("focus")) {
            focus_style.set_color(get_pulse_color_value(750));
            apply_styles();
            queue_update();
        }
        break;
    default:
        break;
    }
}

} // namespace tavrinui
