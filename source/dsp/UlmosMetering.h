#pragma once

#include <atomic>

namespace Dorveko
{
struct MeterSnapshot
{
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    bool clipLeft = false;
    bool clipRight = false;
};

struct VectorscopeSample
{
    float x = 0.0f;
    float y = 0.0f;
};

// A meter's values as the audio thread publishes them for the editor.
struct PublishedMeterSnapshot
{
    std::atomic<float> peakLeft { 0.0f };
    std::atomic<float> peakRight { 0.0f };
    std::atomic<bool> clipLeft { false };
    std::atomic<bool> clipRight { false };

    MeterSnapshot load() const
    {
        return { peakLeft.load(std::memory_order_relaxed), peakRight.load(std::memory_order_relaxed),
                 clipLeft.load(std::memory_order_relaxed), clipRight.load(std::memory_order_relaxed) };
    }
};

// Engine-side state of one bus meter. Everything but clipResetRequest and
// published belongs to the audio thread.
struct PeakMeterState
{
    double decay = 0.9999520306277965; // 20 dB per second at 48 kHz
    double heldPeakLeft = 0.0;
    double heldPeakRight = 0.0;
    bool clipLatchLeft = false;
    bool clipLatchRight = false;
    int clipResetSeen = 0;
    std::atomic<int> clipResetRequest { 0 };
    PublishedMeterSnapshot published;
};
} // namespace Dorveko
