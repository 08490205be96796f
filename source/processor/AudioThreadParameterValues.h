#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Dorveko
{
// Parameter values set on the thread that processes (host automation) that
// the parameter tree has not taken yet. That thread stores a value with a new
// stamp and reads it in place of the tree's raw value; once the tree has taken
// the value (on the message thread), the stamp seen before is cleared, unless
// a newer value came meanwhile. Lock-free and allocation-free.
template <std::size_t Size>
class AudioThreadParameterValues
{
public:
    // Thread that processes.
    void set(std::size_t index, float value) noexcept
    {
        auto& slot = slots[index];
        slot.value.store(value, std::memory_order_relaxed);
        if (++slot.lastStamp == 0)
            slot.lastStamp = 1;
        slot.stamp.store(slot.lastStamp, std::memory_order_release);
    }

    // Thread that processes: the pending value, else the tree's.
    float read(std::size_t index, const std::atomic<float>& treeValue) const noexcept
    {
        const auto& slot = slots[index];
        return slot.stamp.load(std::memory_order_acquire) != 0 ? slot.value.load(std::memory_order_relaxed)
                                                               : treeValue.load(std::memory_order_relaxed);
    }

    // Any thread. 0: nothing pending.
    std::uint32_t stamp(std::size_t index) const noexcept { return slots[index].stamp.load(std::memory_order_acquire); }

    bool anyPending() const noexcept
    {
        for (const auto& slot : slots)
            if (slot.stamp.load(std::memory_order_relaxed) != 0)
                return true;
        return false;
    }

    // Any thread: the tree holds the value stamped stampSeen or a later one.
    void settle(std::size_t index, std::uint32_t stampSeen) noexcept
    {
        if (stampSeen != 0)
            slots[index].stamp.compare_exchange_strong(stampSeen, 0, std::memory_order_acq_rel,
                                                       std::memory_order_relaxed);
    }

private:
    struct Slot
    {
        std::atomic<float> value { 0.0f };
        std::atomic<std::uint32_t> stamp { 0 };
        std::uint32_t lastStamp = 0; // the processing thread's own
    };

    std::array<Slot, Size> slots;
};
} // namespace Dorveko
