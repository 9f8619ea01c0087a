/*
 * Brings the event threads up for a test and joins them afterwards. The constructor first joins
 * earlier threads and empties the process-wide clock, message and call-log state, then installs
 * callbacks and hooks, and calls init_events last, with all of that in place. The destructor goes
 * through stop(), which a test may also call early, so the threads are joined before the guest
 * memory goes away.
 */
#include "services.hpp"

#include "vireomodern/events.hpp"
#include "vireomodern/rsp.hpp"

namespace vireomodern::testing {

ServiceThreads::ServiceThreads(bool stepped_clock, void (*wait_for_shutdown)()) {
    events::join_event_threads();
    events::reset_event_state();
    reset_stepped_clock();
    drain_external_messages();
    RendererLog::get().clear();
    renderer::set_callbacks(fake_renderer_callbacks());
    events::set_callbacks(counting_event_callbacks());
    events::runtime_hooks_t hooks = stepped_clock ? stepped_clock_hooks() : events::runtime_hooks_t{};
    hooks.wait_for_shutdown = wait_for_shutdown;
    events::set_runtime_hooks(hooks);
    rsp::set_callbacks(rsp::default_callbacks());
    events::init_events(rdram(), nullptr);
    running = true;
}

ServiceThreads::~ServiceThreads() {
    stop();
}

void ServiceThreads::stop() {
    if (!running) return;
    stop_stepped_clock();
    events::join_event_threads();
    running = false;
}

std::vector<QueuedMessage> drain_external_messages() {
    std::vector<QueuedMessage> out;
    QueuedMessage m;
    while (external_channel::try_take(m))
        out.push_back(m);
    return out;
}

// The wait limit applies to each message; one failed wait ends the loop, so the result can be
// shorter than count.
std::vector<QueuedMessage> take_external_messages(size_t count) {
    std::vector<QueuedMessage> out;
    QueuedMessage m;
    while (out.size() < count && external_channel::wait_take(m, 10'000'000))
        out.push_back(m);
    return out;
}

} // namespace vireomodern::testing
