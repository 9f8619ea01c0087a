// Render workers against the recording device: creation and release order, the submission,
// and repeated cycles without anything recreated.
#include <gtest/gtest.h>

#include "Lumo/render_worker.h"
#include "recording_device.h"

namespace {

using Strings = std::vector<std::string>;

TEST(LumoRenderWorker, CreatesAndReleasesInOrder) {
    struct Case {
        const char* name;
        varnel::RenderCommandListType type;
        const char* queueLine;
    } cases[] = {
        {"Framebuffer Graphics", varnel::RenderCommandListType_DIRECT, "createCommandQueue 1"},
        {"Texture Direct", varnel::RenderCommandListType_DIRECT, "createCommandQueue 1"},
        {"Texture Copy", varnel::RenderCommandListType_COPY, "createCommandQueue 3"},
        {"Workload Graphics", varnel::RenderCommandListType_DIRECT, "createCommandQueue 1"},
        {"Present Graphics", varnel::RenderCommandListType_DIRECT, "createCommandQueue 1"},
        {"Lumo Stream Worker", varnel::RenderCommandListType_COPY, "createCommandQueue 3"},
    };
    for (const Case& c : cases) {
        // A fresh device for each case starts with an empty log, so no line from one worker can
        // reach the next comparison.
        lumo_test::RecordingDevice device;
        {
            // The inner braces end the worker while the device is still alive, because the destroy
            // lines are read from that device's log afterwards.
            Lumo::RenderWorker worker(&device, c.name, c.type);
            EXPECT_EQ(worker.name, c.name);
            EXPECT_EQ(worker.device, &device);
            EXPECT_EQ(device.log.take(), (Strings{c.queueLine, "createCommandList", "createCommandFence"}));
        }
        // The take() above emptied the log, so only teardown is compared here: fence, list, queue,
        // the reverse of creation.
        EXPECT_EQ(device.log.take(),
                  (Strings{"destroy fence", "destroy commandList", "destroy commandQueue"}));
    }
}

TEST(LumoRenderWorker, CyclesSubmitTheOneListWithTheFence) {
    lumo_test::RecordingDevice device;
    Lumo::RenderWorker worker(&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT);
    // Drops the three creation lines, so the first cycle is compared with its own five lines only.
    device.log.take();
    // The second pass must log the same five lines as the first; a list or fence created again
    // would add a line and fail the comparison.
    for (int cycle = 0; cycle < 2; ++cycle) {
        {
            // The constructor begins the list, and the destructor ends it, submits it and waits on
            // the fence. The braces therefore have to close before the log is read.
            Lumo::RenderWorkerExecution execution(&worker);
            worker.commandList->dispatch(1, 1, 1);
        }
        EXPECT_EQ(device.log.take(),
                  (Strings{"begin", "dispatch 1 1 1", "end", "executeCommandLists 1 wait 0 signal 0 fence",
                           "waitForCommandFence"}))
            << "cycle " << cycle;
    }
    // By hand, as the full sync does.
    worker.commandList->begin();
    worker.commandList->end();
    worker.execute();
    worker.wait();
    // Same sequence as the scoped form, minus the dispatch: an empty list is still submitted and
    // waited for.
    EXPECT_EQ(device.log.take(), (Strings{"begin", "end", "executeCommandLists 1 wait 0 signal 0 fence",
                                          "waitForCommandFence"}));
}

} // namespace
