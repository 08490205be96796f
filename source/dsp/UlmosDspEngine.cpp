/*
 * Turns user parameters into smoothed gains, pans and mutes, and feeds audio blocks to specialised
 * sample loops from a kernel table. setParameters sanitises a parameter block and retargets the
 * smoothers; the process methods then compare the requested mode and bypass with the active ones,
 * cut the block into segments in runBlock, and publish meters and analysis at the end. These steps
 * share the smoothers, the transition state and the WorkingState in workingStorage, whose lane
 * pairs hold the smoothed values between steps. prepare sets the rate-dependent values and then
 * calls reset, which snaps each smoother to its target.
 */
#include "UlmosDspEngine.h"

#include "UlmosDspKernels.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

namespace Dorveko
{
namespace engine_detail
{
// One target value per smoother, in member order.
struct SmootherTargets
{
    // The field names must match the first column of ULMOS_FOR_EACH_SMOOTHER, which reads them as
    // t.field. The defaults are neutral: unity gain, not muted, normal width, centred pan.
    double midGain = 1.0, sideGain = 1.0, outputGain = 1.0;
    double midMute = 1.0, sideMute = 1.0, width = 1.0;
    double midPanLeft = 1.0, midPanRight = 1.0, sidePanLeft = 1.0, sidePanRight = 1.0;
};

namespace
{
constexpr double kHalfPi = 1.57079632679489661923;

// Decibels become a linear factor, 10^(dB / 20): 0 gives 1, -6 gives about 0.501 and -24 about
// 0.063. The result must stay above zero, because the multiplicative ramps take ratios of it. A
// value that is not finite counts as 0 dB.
double decibelsToGain(double decibels)
{
    const double d = std::isfinite(decibels) ? std::clamp(decibels, -24.0, 12.0) : 0.0;
    return std::max(std::pow(10.0, d * 0.05), 1e-12);
}

// Only the side the signal moves away from is turned down; the other stays at 1. Pan 50 gives u =
// 0.5 and left = cos(pi / 4), about 0.707, with right = 1. Pan 0 or a value that is not finite
// leaves both at 1.
void panGains(double pan, double& left, double& right)
{
    left = 1.0;
    right = 1.0;
    if (! std::isfinite(pan))
        return;
    double u = pan * 0.01;
    if (std::fabs(u) <= 1e-15)
        return;
    u = std::clamp(u, -1.0, 1.0);
    if (u > 0.0)
        left = std::cos(u * kHalfPi);
    if (u < 0.0)
        right = std::cos(-u * kHalfPi);
}

double sanitised(double value, double low, double high, double fallback)
{
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

// Gives the ramp length in samples: 0.015 s at 48 kHz gives 720. The upper test comes before the
// cast because converting a double outside the int range is undefined. A NaN fails both
// comparisons and gives 0, which the callers treat as a jump.
int rampStepCount(const ParameterSmoother& s)
{
    const double n = std::round(s.rampSeconds * s.sampleRate);
    return n >= double(INT_MAX) ? INT_MAX : (n > 0.0 ? int(n) : 0);
}

void retargetMultiplicative(ParameterSmoother& s, double t)
{
    // An unchanged target must return here. Otherwise a change to some other parameter would
    // restart a ramp that is under way and stretch it.
    if (std::fabs(t - s.target) <= 1e-15)
        return;
    s.target = t;
    const int n = rampStepCount(s);
    // A ratio needs a positive starting value, and a ramp under two steps is no ramp, so both
    // cases jump to the target.
    if (n < 2 || s.current <= 0.0)
    {
        s.current = s.target;
        s.step = 1.0;
        s.stepsRemaining = 0;
        return;
    }
    s.stepsRemaining = n;
    // The n-th root makes n equal ratios reach the target. From 1 to 0.501 in 720 steps each
    // sample is multiplied by about 0.99904, so the change is even in decibels.
    s.step = std::pow(s.target / s.current, 1.0 / n);
}

// Mutes, width and pan gains take this form because they can be 0, which no chain of ratios can
// reach or leave. Going from 1.0 to 1.5 in 720 steps adds about 0.00069 per sample.
void retargetLinear(ParameterSmoother& s, double t)
{
    if (std::fabs(t - s.target) <= 1e-15)
        return;
    s.target = t;
    const int n = rampStepCount(s);
    if (n <= 1)
    {
        s.current = s.target;
        s.step = 0.0;
        s.stepsRemaining = 0;
        return;
    }
    s.stepsRemaining = n;
    s.step = (s.target - s.current) / n;
}

void jumpTo(ParameterSmoother& s, double t, double restingStep)
{
    s.current = s.target = t;
    s.step = restingStep;
    s.stepsRemaining = 0;
}

void advanceOneSample(ParameterSmoother& s, bool multiplicative)
{
    if (s.stepsRemaining <= 0)
        return;
    // The last step assigns the target instead of calculating it, so the rounding error of the
    // many steps before it does not stay in the resting value.
    if (--s.stepsRemaining == 0)
    {
        s.current = s.target;
        s.step = multiplicative ? 1.0 : 0.0;
    }
    else
        s.current = multiplicative ? s.current * s.step : s.current + s.step;
}

// Step used inside the sample loops: an exact identity at rest (x * 1, x + -0).
double loopStep(const ParameterSmoother& s, bool multiplicative)
{
    if (s.stepsRemaining > 0)
        return s.step;
    // The negative zero matters: -0.0 + 0.0 gives +0.0, while adding -0.0 leaves every value as it
    // is, its sign included.
    return multiplicative ? 1.0 : -0.0;
}

// The smallest held peak h for which h * decay (rounded) is not below the
// peak floor 1e-12. Rounding is monotonic, so h * decay >= 1e-12 exactly when
// h >= this threshold.
double decayThresholdFor(double decay)
{
    constexpr double floor = 1e-12;
    // The division is rounded, so it may miss the threshold slightly. The first loop moves up
    // until the product reaches the floor; the second moves down as long as the next smaller
    // double still reaches it.
    double h = floor / decay;
    while (h * decay < floor)
        h = std::nextafter(h, HUGE_VAL);
    while (std::nextafter(h, 0.0) * decay >= floor)
        h = std::nextafter(h, 0.0);
    return h;
}

// The input goes in the low byte and the output in the high byte, so one atomic store publishes a
// matching pair. An input of 1 and an output of 2 give 0x0201. The two getters undo this with a
// mask and a shift.
std::uint16_t packRepresentations(BusRepresentation in, BusRepresentation out)
{
    return std::uint16_t(unsigned(in) | (unsigned(out) << 8));
}
} // namespace
} // namespace engine_detail

using namespace engine_detail;

// The per-block helpers below are called once per block or segment from four
// instantiations of runBlock; inlined they cost a fraction of the calls.
#if defined(__GNUC__)
#define ULMOS_BLOCK_HELPER inline __attribute__((always_inline))
#else
#define ULMOS_BLOCK_HELPER inline
#endif

// The one list of smoothers: target field, member, and whether the ramp multiplies (true) or adds
// (false). Reset, retarget, snap, advance, step counting and step consumption all expand it. A new
// smoother also needs a place in the lane pairs, in both pushSmoothed and pullSmoothed.
#define ULMOS_FOR_EACH_SMOOTHER(X)                                                                                     \
    X(midGain, midGainSmoother, true)                                                                                  \
    X(sideGain, sideGainSmoother, true)                                                                                \
    X(outputGain, outputGainSmoother, true)                                                                            \
    X(midMute, midMuteSmoother, false)                                                                                 \
    X(sideMute, sideMuteSmoother, false)                                                                               \
    X(width, widthSmoother, false)                                                                                     \
    X(midPanLeft, midPanLeftSmoother, false)                                                                           \
    X(midPanRight, midPanRightSmoother, false)                                                                         \
    X(sidePanLeft, sidePanLeftSmoother, false)                                                                         \
    X(sidePanRight, sidePanRightSmoother, false)

UlmosDspEngine::UlmosDspEngine() : kernels(&preferredKernels())
{
    static_assert(sizeof(WorkingState) <= sizeof(workingStorage) && alignof(WorkingState) <= 64);
    // The state must exist before the calls below, since each of them reaches it through
    // working(). The assertion above keeps it within the raw storage.
    new (workingStorage) WorkingState();
    // A fade gain of 1 is the resting value; the fades move between it and 0.
    working().run.fadeGain = 1.0;
    pushSmoothed();
    peakDecayThreshold = decayThresholdFor(inputMeter.decay);
    updateConstants();
    publishBusRepresentation();
}

ULMOS_BLOCK_HELPER WorkingState& UlmosDspEngine::working()
{
    // The object was made by placement new in raw storage, so the cast pointer has to go through
    // launder before it may be used as a WorkingState.
    return *std::launder(reinterpret_cast<WorkingState*>(workingStorage));
}

ULMOS_BLOCK_HELPER const WorkingState& UlmosDspEngine::working() const
{
    return *std::launder(reinterpret_cast<const WorkingState*>(workingStorage));
}

double UlmosDspEngine::getFadeGain() const { return working().run.fadeGain; }

double UlmosDspEngine::getBypassMix() const { return working().run.bypassMix; }

void UlmosDspEngine::useBaselineKernels()
{
    kernels = &kernels_baseline::table;
    // The remembered loops come from the previous table, and pickedLoop compares only the choice
    // key. Without clearing them, a segment with the same key would go on using the old table.
    working().picked = PickedLoops {};
}

//==============================================================================
// Lifecycle and parameters

void UlmosDspEngine::prepare(double newSampleRate, int, int numInputChannels, int numOutputChannels)
{
    // A rate must be a positive finite number; anything else runs at 48 kHz.
    sampleRate = (newSampleRate > 0.0 && std::isfinite(newSampleRate)) ? newSampleRate : 48000.0;
    // A full transition from 0 to 1 takes 5 ms: at 48 kHz the step is 1/240. The upper bound keeps
    // a step from passing the end at rates below 200 Hz.
    transitionStep = std::min(1.0 / (0.005 * sampleRate), 1.0);
    monoLayout.store(numInputChannels == 1 && numOutputChannels == 1, std::memory_order_relaxed);

    // The held peak loses a factor of ten in one second, which is 20 dB. The threshold depends on
    // this factor, so it has to be calculated again right after it.
    inputMeter.decay = outputMeter.decay = std::pow(10.0, -1.0 / sampleRate);
    peakDecayThreshold = decayThresholdFor(inputMeter.decay);
    clearMeters();
    // One-pole smoothing with a time constant of half a second.
    analyzerCoefficient = std::clamp(1.0 - std::exp(-1.0 / (0.5 * sampleRate)), 0.0, 1.0);
    clearAnalyzer();
    // Must follow the assignments above, because it copies the transition step, decay, threshold
    // and analyser coefficient into the block constants.
    updateConstants();

    reset();
}

void UlmosDspEngine::reset()
{
#define ULMOS_RESET_SMOOTHER(field, member, multiplicative)                                                            \
    member.sampleRate = sampleRate;                                                                                    \
    member.rampSeconds = 0.015;                                                                                        \
    member.current = member.target;                                                                                    \
    member.step = (multiplicative) ? 1.0 : 0.0;                                                                        \
    member.stepsRemaining = 0;
    // Each smoother gets the current sample rate here, so prepare has to store the rate before it
    // calls reset. Otherwise later ramps would have the length of the old rate.
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_RESET_SMOOTHER)
#undef ULMOS_RESET_SMOOTHER

    clearMeters();
    clearAnalyzer();
    scopeWriteIndex.store(0, std::memory_order_relaxed);
    scopeReadIndex.store(0, std::memory_order_relaxed);
    droppedSamples.store(0, std::memory_order_relaxed);
    BlockRun& run = working().run;
    // The loops work on these copies of the ring indices, so they must go back to zero together
    // with the shared atomics.
    run.writeIndex = run.readIndexSeen = run.dropped = 0;

    snapParametersToTargets();
}

namespace
{
// A block with a NaN field is never equal, not even to itself, so it takes the full path in
// setParameters each time.
bool sameParameters(const UlmosParams& a, const UlmosParams& b)
{
    return a.mode == b.mode && a.midGainDb == b.midGainDb && a.sideGainDb == b.sideGainDb && a.midPan == b.midPan
           && a.sidePan == b.sidePan && a.midMute == b.midMute && a.sideMute == b.sideMute && a.width == b.width
           && a.outputGainDb == b.outputGainDb && a.channelSwap == b.channelSwap && a.flip180 == b.flip180
           && a.side180 == b.side180 && a.bypass == b.bypass && a.panLaw == b.panLaw;
}
} // namespace

// The same block again gives the same sanitised values and targets, so it
// changes nothing: only a block that differs is sanitised and retargeted.
void UlmosDspEngine::setParameters(const UlmosParams& newParams)
{
    if (sameParameters(newParams, lastParameterInput))
        return;
    // The raw input is kept apart from the sanitised params. If the comparison used params, a gain
    // of 20 dB, stored as 12, would look new on every call.
    lastParameterInput = newParams;
    params = newParams;
    params.midGainDb = sanitised(params.midGainDb, -24.0, 12.0, 0.0);
    params.sideGainDb = sanitised(params.sideGainDb, -24.0, 12.0, 0.0);
    params.outputGainDb = sanitised(params.outputGainDb, -24.0, 12.0, 0.0);
    params.midPan = sanitised(params.midPan, -100.0, 100.0, 0.0);
    params.sidePan = sanitised(params.sidePan, -100.0, 100.0, 0.0);
    params.width = sanitised(params.width, 0.0, 200.0, 100.0);
    const int mode = int(params.mode);
    // The mode may have been cast from an arbitrary integer. Outside 0 to 2 it falls back to
    // Inline, so the later comparisons deal with known modes only.
    if (mode < 0 || mode > 2)
        params.mode = UlmosMode::Inline;
    updateSmootherTargets();
    updateConstants();
}

// Powers of ten and cosines are evaluated again only for a value that changed
// since the previous call; unchanged values give the very same targets.
SmootherTargets UlmosDspEngine::computeTargets()
{
    auto gainFor = [](double decibels, CachedGain& cache) {
        if (decibels != cache.decibels)
            cache = { decibels, decibelsToGain(decibels) };
        return cache.gain;
    };
    auto panFor = [](double pan, CachedPan& cache) {
        if (pan != cache.pan)
        {
            cache.pan = pan;
            panGains(pan, cache.left, cache.right);
        }
    };

    SmootherTargets t;
    t.midGain = gainFor(params.midGainDb, cachedMidGain);
    t.sideGain = gainFor(params.sideGainDb, cachedSideGain);
    t.outputGain = gainFor(params.outputGainDb, cachedOutputGain);
    t.midMute = params.midMute ? 0.0 : 1.0;
    t.sideMute = params.sideMute ? 0.0 : 1.0;
    t.width = std::isfinite(params.width) ? std::clamp(params.width, 0.0, 200.0) * 0.01 : 1.0;
    panFor(params.midPan, cachedMidPan);
    panFor(params.sidePan, cachedSidePan);
    t.midPanLeft = cachedMidPan.left;
    t.midPanRight = cachedMidPan.right;
    t.sidePanLeft = cachedSidePan.left;
    t.sidePanRight = cachedSidePan.right;
    return t;
}

void UlmosDspEngine::updateSmootherTargets()
{
    const SmootherTargets t = computeTargets();
    // While a block runs, the loops advance the lane pairs and not the smoothers. The current
    // values must be fetched first, or a new ramp would start from a stale value and the sound
    // would jump.
    pullSmoothed();
#define ULMOS_RETARGET(field, member, multiplicative)                                                                  \
    if (multiplicative)                                                                                                \
        retargetMultiplicative(member, t.field);                                                                       \
    else                                                                                                               \
        retargetLinear(member, t.field);
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_RETARGET)
#undef ULMOS_RETARGET
    pushSmoothed();
    // Only a hint that a ramp may be running. runBlock clears it once no smoother has steps left,
    // and then skips the scan.
    rampsMayRun = true;
}

// Drops all ramps and transitions and takes the requested state at once, with no fade. The bypass
// mix, its target and the frozen copy must agree, because Idle means that no movement is
// outstanding.
void UlmosDspEngine::snapParametersToTargets()
{
    const SmootherTargets t = computeTargets();
#define ULMOS_SNAP(field, member, multiplicative) jumpTo(member, t.field, (multiplicative) ? 1.0 : 0.0);
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_SNAP)
#undef ULMOS_SNAP
    pushSmoothed();

    activeMode = pendingMode = isMonoLayout() ? UlmosMode::Inline : params.mode;
    activeBypass = pendingBypass = params.bypass;
    transitionState = TransitionState::Idle;
    BlockRun& run = working().run;
    run.fadeGain = 1.0;
    run.bypassMix = bypassMixTarget = frozenBypassMix = params.bypass ? 1.0 : 0.0;
    crossfadeInterrupted = false;
    publishBusRepresentation();
}

//==============================================================================
// Transitions

ULMOS_BLOCK_HELPER void UlmosDspEngine::evaluateTransitionRequest()
{
    // A mono layout has no mid and side to convert, so each requested mode counts as Inline there.
    const UlmosMode r = isMonoLayout() ? UlmosMode::Inline : params.mode;
    const bool b = params.bypass;
    switch (transitionState)
    {
        case TransitionState::Idle:
            if (r == activeMode && b == activeBypass)
                return;
            pendingMode = r;
            pendingBypass = b;
            // Within Inline only bypass can differ at this point, so the two signals are blended
            // directly. Any other change fades to silence, switches at zero and fades back in.
            if (r == UlmosMode::Inline && activeMode == UlmosMode::Inline)
            {
                bypassMixTarget = b ? 1.0 : 0.0;
                transitionState = TransitionState::BypassCrossfade;
                return;
            }
            crossfadeInterrupted = false;
            working().run.fadeGain = 1.0;
            transitionState = TransitionState::FadingOut;
            return;

        case TransitionState::BypassCrossfade:
            if (r != UlmosMode::Inline)
            {
                BlockRun& run = working().run;
                // A mode change during the bypass blend cannot wait for its end. The mix reached
                // so far is frozen and held during the fade-out, so a blend at 0.3 stays at 0.3
                // until the gain is zero.
                frozenBypassMix = run.bypassMix;
                crossfadeInterrupted = true;
                pendingMode = r;
                pendingBypass = b;
                run.fadeGain = 1.0;
                transitionState = TransitionState::FadingOut;
            }
            else if (b != pendingBypass)
            {
                pendingBypass = b;
                bypassMixTarget = b ? 1.0 : 0.0;
            }
            return;

        // Until silence only the destination changes. Asking for the old setting again does not
        // turn the fade round: it still runs to zero and comes back in.
        case TransitionState::FadingOut:
            pendingMode = r;
            pendingBypass = b;
            return;

        case TransitionState::FadingIn:
            if (r == activeMode && b == activeBypass)
                return;
            pendingMode = r;
            pendingBypass = b;
            crossfadeInterrupted = false;
            // The fade gain is deliberately not set to 1 here, unlike the start from Idle. A
            // fade-in that has reached 0.4 turns round at 0.4 instead of jumping up first.
            transitionState = TransitionState::FadingOut;
            return;
    }
}

ULMOS_BLOCK_HELPER bool UlmosDspEngine::didAnalyzerDomainChange(UlmosMode fromMode, bool fromBypass,
                                                                bool wasCrossfadeInterrupted, UlmosMode toMode,
                                                                bool toBypass)
{
    // A bypass change alone counts only in Decode. Encode to Encode with bypass switched gives
    // false, Decode to Decode with bypass switched gives true, and a frozen blend gives true in
    // each mode.
    return fromMode != toMode || wasCrossfadeInterrupted || (fromMode == UlmosMode::Decode && fromBypass != toBypass);
}

// The analyser's own state is cleared inside the sample loop (it is part of
// the block's working copy); this clears what the editor sees.
void UlmosDspEngine::commitPendingTargetAtZero()
{
    // Must be evaluated before the active values are overwritten below, as it compares them with
    // the pending ones. runBlock asks the same question beforehand to tell the loop whether to
    // clear its own analyser state.
    const bool domainChanged = didAnalyzerDomainChange(activeMode, activeBypass, crossfadeInterrupted, pendingMode,
                                                       pendingBypass);
    activeMode = isMonoLayout() ? UlmosMode::Inline : pendingMode;
    activeBypass = pendingBypass;
    crossfadeInterrupted = false;
    // The mix may jump to its end because the fade gain is zero at this point.
    working().run.bypassMix = bypassMixTarget = frozenBypassMix = activeBypass ? 1.0 : 0.0;
    publishBusRepresentation();
    if (domainChanged)
        publishedAnalysis.publish(0.0, 0.0, 0.0, isMonoLayout());
    transitionState = TransitionState::FadingIn;
}

// Describes the active state, not the requested one, so during a fade-out the old representation
// stays visible. Encode takes left/right in and gives mid/side out, Decode does the reverse, and
// bypass makes the output equal to the input.
void UlmosDspEngine::publishBusRepresentation()
{
    BusRepresentation in = BusRepresentation::LeftRight, out = BusRepresentation::LeftRight;
    if (isMonoLayout())
        in = out = BusRepresentation::Mono;
    else if (activeMode == UlmosMode::Encode)
        out = activeBypass ? BusRepresentation::LeftRight : BusRepresentation::MidSide;
    else if (activeMode == UlmosMode::Decode)
    {
        in = BusRepresentation::MidSide;
        out = activeBypass ? BusRepresentation::MidSide : BusRepresentation::LeftRight;
    }
    activeRepresentations.store(packRepresentations(in, out), std::memory_order_relaxed);
}

BusRepresentation UlmosDspEngine::getActiveInRepresentation() const
{
    return BusRepresentation(activeRepresentations.load(std::memory_order_relaxed) & 0xff);
}

BusRepresentation UlmosDspEngine::getActiveOutRepresentation() const
{
    return BusRepresentation(activeRepresentations.load(std::memory_order_relaxed) >> 8);
}

//==============================================================================
// Block routines

void UlmosDspEngine::processStereo(float* channel0, float* channel1, int numSamples)
{
    processStereoImpl(channel0, channel1, numSamples);
}

void UlmosDspEngine::processStereo(double* channel0, double* channel1, int numSamples)
{
    processStereoImpl(channel0, channel1, numSamples);
}

void UlmosDspEngine::processMono(float* samples, int numSamples) { processMonoImpl(samples, numSamples); }

void UlmosDspEngine::processMono(double* samples, int numSamples) { processMonoImpl(samples, numSamples); }

namespace
{
// Remembers the last loop for each sample type and layout, so the table's pick function is called
// only when the choice key changes. In steady state that costs one comparison per segment.
template <typename Loop>
ULMOS_BLOCK_HELPER Loop pickedLoop(PickedLoop<Loop>& picked, Loop (*pick)(const SegmentChoice&), const SegmentChoice& c)
{
    const unsigned choice = c.key();
    if (choice != picked.choice)
    {
        picked.loop = pick(c);
        picked.choice = choice;
    }
    return picked.loop;
}
} // namespace

template <typename T>
void UlmosDspEngine::processStereoImpl(T* channel0, T* channel1, int numSamples)
{
    // An empty block returns before beginBlock, so it neither starts a transition nor takes up a
    // clip reset request.
    if (numSamples <= 0 || channel0 == nullptr || channel1 == nullptr)
        return;
    beginBlock();
    PickedLoops& picked = working().picked;
    runBlock(numSamples, [&](const SegmentChoice& c, int begin, int end, BlockRun& run, const BlockConstants& k) {
        if constexpr (std::is_same_v<T, float>)
            return pickedLoop(picked.stereoFloat, kernels->stereoFloat, c)(channel0, channel1, begin, end, run, k);
        else
            return pickedLoop(picked.stereoDouble, kernels->stereoDouble, c)(channel0, channel1, begin, end, run, k);
    });
    finishBlock(false);
}

template <typename T>
void UlmosDspEngine::processMonoImpl(T* samples, int numSamples)
{
    if (numSamples <= 0 || samples == nullptr)
        return;
    beginBlock();
    PickedLoops& picked = working().picked;
    runBlock(numSamples, [&](const SegmentChoice& c, int begin, int end, BlockRun& run, const BlockConstants& k) {
        if constexpr (std::is_same_v<T, float>)
            return pickedLoop(picked.monoFloat, kernels->monoFloat, c)(samples, begin, end, run, k);
        else
            return pickedLoop(picked.monoDouble, kernels->monoDouble, c)(samples, begin, end, run, k);
    });
    finishBlock(true); // the mono loops leave lane 1 of peaks and maxima at 0
}

ULMOS_BLOCK_HELPER void UlmosDspEngine::beginBlock()
{
    evaluateTransitionRequest();
    handleClipResetRequests();
}

// Splits the block where a smoother lands, where the scope ring runs out of
// room and where a transition step ends, so that each segment runs one
// specialised sample loop.
template <typename Segment>
ULMOS_BLOCK_HELPER void UlmosDspEngine::runBlock(int numSamples, Segment&& segment)
{
    const bool scopeOn = analyzerEnabled.load(std::memory_order_relaxed);
    WorkingState& w = working();
    BlockRun& run = w.run;
    BlockConstants& k = w.constants;
    int i = 0;
    // With 512 samples, no transition, room in the ring and 100 ramp steps left, the segments are
    // 99 samples that advance, 1 that lands and 412 at rest.
    while (i < numSamples)
    {
        // Only the transition loops read these.
        if (transitionState != TransitionState::Idle)
        {
            k.mixTarget = bypassMixTarget;
            // The sign is worked out for each segment, because the target can be reversed while
            // the blend is running.
            k.signedMixStep = bypassMixTarget > run.bypassMix ? transitionStep : -transitionStep;
            k.frozenMix = frozenBypassMix;
            k.clearAnalyzerAtCommit = didAnalyzerDomainChange(activeMode, activeBypass, crossfadeInterrupted,
                                                              pendingMode, pendingBypass);
        }

        SegmentChoice choice { transitionState, activeMode, activeBypass, crossfadeInterrupted, false, ScopeMode::Off };
        int end = numSamples;
        int untilLanding = 0;
        if (rampsMayRun)
        {
            untilLanding = stepsUntilFirstLanding();
            rampsMayRun = untilLanding != 0;
        }
        if (untilLanding == 1)
        {
            // The smoothers advance here, before the loop runs, and the segment is one sample long
            // with advance off. That sample already uses the landed values and must not be stepped
            // again.
            landSmoothersOneSample();
            end = i + 1;
        }
        else if (untilLanding > 1)
        {
            choice.advance = true;
            // Stops one sample before the landing, so no running smoother reaches zero steps
            // inside the loop.
            end = i + std::min(numSamples - i, untilLanding - 1);
        }

        if (scopeOn)
        {
            // Unsigned subtraction gives the fill level even after the indices have wrapped past
            // 2^32. The room is counted from the last read index seen, so it can be too small but
            // not too large.
            std::uint32_t room = kScopeRingSize - (run.writeIndex - run.readIndexSeen);
            if (room < std::uint32_t(end - i))
            {
                // The shared index is fetched only when the remembered room is too small. The
                // acquire pairs with the release in readScopeSamples, so a slot counts as free
                // only after its contents have been copied out.
                run.readIndexSeen = scopeReadIndex.load(std::memory_order_acquire);
                room = kScopeRingSize - (run.writeIndex - run.readIndexSeen);
            }
            if (room == 0)
                choice.scope = ScopeMode::Full;
            else
            {
                choice.scope = ScopeMode::Free;
                // Shortens the segment to what fits; the next turn of the loop then meets a full
                // ring or finds that the reader has made room.
                end = i + int(std::min(room, std::uint32_t(end - i)));
            }
        }

        const int stop = segment(choice, i, end, run, k);
        // A loop may stop before the given end when a transition step finishes, so the samples
        // actually processed are counted and not the planned length.
        if (choice.advance)
            consumeRampSteps(stop - i);
        i = stop;
        finishTransitionStep();
    }
}

// Runs after each segment, so a state change takes effect on the very next sample. The two fades
// are left only on exactly 0 and exactly 1, so the sample loops have to land on these values and
// not merely come close.
ULMOS_BLOCK_HELPER void UlmosDspEngine::finishTransitionStep()
{
    BlockRun& run = working().run;
    switch (transitionState)
    {
        case TransitionState::BypassCrossfade:
            if (std::fabs(run.bypassMix - bypassMixTarget) <= 1e-12)
            {
                // Sets the exact end value, so that no small remainder of the other signal stays
                // in the mix after the blend.
                run.bypassMix = bypassMixTarget;
                activeBypass = pendingBypass;
                transitionState = TransitionState::Idle;
                publishBusRepresentation();
            }
            break;
        case TransitionState::FadingOut:
            if (run.fadeGain == 0.0)
                commitPendingTargetAtZero();
            break;
        case TransitionState::FadingIn:
            if (run.fadeGain == 1.0)
                transitionState = TransitionState::Idle;
            break;
        case TransitionState::Idle: break;
    }
}

namespace
{
// The smoothers' values and loop steps in the lane layout of the sample loops.
#define ULMOS_SMOOTHER_LANES(X)                                                                                        \
    X(gains, midGainSmoother, sideGainSmoother, true)                                                                  \
    X(mutes, midMuteSmoother, sideMuteSmoother, false)                                                                 \
    X(midPan, midPanLeftSmoother, midPanRightSmoother, false)                                                          \
    X(sidePan, sidePanLeftSmoother, sidePanRightSmoother, false)
} // namespace

// Between blocks the smoothed values live in the lane pairs; the smoothers
// hold them only while they are retargeted or land.
void UlmosDspEngine::pushSmoothed()
{
    SmoothedPairs& values = working().run.values;
    SmoothedPairs& steps = working().run.steps;
#define ULMOS_PUSH_LANES(pair, first, second, multiplicative)                                                          \
    values.pair = simd::makePair(first.current, second.current);                                                       \
    steps.pair = simd::makePair(loopStep(first, multiplicative), loopStep(second, multiplicative));
    ULMOS_SMOOTHER_LANES(ULMOS_PUSH_LANES)
#undef ULMOS_PUSH_LANES
    values.outputGain = simd::makePair(outputGainSmoother.current, 1.0);
    values.width = simd::makePair(widthSmoother.current, 0.0);
    steps.outputGain = simd::makePair(loopStep(outputGainSmoother, true), 1.0);
    steps.width = simd::makePair(loopStep(widthSmoother, false), -0.0);
    // No mode has the value -1, so whatever the matrix held for a mode no longer matches.
    // updateConstants does the same, since the signs and the swap change as well.
    working().run.matrix.mode = -1;
}

// Fetches only the current values. Targets, steps and remaining counts stay in the smoothers, and
// consumeRampSteps keeps the counts up to date.
void UlmosDspEngine::pullSmoothed()
{
    const SmoothedPairs& values = working().run.values;
#define ULMOS_PULL_LANES(pair, first, second, multiplicative)                                                          \
    first.current = simd::lane0(values.pair);                                                                          \
    second.current = simd::lane1(values.pair);
    ULMOS_SMOOTHER_LANES(ULMOS_PULL_LANES)
#undef ULMOS_PULL_LANES
    outputGainSmoother.current = simd::lane0(values.outputGain);
    widthSmoother.current = simd::lane0(values.width);
}

void UlmosDspEngine::updateConstants()
{
    BlockConstants& k = working().constants;
    const double flipSign = params.flip180 ? -1.0 : 1.0;
    const double side180Sign = params.side180 ? -1.0 : 1.0;
    k.swap = params.channelSwap;
    k.halfFlip = 0.5 * flipSign;
    // Swapping left and right is the same as negating side, because left is mid plus side and
    // right is mid minus side. The swap therefore becomes a sign: with both flips on the factor is
    // 0.5, and with the swap as well it is -0.5.
    k.halfFlipSideSwap = 0.5 * flipSign * side180Sign * (k.swap ? -1.0 : 1.0);
    k.flip = flipSign;
    k.flipSide = flipSign * side180Sign;
    k.transitionStep = transitionStep;
    k.decay = inputMeter.decay;
    k.decayThreshold = peakDecayThreshold;
    k.coefficient = analyzerCoefficient;
    k.keepFactor = 1.0 - analyzerCoefficient;
    k.ring = scopeRing;
    k.writeIndex = &scopeWriteIndex;
    k.readIndex = &scopeReadIndex;
    working().run.matrix.mode = -1;
}

// Without branches: a smoother at rest (0 steps left) counts as UINT_MAX.
ULMOS_BLOCK_HELPER int UlmosDspEngine::stepsUntilFirstLanding() const
{
    // Subtracting 1 from an unsigned 0 wraps to UINT_MAX, so smoothers at rest never win the
    // minimum. Counts of 0, 5 and 3 give a minimum of 2 and the result 3; all at rest gives 0.
    unsigned stepsMinusOne = UINT_MAX;
#define ULMOS_MIN_STEPS(field, member, multiplicative)                                                                 \
    stepsMinusOne = std::min(stepsMinusOne, unsigned(member.stepsRemaining) - 1u);
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_MIN_STEPS)
#undef ULMOS_MIN_STEPS
    return stepsMinusOne == UINT_MAX ? 0 : int(stepsMinusOne) + 1;
}

// The sample on which at least one ramp ends: every smoother advances the
// exact way, outside the sample loops.
void UlmosDspEngine::landSmoothersOneSample()
{
    // The order is fixed: fetch the values the loops have reached, advance, then write values and
    // steps back. The push also gives each smoother that has just landed its resting step.
    pullSmoothed();
#define ULMOS_ADVANCE(field, member, multiplicative) advanceOneSample(member, multiplicative);
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_ADVANCE)
#undef ULMOS_ADVANCE
    pushSmoothed();
}

// Brings the counters up to date after a loop has advanced the values. The count stays below the
// smallest number of steps left, so no counter reaches zero here and the last step is left to
// landSmoothersOneSample.
ULMOS_BLOCK_HELPER void UlmosDspEngine::consumeRampSteps(int count)
{
#define ULMOS_CONSUME(field, member, multiplicative)                                                                   \
    if (member.stepsRemaining > 0)                                                                                     \
        member.stepsRemaining -= count;
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_CONSUME)
#undef ULMOS_CONSUME
}

//==============================================================================
// Meters and analysis

void UlmosDspEngine::clearPublishedMeter(PeakMeterState& meter)
{
    // Takes the present request count as already handled, since the maxima are cleared anyway and
    // the next block need not do it again.
    meter.clipResetSeen = meter.clipResetRequest.load(std::memory_order_relaxed);
    meter.published.peakLeft.store(0.0f, std::memory_order_relaxed);
    meter.published.peakRight.store(0.0f, std::memory_order_relaxed);
    meter.published.clipLeft.store(false, std::memory_order_relaxed);
    meter.published.clipRight.store(false, std::memory_order_relaxed);
}

void UlmosDspEngine::clearMeters()
{
    BlockRun& run = working().run;
    run.inputHeld = run.outputHeld = run.inputMax = run.outputMax = simd::splat(0.0);
    clearPublishedMeter(inputMeter);
    clearPublishedMeter(outputMeter);
}

void UlmosDspEngine::clearAnalyzer()
{
    BlockRun& run = working().run;
    run.power = run.crossPower = simd::splat(0.0);
    publishedAnalysis.publish(0.0, 0.0, 0.0, isMonoLayout());
}

// Clearing a meter's maxima clears both its clip latches.
ULMOS_BLOCK_HELPER void UlmosDspEngine::handleClipResetRequests()
{
    BlockRun& run = working().run;
    // Requests are counted rather than flagged, so the audio side only reads the counter and never
    // has to reset it. Several requests between two blocks lead to one clearing.
    const int inputRequest = inputMeter.clipResetRequest.load(std::memory_order_acquire);
    if (inputRequest != inputMeter.clipResetSeen)
    {
        run.inputMax = simd::splat(0.0);
        inputMeter.clipResetSeen = inputRequest;
    }
    const int outputRequest = outputMeter.clipResetRequest.load(std::memory_order_acquire);
    if (outputRequest != outputMeter.clipResetSeen)
    {
        run.outputMax = simd::splat(0.0);
        outputMeter.clipResetSeen = outputRequest;
    }
}

namespace
{
ULMOS_BLOCK_HELPER void publishMeter(PeakMeterState& meter, simd::Pair held, simd::Pair maxima)
{
    meter.published.peakLeft.store(float(simd::lane0(held)), std::memory_order_relaxed);
    meter.published.peakRight.store(float(simd::lane1(held)), std::memory_order_relaxed);
    // If a reset arrived during this block, the maxima still include older peaks and would raise
    // the clip flags again. The flags are then left alone, and the next block clears the maxima
    // before it publishes.
    if (meter.clipResetRequest.load(std::memory_order_acquire) == meter.clipResetSeen)
    {
        meter.published.clipLeft.store(simd::lane0(maxima) > 1.0, std::memory_order_relaxed);
        meter.published.clipRight.store(simd::lane1(maxima) > 1.0, std::memory_order_relaxed);
    }
}
} // namespace

ULMOS_BLOCK_HELPER void UlmosDspEngine::finishBlock(bool mono)
{
    BlockRun& run = working().run;
    // The loops count dropped scope samples in the working copy, so the shared counter is touched
    // at most once per block, and not at all when nothing was dropped.
    if (run.dropped != 0)
    {
        droppedSamples.fetch_add(run.dropped, std::memory_order_relaxed);
        run.dropped = 0;
    }
    publishMeter(inputMeter, run.inputHeld, run.inputMax);
    publishMeter(outputMeter, run.outputHeld, run.outputMax);
    publishedAnalysis.publish(simd::lane0(run.power), simd::lane1(run.power), simd::lane0(run.crossPower), mono);
}

void UlmosDspEngine::requestClipReset(PeakMeterState& meter)
{
    // The counter is raised before the flags are lowered. A block that ends in between and reads
    // the new count leaves the flags alone, and the lowering below then holds.
    meter.clipResetRequest.fetch_add(1, std::memory_order_acq_rel);
    meter.published.clipLeft.store(false, std::memory_order_relaxed);
    meter.published.clipRight.store(false, std::memory_order_relaxed);
}

// Copies the oldest waiting samples first and returns how many it copied, 0 for a null destination
// or a size that is not positive. There must be one reader at a time, because two would load the
// same read index and copy the same samples.
int UlmosDspEngine::readScopeSamples(VectorscopeSample* destination, int maxSamples)
{
    if (destination == nullptr || maxSamples <= 0)
        return 0;
    // The acquire makes the samples written before this index visible to the copy below.
    const std::uint32_t written = scopeWriteIndex.load(std::memory_order_acquire);
    const std::uint32_t read = scopeReadIndex.load(std::memory_order_relaxed);
    const std::uint32_t count = std::min({ written - read, kScopeRingSize, std::uint32_t(maxSamples) });
    // The indices run on freely and are masked only for access, which needs a ring size that is a
    // power of two.
    const std::uint32_t first = read & (kScopeRingSize - 1);
    // Splits the copy where the ring ends. In a ring of 8 with the read index at 6 and 5 samples
    // waiting, 2 come from the end and 3 from the start.
    const std::uint32_t untilWrap = std::min(count, kScopeRingSize - first);
    std::memcpy(destination, scopeRing + first, untilWrap * sizeof(VectorscopeSample));
    std::memcpy(destination + untilWrap, scopeRing, (count - untilWrap) * sizeof(VectorscopeSample));
    // Must come after both copies. The release hands the slots back to the writer, which could
    // otherwise overwrite samples still being copied.
    scopeReadIndex.store(read + count, std::memory_order_release);
    return int(count);
}
} // namespace Dorveko
