// The context store: creating, opening, closing and destroying contexts, the lookups
// made without opening one, and the fatal path of misuse.
#include <atomic>
#include <functional>
#include <thread>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrinui/context.hpp"
#include "tavrinui_testing.hpp"

namespace {

using namespace tavrinui;
using tavrinui::testing::expect_context_error;
using tavrinui::testing::HeadlessUiTest;
using tavrinui::testing::run_fatal;

// Adds nothing to the base fixture, so each test starts with no context created or open and must
// open one itself before it touches resources.
class ContextStore : public HeadlessUiTest {};

TEST_F(ContextStore, OpenAndCloseFollowTheThreadsOpenContext) {
    const ContextId a = create_context();
    const ContextId b = create_context();
    // The first context takes slot 0 and the second slot 1, both above the same 0x00100000. This
    // holds only because the store is empty when the test starts.
    EXPECT_EQ(a.key, 0x00100000u);
    EXPECT_EQ(b.key, 0x00100001u);
    EXPECT_TRUE(try_close_current_context().is_null());

    a.open();
    EXPECT_EQ(get_current_context(), a);
    // The thread's data pointer refers to the entry inside the store, not to a copy.
    EXPECT_EQ(opened_context_data, context_store.contexts.find(a.key));
    // The result tells whether this call did the opening. False means an outer caller already
    // holds the context, so only a caller that got true owes a close().
    EXPECT_FALSE(a.open_if_not_already()); // already this thread's: nothing changes
    EXPECT_EQ(get_current_context(), a);
    EXPECT_EQ(try_close_current_context(), a);
    // Closing resets both the thread's id and its data pointer, and they have to change together.
    EXPECT_TRUE(opened_context_id.is_null());
    EXPECT_EQ(opened_context_data, nullptr);

    EXPECT_TRUE(b.open_if_not_already());
    b.close();

    // Another thread may have another context open at the same time.
    a.open();
    // a stays open here until the other thread is joined, so both contexts really are open at
    // once. The other thread sees b as current, so the current context is kept per thread.
    std::thread other([&] {
        b.open();
        EXPECT_EQ(get_current_context(), b);
        b.close();
    });
    other.join();
    a.close();
}

TEST_F(ContextStore, OpenWaitsWhileAnotherThreadHoldsTheContext) {
    const ContextId id = create_context();
    id.open();
    // Atomic because one thread writes it while the other reads it without a lock.
    std::atomic<bool> opened{false};
    std::thread other([&] {
        id.open();
        opened = true;
        id.close();
    });
    // The other thread cannot get in while this one holds the context; it does once
    // this one closes it.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    // The flag can become true only after the other open() has returned, and that needs the
    // close() below. So false is the right answer however the threads were scheduled.
    EXPECT_FALSE(opened.load());
    id.close();
    // Joining first guarantees that the other thread has opened, set the flag and closed before
    // the flag is read again.
    other.join();
    EXPECT_TRUE(opened.load());
}

TEST_F(ContextStore, NewContextsGetAHiddenBodyDocumentBasedOnTheAssetsFolder) {
    const ContextId id = create_context();
    Rml::ElementDocument* document = id.get_document();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->GetTagName(), "body");
    EXPECT_EQ(document->GetContext(), rml_context());
    EXPECT_EQ(document->GetSourceURL(), "assets/");
    EXPECT_FALSE(document->IsVisible());
    EXPECT_EQ(get_context_from_document(document), id);
    // Creating a context does not open it, and leaves the calling thread with none open.
    EXPECT_TRUE(opened_context_id.is_null());

    Document* root = id.get_root_element();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->get_base(), document);
    // The root Document carries the same key as the shim in slot 0. Resolving that key gives the
    // shim, so this object is reached through get_root_element().
    EXPECT_EQ(root->get_resource_id().key, 0x00100000u);
    EXPECT_EQ(id.get_last_focused_element(), nullptr);
    EXPECT_EQ(id.get_autofocus_element(), nullptr);
}

TEST_F(ContextStore, TheDocumentMapKeepsTheFirstContextAndSkipsTheDummy) {
    Rml::ElementDocument* document = rml_context()->CreateDocument("body");
    // Two contexts may share one document, but the map from documents to contexts holds a single
    // entry for each, and the second creation does not replace the first.
    const ContextId first = create_context(document);
    const ContextId second = create_context(document);
    EXPECT_NE(first, second);
    EXPECT_EQ(get_context_from_document(document), first);
    EXPECT_EQ(second.get_document(), document);

    // A null document is replaced by the dummy. The cast selects the overload that takes a
    // document, since create_context() also accepts a file path.
    const ContextId plain = create_context(static_cast<Rml::ElementDocument*>(nullptr));
    EXPECT_EQ(plain.get_document(), dummy_document());
    // Several contexts can stand on the dummy at once, so it has no owner and the lookup returns
    // null for it.
    EXPECT_TRUE(get_context_from_document(dummy_document()).is_null());
    EXPECT_TRUE(get_context_from_document(nullptr).is_null());
}

TEST_F(ContextStore, TheDocumentLookupFollowsEveryChangeOfTheMap) {
    // Each step changes the map (here or on another thread) after this thread asked about
    // the document, then asks again.
    Rml::ElementDocument* document = rml_context()->CreateDocument("body");
    // Both are captured by reference, since the steps assign and destroy them as they run and
    // later steps use what earlier ones left.
    ContextId owner = ContextId::null();
    ContextId guest = ContextId::null();
    // Joins before returning, so the change is complete by the time this thread asks again.
    auto on_other_thread = [](const std::function<void()>& work) { std::thread(work).join(); };
    struct Step {
        const char* what;
        std::function<void()> change;
        // A function rather than a value, because owner gets its id only when the change runs. A
        // stored id would be the null one from before.
        std::function<ContextId()> expected;
    };
    // The rows depend on their order: the guest needs an owner in place, and the new owner can
    // take the document only once the old one is gone.
    const Step steps[] = {
        {"a first context over the document", [&] { owner = create_context(document); },
         [&] { return owner; }},
        {"a second one, which does not take it", [&] { guest = create_context(document); },
         [&] { return owner; }},
        {"the second destroyed", [&] { guest.destroy(); }, [&] { return owner; }},
        {"the owner destroyed on another thread", [&] { on_other_thread([&] { owner.destroy(); }); },
         [] { return ContextId::null(); }},
        {"a new owner made on another thread",
         [&] { on_other_thread([&] { owner = create_context(document); }); }, [&] { return owner; }},
        {"every context destroyed", [&] { destroy_all_contexts(); }, [] { return ContextId::null(); }},
    };
    EXPECT_TRUE(get_context_from_document(document).is_null());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Asking before the change gives the lookup a chance to remember an answer, with the null
        // document in between. If it kept that answer past the change, the check below would fail.
        get_context_from_document(document);
        get_context_from_document(nullptr); // another document asked in between
        get_context_from_document(document);
        step.change();
        // Must follow change(), as expected() reads the variables that the change has just set.
        EXPECT_EQ(get_context_from_document(document), step.expected());
        EXPECT_TRUE(get_context_from_document(nullptr).is_null());
    }
}

TEST_F(ContextStore, ALoadedFileBecomesTheContextsDocument) {
    const auto path = std::filesystem::path(::testing::TempDir()) / "context_store_page.rml";
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("<rml><head><title>Page</title></head><body><p id='para'>Hello</p></body></rml>", file);
        std::fclose(file);
    }
    const ContextId id = create_context(path);
    Rml::ElementDocument* document = id.get_document();
    // Stops here if the context ended up on the dummy, since the checks below are about the loaded
    // page.
    ASSERT_NE(document, dummy_document());
    EXPECT_NE(document->GetElementById("para"), nullptr);
    EXPECT_EQ(id.get_root_element()->get_base(), document);
    EXPECT_EQ(get_context_from_document(document), id);
    std::filesystem::remove(path);
}

TEST_F(ContextStore, CaptureFlagsStartTrueAndInvalidKeysReadFalse) {
    const ContextId id = create_context();
    EXPECT_TRUE(id.captures_input());
    EXPECT_TRUE(id.captures_mouse());
    // The two flags are independent: clearing input leaves mouse true until it is cleared on its
    // own.
    id.set_captures_input(false);
    EXPECT_FALSE(id.captures_input());
    EXPECT_TRUE(id.captures_mouse());
    id.set_captures_mouse(false);
    EXPECT_FALSE(id.captures_mouse());

    const ContextId stale = create_context();
    stale.destroy();
    // A destroyed key, the null key and -2 behave alike here: setters do nothing and getters
    // return false. get_document() on an invalid id is fatal instead.
    for (ContextId invalid : {stale, ContextId::null(), ContextId{0xFFFFFFFEu}}) {
        invalid.set_captures_input(true); // nothing happens
        invalid.set_captures_mouse(true);
        EXPECT_FALSE(invalid.captures_input());
        EXPECT_FALSE(invalid.captures_mouse());
    }
    // Still false from the call above, even though true was written through three invalid ids, so
    // none of those writes reached a live context.
    EXPECT_FALSE(id.captures_input());
}

TEST_F(ContextStore, AutofocusElementIsStoredPerContext) {
    const ContextId id = create_context();
    id.open();
    // Creating and destroying elements needs the context open, while the autofocus getter and
    // setter work on a closed one.
    Element* element = id.create_element<Element>(ResourceId{0x00100000u}.get_element(), 0u, "div", false);
    id.close();
    id.set_autofocus_element(element);
    EXPECT_EQ(id.get_autofocus_element(), element);
    // Destroying the element forgets it as the autofocus element.
    id.open();
    // The context holds a plain pointer to the autofocus element, so destruction has to clear it
    // or the getter would return a dangling one.
    id.destroy_element(element);
    id.close();
    EXPECT_EQ(id.get_autofocus_element(), nullptr);
}

TEST_F(ContextStore, DestroyEmptiesTheContextAndReleasesItsDocument) {
    const ContextId id = create_context();
    Rml::ElementDocument* document = id.get_document();
    id.open();
    // Resolved while the context is open, as a lookup with none open is fatal.
    Element* shim = ResourceId{0x00100000u}.get_element();
    Element* child = id.create_element<Element>(shim, 0u, "div", false);
    id.create_element<Element>(child, 0u, "span", false);
    id.create_style();
    // Only direct children of the shim are listed. The span hangs under child, so two elements
    // give a size of one, and the document likewise has one child node.
    EXPECT_EQ(opened_context_data->root_children.size(), 1u);
    id.close();
    EXPECT_EQ(document->GetNumChildren(), 1);

    id.destroy();
    EXPECT_EQ(context_store.contexts.find(id.key), nullptr);
    EXPECT_TRUE(get_context_from_document(document).is_null());
    rml_context()->Update(); // the closed document goes
    // The old pointer is compared by address and never dereferenced, because the document may
    // already be freed.
    for (int i = 0; i < rml_context()->GetNumDocuments(); ++i)
        EXPECT_NE(rml_context()->GetDocument(i), document);

    // A second context over a document that another context owns leaves it alone.
    Rml::ElementDocument* shared = rml_context()->CreateDocument("body");
    const ContextId owner = create_context(shared);
    const ContextId guest = create_context(shared);
    // The guest never owned the document, so destroying it neither closes the document nor removes
    // the owner's entry. The Update() below would carry out a close if one had been requested.
    guest.destroy();
    EXPECT_EQ(get_context_from_document(shared), owner);
    rml_context()->Update();
    EXPECT_EQ(owner.get_document(), shared);
    EXPECT_EQ(shared->GetContext(), rml_context());
}

TEST_F(ContextStore, ClearDestroysRootChildrenAndTheirSubtrees) {
    const ContextId id = create_context();
    id.open();
    Element* shim = ResourceId{0x00100000u}.get_element();
    Element* a = id.create_element<Element>(shim, 0u, "div", false);
    Element* a_child = id.create_element<Element>(a, 0u, "div", false);
    Element* b = id.create_element<Element>(shim, 0u, "div", false);
    // Its parent is the root Document, not the shim, so it is kept in that element's children and
    // not in root_children. Clearing has to empty both lists.
    Element* under_root = id.create_element<Element>(id.get_root_element(), 0u, "div", false);
    Style* style = id.create_style();
    // Taken before anything is destroyed, because the pointers are invalid afterwards and only the
    // keys can still be checked.
    const ResourceId keys[] = {a->get_resource_id(), a_child->get_resource_id(), b->get_resource_id(),
                               under_root->get_resource_id()};
    // Destroying one root child individually takes it out of the root children.
    id.destroy_element(b);
    // b is gone from the list, and under_root was never in it, which leaves a alone.
    EXPECT_EQ(opened_context_data->root_children, std::vector<Element*>{a});

    id.clear();
    EXPECT_TRUE(opened_context_data->root_children.empty());
    EXPECT_TRUE(id.get_root_element()->get_children().empty());
    for (ResourceId key : keys)
        EXPECT_EQ(opened_context_data->resources.find(key.key), nullptr);
    // Clearing removes elements but keeps styles, so this key still finds the same object and
    // style may still be dereferenced.
    EXPECT_EQ(opened_context_data->resources.find(style->get_resource_id().key)->get(), style); // styles stay
    EXPECT_EQ(id.get_document()->GetNumChildren(), 0);
    id.close();
}

TEST_F(ContextStore, DestroyAllStartsTheStoreOver) {
    Rml::ElementDocument* document = nullptr;
    for (int i = 0; i < 3; ++i) {
        const ContextId id = create_context();
        // Ends up holding the last context's document, which is then used to check that the
        // document map was emptied along with the contexts.
        document = id.get_document();
        id.open();
        id.create_element<Element>(ResourceId{0x00100000u}.get_element(), 0u, "div", false);
        id.close();
    }
    destroy_all_contexts();
    EXPECT_TRUE(context_store.contexts.live_keys().empty());
    EXPECT_TRUE(get_context_from_document(document).is_null());
    // The store begins again from its very first key. The three contexts had slots 0 to 2, and the
    // next one gets 0x00100000 exactly as in a fresh store.
    EXPECT_EQ(create_context().key, 0x00100000u);
}

TEST_F(ContextStore, ContextsLeftInTheStoreAreTornDownWithoutAnOpenContext) {
    // What static destruction at exit does: the map goes with every context in it.
    auto result = tavrinui::testing::run_fatal([] {
        const ContextId id = create_context();
        id.open();
        Element* parent = id.create_element<Element>(ResourceId{0x00100000u}.get_element(), 0u, "div", false);
        id.create_element<Element>(parent, 0u, "div", false);
        // Covers the second kind of ownership, an element under the root Document, next to the
        // nested pair under the shim.
        id.create_element<Element>(id.get_root_element(), 0u, "div", false);
        id.close();
        // Clears the map directly instead of calling destroy_all_contexts(), so elements are
        // destroyed while no context is open. Their destructors must not need the current context,
        // as fetching it would be fatal.
        context_store.contexts.clear();
        // Reached only if the clearing came through. Together with exit status 0 it shows that the
        // process neither failed midway nor crashed on leaving.
        std::printf("torn down\n");
    });
    EXPECT_EQ(result.out, "torn down\n");
    EXPECT_EQ(result.exit_code, 0);
}

// Misuse of the lifecycle and the lookups: each row ends the process with its message.
TEST_F(ContextStore, MisuseIsFatal) {
    // index is the position in the message table, and the body has to reach that error as its
    // first one, since the process ends there.
    struct Case {
        int index;
        const char* what;
        std::function<void()> body;
    };
    // Returns an id whose key was valid once, which exercises the check for stale keys. The rows
    // with -1 and -2 use keys that never named a context.
    const auto destroyed = [] {
        const ContextId id = create_context();
        id.destroy();
        return id;
    };
    const Case cases[] = {
        {0, "open twice",
         [] {
             const ContextId id = create_context();
             id.open();
             id.open();
         }},
        {0, "open_if_not_already with another open",
         [] {
             // open_if_not_already() tolerates only the same context being open. With a different
             // one it fails just as open() does.
             const ContextId a = create_context();
             const ContextId b = create_context();
             a.open();
             b.open_if_not_already();
         }},
        {0, "create_context with one open",
         [] {
             // The temporary id goes away but the context stays open on the thread, which is what
             // makes the second creation fail.
             create_context().open();
             create_context();
         }},
        {1, "open a destroyed context", [&] { destroyed().open(); }},
        {1, "open -1", [] { ContextId::null().open(); }},
        {2, "close with none open", [] { create_context().close(); }},
        {3, "close another",
         [] {
             // Both contexts are valid, so the only thing wrong is that b is not the open one.
             const ContextId a = create_context();
             const ContextId b = create_context();
             a.open();
             b.close();
         }},
        {4, "destroy a destroyed context", [&] { destroyed().destroy(); }},
        {4, "destroy -2", [] { ContextId{0xFFFFFFFEu}.destroy(); }},
        {5, "current context with none open", [] { get_current_context(); }},
        {17, "document of an invalid context", [&] { destroyed().get_document(); }},
        {17, "root of an invalid context", [&] { destroyed().get_root_element(); }},
        {17, "last focused of an invalid context", [&] { destroyed().get_last_focused_element(); }},
        {18, "autofocus of an invalid context", [&] { destroyed().get_autofocus_element(); }},
        {19, "set autofocus of an invalid context", [&] { destroyed().set_autofocus_element(nullptr); }},
        {21, "an index above 20", [] { context_error(21); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_context_error(run_fatal(c.body), c.index);
    }
}

// A plain TEST without the fixture, as neither the message lookup nor context_error() needs a
// context or the headless setup.
TEST(ContextErrorMessages, TableOfAllIndices) {
    // The position in the array is the error index, so the order is part of the check. A message
    // inserted in the middle would shift the number of each one after it.
    const char* expected[] = {
        "Attempted to open a UI context without closing another UI context",
        "Attempted to open an invalid UI context",
        "Attempted to close a UI context without one being open",
        "Attempted to close a different UI context than the one that's open",
        "Attempted to destroy an invalid UI element",
        "Attempted to get the current UI context with no UI context open",
        "Attempted to create a UI resource with no open UI context",
        "Attempted to create a UI resource in a different UI context than the one that's open",
        "Attempted to update a UI element with no open UI context",
        "Attempted to update a UI element in a different UI context than the one that's open",
        "Attempted to set the text of a UI element with no open UI context",
        "Attempted to set the text of a UI element in a different UI context than the one that's open",
        "Attempted to get a UI resource with no open UI context",
        "Failed to get a UI resource from the current open UI context",
        "Attempted to destroy a UI resource with no open UI context",
        "Attempted to destroy a UI resource in a different UI context than the one that's open",
        "Attempted to destroy a UI resource that doesn't exist in the current context",
        "Attempted to get the document of an invalid UI context",
        "Attempted to get the autofocus element of an invalid UI context",
        "Attempted to set the autofocus element of an invalid UI context",
        "Internal error in UI context",
    };
    // The array has 21 entries, so 20 is the last valid index. The bound must grow with the table.
    for (int i = 0; i <= 20; ++i)
        EXPECT_STREQ(context_error_message(i), expected[i]) << i;
    // One index past each end of the table, both of which fall back to the generic text.
    EXPECT_STREQ(context_error_message(21), "Unknown UI context error");
    EXPECT_STREQ(context_error_message(-1), "Unknown UI context error");
    // One full run per index: standard output, standard error and the exit status.
    for (int i = 0; i <= 21; ++i) {
        SCOPED_TRACE(i);
        expect_context_error(run_fatal([i] { context_error(i); }), i);
    }
}

} // namespace
