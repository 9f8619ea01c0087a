// Preparation of acceleration-structure builds and shader binding tables.
#include <cstdio>
#include <cstring>

#include "varnel/vulkan_device.h"
#include "varnel/vulkan_translate.h"

namespace varnel {

namespace {

// Rounds up to a multiple of alignment: for 33 and 32, (33 + 31) / 32 * 32 gives 64. Division
// instead of bit masking makes it work for alignments that are not powers of two, and an alignment
// of 0 leaves the value as it is.
uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// An unset reference gives 0, whatever its offset says.
uint64_t deviceAddressOf(const RenderBufferReference& reference) {
    return reference.ref != nullptr ? reference.ref->getDeviceAddress() + reference.offset : 0;
}

// The two hints are carried over independently. Vulkan does not allow both on one build, so
// callers should set at most one.
VkBuildAccelerationStructureFlagsKHR buildFlags(bool preferFastBuild, bool preferFastTrace) {
    VkBuildAccelerationStructureFlagsKHR flags = 0;
    if (preferFastBuild) flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    if (preferFastTrace) flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    return flags;
}

// Per-thread scratch arrays, reused between calls.
thread_local std::vector<VkAccelerationStructureGeometryKHR> geometryScratch;
// Runs parallel to geometryScratch: entry i is the triangle count of geometry i, as the size query
// expects.
thread_local std::vector<uint32_t> primitiveCountScratch;
// Holds the pipeline's group handles packed without padding, before they are spread out into table
// records.
thread_local std::vector<uint8_t> groupHandleScratch;

} // namespace

// Describes each mesh as one triangle geometry, asks the driver how much memory a build needs, and
// stores both in buildInfo. Existing contents of buildInfo's fields set here are replaced.
void prepareBottomLevelASBuild(VkDevice device, RenderBottomLevelASBuildInfo& buildInfo,
                               const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                               bool preferFastBuild, bool preferFastTrace) {
    // The arrays keep their contents from the previous call on this thread, so they are emptied
    // first; their capacity is reused.
    geometryScratch.clear();
    primitiveCountScratch.clear();
    uint32_t totalPrimitives = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        VkAccelerationStructureGeometryKHR geometry = {};
        geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
        geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        // Makes the any-hit shader run at most once per primitive for a ray. Without the flag an
        // implementation may run it more often.
        geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
        // Opaque geometry skips any-hit shaders during traversal.
        if (mesh.isOpaque) {
            geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
        }
        VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
        triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
        triangles.vertexFormat = toVulkanFormat(mesh.vertexFormat);
        if (mesh.vertexBuffer.ref != nullptr) {
            triangles.vertexData.deviceAddress = deviceAddressOf(mesh.vertexBuffer);
        }
        triangles.vertexStride = mesh.vertexStride;
        triangles.maxVertex = mesh.vertexCount - 1;
        uint32_t primitiveCount;
        // The index buffer decides how triangles are counted: 36 indices give 12 triangles, and
        // without an index buffer 36 vertices do. A remainder is dropped, so 10 indices give 3.
        if (mesh.indexBuffer.ref != nullptr) {
            triangles.indexType = toVulkanIndexType(mesh.indexFormat);
            triangles.indexData.deviceAddress = deviceAddressOf(mesh.indexBuffer);
            primitiveCount = mesh.indexCount / 3;
        } else {
            triangles.indexType = VK_INDEX_TYPE_NONE_KHR;
            primitiveCount = mesh.vertexCount / 3;
        }
        geometryScratch.push_back(geometry);
        primitiveCountScratch.push_back(primitiveCount);
        totalPrimitives += primitiveCount;
    }

    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.geometryCount = meshCount;
    // The pointer is taken after the loop because push_back may move the array.
    geometryInfo.pGeometries = geometryScratch.data();

    VkAccelerationStructureBuildSizesInfoKHR sizes = {};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    // The sizes depend on formats, counts and flags, so a later build has to use the same
    // description to fit into them.
    vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR,
                                            &geometryInfo, primitiveCountScratch.data(), &sizes);

    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = totalPrimitives;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    // Rounded up to a multiple of the alignment. If that were 256, a size of 1000 would become
    // 1024.
    buildInfo.scratchSize = alignUp(sizes.buildScratchSize, VulkanAccelerationStructureSizeAlignment);
    buildInfo.accelerationStructureSize =
        alignUp(sizes.accelerationStructureSize, VulkanAccelerationStructureSizeAlignment);
    const size_t byteCount = geometryScratch.size() * sizeof(VkAccelerationStructureGeometryKHR);
    // The geometry records are copied out as raw bytes because the scratch array is overwritten by
    // the next call on this thread. They refer to buffers by device address, so the copy does not
    // depend on the caller's mesh array.
    buildInfo.buildData.resize(byteCount);
    if (byteCount > 0) {
        memcpy(buildInfo.buildData.data(), geometryScratch.data(), byteCount);
    }
}

// Packs the instances into the layout the GPU reads and queries sizes for a structure over that
// many instances. With zero instances the record buffer is empty and the query still runs.
void prepareTopLevelASBuild(VkDevice device, RenderTopLevelASBuildInfo& buildInfo,
                            const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                            bool preferFastBuild, bool preferFastTrace) {
    // The records are read by the GPU with a fixed 64-byte stride, so a differing layout has to
    // stop the build.
    static_assert(sizeof(VkAccelerationStructureInstanceKHR) == 64);
    buildInfo.instancesBufferData.resize(size_t(instanceCount) * sizeof(VkAccelerationStructureInstanceKHR));
    for (uint32_t i = 0; i < instanceCount; i++) {
        const RenderTopLevelASInstance& instance = instances[i];
        VkAccelerationStructureInstanceKHR record = {};
        // Copies 48 bytes, three rows of four floats. The source matrix must already be in
        // Vulkan's row-major 3x4 order, as nothing is transposed.
        memcpy(record.transform.matrix, instance.transform.m, sizeof(record.transform.matrix));
        // Custom index and table offset are 24-bit fields, mask and flags 8-bit ones. The masks
        // spell out the truncation: an ID of 0x1000001 is stored as 1.
        record.instanceCustomIndex = instance.instanceID & 0xFFFFFFu;
        record.mask = instance.instanceMask & 0xFFu;
        record.instanceShaderBindingTableRecordOffset =
            instance.instanceContributionToHitGroupIndex & 0xFFFFFFu;
        record.flags = instance.flags & 0xFFu;
        // An instance without a bottom-level structure gets reference 0, which Vulkan treats as
        // inactive, so rays pass it by.
        record.accelerationStructureReference = deviceAddressOf(instance.bottomLevelAS);
        // Goes through memcpy because the destination is a plain byte array.
        memcpy(buildInfo.instancesBufferData.data() + size_t(i) * sizeof(record), &record, sizeof(record));
    }

    VkAccelerationStructureGeometryKHR geometry = {};
    geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The instances lie one after another as records, not as an array of pointers to them. Their
    // address is left unset here, since the size query does not need it.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;

    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    // A top-level structure has exactly one geometry in Vulkan; the instances are its primitives,
    // which is why instanceCount is passed as the primitive count below.
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;

    VkAccelerationStructureBuildSizesInfoKHR sizes = {};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR,
                                            &geometryInfo, &instanceCount, &sizes);

    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = alignUp(sizes.buildScratchSize, VulkanAccelerationStructureSizeAlignment);
    buildInfo.accelerationStructureSize =
        alignUp(sizes.accelerationStructureSize, VulkanAccelerationStructureSizeAlignment);
}

// Lays out the four regions of a shader binding table, ray generation, miss, hit and callable, and
// fills them with the pipeline's group handles. The first pass assigns offsets and the second
// copies handles, because the buffer can be sized only once the total is known.
void prepareShaderBindingTable(VkDevice device, VkPipeline pipeline, uint32_t groupCount,
                               const VkPhysicalDeviceRayTracingPipelinePropertiesKHR& properties,
                               const RenderShaderBindingGroups& groups,
                               RenderShaderBindingTableInfo& tableInfo) {
    const uint32_t handleSize = properties.shaderGroupHandleSize;
    groupHandleScratch.resize(size_t(handleSize) * groupCount);
    const VkResult result = vkGetRayTracingShaderGroupHandlesKHR(
        device, pipeline, 0, groupCount, groupHandleScratch.size(), groupHandleScratch.data());
    // On failure tableInfo is left exactly as the caller passed it.
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkGetRayTracingShaderGroupHandlesKHR failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        return;
    }

    // The stride must satisfy the handle alignment and each region's start the base alignment.
    // Rounding each record to both covers the two rules, as regions are then whole multiples of
    // it. A 32-byte handle with alignments of 32 and 64 takes 64 bytes.
    const uint64_t recordSize = alignUp(alignUp(handleSize, properties.shaderGroupHandleAlignment),
                                        properties.shaderGroupBaseAlignment);
    // Source and target arrays list the groups in the same order, so index g names the same group
    // in both.
    const RenderShaderBindingGroup* sourceGroups[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup,
                                                       &groups.callable};
    RenderShaderBindingGroupInfo* targetGroups[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss,
                                                     &tableInfo.groups.hitGroup, &tableInfo.groups.callable};
    uint64_t total = 0;
    for (int g = 0; g < 4; g++) {
        const size_t programCount = sourceGroups[g]->pipelineProgramIndices.size();
        RenderShaderBindingGroupInfo& info = *targetGroups[g];
        if (programCount == 0) {
            // An empty group takes no space, and resetting it clears values left from an earlier
            // table.
            info = {0, 0, 0, 0};
            continue;
        }
        // Regions follow one another without gaps. With 64-byte records, one ray generation and
        // two miss programs give offsets 0 and 64, and a total of 192.
        info.offset = total;
        info.size = programCount * recordSize;
        info.stride = static_cast<uint32_t>(recordSize);
        info.startIndex = 0;
        total += info.size;
    }

    // Zero-filling clears bytes from an earlier use of tableInfo and pads the space behind each
    // handle.
    tableInfo.tableBufferData.assign(alignUp(total, VulkanShaderBindingTableSizeAlignment), 0);
    for (int g = 0; g < 4; g++) {
        const std::vector<uint32_t>& programs = sourceGroups[g]->pipelineProgramIndices;
        const RenderShaderBindingGroupInfo& info = *targetGroups[g];
        for (size_t i = 0; i < programs.size(); i++) {
            const uint32_t groupIndex = programs[i];
            if (groupIndex >= groupCount) {
                continue; // not a group of this pipeline: the record stays zero
            }
            // The source is packed at handleSize and the target spaced at the stride, so the two
            // offsets advance differently. Several records may name the same pipeline group and
            // then hold the same handle.
            memcpy(tableInfo.tableBufferData.data() + info.offset + i * info.stride,
                   groupHandleScratch.data() + size_t(groupIndex) * handleSize, handleSize);
        }
    }
}

} // namespace varnel
