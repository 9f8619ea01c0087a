#pragma once
// The hand-over of element events to mod callbacks. Element code queues one record per
// registered callback and event (on whichever thread delivers the event); a game thread
// drains the queue and calls each mod function with a 16-byte guest record.
#include <cstdint>

#include <concurrentqueue/concurrentqueue.h>

#include "tavrin/translated.h"
#include "tavrinui/element.hpp"

namespace tavrinui {

struct QueuedCallback {
    ResourceId resource;
    Event event;
    UICallback callback;
};

// Unbounded; starts with room for 1024 records.
extern moodycamel::ConcurrentQueue<QueuedCallback> ui_callback_queue;

// Never blocks.
void queue_ui_callback(ResourceId resource, const Event& event, const UICallback& callback);

// Writes the guest record of an event (four 32-bit words in host order): the type, then
// the payload; word 3 is written by Drag only. False for the types mods do not get
// (Text, Navigate, MouseButton and unknown ones).
bool convert_event_for_guest(const Event& event, uint32_t* record);

// Translated-code entry: delivers every queued callback on the calling game thread. The
// record lives at the guest stack pointer (the caller's argument area); the callees get
// sp - 16. Each entry's context is opened around its call. No UI context may be open on
// this thread.
void run_ui_callbacks(uint8_t* rdram, tavrin_context* ctx);

} // namespace tavrinui
