// UI events towards mod callbacks.
#include "tavrinui/ui_callbacks.hpp"

#include <bit>

#include "tavrinui/context.hpp"

namespace tavrinui {

// Carries UI events to callbacks that live in guest code. queue_ui_callback stores the event with
// its callback in a lock-free queue, and run_ui_callbacks later empties that queue, turning each
// event into a small record of 32-bit words on the guest stack. An event type that has no record
// form is dropped at that point without a call.
moodycamel::ConcurrentQueue<QueuedCallback> ui_callback_queue(1024);

void queue_ui_callback(ResourceId resource, const Event& event, const UICallback& callback) {
    ui_callback_queue.enqueue(QueuedCallback{resource, event, callback});
}

bool convert_event_for_guest(const Event& event, uint32_t* record) {
    record[0] = 0;
    record[1] = 0;
    record[2] = 0;
    record[0] = static_cast<uint32_t>(event.type);
    switch (event.type) {
    case EventType::Click: {
        const auto& click = std::get<EventClick>(event.variant);
        // Floats travel as their bit patterns, so 1.0f is stored as 0x3F800000 rather than being
        // rounded to an integer.
        record[1] = std::bit_cast<uint32_t>(click.x);
        record[2] = std::bit_cast<uint32_t>(click.y);
        return true;
    }
    case EventType::Focus:
        record[1] = std::get<EventFocus>(event.variant).active ? 1 : 0;
        return true;
    case EventType::Hover:
        record[1] = std::get<EventHover>(event.variant).active ? 1 : 0;
        return true;
    case EventType::Enable:
        record[1] = std::get<EventEnable>(event.variant).active ? 1 : 0;
        return true;
    case EventType::Drag: {
        const auto& drag = std::get<EventDrag>(event.variant);
        record[3] = static_cast<uint32_t>(drag.phase);
        record[1] = std::bit_cast<uint32_t>(drag.x);
        record[2] = std::bit_cast<uint32_t>(drag.y);
        return true;
    }
    case EventType::Update:
        return true;
    case EventType::MenuAction:
        record[1] = static_cast<uint32_t>(std::get<EventMenuAction>(event.variant).action);
        return true;
    default:
        return false;
    }
}

void run_ui_callbacks(uint8_t* rdram, tavrin_context* ctx) {
    const gpr sp = ctx->r29;
    const uint32_t sp32 = static_cast<uint32_t>(sp);
    // The record sits at the old stack pointer; moving the pointer down 16 bytes makes the callee
    // build its frame below the record instead of over it.
    ctx->r29 = sp - 16;
    auto* record = reinterpret_cast<uint32_t*>(rdram + TAVRIN_GUEST_OFFSET(sp32, 0));
    // Guest registers are 64 bits wide and take 32-bit values sign-extended: 0x80001000 becomes
    // 0xFFFFFFFF80001000.
    auto sign_extend = [](uint32_t value) {
        return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value)));
    };
    QueuedCallback entry;
    while (ui_callback_queue.try_dequeue(entry)) {
        if (!convert_event_for_guest(entry.event, record)) continue;
        ContextId context = entry.callback.context;
        context.open();
        ctx->r4 = sign_extend(entry.resource.key);
        ctx->r5 = sign_extend(sp32);
        ctx->r6 = sign_extend(entry.callback.userdata);
        get_function(entry.callback.callback)(rdram, ctx);
        context.close();
    }
    ctx->r29 = sp;
}

} // namespace tavrinui
