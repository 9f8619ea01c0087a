// Element events: which library events each bit listens for, how each is translated,
// in which phase, with which context open, and the document's focus capture.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrinui/context.hpp"
#include "tavrinui/ui_callbacks.hpp"
#include "tavrinui_testing.hpp"

namespace {

using namespace tavrinui;
using tavrinui::testing::HeadlessUiTest;

// Logs every event it processes with the context open at that moment and the number of
// mod callbacks already queued.
class Recorder : public Element {
public:
    Recorder(ResourceId id, Element* parent, uint32_t events, const char* tag = "div")
        : Element(id, parent, events, tag, false) {}
    // `open` and `queued` are copies taken while the handler runs. The tests look at them after
    // the dispatch, when the caller's context is back and the queue may have changed.
    struct Entry {
        Event event;
        ContextId open;
        size_t queued;
    };
    std::vector<Entry> log;
    // Optional hook for a test; when empty, the event is only logged.
    std::function<void(Recorder&, const Event&)> on_event;

protected:
    void process_event(const Event& event) override {
        log.push_back({event, opened_context_id, ui_callback_queue.size_approx()});
        // The hook comes last because it may destroy this very element. Nothing here may touch a
        // member once it has returned.
        if (on_event) on_event(*this, event);
    }
};

void drain_callbacks() {
    QueuedCallback entry;
    while (ui_callback_queue.try_dequeue(entry)) {
    }
}

std::string describe(const Event& event) {
    // The type number leads the text, which keeps payloads with the same wording apart: "2 on" is
    // focus, "3 on" is hover.
    std::string out = std::to_string(uint32_t(event.type));
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            // Coordinates are cut to whole numbers for the text, so 3.5 shows as 3. A payload type
            // without a branch adds nothing after the type number.
            if constexpr (std::is_same_v<T, EventClick>)
                out += " click " + std::to_string(int(payload.x)) + "," + std::to_string(int(payload.y));
            else if constexpr (std::is_same_v<T, EventFocus> || std::is_same_v<T, EventHover> ||
                               std::is_same_v<T, EventEnable>)
                out += payload.active ? " on" : " off";
            else if constexpr (std::is_same_v<T, EventDrag>)
                out += " drag " + std::to_string(int(payload.x)) + "," + std::to_string(int(payload.y)) +
                       " phase " + std::to_string(uint32_t(payload.phase));
            else if constexpr (std::is_same_v<T, EventText>)
                out += " text " + payload.text;
            else if constexpr (std::is_same_v<T, EventNavigate>)
                out += " nav " + std::to_string(uint32_t(payload.direction));
            else if constexpr (std::is_same_v<T, EventMouseButton>)
                out += " button " + std::to_string(int(payload.x)) + "," + std::to_string(int(payload.y)) +
                       " " + std::to_string(uint32_t(payload.button)) + (payload.pressed ? " down" : " up");
            else if constexpr (std::is_same_v<T, EventMenuAction>)
                out += " action " + std::to_string(uint32_t(payload.action));
        },
        event.variant);
    return out;
}

class ElementEvents : public HeadlessUiTest {
protected:
    void SetUp() override {
        HeadlessUiTest::SetUp();
        id = create_context();
        id.open();
        id.get_document()->Show();
        // Removes entries left in the global queue, so that the counts in the tests start from
        // zero.
        drain_callbacks();
    }
    void TearDown() override {
        drain_callbacks();
        try_close_current_context();
        HeadlessUiTest::TearDown();
    }
    Element* root() const { return id.get_root_element(); }
    std::vector<std::string> logged(const Recorder* r) const {
        std::vector<std::string> out;
        for (const auto& entry : r->log)
            out.push_back(describe(entry.event));
        return out;
    }
    ContextId id;
};

TEST_F(ElementEvents, TheEventsWordSelectsTheListenersAndTheTranslation) {
    // The types that these library events can be translated to. A case using this word shows that
    // nothing is produced at all, while a narrower word shows that the bit was missing.
    const uint32_t all = events(EventType::Click, EventType::MouseButton, EventType::Focus, EventType::Hover,
                                EventType::Drag, EventType::Text, EventType::Navigate, EventType::MenuAction);
    // Each type is one bit: Focus is 1 << 2 = 4 and Text is 1 << 6 = 64, together 68. In the next
    // line Navigate adds 256 and Update 128 to the 4, which makes 388.
    EXPECT_EQ(events(EventType::Focus, EventType::Text), 68u);
    EXPECT_EQ(events(EventType::Focus, EventType::Update, EventType::Navigate), 388u);
    struct Case {
        const char* name;
        Rml::Dictionary parameters;
        uint32_t word;
        std::vector<std::string> expected;
    };
    // Bad input is handled in two ways. A button that is missing, not a number or outside 0 to 2
    // drops the event, while a missing or unreadable coordinate just reads as 0. For keys only the
    // low byte counts, so 90 + 256 acts as 90. Each key belongs to Navigate or to MenuAction and
    // yields nothing when only the other bit is set.
    const Case cases[] = {
        {"mousedown", {{"button", 0}, {"mouse_x", 3.5f}, {"mouse_y", 4}}, all, {"9 button 3,4 0 down"}},
        {"mouseup", {{"button", 2}}, all, {"9 button 0,0 2 up"}},
        {"mousedown", {{"button", 3}}, all, {}},
        {"mousedown", {{"button", -1}}, all, {}},
        {"mousedown", {}, all, {}},
        {"mousedown", {{"button", "x"}}, all, {}},
        {"click", {}, all, {"1 click 0,0"}},
        {"click", {{"mouse_x", "bad"}, {"mouse_y", 7}}, all, {"1 click 0,7"}},
        {"click", {}, events(EventType::Hover), {}},
        {"drag", {{"mouse_x", 1}, {"mouse_y", 2}}, all, {"5 drag 1,2 phase 2"}},
        {"dragstart", {}, all, {"5 drag 0,0 phase 1"}},
        {"dragend", {}, all, {"5 drag 0,0 phase 3"}},
        {"mouseover", {}, all, {"3 on"}},
        {"mouseout", {}, all, {"3 off"}},
        {"focus", {}, all, {"2 on"}},
        {"blur", {}, all, {"2 off"}},
        {"keydown", {{"key_identifier", 91}}, all, {"8 nav 0"}},
        {"keydown", {{"key_identifier", 90 + 256}}, all, {"8 nav 3"}}, // the low byte
        {"keydown", {{"key_identifier", 93}}, events(EventType::MenuAction), {}},
        {"keydown", {{"key_identifier", 72}}, all, {"10 action 1"}},
        {"keydown", {{"key_identifier", 81}}, events(EventType::MenuAction), {"10 action 4"}},
        {"keydown", {{"key_identifier", 123}}, events(EventType::Navigate), {}},
        {"keydown", {}, all, {}},
        {"change", {}, all, {}}, // no value attribute
        {"scroll", {}, all, {}},
        {"keyup", {{"key_identifier", 91}}, all, {}},
    };
    for (const Case& c : cases) {
        // A new element for each case, because the listeners follow from the word given at
        // construction and the log has to start empty.
        Recorder* r = id.create_element<Recorder>(root(), c.word);
        r->get_base()->DispatchEvent(c.name, c.parameters);
        EXPECT_EQ(logged(r), c.expected) << c.name << " word " << c.word;
        id.destroy_element(r);
    }
    // A change with a value, with and without the Text bit.
    Recorder* text = id.create_element<Recorder>(root(), events(EventType::Text));
    Recorder* deaf = id.create_element<Recorder>(root(), events(EventType::Click));
    for (Recorder* r : {text, deaf}) {
        // Stores the value that the change event then reports. The text arrives as typed, without
        // escaping.
        r->set_input_text("typed <b>");
        r->get_base()->DispatchEvent("change", {});
    }
    EXPECT_EQ(logged(text), std::vector<std::string>{"6 text typed <b>"});
    EXPECT_TRUE(deaf->log.empty());
}

TEST_F(ElementEvents, BubblingAndTargetOnlyEvents) {
    const uint32_t word = events(EventType::Click, EventType::Hover, EventType::Focus, EventType::Drag);
    Recorder* parent = id.create_element<Recorder>(root(), word);
    // The child listens to nothing, so whatever the parent logs has bubbled up to it.
    Recorder* child = id.create_element<Recorder>(parent, 0u);
    for (const char* name :
         {"click", "drag", "mouseover", "mouseout", "focus", "blur", "dragstart", "dragend"})
        child->get_base()->DispatchEvent(name, {{"mouse_x", 1}, {"mouse_y", 1}});
    // Only the events that count in any phase reach the parent from its child.
    EXPECT_EQ(logged(parent), (std::vector<std::string>{"1 click 1,1", "5 drag 1,1 phase 2"}));
}

TEST_F(ElementEvents, CallbacksAreQueuedBeforeTheElementProcessesTheEvent) {
    Recorder* r = id.create_element<Recorder>(root(), events(EventType::Click));
    // Two registrations, so that both the count and the order of the queued entries can be
    // checked.
    r->register_callback(id, 0x80400000u, 1);
    r->register_callback(id, 0x80400010u, 2);
    r->get_base()->DispatchEvent("click", {});
    ASSERT_EQ(r->log.size(), 1u);
    // The handler already saw both entries, so the callbacks are queued before process_event runs.
    EXPECT_EQ(r->log[0].queued, 2u);
    QueuedCallback entry;
    ASSERT_TRUE(ui_callback_queue.try_dequeue(entry));
    // Entries come out in the order in which the callbacks were registered.
    EXPECT_EQ(entry.callback.userdata, 1u);
    ASSERT_TRUE(ui_callback_queue.try_dequeue(entry));
    EXPECT_EQ(entry.callback.userdata, 2u);
    EXPECT_EQ(entry.resource, r->get_resource_id());
}

TEST_F(ElementEvents, HandlersRunInTheEventsContextAndTheCallersContextComesBack) {
    Recorder* r = id.create_element<Recorder>(root(), events(EventType::Click));
    // Another context is opened in place of the element's own, so a handler that simply inherited
    // the caller's context would log `other`.
    id.close();
    const ContextId other = create_context();
    other.open();
    r->get_base()->DispatchEvent("click", {});
    ASSERT_EQ(r->log.size(), 1u);
    // The context is found from the element's document, not from what the caller had open.
    EXPECT_EQ(r->log[0].open, id);
    EXPECT_EQ(opened_context_id, other);
    other.close();
    r->get_base()->DispatchEvent("click", {}); // nothing open before: nothing open after
    EXPECT_EQ(r->log[1].open, id);
    EXPECT_TRUE(opened_context_id.is_null());

    id.open();
}

TEST_F(ElementEvents, AnEventWhoseDocumentHasNoContextRunsWithNoneOpen) {
    Recorder* r = id.create_element<Recorder>(root(), events(EventType::Click));
    // Move the library element into a document that no UI context owns.
    Rml::ElementDocument* loose = rml_context()->CreateDocument("body");
    // RemoveChild returns the owning pointer and AppendChild takes it over, so the library element
    // survives the move and `r` keeps a valid base.
    loose->AppendChild(root()->get_base()->RemoveChild(r->get_base()));
    id.close();
    const ContextId other = create_context();
    other.open();
    r->get_base()->DispatchEvent("click", {});
    ASSERT_EQ(r->log.size(), 1u);
    // The caller's context is not used as a substitute: the handler runs with none open, and
    // `other` comes back afterwards.
    EXPECT_TRUE(r->log[0].open.is_null());
    EXPECT_EQ(opened_context_id, other);
    other.close();
    // Destroying the element needs its own context open, although its library element now sits in
    // another document.
    id.open();
    id.destroy_element(r);
    EXPECT_FALSE(loose->HasChildNodes());
    // No UI context owns this document, so the test has to close it.
    loose->Close();
}

TEST_F(ElementEvents, AHandlerMayDestroyItsOwnElement) {
    for (const char* name : {"mouseover", "focus", "click"}) {
        Recorder* r = id.create_element<Recorder>(
            root(), events(EventType::Hover, EventType::Focus, EventType::Click, EventType::Navigate));
        // Makes the element eligible to be remembered as last hovered, which gives the final check
        // of this test something to catch.
        r->enable_focus();
        r->on_event = [this](Recorder& self, const Event&) { id.destroy_element(&self); };
        // `r` dangles once the handler has run, so the dispatch and the check go through the
        // observer, which turns null when the library element is freed.
        Rml::ObserverPtr<Rml::Element> base = r->get_base()->GetObserverPtr();
        base->DispatchEvent(name, {});
        EXPECT_FALSE(base) << name;
        // The previous context has to be restored even though the element that received the event
        // no longer exists.
        EXPECT_EQ(opened_context_id, id);
    }
    // The document must not keep a pointer to an element that was destroyed while being hovered.
    EXPECT_EQ(id.get_root_element()->get_last_hovered(), nullptr);
}

TEST_F(ElementEvents, FocusChangesInOneFrameCostOneCapture) {
    Document* document = id.get_root_element();
    Recorder* a = id.create_element<Recorder>(root(), events(EventType::Focus));
    Recorder* b = id.create_element<Recorder>(root(), events(EventType::Focus));
    Recorder* silent = id.create_element<Recorder>(root(), 0u);
    for (Element* e : {static_cast<Element*>(a), static_cast<Element*>(b), static_cast<Element*>(silent)})
        e->enable_focus();
    // Run before the count is read, so that only the updates caused by the focus changes are
    // measured.
    id.apply_queued_updates(); // the new elements' own Update events
    const uint32_t updates = document->update_count();
    rml_context()->Update();
    ASSERT_TRUE(a->focus());
    ASSERT_TRUE(b->focus());
    EXPECT_TRUE(document->is_focus_capture_pending());
    // Two focus changes, yet one pending entry: while a capture is pending, another request adds
    // nothing.
    EXPECT_EQ(opened_context_data->pending_updates.size(), 1u);
    id.apply_queued_updates();
    EXPECT_EQ(document->update_count(), updates + 1);
    // The capture takes place when the updates are applied, not when the focus changes, so it
    // finds `b`, and `a` is never recorded.
    EXPECT_EQ(document->get_last_focused(), b);
    EXPECT_FALSE(document->is_focus_capture_pending());

    // An element without the Focus bit asks for no capture.
    ASSERT_TRUE(silent->focus());
    // The focus has moved to `silent`, but the document still remembers `b`. The last focused
    // element can therefore differ from the one that has the focus now.
    EXPECT_FALSE(document->is_focus_capture_pending());
    EXPECT_EQ(document->get_last_focused(), b);
}

TEST_F(ElementEvents, HoverRemembersFocusableElementsOnly) {
    Document* document = id.get_root_element();
    Recorder* plain = id.create_element<Recorder>(root(), events(EventType::Hover));
    Recorder* button = id.create_element<Recorder>(root(), events(EventType::Hover));
    for (Element* e : {static_cast<Element*>(plain), static_cast<Element*>(button)}) {
        // With fixed sizes the two blocks stack: `plain` covers y from 0 to 50 and `button` from
        // 50 to 100. The pointer at y 10 is on the first, at y 60 on the second.
        e->set_width(100, Unit::Px);
        e->set_height(50, Unit::Px);
    }
    button->enable_focus();
    // The layout has to be computed before the pointer moves, otherwise there are no boxes to hit.
    rml_context()->Update();
    // The pointer's first report (the window opened under it) is no move: not remembered.
    rml_context()->ProcessMouseMove(10, 60, 0);
    EXPECT_EQ(document->get_last_hovered(), nullptr);
    // `plain` does get its hover event, but since it is not focusable the document does not
    // remember it.
    rml_context()->ProcessMouseMove(10, 10, 0);
    EXPECT_EQ(logged(plain), std::vector<std::string>{"3 on"});
    EXPECT_EQ(document->get_last_hovered(), nullptr);
    rml_context()->ProcessMouseMove(10, 60, 0);
    EXPECT_EQ(logged(plain), (std::vector<std::string>{"3 on", "3 off"}));
    EXPECT_EQ(document->get_last_hovered(), button);
    // Destroying the remembered element clears the document's pointer to it.
    id.destroy_element(button);
    EXPECT_EQ(document->get_last_hovered(), nullptr);
}

TEST_F(ElementEvents, RealMouseInputGivesButtonsAndAClickWithThePointer) {
    Recorder* r = id.create_element<Recorder>(root(), events(EventType::Click, EventType::MouseButton));
    r->set_width(100, Unit::Px);
    r->set_height(50, Unit::Px);
    rml_context()->Update();
    id.close(); // input arrives on the UI thread with no context open
    rml_context()->ProcessMouseMove(30, 20, 0);
    // Button 0 gives down, up and then a click. Button 1 below gives only down and up, so a click
    // comes from the first button alone.
    rml_context()->ProcessMouseButtonDown(0, 0);
    rml_context()->ProcessMouseButtonUp(0, 0);
    rml_context()->ProcessMouseButtonDown(1, 0);
    rml_context()->ProcessMouseButtonUp(1, 0);
    id.open();
    EXPECT_EQ(logged(r),
              (std::vector<std::string>{"9 button 30,20 0 down", "9 button 30,20 0 up", "1 click 30,20",
                                        "9 button 30,20 1 down", "9 button 30,20 1 up"}));
    // No context was open when the input came in, so each entry shows that one was opened for the
    // handler.
    for (const auto& entry : r->log)
        EXPECT_EQ(entry.open, id);
}

TEST_F(ElementEvents, DocumentsAreNumberedInCreationOrder) {
    const std::string first = id.get_root_element()->get_debug_name();
    id.close();
    const ContextId next = create_context();
    // The name can be read through the id alone; `next` is never opened.
    const std::string second = next.get_root_element()->get_debug_name();
    ASSERT_EQ(first.rfind("Document #", 0), 0u);
    // "Document #" is ten characters long, so the number starts at index 10. Only the difference
    // is checked, because the first number depends on how many documents were made before.
    EXPECT_EQ(std::stoi(second.substr(10)), std::stoi(first.substr(10)) + 1);
    EXPECT_EQ(id.get_root_element()->get_type_name(), "Document");
    // The document itself listens for Focus, Update and Navigate: 4 + 128 + 256.
    EXPECT_EQ(id.get_root_element()->get_events_enabled(), 388u);
}

} // namespace
