// Feeds the frame state the way the display-list side does: state changes of the signal and
// display processors with their attribute marks, colour images that open framebuffer pairs,
// projections, triangles and rectangles, S2D commands. Tests read as short display lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Lumo/application_configurations.h"
#include "Lumo/interpreter.h"
#include "Lumo/present_queue.h"
#include "Lumo/state.h"
#include "Lumo/user_configuration.h"
#include "Lumo/workload_queue.h"

namespace lumo_test {

class FrameStateDriver {
public:
    // The interpreter identifies microcode against `database` (which outlives the driver).
    explicit FrameStateDriver(const Lumo::GBIDatabase& database = Lumo::GBIDatabase::builtIn())
        : interpreter(database), state(rdram.data(), &readable, &miInterrupt, nullptr) {
        Lumo::State::SetupRecord record;
        record.workloadQueue = &queue;
        record.presentQueue = &presents;
        record.interpreter = &interpreter;
        record.emulatorConfig = &emulatorConfig;
        record.enhancementConfig = &enhancementConfig;
        record.userConfig = &userConfig;
        state.setup(record);
        interpreter.setState(&state);
    }

    Lumo::Workload& workload() { return queue.writeWorkload(); }
    Lumo::RSP& rsp() { return *state.rsp; }
    Lumo::RDP& rdp() { return *state.rdp; }
    void mark(Lumo::DrawAttribute attribute) { state.updateDrawStatusAttribute(attribute); }

    // G_SETCIMG: a new image closes the running pair and opens one at the next draw.
    void colorImage(uint32_t address, uint8_t fmt = 0, uint8_t siz = 2, uint16_t width = 320) {
        rdp().colorImage = {address, fmt, siz, width};
        rdp().colorImageChanged = true;
    }
    // The signal processor's projection check before it draws with a transform.
    void projection(int32_t type, uint32_t transformsIndex = 0) {
        checkImages();
        Lumo::FramebufferPair& pair = state.currentFramebufferPair(false);
        if (!pair.isLastProjection(transformsIndex, type)) {
            state.flush();
            pair.addProjection(transformsIndex, type);
        }
    }
    void triangles(uint32_t count, uint16_t minIndex = 0, uint16_t maxIndex = 2) {
        checkImages();
        if (state.flushIfAttributesChanged()) state.updateDrawStatus();
        Lumo::DrawStatus& s = state.drawStatus;
        s.triangleCount += count;
        s.minIndex = std::min(s.minIndex, minIndex);
        s.maxIndex = std::max(s.maxIndex, maxIndex);
    }
    void rectangle() {
        checkImages();
        if (state.flushIfAttributesChanged()) state.updateDrawStatus();
        state.drawStatus.triangleCount += 2;
        state.drawStatus.minIndex = 0;
        state.drawStatus.maxIndex = 0;
    }

    void combine(uint32_t low, uint32_t high) {
        rdp().combine[rdp().depths[Lumo::RDP::CombineStack] - 1] = uint64_t(high) << 32 | low;
        mark(Lumo::DrawAttribute::Combine);
    }
    void otherMode(uint32_t high, uint32_t low) {
        rdp().otherMode.high = high;
        rdp().otherMode.low = low;
        mark(Lumo::DrawAttribute::OtherMode);
    }
    void primColor(float r, float g, float b, float a) {
        rdp().primColor[rdp().depths[Lumo::RDP::PrimColorStack] - 1] = {r, g, b, a};
        mark(Lumo::DrawAttribute::PrimColor);
    }
    void envColor(float r, float g, float b, float a) {
        rdp().envColor[rdp().depths[Lumo::RDP::EnvColorStack] - 1] = {r, g, b, a};
        mark(Lumo::DrawAttribute::EnvColor);
    }
    void geometryMode(uint32_t mode) {
        rsp().geometryMode() = mode;
        mark(Lumo::DrawAttribute::GeometryMode);
    }
    // Light i (console byte order); the ambient light is at index `count`.
    void light(int i, uint8_t r, uint8_t g, uint8_t b, int8_t x, int8_t y, int8_t z, bool point = false) {
        uint8_t* l = rsp().lights[i];
        l[0] = r;
        l[1] = g;
        l[2] = b;
        l[3] = point ? 1 : 0;
        l[8] = uint8_t(x);
        l[9] = uint8_t(y);
        l[10] = uint8_t(z);
    }
    void lightCount(int32_t count) {
        rsp().lightCount = count;
        mark(Lumo::DrawAttribute::Lights);
    }
    void tile(int slot, const Lumo::TileDescriptor& descriptor) {
        rdp().tiles[slot] = descriptor;
        mark(Lumo::DrawAttribute::Texture);
    }
    void texture(uint8_t on, uint8_t tile, uint8_t levels) {
        state.drawStatus.textureOn = on;
        state.drawStatus.textureTile = tile;
        state.drawStatus.textureLevels = levels;
        mark(Lumo::DrawAttribute::Texture);
    }
    void load() {
        workload().drawData.loadOperations.push_back({});
        mark(Lumo::DrawAttribute::Texture);
    }
    void fullSyncFlush() { state.flush(); }
    // A fill rectangle (10.2, lower right exclusive) as the display processor draws one: a
    // Rectangle projection, one draw with that rectangle, the pair's draw areas grown.
    void fillRectangle(const Lumo::FixedRect& rect, bool writesDepth = false) {
        projection(Lumo::Projection::Rectangle);
        rectangle();
        state.drawStatus.rectangle.merge(rect);
        Lumo::FramebufferPair& pair = state.currentFramebufferPair(false);
        pair.drawRect.merge(rect);
        pair.drawColorRect.merge(rect);
        if (writesDepth) pair.drawDepthRect.merge(rect);
    }

    // Every draw call of the workload, in order.
    std::vector<Lumo::DrawCall> drawCalls() {
        std::vector<Lumo::DrawCall> calls;
        Lumo::Workload& w = workload();
        for (uint32_t p = 0; p < w.fbPairCount; ++p) {
            const Lumo::FramebufferPair& pair = w.fbPairs[p];
            for (uint32_t j = 0; j < pair.projectionCount; ++j) {
                const Lumo::Projection& projection = pair.projections[j];
                calls.insert(calls.end(), projection.drawCalls.begin(),
                             projection.drawCalls.begin() + projection.drawCallCount);
            }
        }
        return calls;
    }

    std::vector<uint8_t> rdram = std::vector<uint8_t>(8 << 20);
    std::atomic<uint64_t> readable{8 << 20};
    uint32_t miInterrupt = 0;
    Lumo::WorkloadQueue queue;
    Lumo::PresentQueue presents; // no thread: requests stay in the ring
    Lumo::Interpreter interpreter;
    Lumo::EmulatorConfiguration emulatorConfig;
    Lumo::EnhancementConfiguration enhancementConfig;
    Lumo::UserConfiguration userConfig;
    Lumo::State state;

private:
    // The draw paths' image check: a changed colour or depth image closes the pair.
    void checkImages() {
        Lumo::RDP& r = rdp();
        if (!r.colorImageChanged && !r.depthImageChanged) return;
        state.flush();
        const Lumo::RDPImage& image = r.colorImage;
        workload().addFramebufferPair(image.address, image.fmt, image.siz, image.width, r.depthImageAddress);
        r.colorImageChanged = r.depthImageChanged = false;
        mark(Lumo::DrawAttribute::FramebufferChange);
    }
};

} // namespace lumo_test
