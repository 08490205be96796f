#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>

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

// The analyser's powers as the audio thread publishes them at the end of
// every block. Readers derive correlation and balance from one consistent
// publication, so the square root and the logarithm run only when someone
// looks. The writer never waits; a reader retries while a publication is
// being written.
class PublishedAnalysis
{
public:
    struct Values
    {
        float correlation = 0.0f;
        float balanceDb = 0.0f;
    };

    // Audio thread.
    void publish(double powerLeft, double powerRight, double crossPower, bool mono)
    {
        const auto s = sequence.load(std::memory_order_relaxed);
        sequence.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        left.store(powerLeft, std::memory_order_relaxed);
        right.store(powerRight, std::memory_order_relaxed);
        cross.store(crossPower, std::memory_order_relaxed);
        monoLayout.store(mono, std::memory_order_relaxed);
        sequence.store(s + 2, std::memory_order_release);
    }

    Values read() const
    {
        // A publication takes nanoseconds, but the audio thread may be preempted
        // inside one: after a few collisions the reader lets it run instead of
        // ever returning a mix of two publications.
        for (int attempt = 0;; ++attempt)
        {
            const auto before = sequence.load(std::memory_order_acquire);
            const double pL = left.load(std::memory_order_relaxed), pR = right.load(std::memory_order_relaxed);
            const double x = cross.load(std::memory_order_relaxed);
            const bool mono = monoLayout.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1u) == 0 && sequence.load(std::memory_order_relaxed) == before)
                return mono ? monoValues(pL) : stereoValues(pL, pR, x);
            if (attempt >= 64)
                std::this_thread::yield();
        }
    }

    static Values stereoValues(double pL, double pR, double x)
    {
        double correlation = 0.0, balance = 0.0;
        if (pL + pR >= 1e-12)
        {
            const double root = std::sqrt(pL * pR);
            if (std::isfinite(root) && root > 1e-18)
                correlation = std::clamp(x / root, -1.0, 1.0);
            const double ratio = (pR + 1e-18) / (pL + 1e-18);
            if (ratio > 0.0 && std::isfinite(ratio))
                balance = 10.0 * std::log10(ratio);
        }
        if (! std::isfinite(correlation))
            correlation = 0.0;
        if (! std::isfinite(balance))
            balance = 0.0;
        return { float(correlation), float(balance) };
    }

    static Values monoValues(double power) { return { power >= 1e-12 ? 1.0f : 0.0f, 0.0f }; }

private:
    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<double> left { 0.0 }, right { 0.0 }, cross { 0.0 };
    std::atomic<bool> monoLayout { false };
};

// Engine-side state of one bus meter (its held peaks and clip latches live
// with the sample loops' state). Everything but clipResetRequest and
// published belongs to the audio thread.
struct PeakMeterState
{
    double decay = 0.9999520306277965; // 20 dB per second at 48 kHz
    int clipResetSeen = 0;
    std::atomic<int> clipResetRequest { 0 };
    PublishedMeterSnapshot published;
};
} // namespace Dorveko
