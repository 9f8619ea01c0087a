// Header-side helpers that assemble descriptor-set and pipeline-layout descriptions.
//
// A class derived from RenderDescriptorSetBase declares its ranges in its constructor with addRange,
// which returns the running descriptor index of the range's first descriptor. The declaration serves
// a pipeline layout on its own; given a device, create() also makes the set so that callers can bind
// resources by those indices.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "varnel/render_interface.h"

namespace varnel {

class RenderDescriptorSetBase {
public:
    RenderDescriptorSetBase() = default;
    RenderDescriptorSetBase(const RenderDescriptorSetBase&) = delete;
    RenderDescriptorSetBase& operator=(const RenderDescriptorSetBase&) = delete;
    virtual ~RenderDescriptorSetBase() = default;

    // Declares a range; immutableSampler, when given, is used for every descriptor of the range.
    uint32_t addRange(RenderDescriptorRangeType type, uint32_t count, uint32_t binding,
                      const RenderSampler* immutableSampler = nullptr) {
        RenderDescriptorRange range;
        range.type = type;
        range.count = count;
        range.binding = binding;
        if (immutableSampler != nullptr) {
            // The deque keeps earlier entries in place, so the ranges may point into it.
            const size_t first = samplerStorage_.size();
            for (uint32_t i = 0; i < count; i++) {
                samplerStorage_.push_back(immutableSampler);
            }
            range.immutableSampler = &samplerStorage_[first];
        }
        ranges_.push_back(range);
        const uint32_t index = descriptorCount_;
        descriptorCount_ += count;
        return index;
    }

    // Declares the last range unbounded: the created set uses `capacity` as its variable count.
    uint32_t addUnboundedRange(RenderDescriptorRangeType type, uint32_t capacity, uint32_t binding) {
        const uint32_t index = addRange(type, capacity, binding);
        lastRangeIsBoundless_ = true;
        boundlessRangeSize_ = capacity;
        return index;
    }

    // Valid while this object lives and declares no further range.
    RenderDescriptorSetDesc getDesc() const {
        RenderDescriptorSetDesc desc;
        desc.descriptorRanges = ranges_.data();
        desc.descriptorRangesCount = uint32_t(ranges_.size());
        desc.lastRangeIsBoundless = lastRangeIsBoundless_;
        desc.boundlessRangeSize = boundlessRangeSize_;
        return desc;
    }

    const std::vector<RenderDescriptorRange>& getRanges() const { return ranges_; }
    uint32_t getDescriptorCount() const { return descriptorCount_; }

    // Null until created on a device (or when the device's creation failed).
    RenderDescriptorSet* get() const { return descriptorSet_.get(); }

protected:
    // Called by derived constructors after the last addRange; does nothing without a device.
    void create(RenderDevice* device) {
        if (device != nullptr) {
            descriptorSet_ = device->createDescriptorSet(getDesc());
        }
    }

private:
    std::vector<RenderDescriptorRange> ranges_;
    std::deque<const RenderSampler*> samplerStorage_;
    std::unique_ptr<RenderDescriptorSet> descriptorSet_;
    uint32_t descriptorCount_ = 0;
    bool lastRangeIsBoundless_ = false;
    uint32_t boundlessRangeSize_ = 0;
};

// Gathers push-constant ranges and descriptor-set declarations into a pipeline-layout description.
// The declarations must outlive every create() call; one builder may create several layouts.
class RenderPipelineLayoutBuilder {
public:
    void addPushConstant(uint32_t offset, uint32_t size, RenderShaderStageFlags stageFlags) {
        RenderPushConstantRange range;
        range.index = uint32_t(pushConstantRanges_.size());
        range.offset = offset;
        range.size = size;
        range.stageFlags = stageFlags;
        pushConstantRanges_.push_back(range);
    }

    // Returns the set index of the declaration.
    uint32_t addDescriptorSet(const RenderDescriptorSetDesc& desc) {
        setDescs_.push_back(desc);
        return uint32_t(setDescs_.size() - 1);
    }
    uint32_t addDescriptorSet(const RenderDescriptorSetBase& set) { return addDescriptorSet(set.getDesc()); }

    RenderPipelineLayoutDesc getDesc() const {
        RenderPipelineLayoutDesc desc;
        desc.pushConstantRanges = pushConstantRanges_.empty() ? nullptr : pushConstantRanges_.data();
        desc.pushConstantRangesCount = uint32_t(pushConstantRanges_.size());
        desc.descriptorSetDescs = setDescs_.empty() ? nullptr : setDescs_.data();
        desc.descriptorSetDescsCount = uint32_t(setDescs_.size());
        return desc;
    }

    std::unique_ptr<RenderPipelineLayout> create(RenderDevice* device) const {
        return device->createPipelineLayout(getDesc());
    }

private:
    std::vector<RenderPushConstantRange> pushConstantRanges_;
    std::vector<RenderDescriptorSetDesc> setDescs_;
};

} // namespace varnel
