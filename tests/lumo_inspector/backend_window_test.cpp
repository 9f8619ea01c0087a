// The inspector back end on an SDL window (under Xvfb here): which events it reports as taken,
// by ImGui's wants-mouse and wants-keyboard flags; and a window of a video subsystem started as
// the application starts it (SDL_VideoInit alone) is one the back end takes; the frame's mouse
// comes from the events handled.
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

TEST(InspectorVideoOnly, AWindowOfSdlVideoInitIsTaken) {
    ASSERT_EQ(SDL_VideoInit(nullptr), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("Lumo", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    {
        Lumo::Inspector inspector(nullptr, nullptr, 0, window);
        ImGui::GetIO().IniFilename = nullptr;
        inspector.newFrame();
        inspector.endFrame();
        // The SDL back end's frame start gave ImGui the window's size.
        EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 320.0f);
        EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 240.0f);
        SDL_Event event{};
        event.type = SDL_MOUSEBUTTONDOWN;
        event.button.button = SDL_BUTTON_LEFT;
        ImGui::GetIO().WantCaptureMouse = true;
        EXPECT_TRUE(inspector.handleEvent(&event));
    }
    SDL_DestroyWindow(window);
    SDL_VideoQuit();
}

TEST_F(InspectorWindow, TheFramesMouseComesFromTheEventsHandled) {
    Lumo::Inspector inspector(nullptr, nullptr, 0, window);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    const uint32_t id = SDL_GetWindowID(window);
    auto frame = [&] {
        inspector.newFrame();
        inspector.endFrame();
    };
    auto send = [&](uint32_t type, int x, int y, uint32_t windowId) {
        SDL_Event event{};
        event.type = type;
        if (type == SDL_MOUSEMOTION) {
            event.motion.windowID = windowId;
            event.motion.x = x;
            event.motion.y = y;
        } else {
            event.button.windowID = windowId;
            event.button.button = SDL_BUTTON_LEFT;
            event.button.x = x;
            event.button.y = y;
        }
        inspector.handleEvent(&event);
    };
    frame();
    EXPECT_FALSE(ImGui::IsMousePosValid()) << "no motion seen yet";

    send(SDL_MOUSEMOTION, 50, 60, id);
    frame();
    EXPECT_EQ(io.MousePos.x, 50.0f);
    EXPECT_EQ(io.MousePos.y, 60.0f);
    send(SDL_MOUSEMOTION, 70, 80, id + 100); // another window's motion
    frame();
    EXPECT_EQ(io.MousePos.x, 50.0f);

    // A click shorter than a frame is held for one frame, at the click's position.
    send(SDL_MOUSEBUTTONDOWN, 90, 20, id);
    send(SDL_MOUSEBUTTONUP, 90, 20, id);
    frame();
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.x, 90.0f);
    frame();
    EXPECT_FALSE(io.MouseDown[0]);

    // Held across frames; leaving the window keeps the mouse while it is held, drops it after.
    send(SDL_MOUSEBUTTONDOWN, 10, 10, id);
    SDL_Event leave{};
    leave.type = SDL_WINDOWEVENT;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    leave.window.windowID = id;
    inspector.handleEvent(&leave);
    frame();
    frame();
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_TRUE(ImGui::IsMousePosValid());
    send(SDL_MOUSEBUTTONUP, 10, 10, id);
    inspector.handleEvent(&leave);
    frame();
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_FALSE(ImGui::IsMousePosValid());
}

} // namespace
