// The screen update: one per video-interface tick, on the "Gfx Thread".
#include <algorithm>

#include "../framebuffers/ram_hash.h"
#include "Lumo/application_configurations.h"
#include "Lumo/present_queue.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/state.h"
#include "Lumo/user_configuration.h"
#include "Lumo/workload_queue.h"

namespace Lumo {

namespace {

// The whole guest words holding [address, address + length), or null when not readable.
const uint8_t* guestWords(const GuestMemoryView& rdram, uint32_t address, uint32_t length,
                          uint32_t& wordBytes) {
    // Widens the range to word borders on both sides. Address 0x1002 with length 5 ends at 0x1007,
    // so the range is 0x1000 to 0x1008 and wordBytes is 8. The 64-bit end keeps an address near
    // the top from wrapping.
    const uint64_t first = address & ~3u;
    const uint64_t end = (uint64_t(address) + length + 3) & ~uint64_t(3);
    wordBytes = uint32_t(end - first);
    return rdram.range(first, end - first);
}

} // namespace

// Decides whether there is a new picture to show and, if so, fills a present request and publishes
// it. With presentEarly the call bypasses the tick bookkeeping and always publishes. Without a
// present queue it does nothing.
void State::updateScreen(const VI& vi, bool presentEarly) {
    PresentQueue* presentQueue = ext.presentQueue;
    WorkloadQueue* workloadQueue = ext.workloadQueue;
    if (presentQueue == nullptr) return;

    // While paused, the last workload is drawn again under new ids instead of a new one being
    // shown. Both queues are first waited for until idle, as the workload and the request are
    // changed in place.
    if (debugger.paused && !presentEarly) {
        // The debugger writes the held workload's highlight colours: only once no thread draws it.
        if (workloadQueue != nullptr) workloadQueue->waitForWorkloadId(workloadCounter);
        presentQueue->waitForPresentId(presentCounter);
        if (workloadQueue != nullptr) workloadQueue->waitForIdle();
        presentQueue->waitForIdle();
        if (developerMode()) inspect();
        if (workloadQueue != nullptr) {
            Workload& workload = workloadQueue->workloads[workloadQueue->lastWorkloadIndex()];
            applyDebuggerSettings(workload);
            workload.workloadId = ++workloadCounter;
            workload.presentId = presentCounter;
            workload.repeat = true;
        }
        PresentRequest& request = presentQueue->latestRequest();
        request.presentId = ++presentCounter;
        request.workloadId = workloadCounter;
        request.keep = 1;
        request.hasOverride = debugger.viewFramebuffer >= 0;
        request.overrideAddress = request.hasOverride ? debugger.viewFramebufferAddress : 0;
        if (workloadQueue != nullptr) workloadQueue->repeatLastWorkload();
        presentQueue->skipToLatest();
        // The flag is read again after inspect(): if it has been cleared by now, this tick goes on
        // as a normal update.
        if (debugger.paused) return;
    }

    // The request is filled in place and counts once advanceCursor is called. Leftovers in the
    // slot are cleared because it is reused, also after a tick that published nothing.
    PresentRequest& request = presentQueue->writeRequest();
    request.changes.clear();
    request.ramCopy.clear();
    const bool early = ext.enhancementConfig != nullptr &&
                       ext.enhancementConfig->presentationMode == EnhancementConfiguration::PresentEarly &&
                       !presentQueue->debugSwitch.load();
    const uint32_t address = vi.fbAddress();
    const VI::Size view = vi.viewSize();
    const uint32_t pixelType = vi.pixelType();
    const bool visible = vi.isVisible();

    bool viChanged = false;
    if (!presentEarly) {
        viChanged = vi != lastScreenVI;
        lastScreenVI = vi;
        if (visible && viChanged) {
            viChangedTimer.log();
            viHistory.push(vi, view.width);
            // The extra one counts the tick on which the old settings first appeared: a change,
            // one equal tick and another change push 1 + 1 = 2.
            viHistory.pushRefreshCount(viRepeatCount + 1);
            viRepeatCount = 0;
        } else if (visible) {
            viRepeatCount += 1;
        }
        if (workloadCounter == lastScreenWorkloadId) {
            lastScreenWorkloadRepeats += 1;
            // With early presentation, the first seven ticks without a new workload are ignored.
            // From the eighth on the checks below run, so a picture that changes without new
            // workloads still reaches the screen.
            if (early && lastScreenWorkloadRepeats < 8) return;
        } else {
            lastScreenWorkloadId = workloadCounter;
            lastScreenWorkloadRepeats = 0;
            // The frame was presented at its full sync.
            if (early) return;
        }
    }

    updateScreenTimer.start();
    bool fbChanged = false;
    bool ramChanged = false;
    if (visible) {
        // The CPU may have written into the displayed framebuffer since the GPU drew it.
        Framebuffer* fb = framebufferManager.find(address);
        // The hash is compared just when the framebuffer has the width and pixel size on display
        // and has bytes to check.
        if (fb != nullptr && fb->width == view.width && fb->siz == pixelType && fb->ramCheckBytes != 0) {
            uint32_t length = 0;
            const uint8_t* words = guestWords(rdram, fb->address, fb->ramCheckBytes, length);
            // Unreadable memory counts as unchanged.
            const uint64_t hash = words != nullptr ? ramHash(words, length) : fb->ramHash;
            if (hash != fb->ramHash) {
                std::lock_guard<std::mutex> lock(presentQueue->ramUploadMutex());
                std::vector<uint32_t> replaced;
                const FramebufferGPUContext gpu{ext.framebufferWorker, ext.device, ext.shaderLibrary,
                                                usesHDR};
                Framebuffer* changed[] = {fb};
                auto upload = [&] {
                    framebufferManager.uploadRAMChanges(gpu, changed, 1, presentQueue->requestChangePool(),
                                                        rdram, false, request.changes, replaced);
                };
                if (ext.framebufferWorker != nullptr) {
                    RenderWorkerExecution execution(ext.framebufferWorker);
                    upload();
                } else {
                    upload();
                }
                // The new hash is accepted only if the upload produced a write of changes.
                // Otherwise the old one stays, so the next check finds the difference again, and
                // the request carries no partial changes.
                if (!request.changes.empty() &&
                    request.changes[0].kind == FramebufferOperation::WriteChanges) {
                    fb->ramHash = hash;
                    fbChanged = true;
                } else {
                    request.changes.clear();
                }
            }
        }
        if ((pixelType == 2 || pixelType == 3) && view.width != 0 && view.height != 0) {
            // A 320x240 picture of type 2 takes 320 * 240 * 2 = 153600 bytes, one of type 3 twice
            // that.
            const uint32_t bytes = view.width * view.height * (pixelType == 2 ? 2u : 4u);
            uint32_t length = 0;
            if (const uint8_t* words = guestWords(rdram, address, bytes, length)) {
                request.ramCopy.assign(words, words + length);
                // Hashing the copy instead of RDRAM makes the hash describe exactly the bytes the
                // request carries, even if the CPU writes meanwhile.
                const uint64_t hash = ramHash(request.ramCopy.data(), request.ramCopy.size());
                ramChanged = hash != displayedRAMHash;
                displayedRAMHash = hash;
            }
        }
    }

    if (viChanged || fbChanged || presentEarly || ramChanged) {
        request.vi = vi;
        request.presentId = ++presentCounter;
        request.workloadId = workloadCounter;
        request.keep = 0;
        request.hasOverride = debugger.viewFramebuffer >= 0;
        request.overrideAddress = request.hasOverride ? debugger.viewFramebufferAddress : 0;
        screenUpdateRequests += 1;
        presentQueue->advanceCursor();
        // A picture changed in memory alone also ends a refresh period. No one is added here,
        // because this tick has already raised viRepeatCount: settings first seen on tick 0 and a
        // memory change on tick 2 push 2.
        if (ramChanged && !viChanged && !fbChanged && !presentEarly) {
            viHistory.pushRefreshCount(viRepeatCount);
            viRepeatCount = 0;
        }
    }
    updateScreenTimer.end();
}

} // namespace Lumo
