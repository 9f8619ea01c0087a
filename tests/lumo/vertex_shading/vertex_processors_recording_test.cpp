// The vertex processors against the recording device: the vertex range and push constants that
// `process` computes, the output counts it advances, every buffer it binds (pair, view format,
// structure stride), and the passes, barriers and dispatch sizes that `record` puts on the list.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Lumo/buffer_uploader.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/vertex_processors.h"
#include "Lumo/workload.h"
#include "recording_device.h"
#include "vertex_shading_reference.h"

namespace {

using lumo_test::RecordingDevice;

// Each test gets a fresh workload of 130 vertices and three modifications with its buffers already
// created and the log emptied. The device is declared first because the worker and uploader are
// built on it, and it is destroyed after them.
class VertexProcessorsRecording : public testing::Test {
protected:
    VertexProcessorsRecording() {
        workload.reset(0);
        addVertices(130);
        // Three address and value pairs: XY of vertex 0 (address 0), depth of vertex 1 (address 3
        // = 1 * 2 + 1) and XY of vertex 4 (address 8 = 4 * 2).
        workload.drawData.modifyPosUints = {0, 0x00040004u, 3, 0x10000u, 8, 0xFFFC0008u};
        // Build every pair the passes read, as the full sync's uploads do.
        workload.countDrawData();
        std::vector<Lumo::BufferUploader::Upload> batch = workload.drawDataUploads(false);
        // These four matrix pairs are added by hand to the batch from drawDataUploads. The tests
        // here look only at which buffer is bound and with what stride, so one world matrix serves
        // as the data for each of them.
        for (size_t pair : {23u, 24u, 25u, 26u}) {
            Lumo::BufferUploader::Upload u;
            u.data = workload.drawData.worldTransforms.data();
            u.end = 1;
            u.stride = 64;
            u.bufferFlags = 4;
            u.target = &workload.drawBuffers.pairs[pair];
            batch.push_back(u);
        }
        uploader.submit(&worker, batch);
        uploader.wait();
        workload.prepareOutputBuffers(&worker);
        // Taking the log also empties it, so the setup's own lines do not show up in a test's
        // expectations.
        device.log.take();
    }

    void addVertices(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            lumo_test::appendVertex(workload.drawData, lumo_test::VertexInput{});
        }
    }

    // Looks the name up at the time of the call, so it has to be asked for after the buffer
    // exists, and again if the buffer could have been replaced.
    std::string pair(size_t i) {
        return RecordingDevice::nameOf(workload.drawBuffers.pairs[i].gpuBuffer.get());
    }
    std::string output(size_t i) {
        return RecordingDevice::nameOf(workload.outputBuffers.entries[i].buffer.get());
    }

    // The setBuffer lines of the log as "index buffer [stride s] [format f]", by set name.
    std::map<std::string, std::vector<std::string>> bindings() {
        // Empties the log as it reads it, so call it once after `process` and before `record`. The
        // 11 skipped characters are the length of ".setBuffer ". The size is read and dropped,
        // while the remainder keeps its leading space and is appended as it is.
        std::map<std::string, std::vector<std::string>> out;
        for (const std::string& line : device.log.take()) {
            const size_t dot = line.find(".setBuffer ");
            if (dot == std::string::npos) continue;
            std::istringstream in(line.substr(dot + 11));
            std::string index, buffer, size, rest;
            in >> index >> buffer >> size;
            std::getline(in, rest);
            out[line.substr(0, dot)].push_back(index + " " + buffer + rest);
        }
        return out;
    }

    RecordingDevice device;
    Lumo::RenderWorker worker{&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT};
    Lumo::BufferUploader uploader{&device};
    Lumo::ShaderLibrary library{false, false};
    Lumo::Workload workload;
};

TEST_F(VertexProcessorsRecording, TransformProcessBindsThePairsAndOutputsOfThePass) {
    Lumo::VertexTransformProcessor processor(&device);
    device.log.take();
    processor.process(workload.drawData, workload.drawBuffers, workload.outputBuffers, 0.25f, 0.75f);
    EXPECT_EQ(processor.processConstants.vertexStart, 0u);
    EXPECT_EQ(processor.processConstants.vertexCount, 130u);
    EXPECT_EQ(processor.processConstants.prevFrameWeight, 0.25f);
    EXPECT_EQ(processor.processConstants.curFrameWeight, 0.75f);
    EXPECT_EQ(processor.modifyConstants.modifyCount, 3u);
    // The written counts are in bytes: 16 per vertex for the positions and colours, 8 for the
    // texture coordinates. Entry 3 belongs to the world pass and has to stay at 0 here.
    EXPECT_EQ(workload.outputBuffers.entries[0].written, 16u * 130);
    EXPECT_EQ(workload.outputBuffers.entries[1].written, 8u * 130);
    EXPECT_EQ(workload.outputBuffers.entries[2].written, 16u * 130);
    EXPECT_EQ(workload.outputBuffers.entries[3].written, 0u);

    // Pair 4 is bound twice, at 4 and 5, under two different view formats. The order of the lines
    // is the order in which `process` sets the bindings, and the comparison is sensitive to it.
    const std::vector<std::string> transformSet = {
        "0 " + pair(0) + " format 34",    "1 " + pair(1) + " format 34",   "2 " + pair(2) + " format 34",
        "3 " + pair(3) + " format 34",    "4 " + pair(4) + " format 51",   "5 " + pair(4) + " format 53",
        "6 " + pair(5) + " format 46",    "7 " + pair(6) + " format 46",   "8 " + pair(7) + " format 46",
        "9 " + pair(8) + " format 46",    "10 " + pair(9) + " format 51",  "11 " + pair(10) + " format 46",
        "12 " + pair(19) + " stride 24",  "13 " + pair(20) + " stride 8",  "14 " + pair(21) + " stride 48",
        "15 " + pair(22) + " stride 24",  "16 " + pair(24) + " stride 64", "17 " + pair(23) + " stride 64",
        "18 " + output(0) + " stride 16", "19 " + output(1) + " stride 8", "20 " + output(2) + " stride 16",
    };
    const std::vector<std::string> modifySet = {"0 " + pair(12) + " format 35",
                                                "1 " + output(0) + " stride 16"};
    const auto sets = bindings();
    ASSERT_EQ(sets.size(), 2u);
    std::vector<std::vector<std::string>> found;
    for (const auto& [name, lines] : sets) {
        found.push_back(lines);
    }
    // The map is sorted by set name, which does not say which set belongs to which pass, so either
    // order is accepted.
    EXPECT_TRUE((found[0] == transformSet && found[1] == modifySet) ||
                (found[1] == transformSet && found[0] == modifySet))
        << testing::PrintToString(found);
}

TEST_F(VertexProcessorsRecording, TransformRecordDispatchesBothPassesBetweenTheirBarriers) {
    Lumo::VertexTransformProcessor processor(&device);
    processor.process(workload.drawData, workload.drawBuffers, workload.outputBuffers, 1.0f, 1.0f);
    device.log.take();
    processor.record(&worker, library);
    const std::string a = output(0), b = output(1), c = output(2);
    // Each pass takes seven lines, with its dispatch at index 5. 130 vertices in groups of 64 need
    // 3 groups, and three modifications fit in 1. The second pass touches the positions alone, so
    // its barriers name just output 0, and it has to follow the shading pass whose positions it
    // overwrites.
    const std::vector<std::string> expected = {
        "barriers stages 2 " + a + ":2 " + b + ":2 " + c + ":2 textures 0",
        "setPipeline",
        "setComputePipelineLayout",
        "setComputePushConstants 0 0 16",
        "setComputeDescriptorSet 0",
        "dispatch 3 1 1",
        "barriers stages 1 " + a + ":1 " + b + ":1 " + c + ":1 textures 0",
        "barriers stages 2 " + a + ":2 textures 0",
        "setPipeline",
        "setComputePipelineLayout",
        "setComputePushConstants 0 0 4",
        "setComputeDescriptorSet 0",
        "dispatch 1 1 1",
        "barriers stages 1 " + a + ":1 textures 0",
    };
    EXPECT_EQ(device.log.take(), expected);

    // Nothing new: no shading pass, only the modifications again; without them, nothing at all.
    processor.process(workload.drawData, workload.drawBuffers, workload.outputBuffers, 1.0f, 1.0f);
    // The start and count come from the bytes already written, so a second `process` without new
    // vertices finds nothing to shade. The modifications have no such count and are recorded again
    // on each call.
    EXPECT_EQ(processor.processConstants.vertexCount, 0u);
    EXPECT_EQ(workload.outputBuffers.entries[0].written, 16u * 130);
    device.log.take();
    processor.record(&worker, library);
    const std::vector<std::string> log = device.log.take();
    // Seven lines are one pass: the modification pass with its two barriers.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[5], "dispatch 1 1 1");
    workload.drawData.modifyPosUints.clear();
    processor.process(workload.drawData, workload.drawBuffers, workload.outputBuffers, 1.0f, 1.0f);
    device.log.take();
    processor.record(&worker, library);
    EXPECT_TRUE(device.log.take().empty());
}

TEST_F(VertexProcessorsRecording, TransformProcessCoversOnlyTheNewVertices) {
    Lumo::VertexTransformProcessor processor(&device);
    processor.process(workload.drawData, workload.drawBuffers, workload.outputBuffers, 1.0f, 1.0f);
    // Only the counts matter from here on. The new vertices are not uploaded, because the
    // recording device runs no shader that would read them.
    addVertices(70);
    workload.prepareOutputBuffers(&worker); // large enough already: the counts stay
    processor.process(workload.drawData, workload.drawBuffers, workload.outputBuffers, 1.0f, 1.0f);
    // 16 * 130 bytes were written before, so the range starts at vertex 130 and covers the 70 that
    // were added. In groups of 64 those need 2, which is the dispatch checked below.
    EXPECT_EQ(processor.processConstants.vertexStart, 130u);
    EXPECT_EQ(processor.processConstants.vertexCount, 70u);
    EXPECT_EQ(workload.outputBuffers.entries[1].written, 8u * 200);
    device.log.take();
    processor.record(&worker, library);
    const std::vector<std::string> log = device.log.take();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[5], "dispatch 2 1 1");

    // Reset by the workload processing: every vertex again.
    workload.resetVertexOutputs();
    processor.process(workload.drawData, workload.drawBuffers, workload.outputBuffers, 1.0f, 1.0f);
    EXPECT_EQ(processor.processConstants.vertexStart, 0u);
    EXPECT_EQ(processor.processConstants.vertexCount, 200u);
}

TEST_F(VertexProcessorsRecording, WorldProcessorBindsAndRecordsItsPass) {
    Lumo::VertexWorldProcessor processor(&device);
    device.log.take();
    processor.process(workload.drawData, workload.drawBuffers, workload.outputBuffers, 0.5f, 1.0f);
    EXPECT_EQ(processor.worldConstants.vertexStart, 0u);
    EXPECT_EQ(processor.worldConstants.vertexCount, 130u);
    EXPECT_EQ(processor.worldConstants.prevFrameWeight, 0.5f);
    // The world pass keeps its own progress in entries 3 to 5, so it covers all 130 vertices
    // whether or not the transform pass has run; entry 0 stays untouched.
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(workload.outputBuffers.entries[i].written, 16u * 130) << i;
    }
    EXPECT_EQ(workload.outputBuffers.entries[0].written, 0u);
    // The matrix pairs are bound out of numeric order: 23, then 26, then 25. The device test fills
    // them with the interpolated, inverse transposed and previous world matrices in turn.
    const std::vector<std::string> expected = {
        "0 " + pair(0) + " format 34",   "1 " + pair(1) + " format 34",   "2 " + pair(4) + " format 53",
        "3 " + pair(6) + " format 46",   "4 " + pair(23) + " stride 64",  "5 " + pair(26) + " stride 64",
        "6 " + pair(25) + " stride 64",  "7 " + output(3) + " stride 16", "8 " + output(4) + " stride 16",
        "9 " + output(5) + " stride 16",
    };
    const auto sets = bindings();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets.begin()->second, expected);

    // `bindings` has emptied the log, so what is taken below comes from `record` alone.
    processor.record(&worker, library);
    const std::string a = output(3), b = output(4), c = output(5);
    // The closing barrier keeps stage value 2, where the transform pass ends with 1.
    const std::vector<std::string> recorded = {
        "barriers stages 2 " + a + ":2 " + b + ":2 " + c + ":2 textures 0",
        "setPipeline",
        "setComputePipelineLayout",
        "setComputePushConstants 0 0 16",
        "setComputeDescriptorSet 0",
        "dispatch 3 1 1",
        "barriers stages 2 " + a + ":1 " + b + ":1 " + c + ":1 textures 0",
    };
    EXPECT_EQ(device.log.take(), recorded);

    // With no new vertices the world pass records nothing at all, not even barriers, as it has no
    // modification step that would repeat.
    processor.process(workload.drawData, workload.drawBuffers, workload.outputBuffers, 0.5f, 1.0f);
    device.log.take();
    processor.record(&worker, library);
    EXPECT_TRUE(device.log.take().empty());
}

} // namespace
