/*
 * Runs GPU work synchronously. A RenderWorkerExecution opens the worker's command list when
 * constructed; its destructor closes the list, submits it and waits on the fence, so commands
 * recorded in that scope have finished when it ends.
 */
#include "Lumo/render_worker.h"

namespace Lumo {

RenderWorker::RenderWorker(varnel::RenderDevice* device, const std::string& name,
                           varnel::RenderCommandListType queueType)
    : device(device), name(name) {
    commandQueue = device->createCommandQueue(queueType);
    if (commandQueue) commandList = commandQueue->createCommandList();
    commandFence = device->createCommandFence();
}

RenderWorker::~RenderWorker() {
    // The fence and list go before the queue that created the list.
    commandFence.reset();
    commandList.reset();
    commandQueue.reset();
}

void RenderWorker::execute() {
    const varnel::RenderCommandList* lists[] = {commandList.get()};
    commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void RenderWorker::wait() {
    commandQueue->waitForCommandFence(commandFence.get());
}

RenderWorkerExecution::RenderWorkerExecution(RenderWorker* worker) : worker(worker) {
    worker->commandList->begin();
}

RenderWorkerExecution::~RenderWorkerExecution() {
    worker->commandList->end();
    worker->execute();
    worker->wait();
}

} // namespace Lumo
