// The UI state and its hooks without a device: start-up of the document library and the
// standing content, one frame of the draw hook (launcher fallback, queued updates, dp
// ratio, dimensions, drawing), the teardown, image releases from other threads, and the
// listener instancer of inline event attributes.
#include <atomic>
#include <chrono>
#include <future>
#include <locale>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <RmlUi/Core.h>
#include <RmlUi/Debugger.h>
#include <gtest/gtest.h>

#include "tavrin/runtime.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/system_interface.hpp"
#include "tavrinui/ui_state.hpp"
#include "ui_state_testing.hpp"

namespace {

using namespace tavrinui;
using tavrinui::testing::UiStateTest;

// Records the Update events it receives, with a hook run on each.
class UpdateRecorder : public Element {
public:
    // The log pointer is borrowed, not owned: the vector has to outlive each Update the element
    // still receives. Several recorders share one log, so the order of names in it is the order in
    // which their updates ran.
    UpdateRecorder(ResourceId id, Element* parent, std::vector<std::string>* log, std::string name)
        : Element(id, parent, 0, "div", false), log_(log), name_(std::move(name)) {}
    // Runs after the name has been logged, so the entry is there whatever the hook does to the
    // shown list. It may stay empty.
    std::function<void()> on_update;

protected:
    void process_event(const Event& event) override {
        if (event.type != EventType::Update) return;
        log_->push_back(name_);
        if (on_update) on_update();
    }

private:
    std::vector<std::string>* log_;
    std::string name_;
};

struct Recorded {
    ContextId id;
    UpdateRecorder* element;
};

// The element is created and its Update queued while the new context is open. The context is
// closed again before returning and is not shown, so the queued Update stays pending until a test
// shows the context and draws a frame.
Recorded recorded_context(std::vector<std::string>* log, const std::string& name) {
    Recorded made{create_context(), nullptr};
    made.id.open();
    made.element = made.id.create_element<UpdateRecorder>(made.id.get_root_element(), log, name);
    made.element->queue_update();
    made.id.close();
    return made;
}

class UiState : public UiStateTest {};

TEST_F(UiState, InitStartsTheLibraryWithTheStatesInterfacesAndTheStandingContent) {
    ASSERT_NE(ui_state, nullptr);
    EXPECT_TRUE(Rml::IsInitialised());
    EXPECT_EQ(Rml::GetSystemInterface(), ui_state->system_interface.get());
    EXPECT_EQ(Rml::GetRenderInterface(), recorder->GetAdaptedInterface());
    ASSERT_NE(ui_state->context, nullptr);
    EXPECT_EQ(ui_state->context, Rml::GetContext("main"));
    EXPECT_EQ(ui_state->context->GetDimensions(), Rml::Vector2i(1280, 720));
    EXPECT_FALSE(Rml::Debugger::IsVisible());
    EXPECT_EQ(get_ui_document_context(), ui_state->context);
    EXPECT_TRUE(is_ui_started());

    // The content in order: launcher, prompt, player assignment, configuration modal.
    const ContextId launcher = launcher_context();
    const ContextId modal = config::config_modal_context();
    EXPECT_LT(launcher.key & 0xFFFFF, modal.key & 0xFFFFF);
    // The low 20 bits of a key are compared as creation order. With the launcher at n, the prompt
    // takes n+1, the player assignment n+2 and the modal n+3, so a piece of standing content added
    // or moved in between changes this number.
    EXPECT_EQ(modal.key & 0xFFFFF, (launcher.key & 0xFFFFF) + 3);
    EXPECT_FALSE(has_shown_contexts());
    // The base styles came first: the launcher's document holds them.
    ASSERT_NE(context_store.base_style_sheet, nullptr);
    const auto& sheet = launcher.get_document()->GetStyleSheetContainer();
    ASSERT_NE(sheet, nullptr);
    // At least as many, not equal, because the document may bring rules of its own on top of the
    // base sheet.
    EXPECT_GE(sheet->GetNumRules(), context_store.base_style_sheet->GetNumRules());

    // The colour parts are in: theme names parse, and the colour element has its instancer.
    Rml::ElementDocument* document = launcher.get_document();
    std::lock_guard lock(ui_state_mutex);
    Rml::ElementPtr probe = document->CreateElement("div");
    probe->SetProperty("color", "PrimaryL");
    // A colour name that fails to parse leaves the property unset, and the lookup would then
    // return null.
    EXPECT_NE(probe->GetLocalProperty(Rml::PropertyId::Color), nullptr);
    Rml::ElementPtr color = document->CreateElement("tavrin-color");
    EXPECT_EQ(color->GetTagName(), "tavrin-color");
}

TEST_F(UiState, InitMakesTheClassicLocaleGlobal) {
    // The fixture has already started the UI, so it is torn down first; the second start then runs
    // under the changed global locale.
    deinit_hook();
    std::locale::global(std::locale("C.UTF-8"));
    start_ui();
    // A default-constructed std::locale copies the current global one, so its name shows what
    // start_ui left behind.
    EXPECT_EQ(std::locale().name(), "C");
}

TEST_F(UiState, FontsLoadInOrderAndAMissingOneDoesNotStopStartUp) {
    deinit_hook();
    register_extra_font("Extra.ttf");
    std::vector<std::pair<std::string, bool>> loads;
    ui_testing::set_font_loader([&](const std::string& path, bool fallback) {
        loads.emplace_back(path, fallback);
        // The call is recorded before the result is decided, so the failing path shows up in the
        // list too.
        return path != "assets/promptfont/promptfont.ttf"; // this one "fails"
    });
    start_ui();
    // Two entries follow the failed one, which shows that loading went on. The fallback font comes
    // first, extra fonts come last, and "Extra.ttf" gains the "assets/" prefix.
    EXPECT_EQ(loads, (std::vector<std::pair<std::string, bool>>{{"assets/NotoEmoji-Regular.ttf", true},
                                                                {"assets/promptfont/promptfont.ttf", false},
                                                                {"assets/InterVariable.ttf", false},
                                                                {"assets/Extra.ttf", false}}));
    EXPECT_TRUE(is_ui_started());
}

TEST_F(UiState, StartingWithoutAPrimaryFontFailsAndLeavesTheLibraryAlone) {
    deinit_hook();
    ui_testing::reset_fonts();
    try {
        start_ui();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No primary font was registered with tavrinui::register_primary_font");
    }
    EXPECT_FALSE(Rml::IsInitialised());
    // The state was already null after the teardown; the failed start must not leave a half-built
    // one in its place.
    EXPECT_EQ(ui_state, nullptr);
}

TEST_F(UiState, AFrameWithNothingShownShowsTheLauncherWhileNoGameRuns) {
    draw_frame();
    EXPECT_TRUE(is_context_shown(launcher_context()));
    EXPECT_FALSE(recorder->draws.empty());
    EXPECT_EQ(ui_state->context->GetDimensions(), Rml::Vector2i(1280, 720));
}

TEST_F(UiState, AFrameWithNothingShownDuringPlayDrawsNothingAndDoesNotUpdate) {
    tavrin::start_game("game", "");
    // A marker size unlike the 1280 by 720 of start-up, so it can be recognised after the frame.
    ui_state->context->SetDimensions(Rml::Vector2i(10, 10));
    draw_frame();
    EXPECT_FALSE(has_shown_contexts());
    EXPECT_TRUE(recorder->draws.empty());
    // The frame stopped before the dimensions step.
    EXPECT_EQ(ui_state->context->GetDimensions(), Rml::Vector2i(10, 10));
}

TEST_F(UiState, QueuedUpdatesApplyBottomToTopOverTheListAsTheFrameStarted) {
    // With a game running the launcher fallback stays out, and only the contexts shown below take
    // part.
    tavrin::start_game("game", "");
    std::vector<std::string> log;
    Recorded a = recorded_context(&log, "a");
    Recorded b = recorded_context(&log, "b");
    Recorded c = recorded_context(&log, "c");
    show_context(a.id);
    show_context(b.id);
    // A handler that changes the list changes it for the next frame only.
    a.element->on_update = [&] {
        hide_context(b.id);
        show_context(c.id);
    };
    draw_frame();
    // Frame one walks the list [a, b]. The handler of a hides b and shows c, yet b still gets its
    // Update and c does not.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(is_context_shown(b.id));
    EXPECT_TRUE(is_context_shown(c.id));
    log.clear();
    draw_frame();
    // Frame two walks [a, c]. The Update of a was used up in frame one and nobody queued another,
    // so only the one pending in c since its creation is logged.
    EXPECT_EQ(log, std::vector<std::string>{"c"});
}

TEST_F(UiState, TheDpRatioFollowsTheFrameHeightAndDimensionsAreSetOnChangesOnly) {
    tavrin::start_game("game", "");
    const ContextId id = create_context();
    // Something has to be shown, or the frame would stop before it reaches the ratio and
    // dimensions.
    show_context(id);
    const struct {
        int width, height;
        // The ratio is height divided by 1080, whatever the width: 2160 gives 2, 720 gives about
        // 0.667 and 1080 gives 1.
        float ratio;
    } cases[] = {{3840, 2160, 2.0f}, {1280, 720, 720.0f / 1080.0f}, {1920, 1080, 1.0f}};
    for (const auto& c : cases) {
        ui_testing::set_headless_renderer(recorder->GetAdaptedInterface(), c.width, c.height);
        draw_frame();
        EXPECT_FLOAT_EQ(ui_state->context->GetDensityIndependentPixelRatio(), c.ratio) << c.height;
        EXPECT_EQ(ui_state->context->GetDimensions(), Rml::Vector2i(c.width, c.height));
    }
    // Same size again: the context's dimensions are not touched.
    ui_state->context->SetDimensions(Rml::Vector2i(5, 5));
    // The last case left the renderer at 1920 by 1080, so this frame sees no change of size and
    // the 5 by 5 set by hand survives.
    draw_frame();
    EXPECT_EQ(ui_state->context->GetDimensions(), Rml::Vector2i(5, 5));
}

TEST_F(UiState, DeinitDestroysEverythingAndTheQueriesAnswerFalseAgain) {
    draw_frame();
    ASSERT_TRUE(has_shown_contexts());
    const ContextId launcher = launcher_context();
    deinit_hook();
    EXPECT_EQ(ui_state, nullptr);
    EXPECT_FALSE(Rml::IsInitialised());
    EXPECT_FALSE(is_ui_started());
    EXPECT_TRUE(context_store.contexts.live_keys().empty());
    // The id was taken before the teardown and now names a destroyed context; the query has to
    // answer false for such a stale key.
    EXPECT_FALSE(is_context_shown(launcher));
    EXPECT_FALSE(has_shown_contexts());
    EXPECT_FALSE(is_context_capturing_input());
    EXPECT_FALSE(is_context_capturing_mouse());
    // Frames and image calls after the end do nothing.
    draw_frame();
    release_image("?/late");
    queue_image_from_bytes_file("?/late", {});
    // Starting from -1 lets the check tell a written 0 from a variable left untouched.
    int width = -1, height = -1;
    get_window_size(&width, &height);
    EXPECT_EQ(width, 0);
}

TEST_F(UiState, ImageReleasesFromAThreadWithAnOpenContextWaitForTheNextFrame) {
    const std::vector<Rml::byte> pixels(4 * 4 * 4, 255);
    recorder->AddImage("?/picture", Rml::Vector2i(4, 4), pixels);
    const ContextId id = create_context();
    {
        std::lock_guard lock(ui_state_mutex);
        id.get_document()->SetInnerRML("<img src=\"?/picture\" width=\"4\" height=\"4\"/>");
    }
    show_context(id);
    draw_frame();
    ASSERT_EQ(recorder->loads, std::vector<std::string>{"?/picture"});

    std::atomic<bool> done{false};
    std::thread drawer([&] {
        while (!done.load())
            draw_frame();
    });
    auto game = std::async(std::launch::async, [&] {
        // Each release happens with the context open here while the other thread may be in the
        // middle of a frame. If release_image waited for that frame and the frame waited for this
        // context, neither thread could go on.
        for (int i = 0; i < 50; ++i) {
            id.open();
            release_image("?/picture");
            id.close();
        }
    });
    const bool finished = game.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    done = true;
    // The join comes before the assertion because a failed ASSERT returns at once, and destroying
    // a std::thread that is still joinable ends the program.
    drawer.join();
    ASSERT_TRUE(finished);

    // Outside a frame a release changes nothing until the next frame.
    const size_t releases = recorder->releases.size();
    release_image("?/picture");
    // The drawing thread has been joined, so no frame can run between the two counts.
    EXPECT_EQ(recorder->releases.size(), releases);
    draw_frame();
    // Only a lower bound: the first load plus at least one reload. How many reloads the loop above
    // caused depends on how its releases fell between frames.
    EXPECT_GE(recorder->loads.size(), 2u);
}

void ignore(const std::string&, Rml::Event&) {}

// At namespace scope because the callback is a plain function with nowhere to keep captured state.
// It outlives a test, so the test clears it before use.
std::vector<std::string> received;
void receive(const std::string& parameter, Rml::Event&) {
    received.push_back(parameter);
}

TEST_F(UiState, InlineEventValuesCallTheRegisteredCallbackWithTheRestOfTheValue) {
    UiEventListenerInstancer& instancer = ui_state->event_listener_instancer;
    instancer.register_event("name", &receive);
    // The ignoring callback records nothing, so if it replaced the first one the list of received
    // values would stay empty.
    instancer.register_event("name", &ignore); // the first one stays
    received.clear();
    const ContextId id = create_context();
    Rml::ElementDocument* document = id.get_document();
    {
        std::lock_guard lock(ui_state_mutex);
        document->SetInnerRML("<button id=\"one\" onclick=\"name:abc\">one</button>"
                              "<button id=\"two\" onclick=\"name:abc\">two</button>"
                              "<button id=\"three\" onclick=\"other:abc\">three</button>"
                              "<button id=\"four\" onclick=\"name\">four</button>");
        document->GetElementById("one")->Click();
        document->GetElementById("three")->Click();
        document->GetElementById("four")->Click();
    }
    // The name ends at the colon and the colon stays in the parameter: "name:abc" passes ":abc",
    // while "name" alone passes an empty string. The click on "other:abc" finds no callback and
    // adds nothing.
    EXPECT_EQ(received, (std::vector<std::string>{":abc", ""}));
    // One listener per distinct value, shared by both elements; none for "other".
    EXPECT_EQ(instancer.listeners.size(), 2u);
    EXPECT_EQ(instancer.listeners.count("other:abc"), 0u);
    // Asking again for a known value returns the listener already held by the map, which keeps
    // ownership; the caller gets a bare pointer.
    EXPECT_EQ(instancer.InstanceEventListener("name:abc", nullptr), instancer.listeners.at("name:abc").get());
}

} // namespace
