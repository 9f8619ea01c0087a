/*
 * Holds the central renderer state: it owns the RSP, the RDP and the texture manager, and borrows
 * the device, queues and configuration through a setup record. The constructor ends in a reset,
 * and setup then supplies the record that multisampling, HDR and the native framebuffer targets
 * depend on. Render-to-RAM resources are built on demand and are rebuilt around any later change
 * of the sample count. The remaining methods raise interrupts, time display lists, draw the
 * inspector under the present queue's lock and pass debugger settings on to a workload and its
 * queue.
 */
#include "Lumo/state.h"

#include <bit>
#include <cstring>

#include "Lumo/config_window.h"
#include "Lumo/inspector.h"
#include "Lumo/interpreter.h"
#include "Lumo/native_target.h"
#include "Lumo/present_queue.h"
#include "Lumo/shader_library.h"
#include "Lumo/texture_manager.h"
#include "Lumo/user_configuration.h"
#include "Lumo/workload_queue.h"
#include "render_to_ram.h"

namespace Lumo {

State::State(uint8_t* rdram, const std::atomic<uint64_t>* readableSize, uint32_t* miInterrupt,
             InterruptCallback checkInterrupts)
    : rdramBase(rdram), rdram(rdram, readableSize), miInterrupt(miInterrupt),
      checkInterrupts(checkInterrupts) {
    rsp = std::make_unique<RSP>(this);
    rdp = std::make_unique<RDP>(this);
    textureManager = std::make_unique<TextureManager>();
    // This has to come last, because reset calls into both the RSP and the RDP.
    reset();
}

State::~State() = default;

// Replaces the whole record, so a pointer left null in the new one is null from here on. Without a
// device there are no sample locations, and without a user configuration the sample count is 1.
void State::setup(const SetupRecord& record) {
    ext = record;
    rsp->dropTrianglePath();
    const bool sampleLocations = ext.device != nullptr && ext.device->getCapabilities().sampleLocations;
    const uint32_t samples = ext.userConfig != nullptr ? ext.userConfig->msaaSampleCount() : 1;
    multisampling = makeMultisampling(samples, sampleLocations);
    usesHDR = ext.shaderLibrary != nullptr && ext.shaderLibrary->usesHDR;
    // The shift is the base-two logarithm of the sample count: 4 samples give 2 and 1 sample gives
    // 0. The floor of 1 matters because counting the trailing zeros of 0 would give 32.
    sampleCountShift = uint32_t(std::countr_zero(std::max<uint32_t>(multisampling.sampleCount, 1)));
    // Render to RAM makes its resources at its first full sync (they start threads of their own).
    renderToRAM_.reset();
    if (ext.device != nullptr && ext.shaderLibrary != nullptr && ext.framebufferWorker != nullptr)
        framebufferManager.setNativeTargetFactory([] { return std::make_unique<NativeTarget>(); });
}

// Can be called repeatedly: existing resources are kept, and a missing device, shader library or
// worker returns false with nothing built, so a call after a fuller setup can still succeed.
bool State::ensureRenderToRAMResources() {
    if (renderToRAM_ != nullptr) return true;
    if (ext.device == nullptr || ext.shaderLibrary == nullptr || ext.framebufferWorker == nullptr)
        return false;
    renderToRAM_ = std::make_unique<RenderToRAMResources>(ext.device, ext.shaderLibrary);
    renderToRAM_->targets.setMultisampling(multisampling);
    renderToRAM_->targets.setUsesHDR(usesHDR);
    renderToRAM_->tileCopies = std::make_unique<FramebufferManagerTileCopies>(&framebufferManager);
    return true;
}

// Returns the counters, both processors and the draw status to their starting values. The setup
// record, the multisampling choice and the render-to-RAM resources are untouched, so no new setup
// is needed afterwards.
void State::reset() {
    displayListAddress = 0;
    displayListCounter = 0;
    framebuffersWrittenToRAM = true;
    frameCounter = 0;
    displayedRAMHash = 0;
    viRepeatCount = 0;
    lastWorkloadCursor = 0;
    lightsPresent = false;
    s2dRunning = false;
    s2dKey = 0;
    s2dCallCount = 0;
    rsp->reset();
    rdp->reset();

    // The draw status back to its reset values; the call index, the key and convert values and
    // the extended parameter stay (the first draw refreshes them).
    const uint32_t callIndex = drawStatus.callIndex;
    float keyCenter[3], keyScale[3];
    int32_t convertK[6];
    std::copy(std::begin(drawStatus.keyCenter), std::end(drawStatus.keyCenter), keyCenter);
    std::copy(std::begin(drawStatus.keyScale), std::end(drawStatus.keyScale), keyScale);
    std::copy(std::begin(drawStatus.convertK), std::end(drawStatus.convertK), convertK);
    const uint32_t extendedParameter = drawStatus.extendedParameter;
    // The assignment overwrites the whole structure, which is why the surviving values were copied
    // out first.
    drawStatus = DrawStatus();
    drawStatus.callIndex = callIndex;
    std::copy(std::begin(keyCenter), std::end(keyCenter), drawStatus.keyCenter);
    std::copy(std::begin(keyScale), std::end(keyScale), drawStatus.keyScale);
    std::copy(std::begin(convertK), std::end(convertK), drawStatus.convertK);
    drawStatus.extendedParameter = extendedParameter;
    // With the full mask set, no attribute counts as unchanged since before the reset.
    changedAttributes = AllDrawAttributes;
}

// The DP bit is set before the callback runs, so the callback already finds it pending. Other
// pending bits are kept by the OR, and either pointer may be null.
void State::raiseDPInterrupt() {
    if (miInterrupt != nullptr) *miInterrupt |= 0x20;
    if (checkInterrupts != nullptr) checkInterrupts();
}

void State::raiseSPInterrupt() {
    if (miInterrupt != nullptr) *miInterrupt |= 0x01;
    if (checkInterrupts != nullptr) checkInterrupts();
}

void State::beginDisplayListTiming() {
    displayListTimer.start();
}

void State::endDisplayListTiming() {
    displayListTimer.end();
}

// Reads the sample count from the configuration again and keeps the shift in step with it. It
// derives both values the same way setup does, so the two places must change together.
void State::updateMultisampling() {
    const bool sampleLocations = ext.device != nullptr && ext.device->getCapabilities().sampleLocations;
    const uint32_t samples = ext.userConfig != nullptr ? ext.userConfig->msaaSampleCount() : 1;
    multisampling = makeMultisampling(samples, sampleLocations);
    sampleCountShift = uint32_t(std::countr_zero(std::max<uint32_t>(multisampling.sampleCount, 1)));
    if (renderToRAM_ != nullptr) {
        // The targets were made for the old sample count.
        renderToRAM_->framebufferCache->destroyAll();
        renderToRAM_->targets.destroyAll();
        // The new sample setting is given only after the old targets are gone, so targets of two
        // sample counts never mix.
        renderToRAM_->targets.setMultisampling(multisampling);
        renderToRAM_->dummyDepth.reset();
    }
}

void State::inspect() {
    if (ext.presentQueue == nullptr) return;
    ConfigurationChanges changes;
    uint32_t sampleCount = 1;
    {
        // The present thread draws the inspector under the same lock, and F1 replaces it under it.
        std::lock_guard<std::recursive_mutex> lock(ext.presentQueue->inspectorMutex());
        Inspector* inspector = ext.presentQueue->inspector.get();
        if (inspector == nullptr) return;
        // Read before the editor and the windows run, so it is the count from before this frame's
        // edits.
        if (ext.userConfig != nullptr) sampleCount = ext.userConfig->msaaSampleCount();
        // The cursor is reduced modulo the ring size to find its slot in the workload ring.
        Workload* workload = ext.workloadQueue != nullptr
                                 ? &ext.workloadQueue->workloads[lastWorkloadCursor % WorkloadQueue::RingSize]
                                 : nullptr;
        inspector->newFrame();
        changes = inspectGameEditor(*this, workload);
        if (inspectorWindows) inspectorWindows(*this);
        inspector->endFrame();
    }
    // Runs after the inspector lock has been released, using only the values gathered while it was
    // held.
    handOverConfigurations(*this, changes, sampleCount);
}

// The settings are copied as raw bytes, so the assertion ties the two sizes together at compile
// time. It does not check the order of fields. The two view limits go to the queue and therefore
// are not tied to this one workload.
void State::applyDebuggerSettings(Workload& workload) {
    static_assert(sizeof(DebuggerSettings) == sizeof(workload.debugBlock));
    std::memcpy(workload.debugBlock, &debugger.settings(), sizeof(DebuggerSettings));
    if (ext.workloadQueue != nullptr) {
        ext.workloadQueue->pairLimit.store(debugger.viewFramebuffer);
        ext.workloadQueue->drawCallLimit.store(debugger.viewDrawCall);
    }
}

} // namespace Lumo
