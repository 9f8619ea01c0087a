// The fixture of the target tests on the recording device: textures and framebuffers recorded as
// named handles, one worker whose list is open, and a shader library without pipelines (the
// recorded calls only name them).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "recording_device.h"

namespace lumo_test {

struct RecordingTargets {
    RecordingDevice device;
    std::unique_ptr<Lumo::RenderWorker> worker;
    Lumo::ShaderLibrary library{false, true};

    RecordingTargets() {
        device.recordTextures = true;
        device.capabilities.regionResolve = true;
        worker =
            std::make_unique<Lumo::RenderWorker>(&device, "Targets", varnel::RenderCommandListType_DIRECT);
        worker->commandList->begin();
        device.log.take();
    }
    ~RecordingTargets() { worker->commandList->end(); }

    RecordingCommandList& list() { return *static_cast<RecordingCommandList*>(worker->commandList.get()); }

    // Lines logged since the last call.
    std::vector<std::string> take() { return device.log.take(); }
};

inline const RecordingTexture* recorded(const varnel::RenderTexture* texture) {
    return dynamic_cast<const RecordingTexture*>(texture);
}

template <typename T> std::vector<T> valuesOf(const std::vector<uint8_t>& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

inline size_t countLines(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : lines) {
        n += line.rfind(prefix, 0) == 0;
    }
    return n;
}

inline size_t lineCount(const std::string& text) {
    size_t n = 0;
    for (char c : text) {
        n += c == '\n';
    }
    return n;
}

} // namespace lumo_test
