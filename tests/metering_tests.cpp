/*
 * Drives a stereo or mono audio engine with constant, sine and extreme signals and checks the
 * values it publishes: peak and clip meters, correlation, balance and vectorscope points. Tests
 * build an engine with its parameters already settled, push blocks through it, and read the
 * getters afterwards. Correlation and balance are running averages, so the length of a signal
 * matters as much as its level. Scope points go into a ring that is filled only while the analyser
 * is enabled, and reading removes them. Some tests read or reset from a second thread while a
 * block is being processed.
 */
#include "dsp/UlmosDspEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Dorveko::UlmosDspEngine;
using Dorveko::UlmosMode;
using Dorveko::UlmosParams;
using Dorveko::VectorscopeSample;

std::unique_ptr<UlmosDspEngine> makeEngine(const UlmosParams& p = {}, int channels = 2)
{
    auto engine = std::make_unique<UlmosDspEngine>();
    engine->prepare(48000.0, 512, channels, channels);
    engine->setParameters(p);
    // Without this the first samples would still be on their way from the old parameter values to
    // the new ones, and tests that check exact levels from the first block would see the ramp.
    engine->snapParametersToTargets();
    return engine;
}

// Holds both channels at a constant level for n samples in a single call. Many tests pass far more
// than the 512 samples given to prepare. The buffers are local, so only what the engine publishes
// can be checked afterwards.
void feed(UlmosDspEngine& engine, int n, double a, double b)
{
    std::vector<double> l(size_t(n), a), r(size_t(n), b);
    engine.processStereo(l.data(), r.data(), n);
}

void feedMono(UlmosDspEngine& engine, int n, double s)
{
    std::vector<double> m(size_t(n), s);
    engine.processMono(m.data(), n);
}

//==============================================================================
// Peak meters

TEST(PeakMeter, ClipsOnlyStrictlyAboveFullScale)
{
    auto engine = makeEngine();
    float l[2] = { 1.0f, -1.0f }, r[2] = { 0.5f, 0.5f };
    engine->processStereo(l, r, 2);
    EXPECT_FALSE(engine->getInputMeter().clipLeft);
    EXPECT_FALSE(engine->getOutputMeter().clipLeft);
    EXPECT_EQ(engine->getInputMeter().peakLeft, 1.0f);

    // The magnitude is what counts: -1.0000001 clips although it is negative, while exactly 1.0
    // and -1.0 above did not.
    feed(*engine, 1, 0.5, -1.0000001);
    EXPECT_FALSE(engine->getInputMeter().clipLeft);
    EXPECT_TRUE(engine->getInputMeter().clipRight);
    EXPECT_TRUE(engine->getOutputMeter().clipRight);
    feed(*engine, 100, 0.0, 0.0);
    EXPECT_TRUE(engine->getInputMeter().clipRight); // latched
}

TEST(PeakMeter, MetersTheInputBeforeAndTheOutputAfterProcessing)
{
    UlmosParams p;
    p.outputGainDb = -24.0;
    auto engine = makeEngine(p);
    feed(*engine, 10, 1.5, 0.0);
    EXPECT_TRUE(engine->getInputMeter().clipLeft);
    EXPECT_FALSE(engine->getOutputMeter().clipLeft);
    // -24 dB is a factor of 10^(-24/20) = 10^-1.2, about 0.063, so 1.5 leaves at about 0.095. The
    // input meter clips and the output meter does not.
    EXPECT_NEAR(engine->getOutputMeter().peakLeft, 1.5 * std::pow(10.0, -1.2), 1e-6);
}

TEST(PeakMeter, FallsTwentyDecibelsPerSecondAndEndsAtZero)
{
    auto engine = makeEngine();
    feed(*engine, 1, 1.0, 0.0);
    // One second at 20 dB per second takes the peak from 1.0 to 0.1.
    feed(*engine, 48000, 0.0, 0.0);
    EXPECT_NEAR(engine->getInputMeter().peakLeft, 0.1f, 1e-6);
    EXPECT_NEAR(engine->getOutputMeter().peakLeft, 0.1f, 1e-6);
    feed(*engine, 11 * 48000 - 100, 0.0, 0.0); // 1e-12 is 240 dB down: just under 12 s
    EXPECT_GT(engine->getInputMeter().peakLeft, 0.0f);
    // The two feeds straddle the 12 s point by 100 samples on either side: the peak is still above
    // zero before it and exactly zero after it, not merely very small.
    feed(*engine, 200, 0.0, 0.0);
    EXPECT_EQ(engine->getInputMeter().peakLeft, 0.0f);
    EXPECT_EQ(engine->getOutputMeter().peakLeft, 0.0f);
}

TEST(PeakMeter, NonFiniteSamplesCountAsSilence)
{
    auto engine = makeEngine(
        UlmosParams { UlmosMode::Inline, 0, 0, 0, 0, false, false, 100, 0, false, false, false, true });
    feed(*engine, 4, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(engine->getInputMeter().peakLeft, 0.0f);
    EXPECT_FALSE(engine->getInputMeter().clipLeft);
    EXPECT_EQ(engine->getOutputMeter().peakRight, 0.0f);
    EXPECT_EQ(engine->getCorrelation(), 0.0f);
}

// 1e200 squared is beyond the range of double, while 1e200 times 1e-200 is about 1. An infinity
// kept in a running average would never decay, so the averages have to restart; 0.1 s of equal
// channels then reads +1 again.
TEST(Analysis, OverflowingPowersStartAgainFromZero)
{
    auto engine = makeEngine();
    feed(*engine, 4800, 0.5, 0.5);
    feed(*engine, 1, 1e200, 1e-200); // the squares overflow, the cross product does not
    EXPECT_EQ(engine->getCorrelation(), 0.0f);
    feed(*engine, 4800, 0.5, 0.5);
    EXPECT_NEAR(engine->getCorrelation(), 1.0f, 1e-5f);
}

TEST(PeakMeter, ClipResetRequestedDuringABlockStaysDark)
{
    auto engine = makeEngine();
    engine->setAnalyzerEnabled(true);
    feed(*engine, 4, 1.5, 0.0);
    ASSERT_TRUE(engine->getInputMeter().clipLeft);
    VectorscopeSample drained[4];
    // The ring must be empty before the thread starts, or the wait below could be ended by one of
    // these four points instead of one from the long block. Both ASSERTs also have to come before
    // the thread: a failed ASSERT leaves the test, and destroying a std::thread that was not
    // joined terminates the program.
    ASSERT_EQ(engine->readScopeSamples(drained, 4), 4);

    // A long clipping block on another thread; the reset lands while it runs
    // (the scope feed shows that the block has started).
    const int n = 4'000'000;
    std::vector<double> l(size_t(n), 1.5), r(size_t(n), 0.0);
    std::thread audio([&] { engine->processStereo(l.data(), r.data(), n); });
    VectorscopeSample point;
    while (engine->readScopeSamples(&point, 1) == 0)
        std::this_thread::yield();
    engine->requestInputClipReset();
    EXPECT_FALSE(engine->getInputMeter().clipLeft); // dark at once
    audio.join();
    EXPECT_FALSE(engine->getInputMeter().clipLeft); // still dark at the block end
    EXPECT_TRUE(engine->getOutputMeter().clipLeft); // the other meter is untouched

    // 0.5 does not clip, so a lamp that lit here would come from samples of the block in which the
    // reset was asked for.
    feed(*engine, 16, 0.5, 0.0);
    EXPECT_FALSE(engine->getInputMeter().clipLeft);
    feed(*engine, 1, 1.25, 0.0);
    EXPECT_TRUE(engine->getInputMeter().clipLeft); // only a new clip lights it
}

// Each meter has its own latch. Clearing the output one leaves the input one lit, and a later
// block below full scale changes neither.
TEST(PeakMeter, ClipResetBetweenBlocksClearsTheLatch)
{
    auto engine = makeEngine();
    feed(*engine, 4, 0.0, -2.0);
    engine->requestOutputClipReset();
    EXPECT_FALSE(engine->getOutputMeter().clipRight);
    EXPECT_TRUE(engine->getInputMeter().clipRight);
    feed(*engine, 4, 0.0, 0.5);
    EXPECT_FALSE(engine->getOutputMeter().clipRight);
    EXPECT_TRUE(engine->getInputMeter().clipRight);
}

TEST(PeakMeter, PrepareAndResetClearEverythingPublished)
{
    auto engine = makeEngine();
    engine->setAnalyzerEnabled(true);
    feed(*engine, 100, 1.5, 0.7);
    // Drops the peaks, the clip latches, the averages and the 100 unread scope points, but not the
    // analyser switch, which is a setting and not a measurement.
    engine->reset();
    EXPECT_EQ(engine->getInputMeter().peakLeft, 0.0f);
    EXPECT_FALSE(engine->getOutputMeter().clipLeft);
    EXPECT_EQ(engine->getCorrelation(), 0.0f);
    VectorscopeSample points[8];
    EXPECT_EQ(engine->readScopeSamples(points, 8), 0);
    EXPECT_TRUE(engine->isAnalyzerEnabled());
}

//==============================================================================
// Correlation and balance

struct AnalysisCase
{
    const char* name;
    double a, b;
    float correlation;
    float balanceLow, balanceHigh;
};

// GoogleTest finds this overload through the type's namespace and prints readable text instead of
// raw bytes when a case fails.
void PrintTo(const AnalysisCase& c, std::ostream* os)
{
    *os << c.name << ": " << c.a << " / " << c.b << ", correlation " << c.correlation;
}

class Analysis : public ::testing::TestWithParam<AnalysisCase>
{
};

TEST_P(Analysis, SteadySignals)
{
    const AnalysisCase c = GetParam();
    auto engine = makeEngine();
    feed(*engine, 48000, c.a, c.b);
    EXPECT_NEAR(engine->getCorrelation(), c.correlation, 1e-5f);
    EXPECT_GE(engine->getBalanceDb(), c.balanceLow);
    EXPECT_LE(engine->getBalanceDb(), c.balanceHigh);
}

// Becomes part of the test name, so the case names must be unique and use letters, digits and
// underscores only.
std::string analysisCaseName(const ::testing::TestParamInfo<AnalysisCase>& testCase) { return testCase.param.name; }

// The prefix makes this suite "Cases/Analysis", separate from the plain Analysis tests, so a
// filter on "Analysis.*" does not select these cases. RightSilent needs a wide range, since the
// ratio to a silent channel has no finite value and the read-out must still stay between -200 and
// -100 dB.
INSTANTIATE_TEST_SUITE_P(Cases, Analysis,
                         ::testing::Values(AnalysisCase { "Identical", 0.5, 0.5, 1.0f, -1e-4f, 1e-4f },
                                           AnalysisCase { "Inverted", 0.5, -0.5, -1.0f, -1e-4f, 1e-4f },
                                           AnalysisCase { "RightSilent", 0.5, 0.0, 0.0f, -200.0f, -100.0f },
                                           AnalysisCase { "RightLouder", 0.25, 0.5, 1.0f, 6.0f, 6.05f },
                                           AnalysisCase { "Silent", 0.0, 0.0, 0.0f, 0.0f, 0.0f }),
                         analysisCaseName);

// Correlation is a ratio. When both powers fade together it would stay at 1 however small they
// become, so an exact 0 shows that a power floor takes over during the 16 s of silence. The
// balance returns to 0 in the same way.
TEST(Analysis, FallsToZeroOnceThePowerIsGone)
{
    auto engine = makeEngine();
    feed(*engine, 4800, 0.5, 0.5);
    EXPECT_NEAR(engine->getCorrelation(), 1.0f, 1e-6f);
    feed(*engine, 48000 * 16, 0.0, 0.0);
    EXPECT_EQ(engine->getCorrelation(), 0.0f);
    EXPECT_EQ(engine->getBalanceDb(), 0.0f);
}

TEST(Analysis, MonoReadsFullCorrelationWhileThereIsSignal)
{
    auto engine = makeEngine({}, 1);
    engine->setAnalyzerEnabled(true);
    feedMono(*engine, 2000, 0.5);
    EXPECT_EQ(engine->getCorrelation(), 1.0f);
    EXPECT_EQ(engine->getBalanceDb(), 0.0f);
    EXPECT_EQ(engine->getInputMeter().peakRight, 0.0f);
    EXPECT_EQ(engine->getOutputMeter().peakRight, 0.0f);
    EXPECT_EQ(engine->getInputMeter().peakLeft, 0.5f);
    std::vector<VectorscopeSample> points(4096);
    const int count = engine->readScopeSamples(points.data(), 4096);
    // 2000 points fit in the ring, so none may be missing. A mono sample is plotted as two equal
    // channels: half the difference is 0 and half the sum is the sample itself, 0.5.
    ASSERT_EQ(count, 2000);
    for (int i = 0; i < count; ++i)
    {
        ASSERT_EQ(points[size_t(i)].x, 0.0f);
        ASSERT_EQ(points[size_t(i)].y, 0.5f);
    }
    feedMono(*engine, 48000 * 16, 0.0);
    EXPECT_EQ(engine->getCorrelation(), 0.0f);
}

TEST(Analysis, MonoClipsOnTheLeftOnly)
{
    auto engine = makeEngine({}, 1);
    std::vector<float> m(4, 1.5f);
    engine->processMono(m.data(), 4);
    EXPECT_TRUE(engine->getInputMeter().clipLeft);
    EXPECT_FALSE(engine->getInputMeter().clipRight);
}

//==============================================================================
// A huge but finite block, then an ordinary signal (correlation cos 1 = 0.54,
// balance -4.4 dB): within ten time constants the read-outs must be those of
// the same stream without the huge samples.

struct HugeCase
{
    const char* name;
    double left, right; // 0: that channel keeps the ordinary signal
    bool wholeBlock;
};

void PrintTo(const HugeCase& c, std::ostream* os)
{
    *os << c.name << ": " << c.left << " / " << c.right << (c.wholeBlock ? ", whole block" : ", one sample");
}

class HugeInput : public ::testing::TestWithParam<HugeCase>
{
};

// Computes the phase from the absolute sample position, so the sines run on without a jump at
// block edges and runs with and without huge samples share the same ordinary signal. The 1 radian
// offset gives the correlation of cos 1; the amplitudes give 20 * log10(0.3 / 0.5) = -4.437 dB.
template <typename T>
void ordinaryBlock(std::vector<T>& l, std::vector<T>& r, int start)
{
    for (size_t i = 0; i < l.size(); ++i)
    {
        const double t = 0.05 * double(start + int(i));
        l[i] = T(0.5 * std::sin(t));
        r[i] = T(0.3 * std::sin(t + 1.0));
    }
}

// Correlation and balance after 1 s of the ordinary signal, one 512-sample
// block with the case's huge samples (or none) and 5 s more.
template <typename T>
std::pair<float, float> readOutsAround(const HugeCase& c, bool withHuge)
{
    auto engine = makeEngine();
    // Blocks 0 to 93 hold 48128 samples, just over 1 s at 48 kHz. Block 94 is the huge one, and
    // the 469 blocks after it make 240128 samples, or 5 s.
    constexpr int blockSize = 512, hugeBlock = 94;
    std::vector<T> l(blockSize), r(blockSize);
    for (int block = 0; block < hugeBlock + 470; ++block)
    {
        ordinaryBlock(l, r, block * blockSize);
        if (withHuge && block == hugeBlock)
            for (size_t i = 0; i < (c.wholeBlock ? l.size() : 1); ++i)
            {
                l[i] = c.left != 0.0 ? T(c.left) : l[i];
                r[i] = c.right != 0.0 ? T(c.right) : r[i];
            }
        engine->processStereo(l.data(), r.data(), blockSize);
    }
    return { engine->getCorrelation(), engine->getBalanceDb() };
}

// Decay alone could not pass this. 1e30 squared is 1e60, and ten time constants shrink it only by
// e^-10, about 4.5e-5, which still buries the ordinary signal. What a huge sample adds to the
// averages therefore has to be limited.
TEST_P(HugeInput, ReadOutsSettleAsAfterAnOrdinarySignal)
{
    const HugeCase c = GetParam();
    const auto expected = readOutsAround<double>(c, false);
    // Checks the reference run against the calculated values first; otherwise two runs that were
    // wrong in the same way would agree.
    ASSERT_NEAR(expected.first, 0.5403f, 1e-3f);
    ASSERT_NEAR(expected.second, -4.437f, 1e-2f);
    // Both sample types are run because the squares differ in reach: 1e60 fits in double but is
    // far above the float maximum of about 3.4e38.
    const std::pair<float, float> seen[] { readOutsAround<double>(c, true), readOutsAround<float>(c, true) };
    for (const auto& s : seen)
    {
        EXPECT_NEAR(s.first, expected.first, 1e-5f);
        EXPECT_NEAR(s.second, expected.second, 1e-4f);
    }
}

std::string hugeCaseName(const ::testing::TestParamInfo<HugeCase>& testCase) { return testCase.param.name; }

// The cases vary which sums become huge. With 1e30 and -1e30 the half sum cancels and only the
// difference is large. With 1e7 on the left alone, the square reaches 1e14 while the cross product
// stays at or below 3e6, as the right channel never exceeds 0.3.
INSTANTIATE_TEST_SUITE_P(
    Cases, HugeInput,
    ::testing::Values(HugeCase { "OneSample", 1e30, 1e30, false }, HugeCase { "WholeBlock", 1e30, 1e30, true },
                      HugeCase { "Ten20", 1e20, 1e20, true }, HugeCase { "FloatMaximum", FLT_MAX, FLT_MAX, true },
                      HugeCase { "Negative", -1e30, -1e30, false }, HugeCase { "LeftOnly", 1e30, 0.0, true },
                      HugeCase { "LeftOnlyCrossInRange", 1e7, 0.0, false }, HugeCase { "SideOnly", 1e30, -1e30, true },
                      HugeCase { "SideOnlyOneSample", -1e20, 1e20, false }),
    hugeCaseName);

TEST(HugeInput, MonoReadsSilenceRightAfterAHugeSampleThenSilence)
{
    auto engine = makeEngine({}, 1);
    feedMono(*engine, 48000, 0.5);
    feedMono(*engine, 1, 1e30);
    feedMono(*engine, 48000 * 16, 0.0); // a full-scale signal fades under the floor in this time
    EXPECT_EQ(engine->getCorrelation(), 0.0f);
}

//==============================================================================
// The analyser is cleared when a switch changes what the analysed pair means.
// Prime with a correlation of +1, then feed an anti-phase signal through the
// change: a cleared analyser reads -1 right after the switch, an uncleared one
// is still dominated by a second of +1.

struct DomainCase
{
    const char* name;
    UlmosParams from, to;
    double primeA, primeB, switchA, switchB;
    bool clears;
};

void PrintTo(const DomainCase& c, std::ostream* os) { *os << c.name << (c.clears ? ", clears" : ", keeps"); }

UlmosParams params(UlmosMode mode, bool bypass)
{
    UlmosParams p;
    p.mode = mode;
    p.bypass = bypass;
    return p;
}

class DomainChange : public ::testing::TestWithParam<DomainCase>
{
};

TEST_P(DomainChange, ClearsOnlyWhenTheDomainChanges)
{
    const DomainCase c = GetParam();
    auto engine = makeEngine(c.from);
    feed(*engine, 48000, c.primeA, c.primeB);
    ASSERT_NEAR(engine->getCorrelation(), 1.0f, 1e-5f);
    engine->setParameters(c.to);
    // Only 10 ms, against one second of priming: long enough for a restarted average to reach -1,
    // too short for an old one to leave the positive side.
    feed(*engine, 480, c.switchA, c.switchB);
    if (c.clears)
    {
        EXPECT_LT(engine->getCorrelation(), -0.999f);
    }
    else
    {
        EXPECT_GT(engine->getCorrelation(), 0.5f);
    }
}

std::string domainCaseName(const ::testing::TestParamInfo<DomainCase>& testCase) { return testCase.param.name; }

// DECODE needs other pairs: 0.5 / 0.0 puts the first input into both outputs with the same sign
// and so primes to +1. The two cases that keep the averages toggle bypass in INLINE and ENCODE,
// where the pair means the same before and after.
INSTANTIATE_TEST_SUITE_P(Cases, DomainChange,
                         ::testing::Values(DomainCase { "InlineToEncode", params(UlmosMode::Inline, false),
                                                        params(UlmosMode::Encode, false), 0.5, 0.5, 0.5, -0.5, true },
                                           DomainCase { "InlineBypass", params(UlmosMode::Inline, false),
                                                        params(UlmosMode::Inline, true), 0.5, 0.5, 0.5, -0.5, false },
                                           DomainCase { "EncodeBypass", params(UlmosMode::Encode, false),
                                                        params(UlmosMode::Encode, true), 0.5, 0.5, 0.5, -0.5, false },
                                           DomainCase { "DecodeBypass", params(UlmosMode::Decode, false),
                                                        params(UlmosMode::Decode, true), 0.5, 0.0, 0.0, 0.5, true },
                                           DomainCase { "DecodeToInline", params(UlmosMode::Decode, false),
                                                        params(UlmosMode::Inline, false), 0.5, 0.0, 0.5, -0.5, true }),
                         domainCaseName);

// Toggling bypass in INLINE does not clear by itself, so the restart seen here has to come from
// the change to ENCODE 100 samples later, with bypass on throughout that second change.
TEST(DomainChange, EncodeDuringABypassCrossfadeClears)
{
    auto engine = makeEngine(params(UlmosMode::Inline, false));
    feed(*engine, 48000, 0.5, 0.5);
    engine->setParameters(params(UlmosMode::Inline, true));
    feed(*engine, 100, 0.5, 0.5);
    engine->setParameters(params(UlmosMode::Encode, true));
    feed(*engine, 480, 0.5, -0.5);
    EXPECT_LT(engine->getCorrelation(), -0.999f);
}

//==============================================================================
// Vectorscope ring

TEST(Vectorscope, PointsAreTheHalfDifferenceAndHalfSumOfTheAnalysedPair)
{
    auto engine = makeEngine(params(UlmosMode::Encode, false));
    engine->setAnalyzerEnabled(true);
    feed(*engine, 3, 0.5, 0.25); // ENCODE analyses its input
    VectorscopeSample points[4];
    ASSERT_EQ(engine->readScopeSamples(points, 4), 3);
    // x is (0.25 - 0.5) / 2 and y is (0.5 + 0.25) / 2. Both are exact in binary, which allows a
    // comparison without tolerance.
    EXPECT_EQ(points[2].x, -0.125f);
    EXPECT_EQ(points[2].y, 0.375f);
}

TEST(Vectorscope, HoldsExactly4096PointsAndCountsTheRest)
{
    auto engine = makeEngine();
    engine->setAnalyzerEnabled(true);
    feed(*engine, 3000, 0.1, 0.2);
    feed(*engine, 2000, 0.1, 0.2);
    // 3000 + 2000 points meet room for 4096, which leaves 904 dropped. The count is a running
    // total: reading the ring does not reset it, as the last check shows.
    EXPECT_EQ(engine->getDroppedScopeSamples(), 904u);
    std::vector<VectorscopeSample> points(5000);
    EXPECT_EQ(engine->readScopeSamples(points.data(), 5000), 4096);
    EXPECT_EQ(engine->readScopeSamples(points.data(), 5000), 0);
    feed(*engine, 10, 0.1, 0.2);
    // A partial read takes 3 of the 10 new points and leaves the other 7 for the next call.
    EXPECT_EQ(engine->readScopeSamples(points.data(), 3), 3);
    EXPECT_EQ(engine->readScopeSamples(points.data(), 5000), 7);
    EXPECT_EQ(engine->getDroppedScopeSamples(), 904u);
}

TEST(Vectorscope, DisabledFeedLeavesTheRingAlone)
{
    auto engine = makeEngine();
    feed(*engine, 500, 0.1, 0.2);
    VectorscopeSample point;
    EXPECT_EQ(engine->readScopeSamples(&point, 1), 0);
    EXPECT_EQ(engine->getDroppedScopeSamples(), 0u);
}

TEST(Analysis, ReaderOnAnotherThreadSeesWholePublications)
{
    // Identical channels keep both powers and the cross power equal, so every
    // publication reads as correlation 1 and balance 0; a reading that mixed
    // two blocks' powers would not (the level changes every block).
    auto engine = makeEngine(params(UlmosMode::Inline, false));
    std::atomic<bool> producing { true };
    std::thread reader([&] {
        bool whole = true;
        while (producing.load())
        {
            const float correlation = engine->getCorrelation(), balance = engine->getBalanceDb();
            // 0 is accepted because the reader may run before the first block has been published.
            // The two getters are separate calls, so each value is judged on its own and not as a
            // matching pair.
            whole = whole && (correlation == 1.0f || correlation == 0.0f) && balance == 0.0f;
        }
        EXPECT_TRUE(whole);
    });

    std::vector<double> l(64), r(64);
    for (int block = 0; block < 20000; ++block)
    {
        const double level = 0.1 + 0.8 * double(block % 7) / 7.0;
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = r[i] = level * std::sin(0.3 * double(i + size_t(block) * 64));
        engine->processStereo(l.data(), r.data(), int(l.size()));
    }
    producing = false;
    reader.join();
    EXPECT_EQ(engine->getCorrelation(), 1.0f);
}

TEST(Vectorscope, ConsumerOnAnotherThreadSeesEveryPointInOrder)
{
    // INLINE bypassed analyses its input: sample k carries (k / 2^20, -k / 2^21),
    // exact in float, so every point names the sample it came from.
    auto engine = makeEngine(params(UlmosMode::Inline, true));
    engine->setAnalyzerEnabled(true);
    constexpr int blocks = 400, blockSize = 256;
    std::atomic<bool> producing { true };

    std::thread consumer([&] {
        std::vector<VectorscopeSample> points(4096);
        std::int64_t previous = -1, received = 0;
        bool consistent = true;
        for (;;)
        {
            // The flag has to be read before the ring. Read afterwards, it could turn false just
            // after an empty read, and points written in between would be left behind. In this
            // order, "finished" followed by an empty read means that everything was taken.
            const bool more = producing.load();
            const int n = engine->readScopeSamples(points.data(), 4096);
            for (int i = 0; i < n; ++i)
            {
                // y is (k / 2^20 - k / 2^21) / 2 = k / 2^22, so multiplying by 2^22 gives k back.
                // The largest k is 102399, well inside the 24 bits a float holds exactly, so the
                // cast cuts nothing off.
                const auto k = std::int64_t(points[size_t(i)].y * 4194304.0f); // y = k / 2^22
                const float a = float(k) / 1048576.0f, b = -float(k) / 2097152.0f;
                // Numbers must rise but may skip, because a full ring drops points. The total of
                // received and dropped points below accounts for the gaps.
                consistent = consistent && k > previous && points[size_t(i)].x == (b - a) * 0.5f
                             && points[size_t(i)].y == (a + b) * 0.5f;
                previous = k;
            }
            received += n;
            if (! more && n == 0)
                break;
        }
        EXPECT_TRUE(consistent);
        EXPECT_EQ(received + engine->getDroppedScopeSamples(), std::int64_t(blocks) * blockSize);
        if (engine->getDroppedScopeSamples() == 0)
        {
            EXPECT_EQ(previous, std::int64_t(blocks) * blockSize - 1);
        }
    });

    std::vector<double> l(blockSize), r(blockSize);
    for (int block = 0; block < blocks; ++block)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const double k = double(block * blockSize + i);
            l[size_t(i)] = k / 1048576.0;
            r[size_t(i)] = -k / 2097152.0;
        }
        engine->processStereo(l.data(), r.data(), blockSize);
        // The ring holds 16 blocks of 256; the pause gives the consumer time to drain it between
        // blocks.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Set only after the last block is complete, since the consumer takes it to mean that no more
    // points will come.
    producing.store(false);
    consumer.join();
}
} // namespace
