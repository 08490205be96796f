#pragma once

#include "UlmosMetering.h"
#include "UlmosParams.h"

#include <atomic>
#include <cstdint>

namespace Dorveko
{
namespace engine_detail
{
// One smoothed parameter. Multiplicative smoothers step by a factor (1 at
// rest), linear ones by an increment (0 at rest). Between blocks the engine
// keeps the current value in the sample loops' lanes; it is here only while
// the smoother is retargeted or lands.
struct ParameterSmoother
{
    double sampleRate = 48000.0;
    double rampSeconds = 0.015;
    double current = 1.0;
    double target = 1.0;
    double step = 0.0;
    int stepsRemaining = 0;
};

struct SmootherTargets;
struct BlockRun;
struct BlockConstants;
struct SegmentChoice;
struct KernelTable;
struct WorkingState;
} // namespace engine_detail

// The Mid/Side signal path with smoothing, click-free mode and bypass
// transitions, peak meters, correlation/balance analysis and the vectorscope
// feed. Driven by one thread at a time (the audio thread while processing);
// the editor touches only the published atomics, the clip-reset counters,
// the analyser switch and the consumer side of the scope ring.
class alignas(64) UlmosDspEngine
{
public:
    enum class TransitionState : std::uint8_t
    {
        Idle = 0,
        BypassCrossfade = 1,
        FadingOut = 2,
        FadingIn = 3
    };

    static constexpr std::uint32_t kScopeRingSize = 4096;

    UlmosDspEngine();
    UlmosDspEngine(const UlmosDspEngine&) = delete;
    UlmosDspEngine& operator=(const UlmosDspEngine&) = delete;

    void prepare(double newSampleRate, int maximumBlockSize, int numInputChannels, int numOutputChannels);
    void reset();
    void setParameters(const UlmosParams& newParams);
    void snapParametersToTargets();

    void processStereo(float* channel0, float* channel1, int numSamples);
    void processStereo(double* channel0, double* channel1, int numSamples);
    void processMono(float* samples, int numSamples);
    void processMono(double* samples, int numSamples);

    BusRepresentation getActiveInRepresentation() const;
    BusRepresentation getActiveOutRepresentation() const;
    bool isMonoLayout() const { return monoLayout.load(std::memory_order_relaxed); }
    const UlmosParams& getParameters() const { return params; }

    // Editor side (message thread).
    MeterSnapshot getInputMeter() const { return inputMeter.published.load(); }
    MeterSnapshot getOutputMeter() const { return outputMeter.published.load(); }
    void requestInputClipReset() { requestClipReset(inputMeter); }
    void requestOutputClipReset() { requestClipReset(outputMeter); }
    float getCorrelation() const { return publishedAnalysis.read().correlation; }
    float getBalanceDb() const { return publishedAnalysis.read().balanceDb; }
    void setAnalyzerEnabled(bool enabled) { analyzerEnabled.store(enabled, std::memory_order_relaxed); }
    bool isAnalyzerEnabled() const { return analyzerEnabled.load(std::memory_order_relaxed); }
    int readScopeSamples(VectorscopeSample* destination, int maxSamples);
    std::uint32_t getDroppedScopeSamples() const { return droppedSamples.load(std::memory_order_relaxed); }

    // Inspection of the transition state machine.
    TransitionState getTransitionState() const { return transitionState; }
    double getFadeGain() const;
    double getBypassMix() const;

    // Runs the portable sample loops even where faster ones exist (they
    // compute the same values; tests compare the two).
    void useBaselineKernels();

private:
    using ParameterSmoother = engine_detail::ParameterSmoother;
    using SmootherTargets = engine_detail::SmootherTargets;
    using BlockRun = engine_detail::BlockRun;
    using BlockConstants = engine_detail::BlockConstants;
    using SegmentChoice = engine_detail::SegmentChoice;
    using WorkingState = engine_detail::WorkingState;

    template <typename T>
    void processStereoImpl(T* channel0, T* channel1, int numSamples);
    template <typename T>
    void processMonoImpl(T* samples, int numSamples);

    SmootherTargets computeTargets();
    void updateSmootherTargets();
    void evaluateTransitionRequest();
    void commitPendingTargetAtZero();
    static bool didAnalyzerDomainChange(UlmosMode fromMode, bool fromBypass, bool wasCrossfadeInterrupted,
                                        UlmosMode toMode, bool toBypass);
    void publishBusRepresentation();

    // Block helpers shared by the stereo and mono routines.
    void beginBlock();
    WorkingState& working();
    const WorkingState& working() const;
    void pullSmoothed();
    void pushSmoothed();
    void updateConstants();
    int stepsUntilFirstLanding() const;
    void landSmoothersOneSample();
    void consumeRampSteps(int count);
    template <typename Segment>
    void runBlock(int numSamples, Segment&& segment);
    void finishTransitionStep();
    void finishBlock(bool mono);

    void clearMeters();
    void clearAnalyzer();
    void handleClipResetRequests();
    static void clearPublishedMeter(PeakMeterState& meter);
    static void requestClipReset(PeakMeterState& meter);

    struct CachedGain
    {
        double decibels = 0.0, gain = 1.0;
    };
    struct CachedPan
    {
        double pan = 0.0, left = 1.0, right = 1.0;
    };

    const engine_detail::KernelTable* kernels;
    UlmosParams lastParameterInput; // setParameters' argument of the last call
    CachedGain cachedMidGain, cachedSideGain, cachedOutputGain;
    CachedPan cachedMidPan, cachedSidePan;
    UlmosParams params;
    double sampleRate = 48000.0;
    double transitionStep = 1.0 / 240.0;
    std::atomic<bool> monoLayout { false };
    TransitionState transitionState = TransitionState::Idle;
    UlmosMode activeMode = UlmosMode::Inline;
    bool activeBypass = false;
    UlmosMode pendingMode = UlmosMode::Inline;
    bool pendingBypass = false;
    double bypassMixTarget = 0.0;
    double frozenBypassMix = 0.0;
    bool crossfadeInterrupted = false;
    std::atomic<std::uint16_t> activeRepresentations { 0 };

    // Multiplicative smoothers (step at rest 1) ...
    ParameterSmoother midGainSmoother { 48000.0, 0.015, 1.0, 1.0, 1.0, 0 };
    ParameterSmoother sideGainSmoother { 48000.0, 0.015, 1.0, 1.0, 1.0, 0 };
    ParameterSmoother outputGainSmoother { 48000.0, 0.015, 1.0, 1.0, 1.0, 0 };
    // ... and linear ones (step at rest 0).
    ParameterSmoother midMuteSmoother;
    ParameterSmoother sideMuteSmoother;
    ParameterSmoother widthSmoother;
    ParameterSmoother midPanLeftSmoother;
    ParameterSmoother midPanRightSmoother;
    ParameterSmoother sidePanLeftSmoother;
    ParameterSmoother sidePanRightSmoother;
    // False only while every smoother rests (no steps remaining).
    bool rampsMayRun = true;

    PeakMeterState inputMeter;
    PeakMeterState outputMeter;
    double peakDecayThreshold = 0.0; // set with the meters' decay
    double analyzerCoefficient = 4.166579862319164e-05;
    PublishedAnalysis publishedAnalysis;
    std::atomic<bool> analyzerEnabled { false };

    alignas(64) std::atomic<std::uint32_t> scopeWriteIndex { 0 };
    alignas(64) std::atomic<std::uint32_t> scopeReadIndex { 0 };
    std::atomic<std::uint32_t> droppedSamples { 0 };
    // Smoothed values, held peaks, powers, scope indices and loop constants
    // (a WorkingState) between blocks.
    alignas(64) unsigned char workingStorage[640];

    alignas(64) VectorscopeSample scopeRing[kScopeRingSize] {};
};
} // namespace Dorveko
