// The full sync, the framebuffer pair's close, the RAM check before a display list, the
// display-list bookkeeping and the extended values, fed by the display-list test driver with
// render to RAM off.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "../../lumo/framebuffers/fake_native_target.h"
#include "Lumo/buffer_uploader.h"
#include "Lumo/rdp.h"
#include "Lumo/render_worker.h"
#include "Lumo/switches.hpp"
#include "frame_state_driver.h"
#include "recording_device.h"

namespace {

using Lumo::FixedRect;
using Lumo::FramebufferPair;
using Lumo::Projection;
using Lumo::VI;

// Target address of the dummy fill in the upload test at the end.
constexpr uint32_t Buffer = 0x200000;

struct Driver : lumo_test::FrameStateDriver {
    Driver() { emulatorConfig.framebufferRenderToRAM = false; }

    // The host's dummy fill workload through the display processor.
    void dummyFill(uint32_t address) { Lumo::runDummyFillWorkload(state, address); }
    // Register values for a 320-pixel-wide 16-bit picture. The origin lies one row, 320 * 2 = 640
    // bytes, past the buffer, and fbAddress() is expected to take that back. Horizontally 0x2EC -
    // 0x6C = 640 units at a scale of 0x200 / 1024 = 0.5 give 320 pixels; vertically 0x1FF - 0x25 =
    // 474 half lines give 237 rows.
    VI viAt(uint32_t address) const {
        VI vi;
        vi.status = 0x2;
        vi.origin = address + 640;
        vi.width = 320;
        vi.hStart = 0x006C02EC;
        vi.vStart = 0x002501FF;
        vi.xScale = 0x200;
        vi.yScale = 0x400;
        return vi;
    }
    // Emulated RAM keeps each 32-bit word in reversed byte order, so a byte address is XORed with
    // 3. Address 0x10000A, for instance, lands at index 0x100009.
    void poke(uint32_t address, uint8_t value) { rdram[address ^ 3] = value; }
};

TEST(LumoFullSync, AnEmptyFullSyncStillSubmitsAndPendingOperationsGetAPair) {
    Driver d;
    // Nothing was drawn, yet a workload is submitted: it takes slot 0 of the queue and id 1, with
    // no pair in it.
    d.state.fullSync();
    EXPECT_EQ(d.queue.workloads[0].fbPairCount, 0u);
    EXPECT_EQ(d.queue.workloads[0].workloadId, 1u);
    // Operations pending with no pair: a pair for the display processor's colour image.
    d.rdp().colorImage = {0x300000, 0, 2, 320};
    // With no pair open, the pair to be created can take its addresses just from the display
    // processor's image registers, so both are set to values the checks can recognise.
    d.rdp().depthImageAddress = 0x380000;
    d.state.pendingOperations.push_back(Lumo::FramebufferOperation::makeWriteChanges(0x300000, 4));
    d.state.pendingDiscardedAddresses.push_back(0x340000);
    d.state.fullSync();
    const Lumo::Workload& w = d.queue.workloads[1];
    ASSERT_EQ(w.fbPairCount, 1u);
    EXPECT_EQ(w.fbPairs[0].colorAddress, 0x300000u);
    EXPECT_EQ(w.fbPairs[0].depthAddress, 0x380000u);
    ASSERT_EQ(w.fbPairs[0].startOperations.size(), 1u);
    EXPECT_EQ(w.fbPairs[0].discardedFramebuffers, std::vector<uint32_t>{0x340000});
    // The operations moved into the pair. Left in the pending list, they would be attached again
    // to a later pair.
    EXPECT_TRUE(d.state.pendingOperations.empty());
}

TEST(LumoFullSync, ClosingAPairSizesAndStampsItsFramebuffers) {
    Driver d;
    // A one-row colour area: only its pixels count, and no depth.
    d.colorImage(0x100000, 0, 2, 320);
    // Rectangle coordinates are in quarter pixels: 40 by 4 is 10 pixels by one row. At two bytes a
    // pixel that makes 20 bytes, where an area of several rows counts full rows of the image.
    d.fillRectangle(FixedRect(0, 0, 40, 4));
    d.state.submitFramebufferPair(FramebufferPair::ColorImageChanged);
    const Lumo::Framebuffer* a = d.state.framebufferManager.find(0x100000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ramCheckBytes, 20u); // 10 pixels of one row
    EXPECT_TRUE(d.workload().fbPairs[0].colorChanged);
    EXPECT_TRUE(d.workload().fbPairs[0].syncRequired);
    // Closing raises both image-changed marks, so drawing that follows goes to a new pair even if
    // no new image is set.
    EXPECT_TRUE(d.rdp().colorImageChanged);
    EXPECT_TRUE(d.rdp().depthImageChanged);
    // Closed: a second close does nothing.
    d.state.submitFramebufferPair(FramebufferPair::DepthImageChanged);
    // The second call passed another reason; the first one must still stand.
    EXPECT_EQ(d.workload().fbPairs[0].flushReason, uint32_t(FramebufferPair::ColorImageChanged));

    // A fill pair of the depth image, then a pair that writes depth there: the first gets its
    // depth-clears bit, the depth framebuffer its bytes, format 5 and the same stamp.
    d.colorImage(0x180000, 0, 2, 320);
    d.otherMode(0x382C30, 0);
    // 1280 by 960 quarter pixels is the full 320 by 240 picture, which gives the 153,600 bytes
    // checked below.
    d.fillRectangle(FixedRect(0, 0, 1280, 960));
    d.fullSyncFlush(); // the display processor cuts the draw before it closes the pair
    d.state.submitFramebufferPair(FramebufferPair::ColorImageChanged);
    d.colorImage(0x100000, 0, 2, 320);
    // The depth image now points at the buffer the previous pair filled as a colour image. This is
    // the usual way to clear depth, and it is recognised when this later pair closes.
    d.rdp().depthImageAddress = 0x180000;
    d.otherMode(0, 0x30); // depth compare and update
    d.fillRectangle(FixedRect(0, 0, 1280, 960), true);
    d.fullSyncFlush();
    d.state.submitFramebufferPair(FramebufferPair::ColorImageChanged);
    const Lumo::Workload& w = d.workload();
    ASSERT_EQ(w.fbPairCount, 3u);
    // Pair 1 was already closed when this bit was set on it: the close of pair 2 reaches back to
    // the pair that filled its depth image.
    EXPECT_EQ(w.fbPairs[1].flags & 1, 1);
    const Lumo::Framebuffer* depth = d.state.framebufferManager.find(0x180000);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->fmt, 5);
    EXPECT_EQ(depth->ramCheckBytes, 153600u);
    // Colour and depth written by one pair share a stamp, so neither looks newer than the other.
    EXPECT_EQ(depth->modificationStamp, d.state.framebufferManager.find(0x100000)->modificationStamp);
    EXPECT_EQ(d.state.framebufferManager.find(0x100000)->ramCheckBytes, 153600u);
}

// Without a drawn area there is nothing to size, so no framebuffer is created and no sync is
// needed. The pending operation must still reach the pair, or it would be lost.
TEST(LumoFullSync, APairWithoutColourAreaLooksUpNothing) {
    Driver d;
    d.colorImage(0x100000);
    d.projection(Projection::Rectangle);
    d.rectangle(); // no area
    d.state.pendingOperations.push_back(Lumo::FramebufferOperation::makeWriteChanges(0x100000, 1));
    d.state.submitFramebufferPair(FramebufferPair::ColorImageChanged);
    EXPECT_TRUE(d.state.framebufferManager.framebuffers().empty());
    EXPECT_FALSE(d.workload().fbPairs[0].syncRequired);
    EXPECT_EQ(d.workload().fbPairs[0].startOperations.size(), 1u);
}

TEST(LumoFullSync, FlushReasonTexts) {
    const char* expected[] = {"No valid reason provided.",
                              "The next framebuffer pair samples from this color image.",
                              "The next framebuffer pair samples from this depth image.",
                              "The color image was changed.",
                              "The depth image was changed.",
                              "All display lists were processed.",
                              "No valid reason provided."};
    // Runs one past the last real reason. Reason 0 and values from 6 upwards share the fallback
    // text, up to the largest unsigned value.
    for (uint32_t r = 0; r < 7; ++r)
        EXPECT_STREQ(FramebufferPair::flushReasonText(r), expected[r]) << r;
    EXPECT_STREQ(FramebufferPair::flushReasonText(0xFFFFFFFF), "No valid reason provided.");
}

// A pair is held back just when its single draw is a rectangle whose active blend cycle has A 3, M
// 2 and B 1 with P 0. How many blend cycles are active depends on the mode: one-cycle has none
// without force blend and one with it, two-cycle has one and two, and fill has none.
TEST(LumoFullSync, PresentableUnlessALoneRectangleBlendsThreeTwoOne) {
    struct Case {
        const char* name;
        int32_t type;
        uint32_t high, low;
        int draws;
        bool presentable;
    };
    // In 0x0C840000 the first cycle's fields read A 3 (bits 26-27), M 2 (bits 22-23) and B 1 (bits
    // 18-19). 0x03210000 holds the same numbers in the second cycle's fields, two bits lower, and
    // 0x4000 is force blend. 0x0C800000 has B 0 and so does not match.
    const Case cases[] = {
        {"two draws", Projection::Rectangle, 0x000000, 0x0C840000, 2, true},
        {"one-cycle, no force blend: no blend cycle", Projection::Rectangle, 0x000000, 0x0C840000, 1, true},
        {"one-cycle, force blend, cycle 0 is 3,2,1", Projection::Rectangle, 0x000000, 0x0C844000, 1, false},
        {"two-cycle, cycle 0 is 3,2,1", Projection::Rectangle, 0x100000, 0x0C840000, 1, false},
        {"two-cycle, force blend, cycle 1 is 3,2,1", Projection::Rectangle, 0x100000, 0x03214000, 1, false},
        {"two-cycle without force blend: one blend cycle, cycle 1 not read", Projection::Rectangle, 0x100000,
         0x03210000, 1, true},
        {"another blender", Projection::Rectangle, 0x100000, 0x0C800000, 1, true},
        {"not a rectangle", Projection::Orthographic, 0x100000, 0x0C840000, 1, true},
        {"fill cycle", Projection::Rectangle, 0x300000, 0x0C844000, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        d.colorImage(0x100000);
        d.otherMode(c.high, c.low);
        d.projection(c.type);
        for (int i = 0; i < c.draws; ++i) {
            d.rectangle();
            // The flush inside the loop makes each rectangle a draw call of its own; left pending,
            // two rectangles without a change between them would merge into one call.
            d.fullSyncFlush();
            d.mark(Lumo::DrawAttribute::OtherMode);
        }
        EXPECT_EQ(d.workload().fbPairs[0].isPresentable(), c.presentable);
    }
}

// The full sync first copies the values into the workload and then resets them. In the other order
// the workload would receive the defaults, so each setter here gets a value that differs from its
// default.
TEST(LumoFullSync, ExtendedValuesAreCopiedAndResetAtEveryFullSync) {
    Driver d;
    const Lumo::State::ExtendedValues defaults;
    EXPECT_EQ(defaults.screenVector, (Lumo::float2{8092.0f, 8092.0f}));
    // The vector is in quarter units, so -40 and 1000 arrive in the workload as -10 and 250.
    d.state.setScreenVector(-40, 1000);
    d.state.setDitherNoiseStrength(512.0f / 1024.0f);
    d.state.setRefreshRateOverride(30);
    d.state.setRenderToRAMOverride(0);
    d.state.setDirectAddressing(true);
    d.state.setExtendedOpcode(0x33);
    d.state.extendedModeRun = true;
    // The signal processor's extended state, which the full sync resets as well.
    d.rsp().extendedDrawMode = 2;
    d.rsp().defaultViewportOrigin = 0;
    EXPECT_EQ(d.interpreter.extendedOpcode, 0x33);
    d.state.fullSync();
    const Lumo::Workload& w = d.queue.workloads[0];
    EXPECT_FLOAT_EQ(w.texcoordWrap[0], -10.0f);
    EXPECT_FLOAT_EQ(w.texcoordWrap[1], 250.0f);
    EXPECT_FLOAT_EQ(w.texcoordWrap[2], 0.0f);
    EXPECT_FLOAT_EQ(w.ditherNoiseStrength, 0.5f);
    EXPECT_EQ(w.viRate, 30u);
    // The opcode is kept in the interpreter, outside the extended values, and needs its own reset.
    EXPECT_EQ(d.interpreter.extendedOpcode, 0);
    EXPECT_EQ(d.state.extended.screenVector, (Lumo::float2{8092.0f, 8092.0f}));
    // 0xFFFF means no refresh rate override and -1 no render-to-RAM override. For the latter 0 is
    // a real setting, which is why it cannot serve as the default.
    EXPECT_EQ(d.state.extended.refreshRateOverride, 0xFFFF);
    EXPECT_EQ(d.state.extended.renderToRAMOverride, -1);
    EXPECT_FLOAT_EQ(d.state.extended.ditherNoiseStrength, 1.0f);
    EXPECT_FALSE(d.state.extended.directAddressing);
    EXPECT_FALSE(d.state.extendedModeRun);
    EXPECT_EQ(d.rsp().extendedDrawMode, 0);
    EXPECT_EQ(d.rsp().defaultViewportOrigin, 2048);
    d.state.setExtendedOpcode(0x20);
    d.state.disableExtendedOpcode();
    EXPECT_EQ(d.interpreter.extendedOpcode, 0);
}

// The stack grows as needed, since 100,000 nested calls must come back in reverse order. Popping
// an empty stack gives null, both before the first push and after the last pop.
TEST(LumoFullSync, CallStackHasNoLimitAndPopsNullWhenEmpty) {
    Driver d;
    EXPECT_EQ(d.state.popReturnAddress(), nullptr);
    std::vector<uint8_t> list(100000);
    for (size_t i = 0; i < list.size(); ++i)
        d.state.pushReturnAddress(&list[i]);
    // The index is unsigned, so it is tested before it is decremented; the body then sees the last
    // index down to 0.
    for (size_t i = list.size(); i-- > 0;)
        ASSERT_EQ(d.state.popReturnAddress(), &list[i]);
    EXPECT_EQ(d.state.popReturnAddress(), nullptr);
}

TEST(LumoFullSync, DumpRAMWritesAllEightMegabytesOrSaysWhy) {
    Driver d;
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lumo_dump_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "ro");
    // Marks the last byte of the 8 MiB, so a dump that stops short is noticed. The dump keeps the
    // memory layout of the RAM array, and the byte is found in the file under the same XORed
    // index.
    d.rdram[0x7FFFFF ^ 3] = 0x5C;
    ASSERT_TRUE(d.state.dumpRAM(dir / "ram.bin"));
    EXPECT_EQ(std::filesystem::file_size(dir / "ram.bin"), 0x800000u);
    std::ifstream in(dir / "ram.bin", std::ios::binary);
    std::vector<char> bytes(0x800000);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    EXPECT_EQ(uint8_t(bytes[0x7FFFFF ^ 3]), 0x5C);
    ::chmod((dir / "ro").c_str(), 0555);
    testing::internal::CaptureStderr();
    const bool written = d.state.dumpRAM(dir / "ro" / "x");
    const std::string err = testing::internal::GetCapturedStderr();
    ::chmod((dir / "ro").c_str(), 0755);
    // Root may write into a read-only directory, so the failed open can be expected just for other
    // users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(written);
        EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
    }
    testing::internal::CaptureStderr();
    // /dev/full can be opened but refuses the data with a full-disk error. This covers the failure
    // while writing, as opposed to the failed open above.
    EXPECT_FALSE(d.state.dumpRAM("/dev/full"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("failed"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// Runs the check with the switch off and on. Off, a framebuffer with at least a quarter of its
// bytes changed is dropped and one with fewer is updated; on, both are updated.
TEST(LumoFullSync, RAMCheckWritesChangesOrDiscardsAQuarterChangedFramebuffer) {
    for (bool alwaysWrite : {false, true}) {
        SCOPED_TRACE(alwaysWrite);
        Driver d;
        // The fake targets and the test share this log, so uploads stay countable after a
        // framebuffer and its target are gone.
        auto log = std::make_shared<lumo_test::NativeTargetLog>();
        d.state.framebufferManager.setNativeTargetFactory(
            [log] { return std::make_unique<lumo_test::FakeNativeTarget>(log); });
        Lumo::setAlwaysWriteFramebufferRAMChanges(alwaysWrite);
        // Both change 100 pixels (200 bytes): under a quarter of 0x100000's 153,600 RAM-check bytes,
        // a quarter of 0x180000's 800.
        d.state.framebufferManager.get(0x100000, 2, 320, 240).ramCheckBytes = 153600;
        // A quarter of 800 is exactly the 200 changed bytes, so reaching the limit already
        // discards. For the other framebuffer the limit is 38,400 bytes.
        d.state.framebufferManager.get(0x180000, 2, 320, 240).ramCheckBytes = 800;
        // The hashes are the baseline, so they must be taken before the pokes; afterwards the
        // changed bytes would count as known.
        d.state.framebufferManager.computeRAMHashes(d.state.rdram);
        d.poke(0x100000 + 10, 1);
        d.poke(0x180000 + 10, 1);
        // The one poked byte just makes the hash differ. How many pixels changed is what the
        // target reports, here fixed at 100 for each upload.
        log->defaultCount = 100;
        d.state.framebuffersWrittenToRAM = true;
        d.state.checkFramebufferRAMChanges();
        EXPECT_FALSE(d.state.framebuffersWrittenToRAM);
        // Both are uploaded even when one ends up discarded, because the count of changed pixels
        // comes from the upload.
        EXPECT_EQ(log->uploads.size(), 2u);
        // Each framebuffer's RAM image was snapshot for the workload.
        EXPECT_EQ(d.workload().ramSnapshots.entries().size(), 2u);
        size_t writes = d.state.pendingOperations.size();
        if (alwaysWrite) {
            EXPECT_EQ(writes, 2u);
            EXPECT_TRUE(d.state.pendingDiscardedAddresses.empty());
        } else {
            ASSERT_EQ(writes, 1u);
            EXPECT_EQ(d.state.pendingOperations[0].writeChanges.address, 0x100000u);
            EXPECT_EQ(d.state.pendingDiscardedAddresses, std::vector<uint32_t>{0x180000});
            // The discarded framebuffer leaves the manager at once, and its address waits for the
            // next pair to record it.
            EXPECT_EQ(d.state.framebufferManager.find(0x180000), nullptr);
        }
        // Checked once: nothing until the flag is set again.
        d.poke(0x100000 + 20, 2);
        d.state.checkFramebufferRAMChanges();
        EXPECT_EQ(log->uploads.size(), 2u);
        // The switch is set by a free function and outlives the driver, so it goes back to off for
        // the tests that follow.
        Lumo::setAlwaysWriteFramebufferRAMChanges(false);
    }
}

// A full sync with every slot of the ring in use waits for the workload thread to free one.
TEST(LumoFullSync, AFullRingMakesTheFullSyncWait) {
    Driver d;
    d.state.fullSync();
    d.state.fullSync();
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    // The third full sync is expected to block, so it runs on its own thread while the test thread
    // watches for it with a time limit.
    std::thread third([&] {
        d.state.fullSync();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        condition.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // False means the 100 milliseconds passed with the sync still waiting. The predicate also
        // keeps a spurious wake-up from being taken for completion.
        EXPECT_FALSE(condition.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }));
    }
    d.queue.setup(Lumo::WorkloadQueue::Handles{}); // the stand-in thread releases processed workloads
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(condition.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
    }
    // The counter is read after the join, so the thread's writes to the frame state are complete
    // and visible.
    third.join();
    EXPECT_EQ(d.state.workloadCounter, 3u);
}

TEST(LumoFullSync, PresentEarlyShowsTheLastPresentablePairTheVIShowed) {
    Driver d;
    d.enhancementConfig.presentationMode = Lumo::EnhancementConfiguration::PresentEarly;
    // The VI history learns the two buffers.
    d.state.updateScreen(d.viAt(0x100000), false);
    d.state.updateScreen(d.viAt(0x180000), false);
    // Taken after the two VI updates, which make requests of their own, so the difference below
    // counts early presents alone.
    const uint64_t before = d.state.screenUpdateRequests;
    // Each new colour image closes the pair before it, giving three pairs, with 0x100000 both
    // first and last. The two addresses are the ones the VI has shown, and this makes all three
    // candidates for one early present.
    for (uint32_t address : {0x100000u, 0x180000u, 0x100000u}) {
        d.colorImage(address);
        d.otherMode(0x382C30, 0);
        d.fillRectangle(FixedRect(0, 0, 1280, 960));
    }
    d.state.fullSync();
    // One early present, of the last pair of the last colour address walked first (0x100000).
    EXPECT_EQ(d.state.screenUpdateRequests, before + 1);
    EXPECT_EQ(d.presents.latestRequest().vi.fbAddress(), 0x100000u);
    // With the present queue's debug switch there is none.
    d.presents.debugSwitch = true;
    d.colorImage(0x100000);
    d.fillRectangle(FixedRect(0, 0, 1280, 960));
    d.state.fullSync();
    EXPECT_EQ(d.state.screenUpdateRequests, before + 1);
}

} // namespace

namespace {

// With a device: the draw data and the transforms go to the GPU through the two uploaders,
// whose copies are recorded and run on the frame state's own worker.
TEST(LumoFullSync, TheWorkloadIsUploadedThroughBothUploaders) {
    lumo_test::RecordingDevice device;
    Lumo::RenderWorker worker(&device, "Framebuffer Graphics", varnel::RenderCommandListType_DIRECT);
    Lumo::BufferUploader first(&device), second(&device);
    // Declared after the device, the worker and the uploaders: locals are destroyed in reverse
    // order, so the frame state goes before the objects it holds pointers to.
    Driver d;
    // Starts from the driver's existing record, so the rest of the wiring stays and just the GPU
    // parts are added before setup runs again.
    Lumo::State::SetupRecord record = d.state.ext;
    record.device = &device;
    record.framebufferWorker = &worker;
    record.uploaders[0] = &first;
    record.uploaders[1] = &second;
    d.state.setup(record);
    d.dummyFill(Buffer);
    EXPECT_EQ(d.queue.workloads[0].workloadId, 1u);
    // The transforms: one 64-byte identity matrix each, in pairs 24 and 23.
    EXPECT_GE(d.queue.workloads[0].drawBuffers.pairs[24].size, 64u);
    EXPECT_GE(d.queue.workloads[0].drawBuffers.pairs[23].size, 64u);
    const std::vector<std::string> lines = device.log.take();
    size_t copies = 0, executions = 0;
    for (const std::string& line : lines) {
        // rfind with position 0 matches at the start of the line alone, which makes it a prefix
        // test; its result adds 0 or 1 to the count.
        copies += line.rfind("copyBufferRegion", 0) == 0;
        executions += line.rfind("executeCommandLists", 0) == 0;
    }
    // Lower bounds, as the number of copies depends on how much data the workload holds. Two
    // copies allow for one per uploader, and both may go out in a single submission.
    EXPECT_GE(copies, 2u);
    EXPECT_GE(executions, 1u);
}

} // namespace
