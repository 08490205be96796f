// The audio path must neither allocate nor lock. This executable counts every
// heap allocation (operator new, and malloc/calloc/realloc through the
// linker's --wrap) and every mutex lock made on the audio thread while
// processBlock runs.

#include "support/CountingHooks.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <pthread.h>

using namespace UlmosTest::Counting;

namespace
{
void* volatile sink = nullptr;
} // namespace

// The linker's --wrap option sends references to malloc to __wrap_malloc and lets __real_malloc
// reach the library's own function. It matches plain symbol names, so both sets need C linkage.
// Each wrapper must forward to its __real_ partner, because calling the plain name here would lead
// back into the wrapper.
extern "C"
{
    void* __real_malloc(size_t);
    void* __real_calloc(size_t, size_t);
    void* __real_realloc(void*, size_t);
    int __real_pthread_mutex_lock(pthread_mutex_t*);

    void* __wrap_malloc(size_t size)
    {
        noteAllocation();
        return __real_malloc(size);
    }

    void* __wrap_calloc(size_t count, size_t size)
    {
        noteAllocation();
        return __real_calloc(count, size);
    }

    void* __wrap_realloc(void* pointer, size_t size)
    {
        noteAllocation();
        return __real_realloc(pointer, size);
    }

    // The note comes before the lock is requested, so a call that has to wait or that fails is
    // counted too.
    int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        noteLock();
        return __real_pthread_mutex_lock(mutex);
    }
}

// Goes to __real_malloc, so one new is noted once here and not a second time by __wrap_malloc. The
// array form forwards to this one and needs no note of its own.
void* operator new(std::size_t size)
{
    noteAllocation();
    // malloc(0) may return null, which would be mistaken for exhaustion and throw, so an empty
    // request takes one byte.
    if (void* p = __real_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __real_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

void* operator new(std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto a = static_cast<std::size_t>(alignment);
    // aligned_alloc is not among the wrapped names, so the note is made in this operator. The size
    // is rounded up to a multiple of the alignment: 40 bytes at 32 become (40 + 31) / 32 * 32 =
    // 64.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace
{
using namespace UlmosTest;

// Exact totals expose a blind hook as well as one that counts double. The new and the malloc make
// 2, the two releases add nothing, and the ScopedLock makes 1.
TEST(CountingHooks, SeeAllocationsAndLocks)
{
    resetCounts();
    {
        CountingScope scope;
        // Through a volatile sink, so the compiler cannot elide the pairs.
        sink = new int(3);
        delete static_cast<int*>(sink);
        sink = std::malloc(16);
        std::free(sink);
        juce::CriticalSection section;
        const juce::ScopedLock lock(section);
    }
    EXPECT_EQ(allocations.load(), 2) << "the hooks must see what they are meant to count";
    EXPECT_EQ(locks.load(), 1);
}

// Host edits between blocks: every switch, mode and ramping parameter.
void editLikeAHost(UlmosAudioProcessor& processor, int block)
{
    // The remainders keep the values within fixed spans. Block 8 gives mode 1, channel_swap off (8
    // % 6 = 2, 8 / 6 = 1), mid_gain 40 % 36 - 24 = -20 and width 88.
    static const char* const switches[] { "mid_mute", "side_mute", "channel_swap", "flip_180", "side_180", "bypass" };
    setParameter(processor, "mode", static_cast<float>((block / 7) % 3));
    setParameter(processor, switches[block % 6], (block / 6) % 2 == 0 ? 1.0f : 0.0f);
    setParameter(processor, "mid_gain", static_cast<float>((block * 5) % 36 - 24));
    setParameter(processor, "side_gain", static_cast<float>((block * 3) % 36 - 24));
    setParameter(processor, "mid_pan", static_cast<float>((block * 17) % 200 - 100));
    setParameter(processor, "side_pan", static_cast<float>((block * 13) % 200 - 100));
    setParameter(processor, "width", static_cast<float>((block * 11) % 200));
    setParameter(processor, "output_gain", static_cast<float>((block * 7) % 36 - 24));
}

template <typename SampleType>
void runBlocks(UlmosAudioProcessor& processor, int numChannels, bool scopeFeed)
{
    processor.getEngine().setAnalyzerEnabled(scopeFeed);
    processor.prepareToPlay(44100.0, 512);

    juce::AudioBuffer<SampleType> buffer(numChannels, 512);
    juce::MidiBuffer midi;
    juce::Random random(11);

    for (int block = 0; block < 400; ++block)
    {
        editLikeAHost(processor, block);

        // Lengths run from 1 to 512, the size announced to prepareToPlay, and every fifth block is
        // a single sample.
        const int numSamples = (block % 5 == 0) ? 1 : 1 + random.nextInt(512);
        buffer.setSize(numChannels, numSamples, false, false, true);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample(c, i, static_cast<SampleType>(random.nextFloat() * 2.2f - 1.1f));

        {
            // The scope holds processBlock alone, so whatever the edits and the buffer filling
            // allocate is not charged to the audio path.
            CountingScope scope;
            processor.processBlock(buffer, midi);
        }
    }
}

class AudioPath : public ::testing::Test
{
protected:
    // The counters are shared between tests. The fixture's processor is built before SetUp runs,
    // so this also clears anything noted during its construction.
    void SetUp() override { resetCounts(); }

    void expectRealTimeSafe() const
    {
        EXPECT_EQ(allocations.load(), 0) << "heap allocations inside processBlock";
        EXPECT_EQ(locks.load(), 0) << "mutex locks inside processBlock";
    }

    UlmosAudioProcessor processor { juce::File() };
};

TEST_F(AudioPath, StereoFloatNeitherAllocatesNorLocks)
{
    runBlocks<float>(processor, 2, true);
    expectRealTimeSafe();
}

TEST_F(AudioPath, StereoDoubleNeitherAllocatesNorLocks)
{
    runBlocks<double>(processor, 2, false);
    expectRealTimeSafe();
}

TEST_F(AudioPath, MonoNeitherAllocatesNorLocks)
{
    // The layout has to be set before runBlocks prepares the processor. Both runs add to the same
    // counters, so one check at the end covers float and double.
    ASSERT_TRUE(useLayout(processor, juce::AudioChannelSet::mono()));
    runBlocks<float>(processor, 1, true);
    runBlocks<double>(processor, 1, true);
    expectRealTimeSafe();
}

TEST_F(AudioPath, RestoredStateIsPickedUpWithoutAllocating)
{
    processor.prepareToPlay(48000.0, 256);
    juce::MemoryBlock state;
    processor.getStateInformation(state);

    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    for (int block = 0; block < 50; ++block)
    {
        // Edits and restores happen before the scope opens, and the scope closes with the loop
        // body. Only the processBlock that follows a restore, at blocks 0, 10, 20, 30 and 40, is
        // measured, not the restore itself.
        setParameter(processor, "width", static_cast<float>(block * 4));
        if (block % 10 == 0)
            processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));

        CountingScope scope;
        processor.processBlock(buffer, midi);
    }
    expectRealTimeSafe();
}
} // namespace
