// The GPU vertex passes of a workload: the transform processor shades every vertex not yet done
// (screen position, texture coordinate, colour) and applies the vertex modifications; the world
// processor writes world positions, normals and velocities. `process` prepares a pass (range,
// push constants, bindings, output counts) and records nothing; `record` puts it on a worker's
// command list.
#pragma once

#include <cstdint>

#include "Lumo/descriptor_sets.h"
#include "Lumo/workload.h"

namespace Lumo {

class RenderWorker;

// Push-constant blocks of the passes (the shaders' layouts).
struct RSPProcessCB {
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
    float prevFrameWeight = 1.0f;
    float curFrameWeight = 1.0f;
};
static_assert(sizeof(RSPProcessCB) == 16);
using RSPWorldCB = RSPProcessCB;

struct RSPModifyCB {
    uint32_t modifyCount = 0;
};
static_assert(sizeof(RSPModifyCB) == 4);

struct RSPVertexTestZCB {
    float resolutionScale[2] = {1.0f, 1.0f};
    uint32_t vertexIndex = 0;
    uint32_t srcIndexStart = 0;
    uint32_t dstIndexStart = 0;
    uint32_t indexCount = 0;
};
static_assert(sizeof(RSPVertexTestZCB) == 24);

class VertexTransformProcessor {
public:
    explicit VertexTransformProcessor(varnel::RenderDevice* device);
    ~VertexTransformProcessor();
    VertexTransformProcessor(const VertexTransformProcessor&) = delete;
    VertexTransformProcessor& operator=(const VertexTransformProcessor&) = delete;

    void process(const DrawData& drawData, DrawBuffers& drawBuffers, OutputBuffers& outputBuffers,
                 float prevFrameWeight, float curFrameWeight);
    void record(RenderWorker* worker, const ShaderLibrary& library);

    RSPProcessCB processConstants;
    RSPModifyCB modifyConstants;
    VertexTransformDescriptorSet processSet;
    VertexModifyDescriptorSet modifySet;

private:
    varnel::RenderBuffer* outputs_[3] = {nullptr, nullptr, nullptr};
};

class VertexWorldProcessor {
public:
    explicit VertexWorldProcessor(varnel::RenderDevice* device);
    ~VertexWorldProcessor();
    VertexWorldProcessor(const VertexWorldProcessor&) = delete;
    VertexWorldProcessor& operator=(const VertexWorldProcessor&) = delete;

    void process(const DrawData& drawData, DrawBuffers& drawBuffers, OutputBuffers& outputBuffers,
                 float prevFrameWeight, float curFrameWeight);
    void record(RenderWorker* worker, const ShaderLibrary& library);

    RSPWorldCB worldConstants;
    WorldTransformDescriptorSet worldSet;

private:
    varnel::RenderBuffer* outputs_[3] = {nullptr, nullptr, nullptr};
};

} // namespace Lumo
