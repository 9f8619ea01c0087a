// What surrounds the display lists: the framebuffer RAM check before each one, the call stack,
// the extended commands' values and the RAM dump.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Lumo/interpreter.h"
#include "Lumo/render_worker.h"
#include "Lumo/state.h"

namespace Lumo {

// The flag framebuffersWrittenToRAM gates the whole check and is cleared at its end, so a further
// call returns at once until the flag is set again. The RAM images are copied into the workload's
// snapshots first, and only then is RDRAM compared to find the changed framebuffers.
void State::checkFramebufferRAMChanges() {
    if (!framebuffersWrittenToRAM) return;
    Workload& w = currentWorkload();
    framebufferManager.copyRAMImages(w.ramSnapshots, rdram, w.currentFramebufferPairIndex());
    framebufferManager.checkRAMChanged(rdram, framebuffersChangedInRAM, true);
    if (!framebuffersChangedInRAM.empty()) {
        const FramebufferGPUContext gpu{ext.framebufferWorker, ext.device, ext.shaderLibrary, usesHDR};
        auto upload = [&] {
            framebufferManager.uploadRAMChanges(gpu, framebuffersChangedInRAM.data(),
                                                framebuffersChangedInRAM.size(), w.fbChangePool, rdram, true,
                                                pendingOperations, pendingDiscardedAddresses);
        };
        if (ext.framebufferWorker != nullptr) {
            RenderWorkerExecution execution(ext.framebufferWorker);
            upload();
        } else {
            upload();
        }
    }
    // This has to follow the upload, which can still add to the list of discarded addresses. It
    // also runs when no change was found.
    framebufferManager.removeFramebuffers(pendingDiscardedAddresses);
    framebuffersWrittenToRAM = false;
}

// An empty stack gives null instead of popping, so the caller has to test the result before
// reading on from it.
const uint8_t* State::popReturnAddress() {
    if (callStack.empty()) return nullptr;
    const uint8_t* position = callStack.back();
    callStack.pop_back();
    return position;
}

void State::setExtendedOpcode(uint8_t opcode) {
    if (ext.interpreter != nullptr) ext.interpreter->extendedOpcode = opcode;
}

void State::disableExtendedOpcode() {
    if (ext.interpreter != nullptr) ext.interpreter->extendedOpcode = 0;
}

void State::setScreenVector(int16_t x, int16_t y) {
    // The inputs count quarter units: 6 becomes 1.5. Converting to float before the division keeps
    // the fraction.
    extended.screenVector = float2{float(x) / 4.0f, float(y) / 4.0f};
    extended.screenVectorZero = float2{0.0f, 0.0f};
}

bool State::dumpRAM(const std::filesystem::path& path) const {
    constexpr size_t Bytes = 0x800000;
    // The whole 8 MiB has to be readable, because fwrite below reads straight from rdramBase
    // without further checks.
    if (!rdram.contains(0, Bytes)) {
        std::fprintf(stderr, "[Lumo] RAM dump to %s: RDRAM is not readable.\n", path.string().c_str());
        return false;
    }
    FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "[Lumo] RAM dump: cannot open %s: %s\n", path.string().c_str(),
                     std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(rdramBase, 1, Bytes, file) == Bytes;
    // Saved at once because fclose can overwrite errno. The message uses this value when the write
    // failed, and the current errno when only the close did.
    const int error = errno;
    // Closing flushes buffered bytes, so a dump can still fail here after a complete fwrite.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "[Lumo] RAM dump: writing %s failed: %s\n", path.string().c_str(),
                     std::strerror(written ? errno : error));
        return false;
    }
    return true;
}

} // namespace Lumo
