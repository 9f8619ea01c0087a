// The inspector back end on an SDL window (under Xvfb here): which events it reports as taken,
// by ImGui's wants-mouse and wants-keyboard flags.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include "Lumo/inspector.h"

namespace {

class InspectorWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("Lumo", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    SDL_Window* window = nullptr;
};

TEST_F(InspectorWindow, EventsAnswerImGuisWants) {
    Lumo::Inspector inspector(nullptr, nullptr, 0, window);
    ImGui::GetIO().IniFilename = nullptr;
    inspector.newFrame();
    inspector.endFrame();
    ImGuiIO& io = ImGui::GetIO();
    struct Row {
        uint32_t type;
        bool wantMouse, wantKeyboard, taken;
    };
    const Row rows[] = {
        {SDL_MOUSEMOTION, true, false, true},     {SDL_MOUSEMOTION, false, true, false},
        {SDL_MOUSEBUTTONDOWN, true, false, true}, {SDL_MOUSEBUTTONUP, true, false, true},
        {SDL_MOUSEBUTTONUP, false, false, false}, {SDL_MOUSEWHEEL, true, false, true},
        {SDL_KEYDOWN, false, true, true},         {SDL_KEYUP, false, true, true},
        {SDL_KEYDOWN, true, false, false},        {SDL_WINDOWEVENT, true, true, false},
        {SDL_TEXTINPUT, true, true, false},
    };
    for (const Row& r : rows) {
        SDL_Event event{};
        event.type = r.type;
        if (r.type == SDL_KEYDOWN || r.type == SDL_KEYUP) {
            event.key.keysym.scancode = SDL_SCANCODE_A;
            event.key.keysym.sym = SDLK_a;
        }
        if (r.type == SDL_MOUSEBUTTONDOWN || r.type == SDL_MOUSEBUTTONUP)
            event.button.button = SDL_BUTTON_LEFT;
        if (r.type == SDL_WINDOWEVENT) event.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
        if (r.type == SDL_TEXTINPUT) event.text.text[0] = 'a';
        io.WantCaptureMouse = r.wantMouse;
        io.WantCaptureKeyboard = r.wantKeyboard;
        EXPECT_EQ(inspector.handleEvent(&event), r.taken) << "type " << r.type << " mouse " << r.wantMouse;
    }
}

} // namespace
