// A named bundle of one command queue, one command list recorded on it and one fence: every
// piece of GPU work the renderer submits goes through one. Used strictly in sequence: begin,
// record, end, execute, wait.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "varnel/render_interface.h"

namespace Lumo {

class RenderWorker {
public:
    // Creates the queue, then the command list on it, then the fence.
    RenderWorker(varnel::RenderDevice* device, const std::string& name,
                 varnel::RenderCommandListType queueType);
    // Releases the fence, then the list, then the queue.
    ~RenderWorker();
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    // Submits the one list with no semaphores and the worker's fence.
    void execute();
    // Blocks until the fence is signalled (the fence is reset for the next cycle).
    void wait();

    varnel::RenderDevice* device = nullptr;
    std::string name;
    std::unique_ptr<varnel::RenderCommandQueue> commandQueue;
    std::unique_ptr<varnel::RenderCommandList> commandList;
    std::unique_ptr<varnel::RenderCommandFence> commandFence;
};

// Begins the worker's list on construction; ends, executes and waits on destruction.
class RenderWorkerExecution {
public:
    explicit RenderWorkerExecution(RenderWorker* worker);
    ~RenderWorkerExecution();
    RenderWorkerExecution(const RenderWorkerExecution&) = delete;
    RenderWorkerExecution& operator=(const RenderWorkerExecution&) = delete;

    RenderWorker* worker;
};

} // namespace Lumo
