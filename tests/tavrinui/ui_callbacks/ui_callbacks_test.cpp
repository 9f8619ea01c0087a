// Element events towards mod callbacks: the guest record, the queue and its drain.
#include <bit>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tavrin/overlays.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/ui_callbacks.hpp"
#include "tavrinui_testing.hpp"

namespace {

using namespace tavrinui;

// A marker for words that nothing has written; it equals none of the values the tests expect to be
// written.
constexpr uint32_t untouched = 0xDEADBEEFu;

// Fills the record with the marker before converting, so a word the conversion leaves alone stays
// visible. A focus event gives {2, 1, 0, marker}: word 3 is not written.
std::vector<uint32_t> record_of(const Event& event, bool* forwarded) {
    std::vector<uint32_t> record(4, untouched);
    *forwarded = convert_event_for_guest(event, record.data());
    return record;
}

uint32_t bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

TEST(GuestEventRecord, ForwardedTypesAndTheirWords) {
    // Types that are not forwarded still write their type and two zero words; the return value
    // alone tells the caller to drop them. Only the drag writes word 3, with its phase.
    struct Case {
        const char* what;
        Event event;
        bool forwarded;
        std::vector<uint32_t> record;
    };
    const Case cases[] = {
        {"click", Event::click_event(1.5f, -2.0f), true, {1, bits(1.5f), bits(-2.0f), untouched}},
        {"focus on", Event::focus_event(true), true, {2, 1, 0, untouched}},
        {"focus off", Event::focus_event(false), true, {2, 0, 0, untouched}},
        {"hover", Event::hover_event(true), true, {3, 1, 0, untouched}},
        {"enable", Event::enable_event(false), true, {4, 0, 0, untouched}},
        {"drag", Event::drag_event(3.0f, 4.0f, DragPhase::Move), true, {5, bits(3.0f), bits(4.0f), 2}},
        {"update", Event::update_event(), true, {7, 0, 0, untouched}},
        {"menu action", Event::menu_action_event(MenuAction::Back), true, {10, 3, 0, untouched}},
        {"text", Event::text_event("typed"), false, {6, 0, 0, untouched}},
        {"navigate", Event::navigate_event(NavDirection::Left), false, {8, 0, 0, untouched}},
        {"mouse button",
         Event::mouse_button_event(1, 2, MouseButton::Left, true),
         false,
         {9, 0, 0, untouched}},
        {"unknown type", Event{static_cast<EventType>(42), std::monostate{}}, false, {42, 0, 0, untouched}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool forwarded = false;
        EXPECT_EQ(record_of(c.event, &forwarded), c.record);
        EXPECT_EQ(forwarded, c.forwarded);
    }
    // A payload that does not belong to the type is a programming error, not a record.
    bool forwarded = false;
    // The type selects which payload is read, so a Click holding a focus payload fails in the
    // variant access.
    EXPECT_THROW(record_of(Event{EventType::Click, EventFocus{true}}, &forwarded), std::bad_variant_access);
}

// What the mod function saw on one call.
struct Call {
    uint64_t a0, a1, a2, sp;
    uint32_t record[4];
    ContextId open_context;
};
std::vector<Call> calls;
uint8_t* guest_base = nullptr;

// Stands in for a mod function. It copies the 16 bytes at the address in r5 during the call,
// because the drain reuses the same stack slot for the next event.
void mod_callback(uint8_t* rdram, tavrin_context* ctx) {
    Call call{ctx->r4, ctx->r5, ctx->r6, ctx->r29, {}, get_current_context()};
    std::memcpy(call.record, rdram + TAVRIN_GUEST_OFFSET(ctx->r5, 0), 16);
    calls.push_back(call);
    EXPECT_EQ(rdram, guest_base);
    // The mod may use the UI interface on the context it was called in.
    get_current_context().create_style();
}

class UiCallbacks : public tavrinui::testing::HeadlessUiTest {
protected:
    void SetUp() override {
        HeadlessUiTest::SetUp();
        QueuedCallback drop;
        // The queue is global and outlives a test. Entries left by an earlier one would change the
        // counts below or be run by this test's drain.
        while (ui_callback_queue.try_dequeue(drop)) {
        }
        calls.clear();
    }
};

// Follows events from an element through the queue into a registered function, and checks the
// registers, the record and the open context that the function sees, then that the drain restores
// all it changed.
TEST_F(UiCallbacks, TheDrainCallsTheModFunctionWithTheRecordOnTheGuestStack) {
    constexpr uint32_t function_address = 0x80400000u;
    constexpr uint32_t userdata = 0x80123456u;
    constexpr uint32_t sp = 0x80001000u;
    tavrin::add_loaded_function(function_address, mod_callback);

    const ContextId context = create_context();
    context.open();
    Element* element =
        context.create_element<Element>(ResourceId{0x00100000u}.get_element(), 0u, "div", false);
    element->register_callback(context, function_address, userdata);
    element->handle_event(Event::focus_event(true));
    element->handle_event(Event::drag_event(10.0f, 20.0f, DragPhase::End));
    element->handle_event(Event::text_event("never delivered"));
    context.apply_queued_updates(); // the element's first Update
    context.close();
    // Focus, drag, text and the first update are all queued. The text event is filtered in the
    // drain and not when it is queued, hence four entries here but three calls below.
    EXPECT_EQ(ui_callback_queue.size_approx(), 4u);

    std::vector<uint8_t> block(0x2000, 0);
    guest_base = block.data();
    uint32_t* record = reinterpret_cast<uint32_t*>(block.data() + TAVRIN_GUEST_OFFSET(sp, 0));
    // Seeds word 3 so that the first record shows whether a focus event leaves it alone.
    record[3] = untouched;
    tavrin_context ctx{};
    // Guest registers hold 32-bit addresses sign-extended to 64 bits. The cast through int32_t
    // turns 0x80001000 into 0xFFFFFFFF80001000, the form that a1 and a2 are compared with.
    ctx.r29 = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(sp)));
    const uint64_t sp_before = ctx.r29;

    run_ui_callbacks(block.data(), &ctx);

    // The drain must give back the stack pointer it was handed and leave no context open, since
    // its caller continues with the same registers.
    EXPECT_EQ(ctx.r29, sp_before);
    EXPECT_TRUE(opened_context_id.is_null());
    EXPECT_EQ(ui_callback_queue.size_approx(), 0u);
    ASSERT_EQ(calls.size(), 3u); // the Text event was dropped
    const uint32_t expected_records[3][4] = {
        {2, 1, 0, untouched},
        {5, bits(10.0f), bits(20.0f), 3},
        {7, 0, 0, 3}, // word 3 keeps what the drag left there
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        const Call& call = calls[i];
        EXPECT_EQ(call.a0, 0x40100001u);
        EXPECT_EQ(call.a1, 0xFFFFFFFF80001000u);
        EXPECT_EQ(call.a2, 0xFFFFFFFF80123456u);
        // The record lies at the caller's stack pointer, while the function runs with the pointer
        // 16 bytes lower. Its own frame therefore starts below the record.
        EXPECT_EQ(call.sp, sp_before - 16);
        EXPECT_EQ(call.open_context, context);
        for (int w = 0; w < 4; ++w)
            EXPECT_EQ(call.record[w], expected_records[i][w]) << "word " << w;
    }
}

// With two callbacks and two events the order is by event first and by registration second: click
// to 1, click to 2, hover to 1, hover to 2. The userdata values only tell the callbacks apart, and
// nothing is called.
TEST_F(UiCallbacks, EveryCallbackOfAnElementGetsItsOwnEntryInOrder) {
    const ContextId context = create_context();
    context.open();
    Element* element =
        context.create_element<Element>(ResourceId{0x00100000u}.get_element(), 0u, "div", false);
    element->register_callback(context, 0x80400000u, 1);
    element->register_callback(context, 0x80400010u, 2);
    element->handle_event(Event::click_event(1, 2));
    element->handle_event(Event::hover_event(true));
    context.close();
    std::vector<std::pair<uint32_t, EventType>> order;
    QueuedCallback entry;
    while (ui_callback_queue.try_dequeue(entry)) {
        EXPECT_EQ(entry.resource, element->get_resource_id());
        EXPECT_EQ(entry.callback.context, context);
        order.emplace_back(entry.callback.userdata, entry.event.type);
    }
    EXPECT_EQ(
        order,
        (std::vector<std::pair<uint32_t, EventType>>{
            {1, EventType::Click}, {2, EventType::Click}, {1, EventType::Hover}, {2, EventType::Hover}}));
}

TEST_F(UiCallbacks, TheQueueStartsWithRoomFor1024Entries) {
    // try_enqueue never allocates: all 1024 fit in the blocks made at start-up.
    auto result = tavrin::testing::run_in_child([] {
        int accepted = 0;
        // Runs in a child process because it fills the global queue; the parent's queue stays
        // empty. SetUp has drained the queue before the fork, so all the room counts.
        for (int i = 0; i < 1024; ++i) {
            if (ui_callback_queue.try_enqueue(QueuedCallback{})) ++accepted;
        }
        std::printf("%d\n", accepted);
    });
    EXPECT_EQ(result.out, "1024\n");
}

// Queuing for a destroyed context is accepted; the fatal error comes when the drain tries to open
// the context. The entry is queued in the parent, so the child inherits it through the fork, and
// the parent's copy remains until the next SetUp drains it.
TEST_F(UiCallbacks, ACallbackIntoADestroyedContextIsFatal) {
    const ContextId context = create_context();
    context.destroy();
    queue_ui_callback(ResourceId{0x40100001u}, Event::update_event(), UICallback{context, 0x80400000u, 0});
    auto result = tavrinui::testing::run_fatal([] {
        std::vector<uint8_t> block(0x2000, 0);
        tavrin_context ctx{};
        ctx.r29 = 0xFFFFFFFF80001000u;
        run_ui_callbacks(block.data(), &ctx);
    });
    tavrinui::testing::expect_context_error(result, 1);
}

} // namespace
