// SDL events reaching a real headless document context: pointer, wheel, keys, text,
// window size and leave; and the key, button and modifier tables.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrinui/system_interface.hpp"

namespace {

using tavrinui::forward_sdl_event_to_rml;

// Builds SDL events by hand, passes them to forward_sdl_event_to_rml, and checks what a loaded
// document makes of them. The fixture keeps one context for the whole suite and loads a new
// document for each test. Its helpers fill in an event and forward it, and the document's answer
// comes back through the listener, which notes event types, key identifiers and text in order of
// arrival. Presses and wheel steps act where the last motion left the pointer, so a motion comes
// first. The plain tests at the end check the conversion functions alone, without a document.
struct Recorder : Rml::EventListener {
    std::vector<std::string> events;
    std::vector<int> keys;
    std::string text;
    void ProcessEvent(Rml::Event& event) override {
        events.push_back(event.GetType());
        if (event.GetType() == "keydown") keys.push_back(event.GetParameter<int>("key_identifier", -1));
        if (event.GetType() == "textinput") text += event.GetParameter<Rml::String>("text", "");
    }
    int count(const std::string& type) const { return int(std::count(events.begin(), events.end(), type)); }
};

// Absolute positions give the tests known pixels: the button covers x 10 to 110 and y 10 to 50,
// the scroller x 200 to 300 and y 10 to 110. The tall child leaves about 900 pixels to scroll, and
// tab-index and focus let the button take the focus.
constexpr const char* page = R"(<rml><head><style>
body { width: 640px; height: 480px; }
div { display: block; }
#button { position: absolute; left: 10px; top: 10px; width: 100px; height: 40px; tab-index: auto; focus: auto; }
#scroller { position: absolute; left: 200px; top: 10px; width: 100px; height: 100px; overflow: auto; }
#tall { height: 1000px; }
</style></head><body><div id="button"/><div id="scroller"><div id="tall"/></div></body></rml>)";

class SdlToRml : public ::testing::Test {
protected:
    // Runs once for the suite. The context is static, so a change of size made by one test is
    // still there for the next.
    static void SetUpTestSuite() {
        Rml::Initialise();
        context = Rml::CreateContext("sdl_to_rml", {640, 480});
    }
    void SetUp() override {
        document = context->LoadDocumentFromMemory(page);
        ASSERT_NE(document, nullptr);
        document->Show();
        // Hit tests and scrolling need a finished layout, and the update makes it before the first
        // event arrives.
        context->Update();
        button = document->GetElementById("button");
        scroller = document->GetElementById("scroller");
        // The listeners sit on the document, so events that start at the button bubble up to them.
        // A type without a listener here, such as keyup, leaves no trace in the recorder.
        document->AddEventListener("click", &recorder);
        document->AddEventListener("keydown", &recorder);
        document->AddEventListener("textinput", &recorder);
        document->AddEventListener("mouseout", &recorder);
        // SDL keeps the modifier state for the whole process, so a test starts by clearing what an
        // earlier one may have left.
        SDL_SetModState(KMOD_NONE);
    }
    // The recorder is a member of the fixture and dies with it, so it is detached while the
    // document still exists. UnloadDocument only queues the document for removal; the update after
    // it lets it go.
    void TearDown() override {
        document->RemoveEventListener("click", &recorder);
        document->RemoveEventListener("keydown", &recorder);
        document->RemoveEventListener("textinput", &recorder);
        document->RemoveEventListener("mouseout", &recorder);
        context->UnloadDocument(document);
        context->Update();
    }

    // The event starts zeroed, here and in the other helpers, so fields that are not set hold 0
    // and not stack garbage.
    bool motion(int x, int y) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = x;
        event.motion.y = y;
        return forward_sdl_event_to_rml(context, event);
    }
    // Sets no coordinates: the event's x and y stay 0, and the press still lands on the element
    // found by the last motion().
    bool button_event(Uint32 type, Uint8 which) {
        SDL_Event event{};
        event.type = type;
        event.button.button = which;
        return forward_sdl_event_to_rml(context, event);
    }
    // Zeroing leaves the direction field at SDL_MOUSEWHEEL_NORMAL, so a positive y means away from
    // the user.
    bool wheel(int x, int y) {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.x = x;
        event.wheel.y = y;
        return forward_sdl_event_to_rml(context, event);
    }
    bool key(Uint32 type, SDL_Keycode sym) {
        SDL_Event event{};
        event.type = type;
        event.key.keysym.sym = sym;
        return forward_sdl_event_to_rml(context, event);
    }
    // For a size change, w and h travel in data1 and data2; for the other window events used here
    // they stay 0.
    bool window(Uint8 what, int w = 0, int h = 0) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = what;
        event.window.data1 = w;
        event.window.data2 = h;
        return forward_sdl_event_to_rml(context, event);
    }

    static inline Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
    Rml::Element* button = nullptr;
    Rml::Element* scroller = nullptr;
    Recorder recorder;
};

TEST_F(SdlToRml, ALeftClickOnAnElementClicksIt) {
    // The point (50, 30) lies inside the button's 10 to 110 by 10 to 50 box.
    motion(50, 30);
    EXPECT_EQ(context->GetHoverElement(), button);
    button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    // The press alone is no click: that takes a release over the same element.
    EXPECT_EQ(recorder.count("click"), 0);
    button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    EXPECT_EQ(recorder.count("click"), 1);
    EXPECT_EQ(context->GetFocusElement(), button);
    // The right button is button 1 of the library: no click.
    button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
    button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT);
    EXPECT_EQ(recorder.count("click"), 1);
}

TEST_F(SdlToRml, WheelStepsScrollTheContainerUnderThePointer) {
    motion(250, 50);
    wheel(0, -2); // two steps towards the user: scroll down
    const float down = scroller->GetScrollTop();
    // The exact distance of a step is left open. The checks below compare against this value,
    // which works as long as two steps stay short of the end of the content.
    EXPECT_GT(down, 0.0f);
    wheel(0, 1); // one step up is a delta of -1
    // Two steps down and one up leave one step, half of the first distance.
    EXPECT_FLOAT_EQ(scroller->GetScrollTop(), down / 2);
    wheel(3, 0); // the horizontal wheel is ignored
    EXPECT_FLOAT_EQ(scroller->GetScrollTop(), down / 2);
}

TEST_F(SdlToRml, KeysAndTextReachTheFocusedElement) {
    button->Focus();
    key(SDL_KEYDOWN, SDLK_a);
    key(SDL_KEYUP, SDLK_a);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    // The event's text field is a small fixed array. These two letters take three bytes in UTF-8
    // plus the terminator, so they fit.
    std::strcpy(text.text.text, "aé");
    forward_sdl_event_to_rml(context, text);
    // One identifier for a press and a release, because only keydown is listened for. The press of
    // the key adds no letter either: the text below comes from the text event alone.
    EXPECT_EQ(recorder.keys, std::vector<int>{Rml::Input::KI_A});
    EXPECT_EQ(recorder.text, "aé");
    // Return and keypad Enter: a key-down and a line feed; the focused element is clicked once each.
    key(SDL_KEYDOWN, SDLK_RETURN);
    key(SDL_KEYDOWN, SDLK_KP_ENTER);
    EXPECT_EQ(recorder.keys, (std::vector<int>{Rml::Input::KI_A, 72, 61}));
    EXPECT_EQ(recorder.text, "aé\n\n");
    EXPECT_EQ(recorder.count("click"), 2);
}

TEST_F(SdlToRml, WindowSizeAndLeave) {
    EXPECT_TRUE(window(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600));
    EXPECT_EQ(context->GetDimensions(), Rml::Vector2i(800, 600));
    // Puts back the size the context was created with, since the other tests share it.
    EXPECT_TRUE(window(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480));
    motion(50, 30);
    ASSERT_EQ(context->GetHoverElement(), button);
    EXPECT_TRUE(window(SDL_WINDOWEVENT_LEAVE));
    EXPECT_EQ(context->GetHoverElement(), nullptr);
    // Only a lower bound: leaving can send the event to the button and to elements around it, and
    // each one that bubbles is counted.
    EXPECT_GE(recorder.count("mouseout"), 1);
    // Other events are not the document library's.
    EXPECT_TRUE(window(SDL_WINDOWEVENT_FOCUS_GAINED));
    SDL_Event other{};
    other.type = SDL_CONTROLLERBUTTONDOWN;
    EXPECT_TRUE(forward_sdl_event_to_rml(context, other));
    // The total equals the mouseout count, so none of the events in this test caused a click, a
    // keydown or a text input.
    EXPECT_EQ(recorder.events.size(), size_t(recorder.count("mouseout")));
}

TEST(SdlKeyTable, EveryRow) {
    struct Row {
        SDL_Keycode sdl;
        int rml;
    };
    // The right column holds the expected identifiers as plain numbers, so a change in either
    // library's constants shows up as a failing row.
    std::vector<Row> rows = {
        {SDLK_SPACE, 1},
        {SDLK_SEMICOLON, 38},
        {SDLK_PLUS, 39},
        {SDLK_COMMA, 40},
        {SDLK_MINUS, 41},
        {SDLK_PERIOD, 42},
        {SDLK_SLASH, 43},
        {SDLK_BACKQUOTE, 44},
        {SDLK_LEFTBRACKET, 45},
        {SDLK_BACKSLASH, 46},
        {SDLK_RIGHTBRACKET, 47},
        {SDLK_QUOTEDBL, 48},
        {SDLK_KP_0, 51},
        {SDLK_KP_ENTER, 61},
        {SDLK_KP_MULTIPLY, 62},
        {SDLK_KP_PLUS, 63},
        {SDLK_KP_MINUS, 65},
        {SDLK_KP_PERIOD, 66},
        {SDLK_KP_DIVIDE, 67},
        {SDLK_KP_EQUALS, 68},
        {SDLK_BACKSPACE, 69},
        {SDLK_TAB, 70},
        {SDLK_CLEAR, 71},
        {SDLK_RETURN, 72},
        {SDLK_PAUSE, 73},
        {SDLK_CAPSLOCK, 74},
        {SDLK_ESCAPE, 81},
        {SDLK_PAGEUP, 86},
        {SDLK_PAGEDOWN, 87},
        {SDLK_END, 88},
        {SDLK_HOME, 89},
        {SDLK_LEFT, 90},
        {SDLK_UP, 91},
        {SDLK_RIGHT, 92},
        {SDLK_DOWN, 93},
        {SDLK_INSERT, 98},
        {SDLK_DELETE, 99},
        {SDLK_HELP, 100},
        {SDLK_NUMLOCKCLEAR, 131},
        {SDLK_SCROLLLOCK, 132},
        {SDLK_LSHIFT, 138},
        {SDLK_RSHIFT, 139},
        {SDLK_LCTRL, 140},
        {SDLK_RCTRL, 141},
        {SDLK_LALT, 142},
        {SDLK_RALT, 143},
        {SDLK_LGUI, 175},
        {SDLK_RGUI, 176},
        // Keys without a row.
        {SDLK_QUOTE, 0},
        {SDLK_EQUALS, 0},
        {SDLK_PRINTSCREEN, 0},
        {SDLK_UNKNOWN, 0},
        {SDLK_AUDIOPLAY, 0},
        {SDLK_KP_00, 0},
    };
    // The digit keycodes are consecutive, so 0 to 9 expect 2 to 11. The letters follow in the same
    // way with 12 to 37, right before the semicolon's 38.
    for (int i = 0; i < 10; ++i)
        rows.push_back({SDLK_0 + i, 2 + i});
    for (int i = 0; i < 26; ++i)
        rows.push_back({SDLK_a + i, 12 + i});
    // SDL orders the keypad 1 to 9 and then 0, so 1 to 9 expect 52 to 60 here and KP_0 has its own
    // row with 51.
    for (int i = 0; i < 9; ++i)
        rows.push_back({SDLK_KP_1 + i, 52 + i});
    // SDL's codes for F12 and F13 are not neighbours, so SDLK_F1 + i would go wrong after F12. The
    // list names each key, and F1 to F15 expect 107 to 121.
    const SDL_Keycode function_keys[] = {SDLK_F1,  SDLK_F2,  SDLK_F3,  SDLK_F4,  SDLK_F5,
                                         SDLK_F6,  SDLK_F7,  SDLK_F8,  SDLK_F9,  SDLK_F10,
                                         SDLK_F11, SDLK_F12, SDLK_F13, SDLK_F14, SDLK_F15};
    for (int i = 0; i < 15; ++i)
        rows.push_back({function_keys[i], 107 + i});
    // The function keys above F15 have no counterpart in the table and expect 0, like other
    // unmapped keys.
    for (SDL_Keycode key :
         {SDLK_F16, SDLK_F17, SDLK_F18, SDLK_F19, SDLK_F20, SDLK_F21, SDLK_F22, SDLK_F23, SDLK_F24}) {
        rows.push_back({key, 0});
    }
    for (const Row& row : rows)
        EXPECT_EQ(int(tavrinui::convert_sdl_key(row.sdl)), row.rml) << SDL_GetKeyName(row.sdl);
}

// SDL numbers left, middle and right 1, 2 and 3, while the library wants left, right and middle as
// 0, 1 and 2. Subtracting one would therefore swap middle and right.
TEST(SdlMouseButtons, ToLibraryIndices) {
    EXPECT_EQ(tavrinui::convert_mouse_button(SDL_BUTTON_LEFT), 0);
    EXPECT_EQ(tavrinui::convert_mouse_button(SDL_BUTTON_RIGHT), 1);
    EXPECT_EQ(tavrinui::convert_mouse_button(SDL_BUTTON_MIDDLE), 2);
    EXPECT_EQ(tavrinui::convert_mouse_button(SDL_BUTTON_X1), 3);
    // 0 is no SDL button, yet it gives 3 just as X1 does.
    EXPECT_EQ(tavrinui::convert_mouse_button(0), 3);
}

TEST(SdlModifiers, ToLibraryBits) {
    struct Case {
        int sdl;
        int rml;
    };
    // Left and right variants share a bit, and bits add up: Caps with Shift is 16 + 2 = 18. The
    // GUI keys and Scroll Lock add nothing, so the last row comes to 55.
    const Case cases[] = {
        {KMOD_NONE, 0},
        {KMOD_LCTRL, 1},
        {KMOD_RCTRL, 1},
        {KMOD_LSHIFT, 2},
        {KMOD_RALT, 4},
        {KMOD_CAPS, 16},
        {KMOD_NUM, 32},
        {KMOD_CAPS | KMOD_LSHIFT, 18},
        {KMOD_LGUI | KMOD_SCROLL, 0},
        {KMOD_LCTRL | KMOD_RSHIFT | KMOD_LALT | KMOD_CAPS | KMOD_NUM | KMOD_RGUI, 1 + 2 + 4 + 16 + 32},
    };
    for (const Case& c : cases) {
        // The function takes no argument and reads SDL's own state, so each case is set there
        // first.
        SDL_SetModState(static_cast<SDL_Keymod>(c.sdl));
        EXPECT_EQ(tavrinui::get_key_modifier_state(), c.rml) << c.sdl;
    }
    SDL_SetModState(KMOD_NONE);
}

} // namespace
