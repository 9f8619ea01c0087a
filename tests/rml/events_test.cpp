// Event dispatch: phases, stopping, listeners and elements changing while an event runs.

#include "support.h"

using namespace rmltest;
using Strings = std::vector<std::string>;

namespace {

// Each test gets a small tree, document > outer > inner, with ids "doc", "outer" and "inner". The
// shared rec writes one "id:type:phase" line per call into log, so a test compares the whole route
// of an event, its order included, with a list of strings. A listener that ran twice, or ran when
// it should not, shows up as an extra entry.
class EventsTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        outer = Add(document, "outer");
        inner = Add(outer, "inner");
    }
    // Capture and bubble recorders on the document, outer and inner.
    void ListenEverywhere(const std::string& event) {
        // The cast gives the braced list a single element type. The document has its own class, so
        // without it the mix of pointer types would not deduce.
        for (Rml::Element* e : {static_cast<Rml::Element*>(document), outer, inner}) {
            // The capture flag is part of a registration, so these are two registrations of the
            // same listener. That is why the target, which runs both kinds, logs twice.
            e->AddEventListener(event, &rec, true);
            e->AddEventListener(event, &rec, false);
        }
    }
    Strings log;
    Recorder rec{&log};
    Rml::Element* outer = nullptr;
    Rml::Element* inner = nullptr;
};

// The event walks down from the document to the parent of the target, runs both registrations of
// the target, then walks back up. Both entries of inner say "target", whichever flag they were
// registered with. DispatchEvent returns true because nobody stopped the event.
TEST_F(EventsTest, CaptureTargetBubbleOrder) {
    ListenEverywhere("click");
    EXPECT_TRUE(inner->DispatchEvent("click", {}));
    EXPECT_EQ(log, (Strings{"doc:click:capture", "outer:click:capture", "inner:click:target",
                            "inner:click:target", "outer:click:bubble", "doc:click:bubble"}));
}

// The focus event has no way back up, but its way down is the same as for click: document and
// outer still log a capture entry. Only the two bubble entries of the previous test are missing.
TEST_F(EventsTest, NonBubblingEventStopsAtTarget) {
    ListenEverywhere("focus");
    inner->DispatchEvent(Rml::EventId::Focus, {});
    EXPECT_EQ(log, (Strings{"doc:focus:capture", "outer:focus:capture", "inner:focus:target",
                            "inner:focus:target"}));
}

// One place to stop an event: the element, the phase it is in there, and which of the two stop
// calls to use. The expected list ends with the last recorder that may still run.
struct StopCase {
    const char* where; // element id
    Rml::EventPhase phase;
    bool immediate;
    Strings expected;
};

TEST_F(EventsTest, StopPropagationAtEachPhase) {
    const StopCase cases[] = {
        {"doc", Rml::EventPhase::Capture, false, {"doc:click:capture"}},
        {"outer", Rml::EventPhase::Capture, false, {"doc:click:capture", "outer:click:capture"}},
        // Stopping at the target still lets the target's other listeners run, unless immediate.
        {"inner",
         Rml::EventPhase::Target,
         false,
         {"doc:click:capture", "outer:click:capture", "inner:click:target", "inner:click:target"}},
        {"inner",
         Rml::EventPhase::Target,
         true,
         {"doc:click:capture", "outer:click:capture", "inner:click:target"}},
        {"outer",
         Rml::EventPhase::Bubble,
         false,
         {"doc:click:capture", "outer:click:capture", "inner:click:target", "inner:click:target",
          "outer:click:bubble"}},
    };
    // The cases share the tree of the fixture, so each one registers its own listeners and takes
    // them off again at the end.
    for (const StopCase& c : cases) {
        SCOPED_TRACE(std::string(c.where) + " " + PhaseName(c.phase) + (c.immediate ? " immediate" : ""));
        Strings got;
        // The recorder writes into got, which dies with this pass of the loop. The removal below
        // therefore has to happen before the next dispatch.
        Recorder& r = Record(&got);
        Lambda& stop = On([&](Rml::Event& e) {
            // The stopper sits on three elements in both phases, so the id alone would not do:
            // outer is passed once in capture and once in bubble, and two of the cases differ in
            // just that.
            if (e.GetCurrentElement()->GetId() == c.where && e.GetPhase() == c.phase) {
                if (c.immediate)
                    e.StopImmediatePropagation();
                else
                    e.StopPropagation();
            }
        });
        Rml::Element* all[] = {document, outer, inner};
        // On each element the recorder goes in ahead of the stopper, so the place of the stop is
        // itself logged. At inner the order becomes recorder, stopper, recorder, stopper: a plain
        // stop lets the second recorder run and gives two target entries, an immediate stop cuts
        // it off and leaves one.
        for (Rml::Element* e : all) {
            e->AddEventListener("click", &r, true);
            e->AddEventListener("click", &stop, true);
            e->AddEventListener("click", &r, false);
            e->AddEventListener("click", &stop, false);
        }
        // A stop in any of these phases makes the call return false, even on outer in the bubble
        // phase, when the target has long been served.
        EXPECT_FALSE(inner->DispatchEvent("click", {}));
        EXPECT_EQ(got, c.expected);
        for (Rml::Element* e : all) {
            e->RemoveEventListener("click", &r, true);
            e->RemoveEventListener("click", &stop, true);
            e->RemoveEventListener("click", &r, false);
            e->RemoveEventListener("click", &stop, false);
        }
    }
}

// The stop request at the target has no effect on an event sent as not interruptible: outer still
// hears it, and the result stays true as if nobody had asked.
TEST_F(EventsTest, NonInterruptibleEventIgnoresStop) {
    Lambda& stop = On([](Rml::Event& e) { e.StopPropagation(); });
    inner->AddEventListener("click", &stop);
    outer->AddEventListener("click", &rec);
    EXPECT_TRUE(inner->DispatchEvent("click", {}, /*interruptible=*/false));
    EXPECT_EQ(log, Strings{"outer:click:bubble"});
}

// The first dispatch logs nothing, as late was added too late for it and doomed was removed before
// the event bubbled to outer. The second runs changer again, but adding late once more does not
// double it and removing doomed finds nothing, so late logs one line.
TEST_F(EventsTest, ListenersAddedOrRemovedDuringDispatch) {
    Recorder& late = Record(&log);
    Recorder& doomed = Record(&log);
    Lambda& changer = On([&](Rml::Event&) {
        inner->AddEventListener("click", &late);      // same element: waits for the next event
        outer->RemoveEventListener("click", &doomed); // not reached yet: skipped
    });
    inner->AddEventListener("click", &changer);
    outer->AddEventListener("click", &doomed);
    inner->DispatchEvent("click", {});
    EXPECT_TRUE(log.empty());
    inner->DispatchEvent("click", {});
    EXPECT_EQ(log, Strings{"inner:click:target"});
}

// A listener may end its own life while it is being called. The dispatcher must not touch it after
// ProcessEvent returns, and must still go on to the next listener of the element. The expected log
// is "self" and rec for the first event, then rec alone.
TEST_F(EventsTest, ListenerRemovingAndDeletingItself) {
    struct SelfDeleting : Rml::EventListener {
        Strings* log;
        void ProcessEvent(Rml::Event& e) override {
            log->push_back("self");
            // The element holds a plain pointer to the listener, so the registration has to go
            // before the object does. After the delete, nothing of this object may be used.
            e.GetCurrentElement()->RemoveEventListener("click", this);
            delete this;
        }
    };
    // It must come from new, since it deletes itself in the handler. The first click frees it, and
    // l is dangling from then on.
    auto* l = new SelfDeleting;
    l->log = &log;
    inner->AddEventListener("click", l);
    inner->AddEventListener("click", &rec);
    inner->DispatchEvent("click", {});
    inner->DispatchEvent("click", {});
    EXPECT_EQ(log, (Strings{"self", "inner:click:target", "inner:click:target"}));
}

// The target dies in its first listener, yet the event goes on to the ancestors, which are still
// there. The path must therefore outlast the target, and a later listener that asks for the target
// gets null, not a stale pointer.
TEST_F(EventsTest, ElementDestroyedInsideItsOwnHandler) {
    Rml::Element* leaf = Add(inner, "leaf");
    bool target_gone = false;
    Lambda& destroy = On([&](Rml::Event& e) {
        Rml::Element* self = e.GetCurrentElement();
        // RemoveChild hands over ownership, so the element lives until owned is reset and is then
        // destroyed in the middle of its own dispatch.
        Rml::ElementPtr owned = self->GetParentNode()->RemoveChild(self);
        owned.reset(); // the element and its listeners are gone now
    });
    // It shares log with rec, so a call on the dead element would appear ahead of the line of
    // inner.
    Recorder& after = Record(&log);
    Lambda& check = On([&](Rml::Event& e) { target_gone = e.GetTargetElement() == nullptr; });
    leaf->AddEventListener("click", &destroy);
    leaf->AddEventListener("click", &after); // on the destroyed element: must not run
    inner->AddEventListener("click", &rec);
    outer->AddEventListener("click", &check);
    EXPECT_TRUE(leaf->DispatchEvent("click", {}));
    EXPECT_EQ(log, Strings{"inner:click:bubble"});
    EXPECT_TRUE(target_gone);
    EXPECT_EQ(inner->GetNumChildren(), 0);
}

// The listener on the document runs first, on the way down, and destroys outer with inner, the
// target, inside it. The rest of the path no longer exists, so rec on inner must not run. The call
// still returns true, because the event was not stopped.
TEST_F(EventsTest, AncestorDestroyedDuringCapture) {
    Rml::Element* doomed = outer;
    // The pointer is captured by value because the member outer is null by the time the event is
    // sent. The returned owner is dropped at once, which destroys the subtree right here and not
    // after the dispatch.
    Lambda& destroy = On([this, doomed](Rml::Event&) { document->RemoveChild(doomed); });
    document->AddEventListener("click", &destroy, true);
    inner->AddEventListener("click", &rec);
    // Kept only to start the dispatch. It dangles as soon as the call returns, and the members are
    // cleared so that they do not dangle as well.
    Rml::Element* inner_copy = inner;
    outer = inner = nullptr;
    // The whole path below the document goes away; dispatch must simply end.
    EXPECT_TRUE(inner_copy->DispatchEvent("click", {}));
    EXPECT_TRUE(log.empty());
}

// Attach and detach are told per registration that really takes place: adding the same one twice
// gives a single "attach inner", and one removal is enough to end it. The listener lives on the
// stack of this test, so both elements have to let go of it before the function returns; the
// removal ends one registration, the destruction of outer the other.
TEST_F(EventsTest, ListenerAttachAndDetachNotifications) {
    struct Tracking : Rml::EventListener {
        Strings log;
        void ProcessEvent(Rml::Event&) override {}
        void OnAttach(Rml::Element* e) override { log.push_back("attach " + e->GetId()); }
        void OnDetach(Rml::Element* e) override { log.push_back("detach " + e->GetId()); }
    } t;
    inner->AddEventListener("click", &t);
    inner->AddEventListener("click", &t); // the same registration twice counts once
    outer->AddEventListener("keydown", &t);
    inner->RemoveEventListener("click", &t);
    document->RemoveChild(outer); // destroys outer: its listener is told
    EXPECT_EQ(t.log, (Strings{"attach inner", "attach outer", "detach inner", "detach outer"}));
}

// A name the library does not know by itself still makes a working event: it bubbles from inner to
// outer and reports its own name as type. Parameters are converted to the type asked for, so the
// text "2.5" reads as 2.5f, and a missing one gives the default that was passed in.
TEST_F(EventsTest, ParametersAndCustomEvents) {
    // A value the event does not carry, so a listener that never ran fails the check for 12 below.
    int seen_x = -1;
    std::string seen_type;
    Lambda& l = On([&](Rml::Event& e) {
        seen_x = e.GetParameter<int>("mouse_x", -1);
        seen_type = e.GetType();
        EXPECT_EQ(e.GetParameter<int>("missing", 7), 7);
        EXPECT_EQ(e.GetParameter<float>("text_number", 0.f), 2.5f);
    });
    outer->AddEventListener("frobnicate", &l);
    Rml::Dictionary p{{"mouse_x", Rml::Variant(12)}, {"text_number", Rml::Variant("2.5")}};
    EXPECT_TRUE(inner->DispatchEvent("frobnicate", p));
    EXPECT_EQ(seen_x, 12);
    EXPECT_EQ(seen_type, "frobnicate");
    // Asking twice for a name gives the same id, and a built-in name maps to its fixed id and not
    // to a new one.
    EXPECT_EQ(Rml::EventSpecificationInterface::GetIdOrInsert("frobnicate"),
              Rml::EventSpecificationInterface::GetIdOrInsert("frobnicate"));
    EXPECT_EQ(Rml::EventSpecificationInterface::GetIdOrInsert("click"), Rml::EventId::Click);
}

// The parameters belong to the event while it travels. The change from 12 to 99 on inner is seen
// by outer, but the dictionary of the caller keeps its 12, so it can be reused for the next
// dispatch.
TEST_F(EventsTest, ListenersChangingParametersLeaveTheCallersOwn) {
    Lambda& first = On([](Rml::Event& e) { e.GetParameters()["mouse_x"] = Rml::Variant(99); });
    int later_x = -1;
    Lambda& later = On([&](Rml::Event& e) { later_x = e.GetParameter<int>("mouse_x", -1); });
    inner->AddEventListener("poke", &first);
    outer->AddEventListener("poke", &later);
    const Rml::Dictionary p{{"mouse_x", Rml::Variant(12)}};
    inner->DispatchEvent("poke", p);
    EXPECT_EQ(later_x, 99); // the change travels with the event
    EXPECT_EQ(p.at("mouse_x").Get<int>(), 12);
    inner->DispatchEvent("poke", p); // and does not stay behind for the next one
    EXPECT_EQ(p.at("mouse_x").Get<int>(), 12);
}

// The pointer position as every listener on the way reads it: numbers of any kind and numeric
// text count, anything else (or nothing) is 0, and other names are not read.
TEST_F(EventsTest, MousePositionFromTheParameters) {
    struct Case {
        const char* what;
        Rml::Dictionary parameters;
        Rml::Vector2f expected;
    };
    // The fractions used here, such as 1.5 and -4.25, are exact in a float, so the results can be
    // compared with plain equality.
    const Case cases[] = {
        {"ints", {{"mouse_x", Rml::Variant(12)}, {"mouse_y", Rml::Variant(30)}}, {12.f, 30.f}},
        {"float and text", {{"mouse_x", Rml::Variant(1.5f)}, {"mouse_y", Rml::Variant("2.5")}}, {1.5f, 2.5f}},
        {"double and int64",
         {{"mouse_x", Rml::Variant(-4.25)}, {"mouse_y", Rml::Variant(7L)}},
         {-4.25f, 7.f}},
        {"y only", {{"mouse_y", Rml::Variant(9)}}, {0.f, 9.f}},
        {"not numbers", {{"mouse_x", Rml::Variant("left")}, {"mouse_y", Rml::Variant()}}, {0.f, 0.f}},
        {"other names",
         {{"mouse_z", Rml::Variant(1)},
          {"mouse_xx", Rml::Variant(2)},
          {"Mouse_x", Rml::Variant(3)},
          {"mousex", Rml::Variant(4)},
          {"mouse_", Rml::Variant(5)}},
         {0.f, 0.f}},
        {"none", {}, {0.f, 0.f}},
    };
    std::vector<Rml::Vector2f> seen;
    Lambda& read = On([&](Rml::Event& e) { seen.push_back(e.GetMousePosition()); });
    inner->AddEventListener("click", &read);
    outer->AddEventListener("click", &read);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the count below would include the readings of the earlier cases.
        seen.clear();
        inner->DispatchEvent("click", c.parameters);
        ASSERT_EQ(seen.size(), 2u); // the target and, bubbling, its parent: the same position
        for (const Rml::Vector2f& p : seen) {
            EXPECT_EQ(p.x, c.expected.x);
            EXPECT_EQ(p.y, c.expected.y);
        }
    }
}

// A listener that changes the parameters moves the position the later listeners read, however
// often it was read before.
TEST_F(EventsTest, MousePositionFollowsParametersChangedOnTheWay) {
    // Positions in the order they were read. Each changing listener reads both before and after
    // its change, so a position remembered from the first read would show up as a repeated old
    // pair.
    std::vector<std::pair<float, float>> seen;
    auto record = [&](Rml::Event& e) {
        const Rml::Vector2f p = e.GetMousePosition();
        seen.emplace_back(p.x, p.y);
    };
    Lambda& move_x = On([&](Rml::Event& e) {
        record(e);
        e.GetParameters()["mouse_x"] = Rml::Variant(99);
        record(e);
    });
    Lambda& move_y = On([&](Rml::Event& e) {
        record(e);
        e.GetParameters()["mouse_y"] = Rml::Variant(-1.5f);
        record(e);
    });
    Lambda& read = On(record);
    inner->AddEventListener("click", &move_x);
    outer->AddEventListener("click", &move_y);
    document->AddEventListener("click", &read);
    const Rml::Dictionary p{{"mouse_x", Rml::Variant(12)}, {"mouse_y", Rml::Variant(5)}};
    // The trace of one round: inner reads (12, 5), sets x and reads (99, 5); outer reads (99, 5),
    // sets y and reads (99, -1.5); the document reads (99, -1.5). The second round must start from
    // (12, 5) again, since the changes were made to the event and not to p.
    for (int round = 0; round < 2; ++round) {
        seen.clear();
        inner->DispatchEvent("click", p);
        EXPECT_EQ(seen,
                  (std::vector<std::pair<float, float>>{{12, 5}, {99, 5}, {99, 5}, {99, -1.5f}, {99, -1.5f}}))
            << "round " << round;
        EXPECT_EQ(p.at("mouse_x").Get<int>(), 12); // the caller's own stay as they were
    }
}

// One element's listeners changing between (and during) events of several ids and phases: each
// event reaches exactly the listeners attached when it arrives.
TEST_F(EventsTest, ListenersChangingBetweenEventsOfOneElement) {
    Rml::Element* leaf = Add(inner, "leaf");
    auto named = [&](const std::string& name) -> Lambda& {
        // The name is captured by value because the listener is called long after this function,
        // and the string it was given, have gone.
        return On([this, name](Rml::Event& e) {
            log.push_back(name + ":" + e.GetType() + ":" + PhaseName(e.GetPhase()));
        });
    };
    Lambda& a = named("a");
    Lambda& b = named("b");
    Lambda& c = named("c");
    Lambda& d = named("d");
    // The handler has to name its own listener, which exists only once On has returned. It goes
    // through this pointer, which must be filled in before the first click reaches it.
    Lambda* swap_self = nullptr;
    // It replaces itself by d while the event is at the element. The current event logs "swap"
    // alone, and d answers from the next event on.
    Lambda& swap = On([&](Rml::Event& e) {
        log.push_back("swap");
        e.GetCurrentElement()->RemoveEventListener("click", swap_self);
        e.GetCurrentElement()->AddEventListener("click", &d);
    });
    swap_self = &swap;
    // A change to the listeners, or none when the function is empty, then one event and the exact
    // log it must leave.
    struct Step {
        std::function<void()> change;
        Rml::Element* target;
        const char* event;
        Strings expected;
    };
    // The steps build on each other: each starts with the listeners the one before left behind, so
    // they can't be reordered. The steps without a change repeat an event on the same or another
    // target, so that the same listeners are met as target, capture and bubble in turn.
    const Step steps[] = {
        {[&] { inner->AddEventListener("click", &a); }, inner, "click", {"a:click:target"}},
        {nullptr, inner, "click", {"a:click:target"}},
        {nullptr, leaf, "click", {"a:click:bubble"}},
        {nullptr, inner, "click", {"a:click:target"}},
        {[&] {
             // The element has one click listener before and after, but not the same one. Anything
             // remembered by number or by event id alone would still call a.
             inner->RemoveEventListener("click", &a);
             inner->AddEventListener("click", &b);
         },
         inner,
         "click",
         {"b:click:target"}},
        {[&] { inner->AddEventListener("click", &a, true); },
         inner,
         "click",
         {"b:click:target", "a:click:target"}},
        {nullptr, leaf, "click", {"a:click:capture", "b:click:bubble"}},
        {[&] { inner->RemoveEventListener("click", &b); }, leaf, "click", {"a:click:capture"}},
        {nullptr, inner, "click", {"a:click:target"}},
        {[&] { inner->AddEventListener("keydown", &c); }, inner, "keydown", {"c:keydown:target"}},
        {nullptr, inner, "click", {"a:click:target"}},
        {nullptr, inner, "keydown", {"c:keydown:target"}},
        {[&] {
             // The flag must match the registration: a now listens for capture only, and its
             // bubble registration went several steps ago. With b gone too, swap is the only click
             // listener left.
             inner->RemoveEventListener("click", &a, true);
             inner->AddEventListener("click", &swap);
         },
         inner,
         "click",
         {"swap"}},
        {nullptr, inner, "click", {"d:click:target"}},
        {nullptr, leaf, "click", {"d:click:bubble"}},
        {[&] { inner->RemoveEventListener("click", &d); }, inner, "click", {}},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        // An empty function can't be called, so steps without a change skip this.
        if (step.change) step.change();
        log.clear();
        step.target->DispatchEvent(step.event, {});
        EXPECT_EQ(log, step.expected);
    }
}

// More listeners of one event on one element than the dispatcher collects on the stack: all run
// in order, one removed by an earlier one is skipped and one added waits for the next event.
TEST_F(EventsTest, MoreListenersOnOneElementThanTheStackHolds) {
    // Twelve numbered listeners, in the order they are registered, so that the changer can pick
    // one by its place.
    std::vector<Lambda*> listeners;
    for (int i = 0; i < 12; ++i)
        listeners.push_back(&On([this, i](Rml::Event&) { log.push_back(std::to_string(i)); }));
    Lambda& late = On([this](Rml::Event&) { log.push_back("late"); });
    Lambda& changer = On([&](Rml::Event& e) {
        log.push_back("changer");
        // Number 9 has not been reached when this runs, so it is missing from the first event
        // already. On the second event this removal finds nothing and the add below is a repeat,
        // which leaves one late at the very end.
        e.GetCurrentElement()->RemoveEventListener("click", listeners[9]);
        e.GetCurrentElement()->AddEventListener("click", &late);
    });
    for (int i = 0; i < 12; ++i) {
        inner->AddEventListener("click", listeners[size_t(i)]);
        // The changer lands between 2 and 3, which is where its line stands in both expected logs.
        if (i == 2) inner->AddEventListener("click", &changer);
    }
    inner->DispatchEvent("click", {});
    EXPECT_EQ(log, (Strings{"0", "1", "2", "changer", "3", "4", "5", "6", "7", "8", "10", "11"}));
    log.clear();
    inner->DispatchEvent("click", {});
    EXPECT_EQ(log, (Strings{"0", "1", "2", "changer", "3", "4", "5", "6", "7", "8", "10", "11", "late"}));
}

// Capture listeners run above the target only; those of the target run at the target, and a path
// deeper than the dispatcher keeps on the stack captures the same way.
TEST_F(EventsTest, CapturePhaseOnPathsOfAnyDepth) {
    // Ends up 40 levels below inner, with outer and the document above that, so the deep cases
    // walk a path of more than 40 elements.
    Rml::Element* deepest = inner;
    for (int i = 0; i < 40; ++i)
        deepest = deepest->AppendChild(document->CreateElement("div"));
    deepest->SetId("deepest");
    struct Case {
        const char* what;
        Rml::Element* listening;
        const char* listened;
        Rml::Element* target;
        Strings expected;
    };
    // The event sent is a click in every case, so the keydown listener must stay silent. The other
    // rows pair a short and a deep path for the same listening place and expect the same phase
    // from both.
    const Case cases[] = {
        {"on the target", inner, "click", inner, {"inner:click:target"}},
        {"on the parent", outer, "click", inner, {"outer:click:capture"}},
        {"on the document", document, "click", inner, {"doc:click:capture"}},
        {"another event", outer, "keydown", inner, {}},
        {"deep, on the document", document, "click", deepest, {"doc:click:capture"}},
        {"deep, on the parent", outer, "click", deepest, {"outer:click:capture"}},
        {"deep, on the target", deepest, "click", deepest, {"deepest:click:target"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // Registered for capture each time, and taken off with the same flag below, so that one
        // case does not listen in the next.
        c.listening->AddEventListener(c.listened, &rec, true);
        c.target->DispatchEvent("click", {});
        c.listening->RemoveEventListener(c.listened, &rec, true);
        EXPECT_EQ(log, c.expected);
    }
}

// Ids from the first custom one to well past 63 (the ids above 62 share one listener slot in the
// element's summary): each listener hears its own event in its own phases, also after others of
// the same slot are removed.
TEST_F(EventsTest, ManyEventIdsWithListenersAddedAndRemoved) {
    // The listeners are spread by index: even ones on outer, odd ones on inner, and each third one
    // for capture. The removal has to repeat the same choice, because a different element or flag
    // would not match the registration.
    std::vector<std::string> names;
    for (int i = 0; i < 90; ++i)
        names.push_back("custom" + std::to_string(i));
    for (size_t i = 0; i < names.size(); ++i)
        (i % 2 == 0 ? outer : inner)->AddEventListener(names[i], &rec, i % 3 == 0);
    for (size_t i = 0; i < names.size(); i += 4)
        (i % 2 == 0 ? outer : inner)->RemoveEventListener(names[i], &rec, i % 3 == 0);
    for (size_t i = 0; i < names.size(); ++i) {
        log.clear();
        inner->DispatchEvent(names[i], {});
        Strings expected;
        // With events sent to inner, index 9 is on inner and reads "target" although it was added
        // for capture. Index 6 is on outer and captures, index 2 bubbles there, and index 4 was
        // removed and must give an empty log.
        if (i % 4 != 0) {
            const bool on_outer = i % 2 == 0, capture = i % 3 == 0;
            if (!on_outer)
                expected = {"inner:" + names[i] + ":target"};
            else
                expected = {"outer:" + names[i] + (capture ? ":capture" : ":bubble")};
        }
        EXPECT_EQ(log, expected) << names[i];
    }
}

// A chain of 10000 nested elements, deep enough that a walk which calls itself once per level
// would put a heavy load on the stack. The boxes are the same size and lie on top of each other,
// so the point (5, 5) is inside the deepest one.
TEST_F(EventsTest, DeepChainDispatchesAndTearsDownWithoutRecursion) {
    constexpr int kDepth = 10000;
    Rml::Element* e = inner;
    for (int i = 0; i < kDepth; ++i) {
        e = e->AppendChild(document->CreateElement("div"));
        e->SetBox(Rml::Box({10, 10}));
    }
    e->SetId("deepest");
    // Hit testing, hover chains and tab search walk the whole depth without recursing.
    context->ProcessMouseMove(5, 5, 0);
    EXPECT_EQ(context->GetHoverElement(), e);
    EXPECT_TRUE(outer->IsPseudoClassSet("hover"));
    // The deepest element is the only one of the chain made a tab stop. Forward from inner finds
    // it, and backward from itself comes round to it again.
    e->SetProperty("tab-index", "auto");
    EXPECT_EQ(Rml::Context::FindNextTabElement(inner, true), e);
    EXPECT_EQ(Rml::Context::FindNextTabElement(e, false), e);
    int count = 0;
    Lambda& l = On([&](Rml::Event&) { ++count; });
    document->AddEventListener("click", &l);
    e->AddEventListener("click", &l);
    // The listener is on both ends of the path, so the count of 2 means the click was heard at the
    // target and once more after bubbling up to the document.
    e->Click();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(e->GetOwnerDocument(), document);
    EXPECT_EQ(e->GetContext(), context);
    EXPECT_TRUE(e->Focus());
    EXPECT_EQ(context->GetFocusElement(), e);
    // The subtree leaves the document but stays alive while removed owns it, so e can still be
    // asked. Focus that was inside falls back to the document, and the detached element has no
    // context.
    Rml::ElementPtr removed = document->RemoveChild(outer);
    EXPECT_EQ(context->GetFocusElement(), document);
    EXPECT_EQ(e->GetContext(), nullptr);
    // This destroys the whole chain from the top, which is the teardown the test is about. From
    // here on e, outer and inner dangle.
    removed.reset();
}

// The counterpart to the deep chain: one parent with 100000 children. Clicking, finding the
// sibling and removing are done at index 50000, in the middle of the list, and the click must
// still reach the parent once.
TEST_F(EventsTest, WideParent) {
    constexpr int kWidth = 100000;
    Rml::Element* middle = nullptr;
    for (int i = 0; i < kWidth; ++i) {
        Rml::Element* c = inner->AppendChild(document->CreateElement("span"));
        if (i == kWidth / 2) middle = c;
    }
    inner->AddEventListener("click", &rec);
    middle->Click();
    EXPECT_EQ(log, Strings{"inner:click:bubble"});
    EXPECT_EQ(middle->GetNextSibling(), inner->GetChild(kWidth / 2 + 1));
    // The owner keeps the removed child alive, while the count shows that the parent has let go of
    // exactly one. The empty markup then drops the remaining 99999.
    Rml::ElementPtr taken = inner->RemoveChild(middle);
    EXPECT_EQ(inner->GetNumChildren(), kWidth - 1);
    inner->SetInnerRML("");
    EXPECT_EQ(inner->GetNumChildren(), 0);
}

} // namespace
