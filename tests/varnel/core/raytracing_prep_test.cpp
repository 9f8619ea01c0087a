// Ray-tracing preparation against a stand-in driver: the two device entry points it calls
// are replaced in volk's table, so no ray-tracing device is needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "varnel/vulkan_device.h"

using namespace varnel;

namespace {

// Replaces one of volk's entry points for the lifetime of the object.
template <typename PFN> class ScopedEntryPoint {
public:
    // The old pointer is read from the parameter into saved_ before the body overwrites the slot,
    // so the destructor can put it back. The slot is held by reference and must outlive the
    // object.
    ScopedEntryPoint(PFN& slot, PFN replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
    ~ScopedEntryPoint() { slot_ = saved_; }

private:
    PFN& slot_;
    PFN saved_;
};

// Only getDeviceAddress carries data in these tests. The expected results are built from that
// address plus the offset of a buffer reference; map answers null, so there is no memory behind
// the buffer to read.
class FakeBuffer : public RenderBuffer {
public:
    explicit FakeBuffer(uint64_t address) : address_(address) {}
    void* map(uint32_t, const RenderRange*) override { return nullptr; }
    void unmap(uint32_t, const RenderRange*) override {}
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat) override {
        return nullptr;
    }
    void setName(const std::string&) override {}
    uint64_t getDeviceAddress() const override { return address_; }

private:
    uint64_t address_;
};

// What the stand-in for vkGetAccelerationStructureBuildSizesKHR saw and answers.
struct BuildSizesCall {
    int calls = 0;
    VkAccelerationStructureBuildTypeKHR buildType = VK_ACCELERATION_STRUCTURE_BUILD_TYPE_MAX_ENUM_KHR;
    VkAccelerationStructureTypeKHR type = VK_ACCELERATION_STRUCTURE_TYPE_MAX_ENUM_KHR;
    VkBuildAccelerationStructureFlagsKHR flags = 0;
    std::vector<VkAccelerationStructureGeometryKHR> geometries;
    std::vector<uint32_t> maxPrimitiveCounts;
    VkDeviceSize answerStructureSize = 0;
    VkDeviceSize answerScratchSize = 0;
} buildSizes;

VKAPI_ATTR void VKAPI_CALL fakeBuildSizes(VkDevice, VkAccelerationStructureBuildTypeKHR buildType,
                                          const VkAccelerationStructureBuildGeometryInfoKHR* info,
                                          const uint32_t* maxPrimitiveCounts,
                                          VkAccelerationStructureBuildSizesInfoKHR* sizes) {
    buildSizes.calls++;
    buildSizes.buildType = buildType;
    buildSizes.type = info->type;
    buildSizes.flags = info->flags;
    buildSizes.geometries.assign(info->pGeometries, info->pGeometries + info->geometryCount);
    buildSizes.maxPrimitiveCounts.assign(maxPrimitiveCounts, maxPrimitiveCounts + info->geometryCount);
    sizes->accelerationStructureSize = buildSizes.answerStructureSize;
    sizes->buildScratchSize = buildSizes.answerScratchSize;
    sizes->updateScratchSize = 0;
}

struct GroupHandlesCall {
    int calls = 0;
    uint32_t firstGroup = ~0u;
    uint32_t groupCount = 0;
    size_t dataSize = 0;
    VkResult answer = VK_SUCCESS;
} groupHandles;

// Handle of group g: every byte is 0x10 + g.
VKAPI_ATTR VkResult VKAPI_CALL fakeGroupHandles(VkDevice, VkPipeline, uint32_t firstGroup,
                                                uint32_t groupCount, size_t dataSize, void* data) {
    groupHandles.calls++;
    groupHandles.firstGroup = firstGroup;
    groupHandles.groupCount = groupCount;
    groupHandles.dataSize = dataSize;
    if (groupHandles.answer != VK_SUCCESS) {
        return groupHandles.answer;
    }
    // The size of one handle is not passed in, so it is derived: 48 bytes for 4 groups give 12
    // bytes each. The check on groupCount avoids a division by zero.
    const size_t handleSize = groupCount > 0 ? dataSize / groupCount : 0;
    for (uint32_t g = 0; g < groupCount; g++) {
        // Handles are written tightly packed, without any alignment between them. With 12-byte
        // handles, group 2 fills bytes 24 to 35 with 0x12.
        memset(static_cast<uint8_t*>(data) + g * handleSize, 0x10 + int(firstGroup + g), handleSize);
    }
    return VK_SUCCESS;
}

// googletest builds a new fixture for each test, so the two entry points are replaced before SetUp
// runs and restored when the fixture is destroyed. The recorders are globals, because the plain
// function pointers in volk's table cannot carry an object, and they therefore outlive a test.
class RaytracingPrep : public testing::Test {
protected:
    void SetUp() override {
        // Assigning {} brings back the member defaults, including the non-zero ones, so neither
        // recorded arguments nor answers leak from one test into the next.
        buildSizes = {};
        groupHandles = {};
    }
    ScopedEntryPoint<PFN_vkGetAccelerationStructureBuildSizesKHR> sizesEntry{
        vkGetAccelerationStructureBuildSizesKHR, fakeBuildSizes};
    ScopedEntryPoint<PFN_vkGetRayTracingShaderGroupHandlesKHR> handlesEntry{
        vkGetRayTracingShaderGroupHandlesKHR, fakeGroupHandles};
};

TEST_F(RaytracingPrep, BottomLevelGeometriesAndRoundedSizes) {
    FakeBuffer vertices(0x10000), indices(0x20000);
    RenderBottomLevelASMesh meshes[2];
    // The second value is a byte offset added to the buffer's address: 0x10000 + 0x40 = 0x10040
    // for the vertices, 0x20000 + 0x80 = 0x20080 for the indices.
    meshes[0].vertexBuffer = {&vertices, 0x40};
    meshes[0].indexBuffer = {&indices, 0x80};
    meshes[0].vertexFormat = RenderFormat_R32G32B32_FLOAT;
    meshes[0].indexFormat = RenderFormat_R16_UINT;
    meshes[0].indexCount = 30;
    meshes[0].vertexCount = 12;
    meshes[0].vertexStride = 12;
    meshes[0].isOpaque = true;
    // This mesh sets neither an index buffer nor isOpaque, so it covers the defaults: no index
    // type, a zero index address and no opaque flag.
    meshes[1].vertexBuffer = {&vertices, 0};
    meshes[1].vertexFormat = RenderFormat_R32G32B32_FLOAT;
    meshes[1].vertexCount = 7; // not indexed: 7 / 3 = 2 triangles
    meshes[1].vertexStride = 16;

    // Sizes are expected in multiples of 256: 1000 is rounded up to 1024, while 256 must not grow
    // to 512.
    buildSizes.answerStructureSize = 1000;
    buildSizes.answerScratchSize = 256;
    RenderBottomLevelASBuildInfo info;
    prepareBottomLevelASBuild(VK_NULL_HANDLE, info, meshes, 2, true, false);

    ASSERT_EQ(buildSizes.calls, 1);
    EXPECT_EQ(buildSizes.type, VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR);
    EXPECT_EQ(buildSizes.buildType, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR);
    EXPECT_EQ(buildSizes.flags, VkBuildAccelerationStructureFlagsKHR(
                                    VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR));
    // There is one count per mesh, in triangles: 30 indices give 10, and 7 vertices without
    // indices give 2, with the last vertex left over.
    EXPECT_EQ(buildSizes.maxPrimitiveCounts, (std::vector<uint32_t>{10, 2}));
    ASSERT_EQ(buildSizes.geometries.size(), 2u);

    const VkAccelerationStructureGeometryTrianglesDataKHR& indexed =
        buildSizes.geometries[0].geometry.triangles;
    EXPECT_EQ(
        buildSizes.geometries[0].flags,
        VkGeometryFlagsKHR(VK_GEOMETRY_OPAQUE_BIT_KHR | VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR));
    EXPECT_EQ(indexed.vertexFormat, VK_FORMAT_R32G32B32_SFLOAT);
    EXPECT_EQ(indexed.vertexData.deviceAddress, 0x10040u);
    EXPECT_EQ(indexed.vertexStride, 12u);
    // maxVertex is the highest vertex index, not the count: 12 vertices give 11.
    EXPECT_EQ(indexed.maxVertex, 11u);
    EXPECT_EQ(indexed.indexType, VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(indexed.indexData.deviceAddress, 0x20080u);

    const VkAccelerationStructureGeometryTrianglesDataKHR& plain =
        buildSizes.geometries[1].geometry.triangles;
    EXPECT_EQ(buildSizes.geometries[1].flags,
              VkGeometryFlagsKHR(VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR));
    EXPECT_EQ(plain.indexType, VK_INDEX_TYPE_NONE_KHR);
    EXPECT_EQ(plain.indexData.deviceAddress, 0u);

    EXPECT_EQ(info.meshCount, 2u);
    EXPECT_EQ(info.primitiveCount, 12u);
    EXPECT_TRUE(info.preferFastBuild);
    EXPECT_FALSE(info.preferFastTrace);
    EXPECT_EQ(info.accelerationStructureSize, 1024u);
    EXPECT_EQ(info.scratchSize, 256u) << "a multiple of 256 stays";
    EXPECT_EQ(info.buildData.size(), 2 * sizeof(VkAccelerationStructureGeometryKHR));
}

TEST_F(RaytracingPrep, TopLevelInstanceRecords) {
    FakeBuffer blas(0xABC000);
    RenderTopLevelASInstance instances[2];
    instances[0].bottomLevelAS = {&blas, 0x100};
    instances[0].instanceID = 0x1234567; // only 24 bits survive
    instances[0].instanceMask = 0xFF;
    instances[0].instanceContributionToHitGroupIndex = 3;
    instances[0].flags = VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR;
    // Only the x translation is changed. The later check that matrix[0][0] is 1 shows that the
    // default transform is not all zeros.
    instances[0].transform.m[0][3] = 5.0f;
    instances[1].bottomLevelAS = {&blas, 0};

    buildSizes.answerStructureSize = 257;
    buildSizes.answerScratchSize = 1;
    RenderTopLevelASBuildInfo info;
    prepareTopLevelASBuild(VK_NULL_HANDLE, info, instances, 2, false, true);

    ASSERT_EQ(buildSizes.calls, 1);
    EXPECT_EQ(buildSizes.type, VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR);
    EXPECT_EQ(buildSizes.flags, VkBuildAccelerationStructureFlagsKHR(
                                    VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR));
    ASSERT_EQ(buildSizes.geometries.size(), 1u);
    EXPECT_EQ(buildSizes.geometries[0].geometryType, VK_GEOMETRY_TYPE_INSTANCES_KHR);
    EXPECT_EQ(buildSizes.geometries[0].geometry.instances.arrayOfPointers, VK_FALSE);
    EXPECT_EQ(buildSizes.maxPrimitiveCounts, (std::vector<uint32_t>{2}));

    EXPECT_EQ(info.instanceCount, 2u);
    EXPECT_EQ(info.accelerationStructureSize, 512u);
    EXPECT_EQ(info.scratchSize, 256u);
    // Each instance record takes 64 bytes, so two take 128, and the second begins at byte 64.
    ASSERT_EQ(info.instancesBufferData.size(), 128u);
    VkAccelerationStructureInstanceKHR first;
    memcpy(&first, info.instancesBufferData.data(), sizeof(first));
    EXPECT_EQ(first.instanceCustomIndex, 0x234567u);
    EXPECT_EQ(first.mask, 0xFFu);
    EXPECT_EQ(first.instanceShaderBindingTableRecordOffset, 3u);
    EXPECT_EQ(first.flags, uint32_t(VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR));
    EXPECT_EQ(first.accelerationStructureReference, 0xABC100u);
    EXPECT_EQ(first.transform.matrix[0][0], 1.0f);
    EXPECT_EQ(first.transform.matrix[0][3], 5.0f);
    VkAccelerationStructureInstanceKHR second;
    memcpy(&second, info.instancesBufferData.data() + 64, sizeof(second));
    EXPECT_EQ(second.accelerationStructureReference, 0xABC000u);
}

VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtProperties(uint32_t handleSize, uint32_t handleAlignment,
                                                             uint32_t baseAlignment) {
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR properties = {};
    properties.shaderGroupHandleSize = handleSize;
    properties.shaderGroupHandleAlignment = handleAlignment;
    properties.shaderGroupBaseAlignment = baseAlignment;
    return properties;
}

TEST_F(RaytracingPrep, ShaderBindingTableLayout) {
    // The expected stride comes from rounding twice, first to the handle alignment and then to the
    // base alignment. With {20, 16, 0}, 20 becomes 32 and the second step changes nothing.
    const struct {
        uint32_t handleSize, handleAlignment, baseAlignment;
        uint32_t expectedStride;
    } cases[] = {
        {32, 32, 64, 64}, // handle size, then base alignment
        {12, 8, 32, 32},  // 12 -> 16 -> 32
        {32, 32, 32, 32},
        {20, 16, 0, 32}, // no base alignment: only the handle alignment
    };
    for (const auto& c : cases) {
        RenderShaderBindingGroups groups;
        groups.rayGen.pipelineProgramIndices = {0};
        // The indices are out of order so that a table filled in pipeline order would fail: record
        // 1 must hold the handle of group 2, and record 2 that of group 1.
        groups.miss.pipelineProgramIndices = {2, 1};
        groups.hitGroup.pipelineProgramIndices = {3};
        // no callables
        RenderShaderBindingTableInfo table;
        table.groups.callable = {99, 99, 99, 99}; // an empty group is reset
        prepareShaderBindingTable(VK_NULL_HANDLE, VK_NULL_HANDLE, 4,
                                  rtProperties(c.handleSize, c.handleAlignment, c.baseAlignment), groups,
                                  table);
        SCOPED_TRACE(testing::Message() << "handle " << c.handleSize << " stride " << c.expectedStride);

        EXPECT_EQ(groupHandles.firstGroup, 0u);
        EXPECT_EQ(groupHandles.groupCount, 4u);
        EXPECT_EQ(groupHandles.dataSize, 4u * c.handleSize);
        const uint32_t s = c.expectedStride;
        EXPECT_EQ(table.groups.rayGen.offset, 0u);
        EXPECT_EQ(table.groups.rayGen.size, s);
        EXPECT_EQ(table.groups.rayGen.stride, s);
        // The groups follow each other as ray generation, miss, hit. For a stride of 64 they start
        // at 0, 64 and 192, since miss takes two records.
        EXPECT_EQ(table.groups.miss.offset, s);
        EXPECT_EQ(table.groups.miss.size, 2u * s);
        EXPECT_EQ(table.groups.hitGroup.offset, 3u * s);
        EXPECT_EQ(table.groups.hitGroup.size, s);
        EXPECT_EQ(table.groups.hitGroup.startIndex, 0u);
        EXPECT_EQ(table.groups.callable.offset, 0u);
        EXPECT_EQ(table.groups.callable.size, 0u);
        EXPECT_EQ(table.groups.callable.stride, 0u);
        EXPECT_EQ(table.groups.callable.startIndex, 0u);

        const uint64_t total = 4u * s;
        // The buffer size is rounded up to 256: a stride of 32 gives 128 bytes of records and 128
        // of padding, a stride of 64 exactly 256 and no padding.
        ASSERT_EQ(table.tableBufferData.size(), (total + 255) / 256 * 256);
        // Record r holds the handle of its program, and zeros after the handle.
        const uint8_t expectedGroup[4] = {0, 2, 1, 3};
        for (uint32_t r = 0; r < 4; r++) {
            for (uint32_t b = 0; b < s; b++) {
                // With a 12-byte handle and a stride of 32, record 1 has 0x12 in bytes 32 to 43
                // and zeros in bytes 44 to 63.
                const uint8_t expected = b < c.handleSize ? uint8_t(0x10 + expectedGroup[r]) : 0;
                ASSERT_EQ(table.tableBufferData[r * s + b], expected) << "record " << r << " byte " << b;
            }
        }
        for (size_t b = total; b < table.tableBufferData.size(); b++) {
            ASSERT_EQ(table.tableBufferData[b], 0) << "padding byte " << b;
        }
    }
}

TEST_F(RaytracingPrep, FailedHandleFetchLeavesTheTableUnchanged) {
    RenderShaderBindingGroups groups;
    groups.rayGen.pipelineProgramIndices = {0};
    RenderShaderBindingTableInfo table;
    table.tableBufferData = {1, 2, 3};
    table.groups.rayGen = {7, 8, 9, 10};
    groupHandles.answer = VK_ERROR_OUT_OF_HOST_MEMORY;

    testing::internal::CaptureStderr();
    prepareShaderBindingTable(VK_NULL_HANDLE, VK_NULL_HANDLE, 1, rtProperties(32, 32, 64), groups, table);
    const std::string err = testing::internal::GetCapturedStderr();

    // VK_ERROR_OUT_OF_HOST_MEMORY is -1, which printed as an unsigned 32-bit hexadecimal number is
    // 0xFFFFFFFF.
    EXPECT_EQ(err, "vkGetRayTracingShaderGroupHandlesKHR failed with error code 0xFFFFFFFF.\n");
    EXPECT_EQ(table.tableBufferData, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(table.groups.rayGen.offset, 7u);
    EXPECT_EQ(table.groups.rayGen.size, 8u);
    EXPECT_EQ(table.groups.rayGen.stride, 9u);
    EXPECT_EQ(table.groups.rayGen.startIndex, 10u);
}

TEST_F(RaytracingPrep, ProgramIndexOutsideThePipelineLeavesItsRecordZero) {
    RenderShaderBindingGroups groups;
    groups.rayGen.pipelineProgramIndices = {0};
    groups.miss.pipelineProgramIndices = {5}; // the pipeline has two groups
    RenderShaderBindingTableInfo table;
    prepareShaderBindingTable(VK_NULL_HANDLE, VK_NULL_HANDLE, 2, rtProperties(32, 32, 32), groups, table);
    ASSERT_EQ(table.tableBufferData.size(), 256u);
    EXPECT_EQ(table.tableBufferData[0], 0x10);
    // An index without a matching group still takes up a record, so the layout is the same as for
    // a valid one: miss starts after one 32-byte record, and 2 * 32 = 64 bytes are rounded up to
    // 256.
    EXPECT_EQ(table.groups.miss.offset, 32u);
    EXPECT_EQ(table.tableBufferData[32], 0);
}

} // namespace
