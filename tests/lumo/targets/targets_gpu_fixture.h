// The fixture of the render- and native-target tests on the machine's Vulkan driver (lavapipe):
// the validation harness of the hardware interface, a shader library made for a chosen sample
// count and one worker whose command list is open between submissions.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "vulkan_test_support.h"

namespace lumo_test {

inline Lumo::MultisamplingDesc sampleDesc(uint32_t count) {
    Lumo::MultisamplingDesc desc;
    desc.sampleCount = count;
    desc.sampleLocationsEnabled = false;
    return desc;
}

// The console's 16-bit depth value as a depth from 0 to 1 (exponent 7: the mantissa unshifted).
inline float decodeDepth16(uint32_t v) {
    const uint32_t e = v >> 13;
    const uint32_t s = e < 7 ? 6 - e : 0;
    return float(((((v >> 2) & 0x7FF) << s) - (0x40000u >> e) + 0x40000u)) / 262143.0f;
}

// A big-endian 16-bit image (console byte order) from pixel values.
inline std::vector<uint8_t> consoleWords16(const std::vector<uint16_t>& pixels) {
    std::vector<uint8_t> bytes(pixels.size() * 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        bytes[2 * i] = uint8_t(pixels[i] >> 8);
        bytes[2 * i + 1] = uint8_t(pixels[i]);
    }
    return bytes;
}

inline std::vector<uint16_t> pixels16(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> pixels(bytes.size() / 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = uint16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    }
    return pixels;
}

// RGBA5551 pixels as RGBA8 (each channel's five bits widened).
inline std::vector<uint8_t> rgba5551ToRgba8(const std::vector<uint16_t>& pixels) {
    std::vector<uint8_t> out(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t p = pixels[i];
        const uint32_t c[3] = {(p >> 11) & 31, (p >> 6) & 31, (p >> 1) & 31};
        for (int k = 0; k < 3; ++k) {
            out[4 * i + k] = uint8_t((c[k] << 3) | (c[k] >> 2));
        }
        out[4 * i + 3] = (p & 1) ? 255 : 0;
    }
    return out;
}

class TargetsGpuTest : public varnel::test::ValidatedVulkanTest {
protected:
    void setUpLibrary(uint32_t sampleCount, bool hardwareResolve = true, bool usesHDR = false) {
        createDevice();
        ASSERT_NE(device, nullptr);
        multisampling = sampleDesc(sampleCount);
        library = std::make_unique<Lumo::ShaderLibrary>(usesHDR, hardwareResolve);
        library->setup(renderInterface.get(), device.get());
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
        worker = std::make_unique<Lumo::RenderWorker>(device.get(), "Targets Test",
                                                      varnel::RenderCommandListType_DIRECT);
        worker->commandList->begin();
        listOpen = true;
    }

    // Runs what was recorded so far and opens the list again.
    void submit() {
        worker->commandList->end();
        worker->execute();
        worker->wait();
        worker->commandList->begin();
    }

    void TearDown() override {
        if (worker != nullptr && listOpen) {
            worker->commandList->end();
        }
        worker.reset();
        library.reset();
        ValidatedVulkanTest::TearDown();
    }

    Lumo::MultisamplingDesc multisampling;
    std::unique_ptr<Lumo::ShaderLibrary> library;
    std::unique_ptr<Lumo::RenderWorker> worker;
    bool listOpen = false;
};

} // namespace lumo_test
