/*
 * Checks the engine on short signals whose results can be worked out by hand. Most tests take a
 * settled engine from makeEngine(), change the parameters, send constant input through run() and
 * look at which sample a value first appears. A second run() continues from the state the first
 * one left, so splitting a run lets a test step in during a ramp or fade. At 48 kHz a ramp takes
 * 720 samples and a fade 240, and most expected indices follow from these two numbers.
 */
#include "dsp/UlmosDspEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using Dorveko::BusRepresentation;
using Dorveko::UlmosDspEngine;
using Dorveko::UlmosMode;
using Dorveko::UlmosParams;
using State = UlmosDspEngine::TransitionState;

constexpr double kPi = 3.14159265358979323846;

struct Frames
{
    std::vector<double> left, right;
};

// Prepares, sets, then snaps, in that order, so a test starts in Idle with its gains at their
// targets and measures just the change it makes afterwards.
std::unique_ptr<UlmosDspEngine> makeEngine(const UlmosParams& p, double rate = 48000.0, int ins = 2, int outs = 2)
{
    auto engine = std::make_unique<UlmosDspEngine>();
    engine->prepare(rate, 512, ins, outs);
    engine->setParameters(p);
    engine->snapParametersToTargets();
    return engine;
}

// One block of a constant input pair.
Frames run(UlmosDspEngine& engine, int n, double a, double b)
{
    // Processing is in place, so the buffers hold the input at first and the output on return.
    Frames f { std::vector<double>(size_t(n), a), std::vector<double>(size_t(n), b) };
    engine.processStereo(f.left.data(), f.right.data(), n);
    return f;
}

UlmosParams withMode(UlmosMode mode)
{
    UlmosParams p;
    p.mode = mode;
    return p;
}

// Index of the first sample equal to value, -1 if none.
int firstIndexOf(const std::vector<double>& v, double value)
{
    // Exact comparison is intended: ramps and fades must land on their end value bit for bit, and
    // a near miss shows as a wrong index or -1.
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == value)
            return int(i);
    return -1;
}

//==============================================================================
// Smoothing

struct RampCase
{
    double rate;
    // 15 ms at the given rate, rounded to a whole number, and at the same time the length the ramp
    // must have.
    int samples;
};

void PrintTo(const RampCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.samples << " samples"; }

template <typename Case>
std::string rateName(const ::testing::TestParamInfo<Case>& testCase)
{
    // Test names may not contain a decimal point, so the rate is cut to an integer before it
    // becomes text.
    return std::to_string(static_cast<int>(testCase.param.rate)) + "Hz";
}

class RampLength : public ::testing::TestWithParam<RampCase>
{
};

// In ENCODE with input (1, 1), channel 0 carries the Mid gain exactly and with
// input (1, 0) channel 1 carries half the width factor.
TEST_P(RampLength, GainRampLandsExactlyOnItsLastSample)
{
    const auto [rate, samples] = GetParam();
    auto engine = makeEngine(withMode(UlmosMode::Encode), rate);
    UlmosParams p = withMode(UlmosMode::Encode);
    p.midGainDb = -24.0;
    engine->setParameters(p);
    const Frames out = run(*engine, 1000, 1.0, 1.0);
    // Written as decibels times 0.05 because the checks below compare exactly, and another form of
    // the same formula could round differently in the last bit.
    const double target = std::pow(10.0, -24.0 * 0.05);

    // The first output already carries one step, so a ramp of 720 samples shows its target at
    // index 719.
    EXPECT_EQ(firstIndexOf(out.left, target), samples - 1);
    for (int i = samples; i < 1000; ++i)
        ASSERT_EQ(out.left[size_t(i)], target);
    // Each sample must be strictly lower than the one before. At 60 Hz the ramp is one sample long
    // and this loop has nothing to compare.
    for (int i = 1; i < samples; ++i)
        ASSERT_LT(out.left[size_t(i)], out.left[size_t(i - 1)]);
    // Two separate ratios need a ramp of more than two samples. At 48 kHz the first pair is
    // compared with samples 359 and 360.
    if (samples > 2)
    {
        // Equal ratios: equal dB steps.
        const double r0 = out.left[1] / out.left[0],
                     r1 = out.left[size_t(samples / 2)] / out.left[size_t(samples / 2 - 1)];
        EXPECT_NEAR(r0, r1, 1e-9);
    }
}

TEST_P(RampLength, LinearRampLandsExactlyOnItsLastSample)
{
    const auto [rate, samples] = GetParam();
    auto engine = makeEngine(withMode(UlmosMode::Encode), rate);
    UlmosParams p = withMode(UlmosMode::Encode);
    // Width ramps linearly and can reach a true zero, which the search for 0.0 below relies on.
    p.width = 0.0;
    engine->setParameters(p);
    const Frames out = run(*engine, 1000, 1.0, 0.0);
    EXPECT_EQ(firstIndexOf(out.right, 0.0), samples - 1);
    if (samples > 2)
    {
        // One step of the ramp is already done: 0.5 * (1 - 1/720) is about 0.4993 at 48 kHz.
        EXPECT_NEAR(out.right[0], 0.5 * (1.0 - 1.0 / samples), 1e-12);
    }
}

// 44.1 kHz gives 661.5 samples and checks the rounding up; 60 Hz gives 0.9, a ramp that ends on
// its first sample.
INSTANTIATE_TEST_SUITE_P(Rates, RampLength,
                         ::testing::Values(RampCase { 48000.0, 720 }, RampCase { 44100.0, 662 }, RampCase { 60.0, 1 }),
                         rateName<RampCase>);

TEST(Smoothing, UnchangedTargetLeavesARampUndisturbed)
{
    auto engine = makeEngine(withMode(UlmosMode::Encode));
    UlmosParams p = withMode(UlmosMode::Encode);
    p.midGainDb = -12.0;
    engine->setParameters(p);
    Frames first = run(*engine, 300, 1.0, 1.0);
    engine->setParameters(p);
    Frames second = run(*engine, 500, 1.0, 1.0);
    // The ramp has run for 300 of its 720 samples, so it lands at index 419 of the second block.
    // Had the repeated call restarted it, the target would not appear within these 500 samples.
    EXPECT_EQ(firstIndexOf(second.left, std::pow(10.0, -12.0 * 0.05)), 719 - 300);
}

TEST(Smoothing, RampsContinueAcrossBlocksOfAnySize)
{
    UlmosParams p = withMode(UlmosMode::Encode);
    auto whole = makeEngine(p);
    auto pieces = makeEngine(p);
    p.midGainDb = 6.0;
    p.sideGainDb = -6.0;
    p.width = 30.0;
    p.midPan = 50.0;
    whole->setParameters(p);
    pieces->setParameters(p);
    Frames a = run(*whole, 1000, 0.3, -0.2);
    std::vector<double> l, r;
    // The sizes add up to 1000. The first four end after 719 samples, so the next block, one
    // sample long, holds nothing but the landing of the ramps.
    for (int size : { 1, 7, 300, 411, 1, 280 })
    {
        pieces->setParameters(p);
        Frames f = run(*pieces, size, 0.3, -0.2);
        l.insert(l.end(), f.left.begin(), f.left.end());
        r.insert(r.end(), f.right.begin(), f.right.end());
    }
    // Equal to the last bit, not just close: where the blocks are cut must not influence the
    // arithmetic.
    EXPECT_EQ(a.left, l);
    EXPECT_EQ(a.right, r);
}

//==============================================================================
// Transitions

struct FadeCase
{
    double rate;
    // Samples until silence, the silent one included: 5 ms rounded up, so 220.5 at 44.1 kHz counts
    // as 221.
    int fadeOutSamples;
};

void PrintTo(const FadeCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, fade-out " << c.fadeOutSamples << " samples";
}

class FadeLength : public ::testing::TestWithParam<FadeCase>
{
};

TEST_P(FadeLength, ModeChangeFadesOutToOneSilentSampleThenFadesIn)
{
    const auto [rate, fadeOut] = GetParam();
    auto engine = makeEngine(withMode(UlmosMode::Inline), rate);
    engine->setParameters(withMode(UlmosMode::Encode));
    const Frames out = run(*engine, 2000, 0.5, 0.25);

    // The gain is lowered before each output, so the 240th sample at 48 kHz, index 239, is the
    // silent one.
    EXPECT_EQ(firstIndexOf(out.left, 0.0), fadeOut - 1);
    for (int i = 0; i < fadeOut - 1; ++i)
        ASSERT_GT(out.left[size_t(i)], 0.0) << i;
    // The new mode is heard directly after the single silent sample.
    ASSERT_GT(out.left[size_t(fadeOut)], 0.0);
    // Fade-in to the ENCODE output ((a + b) / 2, (a - b) / 2).
    const int full = firstIndexOf(out.left, 0.375);
    // Also fails if the full value never appears, since the search then returns -1.
    EXPECT_GE(full, fadeOut);
    EXPECT_LE(full - fadeOut, fadeOut);
    // Both channels share one gain, so the right channel must be at its full value on the same
    // sample.
    EXPECT_EQ(out.right[size_t(full)], 0.125);
    EXPECT_EQ(engine->getTransitionState(), State::Idle);
}

INSTANTIATE_TEST_SUITE_P(Rates, FadeLength, ::testing::Values(FadeCase { 48000.0, 240 }, FadeCase { 44100.0, 221 }),
                         rateName<FadeCase>);

TEST(Transition, FadeInAt48kHzTakes240Samples)
{
    auto engine = makeEngine(withMode(UlmosMode::Inline));
    engine->setParameters(withMode(UlmosMode::Encode));
    const Frames out = run(*engine, 600, 0.5, 0.25);
    // 240 samples out and 240 in: the gain is exactly 1 for the first time at index 479.
    EXPECT_EQ(firstIndexOf(out.left, 0.375), 479);
}

TEST(Transition, AtOneHundredHertzAFadeTakesOneSample)
{
    auto engine = makeEngine(withMode(UlmosMode::Inline), 100.0);
    engine->setParameters(withMode(UlmosMode::Decode));
    const Frames out = run(*engine, 3, 0.5, 0.25);
    // 5 ms are half a sample at this rate, so the step is limited to a full fade per sample: the
    // first output is silent and the second is complete DECODE, 0.5 + 0.25 and 0.5 - 0.25.
    EXPECT_EQ(out.left[0], 0.0);
    EXPECT_EQ(out.left[1], 0.75);
    EXPECT_EQ(out.right[1], 0.25);
    EXPECT_EQ(engine->getTransitionState(), State::Idle);
}

TEST(Transition, BypassInInlineCrossfadesWithoutSilence)
{
    auto engine = makeEngine(withMode(UlmosMode::Inline));
    UlmosParams p;
    p.midGainDb = -6.0;
    engine->setParameters(p);
    // Without this run the gain would still be ramping during the crossfade.
    run(*engine, 1000, 0.5, 0.25); // let the gain settle
    p.bypass = true;
    engine->setParameters(p);
    const Frames out = run(*engine, 300, 0.5, 0.25);
    // The processed left channel is about 0.313 and the input 0.5. A blend of the two stays
    // between them, so a value near zero would mean a fade through silence.
    for (double v : out.left)
        ASSERT_GT(v, 0.1);
    // At index 239 the mix is exactly 1 and the processed part has weight zero, so the input comes
    // out unchanged.
    EXPECT_EQ(firstIndexOf(out.left, 0.5), 239);
    EXPECT_EQ(out.right[239], 0.25);
    EXPECT_EQ(engine->getTransitionState(), State::Idle);
}

TEST(Transition, TogglingBypassTwiceReversesTheCrossfade)
{
    auto engine = makeEngine(withMode(UlmosMode::Inline));
    UlmosParams p;
    p.bypass = true;
    engine->setParameters(p);
    run(*engine, 100, 0.5, 0.25);
    const double reached = engine->getBypassMix();
    EXPECT_NEAR(reached, 100.0 / 240.0, 1e-12);
    p.bypass = false;
    engine->setParameters(p);
    // The way back is as long as the way out. After 99 samples one step of 1/240 is left, and the
    // single sample that follows ends the crossfade.
    run(*engine, 99, 0.5, 0.25);
    EXPECT_EQ(engine->getTransitionState(), State::BypassCrossfade);
    run(*engine, 1, 0.5, 0.25);
    EXPECT_EQ(engine->getTransitionState(), State::Idle);
    // The mix must be a true zero; a small remainder would leave a trace of the input in the
    // processed signal.
    EXPECT_EQ(engine->getBypassMix(), 0.0);
    EXPECT_FALSE(engine->getParameters().bypass);
}

TEST(Transition, BypassOutsideInlineDipsToSilence)
{
    for (UlmosMode mode : { UlmosMode::Encode, UlmosMode::Decode })
    {
        auto engine = makeEngine(withMode(mode));
        UlmosParams p = withMode(mode);
        p.bypass = true;
        engine->setParameters(p);
        const Frames out = run(*engine, 600, 0.5, 0.25);
        EXPECT_EQ(firstIndexOf(out.left, 0.0), 239);
        // The fade-in ends at index 479 with a gain of 1, and multiplying by 1 does not alter the
        // input.
        EXPECT_EQ(out.left[479], 0.5); // bypassed, bit for bit
        EXPECT_EQ(out.right[479], 0.25);
    }
}

TEST(Transition, RequestWithdrawnDuringFadeOutStillDipsAndFadesIn)
{
    auto engine = makeEngine(withMode(UlmosMode::Inline));
    engine->setParameters(withMode(UlmosMode::Encode));
    run(*engine, 100, 0.5, 0.25);
    engine->setParameters(withMode(UlmosMode::Inline));
    const Frames out = run(*engine, 400, 0.5, 0.25);
    // 100 of the 240 steps are done, so 140 remain and silence falls on index 139. Going back to
    // INLINE does not cut the dip short.
    EXPECT_EQ(out.left[139], 0.0);
    EXPECT_GT(out.left[140], 0.0);
    // The fade-in takes 240 samples after index 139. The value passed through the Mid/Side matrix,
    // hence a tolerance where bypass would allow an exact check.
    EXPECT_NEAR(out.left[379], 0.5, 1e-15);
    EXPECT_EQ(engine->getTransitionState(), State::Idle);
    EXPECT_EQ(engine->getActiveOutRepresentation(), BusRepresentation::LeftRight);
}

TEST(Transition, RequestDuringFadeInFadesOutFromThePresentGain)
{
    auto engine = makeEngine(withMode(UlmosMode::Inline));
    engine->setParameters(withMode(UlmosMode::Encode));
    run(*engine, 300, 0.5, 0.25); // 240 out, 60 in
    EXPECT_EQ(engine->getTransitionState(), State::FadingIn);
    EXPECT_NEAR(engine->getFadeGain(), 0.25, 1e-12);
    engine->setParameters(withMode(UlmosMode::Decode));
    const Frames out = run(*engine, 400, 0.5, 0.25);
    // From a gain of 60/240 the way down takes 60 samples and not 240, so silence comes at index
    // 59.
    EXPECT_EQ(firstIndexOf(out.left, 0.0), 59);
    // Still the ENCODE signal of 0.375, one step lower than it was: the new mode is not heard
    // before silence.
    EXPECT_NEAR(out.left[0], 59.0 / 240.0 * 0.375, 1e-12);
    // 240 samples after the silent one, at index 299, DECODE has its full level.
    EXPECT_EQ(out.left[299], 0.75); // DECODE: a + b
}

TEST(Transition, EncodeDuringABypassCrossfadeFadesTheFrozenMixOut)
{
    auto engine = makeEngine(withMode(UlmosMode::Inline));
    UlmosParams p;
    // Makes the processed signal differ from the input, so the frozen blend can be told from
    // either of them.
    p.sideGainDb = -24.0;
    engine->setParameters(p);
    engine->snapParametersToTargets();
    p.bypass = true;
    engine->setParameters(p);
    // Half of 240 samples, so the mix stops at 0.5 when the mode request arrives.
    run(*engine, 120, 1.0, 0.0); // mix 0.5
    p.mode = UlmosMode::Encode;
    engine->setParameters(p);
    const Frames out = run(*engine, 480, 1.0, 0.0);
    const double side = std::pow(10.0, -1.2);
    const double processedLeft = 0.5 + 0.5 * side;
    // Half processed and half input: with a Side gain of about 0.063 the processed left is about
    // 0.532 and the blend about 0.766.
    const double frozenLeft = 0.5 * processedLeft + 0.5 * 1.0;
    // First fade-out sample, with a gain of 239/240 on the blend. The mix itself must not have
    // moved on.
    EXPECT_NEAR(out.left[0], (1.0 - 1.0 / 240.0) * frozenLeft, 1e-12);
    EXPECT_EQ(out.left[239], 0.0);
    EXPECT_EQ(out.left[479], 1.0); // ENCODE bypassed passes the input
}

//==============================================================================
// Mono layout

TEST(Mono, EncodeAndDecodeAreIgnoredAndBypassCrossfades)
{
    UlmosParams p;
    p.midGainDb = -6.0;
    auto engine = std::make_unique<UlmosDspEngine>();
    // One input and one output select the mono layout, which then reports Mono on both sides in
    // place of a mode's representation.
    engine->prepare(48000.0, 512, 1, 1);
    EXPECT_TRUE(engine->isMonoLayout());
    engine->setParameters(p);
    engine->snapParametersToTargets();
    EXPECT_EQ(engine->getActiveInRepresentation(), BusRepresentation::Mono);
    EXPECT_EQ(engine->getActiveOutRepresentation(), BusRepresentation::Mono);

    const double g = std::pow(10.0, -0.3);
    for (UlmosMode mode : { UlmosMode::Encode, UlmosMode::Decode })
    {
        p.mode = mode;
        // Polarity is changed along with the second mode to show that it acts on the first sample
        // while the state stays Idle.
        p.flip180 = mode == UlmosMode::Decode;
        engine->setParameters(p);
        std::vector<double> s(64, 0.5);
        engine->processMono(s.data(), 64);
        EXPECT_EQ(engine->getTransitionState(), State::Idle);
        // The first sample already has its full level: the mode request started no fade, and the
        // gain was settled before.
        EXPECT_NEAR(s[0], (p.flip180 ? -0.5 : 0.5) * g, 1e-15);
    }
    p.flip180 = false;
    p.bypass = true;
    engine->setParameters(p);
    std::vector<double> s(300, 0.5);
    engine->processMono(s.data(), 300);
    // After 120 of 240 samples the mix is 0.5, half of the processed 0.25 and half of the input
    // 0.5, about 0.375.
    EXPECT_NEAR(s[119], 0.5 * (0.5 * g) + 0.5 * 0.5, 1e-12);
    EXPECT_EQ(s[239], 0.5);
    EXPECT_EQ(engine->getTransitionState(), State::Idle);
    EXPECT_EQ(engine->getActiveOutRepresentation(), BusRepresentation::Mono);
}

TEST(Mono, SideWidthPanAndSwapDoNotApply)
{
    UlmosParams p;
    p.sideGainDb = -24.0;
    p.width = 0.0;
    // In stereo this would take the Mid off the left channel almost entirely, so a pan applied by
    // mistake could not go unnoticed.
    p.midPan = 100.0;
    p.channelSwap = true;
    p.outputGainDb = 6.0;
    auto engine = makeEngine(p, 48000.0, 1, 1);
    std::vector<float> s(8, 0.25f);
    engine->processMono(s.data(), 8);
    // Just the output gain is left: 6 dB is a factor of about 1.995, which turns 0.25 into about
    // 0.499.
    EXPECT_FLOAT_EQ(s[7], float(0.25 * std::pow(10.0, 0.3)));
}

//==============================================================================
// Bit-exact bypass

template <typename T>
void expectBitExactBypass(UlmosMode mode)
{
    UlmosParams p = withMode(mode);
    p.bypass = true;
    // Gain and width are far from neutral, so any sample that went through the processing would
    // come out changed.
    p.midGainDb = 7.0;
    p.width = 170.0;
    auto engine = makeEngine(p);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> dist(-2.0, 2.0);
    // An odd length, so loops that take several samples at a time are left with a remainder to
    // handle.
    std::vector<T> l(777), r(777);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = T(dist(random));
        r[i] = T(dist(random) * 1e-30);
    }
    // Values that ordinary arithmetic may not keep: the smallest denormal can be flushed to zero,
    // and -0.0 plus 0.0 gives +0.0. NaN and infinity must pass through as well.
    l[5] = std::numeric_limits<T>::denorm_min();
    r[6] = -T(0.0);
    l[7] = std::numeric_limits<T>::quiet_NaN();
    r[8] = std::numeric_limits<T>::infinity();
    const std::vector<T> inL = l, inR = r;
    engine->processStereo(l.data(), r.data(), int(l.size()));
    // Bytes are compared because == would call NaN different from itself and take -0.0 for 0.0.
    EXPECT_EQ(std::memcmp(l.data(), inL.data(), l.size() * sizeof(T)), 0);
    EXPECT_EQ(std::memcmp(r.data(), inR.data(), r.size() * sizeof(T)), 0);
}

TEST(Bypass, IdleBypassIsBitExactInBothPrecisions)
{
    for (UlmosMode mode : { UlmosMode::Inline, UlmosMode::Encode, UlmosMode::Decode })
    {
        expectBitExactBypass<float>(mode);
        expectBitExactBypass<double>(mode);
    }
}

//==============================================================================
// The processing formulas against an independent reading of them

struct Reference
{
    // Formulas for settled parameters, with no ramps, fades or bypass. They can be compared with
    // the engine as long as it is snapped and Idle.
    static double gain(double db) { return std::pow(10.0, db / 20.0); }
    static void pan(double p, double& l, double& r)
    {
        const double u = std::clamp(p / 100.0, -1.0, 1.0);
        // Only the channel away from the pan direction is lowered: 30 to the right leaves the
        // right at 1 and gives the left cos(27 degrees), about 0.891.
        l = u > 0.0 ? std::cos(u * kPi / 2.0) : 1.0;
        r = u < 0.0 ? std::cos(-u * kPi / 2.0) : 1.0;
    }

    static void process(const UlmosParams& p, double a, double b, double& o0, double& o1)
    {
        const double gM = gain(p.midGainDb) * (p.midMute ? 0.0 : 1.0);
        // All factors of the Side path in one number. Mute is a zero, width 100 is a factor of 1,
        // and the Side polarity is a sign.
        const double gS = gain(p.sideGainDb) * (p.sideMute ? 0.0 : 1.0) * p.width / 100.0 * (p.side180 ? -1.0 : 1.0);
        const double gO = gain(p.outputGainDb);
        const double f = p.flip180 ? -1.0 : 1.0;
        double mL, mR, sL, sR;
        pan(p.midPan, mL, mR);
        pan(p.sidePan, sL, sR);
        if (p.mode == UlmosMode::Decode)
        {
            const double m = gM * a, s = gS * b;
            double l = mL * m + sL * s, r = mR * m - sR * s;
            // DECODE has left and right at its output, so they are exchanged after the matrix; the
            // other modes exchange them before it.
            if (p.channelSwap)
                std::swap(l, r);
            o0 = gO * f * l;
            o1 = gO * f * r;
            return;
        }
        double l = f * a, r = f * b;
        if (p.channelSwap)
            std::swap(l, r);
        // With swap the difference changes its sign and the sum does not, so swapping the input of
        // ENCODE inverts Side and leaves Mid as it was.
        const double m = gM * (l + r) / 2.0, s = gS * (l - r) / 2.0;
        if (p.mode == UlmosMode::Encode)
        {
            o0 = gO * m;
            o1 = gO * s;
            return;
        }
        o0 = gO * (mL * m + sL * s);
        o1 = gO * (mR * m - sR * s);
    }
};

struct FormulaCase
{
    // Becomes part of the test name, so it may hold letters and digits only and must not occur
    // twice.
    const char* name;
    UlmosParams params;
};

void PrintTo(const FormulaCase& c, std::ostream* os) { *os << c.name; }

// Arguments are positional: mode, Mid and Side gain, Mid and Side pan, width, output gain, then
// the switches in the order Mid mute, Side mute, swap, flip and Side polarity. Keep this order
// when adding cases.
UlmosParams make(UlmosMode mode, double midDb, double sideDb, double midPan, double sidePan, double width, double outDb,
                 bool midMute, bool sideMute, bool swap, bool flip, bool side180)
{
    UlmosParams p;
    p.mode = mode;
    p.midGainDb = midDb;
    p.sideGainDb = sideDb;
    p.midPan = midPan;
    p.sidePan = sidePan;
    p.width = width;
    p.outputGainDb = outDb;
    p.midMute = midMute;
    p.sideMute = sideMute;
    p.channelSwap = swap;
    p.flip180 = flip;
    p.side180 = side180;
    return p;
}

std::string formulaCaseName(const ::testing::TestParamInfo<FormulaCase>& testCase) { return testCase.param.name; }

class Formula : public ::testing::TestWithParam<FormulaCase>
{
};

TEST_P(Formula, MatchesTheReference)
{
    const UlmosParams p = GetParam().params;
    // The pairs differ in sign and in which channel is larger, so Mid and Side each take both
    // signs.
    for (const auto& [a, b] : std::vector<std::pair<double, double>> { { 0.5, 0.25 }, { -0.7, 0.3 }, { 0.1, -0.9 } })
    {
        for (int precision = 0; precision < 2; ++precision)
        {
            // A fresh engine per pair and precision, so no state carries over from the one before.
            auto engine = makeEngine(p);
            double o0, o1;
            Reference::process(p, a, b, o0, o1);
            if (precision == 0)
            {
                const Frames out = run(*engine, 4, a, b);
                EXPECT_NEAR(out.left[3], o0, 1e-12);
                EXPECT_NEAR(out.right[3], o1, 1e-12);
            }
            else
            {
                float l[4] = { float(a), float(a), float(a), float(a) },
                      r[4] = { float(b), float(b), float(b), float(b) };
                engine->processStereo(l, r, 4);
                double f0, f1;
                // The reference is fed the rounded floats. 0.1 as a float is not 0.1 as a double,
                // and that gap would otherwise count as an error of the engine.
                Reference::process(p, double(float(a)), double(float(b)), f0, f1);
                EXPECT_FLOAT_EQ(l[3], float(f0));
                EXPECT_FLOAT_EQ(r[3], float(f1));
            }
        }
    }
}

using M = UlmosMode;
// Most settings are tried alone first and then together. InlineWidthZero, for example, must turn
// (0.5, 0.25) into 0.375 on both sides, and EncodeIgnoresPans sets both pans to their ends, which
// must not show in the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, Formula,
    ::testing::Values(
        FormulaCase { "InlineDefault", make(M::Inline, 0, 0, 0, 0, 100, 0, false, false, false, false, false) },
        FormulaCase { "InlineGains", make(M::Inline, -6, 4.5, 0, 0, 100, -3, false, false, false, false, false) },
        FormulaCase { "InlineMidPanRight", make(M::Inline, 0, 0, 100, 0, 100, 0, false, false, false, false, false) },
        FormulaCase { "InlineMidPanHalfLeft",
                      make(M::Inline, 0, 0, -50, 0, 100, 0, false, false, false, false, false) },
        FormulaCase { "InlineSidePan", make(M::Inline, 0, 0, 0, 30, 100, 0, false, false, false, false, false) },
        FormulaCase { "InlineWidthZero", make(M::Inline, 0, 0, 0, 0, 0, 0, false, false, false, false, false) },
        FormulaCase { "InlineWidthWide", make(M::Inline, 0, 0, 0, 0, 200, 0, false, false, false, false, false) },
        FormulaCase { "InlineMidMute", make(M::Inline, 0, 0, 0, 0, 100, 0, true, false, false, false, false) },
        FormulaCase { "InlineSideMute", make(M::Inline, 0, 0, 0, 0, 100, 0, false, true, false, false, false) },
        FormulaCase { "InlineSwap", make(M::Inline, 0, -3, 20, -40, 120, 0, false, false, true, false, false) },
        FormulaCase { "InlineFlip", make(M::Inline, 2, 0, 0, 0, 100, 0, false, false, false, true, false) },
        FormulaCase { "InlineSide180", make(M::Inline, 0, 0, 0, 0, 80, 0, false, false, false, false, true) },
        FormulaCase { "InlineEverything", make(M::Inline, -9, 11, -70, 60, 150, 5, false, false, true, true, true) },
        FormulaCase { "EncodeDefault", make(M::Encode, 0, 0, 0, 0, 100, 0, false, false, false, false, false) },
        FormulaCase { "EncodeIgnoresPans",
                      make(M::Encode, -4, 3, 100, -100, 60, 1, false, false, false, false, false) },
        FormulaCase { "EncodeSwapFlipSide", make(M::Encode, 0, 0, 0, 0, 100, 0, false, false, true, true, true) },
        FormulaCase { "EncodeMutes", make(M::Encode, 0, 0, 0, 0, 100, 0, true, true, false, false, false) },
        FormulaCase { "DecodeDefault", make(M::Decode, 0, 0, 0, 0, 100, 0, false, false, false, false, false) },
        FormulaCase { "DecodeGainsPans", make(M::Decode, -2, 6, 35, -80, 90, -6, false, false, false, false, false) },
        FormulaCase { "DecodeSwap", make(M::Decode, 0, 0, 50, 0, 100, 0, false, false, true, false, false) },
        FormulaCase { "DecodeFlipSide180", make(M::Decode, 0, 0, 0, 0, 140, 0, false, false, false, true, true) },
        FormulaCase { "DecodeSideMute", make(M::Decode, 0, 0, 0, 0, 100, 0, false, true, false, false, false) }),
    formulaCaseName);

TEST(Formula, DefaultInlineIsTheIdentity)
{
    auto engine = makeEngine(UlmosParams {});
    const Frames out = run(*engine, 16, 0.123456789, -0.987654321);
    EXPECT_NEAR(out.left[15], 0.123456789, 1e-16);
    // Neighbouring doubles near 0.99 lie about 1.1e-16 apart, so this tolerance admits no value
    // but the input itself.
    EXPECT_NEAR(out.right[15], -0.987654321, 1e-16);
}

TEST(Formula, SwitchesTakeEffectAtTheNextBlockWithoutARamp)
{
    UlmosParams p;
    auto engine = makeEngine(p);
    run(*engine, 10, 0.5, 0.25);
    p.flip180 = true;
    engine->setParameters(p);
    const Frames out = run(*engine, 2, 0.5, 0.25);
    // The first sample of the block is fully inverted. A ramp from 1 to -1 would have moved it by
    // a small step only.
    EXPECT_NEAR(out.left[0], -0.5, 1e-16);
    EXPECT_NEAR(out.right[0], -0.25, 1e-16);
    EXPECT_EQ(engine->getTransitionState(), State::Idle);
}

//==============================================================================
// Sanitising

TEST(Sanitising, ParameterValuesAreClampedOrReplaced)
{
    // Not prepared on purpose: cleaning happens in setParameters(), and the result can be read
    // back before any block has run.
    UlmosDspEngine engine;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double in, expected;
    };
    for (const Case c : { Case { -30.0, -24.0 }, Case { 20.0, 12.0 }, Case { nan, 0.0 }, Case { -7.5, -7.5 } })
    {
        UlmosParams p;
        p.midGainDb = p.sideGainDb = p.outputGainDb = c.in;
        engine.setParameters(p);
        EXPECT_EQ(engine.getParameters().midGainDb, c.expected);
        EXPECT_EQ(engine.getParameters().sideGainDb, c.expected);
        EXPECT_EQ(engine.getParameters().outputGainDb, c.expected);
    }
    // Width has its own row because NaN becomes 100, its neutral value, and not 0, which would
    // remove the Side.
    for (const Case c : { Case { 250.0, 200.0 }, Case { -1.0, 0.0 }, Case { nan, 100.0 } })
    {
        UlmosParams p;
        p.width = c.in;
        engine.setParameters(p);
        EXPECT_EQ(engine.getParameters().width, c.expected);
    }
    for (const Case c : { Case { 150.0, 100.0 }, Case { -101.0, -100.0 }, Case { nan, 0.0 } })
    {
        UlmosParams p;
        p.midPan = p.sidePan = c.in;
        engine.setParameters(p);
        EXPECT_EQ(engine.getParameters().midPan, c.expected);
        EXPECT_EQ(engine.getParameters().sidePan, c.expected);
    }
    // One value just above and one just below the three modes.
    for (int mode : { 3, -1 })
    {
        UlmosParams p;
        p.mode = UlmosMode(mode);
        engine.setParameters(p);
        EXPECT_EQ(engine.getParameters().mode, UlmosMode::Inline);
    }
    UlmosParams p;
    // Passed through as given, without a range check, and read back unchanged.
    p.panLaw = 7;
    p.side180 = true;
    engine.setParameters(p);
    EXPECT_EQ(engine.getParameters().panLaw, 7);
    EXPECT_TRUE(engine.getParameters().side180);
}

TEST(Sanitising, InvalidSampleRatesRunAt48kHz)
{
    for (double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN() })
    {
        auto engine = makeEngine(withMode(UlmosMode::Inline), rate);
        engine->setParameters(withMode(UlmosMode::Encode));
        const Frames out = run(*engine, 300, 0.5, 0.25);
        // A fade of 240 samples means 48 kHz. With a negative or NaN rate in the step, silence
        // would not fall on this index.
        EXPECT_EQ(firstIndexOf(out.left, 0.0), 239) << rate;
    }
}

//==============================================================================
// Robustness

TEST(Robustness, NullBuffersAndEmptyBlocksChangeNothing)
{
    auto engine = makeEngine(withMode(UlmosMode::Inline));
    // Gives the meter a peak above zero, so a rejected call that still touched it would be
    // noticed.
    run(*engine, 64, 0.5, 0.25);
    const auto meterBefore = engine->getOutputMeter();
    // Leaves a mode change waiting. Any call below that counted as a block would start the fade,
    // and the state would no longer be Idle.
    engine->setParameters(withMode(UlmosMode::Encode));
    double buffer[4] = { 1.0, 1.0, 1.0, 1.0 };
    engine->processStereo(buffer, nullptr, 4);
    engine->processStereo(nullptr, buffer, 4);
    engine->processStereo(buffer, buffer, 0);
    engine->processStereo(buffer, buffer, -5);
    // The cast picks the double overload; a bare null pointer would fit both precisions.
    engine->processMono(static_cast<double*>(nullptr), 4);
    engine->processMono(buffer, 0);
    EXPECT_EQ(engine->getTransitionState(), State::Idle);
    EXPECT_EQ(buffer[0], 1.0);
    EXPECT_EQ(engine->getOutputMeter().peakLeft, meterBefore.peakLeft);
}

TEST(Robustness, FiniteInputGivesFiniteOutputThroughAnyChange)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto engine = makeEngine(UlmosParams {});
    engine->setAnalyzerEnabled(true);
    std::vector<float> l(97), r(97);
    std::vector<Dorveko::VectorscopeSample> scope(4096);
    for (int block = 0; block < 400; ++block)
    {
        UlmosParams p;
        p.mode = UlmosMode(int(unit(random) * 3.0));
        p.bypass = unit(random) < 0.3;
        // Gains run from -30 to 15 dB, pans to 120 either way and width to 220, so the limits are
        // crossed regularly and clamping is part of the test.
        p.midGainDb = -30.0 + 45.0 * unit(random);
        p.sideGainDb = -30.0 + 45.0 * unit(random);
        p.outputGainDb = -30.0 + 45.0 * unit(random);
        p.midPan = -120.0 + 240.0 * unit(random);
        p.sidePan = -120.0 + 240.0 * unit(random);
        p.width = 220.0 * unit(random);
        p.midMute = unit(random) < 0.2;
        p.sideMute = unit(random) < 0.2;
        p.channelSwap = unit(random) < 0.5;
        p.flip180 = unit(random) < 0.5;
        p.side180 = unit(random) < 0.5;
        engine->setParameters(p);
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = float(2.0 * unit(random) - 1.0);
            r[i] = float(2.0 * unit(random) - 1.0);
        }
        // Lengths go from 1 to 97 and start over, with new parameters each time, so changes arrive
        // in every stage of a ramp or fade.
        engine->processStereo(l.data(), r.data(), int(1 + block % 97));
        // Looks at the whole buffer; samples past the end of a short block still hold their finite
        // input.
        for (size_t i = 0; i < l.size(); ++i)
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
        engine->readScopeSamples(scope.data(), 4096);
    }
    EXPECT_TRUE(std::isfinite(engine->getCorrelation()));
    EXPECT_TRUE(std::isfinite(engine->getBalanceDb()));
}

TEST(Robustness, PortableAndVectorLoopsComputeTheSameBits)
{
    auto fast = makeEngine(UlmosParams {});
    auto portable = makeEngine(UlmosParams {});
    // Keeps this engine on the portable loops. The other one uses what it chose itself, and both
    // get the same calls from here on.
    portable->useBaselineKernels();
    fast->setAnalyzerEnabled(true);
    portable->setAnalyzerEnabled(true);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> l(300), r(300), l2(300), r2(300);
    std::vector<Dorveko::VectorscopeSample> p1(4096), p2(4096);
    for (int block = 0; block < 600; ++block)
    {
        UlmosParams p;
        // New settings come every seventh block, so some blocks run with steady gains and others
        // through ramps and fades.
        if (block % 7 == 0)
        {
            p.mode = UlmosMode(int(unit(random) * 3.0));
            p.bypass = unit(random) < 0.4;
            p.midGainDb = -24.0 + 36.0 * unit(random);
            p.sideGainDb = -24.0 + 36.0 * unit(random);
            p.width = 200.0 * unit(random);
            p.midPan = -100.0 + 200.0 * unit(random);
            p.sidePan = -100.0 + 200.0 * unit(random);
            p.midMute = unit(random) < 0.2;
            p.channelSwap = unit(random) < 0.5;
            p.flip180 = unit(random) < 0.5;
            p.side180 = unit(random) < 0.5;
            fast->setParameters(p);
            portable->setParameters(p);
        }
        const int n = 1 + int(unit(random) * 299.0);
        for (int i = 0; i < n; ++i)
        {
            l[size_t(i)] = 2.0 * unit(random) - 1.0;
            r[size_t(i)] = 2.0 * unit(random) - 1.0;
        }
        // Special values sit at the first, middle and last sample of a block, where a loop that
        // works in groups may treat them differently. The square of 1e200 overflows and that of
        // 1e30 is far above the power ceiling, so the analyser's restart is exercised too.
        if (block % 50 == 13)
            l[0] = std::numeric_limits<double>::quiet_NaN();
        if (block % 50 == 29)
            r[size_t(n / 2)] = 1e200;
        if (block % 50 == 41)
            l[size_t(n - 1)] = r[size_t(n - 1)] = -1e30;
        l2 = l;
        r2 = r;
        fast->processStereo(l.data(), r.data(), n);
        portable->processStereo(l2.data(), r2.data(), n);
        // A byte comparison also accepts equal NaNs, which == would reject, and it tells -0.0 from
        // 0.0.
        ASSERT_EQ(std::memcmp(l.data(), l2.data(), size_t(n) * sizeof(double)), 0) << block;
        ASSERT_EQ(std::memcmp(r.data(), r2.data(), size_t(n) * sizeof(double)), 0) << block;
        ASSERT_EQ(fast->getOutputMeter().peakLeft, portable->getOutputMeter().peakLeft);
        ASSERT_EQ(fast->getInputMeter().peakRight, portable->getInputMeter().peakRight);
        ASSERT_EQ(fast->getCorrelation(), portable->getCorrelation());
        ASSERT_EQ(fast->getBalanceDb(), portable->getBalanceDb());
        // Both are read after each block, so the same number of points must be waiting in each.
        const int c1 = fast->readScopeSamples(p1.data(), 4096), c2 = portable->readScopeSamples(p2.data(), 4096);
        ASSERT_EQ(c1, c2);
        ASSERT_EQ(std::memcmp(p1.data(), p2.data(), size_t(c1) * sizeof(Dorveko::VectorscopeSample)), 0);
    }
}

//==============================================================================
// Bus representations

TEST(Representations, ChangeAtTheSilentSwitchPointNotAtTheRequest)
{
    auto engine = makeEngine(withMode(UlmosMode::Inline));
    EXPECT_EQ(engine->getActiveInRepresentation(), BusRepresentation::LeftRight);
    EXPECT_EQ(engine->getActiveOutRepresentation(), BusRepresentation::LeftRight);

    engine->setParameters(withMode(UlmosMode::Encode));
    // One sample short of the silent one: the request is 239 samples old and the old
    // representation still holds.
    run(*engine, 239, 0.5, 0.25);
    EXPECT_EQ(engine->getActiveOutRepresentation(), BusRepresentation::LeftRight);
    run(*engine, 1, 0.5, 0.25);
    EXPECT_EQ(engine->getActiveInRepresentation(), BusRepresentation::LeftRight);
    EXPECT_EQ(engine->getActiveOutRepresentation(), BusRepresentation::MidSide);

    struct Case
    {
        UlmosMode mode;
        bool bypass;
        BusRepresentation in, out;
    };
    // The cases run one after another on the same engine, so each starts from the mode the
    // previous one left.
    for (const Case c :
         { Case { UlmosMode::Decode, false, BusRepresentation::MidSide, BusRepresentation::LeftRight },
           Case { UlmosMode::Decode, true, BusRepresentation::MidSide, BusRepresentation::MidSide },
           Case { UlmosMode::Encode, true, BusRepresentation::LeftRight, BusRepresentation::LeftRight },
           Case { UlmosMode::Inline, true, BusRepresentation::LeftRight, BusRepresentation::LeftRight } })
    {
        UlmosParams p = withMode(c.mode);
        p.bypass = c.bypass;
        engine->setParameters(p);
        // A change outside INLINE needs 480 samples out and in; 1000 leave it settled before the
        // check.
        run(*engine, 1000, 0.5, 0.25);
        EXPECT_EQ(engine->getActiveInRepresentation(), c.in);
        EXPECT_EQ(engine->getActiveOutRepresentation(), c.out);
    }

    // A bypass crossfade in INLINE publishes at its end; snapping publishes at once.
    UlmosParams p;
    engine->setParameters(p);
    // The previous case ended bypassed, so this drops the crossfade that clearing bypass would
    // have started.
    engine->snapParametersToTargets();
    EXPECT_EQ(engine->getActiveOutRepresentation(), BusRepresentation::LeftRight);
    p.mode = UlmosMode::Decode;
    engine->setParameters(p);
    // No block is processed between the request and the checks, so the new representation has to
    // come from the snap alone.
    engine->snapParametersToTargets();
    EXPECT_EQ(engine->getActiveInRepresentation(), BusRepresentation::MidSide);
    EXPECT_EQ(engine->getTransitionState(), State::Idle);
}
} // namespace
