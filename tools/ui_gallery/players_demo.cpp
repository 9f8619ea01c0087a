// The "assign" demo: the player-assignment dialog with five players in the middle of a
// capture (player 1 on a virtual game controller, player 2 on the keyboard, player 3 being
// assigned with the spinner and the add-keyboard pill, players 4 and 5 waiting; the second
// row is filled up with three fillers). The "rows" demo: three mapping rows of the controls
// page, one with glyphs, one recording, one with a key that has no name.
#include <cstdio>
#include <string>

#include <RmlUi/Core.h>
#include <SDL.h>

#include "gallery.hpp"
#include "tavrininput/devices.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrinui/game_input_row.hpp"
#include "tavrinui/player_assignment.hpp"
#include "vireomodern/timers.hpp"

namespace tavrinui::gallery {

namespace {

using tavrininput::GameInput;
using tavrininput::InputField;
using tavrininput::InputType;

// A virtual game controller that presses its first button into the capture. False when
// SDL offers none (the picture then shows a second keyboard player in its place).
bool join_with_virtual_controller() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    if (index < 0) return false;
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    if (controller == nullptr) return false;
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    tavrininput::add_controller(id, controller);
    SDL_Event press{};
    press.type = SDL_CONTROLLERBUTTONDOWN;
    press.cbutton.which = id;
    press.cbutton.button = SDL_CONTROLLER_BUTTON_A;
    press.cbutton.state = SDL_PRESSED;
    tavrininput::handle_player_assignment_event(press);
    return tavrininput::is_player_assigned(0, true);
}

void prepare_context_root(ContextId context) {
    Element* root = context.get_root_element();
    root->set_font_family("Inter Variable");
    root->set_typography(theme::Typography::Body);
    root->set_color(theme::Color::Text);
}

} // namespace

void build_assign_demo(Gallery& gallery) {
    const ContextId page_context = gallery.context();
    for (int i = 0; i < 8; ++i)
        page_context.create_element<Label>(gallery.root(), "Controls line " + std::to_string(i),
                                           LabelStyle::Large);
    try_close_current_context();

    tavrininput::set_single_player_mode(false);
    tavrininput::set_player_counts(5, 5);
    tavrininput::start_player_assignment();
    if (!join_with_virtual_controller()) {
        std::fprintf(stderr, "ui_snapshot: no virtual controller; player 1 joins with the keyboard\n");
        tavrininput::assign_keyboard_player();
    }
    tavrininput::assign_keyboard_player();
    // Both joined a while ago: their icons have settled after the pop.
    for (int player = 0; player < 2; ++player)
        tavrininput::get_player_assignment(player, true)
            ->last_press_time.store(vireomodern::time_since_start() - 1'000'000'000ull);

    create_player_assignment_modal();
    const ContextId context = AssignPlayersModal::context();
    gallery.add_frame_context(context);
    context.open();
    prepare_context_root(context);
    context.close();
    // The gallery runs no UI state and so no shown-context list: the dialog's document is
    // put on top here, and the gallery runs its frames.
    open_player_assignment();
    context.get_document()->PullToFront();
    context.get_document()->Show();
    page_context.open();
}

void build_rows_demo(Gallery& gallery) {
    const ContextId context = gallery.context();
    Element* list = context.create_element<Element>(gallery.root(), 0u, "div", false);
    list->set_width(1100, Unit::Dp);
    list->set_padding(32, Unit::Dp);
    list->set_display(Display::Flex);
    list->set_flex_direction(FlexDirection::Column);
    list->set_gap(8, Unit::Dp);

    struct DemoRow {
        GameInput input;
        InputField first, second;
        bool recording;
    };
    const DemoRow rows[] = {
        {GameInput::A, {InputType::Keyboard, SDL_SCANCODE_SPACE}, {InputType::ControllerDigital, 0}, false},
        {GameInput::B, {InputType::Keyboard, SDL_SCANCODE_LSHIFT}, {}, true},
        {GameInput::Z, {InputType::Keyboard, 0}, {InputType::Keyboard, SDL_SCANCODE_Z}, false},
    };
    for (const DemoRow& r : rows) {
        const GameInputContext input{tavrininput::get_input_name(r.input),
                                     tavrininput::get_input_description(r.input), r.input,
                                     tavrininput::is_input_clearable(r.input)};
        GameInputRow* row = context.create_element<GameInputRow>(list, input, nullptr, nullptr, nullptr);
        row->update_bindings({r.first, r.second});
        if (r.recording) row->get_binding_buttons()[1]->set_recording(true);
    }
}

} // namespace tavrinui::gallery
