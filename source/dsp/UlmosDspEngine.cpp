#include "UlmosDspEngine.h"

#include "UlmosSimd.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <type_traits>

namespace Dorveko
{
namespace engine_detail
{
using simd::Pair;

// One value per smoother, in member order.
struct SmootherTargets
{
    double midGain = 1.0, sideGain = 1.0, outputGain = 1.0;
    double midMute = 1.0, sideMute = 1.0, width = 1.0;
    double midPanLeft = 1.0, midPanRight = 1.0, sidePanLeft = 1.0, sidePanRight = 1.0;
};

// The audio thread's working copy of everything a sample loop updates.
struct BlockRun
{
    SmootherTargets values; // current smoothed values
    SmootherTargets steps;  // per-sample step; an exact identity for smoothers at rest
    Pair inputHeld, inputMax, outputHeld, outputMax;
    Pair power;      // (powerLeft, powerRight)
    Pair crossPower; // crossPower in both lanes
    double fadeGain, bypassMix;
    std::uint32_t writeIndex, readIndexSeen, dropped;
};

// Per-block and per-segment constants of the sample loops.
struct BlockConstants
{
    double halfFlip, halfFlipSideSwap; // Inline, Encode
    double flip, flipSide;             // Decode
    bool swap;
    double transitionStep;
    double signedMixStep, mixTarget, frozenMix;
    bool clearAnalyzerAtCommit;
    double decay, coefficient, keepFactor;
    VectorscopeSample* ring;
    std::atomic<std::uint32_t>* writeIndex;
    std::atomic<std::uint32_t>* readIndex;
};

namespace
{
constexpr double kPeakFloor = 1e-12;
constexpr double kHalfPi = 1.57079632679489661923;

enum class OutputKind
{
    Processed, // P
    Input,     // I
    Crossfade, // (1 - mix) P + mix I, mix moving
    FrozenMix  // (1 - frozen) P + frozen I
};

enum class GainKind
{
    Unity,
    FadeOut,
    FadeIn
};

enum class AnalysedKind
{
    Output,
    Input,
    Decoded
};

struct Matrix
{
    Pair column0, column1; // out = column0 * a + column1 * b
};

template <UlmosMode M> inline Matrix computeMatrix(const SmootherTargets& v, const BlockConstants& k)
{
    if constexpr (M == UlmosMode::Decode)
    {
        const double dm = v.outputGain * v.midGain * v.midMute * k.flip;
        const double ds = v.outputGain * v.sideGain * v.width * v.sideMute * k.flipSide;
        const double l0 = v.midPanLeft * dm, l1 = v.sidePanLeft * ds;
        const double r0 = v.midPanRight * dm, r1 = -(v.sidePanRight * ds);
        if (k.swap)
            return { simd::makePair(r0, l0), simd::makePair(r1, l1) };
        return { simd::makePair(l0, r0), simd::makePair(l1, r1) };
    }
    else
    {
        const double hm = v.outputGain * v.midGain * v.midMute * k.halfFlip;
        const double hs = v.outputGain * v.sideGain * v.width * v.sideMute * k.halfFlipSideSwap;
        if constexpr (M == UlmosMode::Encode)
            return { simd::makePair(hm, hs), simd::makePair(hm, -hs) };
        const double m0 = v.midPanLeft * hm, s0 = v.sidePanLeft * hs;
        const double m1 = v.midPanRight * hm, s1 = v.sidePanRight * hs;
        return { simd::makePair(m0 + s0, m1 - s1), simd::makePair(m0 - s0, m1 + s1) };
    }
}

inline Pair apply(const Matrix& m, Pair x)
{
    return m.column0 * simd::broadcast0(x) + m.column1 * simd::broadcast1(x);
}

inline void advance(SmootherTargets& v, const SmootherTargets& s)
{
    v.midGain *= s.midGain;
    v.sideGain *= s.sideGain;
    v.outputGain *= s.outputGain;
    v.midMute += s.midMute;
    v.sideMute += s.sideMute;
    v.width += s.width;
    v.midPanLeft += s.midPanLeft;
    v.midPanRight += s.midPanRight;
    v.sidePanLeft += s.sidePanLeft;
    v.sidePanRight += s.sidePanRight;
}

// m: finite magnitudes (non-finite samples already 0).
inline void updatePeak(Pair m, Pair& held, Pair& blockMax, Pair decay, Pair floor)
{
    blockMax = simd::maxOf(m, blockMax);
    Pair decayed = held * decay;
    decayed = simd::keep(simd::atLeast(decayed, floor), decayed);
    // m >= held takes m (decayed never exceeds m then), else the decayed peak.
    held = simd::maxOf(simd::keep(simd::atLeast(m, held), m), decayed);
}

inline void updatePeakScalar(double v, double& held, double& blockMax, double decay)
{
    double m = std::fabs(v);
    m = m <= DBL_MAX ? m : 0.0;
    blockMax = std::max(blockMax, m);
    double decayed = held * decay;
    decayed = decayed < kPeakFloor ? 0.0 : decayed;
    held = m >= held ? m : decayed;
}

// lr: the cleaned analysed pair.
inline void updateAnalyzer(Pair lr, BlockRun& r, Pair coefficient, Pair keepFactor, Pair maxFinite)
{
    r.power = r.power * keepFactor + coefficient * (lr * lr);
    r.power = simd::keep(simd::atMost(r.power, maxFinite), r.power);
    r.crossPower = r.crossPower * keepFactor + coefficient * (lr * simd::swapped(lr));
    r.crossPower = simd::keep(simd::atMost(simd::absOf(r.crossPower), maxFinite), r.crossPower);
}

inline void pushPoint(BlockRun& r, const BlockConstants& k, Pair xy)
{
    if (r.writeIndex - r.readIndexSeen >= UlmosDspEngine::kScopeRingSize)
    {
        r.readIndexSeen = k.readIndex->load(std::memory_order_acquire);
        if (r.writeIndex - r.readIndexSeen >= UlmosDspEngine::kScopeRingSize)
        {
            ++r.dropped;
            return;
        }
    }
    simd::storePoint(k.ring + (r.writeIndex & (UlmosDspEngine::kScopeRingSize - 1)), xy);
    ++r.writeIndex;
    k.writeIndex->store(r.writeIndex, std::memory_order_release);
}

inline double nextFadeGain(GainKind g, double gain, double step)
{
    if (g == GainKind::FadeOut)
    {
        gain -= step;
        return gain <= 1e-12 ? 0.0 : gain;
    }
    gain += step;
    return gain >= 0.999999999999 ? 1.0 : gain;
}

inline double nextBypassMix(double mix, const BlockConstants& k)
{
    mix = std::min(std::max(mix + k.signedMixStep, 0.0), 1.0);
    return std::fabs(mix - k.mixTarget) <= 1e-12 ? k.mixTarget : mix;
}

template <typename T, OutputKind O, GainKind G, AnalysedKind A, UlmosMode M, bool Advance, bool Scope>
int stereoKernel(T* ch0, T* ch1, int begin, int end, BlockRun& run, const BlockConstants& k)
{
    constexpr bool endsOnItsOwn = G != GainKind::Unity || O == OutputKind::Crossfade;
    constexpr bool needsMatrix = O != OutputKind::Input;
    BlockRun r = run;
    const Pair decay = simd::splat(k.decay), floor = simd::splat(kPeakFloor), maxFinite = simd::splat(DBL_MAX);
    const Pair coefficient = simd::splat(k.coefficient), keepFactor = simd::splat(k.keepFactor);
    const Pair half = simd::splat(0.5);
    const Pair frozenProcessed = simd::splat(1.0 - k.frozenMix), frozenInput = simd::splat(k.frozenMix);
    Matrix matrix {};
    if constexpr (needsMatrix)
        matrix = computeMatrix<M>(r.values, k);

    int i = begin;
    while (i < end)
    {
        const Pair x = simd::load(ch0 + i, ch1 + i);
        const Pair xAbs = simd::absOf(x);
        const simd::Mask xFinite = simd::atMost(xAbs, maxFinite);
        updatePeak(simd::keep(xFinite, xAbs), r.inputHeld, r.inputMax, decay, floor);

        if constexpr (Advance)
        {
            advance(r.values, r.steps);
            if constexpr (needsMatrix)
                matrix = computeMatrix<M>(r.values, k);
        }

        bool finished = false;
        double gain = 1.0;
        if constexpr (G != GainKind::Unity)
        {
            gain = nextFadeGain(G, r.fadeGain, k.transitionStep);
            r.fadeGain = gain;
            finished = gain == (G == GainKind::FadeOut ? 0.0 : 1.0);
        }

        Pair y = x;
        if constexpr (O == OutputKind::Processed)
            y = apply(matrix, x);
        else if constexpr (O == OutputKind::Crossfade)
        {
            const double mix = nextBypassMix(r.bypassMix, k);
            r.bypassMix = mix;
            finished = mix == k.mixTarget;
            y = apply(matrix, x) * simd::splat(1.0 - mix) + x * simd::splat(mix);
        }
        else if constexpr (O == OutputKind::FrozenMix)
            y = apply(matrix, x) * frozenProcessed + x * frozenInput;
        if constexpr (G != GainKind::Unity)
            y = simd::splat(gain) * y;
        if constexpr (O != OutputKind::Input || G != GainKind::Unity)
            simd::store(ch0 + i, ch1 + i, y);

        const Pair yAbs = simd::absOf(y);
        const simd::Mask yFinite = simd::atMost(yAbs, maxFinite);
        updatePeak(simd::keep(yFinite, yAbs), r.outputHeld, r.outputMax, decay, floor);

        Pair analysed;
        if constexpr (A == AnalysedKind::Output)
            analysed = simd::keep(yFinite, y);
        else if constexpr (A == AnalysedKind::Input)
            analysed = simd::keep(xFinite, x);
        else
        {
            const Pair xs = simd::swapped(x);
            const Pair decoded = simd::lanes0(x + xs, x - xs);
            analysed = simd::keep(simd::atMost(simd::absOf(decoded), maxFinite), decoded);
        }

        if constexpr (G == GainKind::FadeOut)
        {
            if (finished && k.clearAnalyzerAtCommit)
            {
                r.power = simd::splat(0.0);
                r.crossPower = simd::splat(0.0);
            }
        }
        updateAnalyzer(analysed, r, coefficient, keepFactor, maxFinite);

        if constexpr (Scope)
        {
            const Pair s = simd::swapped(analysed);
            pushPoint(r, k, simd::lane0Lane1(s - analysed, analysed + s) * half);
        }

        ++i;
        if constexpr (endsOnItsOwn)
            if (finished)
                break;
    }
    run = r;
    return i;
}

template <typename T, OutputKind O, GainKind G, bool Advance, bool Scope>
int monoKernel(T* samples, int begin, int end, BlockRun& run, const BlockConstants& k)
{
    constexpr bool endsOnItsOwn = G != GainKind::Unity || O == OutputKind::Crossfade;
    BlockRun r = run;
    double inputHeld = simd::lane0(r.inputHeld), inputMax = simd::lane0(r.inputMax);
    double outputHeld = simd::lane0(r.outputHeld), outputMax = simd::lane0(r.outputMax);
    double power = simd::lane0(r.power);
    const double c = k.coefficient, keepFactor = k.keepFactor;
    auto gainOf = [&k](const SmootherTargets& v) { return v.midGain * v.midMute * v.outputGain * k.flip; };
    double processGain = gainOf(r.values);

    int i = begin;
    while (i < end)
    {
        const double s = samples[i];
        updatePeakScalar(s, inputHeld, inputMax, k.decay);
        if constexpr (Advance)
        {
            advance(r.values, r.steps);
            processGain = gainOf(r.values);
        }

        bool finished = false;
        double gain = 1.0;
        if constexpr (G != GainKind::Unity)
        {
            gain = nextFadeGain(G, r.fadeGain, k.transitionStep);
            r.fadeGain = gain;
            finished = gain == (G == GainKind::FadeOut ? 0.0 : 1.0);
        }

        double y = s;
        if constexpr (O == OutputKind::Processed)
            y = s * processGain;
        else if constexpr (O == OutputKind::Crossfade)
        {
            const double mix = nextBypassMix(r.bypassMix, k);
            r.bypassMix = mix;
            finished = mix == k.mixTarget;
            y = (1.0 - mix) * (s * processGain) + mix * s;
        }
        else if constexpr (O == OutputKind::FrozenMix)
            y = (1.0 - k.frozenMix) * (s * processGain) + k.frozenMix * s;
        if constexpr (G != GainKind::Unity)
            y = gain * y;
        if constexpr (O != OutputKind::Input || G != GainKind::Unity)
            samples[i] = T(y);
        updatePeakScalar(y, outputHeld, outputMax, k.decay);

        double e = O == OutputKind::Input ? s : y;
        e = std::fabs(e) <= DBL_MAX ? e : 0.0;
        if constexpr (G == GainKind::FadeOut)
            if (finished && k.clearAnalyzerAtCommit)
                power = 0.0;
        power = power * keepFactor + c * (e * e);
        power = power <= DBL_MAX ? power : 0.0;

        if constexpr (Scope)
            pushPoint(r, k, simd::makePair((e - e) * 0.5, e));

        ++i;
        if constexpr (endsOnItsOwn)
            if (finished)
                break;
    }
    r.inputHeld = simd::makePair(inputHeld, 0.0);
    r.inputMax = simd::makePair(inputMax, 0.0);
    r.outputHeld = simd::makePair(outputHeld, 0.0);
    r.outputMax = simd::makePair(outputMax, 0.0);
    r.power = simd::splat(power);
    r.crossPower = simd::splat(power);
    run = r;
    return i;
}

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

std::uint16_t packRepresentations(BusRepresentation in, BusRepresentation out)
{
    return std::uint16_t(unsigned(in) | (unsigned(out) << 8));
}
} // namespace
} // namespace engine_detail

using namespace engine_detail;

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

UlmosDspEngine::UlmosDspEngine()
{
    publishBusRepresentation();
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

void UlmosDspEngine::setParameters(const UlmosParams& newParams)
{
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

SmootherTargets UlmosDspEngine::computeTargets() const
{
    SmootherTargets t;
    t.midGain = decibelsToGain(params.midGainDb);
    t.sideGain = decibelsToGain(params.sideGainDb);
    t.outputGain = decibelsToGain(params.outputGainDb);
    t.midMute = params.midMute ? 0.0 : 1.0;
    t.sideMute = params.sideMute ? 0.0 : 1.0;
    t.width = std::isfinite(params.width) ? std::clamp(params.width, 0.0, 200.0) * 0.01 : 1.0;
    panGains(params.midPan, t.midPanLeft, t.midPanRight);
    panGains(params.sidePan, t.sidePanLeft, t.sidePanRight);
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

void UlmosDspEngine::evaluateTransitionRequest()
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

bool UlmosDspEngine::didAnalyzerDomainChange(UlmosMode fromMode, bool fromBypass, bool wasCrossfadeInterrupted,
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
    {
        publishedCorrelation.store(0.0f, std::memory_order_relaxed);
        publishedBalanceDb.store(0.0f, std::memory_order_relaxed);
    }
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
    const bool scope = analyzerEnabled.load(std::memory_order_relaxed);
    runBlock(numSamples, [&](int begin, int end, bool advancing, BlockRun& run, const BlockConstants& k) {
        if (advancing)
            return scope ? runStereoSegment<T, true, true>(channel0, channel1, begin, end, run, k)
                         : runStereoSegment<T, true, false>(channel0, channel1, begin, end, run, k);
        return scope ? runStereoSegment<T, false, true>(channel0, channel1, begin, end, run, k)
                     : runStereoSegment<T, false, false>(channel0, channel1, begin, end, run, k);
    });
    publishMeters();
    publishStereoAnalysis();
}

template <typename T> void UlmosDspEngine::processMonoImpl(T* samples, int numSamples)
{
    if (numSamples <= 0 || samples == nullptr)
        return;
    beginBlock();
    const bool scope = analyzerEnabled.load(std::memory_order_relaxed);
    runBlock(numSamples, [&](int begin, int end, bool advancing, BlockRun& run, const BlockConstants& k) {
        if (advancing)
            return scope ? runMonoSegment<T, true, true>(samples, begin, end, run, k)
                         : runMonoSegment<T, true, false>(samples, begin, end, run, k);
        return scope ? runMonoSegment<T, false, true>(samples, begin, end, run, k)
                     : runMonoSegment<T, false, false>(samples, begin, end, run, k);
    });
    for (PeakMeterState* meter : { &inputMeter, &outputMeter })
    {
        meter->heldPeakRight = 0.0;
        meter->clipLatchRight = false;
    }
    publishMeters();
    publishMonoAnalysis();
}

template <typename T, bool Advance, bool Scope>
int UlmosDspEngine::runStereoSegment(T* ch0, T* ch1, int begin, int end, BlockRun& run, const BlockConstants& k)
{
    using O = OutputKind;
    using G = GainKind;
    using A = AnalysedKind;
    using M = UlmosMode;

    auto fading = [&](auto gainTag) {
        constexpr G g = decltype(gainTag)::value;
        if (activeBypass)
            return activeMode == M::Decode
                       ? stereoKernel<T, O::Input, g, A::Decoded, M::Inline, Advance, Scope>(ch0, ch1, begin, end, run, k)
                       : stereoKernel<T, O::Input, g, A::Input, M::Inline, Advance, Scope>(ch0, ch1, begin, end, run, k);
        switch (activeMode)
        {
            case M::Encode:
                return stereoKernel<T, O::Processed, g, A::Input, M::Encode, Advance, Scope>(ch0, ch1, begin, end, run, k);
            case M::Decode:
                return stereoKernel<T, O::Processed, g, A::Output, M::Decode, Advance, Scope>(ch0, ch1, begin, end, run, k);
            case M::Inline:
                break;
        }
        return stereoKernel<T, O::Processed, g, A::Output, M::Inline, Advance, Scope>(ch0, ch1, begin, end, run, k);
    };

    switch (transitionState)
    {
        case TransitionState::Idle:
            return fading(std::integral_constant<G, G::Unity> {});
        case TransitionState::BypassCrossfade:
            return stereoKernel<T, O::Crossfade, G::Unity, A::Output, M::Inline, Advance, Scope>(ch0, ch1, begin, end, run, k);
        case TransitionState::FadingOut:
            if (crossfadeInterrupted)
                return stereoKernel<T, O::FrozenMix, G::FadeOut, A::Output, M::Inline, Advance, Scope>(ch0, ch1, begin, end,
                                                                                                      run, k);
            return fading(std::integral_constant<G, G::FadeOut> {});
        case TransitionState::FadingIn:
            break;
    }
    return fading(std::integral_constant<G, G::FadeIn> {});
}

template <typename T, bool Advance, bool Scope>
int UlmosDspEngine::runMonoSegment(T* samples, int begin, int end, BlockRun& run, const BlockConstants& k)
{
    using O = OutputKind;
    using G = GainKind;
    switch (transitionState)
    {
        case TransitionState::Idle:
            return activeBypass ? monoKernel<T, O::Input, G::Unity, Advance, Scope>(samples, begin, end, run, k)
                                : monoKernel<T, O::Processed, G::Unity, Advance, Scope>(samples, begin, end, run, k);
        case TransitionState::BypassCrossfade:
            return monoKernel<T, O::Crossfade, G::Unity, Advance, Scope>(samples, begin, end, run, k);
        case TransitionState::FadingOut:
            if (crossfadeInterrupted)
                return monoKernel<T, O::FrozenMix, G::FadeOut, Advance, Scope>(samples, begin, end, run, k);
            return activeBypass ? monoKernel<T, O::Input, G::FadeOut, Advance, Scope>(samples, begin, end, run, k)
                                : monoKernel<T, O::Processed, G::FadeOut, Advance, Scope>(samples, begin, end, run, k);
        case TransitionState::FadingIn:
            break;
    }
    return activeBypass ? monoKernel<T, O::Input, G::FadeIn, Advance, Scope>(samples, begin, end, run, k)
                        : monoKernel<T, O::Processed, G::FadeIn, Advance, Scope>(samples, begin, end, run, k);
}

void UlmosDspEngine::beginBlock()
{
    evaluateTransitionRequest();
    handleClipResetRequest(inputMeter);
    handleClipResetRequest(outputMeter);
}

// Splits the block where a smoother lands or a transition step ends, so that
// each segment runs one specialised sample loop.
template <typename Segment> void UlmosDspEngine::runBlock(int numSamples, Segment&& segment)
{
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

        int end = numSamples;
        bool advancing = false;
        const int untilLanding = stepsUntilFirstLanding();
        if (untilLanding == 1)
        {
            landSmoothersOneSample(run);
            end = i + 1;
        }
        else if (untilLanding > 1)
        {
            advancing = true;
            end = i + std::min(numSamples - i, untilLanding - 1);
        }

        const int stop = segment(i, end, advancing, run, k);
        if (advancing)
            consumeRampSteps(stop - i);
        i = stop;
        finishTransitionStep(run);
    }
    storeRun(run);
}

void UlmosDspEngine::finishTransitionStep(BlockRun& run)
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

BlockRun UlmosDspEngine::loadRun() const
{
    BlockRun run {};
#define ULMOS_LOAD(field, member, multiplicative)                                                                      \
    run.values.field = member.current;                                                                                 \
    run.steps.field = loopStep(member, multiplicative);
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_LOAD)
#undef ULMOS_LOAD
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

void UlmosDspEngine::storeRun(const BlockRun& run)
{
#define ULMOS_STORE(field, member, multiplicative) member.current = run.values.field;
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_STORE)
#undef ULMOS_STORE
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

BlockConstants UlmosDspEngine::makeBlockConstants()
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
    k.coefficient = analyzerCoefficient;
    k.keepFactor = 1.0 - analyzerCoefficient;
    k.ring = scopeRing;
    k.writeIndex = &scopeWriteIndex;
    k.readIndex = &scopeReadIndex;
    return k;
}

int UlmosDspEngine::stepsUntilFirstLanding() const
{
    int steps = INT_MAX;
#define ULMOS_MIN_STEPS(field, member, multiplicative)                                                                 \
    if (member.stepsRemaining > 0)                                                                                     \
        steps = std::min(steps, member.stepsRemaining);
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_MIN_STEPS)
#undef ULMOS_MIN_STEPS
    return steps == INT_MAX ? 0 : steps;
}

// The sample on which at least one ramp ends: every smoother advances the
// exact way, outside the sample loop.
void UlmosDspEngine::landSmoothersOneSample(BlockRun& run)
{
#define ULMOS_LAND(field, member, multiplicative)                                                                      \
    member.current = run.values.field;                                                                                 \
    advanceOneSample(member, multiplicative);                                                                          \
    run.values.field = member.current;                                                                                 \
    run.steps.field = loopStep(member, multiplicative);
    ULMOS_FOR_EACH_SMOOTHER(ULMOS_LAND)
#undef ULMOS_LAND
}

void UlmosDspEngine::consumeRampSteps(int count)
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
    publishedCorrelation.store(0.0f, std::memory_order_relaxed);
    publishedBalanceDb.store(0.0f, std::memory_order_relaxed);
}

void UlmosDspEngine::handleClipResetRequest(PeakMeterState& meter)
{
    const int request = meter.clipResetRequest.load(std::memory_order_acquire);
    if (request != meter.clipResetSeen)
    {
        meter.clipLatchLeft = meter.clipLatchRight = false;
        meter.clipResetSeen = request;
    }
}

void UlmosDspEngine::publishMeter(PeakMeterState& meter)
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

void UlmosDspEngine::publishMeters()
{
    publishMeter(inputMeter);
    publishMeter(outputMeter);
}

void UlmosDspEngine::publishStereoAnalysis()
{
    const double pL = powerLeft, pR = powerRight, x = crossPower;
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
    publishedCorrelation.store(float(correlation), std::memory_order_relaxed);
    publishedBalanceDb.store(float(balance), std::memory_order_relaxed);
}

void UlmosDspEngine::publishMonoAnalysis()
{
    publishedCorrelation.store(powerLeft >= 1e-12 ? 1.0f : 0.0f, std::memory_order_relaxed);
    publishedBalanceDb.store(0.0f, std::memory_order_relaxed);
}

int UlmosDspEngine::readScopeSamples(VectorscopeSample* destination, int maxSamples)
{
    if (destination == nullptr || maxSamples <= 0)
        return 0;
    const std::uint32_t written = scopeWriteIndex.load(std::memory_order_acquire);
    const std::uint32_t read = scopeReadIndex.load(std::memory_order_relaxed);
    const std::uint32_t count = std::min({ written - read, kScopeRingSize, std::uint32_t(maxSamples) });
    for (std::uint32_t i = 0; i < count; ++i)
        destination[i] = scopeRing[(read + i) & (kScopeRingSize - 1)];
    scopeReadIndex.store(read + count, std::memory_order_release);
    return int(count);
}
} // namespace Dorveko
