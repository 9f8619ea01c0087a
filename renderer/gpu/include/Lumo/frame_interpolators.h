// The per-frame rewriting of a workload's records for the output frame being drawn: the four
// CPU interpolators blend cameras, world matrices, texture tiles and look-at vectors between the
// matched previous and current game frames (and correct the projection for the output aspect),
// each uploading its results through its own buffer uploader.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/buffer_uploader.h"
#include "Lumo/frame_match.h"
#include "Lumo/math_types.h"

namespace Lumo {

class RenderWorker;
class Workload;

// Built on the stack by the workload processing for each call; nothing keeps a pointer to it.
struct InterpolationParams {
    RenderWorker* worker = nullptr;
    // The workload queue's ring, addressed by workload index (0 to 3).
    Workload* const* workloads = nullptr;
    uint32_t workloadCount = 0;
    const FrameMatch* currentMatch = nullptr;
    // Null: no interpolation data.
    const FrameMatch* previousMatch = nullptr;
    float curFrameWeight = 1.0f;
    float prevFrameWeight = 1.0f;
    float aspectScale = 1.0f;

    Workload* workload(uint32_t index) const { return index < workloadCount ? workloads[index] : nullptr; }
};

// Shared shape of the four: an uploader made by setup, and the upload batch reused between calls.
class FrameInterpolator {
public:
    FrameInterpolator() = default;
    virtual ~FrameInterpolator();
    FrameInterpolator(const FrameInterpolator&) = delete;
    FrameInterpolator& operator=(const FrameInterpolator&) = delete;

    // Creates the uploader on the device (a second call replaces it).
    void setup(varnel::RenderDevice* device);
    virtual void process(const InterpolationParams& params) = 0;
    // Hands one upload per result array and workload to the uploader, when there is any.
    void upload(const InterpolationParams& params);

    BufferUploader* bufferUploader() const { return uploader.get(); }
    // The batch of the last upload call.
    const std::vector<BufferUploader::Upload>& lastUploads() const { return uploads; }

protected:
    virtual void buildUploads(const InterpolationParams& params) = 0;

    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUploader::Upload> uploads;
};

// Cameras: interpolated view matrices, aspect-corrected projections and their products.
class ViewProjectionInterpolator : public FrameInterpolator {
public:
    void process(const InterpolationParams& params) override;

protected:
    void buildUploads(const InterpolationParams& params) override;
};

// World matrices for this and the previous output frame, and the inverse transposes.
class WorldTransformInterpolator : public FrameInterpolator {
public:
    void process(const InterpolationParams& params) override;

protected:
    void buildUploads(const InterpolationParams& params) override;
};

class TileInterpolator : public FrameInterpolator {
public:
    void process(const InterpolationParams& params) override;

protected:
    void buildUploads(const InterpolationParams& params) override;
};

class LookAtInterpolator : public FrameInterpolator {
public:
    void process(const InterpolationParams& params) override;

protected:
    void buildUploads(const InterpolationParams& params) override;
};

} // namespace Lumo
