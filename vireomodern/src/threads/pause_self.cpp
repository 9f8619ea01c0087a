// The idle loop: translated code calls it for a branch to itself.
#include "tavrin/translated.h"
#include "vireomodern/mesgqueue.hpp"
#include "vireomodern/threads.hpp"

extern "C" void pause_self(uint8_t* rdram) {
    // Sleeps until host threads post messages (retrace, timers, task completions) that
    // make a higher-priority thread ready, then lets it run.
    for (;;) {
        vireomodern::wait_for_external_message(rdram);
        vireomodern::check_preemption(rdram);
    }
}
