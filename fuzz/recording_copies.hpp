// One recording device and one copy command list for the whole fuzzing process, for the
// harnesses that turn an input into textures: their uploads are recorded, nothing reaches a GPU.
// The device is never destroyed (the process ends with the fuzzer).
#pragma once

#include <memory>

#include "recording_device.h"

struct RecordingCopies {
    lumo_test::RecordingDevice* device;
    std::unique_ptr<varnel::RenderCommandQueue> queue;
    std::unique_ptr<varnel::RenderCommandList> list;

    static RecordingCopies& get() {
        static RecordingCopies copies = [] {
            auto* device = new lumo_test::RecordingDevice();
            device->recordTextures = true;
            RecordingCopies made{device, device->createCommandQueue(varnel::RenderCommandListType_COPY),
                                 nullptr};
            made.list = made.queue->createCommandList();
            return made;
        }();
        return copies;
    }
};
