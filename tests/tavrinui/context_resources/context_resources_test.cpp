// Styles and elements of a context, and the updates and texts that wait for the frame.
#include <functional>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrinui/context.hpp"
#include "tavrinui_testing.hpp"

namespace {

using namespace tavrinui;
using tavrinui::testing::expect_context_error;
using tavrinui::testing::HeadlessUiTest;
using tavrinui::testing::run_fatal;

// Slot 0 of a context's resource map holds the root shim under this key. The key resolves through
// whichever context the thread has open, so it means something only while one is open.
constexpr ResourceId root_key{0x00100000u};

// An element that counts its Update events and may ask for more work while handling one.
class Probe : public Element {
public:
    // The last argument makes the text settable, which the text tests depend on. An element built
    // with false there takes no text at all.
    Probe(ResourceId id, Element* parent) : Element(id, parent, 0, "div", true) {}
    std::string_view get_type_name() override { return "Probe"; }
    int updates = 0;
    std::function<void(Probe&)> on_update;

protected:
    // Other event types return before the counter, so updates equals the number of Update events
    // delivered. The count rises before the callback runs, so a callback already sees its own
    // round included.
    void process_event(const Event& event) override {
        if (event.type != EventType::Update) return;
        ++updates;
        // The check is needed because calling an empty std::function throws, and several tests
        // leave on_update unset.
        if (on_update) on_update(*this);
    }
};

class ContextResources : public HeadlessUiTest {
protected:
    // The order matters: the base fixture comes first, and the context must be created before one
    // is opened, since create_context() with a context open on the thread is fatal.
    void SetUp() override {
        HeadlessUiTest::SetUp();
        id = create_context();
        id.open();
    }
    // A test may end with the context open or closed. close() would be fatal with none open, while
    // try_close_current_context() then just returns a null id.
    void TearDown() override {
        try_close_current_context();
        HeadlessUiTest::TearDown();
    }
    // Resolved afresh on each call through the open context, so calling it after id.close() ends
    // the process.
    Element* shim() const { return root_key.get_element(); }
    ContextId id;
};

// Styles and elements draw slots from one sequence. With the shim in slot 0, the element gets 1,
// the style 2 and the probe 3, and only the element keys have 0x40000000 added.
TEST_F(ContextResources, ElementKeysCarryTheElementFlagAndNameTheirDocumentElement) {
    Element* element = id.create_element<Element>(shim(), 0u, "div", false);
    EXPECT_EQ(element->get_resource_id().key, 0x40100001u);
    // The id is the type name plus the whole key in decimal, flag included: 0x40100001 is
    // 1073741824 + 1048576 + 1 = 1074790401.
    EXPECT_EQ(element->get_id(), "Element-1074790401");
    EXPECT_EQ(element->get_base()->GetId(), "Element-1074790401");
    EXPECT_EQ(id.get_document()->GetElementById("Element-1074790401"), element->get_base());

    Style* style = id.create_style();
    EXPECT_EQ(style->get_resource_id().key, 0x00100002u);
    EXPECT_FALSE(style->is_element());

    Probe* probe = id.create_element<Probe>(element);
    EXPECT_EQ(probe->get_resource_id().key, 0x40100003u);
    EXPECT_EQ(probe->get_id(), "Probe-1074790403");
    EXPECT_EQ(probe->get_parent(), element);
    EXPECT_EQ(probe->get_base()->GetParentNode(), element->get_base());

    // The map ignores the flag: a style key with it set finds the same slot.
    EXPECT_EQ(ResourceId{0x40100002u}.get_style(), style);
    // The reverse case: an element's key with the flag cleared still resolves to that element.
    EXPECT_EQ(ResourceId{0x00100003u}.get_element(), probe);
}

TEST_F(ContextResources, LookupsOfTheRootAndOfReservedSlots) {
    Style* root_style = root_key.get_style();
    // This has to stop the test on failure, because the next lines dereference the pointer. The
    // downcast below relies on is_element() being true.
    ASSERT_NE(root_style, nullptr);
    EXPECT_TRUE(root_style->is_element());
    EXPECT_TRUE(static_cast<Element*>(root_style)->is_root_shim());
    EXPECT_NE(root_style, id.get_root_element()); // the shim, not the embedded Document
    // A reserved key is live but its slot holds nothing yet, so resolving it gives null. A key
    // that was destroyed is fatal to resolve instead.
    const ResourceId reserved = id.create_resource_id(false);
    EXPECT_EQ(reserved.get_style(), nullptr);
    const ResourceId reserved_element = id.create_resource_id(true);
    // The mask keeps the top two bits, so this asserts both that the element flag is set and that
    // the highest bit is clear. A key such as 0x40100002 gives 0x40000000.
    EXPECT_EQ(reserved_element.key & 0xC0000000u, 0x40000000u);
    EXPECT_EQ(reserved_element.get_element(), nullptr);
}

// Creation queues one update by itself. With the two explicit requests that makes three for the
// same key, and pending_updates holds a key once, so one event arrives.
TEST_F(ContextResources, NewElementsGetOneUpdateAndRepeatedRequestsCollapse) {
    Probe* probe = id.create_element<Probe>(shim());
    id.queue_element_update(probe->get_resource_id());
    probe->queue_update();
    id.apply_queued_updates();
    EXPECT_EQ(probe->updates, 1);
    // Applying empties the pending set, so a second call without new requests delivers nothing.
    id.apply_queued_updates();
    EXPECT_EQ(probe->updates, 1);
    probe->queue_update();
    probe->queue_update();
    id.apply_queued_updates();
    EXPECT_EQ(probe->updates, 2);
}

TEST_F(ContextResources, TheRootKeysUpdateGoesToTheEmbeddedDocument) {
    // Drains whatever setup left queued, so that the difference measured below comes from the
    // single request alone.
    id.apply_queued_updates();
    Document* root = id.get_root_element();
    const uint32_t before = root->update_count();
    id.queue_element_update(root_key);
    id.apply_queued_updates();
    // The root key resolves to the shim in lookups, yet its update is delivered to the embedded
    // Document, whose own counter rises by one.
    EXPECT_EQ(root->update_count(), before + 1);
}

TEST_F(ContextResources, OnlyLiveElementsReceiveUpdates) {
    // A style key (flag clear), the same key with the flag forged on, a reserved element
    // slot and an element destroyed after its request: none is delivered, none is fatal.
    Style* style = id.create_style();
    const ResourceId reserved = id.create_resource_id(true);
    Probe* gone = id.create_element<Probe>(shim());
    const ResourceId gone_key = gone->get_resource_id();
    Probe* probe = id.create_element<Probe>(shim());
    // Uses up the updates queued by creating the probes, so the counts below reflect only the
    // explicit requests. The reserved slot is already present during this pass.
    id.apply_queued_updates();
    ASSERT_EQ(probe->updates, 1);

    id.queue_element_update(style->get_resource_id());
    // Written straight into the set to bypass queue_element_update(), so applying has to cope with
    // a key that claims to be an element while its slot holds a style.
    opened_context_data->pending_updates.insert(ResourceId{style->get_resource_id().key | element_key_flag});
    id.queue_element_update(reserved);
    // Must come before the destruction: requesting an update for a key that is no longer in the
    // context is fatal, whereas one that goes stale while waiting is skipped.
    id.queue_element_update(gone_key);
    id.destroy_element(gone);
    id.queue_element_update(probe->get_resource_id());
    id.apply_queued_updates();
    EXPECT_EQ(probe->updates, 2);
    EXPECT_TRUE(opened_context_data->pending_updates.empty());
}

TEST_F(ContextResources, TextsApplyInOrderAndSkipDestroyedElements) {
    Probe* a = id.create_element<Probe>(shim());
    Probe* b = id.create_element<Probe>(shim());
    Element* silent = id.create_element<Element>(shim(), 0u, "div", false);
    // Texts are queued rather than merged, so a gets two entries and the later one decides what it
    // shows.
    a->set_text("first");
    b->set_text("kept");
    a->set_text("a < b & \"c\"\nnext");
    silent->set_text("ignored"); // created without settable text
    // set_text() displays markup characters literally, while this variant has the string parsed,
    // so b ends up with an em element in place of the text "kept".
    b->set_text_unsafe("<em>raw</em>");
    Probe* gone = id.create_element<Probe>(shim());
    gone->set_text("never shown");
    id.destroy_element(gone);
    // Two entries for a, two for b and one for the destroyed element make five. The silent element
    // queued nothing, and destroying an element leaves its entry waiting until the queue is
    // applied.
    EXPECT_EQ(opened_context_data->queued_texts.size(), 5u);
    EXPECT_EQ(a->get_base()->GetInnerRML(), ""); // nothing before the frame
    id.apply_queued_updates();
    EXPECT_EQ(a->get_base()->GetNumChildren(), 3); // text, line break, text
    // The newline became a line break element, and reading the markup back shows the special
    // characters escaped, which proves they were stored as text.
    EXPECT_EQ(a->get_base()->GetInnerRML(), "a &lt; b &amp; &quot;c&quot;<br />next");
    EXPECT_EQ(b->get_base()->GetNumChildren(), 1);
    EXPECT_EQ(b->get_base()->GetChild(0)->GetTagName(), "em");
    EXPECT_EQ(silent->get_base()->GetNumChildren(), 0);
    EXPECT_TRUE(opened_context_data->queued_texts.empty());
}

TEST_F(ContextResources, UpdatesRequestedWhileApplyingWaitForTheNextCall) {
    Probe* probe = id.create_element<Probe>(shim());
    int round = 0;
    // The callback holds round by reference, so updates may be delivered to this probe only while
    // the test body is running.
    probe->on_update = [&](Probe& self) {
        ++round;
        // This request lands in the set for the next call. If the running pass picked it up, the
        // probe would queue itself again without end.
        self.queue_update();
        // Texts are taken after the updates have run, so this one shows in the same call.
        self.set_text("round " + std::to_string(round));
    };
    id.apply_queued_updates();
    EXPECT_EQ(probe->updates, 1);
    EXPECT_EQ(probe->get_base()->GetInnerRML(), "round 1");
    // The request made inside the callback is still waiting. The second call delivers it, the
    // callback queues another, and so the size is 1 again afterwards.
    EXPECT_EQ(opened_context_data->pending_updates.size(), 1u);
    id.apply_queued_updates();
    EXPECT_EQ(probe->updates, 2);
    EXPECT_EQ(probe->get_base()->GetInnerRML(), "round 2");
    EXPECT_EQ(opened_context_data->pending_updates.size(), 1u);
}

TEST_F(ContextResources, DestroyResourceFreesTheKeyBeforeTheDestructorRuns) {
    Element* parent = id.create_element<Element>(shim(), 0u, "div", false);
    Element* child = id.create_element<Element>(parent, 0u, "div", false);
    Element* grandchild = id.create_element<Element>(child, 0u, "div", false);
    // The keys are copied out first because destroying the parent frees all three elements, after
    // which their pointers can no longer be read.
    const ResourceId keys[] = {parent->get_resource_id(), child->get_resource_id(),
                               grandchild->get_resource_id()};
    // Both references point below the element being destroyed, so they are cleared only if each
    // descendant is forgotten too, not just the parent.
    id.get_root_element()->set_last_focused(grandchild);
    id.get_root_element()->set_last_hovered(child);
    id.destroy_element(parent);
    // The map is searched directly because get_element() on a stale key ends the process, while
    // find() reports it as null.
    for (ResourceId key : keys)
        EXPECT_EQ(opened_context_data->resources.find(key.key), nullptr);
    EXPECT_EQ(id.get_root_element()->get_last_focused(), nullptr);
    EXPECT_EQ(id.get_root_element()->get_last_hovered(), nullptr);
    EXPECT_TRUE(opened_context_data->root_children.empty());
    EXPECT_EQ(id.get_document()->GetNumChildren(), 0);
}

TEST_F(ContextResources, FocusedElementIsFoundByItsIdAndStylesAreSkipped) {
    EXPECT_EQ(id.get_focused_element(), nullptr); // nothing focused
    // One style before the button and one after it, so the search has to get past resources that
    // are not elements.
    id.create_style();
    Element* button = id.create_element<Element>(shim(), 0u, "button", false);
    id.create_style();
    id.close();
    Rml::ElementDocument* document = id.get_document();
    document->Show();
    button->get_base()->SetProperty("tab-index", "auto");
    ASSERT_TRUE(button->get_base()->Focus());
    // get_focused_element() needs an open context and is fatal without one, although
    // get_document() above works while it is closed.
    id.open();
    EXPECT_EQ(id.get_focused_element(), button);
    id.close();
    document->Focus(); // the document itself has no id of ours
    id.open();
    // Focus on the document itself yields null, not the root Document element.
    EXPECT_EQ(id.get_focused_element(), nullptr);
}

// Misuse of the resource operations: each row ends the process with its message.
TEST_F(ContextResources, MisuseIsFatal) {
    // index selects the expected message. The body runs through run_fatal(), so whatever it opens,
    // closes or destroys does not carry over to the next row.
    struct Case {
        int index;
        const char* what;
        std::function<void(ContextId, ContextId)> body; // (the open context, another one)
    };
    const auto close_all = [](ContextId open) { open.close(); };
    const Case cases[] = {
        {6, "reserve a key with none open",
         [&](ContextId a, ContextId) {
             close_all(a);
             a.create_resource_id(true);
         }},
        {6, "create a style with none open",
         [&](ContextId a, ContextId) {
             close_all(a);
             a.create_style();
         }},
        {6, "focused element with none open",
         [&](ContextId a, ContextId) {
             close_all(a);
             a.get_focused_element();
         }},
        {7, "reserve a key in another context", [](ContextId, ContextId b) { b.create_resource_id(false); }},
        {7, "create an element in another context",
         [](ContextId, ContextId b) { b.create_element<Element>(nullptr, 0u, "div", false); }},
        {7, "register a root child in another context",
         [](ContextId, ContextId b) { b.register_root_child(nullptr); }},
        {7, "add a resource under a key of another context",
         [](ContextId a, ContextId) {
             // The context is the open one, but it never handed out this key, so the failure is
             // reported as creating in a different context.
             a.add_resource(ResourceId{0x00100400u}, std::make_unique<Style>(ResourceId{}));
         }},
        {8, "update with none open",
         [&](ContextId a, ContextId) {
             close_all(a);
             a.queue_element_update(root_key);
         }},
        {9, "update in another context", [](ContextId, ContextId b) { b.queue_element_update(root_key); }},
        {9, "update of a key not in the context",
         [](ContextId a, ContextId) { a.queue_element_update(ResourceId{0x40100009u}); }},
        {10, "text with none open",
         [&](ContextId a, ContextId) {
             // The element has to be made while the context is still open, otherwise creation
             // would fail first with message 6 instead of the expected 10.
             Element* e = a.create_element<Element>(root_key.get_element(), 0u, "p", true);
             close_all(a);
             a.queue_set_text(e, "x");
         }},
        {11, "text in another context",
         [](ContextId a, ContextId b) {
             b.queue_set_text(a.create_element<Element>(nullptr, 0u, "p", true), "x");
         }},
        {12, "resolve with none open",
         [&](ContextId a, ContextId) {
             close_all(a);
             root_key.get_style();
         }},
        {13, "resolve a stale key",
         [](ContextId a, ContextId) {
             // The destroyed key must be fatal to resolve, not null as for a slot that was merely
             // reserved.
             const ResourceId key{a.create_style()->get_resource_id()};
             a.destroy_resource(key);
             key.get_element();
         }},
        {13, "resolve -2 directly", [](ContextId, ContextId) { ResourceId{0xFFFFFFFEu}.get_style(); }},
        {14, "destroy with none open",
         [&](ContextId a, ContextId) {
             close_all(a);
             a.destroy_resource(root_key);
         }},
        {14, "clear with none open",
         [&](ContextId a, ContextId) {
             close_all(a);
             a.clear();
         }},
        {15, "destroy in another context", [](ContextId, ContextId b) { b.destroy_resource(root_key); }},
        {15, "clear another context", [](ContextId, ContextId b) { b.clear(); }},
        {16, "destroy a stale key",
         [](ContextId a, ContextId) {
             // The first destruction goes through the overload taking the object and succeeds.
             // Only the second, by key, finds nothing and fails.
             Style* style = a.create_style();
             const ResourceId key = style->get_resource_id();
             a.destroy_resource(*style);
             a.destroy_resource(key);
         }},
        {16, "destroy -1", [](ContextId a, ContextId) { a.destroy_resource(ResourceId::null()); }},
        {20, "apply with none open",
         [&](ContextId a, ContextId) {
             close_all(a);
             a.apply_queued_updates();
         }},
        {20, "apply in another context", [](ContextId, ContextId b) { b.apply_queued_updates(); }},
        {5, "element text with none open",
         [&](ContextId a, ContextId) {
             // Message 5 rather than 10: the element's own method fails on getting the current
             // context, before any text reaches the queue.
             Element* e = a.create_element<Element>(root_key.get_element(), 0u, "p", true);
             close_all(a);
             e->set_text("x");
         }},
    };
    // Creating a context with another open is fatal, so the fixture's context is closed around it
    // and then reopened, as the rows expect a to be the open one.
    id.close();
    const ContextId other = create_context();
    id.open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_context_error(run_fatal([&] { c.body(id, other); }), c.index);
    }
}

} // namespace
