// The engine against a plain model of its rules, one sample at a time: the
// ramps of both smoother kinds, mode fades, the INLINE bypass crossfade, the
// three modes with pans, width, mutes, swap and polarity, the meters with
// release and clip latches, correlation, balance and the vectorscope feed.
// Settings, sample rates, block sizes and change times are random; the
// portable and the vector loops are both compared, so a fault they share
// shows here.

#include "dsp/UlmosDspEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Dorveko::BusRepresentation;
using Dorveko::UlmosDspEngine;
using Dorveko::UlmosMode;
using Dorveko::UlmosParams;
using Dorveko::VectorscopeSample;
using State = UlmosDspEngine::TransitionState;

// Scales a pan amount of 0 to 1 to a quarter turn, so the cosine falls from 1 at the centre to
// almost 0 at full pan.
constexpr double kHalfPi = 1.57079632679489661923;
// Analyser powers beyond this start again from zero, all three together.
constexpr double kPowerCeiling = 1e8;

// One parameter on its way to a target, moved one step per sample. The multiplicative kind changes
// by equal ratios, the linear kind by equal differences. Both finish by copying the target, so
// rounding gathered on the way does not outlive the ramp.
struct Smoother
{
    // Must be set before the first jump() or retarget(), since it decides what step means: a
    // factor here, an increment otherwise.
    bool multiplicative = false;
    double current = 1.0, target = 1.0, step = 0.0;
    // Number of advance() calls left in the ramp; at zero the value rests and advance() does
    // nothing.
    int remaining = 0;

    // The step that leaves a value where it is: a factor of 1 or an increment of 0.
    double rest() const { return multiplicative ? 1.0 : 0.0; }

    void jump(double t)
    {
        current = target = t;
        step = rest();
        remaining = 0;
    }

    // Starts a ramp of n samples from wherever the value stands now, so a change in the middle of
    // a ramp gets the full length again and causes no jump.
    void retarget(double t, int n)
    {
        // Compares with the old target, not with the current value. The parameters are set again
        // before each block, and without this return an unchanged target would restart a running
        // ramp every time and delay its landing.
        if (std::fabs(t - target) <= 1e-15)
            return;
        target = t;
        // Both kinds jump for n of 0 or 1. The multiplicative kind also jumps from zero or below,
        // because no ratio leads from there to a positive target.
        const bool jumps = multiplicative ? (n < 2 || current <= 0.0) : n <= 1;
        if (jumps)
            return jump(target);
        remaining = n;
        // From 1 to 0.25 in two samples the factor is the square root of 0.25, that is 0.5; from 1
        // to 0 in four samples the increment is -0.25.
        step = multiplicative ? std::pow(target / current, 1.0 / n) : (target - current) / n;
    }

    // Runs before the sample is computed, so the first sample after a change has already moved one
    // step and sample n carries the target.
    void advance()
    {
        if (remaining <= 0)
            return;
        // The last of the n steps is a copy, not a multiplication or addition. A ramp of 720
        // samples applies its step 719 times and then lands on the target bit for bit.
        if (--remaining == 0)
        {
            current = target;
            step = rest();
        }
        else
            current = multiplicative ? current * step : current + step;
    }
};

// Two channels moved together. They hold left and right or Mid and Side, depending on the mode and
// on which side of the processing they stand.
struct Pair
{
    double l = 0.0, r = 0.0;
};

Pair operator*(double g, Pair p) { return { g * p.l, g * p.r }; }
Pair operator+(Pair a, Pair b) { return { a.l + b.l, a.r + b.r }; }

// Peak and clip state of one meter for two channels. The latch gathers clips while a block runs,
// and the published flags are what a reader sees between blocks; the two counters tie a reset
// request to the block that carries it out.
struct Meter
{
    double held[2] {};
    bool latch[2] {};
    bool published[2] {};
    // A request raises the first counter, and the next block copies it to the second. While they
    // differ, a reset is still waiting.
    int request = 0, seen = 0;

    void update(int channel, double v, double decay)
    {
        // A value that is not finite counts as silence: infinity would otherwise be held for good,
        // as no decay brings it down.
        const double m = std::isfinite(v) ? std::fabs(v) : 0.0;
        if (m >= held[channel])
            held[channel] = m;
        else
        {
            // Release applies just when the new magnitude is below the held one. A held 1.0
            // followed by silence reads about 0.1 after one second, whatever the sample rate.
            held[channel] *= decay;
            // Ends the release at a true zero instead of letting it creep through ever smaller
            // numbers.
            if (held[channel] < 1e-12)
                held[channel] = 0.0;
        }
        // Full scale itself is not a clip: 1.0 leaves the latch alone, anything above sets it, and
        // it stays set until a reset.
        if (m > 1.0)
            latch[channel] = true;
    }
};

// The engine's rules written out plainly, in the order they are stated.
class Model
{
public:
    // The order matters: rampSteps and the smoother kinds must be known before setParameters()
    // computes steps, and snap() then replaces those first ramps with settled values.
    Model(double rate, bool monoLayout, const UlmosParams& p) : mono(monoLayout)
    {
        // Zero, negative, infinite and NaN rates all become 48000, so none of the divisions below
        // can go wrong.
        sampleRate = rate > 0.0 && std::isfinite(rate) ? rate : 48000.0;
        // Change of a fade or crossfade per sample for a length of 5 ms: 1/240 at 48 kHz. At 100
        // Hz the quotient would be 2, so the cap at 1 makes the whole fade one sample long.
        transitionStep = std::min(1.0 / (0.005 * sampleRate), 1.0);
        // Per-sample factor that multiplies to 0.1 over one second, a release of 20 dB per second.
        decay = std::pow(10.0, -1.0 / sampleRate);
        // Weight of a new sample in the smoothed powers, for a time constant of half a second;
        // about 0.0000417 at 48 kHz.
        coefficient = std::clamp(1.0 - std::exp(-1.0 / (0.5 * sampleRate)), 0.0, 1.0);
        // 15 ms in whole samples: 720 at 48 kHz, 661.5 rounded up to 662 at 44.1 kHz, and 0.9
        // rounded to 1 at 60 Hz, where a change is a jump.
        rampSteps = int(std::round(0.015 * sampleRate));
        // Covers the three gains, which stay above zero. Mutes, width and pans stay linear because
        // they may have to start from or reach zero, which a ratio cannot do.
        for (int i = 0; i < 3; ++i)
            smoothers[i].multiplicative = true;
        setParameters(p);
        snap();
    }

    // Cleans the settings and retargets the ramps. A new mode or bypass is merely stored here;
    // beginBlock() acts on it when the next block starts.
    void setParameters(const UlmosParams& p)
    {
        // Finiteness is tested before clamping, so an infinite gain gives the fallback of 0 dB and
        // not the upper limit of 12 dB.
        auto clean = [](double v, double lo, double hi, double fallback) {
            return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
        };
        params = p;
        params.midGainDb = clean(p.midGainDb, -24.0, 12.0, 0.0);
        params.sideGainDb = clean(p.sideGainDb, -24.0, 12.0, 0.0);
        params.outputGainDb = clean(p.outputGainDb, -24.0, 12.0, 0.0);
        params.midPan = clean(p.midPan, -100.0, 100.0, 0.0);
        params.sidePan = clean(p.sidePan, -100.0, 100.0, 0.0);
        // A width that is not finite falls back to 100, the neutral setting, where gains and pans
        // fall back to 0.
        params.width = clean(p.width, 0.0, 200.0, 100.0);
        if (int(p.mode) < 0 || int(p.mode) > 2)
            params.mode = UlmosMode::Inline;
        const auto t = targets();
        for (int i = 0; i < 10; ++i)
            smoothers[i].retarget(t[i], rampSteps);
    }

    // The flags a reader sees go out at once, even if no block follows. The latch itself is left
    // for beginBlock() to clear.
    void requestClipReset(int meter)
    {
        ++meters[meter].request;
        meters[meter].published[0] = meters[meter].published[1] = false;
    }

    // Works in place: each sample is metered as input, run through the smoothers and the current
    // state, written back, then metered and analysed. Flags and readouts are refreshed once, after
    // the last sample.
    void processStereo(std::vector<double>& a, std::vector<double>& b, std::vector<VectorscopeSample>& scope,
                       bool scopeOn)
    {
        beginBlock();
        // Polarity and swap are taken once per block and have no ramp, so a change applies in full
        // from the first sample of the block.
        const double flip = params.flip180 ? -1.0 : 1.0, sideSign = params.side180 ? -1.0 : 1.0;
        const bool swap = params.channelSwap;
        for (size_t i = 0; i < a.size(); ++i)
        {
            const Pair in { a[i], b[i] };
            // The input has to be kept and metered before the output overwrites it in the same
            // buffers.
            meters[0].update(0, in.l, decay);
            meters[0].update(1, in.r, decay);
            for (auto& s : smoothers)
                s.advance();
            Pair out, analysed;
            stereoSample(in, flip, sideSign, swap, out, analysed);
            a[i] = out.l;
            b[i] = out.r;
            meters[1].update(0, out.l, decay);
            meters[1].update(1, out.r, decay);
            analyse(analysed);
            // Half the difference goes to x and half the sum to y. Equal channels give x = 0, a
            // vertical line; left 1 with right 0 gives the point (-0.5, 0.5).
            if (scopeOn)
                scope.push_back({ float((clean(analysed.r) - clean(analysed.l)) * 0.5),
                                  float((clean(analysed.l) + clean(analysed.r)) * 0.5) });
        }
        publish();
        readOuts();
    }

    void processMono(std::vector<double>& s, std::vector<VectorscopeSample>& scope, bool scopeOn)
    {
        beginBlock();
        for (auto& sample : s)
        {
            const double in = sample;
            meters[0].update(0, in, decay);
            for (auto& sm : smoothers)
                sm.advance();
            // With one channel there is no Side, so width, pans and swap have no part in it: just
            // polarity, Mid gain, Mid mute and output gain.
            const double y = (params.flip180 ? -in : in) * value(MidGain) * value(MidMute) * value(OutputGain);
            double out = 0.0, analysed = 0.0;
            switch (state)
            {
                case State::Idle: out = analysed = activeBypass ? in : y; break;
                case State::BypassCrossfade:
                    moveMix();
                    out = analysed = (1.0 - mix) * y + mix * in;
                    break;
                case State::FadingOut:
                case State::FadingIn:
                    stepFade();
                    if (state == State::FadingOut && interrupted)
                        out = analysed = fade * ((1.0 - frozenMix) * y + frozenMix * in);
                    else
                    {
                        out = fade * (activeBypass ? in : y);
                        analysed = activeBypass ? in : out;
                    }
                    break;
            }
            finishSample();
            sample = out;
            meters[1].update(0, out, decay);
            const double e = clean(analysed);
            const double p = powerLeft + coefficient * (e * e - powerLeft);
            // One power serves for all three values, because mono counts as two equal channels.
            // The negated comparison also catches NaN, for which a plain "greater than" would be
            // false.
            powerLeft = powerRight = crossPower = (p < 0.0 || ! (p <= kPowerCeiling)) ? 0.0 : p;
            if (scopeOn)
                scope.push_back({ float((e - e) * 0.5), float(e) });
        }
        // The second channel is not metered in mono and has to read zero and unclipped, so it is
        // cleared before publish() copies the latches.
        for (auto& m : meters)
        {
            m.held[1] = 0.0;
            m.latch[1] = false;
        }
        publish();
        // Two equal channels correlate fully, so any measurable signal reads 1 and near silence
        // reads 0.
        correlation = powerLeft >= 1e-12 ? 1.0 : 0.0;
        balance = 0.0;
    }

    const Meter& meter(int i) const { return meters[i]; }
    double publishedCorrelation() const { return correlation; }
    double publishedBalance() const { return balance; }
    State transitionState() const { return state; }
    BusRepresentation inRepresentation() const { return representation(true); }
    BusRepresentation outRepresentation() const { return representation(false); }

private:
    // Indexes both smoothers and the result of targets(). The three gains must stay first, as the
    // constructor picks the multiplicative smoothers by position, and a new entry needs the counts
    // of 10 raised as well.
    enum
    {
        MidGain,
        SideGain,
        OutputGain,
        MidMute,
        SideMute,
        Width,
        MidPanLeft,
        MidPanRight,
        SidePanLeft,
        SidePanRight
    };

    static double clean(double v) { return std::isfinite(v) ? v : 0.0; }
    double value(int i) const { return smoothers[i].current; }

    std::vector<double> targets() const
    {
        // -24 dB gives about 0.063. The lower bound keeps gain targets above zero, as the ratio in
        // retarget() requires.
        auto gain = [](double db) { return std::max(std::pow(10.0, db * 0.05), 1e-12); };
        // Panning lowers the opposite channel and leaves the other at 1, so the centre has no
        // loss. At 50 the left factor is cos(45 degrees), about 0.707, and the right stays 1; at
        // -50 the two trade places.
        auto pan = [](double p, double& left, double& right) {
            left = right = 1.0;
            const double u = p * 0.01;
            if (std::fabs(u) <= 1e-15)
                return;
            if (u > 0.0)
                left = std::cos(u * kHalfPi);
            if (u < 0.0)
                right = std::cos(-u * kHalfPi);
        };
        std::vector<double> t(10);
        t[MidGain] = gain(params.midGainDb);
        t[SideGain] = gain(params.sideGainDb);
        t[OutputGain] = gain(params.outputGainDb);
        // A mute is a gain of 0 or 1 with a ramp of its own, so it leaves the gain setting
        // untouched and does not switch abruptly.
        t[MidMute] = params.midMute ? 0.0 : 1.0;
        t[SideMute] = params.sideMute ? 0.0 : 1.0;
        t[Width] = params.width * 0.01;
        pan(params.midPan, t[MidPanLeft], t[MidPanRight]);
        pan(params.sidePan, t[SidePanLeft], t[SidePanRight]);
        return t;
    }

    // A mono layout ignores the mode setting, so its bypass changes take the INLINE crossfade and
    // its mode changes do nothing.
    UlmosMode requestedMode() const { return mono ? UlmosMode::Inline : params.mode; }

    // Puts everything at its destination at once: ramps land, and a transition under way is
    // dropped in favour of the requested mode and bypass.
    void snap()
    {
        const auto t = targets();
        for (int i = 0; i < 10; ++i)
            smoothers[i].jump(t[i]);
        activeMode = pendingMode = requestedMode();
        activeBypass = pendingBypass = params.bypass;
        state = State::Idle;
        fade = 1.0;
        mix = mixTarget = frozenMix = params.bypass ? 1.0 : 0.0;
        interrupted = false;
    }

    // Requests are looked at here and nowhere else, so mode, bypass and resets change at block
    // starts. Latches are cleared before the samples run, which lets a clip in this same block set
    // them again.
    void beginBlock()
    {
        evaluateTransitionRequest();
        for (auto& m : meters)
            if (m.request != m.seen)
            {
                m.latch[0] = m.latch[1] = false;
                m.seen = m.request;
            }
    }

    // Turns the difference between the requested and the active settings into a state. It starts
    // or redirects a transition but leaves the active mode and bypass alone; those change in
    // finishSample() and commit().
    void evaluateTransitionRequest()
    {
        const UlmosMode r = requestedMode();
        const bool b = params.bypass;
        switch (state)
        {
            case State::Idle:
                if (r == activeMode && b == activeBypass)
                    return;
                pendingMode = r;
                pendingBypass = b;
                // Both sides of a bypass in INLINE are left/right signals and can be blended. In
                // ENCODE and DECODE the input and the output mean different things, so those
                // changes go through silence.
                if (r == UlmosMode::Inline && activeMode == UlmosMode::Inline)
                {
                    mixTarget = b ? 1.0 : 0.0;
                    state = State::BypassCrossfade;
                    return;
                }
                interrupted = false;
                fade = 1.0;
                state = State::FadingOut;
                return;
            case State::BypassCrossfade:
                // The output is a blend at this moment. Its mix is frozen and that blend is faded
                // out, since fading either side alone would make the level jump.
                if (r != UlmosMode::Inline)
                {
                    frozenMix = mix;
                    interrupted = true;
                    pendingMode = r;
                    pendingBypass = b;
                    fade = 1.0;
                    state = State::FadingOut;
                }
                else if (b != pendingBypass)
                {
                    // A bypass taken back turns the crossfade round from where it stands: 100
                    // samples forward need 100 samples back.
                    pendingBypass = b;
                    mixTarget = b ? 1.0 : 0.0;
                }
                return;
            // Just the destination changes. The fade-out runs on to silence even if the request
            // returns to the mode still active.
            case State::FadingOut:
                pendingMode = r;
                pendingBypass = b;
                return;
            case State::FadingIn:
                if (r == activeMode && b == activeBypass)
                    return;
                pendingMode = r;
                pendingBypass = b;
                // The fade keeps its present gain here, unlike the other ways into a fade-out. At
                // 60 of 240 samples in, the gain is 0.25 and silence is 60 samples away.
                interrupted = false;
                state = State::FadingOut;
                return;
        }
    }

    // The settled or ramping formula for one sample, without fades. Swap and polarity act on the
    // left/right side of the matrix, which is the output in DECODE and the input in the other two
    // modes.
    Pair processed(UlmosMode mode, Pair in, double flip, double sideSign, bool swap) const
    {
        const double sideScale = value(SideGain) * value(Width) * sideSign;
        const double gO = value(OutputGain);
        if (mode == UlmosMode::Decode)
        {
            // The channels arrive as Mid and Side, and no factor of one half is applied: (0.5,
            // 0.25) gives left 0.75 and right 0.25 at neutral settings.
            const double m = value(MidGain) * value(MidMute) * in.l;
            const double s = sideScale * value(SideMute) * in.r;
            const double l = value(MidPanLeft) * m + value(SidePanLeft) * s;
            const double r = value(MidPanRight) * m - value(SidePanRight) * s;
            return { gO * flip * (swap ? r : l), gO * flip * (swap ? l : r) };
        }
        const double lp = flip * (swap ? in.r : in.l), rp = flip * (swap ? in.l : in.r);
        // The half belongs to the encoding step: (0.5, 0.25) becomes Mid 0.375 and Side 0.125,
        // whose sum and difference give the input back in INLINE.
        const double m = value(MidGain) * value(MidMute) * (lp + rp) * 0.5;
        const double s = sideScale * value(SideMute) * (lp - rp) * 0.5;
        // Returns before the pans are used, so they have no effect in ENCODE.
        if (mode == UlmosMode::Encode)
            return { gO * m, gO * s };
        return { gO * (value(MidPanLeft) * m + value(SidePanLeft) * s),
                 gO * (value(MidPanRight) * m - value(SidePanRight) * s) };
    }

    void moveMix()
    {
        mix = mixTarget > mix ? std::min(mix + transitionStep, mixTarget) : std::max(mix - transitionStep, mixTarget);
        // Adding 1/240 repeatedly may stop a hair beside the target. Landing on it makes the
        // weight of the other signal a true zero.
        if (std::fabs(mix - mixTarget) <= 1e-12)
            mix = mixTarget;
    }

    // Moves the gain one step and pulls it to exactly 0 or 1 near the ends. finishSample()
    // compares with those two values directly, so a rounding remainder would stretch the fade by a
    // sample.
    void stepFade()
    {
        if (state == State::FadingOut)
        {
            fade -= transitionStep;
            if (fade <= 1e-12)
                fade = 0.0;
        }
        else
        {
            fade += transitionStep;
            if (fade >= 0.999999999999)
                fade = 1.0;
        }
    }

    // Gives the output and, apart from it, the signal for the analyser, which is kept in
    // left/right form: ENCODE shows its input, and a bypassed DECODE shows its input decoded by
    // plain sum and difference.
    void stereoSample(Pair in, double flip, double sideSign, bool swap, Pair& out, Pair& analysed)
    {
        const Pair decoded { in.l + in.r, in.l - in.r };
        switch (state)
        {
            case State::Idle:
                if (activeBypass)
                {
                    out = in;
                    analysed = activeMode == UlmosMode::Decode ? decoded : in;
                }
                else
                {
                    out = processed(activeMode, in, flip, sideSign, swap);
                    analysed = activeMode == UlmosMode::Encode ? in : out;
                }
                break;
            case State::BypassCrossfade:
                moveMix();
                out = (1.0 - mix) * processed(UlmosMode::Inline, in, flip, sideSign, swap) + mix * in;
                analysed = out;
                break;
            case State::FadingOut:
            case State::FadingIn:
                stepFade();
                // commit() clears the flag, so the frozen blend belongs to the fade-out alone and
                // the fade-in uses the new mode.
                if (state == State::FadingOut && interrupted)
                {
                    out = fade
                          * ((1.0 - frozenMix) * processed(UlmosMode::Inline, in, flip, sideSign, swap)
                             + frozenMix * in);
                    analysed = out;
                }
                else if (activeBypass)
                {
                    out = fade * in;
                    // The analyser gets this signal without the fade gain, so the readouts do not
                    // dip while the output does. A processed INLINE or DECODE signal is analysed
                    // with its fade.
                    analysed = activeMode == UlmosMode::Decode ? decoded : in;
                }
                else
                {
                    out = fade * processed(activeMode, in, flip, sideSign, swap);
                    analysed = activeMode == UlmosMode::Encode ? in : out;
                }
                break;
        }
        finishSample();
    }

    // The state changes after the sample's output.
    void finishSample()
    {
        // The sample that reaches the target was still computed as a crossfade; Idle starts with
        // the next one. In the same way the silent sample at fade 0 belongs to the old mode, and
        // the fade-in begins one step above zero.
        if (state == State::BypassCrossfade && std::fabs(mix - mixTarget) <= 1e-12)
        {
            mix = mixTarget;
            activeBypass = pendingBypass;
            state = State::Idle;
        }
        else if (state == State::FadingOut && fade == 0.0)
            commit();
        else if (state == State::FadingIn && fade == 1.0)
            state = State::Idle;
    }

    void commit()
    {
        // The averages start again if the analysed signal changes its nature. Toggling bypass in
        // ENCODE does not count, as the input is analysed either way; in DECODE it does. This must
        // be worked out before the active values are overwritten.
        const bool domainChanged = activeMode != pendingMode || interrupted
                                   || (activeMode == UlmosMode::Decode && activeBypass != pendingBypass);
        activeMode = mono ? UlmosMode::Inline : pendingMode;
        activeBypass = pendingBypass;
        interrupted = false;
        // Puts the mix at the resting value for the new bypass, where a later INLINE crossfade
        // expects to start.
        mix = mixTarget = frozenMix = activeBypass ? 1.0 : 0.0;
        if (domainChanged)
            powerLeft = powerRight = crossPower = 0.0;
        state = State::FadingIn;
    }

    void analyse(Pair p)
    {
        const double l = clean(p.l), r = clean(p.r), c = coefficient;
        powerLeft += c * (l * l - powerLeft);
        powerRight += c * (r * r - powerRight);
        crossPower += c * (l * r - crossPower);
        // Comparisons with NaN are false, so NaN fails this test as a huge value does. The cross
        // power may be negative and is checked by magnitude.
        const bool inRange = powerLeft >= 0.0 && powerLeft <= kPowerCeiling && powerRight >= 0.0
                             && powerRight <= kPowerCeiling && std::fabs(crossPower) <= kPowerCeiling;
        if (! inRange)
            powerLeft = powerRight = crossPower = 0.0;
    }

    // From the definitions rather than the engine's arithmetic: correlation is
    // the smoothed cross product normalised by both RMS levels, balance the
    // right channel's level minus the left's in dB. Almost no signal reads 0.
    void readOuts()
    {
        correlation = balance = 0.0;
        if (powerLeft + powerRight < 1e-12)
            return;
        const double rmsLeft = std::sqrt(powerLeft), rmsRight = std::sqrt(powerRight);
        // With one channel silent the product is too small to divide by, and the correlation stays
        // 0 while the balance is still computed.
        if (rmsLeft * rmsRight > 1e-18)
            correlation = std::max(-1.0, std::min(1.0, crossPower / rmsLeft / rmsRight));
        // The small addend keeps the logarithm finite and sets a floor of -180 dB: left power 1
        // and right power 0 give a balance of about -180.
        const auto levelDb = [](double power) { return 10.0 * std::log10(power + 1e-18); };
        balance = levelDb(powerRight) - levelDb(powerLeft);
    }

    void publish()
    {
        for (auto& m : meters)
            if (m.request == m.seen)
                for (int c = 0; c < 2; ++c)
                    m.published[c] = m.latch[c];
    }

    // Follows the active mode, not the requested one, so the answer changes at the silent switch
    // point. A bypassed mode hands its input on, and the output then has the input's
    // representation.
    BusRepresentation representation(bool input) const
    {
        using R = BusRepresentation;
        if (mono)
            return R::Mono;
        if (activeMode == UlmosMode::Encode)
            return input || activeBypass ? R::LeftRight : R::MidSide;
        if (activeMode == UlmosMode::Decode)
            return input || activeBypass ? R::MidSide : R::LeftRight;
        return R::LeftRight;
    }

    bool mono;
    double sampleRate, transitionStep, decay, coefficient;
    int rampSteps;
    UlmosParams params;
    Smoother smoothers[10];
    State state = State::Idle;
    // The active values say what is being computed now, the pending ones what commit() or the end
    // of a crossfade will install.
    UlmosMode activeMode = UlmosMode::Inline, pendingMode = UlmosMode::Inline;
    bool activeBypass = false, pendingBypass = false, interrupted = false;
    double mix = 0.0, mixTarget = 0.0, frozenMix = 0.0, fade = 1.0;
    Meter meters[2];
    double powerLeft = 0.0, powerRight = 0.0, crossPower = 0.0;
    double correlation = 0.0, balance = 0.0;
};

//==============================================================================

enum class Loops
{
    Portable,
    Fastest
};

struct ReferenceCase
{
    Loops loops;
    bool mono;
    bool singlePrecision;
    unsigned seed;
};

// Serves for test names and for failure output. Names may hold letters and digits only and must be
// unique, hence no separators and the seed at the end.
std::string caseText(const ReferenceCase& c)
{
    return std::string(c.loops == Loops::Portable ? "Portable" : "Fastest") + (c.mono ? "Mono" : "Stereo")
           + (c.singlePrecision ? "Float" : "Double") + "Seed" + std::to_string(c.seed);
}

std::string caseName(const ::testing::TestParamInfo<ReferenceCase>& info) { return caseText(info.param); }

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << caseText(c); }

class RandomDraws
{
public:
    explicit RandomDraws(unsigned seed) : engine(seed) {}
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }

    // Mostly in range, sometimes beyond it or not a number.
    double setting(double lo, double hi)
    {
        // The draws are tried in turn, so each later chance applies to what the earlier ones left.
        // For a gain, 30 beyond the limits means -54 or 42 dB, which both sides must clamp alike.
        if (chance(0.03))
            return std::numeric_limits<double>::quiet_NaN();
        if (chance(0.05))
            return chance(0.5) ? lo - 30.0 : hi + 30.0;
        if (chance(0.1))
            return chance(0.5) ? lo : hi;
        return uniform(lo, hi);
    }

    // Alters one setting per call; the switches are drawn anew and may keep their value.
    void change(UlmosParams& p)
    {
        switch (integer(0, 9))
        {
            // One draw in twenty gives mode 3, outside the enumeration, which has to be treated as
            // INLINE.
            case 0: p.mode = UlmosMode(chance(0.05) ? 3 : integer(0, 2)); break;
            case 1: p.bypass = ! p.bypass; break;
            case 2: p.midGainDb = setting(-24.0, 12.0); break;
            case 3: p.sideGainDb = setting(-24.0, 12.0); break;
            case 4: p.outputGainDb = setting(-24.0, 12.0); break;
            case 5: p.width = setting(0.0, 200.0); break;
            case 6: (chance(0.5) ? p.midPan : p.sidePan) = setting(-100.0, 100.0); break;
            case 7: (chance(0.5) ? p.midMute : p.sideMute) = chance(0.5); break;
            case 8: (chance(0.5) ? p.channelSwap : p.flip180) = chance(0.5); break;
            default: p.side180 = chance(0.5); break;
        }
    }

    std::mt19937 engine;
};

class EngineReference : public ::testing::TestWithParam<ReferenceCase>
{
};

::testing::AssertionResult near(double engine, double model, double relative, const char* what, int block, int sample)
{
    // The allowance is absolute near zero and relative for large values: at 1e-5 a balance of -180
    // may differ by about 0.0018. NaN from the engine fails, as the comparison is then false.
    if (std::fabs(engine - model) <= relative * (1.0 + std::fabs(model)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " differs in block " << block << " at sample " << sample
                                         << ": engine " << engine << ", model " << model;
}

TEST_P(EngineReference, FollowsThePlainModelAtRandomSettingsRatesAndBlockSizes)
{
    const auto c = GetParam();
    RandomDraws random(c.seed);
    // At 60 Hz the ramps and fades shrink to a single sample, an edge the usual rates do not
    // reach.
    const double rates[] { 44100.0, 48000.0, 96000.0, 22050.0, 8000.0, 100.0, 60.0 };
    const int largestBlocks[] { 1, 5, 32, 333, 700 };
    const bool single = c.singlePrecision;
    // Float buffers round the output; what the meters see is the unrounded value.
    const double outputTolerance = single ? 1e-6 : 1e-12;

    for (int trial = 0; trial < 6; ++trial)
    {
        const double rate = rates[random.integer(0, 6)];
        const int largestBlock = largestBlocks[random.integer(0, 4)];
        UlmosParams p;
        for (int i = 0; i < 4; ++i)
            random.change(p);

        UlmosDspEngine engine;
        if (c.loops == Loops::Portable)
            engine.useBaselineKernels();
        // Blocks of up to 700 samples follow, so lengths above the 512 named here are tried too.
        engine.prepare(rate, 512, c.mono ? 1 : 2, c.mono ? 1 : 2);
        engine.setParameters(p);
        // The model starts settled, so the engine must be snapped after its first parameters or
        // the two would differ from the first sample.
        engine.snapParametersToTargets();
        engine.setAnalyzerEnabled(true);
        Model model(rate, c.mono, p);
        SCOPED_TRACE("trial " + std::to_string(trial) + " at " + std::to_string(rate) + " Hz, blocks up to "
                     + std::to_string(largestBlock));

        double phase = random.uniform(0.0, 6.0);
        std::vector<VectorscopeSample> engineScope(UlmosDspEngine::kScopeRingSize), modelScope;
        int samplesDone = 0;
        for (int block = 0; samplesDone < 12000; ++block)
        {
            if (random.chance(0.25))
                random.change(p);
            // Both get the parameters before each block, changed or not, which also checks that a
            // repeated value does not restart a ramp.
            engine.setParameters(p);
            model.setParameters(p);
            if (random.chance(0.02))
            {
                const int meter = random.integer(0, 1);
                meter == 0 ? engine.requestInputClipReset() : engine.requestOutputClipReset();
                model.requestClipReset(meter);
            }

            const int n = random.integer(1, largestBlock);
            // Input stays below 0.9 in most blocks; the louder tenth can pass 1.0 and set the clip
            // latches.
            const double level = random.chance(0.1) ? 1.4 : 0.9;
            std::vector<double> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
            {
                phase += 0.05;
                a[size_t(i)] = level * std::sin(phase) * random.uniform(0.5, 1.0);
                b[size_t(i)] = level * std::cos(1.3 * phase) * random.uniform(-1.0, 1.0);
                if (single)
                {
                    // Rounded to float before the copies are made, so the model works on the very
                    // values the engine gets from its float buffers.
                    a[size_t(i)] = double(float(a[size_t(i)]));
                    b[size_t(i)] = double(float(b[size_t(i)]));
                }
            }
            // The model overwrites a and b, so the engine's copies must be taken first.
            std::vector<double> engineA = a, engineB = b;
            std::vector<float> floatA(a.begin(), a.end()), floatB(b.begin(), b.end());
            modelScope.clear();
            if (c.mono)
            {
                single ? engine.processMono(floatA.data(), n) : engine.processMono(engineA.data(), n);
                model.processMono(a, modelScope, true);
            }
            else
            {
                single ? engine.processStereo(floatA.data(), floatB.data(), n)
                       : engine.processStereo(engineA.data(), engineB.data(), n);
                model.processStereo(a, b, modelScope, true);
            }
            if (single)
            {
                engineA.assign(floatA.begin(), floatA.end());
                engineB.assign(floatB.begin(), floatB.end());
            }

            for (int i = 0; i < n; ++i)
            {
                ASSERT_TRUE(near(engineA[size_t(i)], a[size_t(i)], outputTolerance, "channel 0", block, i));
                if (! c.mono)
                {
                    ASSERT_TRUE(near(engineB[size_t(i)], b[size_t(i)], outputTolerance, "channel 1", block, i));
                }
            }

            ASSERT_EQ(engine.getTransitionState(), model.transitionState()) << "block " << block;
            ASSERT_EQ(engine.getActiveInRepresentation(), model.inRepresentation()) << "block " << block;
            ASSERT_EQ(engine.getActiveOutRepresentation(), model.outRepresentation()) << "block " << block;

            const Dorveko::MeterSnapshot meters[] { engine.getInputMeter(), engine.getOutputMeter() };
            for (int m = 0; m < 2; ++m)
            {
                const Meter& expected = model.meter(m);
                // The last argument is the meter here, so a failure "at sample 1" points to the
                // output meter.
                ASSERT_TRUE(near(meters[m].peakLeft, float(expected.held[0]), 1e-6, "left peak", block, m));
                ASSERT_TRUE(near(meters[m].peakRight, float(expected.held[1]), 1e-6, "right peak", block, m));
                ASSERT_EQ(meters[m].clipLeft, expected.published[0]) << "meter " << m << ", block " << block;
                ASSERT_EQ(meters[m].clipRight, expected.published[1]) << "meter " << m << ", block " << block;
            }
            ASSERT_TRUE(near(engine.getCorrelation(), model.publishedCorrelation(), 1e-5, "correlation", block, n));
            ASSERT_TRUE(near(engine.getBalanceDb(), model.publishedBalance(), 1e-5, "balance", block, n));

            // Reading after each block keeps the counts comparable: the model's list is emptied
            // per block and holds one point per sample.
            const int points = engine.readScopeSamples(engineScope.data(), int(engineScope.size()));
            ASSERT_EQ(points, int(modelScope.size())) << "block " << block;
            for (int i = 0; i < points; ++i)
            {
                ASSERT_TRUE(near(engineScope[size_t(i)].x, modelScope[size_t(i)].x, 1e-6, "scope x", block, i));
                ASSERT_TRUE(near(engineScope[size_t(i)].y, modelScope[size_t(i)].y, 1e-6, "scope y", block, i));
            }
            samplesDone += n;
        }
    }
}

std::vector<ReferenceCase> referenceCases()
{
    std::vector<ReferenceCase> cases;
    for (Loops loops : { Loops::Portable, Loops::Fastest })
        for (bool mono : { false, true })
            for (bool single : { false, true })
                for (unsigned seed : { 1u, 2u, 3u })
                    cases.push_back({ loops, mono, single, seed + (mono ? 10u : 0u) + (single ? 20u : 0u) });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Settings, EngineReference, ::testing::ValuesIn(referenceCases()), caseName);
} // namespace
