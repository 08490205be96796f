// The CLAP module's process call, as a host makes it, with and without
// parameter events: no heap allocation and no lock. Every allocation of the process
// is seen here, the module's included: this executable defines malloc and
// friends itself, and the dynamic linker binds the module's calls to them.

#include "ClapTestHost.h"
#include "support/CountingHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <pthread.h>

// Replaces the process-wide allocation entry points and pthread_mutex_lock with versions that note
// each call and then forward it to the C library. The fixture creates, activates and starts a
// plug-in, then zeroes the counters, so setup work stays out of the result. Its tests push 300
// blocks per sample type through process and expect both counters to remain zero. A separate test
// runs plug-in creation under the same counters and expects both to rise, which shows that a zero
// elsewhere means something.
extern "C"
{
    // glibc's own entry points. The replacements below forward to these because calling malloc by
    // its usual name would re-enter the replacement without end.
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void* __libc_memalign(size_t, size_t);
    void __libc_free(void*);
}

using namespace UlmosTest::Counting;

namespace
{
using MutexLock = int (*)(pthread_mutex_t*);
// RTLD_NEXT skips this executable's own definition and finds the next one in the search order, so
// the replacement can reach the real lock.
MutexLock realMutexLock = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
} // namespace

extern "C"
{
    void* malloc(size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* pointer, size_t size)
    {
        // Noted even when the block could grow in place, since a realtime call must not depend on
        // that.
        noteAllocation();
        return __libc_realloc(pointer, size);
    }

    void* memalign(size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    // No note here: memalign already makes one, and a second would count the request twice.
    void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

    int posix_memalign(void** result, size_t alignment, size_t size)
    {
        *result = memalign(alignment, size);
        // posix_memalign reports failure through its return value, not through a null result
        // alone.
        return *result != nullptr ? 0 : ENOMEM;
    }

    // Frees are forwarded without a note, so the counts cover requests for memory only.
    void free(void* pointer) { __libc_free(pointer); }

    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        noteLock();
        return realMutexLock(mutex);
    }
}

namespace
{
using namespace ClapTest;

Module& module()
{
    static Module loaded(ULMOS_CLAP_PATH);
    return loaded;
}

clap_output_events discardingOutput()
{
    clap_output_events out {};
    // Returning true tells the plug-in that its event was accepted, although it is dropped.
    out.try_push = [](const clap_output_events*, const clap_event_header*) { return true; };
    return out;
}

class ClapRealtime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = module().factory->create_plugin(module().factory, &host.host,
                                                 module().factory->get_plugin_descriptor(module().factory, 0)->id);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->init(plugin));
        ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, maxFrames));
        ASSERT_TRUE(plugin->start_processing(plugin));
        // Must come last: creation, init and activation may allocate and lock. No warm-up block
        // follows, so the very first process call is counted too.
        resetCounts();
    }

    void TearDown() override
    {
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
        plugin->destroy(plugin);
    }

    template <typename Sample>
    void processBlocks(StereoBlock<Sample>& block, bool withAutomation)
    {
        const clap_id mode = stringHash("mode"), midGain = stringHash("mid_gain"), bypass = stringHash("bypass");
        auto out = discardingOutput();
        FixedInputEvents in;

        for (int i = 0; i < 300; ++i)
        {
            for (std::size_t s = 0; s < block.inputs[0].size(); ++s)
            {
                block.inputs[0][s] = static_cast<Sample>(std::sin(0.01 * static_cast<double>(s + (std::size_t) i)));
                block.inputs[1][s] = static_cast<Sample>(std::cos(0.02 * static_cast<double>(s)));
            }

            in.clear();
            if (withAutomation)
            {
                // Mode changes every 20 blocks and bypass every 7. Block 47 gets mode 2, mid gain
                // 0.7 and bypass 0. The offsets 0, 85 and 128 ascend because CLAP wants input
                // events sorted by time.
                in.add(mode, static_cast<double>((i / 20) % 3), 0);
                in.add(midGain, (i % 10) * 0.1, maxFrames / 3);
                in.add(bypass, (i / 7) % 2, maxFrames / 2);
            }

            const auto p = processCall(block, maxFrames, &in.list, &out);

            // Opened only after the samples and events are prepared, so the scope spans just the
            // process call and its assertion.
            CountingScope scope;
            ASSERT_NE(plugin->process(plugin, &p), CLAP_PROCESS_ERROR);
        }
    }

    static constexpr uint32_t maxFrames = 256;
    Host host;
    const clap_plugin* plugin = nullptr;
};

TEST_F(ClapRealtime, SteadyProcessingNeitherAllocatesNorLocks)
{
    StereoBlock<float> floats(maxFrames);
    processBlocks(floats, false);
    StereoBlock<double> doubles(maxFrames);
    processBlocks(doubles, false);

    // Covers the float and double passes together, as nothing resets the counters between them.
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
}

TEST_F(ClapRealtime, AutomationNeitherAllocatesNorLocks)
{
    StereoBlock<float> floats(maxFrames);
    processBlocks(floats, true);
    StereoBlock<double> doubles(maxFrames);
    processBlocks(doubles, true);

    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
}

TEST(ClapRealtimeHooks, SeeTheModulesAllocationsAndLocks)
{
    // Creating a plug-in allocates and locks inside the module: the hooks must see both.
    Host host;
    resetCounts();
    const clap_plugin* plugin = nullptr;
    {
        CountingScope scope;
        plugin = module().factory->create_plugin(module().factory, &host.host,
                                                 module().factory->get_plugin_descriptor(module().factory, 0)->id);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->init(plugin));
    }
    EXPECT_GT(allocations.load(), 0);
    EXPECT_GT(locks.load(), 0);
    plugin->destroy(plugin);
}
} // namespace
