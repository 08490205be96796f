#include "dsp/UlmosDspEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace
{
using Dorveko::UlmosDspEngine;
using Dorveko::UlmosMode;
using Dorveko::UlmosParams;

enum class Regime
{
    Steady,
    Ramping,
    Transition
};

// The processor runs the engine with denormals flushed.
void flushDenormals()
{
#if defined(__SSE2__) || defined(_M_X64)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

UlmosParams rampTarget(bool second)
{
    UlmosParams p;
    p.midGainDb = second ? -12.0 : 3.0;
    p.sideGainDb = second ? 6.0 : -9.0;
    p.outputGainDb = second ? -3.0 : 0.0;
    p.midPan = second ? 40.0 : -40.0;
    p.sidePan = second ? -70.0 : 70.0;
    p.midMute = second;
    p.sideMute = ! second;
    p.width = second ? 150.0 : 40.0;
    return p;
}

template <typename T>
void runEngine(benchmark::State& state, Regime regime)
{
    flushDenormals();
    const int n = int(state.range(0));
    // Rates chosen so that ramps (15 ms) and fades (5 ms each way) outlast the
    // largest block: every block of the regime runs the intended sample loop.
    const double rate = regime == Regime::Steady ? 48000.0 : (regime == Regime::Ramping ? 384000.0 : 768000.0);

    auto engine = std::make_unique<UlmosDspEngine>();
    engine->prepare(rate, n, 2, 2);
    engine->setAnalyzerEnabled(true);
    // Swap and polarity keep the signal's level from block to block, so the
    // steady regime can process the same buffers again without refilling them.
    UlmosParams base;
    base.channelSwap = true;
    base.flip180 = true;
    engine->setParameters(regime == Regime::Ramping ? rampTarget(false) : base);
    engine->snapParametersToTargets();

    std::mt19937 random(7);
    std::uniform_real_distribution<double> dist(-0.9, 0.9);
    const auto frames = static_cast<size_t>(n);
    std::vector<T> source0(frames), source1(frames);
    for (size_t i = 0; i < frames; ++i)
    {
        source0[i] = T(dist(random));
        source1[i] = T(0.6 * double(source0[i]) + 0.4 * dist(random));
    }
    std::vector<T> ch0 = source0, ch1 = source1;
    std::vector<Dorveko::VectorscopeSample> drain(UlmosDspEngine::kScopeRingSize);

    // Like the processor, every block hands the engine its parameters. The
    // ramping regime starts new ramps before the running ones could end within
    // a block; the transition regime asks for another mode whenever the last
    // change has finished.
    const int rampLength = int(std::lround(0.015 * rate));
    int sinceRetarget = 0;
    bool flipFlop = false;
    UlmosParams p = regime == Regime::Ramping ? rampTarget(false) : base;
    for (auto _ : state)
    {
        if (regime != Regime::Steady)
        {
            std::copy(source0.begin(), source0.end(), ch0.begin());
            std::copy(source1.begin(), source1.end(), ch1.begin());
        }
        if (regime == Regime::Ramping && (sinceRetarget == 0 || sinceRetarget + n > rampLength))
        {
            flipFlop = ! flipFlop;
            p = rampTarget(flipFlop);
            sinceRetarget = 0;
        }
        if (regime == Regime::Transition && engine->getTransitionState() == UlmosDspEngine::TransitionState::Idle)
        {
            flipFlop = ! flipFlop;
            p.mode = flipFlop ? UlmosMode::Encode : UlmosMode::Inline;
        }
        sinceRetarget += n;
        engine->setParameters(p);
        engine->processStereo(ch0.data(), ch1.data(), n);
        engine->readScopeSamples(drain.data(), int(drain.size()));
        benchmark::DoNotOptimize(ch0.data());
        benchmark::DoNotOptimize(ch1.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_frame"] = benchmark::Counter(double(n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate
                                                                              | benchmark::Counter::kInvert);
}

template <typename T>
void steady(benchmark::State& state)
{
    runEngine<T>(state, Regime::Steady);
}
template <typename T>
void ramping(benchmark::State& state)
{
    runEngine<T>(state, Regime::Ramping);
}
template <typename T>
void transition(benchmark::State& state)
{
    runEngine<T>(state, Regime::Transition);
}

void blockSizes(benchmark::internal::Benchmark* b) { b->ArgName("")->Arg(32)->Arg(512)->Arg(4096); }
} // namespace

BENCHMARK(steady<float>)->Name("Steady/Float")->Apply(blockSizes);
BENCHMARK(steady<double>)->Name("Steady/Double")->Apply(blockSizes);
BENCHMARK(ramping<float>)->Name("Ramping/Float")->Apply(blockSizes);
BENCHMARK(ramping<double>)->Name("Ramping/Double")->Apply(blockSizes);
BENCHMARK(transition<float>)->Name("Transition/Float")->Apply(blockSizes);
BENCHMARK(transition<double>)->Name("Transition/Double")->Apply(blockSizes);

BENCHMARK_MAIN();
