#pragma once
// Shared between the service threads and the action queue.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include "vireomodern/gfx_actions.hpp"

namespace vireomodern::events::detail {

moodycamel::BlockingConcurrentQueue<GfxAction>& gfx_queue();
// The Gfx thread's side of a screen update: replaces the payload with the newest
// registers when the action was coalesced into.
void take_screen_update(ScreenUpdateAction& action);
void reset_gfx_queue();

} // namespace vireomodern::events::detail
