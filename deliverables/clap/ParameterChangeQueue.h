#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Dorveko
{

// A parameter change made inside the plug-in (editor, state, any thread) on
// its way to the host.
struct ParameterChange
{
    enum class Kind : std::uint8_t
    {
        gestureBegin,
        value,
        gestureEnd
    };

    Kind kind = Kind::value;
    std::uint32_t parameterIndex = 0;
    double value = 0.0;
};

// Bounded lock-free queue: any number of producer threads, one consumer (the
// thread that runs process or flush). Nothing is allocated after construction;
// a change that finds the queue full is dropped.
template <std::size_t Capacity>
class ParameterChangeQueue
{
    static_assert((Capacity & (Capacity - 1)) == 0, "Capacity must be a power of two");

public:
    ParameterChangeQueue()
    {
        for (std::size_t i = 0; i < Capacity; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool push(const ParameterChange& change) noexcept
    {
        auto position = enqueuePosition.load(std::memory_order_relaxed);

        for (;;)
        {
            auto& cell = cells[position & (Capacity - 1)];
            const auto sequence = cell.sequence.load(std::memory_order_acquire);
            const auto difference = (std::intptr_t) sequence - (std::intptr_t) position;

            if (difference == 0)
            {
                if (enqueuePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    cell.change = change;
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = enqueuePosition.load(std::memory_order_relaxed);
            }
        }
    }

    bool pop(ParameterChange& change) noexcept
    {
        auto& cell = cells[dequeuePosition & (Capacity - 1)];
        const auto sequence = cell.sequence.load(std::memory_order_acquire);

        if ((std::intptr_t) sequence - (std::intptr_t)(dequeuePosition + 1) < 0)
            return false;

        change = cell.change;
        cell.sequence.store(dequeuePosition + Capacity, std::memory_order_release);
        ++dequeuePosition;
        return true;
    }

private:
    struct Cell
    {
        std::atomic<std::size_t> sequence { 0 };
        ParameterChange change;
    };

    std::array<Cell, Capacity> cells;
    alignas(64) std::atomic<std::size_t> enqueuePosition { 0 };
    alignas(64) std::size_t dequeuePosition = 0;
};

} // namespace Dorveko
