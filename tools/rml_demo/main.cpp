// Builds a small menu document in code, feeds it a scripted sequence of input as a window system
// delivers it (pointer motion, buttons, wheel, keys and text) and prints the events each element
// receives. Runs headless: no window, no renderer.
//
//   rml_events_demo            print the event trace
//   rml_events_demo --quiet    print only the final summary

#include <RmlUi/Core.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set once at the start of main, before an event can arrive; read by Printer and by the script
// loop.
bool g_quiet = false;

// One instance listens on several elements and keeps their common count. Elements hold a plain
// pointer to it, so it has to outlive them: it lives in main's frame, and Rml::Shutdown runs
// before that frame ends.
class Printer : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& e) override {
        // The menu and its buttons share this listener, so a click on quit would otherwise be
        // counted again while it bubbles through menu.
        if (e.GetPhase() != Rml::EventPhase::Target) return; // one line per event, at its target
        // Counted before the quiet check, so the summary gives the same total in both modes.
        ++count;
        if (g_quiet) return;
        std::string extra;
        // Event types carry different parameters. Testing for presence first keeps a missing
        // position from being printed as 0,0, the default of the getter.
        if (e.GetParameters().count("mouse_x"))
            extra += " at " + std::to_string(e.GetParameter<int>("mouse_x", 0)) + "," +
                     std::to_string(e.GetParameter<int>("mouse_y", 0));
        if (e.GetParameters().count("key_identifier"))
            extra += " key " + std::to_string(e.GetParameter<int>("key_identifier", 0));
        if (e.GetParameters().count("wheel_delta_y"))
            extra += " wheel " + e.GetParameter<std::string>("wheel_delta_y", "");
        std::printf("    %-12s %s%s\n", e.GetCurrentElement()->GetId().c_str(), e.GetType().c_str(),
                    extra.c_str());
    }
    int count = 0;
};

// One step of input, shaped like the window system's events.
struct Step {
    enum Kind { Move, Down, Up, Wheel, Key, Text, Leave } kind;
    // The meaning depends on the kind: x and y for Move, the button index for Down and Up, the
    // wheel delta for Wheel, the key identifier for Key. Only Move reads b.
    int a = 0, b = 0;
    const char* note = "";
};

// Gives an element its place and size directly, with x and y relative to the parent. AppendChild
// takes over ownership, so the returned pointer is a plain reference that is good only while the
// document keeps the element.
Rml::Element* Add(Rml::ElementDocument* doc, Rml::Element* parent, const char* id, float x, float y, float w,
                  float h) {
    Rml::ElementPtr e = doc->CreateElement("div");
    e->SetId(id);
    e->SetOffset({x, y}, parent);
    e->SetBox(Rml::Box({w, h}));
    return parent->AppendChild(std::move(e));
}

} // namespace

int main(int argc, char** argv) {
    g_quiet = argc > 1 && std::strcmp(argv[1], "--quiet") == 0;
    Rml::Initialise();
    Rml::Context* context = Rml::CreateContext("main", {640, 480});
    Rml::ElementDocument* doc = context->CreateDocument("body");
    doc->SetId("document");

    // A column of three buttons with arrow-key navigation, a draggable slider and a scrolled list.
    Rml::Element* menu = Add(doc, doc, "menu", 20, 20, 200, 200);
    // The pointer positions in the script depend on these boxes. quit lies at (0,100) inside menu
    // at (20,20), so it covers x 20 to 220 and y 120 to 160, and the move to (100,130) lands on
    // it.
    Rml::Element* play = Add(doc, menu, "play", 0, 0, 200, 40);
    Rml::Element* options = Add(doc, menu, "options", 0, 50, 200, 40);
    Rml::Element* quit = Add(doc, menu, "quit", 0, 100, 200, 40);
    for (Rml::Element* b : {play, options, quit}) {
        b->SetProperty("tab-index", "auto");
        b->SetProperty("nav", "auto");
        b->SetProperty("cursor", "pointer");
    }
    play->SetAttribute("autofocus", "");
    // An explicit target replaces the automatic search for this direction, which closes the column
    // into a loop.
    quit->SetProperty("nav-down", "#play");
    Rml::Element* slider = Add(doc, doc, "slider", 300, 20, 200, 20);
    slider->SetProperty("drag", "block");
    Rml::Element* list = Add(doc, doc, "list", 300, 100, 200, 100);
    list->SetProperty("overflow", "auto");
    // Content 400 high in a box 100 high leaves 300 to scroll; the single row of 30 would not
    // overflow by itself.
    list->SetScrollableOverflow({200, 400});
    Add(doc, list, "row-1", 0, 0, 200, 30);

    Printer printer;
    const char* events[] = {"click",   "mousedown", "mouseup", "mouseover", "mouseout", "focus",      "blur",
                            "keydown", "dragstart", "drag",    "dragend",   "scroll",   "mousescroll"};
    // row-1 is left out: an event aimed at it reaches list only while bubbling, a phase that
    // Printer skips.
    for (Rml::Element* e : {menu, play, options, quit, slider, list})
        for (const char* ev : events)
            e->AddEventListener(ev, &printer);

    // The listeners are attached before Show, so the focus that autofocus gives to play is already
    // part of the trace, ahead of the first step's note.
    doc->Show();
    context->Update();

    using K = Step::Kind;
    const Step script[] = {
        {K::Key, Rml::Input::KI_DOWN, 0, "arrow down from the autofocused button"},
        {K::Key, Rml::Input::KI_DOWN, 0, "arrow down again"},
        {K::Key, Rml::Input::KI_DOWN, 0, "nav-down jumps back to #play"},
        {K::Key, Rml::Input::KI_RETURN, 0, "Enter: key-down plus a line-feed text input"},
        {K::Key, Rml::Input::KI_TAB, 0, "Tab"},
        {K::Move, 100, 130, "pointer over quit"},
        {K::Down, 0, 0, "left button down"},
        {K::Up, 0, 0, "left button up"},
        {K::Move, 310, 30, "pointer over the slider"},
        {K::Down, 0, 0, "press on the slider"},
        {K::Move, 360, 30, "drag right"},
        {K::Up, 0, 0, "release"},
        {K::Move, 320, 120, "over the list"},
        {K::Wheel, 1, 0, "wheel down one step"},
        {K::Wheel, -1, 0, "wheel up one step"},
        {K::Leave, 0, 0, "pointer leaves the window"},
    };
    for (const Step& s : script) {
        if (!g_quiet) std::printf("%s\n", s.note);
        switch (s.kind) {
        case K::Move:
            context->ProcessMouseMove(s.a, s.b, 0);
            break;
        case K::Down:
            context->ProcessMouseButtonDown(s.a, 0);
            break;
        case K::Up:
            context->ProcessMouseButtonUp(s.a, 0);
            break;
        case K::Wheel:
            context->ProcessMouseWheel(static_cast<float>(s.a), 0);
            break;
        case K::Text:
            break;
        case K::Key: {
            auto key = static_cast<Rml::Input::KeyIdentifier>(s.a);
            context->ProcessKeyDown(key, 0);
            // The text goes between key-down and key-up, the order in which a window system
            // reports a typed character.
            if (key == Rml::Input::KI_RETURN) context->ProcessTextInput("\n");
            context->ProcessKeyUp(key, 0);
            break;
        }
        case K::Leave:
            context->ProcessMouseLeave();
            break;
        }
        // Updating after each step lets its changes to focus, hover and scrolling settle before
        // the next input is delivered.
        context->Update();
    }
    // Read before Shutdown, which destroys the elements that focus and list point to.
    Rml::Element* focus = context->GetFocusElement();
    std::printf("%d events; focus on %s; list scrolled to %g\n", printer.count,
                focus ? focus->GetId().c_str() : "nothing", static_cast<double>(list->GetScrollTop()));
    Rml::Shutdown();
    return 0;
}
