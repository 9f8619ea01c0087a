// The raster shader cache on the recording device (no SPIR-V, so a compiled shader is a pipeline
// requested without shaders): thread counts, submission, compilation on its threads, discarding,
// destroying and shared hashes.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <string>
#include <thread>

#include "Lumo/raster_shader_cache.h"
#include "Lumo/shader_library.h"
#include "recording_device.h"

namespace {

using namespace varnel;
using Lumo::RasterShaderCache;
using Lumo::ShaderDescription;

// Counts the threads of this process whose kernel name is exactly `name`, by reading each task's
// comm file. Returns -1 when the directory cannot be opened, a value that no expected count
// matches, so a test for 0 threads cannot pass by accident.
int threadsNamed(const std::string& name) {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(dir)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        // An entry without a readable comm, such as a thread that ended since readdir, fails
        // getline and is not counted.
        if (std::getline(comm, text) && text == name) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

// Different values of `i` give different descriptions; i = 2 gives {2, 6, 0x30, 0, 0}.
ShaderDescription description(uint32_t i) {
    return ShaderDescription{i, i * 3, 0x30, 0, 0};
}

// Waits (without a time limit; ctest's own limit ends a hang) until `count` shaders are compiled.
void waitForCompiled(RasterShaderCache& cache, size_t count) {
    // Returns only if the cache has threads and at least `count` distinct descriptions were
    // submitted.
    while (cache.specializedCount() < count) {
        std::this_thread::yield();
    }
}

// The cache is declared last and so destroyed first, while the device and library handed to its
// setup still exist.
struct CacheSetup {
    lumo_test::RecordingDevice device;
    Lumo::ShaderLibrary library{false, false};
    RasterShaderCache cache;

    explicit CacheSetup(uint32_t threads) : cache(threads, 1) {
        cache.setup(&device, RenderShaderFormat_UNKNOWN, library, Lumo::MultisamplingDesc{});
    }
};

TEST(LumoRasterCache, ThreadCountsForTheProcessorCount) {
    struct Case {
        uint32_t processors, compilation, ubershader;
    };
    // The rows fit half the processors for compilation and all but two for the ubershader, each at
    // least 1: 16 gives 8 and 14, 3 gives 1 and 1.
    for (const Case& c :
         {Case{0, 1, 1}, Case{1, 1, 1}, Case{2, 1, 1}, Case{3, 1, 1}, Case{4, 2, 2}, Case{16, 8, 14}}) {
        const RasterShaderCache::ThreadCounts counts = RasterShaderCache::threadCountsFor(c.processors);
        EXPECT_EQ(counts.compilation, c.compilation) << c.processors;
        EXPECT_EQ(counts.ubershader, c.ubershader) << c.processors;
    }
}

TEST(LumoRasterCache, SubmittingTwiceQueuesOnceAndEqualHashesShareOneRequest) {
    RasterShaderCache cache(0, 1); // no thread: the queue stays as submitted
    EXPECT_EQ(cache.busyThreads, 0);
    cache.submit(description(1));
    cache.submit(description(1));
    cache.submit(description(2));
    EXPECT_EQ(cache.descQueue.size(), 2u);
    // Every description now hashes to 42, so description 3 is queued and description 4 counts as
    // already submitted. The queue is emptied by hand so that only these two submissions are
    // measured.
    cache.hashOf = [](const ShaderDescription&) { return uint64_t(42); };
    cache.destroyAll();
    cache.descQueue.clear();
    cache.submit(description(3));
    cache.submit(description(4));
    ASSERT_EQ(cache.descQueue.size(), 1u);
    EXPECT_EQ(cache.descQueue.front(), description(3));
}

TEST(LumoRasterCache, DiscardedRequestsStaySubmittedUntilDestroyAll) {
    RasterShaderCache cache(0, 1);
    cache.submit(description(1));
    cache.discardPendingAndWait();
    EXPECT_TRUE(cache.descQueue.empty());
    // The discard emptied the queue but kept the record of the submission, so this repeat is
    // ignored until destroyAll forgets it.
    cache.submit(description(1));
    EXPECT_TRUE(cache.descQueue.empty());
    cache.destroyAll();
    cache.submit(description(1));
    EXPECT_EQ(cache.descQueue.size(), 1u);
}

TEST(LumoRasterCache, ThreadsCompileSubmittedDescriptions) {
    CacheSetup s(2);
    EXPECT_EQ(s.cache.getSpecialized(description(1)), nullptr);
    for (uint32_t i = 1; i <= 6; ++i) {
        s.cache.submit(description(i));
    }
    // The wait has to come before the discard, which would drop requests still queued and leave
    // fewer than six compiled.
    waitForCompiled(s.cache, 6);
    s.cache.discardPendingAndWait();
    // Every thread has started, named itself and gone idle.
    EXPECT_EQ(threadsNamed("Lumo Shader"), 2);
    for (uint32_t i = 1; i <= 6; ++i) {
        Lumo::RasterShader* shader = s.cache.getSpecialized(description(i));
        ASSERT_NE(shader, nullptr) << i;
        EXPECT_EQ(shader->desc, description(i));
        EXPECT_NE(shader->pipeline, nullptr);
    }
    // Already compiled: nothing new.
    s.cache.submit(description(3));
    s.cache.discardPendingAndWait();
    EXPECT_EQ(s.cache.specializedCount(), 6u);
    // After destroyAll nothing is found, and a new submission compiles again.
    s.cache.destroyAll();
    for (uint32_t i = 1; i <= 6; ++i) {
        EXPECT_EQ(s.cache.getSpecialized(description(i)), nullptr);
    }
    s.cache.submit(description(3));
    waitForCompiled(s.cache, 1);
    EXPECT_NE(s.cache.getSpecialized(description(3)), nullptr);
}

TEST(LumoRasterCache, DestroyingWithPendingRequestsStopsTheThreads) {
    {
        // The inner scope runs the destructor before the threads are counted, so 0 means they
        // ended during destruction and not some time later.
        CacheSetup s(2);
        for (uint32_t i = 0; i < 200; ++i) {
            s.cache.submit(description(i));
        }
    }
    EXPECT_EQ(threadsNamed("Lumo Shader"), 0);
}

} // namespace
