#include "UlmosDspEngine.h"

#include "UlmosDspKernels.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <cmath>
#include <initializer_list>
#include <type_traits>

namespace Dorveko
{
namespace engine_detail
{
// One target value per smoother, in member order.
struct SmootherTargets
{
    double midGain = 1.0, sideGain = 1.0, outputGain = 1.0;
    double midMute = 1.0, sideMute = 1.0, width = 1.0;
    double midPanLeft = 1.0, midPanRight = 1.0, sidePanLeft = 1.0, sidePanRight = 1.0;
};

namespace
{
constexpr double kHalfPi = 1.57079632679489661923;

double decibelsToGain(double decibels)
{
    const double d = std::isfinite(decibels) ? std::clamp(decibels, -24.0, 12.0) : 0.0;
    return std::max(std::pow(10.0, d * 0.05), 1e-12);
}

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

int rampStepCount(const ParameterSmoother& s)
{
    const double n = std::round(s.rampSeconds * s.sampleRate);
    return n >= double(INT_MAX) ? INT_MAX : (n > 0.0 ? int(n) : 0);
}

void retargetMultiplicative(ParameterSmoother& s, double t)
{
    if (std::fabs(t - s.target) <= 1e-15)
        return;
    s.target = t;
    const int n = rampStepCount(s);
    if (n < 2 || s.current <= 0.0)
    {
        s.current = s.target;
        s.step = 1.0;
        s.stepsRemaining = 0;
        return;
    }
    s.stepsRemaining = n;
    s.step = std::pow(s.target / s.current, 1.0 / n);
}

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
    return multiplicative ? 1.0 : -0.0;
}

// The smallest held peak h for which h * decay (rounded) is not below the
// peak floor 1e-12. Rounding is monotonic, so h * decay >= 1e-12 exactly when
// h >= this threshold.
double decayThresholdFor(double decay)
{
    constexpr double floor = 1e-12;
    double h = floor / decay;
    while (h * decay < floor)
        h = std::nextafter(h, HUGE_VAL);
    while (std::nextafter(h, 0.0) * decay >= floor)
        h = std::nextafter(h, 0.0);
    return h;
}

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
    peakDecayThreshold = decayThresholdFor(inputMeter.decay);
    publishBusRepresentation();
}

void UlmosDspEngine::useBaselineKernels()
{
    kernels = &kernels_baseline::table;
}

//==============================================================================
// Lifecycle and parameters

void UlmosDspEngine::prepare(double newSampleRate, int, int numInputChannels, int numOutputChannels)
{
    // A rate must be a positive finite number; anything else runs at 48 kHz.
    sampleRate = (newSampleRate > 0.0 && std::isfinite(newSampleRate)) ? newSampleRate : 48000.0;
    transitionStep = std::min(1.0 / (0.005 * sampleRate), 1.0);
    monoLayout.store(numInputChannels == 1 && numOutputChannels == 1, std::memory_order_relaxed);

    inputMeter.decay = outputMeter.decay = std::pow(10.0, -1.0 / sampleRate);
    peakDecayThreshold = decayThresholdFor(inputMeter.decay);
    clearMeter(inputMeter);
    clearMeter(outputMeter);
    analyzerCoefficient = std::clamp(1.0 - std::exp(-1.0 / (0.5 * sampleRate)), 0.0, 1.0);
    clearAnalyzer();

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
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_RESET_SMOOTHER)
#undef ULMOS_RESET_SMOOTHER

    clearMeter(inputMeter);
    clearMeter(outputMeter);
    clearAnalyzer();
    scopeWriteIndex.store(0, std::memory_order_relaxed);
    scopeReadIndex.store(0, std::memory_order_relaxed);
    droppedSamples.store(0, std::memory_order_relaxed);

    snapParametersToTargets();
}

namespace
{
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
    lastParameterInput = newParams;
    params = newParams;
    params.midGainDb = sanitised(params.midGainDb, -24.0, 12.0, 0.0);
    params.sideGainDb = sanitised(params.sideGainDb, -24.0, 12.0, 0.0);
    params.outputGainDb = sanitised(params.outputGainDb, -24.0, 12.0, 0.0);
    params.midPan = sanitised(params.midPan, -100.0, 100.0, 0.0);
    params.sidePan = sanitised(params.sidePan, -100.0, 100.0, 0.0);
    params.width = sanitised(params.width, 0.0, 200.0, 100.0);
    const int mode = int(params.mode);
    if (mode < 0 || mode > 2)
        params.mode = UlmosMode::Inline;
    updateSmootherTargets();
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
#define ULMOS_RETARGET(field, member, multiplicative)                                                                  \
    if (multiplicative)                                                                                                \
        retargetMultiplicative(member, t.field);                                                                       \
    else                                                                                                               \
        retargetLinear(member, t.field);
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_RETARGET)
#undef ULMOS_RETARGET
    rampsMayRun = true;
}

void UlmosDspEngine::snapParametersToTargets()
{
    const SmootherTargets t = computeTargets();
#define ULMOS_SNAP(field, member, multiplicative) jumpTo(member, t.field, (multiplicative) ? 1.0 : 0.0);
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_SNAP)
#undef ULMOS_SNAP

    activeMode = pendingMode = isMonoLayout() ? UlmosMode::Inline : params.mode;
    activeBypass = pendingBypass = params.bypass;
    transitionState = TransitionState::Idle;
    fadeGain = 1.0;
    bypassMix = bypassMixTarget = frozenBypassMix = params.bypass ? 1.0 : 0.0;
    crossfadeInterrupted = false;
    publishBusRepresentation();
}

//==============================================================================
// Transitions

ULMOS_BLOCK_HELPER void UlmosDspEngine::evaluateTransitionRequest()
{
    const UlmosMode r = isMonoLayout() ? UlmosMode::Inline : params.mode;
    const bool b = params.bypass;
    switch (transitionState)
    {
        case TransitionState::Idle:
            if (r == activeMode && b == activeBypass)
                return;
            pendingMode = r;
            pendingBypass = b;
            if (r == UlmosMode::Inline && activeMode == UlmosMode::Inline)
            {
                bypassMixTarget = b ? 1.0 : 0.0;
                transitionState = TransitionState::BypassCrossfade;
                return;
            }
            crossfadeInterrupted = false;
            fadeGain = 1.0;
            transitionState = TransitionState::FadingOut;
            return;

        case TransitionState::BypassCrossfade:
            if (r != UlmosMode::Inline)
            {
                frozenBypassMix = bypassMix;
                crossfadeInterrupted = true;
                pendingMode = r;
                pendingBypass = b;
                fadeGain = 1.0;
                transitionState = TransitionState::FadingOut;
            }
            else if (b != pendingBypass)
            {
                pendingBypass = b;
                bypassMixTarget = b ? 1.0 : 0.0;
            }
            return;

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
            transitionState = TransitionState::FadingOut;
            return;
    }
}

ULMOS_BLOCK_HELPER bool UlmosDspEngine::didAnalyzerDomainChange(UlmosMode fromMode, bool fromBypass, bool wasCrossfadeInterrupted,
                                             UlmosMode toMode, bool toBypass)
{
    return fromMode != toMode || wasCrossfadeInterrupted || (fromMode == UlmosMode::Decode && fromBypass != toBypass);
}

// The analyser's own state is cleared inside the sample loop (it is part of
// the block's working copy); this clears what the editor sees.
void UlmosDspEngine::commitPendingTargetAtZero()
{
    const bool domainChanged =
        didAnalyzerDomainChange(activeMode, activeBypass, crossfadeInterrupted, pendingMode, pendingBypass);
    activeMode = isMonoLayout() ? UlmosMode::Inline : pendingMode;
    activeBypass = pendingBypass;
    crossfadeInterrupted = false;
    bypassMix = bypassMixTarget = frozenBypassMix = activeBypass ? 1.0 : 0.0;
    publishBusRepresentation();
    if (domainChanged)
        publishedAnalysis.publish(0.0, 0.0, 0.0, isMonoLayout());
    transitionState = TransitionState::FadingIn;
}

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

void UlmosDspEngine::processMono(float* samples, int numSamples)
{
    processMonoImpl(samples, numSamples);
}

void UlmosDspEngine::processMono(double* samples, int numSamples)
{
    processMonoImpl(samples, numSamples);
}

template <typename T> void UlmosDspEngine::processStereoImpl(T* channel0, T* channel1, int numSamples)
{
    if (numSamples <= 0 || channel0 == nullptr || channel1 == nullptr)
        return;
    beginBlock();
    runBlock(numSamples, [&](const SegmentChoice& c, int begin, int end, BlockRun& run, const BlockConstants& k) {
        if constexpr (std::is_same_v<T, float>)
            return kernels->stereoFloat(c, channel0, channel1, begin, end, run, k);
        else
            return kernels->stereoDouble(c, channel0, channel1, begin, end, run, k);
    });
    publishMeters();
    publishedAnalysis.publish(powerLeft, powerRight, crossPower, false);
}

template <typename T> void UlmosDspEngine::processMonoImpl(T* samples, int numSamples)
{
    if (numSamples <= 0 || samples == nullptr)
        return;
    beginBlock();
    runBlock(numSamples, [&](const SegmentChoice& c, int begin, int end, BlockRun& run, const BlockConstants& k) {
        if constexpr (std::is_same_v<T, float>)
            return kernels->monoFloat(c, samples, begin, end, run, k);
        else
            return kernels->monoDouble(c, samples, begin, end, run, k);
    });
    for (PeakMeterState* meter : { &inputMeter, &outputMeter })
    {
        meter->heldPeakRight = 0.0;
        meter->clipLatchRight = false;
    }
    publishMeters();
    publishedAnalysis.publish(powerLeft, powerRight, crossPower, true);
}

ULMOS_BLOCK_HELPER void UlmosDspEngine::beginBlock()
{
    evaluateTransitionRequest();
    handleClipResetRequest(inputMeter);
    handleClipResetRequest(outputMeter);
}

// Splits the block where a smoother lands, where the scope ring runs out of
// room and where a transition step ends, so that each segment runs one
// specialised sample loop.
template <typename Segment> void UlmosDspEngine::runBlock(int numSamples, Segment&& segment)
{
    const bool scopeOn = analyzerEnabled.load(std::memory_order_relaxed);
    BlockRun run = loadRun();
    BlockConstants k = makeBlockConstants();
    int i = 0;
    while (i < numSamples)
    {
        k.mixTarget = bypassMixTarget;
        k.signedMixStep = bypassMixTarget > bypassMix ? transitionStep : -transitionStep;
        k.frozenMix = frozenBypassMix;
        k.clearAnalyzerAtCommit =
            didAnalyzerDomainChange(activeMode, activeBypass, crossfadeInterrupted, pendingMode, pendingBypass);
        run.fadeGain = fadeGain;
        run.bypassMix = bypassMix;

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
            landSmoothersOneSample(run);
            end = i + 1;
        }
        else if (untilLanding > 1)
        {
            choice.advance = true;
            end = i + std::min(numSamples - i, untilLanding - 1);
        }

        if (scopeOn)
        {
            std::uint32_t room = kScopeRingSize - (run.writeIndex - run.readIndexSeen);
            if (room < std::uint32_t(end - i))
            {
                run.readIndexSeen = scopeReadIndex.load(std::memory_order_acquire);
                room = kScopeRingSize - (run.writeIndex - run.readIndexSeen);
            }
            if (room == 0)
                choice.scope = ScopeMode::Full;
            else
            {
                choice.scope = ScopeMode::Free;
                end = i + int(std::min(room, std::uint32_t(end - i)));
            }
        }

        const int stop = segment(choice, i, end, run, k);
        if (choice.advance)
            consumeRampSteps(stop - i);
        i = stop;
        finishTransitionStep(run);
    }
    storeRun(run);
}

ULMOS_BLOCK_HELPER void UlmosDspEngine::finishTransitionStep(BlockRun& run)
{
    fadeGain = run.fadeGain;
    bypassMix = run.bypassMix;
    switch (transitionState)
    {
        case TransitionState::BypassCrossfade:
            if (std::fabs(bypassMix - bypassMixTarget) <= 1e-12)
            {
                bypassMix = bypassMixTarget;
                activeBypass = pendingBypass;
                transitionState = TransitionState::Idle;
                publishBusRepresentation();
            }
            break;
        case TransitionState::FadingOut:
            if (fadeGain == 0.0)
                commitPendingTargetAtZero();
            break;
        case TransitionState::FadingIn:
            if (fadeGain == 1.0)
                transitionState = TransitionState::Idle;
            break;
        case TransitionState::Idle:
            break;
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

// The loop steps are read only by segments that advance the smoothers, and
// no segment does while every smoother rests.
ULMOS_BLOCK_HELPER void UlmosDspEngine::loadSmoothed(BlockRun& run) const
{
#define ULMOS_LOAD_VALUES(pair, first, second, multiplicative)                                                         \
    run.values.pair = simd::makePair(first.current, second.current);
    ULMOS_SMOOTHER_LANES(ULMOS_LOAD_VALUES)
#undef ULMOS_LOAD_VALUES
    run.values.outputGain = simd::makePair(outputGainSmoother.current, 1.0);
    run.values.width = simd::makePair(widthSmoother.current, 0.0);
    if (! rampsMayRun)
        return;
#define ULMOS_LOAD_STEPS(pair, first, second, multiplicative)                                                          \
    run.steps.pair = simd::makePair(loopStep(first, multiplicative), loopStep(second, multiplicative));
    ULMOS_SMOOTHER_LANES(ULMOS_LOAD_STEPS)
#undef ULMOS_LOAD_STEPS
    run.steps.outputGain = simd::makePair(loopStep(outputGainSmoother, true), 1.0);
    run.steps.width = simd::makePair(loopStep(widthSmoother, false), -0.0);
}

ULMOS_BLOCK_HELPER void UlmosDspEngine::storeSmoothed(const BlockRun& run)
{
#define ULMOS_STORE_LANES(pair, first, second, multiplicative)                                                         \
    first.current = simd::lane0(run.values.pair);                                                                      \
    second.current = simd::lane1(run.values.pair);
    ULMOS_SMOOTHER_LANES(ULMOS_STORE_LANES)
#undef ULMOS_STORE_LANES
    outputGainSmoother.current = simd::lane0(run.values.outputGain);
    widthSmoother.current = simd::lane0(run.values.width);
}

ULMOS_BLOCK_HELPER BlockRun UlmosDspEngine::loadRun() const
{
    BlockRun run; // every field is set below (the steps while ramps may run)
    loadSmoothed(run);
    run.inputHeld = simd::makePair(inputMeter.heldPeakLeft, inputMeter.heldPeakRight);
    run.outputHeld = simd::makePair(outputMeter.heldPeakLeft, outputMeter.heldPeakRight);
    run.inputMax = run.outputMax = simd::splat(0.0);
    run.power = simd::makePair(powerLeft, powerRight);
    run.crossPower = simd::splat(crossPower);
    run.fadeGain = fadeGain;
    run.bypassMix = bypassMix;
    run.writeIndex = scopeWriteIndex.load(std::memory_order_relaxed);
    run.readIndexSeen = scopeReadIndex.load(std::memory_order_acquire);
    run.dropped = 0;
    return run;
}

ULMOS_BLOCK_HELPER void UlmosDspEngine::storeRun(const BlockRun& run)
{
    storeSmoothed(run);
    inputMeter.heldPeakLeft = simd::lane0(run.inputHeld);
    inputMeter.heldPeakRight = simd::lane1(run.inputHeld);
    outputMeter.heldPeakLeft = simd::lane0(run.outputHeld);
    outputMeter.heldPeakRight = simd::lane1(run.outputHeld);
    inputMeter.clipLatchLeft = inputMeter.clipLatchLeft || simd::lane0(run.inputMax) > 1.0;
    inputMeter.clipLatchRight = inputMeter.clipLatchRight || simd::lane1(run.inputMax) > 1.0;
    outputMeter.clipLatchLeft = outputMeter.clipLatchLeft || simd::lane0(run.outputMax) > 1.0;
    outputMeter.clipLatchRight = outputMeter.clipLatchRight || simd::lane1(run.outputMax) > 1.0;
    powerLeft = simd::lane0(run.power);
    powerRight = simd::lane1(run.power);
    crossPower = simd::lane0(run.crossPower);
    if (run.dropped != 0)
        droppedSamples.fetch_add(run.dropped, std::memory_order_relaxed);
}

ULMOS_BLOCK_HELPER BlockConstants UlmosDspEngine::makeBlockConstants()
{
    BlockConstants k {};
    const double flipSign = params.flip180 ? -1.0 : 1.0;
    const double side180Sign = params.side180 ? -1.0 : 1.0;
    k.swap = params.channelSwap;
    k.halfFlip = 0.5 * flipSign;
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
    return k;
}

// Without branches: a smoother at rest (0 steps left) counts as UINT_MAX.
ULMOS_BLOCK_HELPER int UlmosDspEngine::stepsUntilFirstLanding() const
{
    unsigned stepsMinusOne = UINT_MAX;
#define ULMOS_MIN_STEPS(field, member, multiplicative)                                                                 \
    stepsMinusOne = std::min(stepsMinusOne, unsigned(member.stepsRemaining) - 1u);
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_MIN_STEPS)
#undef ULMOS_MIN_STEPS
    return stepsMinusOne == UINT_MAX ? 0 : int(stepsMinusOne) + 1;
}

// The sample on which at least one ramp ends: every smoother advances the
// exact way, outside the sample loops.
void UlmosDspEngine::landSmoothersOneSample(BlockRun& run)
{
    storeSmoothed(run);
#define ULMOS_ADVANCE(field, member, multiplicative) advanceOneSample(member, multiplicative);
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_ADVANCE)
#undef ULMOS_ADVANCE
    loadSmoothed(run);
}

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

void UlmosDspEngine::clearMeter(PeakMeterState& meter)
{
    meter.heldPeakLeft = meter.heldPeakRight = 0.0;
    meter.clipLatchLeft = meter.clipLatchRight = false;
    meter.clipResetSeen = meter.clipResetRequest.load(std::memory_order_relaxed);
    meter.published.peakLeft.store(0.0f, std::memory_order_relaxed);
    meter.published.peakRight.store(0.0f, std::memory_order_relaxed);
    meter.published.clipLeft.store(false, std::memory_order_relaxed);
    meter.published.clipRight.store(false, std::memory_order_relaxed);
}

void UlmosDspEngine::clearAnalyzer()
{
    powerLeft = powerRight = crossPower = 0.0;
    publishedAnalysis.publish(0.0, 0.0, 0.0, isMonoLayout());
}

ULMOS_BLOCK_HELPER void UlmosDspEngine::handleClipResetRequest(PeakMeterState& meter)
{
    const int request = meter.clipResetRequest.load(std::memory_order_acquire);
    if (request != meter.clipResetSeen)
    {
        meter.clipLatchLeft = meter.clipLatchRight = false;
        meter.clipResetSeen = request;
    }
}

ULMOS_BLOCK_HELPER void UlmosDspEngine::publishMeter(PeakMeterState& meter)
{
    meter.published.peakLeft.store(float(meter.heldPeakLeft), std::memory_order_relaxed);
    meter.published.peakRight.store(float(meter.heldPeakRight), std::memory_order_relaxed);
    if (meter.clipResetRequest.load(std::memory_order_acquire) == meter.clipResetSeen)
    {
        meter.published.clipLeft.store(meter.clipLatchLeft, std::memory_order_relaxed);
        meter.published.clipRight.store(meter.clipLatchRight, std::memory_order_relaxed);
    }
}

void UlmosDspEngine::requestClipReset(PeakMeterState& meter)
{
    meter.clipResetRequest.fetch_add(1, std::memory_order_acq_rel);
    meter.published.clipLeft.store(false, std::memory_order_relaxed);
    meter.published.clipRight.store(false, std::memory_order_relaxed);
}

ULMOS_BLOCK_HELPER void UlmosDspEngine::publishMeters()
{
    publishMeter(inputMeter);
    publishMeter(outputMeter);
}

int UlmosDspEngine::readScopeSamples(VectorscopeSample* destination, int maxSamples)
{
    if (destination == nullptr || maxSamples <= 0)
        return 0;
    const std::uint32_t written = scopeWriteIndex.load(std::memory_order_acquire);
    const std::uint32_t read = scopeReadIndex.load(std::memory_order_relaxed);
    const std::uint32_t count = std::min({ written - read, kScopeRingSize, std::uint32_t(maxSamples) });
    const std::uint32_t first = read & (kScopeRingSize - 1);
    const std::uint32_t untilWrap = std::min(count, kScopeRingSize - first);
    std::memcpy(destination, scopeRing + first, untilWrap * sizeof(VectorscopeSample));
    std::memcpy(destination + untilWrap, scopeRing, (count - untilWrap) * sizeof(VectorscopeSample));
    scopeReadIndex.store(read + count, std::memory_order_release);
    return int(count);
}
} // namespace Dorveko
