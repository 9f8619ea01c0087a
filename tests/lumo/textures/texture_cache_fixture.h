// The fixture of the texture cache's scenario tests. Each test file is built twice: against the
// machine's device under the validation layer (LUMO_CACHE_ON_VULKAN, label gpu) and against the
// recording device (label cpu: the sanitizer builds run it, since the driver's own threads are not
// instrumented).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "texture_cache_rig.h"
#include "thread_watch.h"

#ifdef LUMO_CACHE_ON_VULKAN
#include "vulkan_test_support.h"
using CacheTestBase = varnel::test::ValidatedVulkanTest;
#else
#include "recording_device.h"
using CacheTestBase = testing::Test;
#endif

class TextureCacheTest : public CacheTestBase {
protected:
    void SetUp() override {
#ifdef LUMO_CACHE_ON_VULKAN
        CacheTestBase::SetUp();
        if (HasFatalFailure()) return;
        createDevice();
        if (HasFatalFailure()) return;
        rig = std::make_unique<lumo_test::TextureCacheRig>(renderInterface.get(), device.get());
#else
        recording.recordTextures = true;
        recording.recordPools = true;
        rig = std::make_unique<lumo_test::TextureCacheRig>(&recordingInterface, &recording);
#endif
    }
    void TearDown() override {
        rig.reset();
#ifdef LUMO_CACHE_ON_VULKAN
        CacheTestBase::TearDown();
#endif
    }

#ifdef LUMO_CACHE_ON_VULKAN
    static constexpr bool onVulkan = true;
#else
    static constexpr bool onVulkan = false;
    lumo_test::RecordingInterface recordingInterface;
    lumo_test::RecordingDevice recording;
    std::vector<std::string> logLines(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& line : recording.log.snapshot())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
#endif

    Lumo::TextureCache& cache() {
        return *rig->cache;
    }

    lumo_test::Watchdog watchdog{"texture cache test"};
    std::unique_ptr<lumo_test::TextureCacheRig> rig;
};
