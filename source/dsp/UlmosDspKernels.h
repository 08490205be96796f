#pragma once

// The engine's sample loops. They are compiled once per instruction set
// (UlmosDspKernels.inc) and chosen at run time; every build computes the same
// values bit for bit.

#include "UlmosDspEngine.h"
#include "UlmosSimd.h"

#include <atomic>
#include <cstdint>

namespace Dorveko::engine_detail
{
using simd::Pair;

// Smoothed values in lane pairs. The unused lanes step by an exact identity.
struct SmoothedPairs
{
    Pair gains;      // Mid gain, Side gain (multiplicative)
    Pair outputGain; // output gain, unused (multiplicative)
    Pair mutes;      // Mid mute gain, Side mute gain (linear)
    Pair width;      // width factor, unused (linear)
    Pair midPan;     // Mid pan gains of channel 0 and channel 1 (linear)
    Pair sidePan;    // Side pan gains of channel 0 and channel 1 (linear)
};

// The mix matrix of the resting smoothed values for one mode (-1: none),
// kept until the values or the constants change.
struct RestingMatrix
{
    Pair column0, column1;
    int mode;
};

// Everything a sample loop updates, kept between blocks in the loops' own
// layout. The block maxima are the largest magnitudes since the clip latches
// were last cleared: a latch is set while its lane exceeds 1.
struct BlockRun
{
    SmoothedPairs values;
    SmoothedPairs steps;
    Pair inputHeld, inputMax, outputHeld, outputMax; // held peaks, maxima for the clip latches
    Pair power;                                      // powerLeft, powerRight
    Pair crossPower;                                 // crossPower in both lanes
    double fadeGain, bypassMix;
    std::uint32_t writeIndex, readIndexSeen, dropped;
    RestingMatrix matrix;
};

enum class ScopeMode : std::uint8_t
{
    Off,
    Free, // the segment fits into the free part of the ring
    Full  // every point checks for room
};

struct BlockConstants
{
    double halfFlip, halfFlipSideSwap; // INLINE, ENCODE
    double flip, flipSide;             // DECODE and mono
    bool swap;
    double transitionStep;
    double signedMixStep, mixTarget, frozenMix;
    bool clearAnalyzerAtCommit;
    double decay, decayThreshold, coefficient, keepFactor;
    VectorscopeSample* ring;
    std::atomic<std::uint32_t>* writeIndex;
    std::atomic<std::uint32_t>* readIndex;
};

// Which sample loop a segment runs.
struct SegmentChoice
{
    UlmosDspEngine::TransitionState state;
    UlmosMode mode;
    bool bypass;
    bool crossfadeInterrupted;
    bool advance;
    ScopeMode scope;

    unsigned key() const
    {
        return unsigned(state) | unsigned(mode) << 2 | unsigned(bypass) << 4 | unsigned(crossfadeInterrupted) << 5
               | unsigned(advance) << 6 | unsigned(scope) << 7;
    }
};

// A sample loop runs samples [begin, end) and returns where it stopped: at
// end, or just after the sample on which a fade or crossfade finished.
template <typename T>
using StereoLoop = int (*)(T*, T*, int, int, BlockRun&, const BlockConstants&);
template <typename T>
using MonoLoop = int (*)(T*, int, int, BlockRun&, const BlockConstants&);

// Picks the loop for a segment.
struct KernelTable
{
    StereoLoop<float> (*stereoFloat)(const SegmentChoice&);
    StereoLoop<double> (*stereoDouble)(const SegmentChoice&);
    MonoLoop<float> (*monoFloat)(const SegmentChoice&);
    MonoLoop<double> (*monoDouble)(const SegmentChoice&);
};

// The loop picked last and the choice it was picked for.
template <typename Loop>
struct PickedLoop
{
    unsigned choice = ~0u;
    Loop loop = nullptr;
};

struct PickedLoops
{
    PickedLoop<StereoLoop<float>> stereoFloat;
    PickedLoop<StereoLoop<double>> stereoDouble;
    PickedLoop<MonoLoop<float>> monoFloat;
    PickedLoop<MonoLoop<double>> monoDouble;
};

// The engine's audio-thread state in the sample loops' layout. The constants
// change only with the parameters or the rate (the transition fields among
// them are set per segment while a transition runs); a loop is picked again
// only for another choice.
struct WorkingState
{
    BlockRun run;
    BlockConstants constants;
    PickedLoops picked;
};

namespace kernels_baseline
{
extern const KernelTable table;
}
namespace kernels_avx2
{
extern const KernelTable table;
}

// The fastest table this processor runs.
const KernelTable& preferredKernels();
} // namespace Dorveko::engine_detail
