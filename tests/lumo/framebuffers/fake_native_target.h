// A stand-in for a framebuffer's GPU image: records the calls it receives, answers RAM uploads
// with scripted changed-pixel counts, and hands out a known read-back image.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "Lumo/framebuffer.h"

namespace lumo_test {

// Lets framebuffer tests run without a GPU: the fake target writes each upload, read-back and
// reset into a log and takes its answers from that same log. A test fills in the counts before the
// call and inspects the records after it. The log is held by shared pointer, so the test can still
// read it when the target belongs to someone else.
struct NativeTargetLog {
    struct Upload {
        uint32_t width, height, firstRow;
        uint8_t siz, fmt;
        bool forceFull;
        std::vector<uint8_t> image; // the bytes handed over (console order)
        Lumo::FramebufferChangeView change;
    };
    struct Readback {
        uint32_t width, firstRow, endRow;
        uint8_t siz, fmt;
        uint32_t ditherPattern, ditherSeed;
    };
    std::vector<Upload> uploads;
    std::vector<Readback> readbacks;
    std::deque<uint32_t> scriptedCounts; // answered in order; then `defaultCount`
    int64_t defaultCount = -1;           // -1: width x height
    uint32_t resets = 0;
    // Console byte i of the read-back image (whole image from row 0).
    static uint8_t readbackByte(uint64_t i) { return uint8_t(0xA0 + (i * 7) % 91); }
};

class FakeNativeTarget : public Lumo::FramebufferNativeTarget {
public:
    explicit FakeNativeTarget(std::shared_ptr<NativeTargetLog> log) : log_(std::move(log)) {}

    void resetUploadSlots() override { log_->resets++; }
    uint32_t copyRamToNative(Lumo::RenderWorker*, const Lumo::FramebufferChangeView& change, uint32_t width,
                             uint32_t height, uint32_t firstRow, uint8_t siz, uint8_t fmt,
                             const uint8_t* ramImage, bool forceFull, Lumo::ShaderLibrary*) override {
        // The image is copied out of the caller's pointer, so a test can compare it after that
        // memory has changed or gone.
        const uint32_t bytes = Lumo::Framebuffer::rowBytes(width, siz) * height;
        log_->uploads.push_back({width, height, firstRow, siz, fmt, forceFull,
                                 std::vector<uint8_t>(ramImage, ramImage + bytes), change});
        // Each scripted count is used once; when none is left, the default answers, and a negative
        // default reports every pixel as changed.
        if (!log_->scriptedCounts.empty()) {
            const uint32_t c = log_->scriptedCounts.front();
            log_->scriptedCounts.pop_front();
            return c;
        }
        return log_->defaultCount < 0 ? width * height : uint32_t(log_->defaultCount);
    }
    void copyNativeToRam(Lumo::RenderWorker*, Lumo::RenderTarget*, uint32_t width, uint32_t firstRow,
                         uint32_t endRow, uint8_t siz, uint8_t fmt, uint32_t ditherPattern,
                         uint32_t ditherSeed, Lumo::ShaderLibrary*) override {
        log_->readbacks.push_back({width, firstRow, endRow, siz, fmt, ditherPattern, ditherSeed});
    }
    void copyReadbackToRam(uint32_t firstRow, uint32_t endRow, uint32_t width, uint8_t siz,
                           uint8_t* destination) override {
        const uint64_t rb = Lumo::Framebuffer::rowBytes(width, siz);
        for (uint64_t i = 0; i < rb * (endRow - firstRow); ++i) {
            // The index counts from row 0 of the whole image, so a partial read gives the same
            // bytes as a full one. With 640-byte rows, row 2 starts at index 1280, which gives
            // 0xA0 + 42 = 0xCA.
            destination[i] = NativeTargetLog::readbackByte(firstRow * rb + i);
        }
    }

private:
    std::shared_ptr<NativeTargetLog> log_;
};

} // namespace lumo_test
