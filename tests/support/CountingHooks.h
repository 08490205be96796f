#pragma once

// The counters behind the allocation and lock hooks of the real-time tests.
// Only what the thread inside a CountingScope does is counted.

#include <atomic>

namespace UlmosTest::Counting
{
inline thread_local bool countingThisThread = false;
inline std::atomic<int> allocations { 0 };
inline std::atomic<int> locks { 0 };

inline void noteAllocation()
{
    if (countingThisThread)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

inline void noteLock()
{
    if (countingThisThread)
        locks.fetch_add(1, std::memory_order_relaxed);
}

inline void resetCounts()
{
    allocations = 0;
    locks = 0;
}

struct CountingScope
{
    CountingScope() { countingThisThread = true; }
    ~CountingScope() { countingThisThread = false; }
};
} // namespace UlmosTest::Counting
