#pragma once
// Brings the service threads up against the fake renderer and the stepped clock, and
// takes them down again at the end of a test.
#include <vector>

#include "fake_clock.hpp"
#include "fake_renderer.hpp"
#include "vireomodern/external_messages.hpp"

namespace vireomodern::testing {

class ServiceThreads {
public:
    // Options of the fake renderer are taken from fake_renderer_options() at start.
    explicit ServiceThreads(bool stepped_clock = true, void (*wait_for_shutdown)() = nullptr);
    ~ServiceThreads();
    void stop();
    SmallGuestMemory memory;
    uint8_t* rdram() { return memory.rdram(); }

private:
    bool running = false;
};

// Takes every external message pending now.
std::vector<QueuedMessage> drain_external_messages();
// Waits (bounded) for `count` external messages and returns them.
std::vector<QueuedMessage> take_external_messages(size_t count);

} // namespace vireomodern::testing
