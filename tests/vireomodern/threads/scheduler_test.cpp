// The scheduler: ready-queue order, preemption, stop, destroy, priorities, the thread
// record, host names, and mutual exclusion under stress.
#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "scenario.hpp"
#include "vireomodern/external_messages.hpp"

using namespace vireomodern;
namespace sc = scenario;

namespace {

using sc::expect_log;
using sc::rd;
// Reads the priority word straight from the guest record of thread i, so it shows what the
// scheduler stored there.
int32_t priority_of(int i) {
    return static_cast<int32_t>(rd(sc::thread(i) + os_thread::priority));
}

// No scenario here sends to queue 9, so the caller gives up the processor for good. Some other
// thread must be ready to finish the scenario, since with none left the runtime ends the process.
// Destination 0 means that no message would be written.
void block_forever_on_empty_queue() {
    receive_message(sc::rdram, sc::queue(9), 0, true);
}

TEST(Scheduler, TheThreadMadeReadyLastAmongEqualsRunsFirstAndEqualsNeverPreempt) {
    auto r = sc::run([] {
        const uint32_t worker =
            sc::define(1, [](uint8_t*, tavrin_context* ctx) { sc::note("W" + std::to_string(ctx->r4)); });
        const uint32_t last = sc::define(2, [](uint8_t*, tavrin_context* ctx) {
            sc::note("W" + std::to_string(ctx->r4));
            sc::finish();
        });
        const uint32_t main = sc::define(0, [](uint8_t* rdram, tavrin_context*) {
            sc::make_queue(9, 1);
            // T1 gets the body that calls finish because it is expected to run last. If the order
            // were reversed, the scenario would end before T2 could log, and W2 would be missing.
            sc::create(1, sc::function(2), 10);
            sc::create(2, sc::function(1), 10);
            start_thread(rdram, sc::thread(1));
            sc::note("M");
            start_thread(rdram, sc::thread(2));
            sc::note("M");
            sc::note(sc::list(ready_queue));
            // Neither equal thread has preempted main, so main has to block before the ready list
            // is worked off from its head.
            block_forever_on_empty_queue();
        });
        (void)worker;
        (void)last;
        sc::create(0, main, 10);
        start_thread(sc::rdram, sc::thread(0));
    });
    // Starting threads of equal priority switches to neither; T2 was made ready last.
    EXPECT_EQ(expect_log(r), "M M [T2,T1] W2 W1");
}

TEST(Scheduler, PriorityChangesPreemptOnlyWhenStrictlyHigher) {
    auto r = sc::run([] {
        // Each thread logs its own priority at the moment it runs, which proves that the change
        // was already in its record: 15 for the raised T1, 5 for the untouched T2.
        sc::define(1, [](uint8_t*, tavrin_context* ctx) {
            const int self = static_cast<int>(ctx->r4);
            sc::note("A" + std::to_string(self) + ":" + std::to_string(priority_of(self)));
        });
        const uint32_t main = sc::define(0, [](uint8_t* rdram, tavrin_context*) {
            sc::create(1, sc::function(1), 5);
            sc::create(2, sc::function(1), 5);
            start_thread(rdram, sc::thread(1));
            start_thread(rdram, sc::thread(2));
            sc::note(sc::list(ready_queue));
            set_thread_priority(rdram, sc::thread(1), 10); // equal to the caller: no switch
            sc::note("M1 " + sc::list(ready_queue));       // re-sorted in front of T2
            set_thread_priority(rdram, sc::thread(1), 15); // higher: runs now
            sc::note("M2");
            set_thread_priority(rdram, 0, 1); // lower than the ready T2: runs now
            // Thread 0 in the call above stands for the caller. By now T1 has returned and T2 has
            // run to its end, so main continues even at priority 1.
            sc::note("M3 " + std::to_string(priority_of(0)));
            sc::finish();
        });
        sc::create(0, main, 10);
        start_thread(sc::rdram, sc::thread(0));
    });
    EXPECT_EQ(expect_log(r), "[T2,T1] M1 [T1,T2] A1:15 M2 A2:5 M3 1");
}

TEST(Scheduler, StoppingAnotherThreadDoesNothingAndAStoppedThreadWaitsForItsStart) {
    auto r = sc::run([] {
        // Runs only once main has stopped itself. The empty ready list it logs shows that a
        // stopped thread is not queued anywhere to run, and that the running thread is not listed
        // either.
        sc::define(1, [](uint8_t* rdram, tavrin_context*) {
            sc::note("A " + sc::list(ready_queue));
            start_thread(rdram, sc::thread(0)); // higher priority: switches back at once
            sc::note("A again");
            sc::finish();
        });
        const uint32_t main = sc::define(0, [](uint8_t* rdram, tavrin_context*) {
            sc::create(1, sc::function(1), 5);
            start_thread(rdram, sc::thread(1));
            // T1 is ready but not running, and the request leaves it in the list, as the next note
            // shows.
            stop_thread(rdram, sc::thread(1));
            sc::note("M " + sc::list(ready_queue));
            // With 0 the caller stops itself. The call returns only after T1 starts this thread
            // again, so "M started" comes after "A []" in the log.
            stop_thread(rdram, 0);
            sc::note("M started");
            // Main outranks T1, so it must block here before T1 can log "A again" and finish.
            block_forever_on_empty_queue();
        });
        sc::create(0, main, 10);
        start_thread(sc::rdram, sc::thread(0));
    });
    EXPECT_EQ(expect_log(r), "M [T1] A [] M started A again");
}

TEST(Scheduler, DestroyingAWaitingThreadUnlinksItAndKeepsTheOrderOfTheRest) {
    auto r = sc::run([] {
        sc::define(1, sc::receive_one_and_note);
        const uint32_t main = sc::define(0, [](uint8_t* rdram, tavrin_context*) {
            sc::make_queue(0, 4);
            for (int i = 1; i <= 3; i++) {
                // Priorities 12, 11 and 10 all lie above main's 1, so each start switches to the
                // new thread, and main goes on only when that thread waits on queue 0. Falling
                // priorities make the waiting list T1, T2, T3.
                sc::create(i, sc::function(1), 13 - i);
                start_thread(rdram, sc::thread(i)); // runs at once and waits on the queue
            }
            sc::note(sc::list(sc::queue(0)));
            destroy_thread(rdram, sc::thread(2));
            sc::note(sc::list(sc::queue(0)));
            // Both receivers outrank main, so each send runs its receiver to the end before
            // returning: T1 takes 100, and T3 takes 200 because T2 is no longer in the list.
            send_message(rdram, sc::queue(0), 100, false, true);
            send_message(rdram, sc::queue(0), 200, false, true);
            // Finished and destroyed threads: no host context, nothing changes.
            destroy_thread(rdram, sc::thread(2));
            destroy_thread(rdram, sc::thread(1));
            sc::note(std::to_string(rd(sc::thread(1) + os_thread::host_context)) +
                     std::to_string(rd(sc::thread(2) + os_thread::host_context)) + " " +
                     sc::list(ready_queue));
            sc::finish();
        });
        sc::create(0, main, 1);
        start_thread(sc::rdram, sc::thread(0));
    });
    EXPECT_EQ(expect_log(r), "[T1,T2,T3] [T1,T3] T1:100 T3:200 00 []");
}

TEST(Scheduler, DestroyedReadyAndUnstartedThreadsNeverRunAgain) {
    auto r = sc::run([] {
        sc::define(1, [](uint8_t*, tavrin_context* ctx) { sc::note("ran" + std::to_string(ctx->r4)); });
        // Destroys the running thread, which 0 stands for. The call must not return; if it did,
        // "not reached" would show up in the log.
        sc::define(2, [](uint8_t* rdram, tavrin_context*) {
            sc::note("self");
            destroy_thread(rdram, 0);
            sc::note("not reached");
        });
        const uint32_t main = sc::define(0, [](uint8_t* rdram, tavrin_context*) {
            sc::create(1, sc::function(1), 5); // ready, then destroyed
            sc::create(2, sc::function(1), 5); // never started
            sc::create(3, sc::function(2), 20);
            start_thread(rdram, sc::thread(1));
            destroy_thread(rdram, sc::thread(1));
            // T2 was never started and so is in no list; destroying it must leave the ready list
            // as it is.
            destroy_thread(rdram, sc::thread(2));
            sc::note(sc::list(ready_queue));
            start_thread(rdram, sc::thread(3)); // destroys itself; the next ready thread is this one
            sc::note("M " + std::to_string(rd(sc::thread(3) + os_thread::host_context)));
            sc::finish();
        });
        sc::create(0, main, 10);
        start_thread(sc::rdram, sc::thread(0));
    });
    EXPECT_EQ(expect_log(r), "[] self M 0");
}

TEST(Scheduler, AThreadThatReturnsWithNoReadyThreadEndsTheProcess) {
    auto r = sc::run([] {
        // The process ends without finish, so the log is never printed, and "returning" is not
        // compared. The checks below use the exit status and standard error instead of expect_log,
        // which demands status 0.
        const uint32_t main = sc::define(0, [](uint8_t*, tavrin_context*) { sc::note("returning"); });
        sc::create(0, main, 10);
        start_thread(sc::rdram, sc::thread(0));
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("No threads left to run!\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Exiting with exit status '1'"), std::string::npos) << r.err;
}

TEST(Scheduler, ThreadRecordFieldsAndArgumentsThroughTheConsoleCalls) {
    auto r = sc::run([] {
        sc::define(1, [](uint8_t* rdram, tavrin_context* ctx) {
            char text[64];
            std::snprintf(text, sizeof text, "a0=%llx sp=%llx", static_cast<unsigned long long>(ctx->r4),
                          static_cast<unsigned long long>(ctx->r29));
            sc::note(text);
            // A separate context for the call keeps the thread's own registers out of it. Id -3
            // must come back sign-extended to 64 bits in r2, or the log would show a large
            // positive number.
            tavrin_context call{};
            call.r4 = 0;
            osGetThreadId_tavrin(rdram, &call);
            sc::note("id " + std::to_string(static_cast<int64_t>(call.r2)));
            sc::finish();
        });
        const uint32_t main = sc::define(0, [](uint8_t* rdram, tavrin_context* ctx) {
            // osCreateThread(thread, id, entry, arg, sp, priority): the last two on the stack.
            ctx->r29 = tavrin::guest_vram_register(0x00500000);
            // The stack pointer is 0x80500000, and the fifth and sixth arguments are read at
            // offsets 0x10 and 0x14 from it. The new thread's own stack pointer becomes
            // 0x8041fff0, 16 bytes below the 0x80420000 passed here.
            tavrin::write_u32(rdram, 0x80500010, 0x80420000);
            tavrin::write_u32(rdram, 0x80500014, 9);
            // The helper takes an offset from 0x80000000 and gives the sign-extended 64-bit
            // register value, which is why the base is subtracted first.
            ctx->r4 = tavrin::guest_vram_register(sc::thread(1) - 0x80000000u);
            ctx->r5 = static_cast<gpr>(-3);
            ctx->r6 = tavrin::guest_vram_register(sc::function(1) - 0x80000000u);
            ctx->r7 = tavrin::guest_vram_register(0x7FFFFFF0u); // 0xFFFFFFF0: sign-extended
            osCreateThread_tavrin(rdram, ctx);
            const uint32_t t = sc::thread(1);
            uint64_t host_context = 0;
            // The host context is a 64-bit field, so it is copied whole. Only whether it is
            // non-zero goes into the log, since a fixed expected text could not hold its value.
            std::memcpy(&host_context, tavrin::guest_pointer(rdram, t + os_thread::host_context), 8);
            char text[160];
            std::snprintf(text, sizeof text, "next=%x pri=%d queue=%x flags=%u id=%d sp=%x ctx=%d", rd(t),
                          priority_of(1), rd(t + 8), tavrin::read_u16(rdram, t + 0x12),
                          static_cast<int32_t>(rd(t + 0x14)), rd(t + 0x28), host_context != 0);
            sc::note(text);
            ctx->r4 = tavrin::guest_vram_register(t - 0x80000000u);
            // Priority 9 is below main's 10, so the start only makes T1 ready. That lets main read
            // the changed record: the queue field goes from 0 to ffffffff and the flags from 0 to
            // 1.
            osStartThread_tavrin(rdram, ctx);
            std::snprintf(text, sizeof text, "queue=%x flags=%u", rd(t + 8),
                          tavrin::read_u16(rdram, t + 0x12));
            sc::note(text);
            // r4 still holds T1's address from the start call, so the result is 9 and not main's
            // own 10.
            osGetThreadPri_tavrin(rdram, ctx);
            sc::note("pri " + std::to_string(static_cast<int64_t>(ctx->r2)));
            block_forever_on_empty_queue();
        });
        sc::create(0, main, 10);
        start_thread(sc::rdram, sc::thread(0));
    });
    EXPECT_EQ(expect_log(r),
              "next=0 pri=9 queue=0 flags=0 id=-3 sp=8041fff0 ctx=1 queue=ffffffff flags=1 pri 9 "
              "a0=fffffffffffffff0 sp=ffffffff8041fff0 id -3");
}

TEST(Scheduler, TheThreadStartHookSeesTheFreshContextBeforeTheEntry) {
    auto r = sc::run([] {
        threads::runtime_hooks_t hooks;
        // The hook gets the same context that the entry function receives: the 77 it puts in r5
        // must appear there as a1. Using thread 2 makes the argument in a0 differ from the zero in
        // v0.
        hooks.thread_start = [](uint8_t*, tavrin_context* ctx) {
            sc::note("hook a0=" + std::to_string(ctx->r4) + " v0=" + std::to_string(ctx->r2));
            ctx->r5 = 77;
        };
        threads::set_runtime_hooks(hooks);
        const uint32_t main = sc::define(0, [](uint8_t*, tavrin_context* ctx) {
            sc::note("entry a1=" + std::to_string(ctx->r5));
            sc::finish();
        });
        sc::create(2, main, 10);
        start_thread(sc::rdram, sc::thread(2));
    });
    EXPECT_EQ(expect_log(r), "hook a0=2 v0=0 entry a1=77");
}

// Linux thread names hold at most 15 characters plus the terminator, so the zeroed buffer of 17
// always ends in a null. The longest name expected here, "Game Thread -3", has 14 characters and
// is not cut.
std::string host_thread_name() {
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

TEST(Scheduler, HostThreadNamesComeFromTheCallbackOrTheThreadId) {
    // Each run gets its own child process, so the callback set in one cannot affect the other.
    const auto scenario_with = [](bool callback) {
        return sc::run([callback] {
            if (callback) {
                threads::callbacks_t callbacks;
                callbacks.get_game_thread_name = [](const OSThread* t) {
                    return "[Game] " + std::to_string(t->id);
                };
                threads::set_callbacks(callbacks);
            }
            sc::define(1, [](uint8_t*, tavrin_context*) {
                sc::note(host_thread_name());
                sc::finish();
            });
            const uint32_t main = sc::define(0, [](uint8_t* rdram, tavrin_context*) {
                sc::note(host_thread_name());
                // The ids 5 and -3 differ from the thread indices 0 and 1, so the names show that
                // the id is used. Priority 20 makes this thread run at once and finish while main
                // is still inside start_thread.
                sc::create(1, sc::function(1), 20, -3);
                start_thread(rdram, sc::thread(1));
            });
            sc::create(0, main, 10, 5);
            start_thread(sc::rdram, sc::thread(0));
        });
    };
    EXPECT_EQ(expect_log(scenario_with(false)), "Game Thread 5 Game Thread -3");
    EXPECT_EQ(expect_log(scenario_with(true)), "[Game] 5 [Game] -3");
}

// ---- stress ----------------------------------------------------------------------

// Tokens travel round a ring of worker threads through small queues (so senders block
// on full queues), workers change their own priorities as they go, an idle thread
// applies external messages that two host threads post to a consumer thread, and every
// stretch of console code checks that no other console thread runs at the same time.
namespace ring {
// Eight tokens cannot fill the six ring queues of two slots each, 12 in all, so the workers can
// never all be stuck sending to full queues. Threads 0 to 2 are main, idle and consumer, hence
// workers start at index 3.
constexpr int workers = 6, tokens = 8, hops = 1500, producers = 2, per_producer = 400;
constexpr int first_worker = 3, done_queue = 7, external_queue = 8;
std::atomic<int> inside{0};
std::atomic<int> violations{0};
uint32_t seeds[16];
// Written by the consumer alone and read by main only after the consumer has reported, so plain
// integers are enough.
int seen[producers][per_producer];

// fetch_add returns the count from before, so anything but 0 means that another thread is between
// enter and leave. The counters are atomic because the failure being looked for is two threads
// running at once.
void enter() {
    if (inside.fetch_add(1) != 0) violations.fetch_add(1);
}
void leave() {
    inside.fetch_sub(1);
}

// Takes a token from its own queue, sometimes changes its priority, and passes the token on with
// one hop less. Every call that may switch threads is wrapped in leave and enter; otherwise the
// next thread to run would find the count at 1 and record a false violation.
void worker(uint8_t* rdram, tavrin_context* ctx) {
    const int self = static_cast<int>(ctx->r4);
    const int slot = self - first_worker;
    const uint32_t next = sc::queue((slot + 1) % workers);
    // Pairs with the leave at the top of the loop, which would otherwise take the count below zero
    // on the first pass.
    enter();
    for (;;) {
        leave();
        receive_message(rdram, sc::queue(slot), sc::word(self), true);
        enter();
        const uint32_t token = rd(sc::word(self));
        uint32_t& seed = seeds[self];
        // Unsigned arithmetic wraps, giving each worker a repeatable sequence. T3 starts from seed
        // 1 and gets 1103527590 for its first token: bits 16 and up give 16838, and 16838 % 4 is
        // 2, so its priority stays. Bit 24 is set, so the token is jammed to the front.
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 4 == 0) {
            leave();
            // The result lies between 2 and 9, on both sides of the consumer's 6 but always above
            // main's 1 and idle's 0.
            set_thread_priority(rdram, 0, 2 + static_cast<int32_t>((seed >> 20) % 8));
            enter();
        }
        leave();
        // A token sent with 1500 is received 1501 times, the last time as 0, and is then retired
        // with a 1 on the done queue.
        if (token == 0) {
            send_message(rdram, sc::queue(done_queue), 1, false, true);
        } else {
            send_message(rdram, next, token - 1, (seed >> 24) & 1, true);
        }
        enter();
    }
}

// Counts receipts, not distinct messages: a duplicate would use up one of the 800 turns and show
// as a count of 2, while a lost message would leave the loop waiting until the scenario's alarm.
void consumer(uint8_t* rdram, tavrin_context*) {
    for (int n = 0; n < producers * per_producer; n++) {
        receive_message(rdram, sc::queue(external_queue), sc::word(1), true);
        enter();
        const uint32_t m = rd(sc::word(1));
        // The producer is in the upper half and its message number in the lower: 0x10005 counts in
        // seen[1][5].
        seen[m >> 16][m & 0xFFFF]++;
        leave();
    }
    send_message(rdram, sc::queue(done_queue), 2, false, true);
    block_forever_on_empty_queue();
}

// At priority 0 this runs when all other threads are blocked. Without it such a moment would end
// the process for want of a ready thread, instead of letting external messages in.
void idle(uint8_t* rdram, tavrin_context*) {
    pause_self(rdram);
}

void main(uint8_t* rdram, tavrin_context*) {
    for (int i = 0; i < workers; i++)
        sc::make_queue(i, 2);
    // Room for all eight retirements and the consumer's report, so no sender ever blocks on this
    // queue.
    sc::make_queue(done_queue, tokens + 1);
    sc::make_queue(external_queue, 2);
    sc::make_queue(9, 1);
    sc::create(1, sc::function(1), 0); // idle
    start_thread(rdram, sc::thread(1));
    sc::create(2, sc::function(2), 6); // consumer
    start_thread(rdram, sc::thread(2));
    for (int i = 0; i < workers; i++) {
        // Set before the start, so that from then on only the worker itself touches its seed.
        seeds[first_worker + i] = 7u * static_cast<uint32_t>(i) + 1u;
        sc::create(first_worker + i, sc::function(3), 2 + i);
        start_thread(rdram, sc::thread(first_worker + i));
    }
    for (int p = 0; p < producers; p++) {
        std::thread([p] {
            for (int i = 0; i < per_producer; i++) {
                // The queue has only two slots, so messages will often find it full; requeue keeps
                // them for a later try instead of dropping them.
                enqueue_external_message(sc::queue(external_queue), static_cast<uint32_t>(p << 16 | i), false,
                                         true);
                if (i % 16 == 0) std::this_thread::yield();
            }
        }).detach();
    }
    for (int t = 0; t < tokens; t++) {
        // Tokens 6 and 7 wrap round to queues 0 and 1.
        send_message(rdram, sc::queue(t % workers), hops, false, true);
    }
    int retired = 0, consumer_done = 0;
    // Waits for nine reports in any order, 1 from a retired token and 2 from the consumer. Only
    // then is the table of counts complete.
    while (retired + consumer_done < tokens + 1) {
        receive_message(rdram, sc::queue(done_queue), sc::word(2), true);
        (rd(sc::word(2)) == 1 ? retired : consumer_done)++;
    }
    int exactly_once = 0;
    for (auto& producer : seen) {
        for (int count : producer)
            exactly_once += count == 1;
    }
    sc::note("retired " + std::to_string(retired) + " external " + std::to_string(exactly_once) +
             " violations " + std::to_string(violations.load()));
    sc::finish();
}
} // namespace ring

TEST(Scheduler, StressOneConsoleThreadAtATimeAndEveryMessageArrivesOnce) {
    auto r = sc::run([] {
        sc::define(1, ring::idle);
        sc::define(2, ring::consumer);
        sc::define(3, ring::worker);
        const uint32_t main = sc::define(0, ring::main);
        // Priority 1 puts main above idle but below the workers and the consumer, so each of them
        // runs until it blocks before main goes on.
        sc::create(0, main, 1);
        start_thread(sc::rdram, sc::thread(0));
    });
    // 800 is two producers times 400 messages, each seen exactly once.
    EXPECT_EQ(expect_log(r), "retired 8 external 800 violations 0");
}

} // namespace
