/*
 * Pins down how a plug-in processor negotiates buses, turns parameter values into engine settings
 * and runs audio blocks, with a fresh processor for every test. Parameter values take two routes:
 * tests either write the parameter tree directly or act as a host on the audio thread, where the
 * engine sees the value at once and the tree and its listeners catch up on a later notification.
 * The block tests then follow those values through prepare, process and release. Order matters in
 * them: values set before prepare apply from the first sample, while later ones reach the engine
 * with the next block that holds samples.
 */
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using Dorveko::UlmosMode;
using namespace UlmosTest;

namespace
{
// Matching is necessary but not sufficient: 5.1 in and out agree with each other and are still
// refused. An input bus that is present but disabled and an input bus that is missing altogether
// are separate cases, and both must be rejected.
TEST(ProcessorBuses, AcceptsOnlyMatchingMonoOrStereo)
{
    UlmosAudioProcessor processor { juce::File() };
    using Set = juce::AudioChannelSet;

    // With withInput false the layout gets no input bus at all and the in argument is ignored.
    const auto supported = [&processor](const Set& in, const Set& out, bool withInput = true) {
        juce::AudioProcessor::BusesLayout layout;
        if (withInput)
            layout.inputBuses.add(in);
        layout.outputBuses.add(out);
        return processor.checkBusesLayoutSupported(layout);
    };

    EXPECT_TRUE(supported(Set::mono(), Set::mono()));
    EXPECT_TRUE(supported(Set::stereo(), Set::stereo()));
    EXPECT_FALSE(supported(Set::mono(), Set::stereo()));
    EXPECT_FALSE(supported(Set::stereo(), Set::mono()));
    EXPECT_FALSE(supported(Set::create5point1(), Set::create5point1()));
    EXPECT_FALSE(supported(Set::disabled(), Set::stereo()));
    EXPECT_FALSE(supported(Set(), Set::stereo(), false));
}

TEST(ProcessorBuses, DefaultsToOneStereoBusEachWay)
{
    UlmosAudioProcessor processor { juce::File() };
    // The counts are asserted, not just expected, because getBus returns null for a bus that does
    // not exist and the name checks below would dereference it.
    ASSERT_EQ(processor.getBusCount(true), 1);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), juce::String("Input"));
    EXPECT_EQ(processor.getBus(false, 0)->getName(), juce::String("Output"));
    EXPECT_EQ(processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ(processor.getMainBusNumOutputChannels(), 2);
}

struct RawModeCase
{
    float raw;
    UlmosMode mode;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as RawModeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RawModeCase& c, std::ostream* os)
{
    *os << "raw " << c.raw << " as mode " << static_cast<int>(c.mode);
}

class RawMode : public ::testing::TestWithParam<RawModeCase>
{
};

// Storing into the raw atomic skips the parameter's own range and snapping, so the conversion to a
// mode has to cope with any float by itself.
TEST_P(RawMode, RoundsHalfUpAndClamps)
{
    UlmosAudioProcessor processor { juce::File() };
    processor.getParameterTree().getRawParameterValue("mode")->store(GetParam().raw);
    EXPECT_EQ(processor.readParametersLockFree().mode, GetParam().mode) << "raw " << GetParam().raw;
}

// Finite values round first and then clamp to the ends: 1.4 gives Encode, 1.5 gives Decode, and 7
// and 1e30 both stop at Decode. Non-finite values do not follow the clamp: positive infinity gives
// Inline like NaN, although the huge finite 1e30 gives Decode.
INSTANTIATE_TEST_SUITE_P(
    Table, RawMode,
    ::testing::Values(RawModeCase { 1.4f, UlmosMode::Encode }, RawModeCase { 1.5f, UlmosMode::Decode },
                      RawModeCase { -0.7f, UlmosMode::Inline }, RawModeCase { 7.0f, UlmosMode::Decode },
                      RawModeCase { 1e30f, UlmosMode::Decode }, RawModeCase { -1e30f, UlmosMode::Inline },
                      RawModeCase { std::numeric_limits<float>::quiet_NaN(), UlmosMode::Inline },
                      RawModeCase { std::numeric_limits<float>::infinity(), UlmosMode::Inline }));

// Raw tree values are in plain units such as decibels, not normalised 0 to 1. Switches turn on
// strictly above 0.5, hence the pair 0.5 and 0.51. The pan law is left untouched and so shows its
// default of 2.
TEST(ProcessorParameters, RawValuesReachTheEngineBlock)
{
    UlmosAudioProcessor processor { juce::File() };
    auto& tree = processor.getParameterTree();

    tree.getRawParameterValue("bypass")->store(0.5f);
    tree.getRawParameterValue("channel_swap")->store(0.51f);
    tree.getRawParameterValue("mid_gain")->store(-3.5f);
    tree.getRawParameterValue("side_pan")->store(42.0f);
    tree.getRawParameterValue("width")->store(150.0f);

    const auto params = processor.readParametersLockFree();
    EXPECT_FALSE(params.bypass) << "exactly 0.5 is off";
    EXPECT_TRUE(params.channelSwap);
    EXPECT_DOUBLE_EQ(params.midGainDb, -3.5);
    EXPECT_DOUBLE_EQ(params.sidePan, 42.0);
    EXPECT_DOUBLE_EQ(params.width, 150.0);
    EXPECT_EQ(params.panLaw, 2);
}

// Host automation applied on the audio thread: the engine follows at once,
// the framework's listeners only when the message thread notifies.
class AudioThreadValues : public ::testing::Test, private juce::AudioProcessorValueTreeState::Listener
{
protected:
    // Registering here relies on the declaration order below: processor is built first, then the
    // tree reference taken from it. The destructor body unregisters while both are still alive.
    AudioThreadValues() { tree.addParameterListener("mid_gain", this); }
    ~AudioThreadValues() override { tree.removeParameterListener("mid_gain", this); }

    static constexpr int midGainIndex = 1;

    // Hosts send normalised values, so the decibels are converted before they go in.
    void setFromHost(float decibels)
    {
        processor.setParameterOnAudioThread(midGainIndex, midGain->convertTo0to1(decibels));
    }

    float raw() const { return tree.getRawParameterValue("mid_gain")->load(); }

    UlmosAudioProcessor processor { juce::File() };
    juce::AudioProcessorValueTreeState& tree = processor.getParameterTree();
    juce::RangedAudioParameter* midGain = tree.getParameter("mid_gain");
    std::vector<float> heard;

private:
    // The vector has no lock. That holds up in the threaded test because setting a value from the
    // host does not call listeners; they run on the thread that notifies.
    void parameterChanged(const juce::String&, float value) override { heard.push_back(value); }
};

TEST_F(AudioThreadValues, ParameterIndicesFollowTheProcessorsOrder)
{
    const auto& parameters = processor.getParameters();
    const auto& descriptors = UlmosAudioProcessor::getParameterDescriptors();
    // Asserted so that the loop cannot index past the end of the descriptors. The audio-thread
    // calls address a parameter by this index alone, so a changed order would send host values to
    // the wrong parameter.
    ASSERT_EQ(parameters.size(), int(descriptors.size()));
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_EQ(parameters[i], tree.getParameter(descriptors[size_t(i)].id)) << i;
}

// Before the notification the engine's value and the parameter's own value have moved, but the
// listener has heard nothing and the preset is not marked dirty. Two changes followed by one
// notification give a single callback carrying -9; the earlier -6 is never reported.
TEST_F(AudioThreadValues, EngineFollowsAtOnceAndListenersHearOnNotification)
{
    setFromHost(-6.0f);
    EXPECT_FLOAT_EQ(float(processor.readParametersLockFree().midGainDb), -6.0f);
    EXPECT_FLOAT_EQ(midGain->convertFrom0to1(midGain->getValue()), -6.0f);
    EXPECT_TRUE(heard.empty());
    EXPECT_FALSE(processor.presetManager.activeMetadata.dirty.load());

    setFromHost(-9.0f);
    processor.notifyParameterSetOnAudioThread(midGainIndex);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FLOAT_EQ(heard[0], -9.0f);
    EXPECT_FLOAT_EQ(raw(), -9.0f);
    EXPECT_TRUE(processor.presetManager.activeMetadata.dirty.load());
    EXPECT_FLOAT_EQ(float(processor.readParametersLockFree().midGainDb), -9.0f);
}

// A second processor takes the same value through setValueNotifyingHost and serves as the
// reference. The comparisons are exact, so a different rounding on the audio-thread route would
// fail even when it is inaudible. 0.49999997 is the float just below 0.5.
TEST_F(AudioThreadValues, TheTreeTakesExactlyWhatTheFrameworksOwnPathGives)
{
    // Normalised values a host sends, the skewed gain range's centre among them.
    for (float normalised : { 0.5f, 0.49999997f, 0.1234567f, 1.0f, 0.0f, 0.7777f })
    {
        UlmosAudioProcessor reference { juce::File() };
        auto* parameter = reference.getParameterTree().getParameter("mid_gain");
        parameter->setValueNotifyingHost(normalised);

        processor.setParameterOnAudioThread(midGainIndex, normalised);
        EXPECT_EQ(processor.readParametersLockFree().midGainDb, reference.readParametersLockFree().midGainDb)
            << normalised;
        processor.notifyParameterSetOnAudioThread(midGainIndex);
        EXPECT_EQ(raw(), reference.getParameterTree().getRawParameterValue("mid_gain")->load()) << normalised;
    }
}

// Every parameter, normalised values across the range and around every
// step of its grid: the engine follows exactly the value that the tree takes
// from the parameter when its listeners are told.
TEST_F(AudioThreadValues, TheEngineFollowsWhatTheTreeTakesForEveryParameterAndValue)
{
    const auto& parameters = processor.getParameters();
    for (int index = 0; index < parameters.size(); ++index)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(parameters[index]);
        ASSERT_NE(parameter, nullptr);
        const auto& range = parameter->getNormalisableRange();

        // Besides the ends and the middle, these are the floats next to 0.5 on both sides, the
        // largest float below 1 and a subnormal, where rounding is most likely to differ between
        // two conversions.
        std::vector<float> normalised { 0.0f, 1.0f, 0.5f, 0.49999997f, 0.50000006f, 1.0e-38f, 0.99999994f };
        for (int i = 0; i <= 5000; ++i)
            normalised.push_back(float(i) / 5000.0f);
        // A range without a step has an interval of 0; testing that in the loop condition skips
        // it, as v would otherwise never advance. The half-step offsets land on the ties between
        // two grid values, and 0.4999 lies just to one side of them.
        for (float v = range.start; range.interval > 0.0f && v <= range.end; v += range.interval)
            for (float offset : { -0.5f, -0.4999f, 0.0f, 0.4999f, 0.5f })
                normalised.push_back(range.convertTo0to1(v + offset * range.interval));

        for (float x : normalised)
        {
            processor.setParameterOnAudioThread(index, x);
            ASSERT_EQ(processor.parameterValueForEngine(index), parameter->convertFrom0to1(parameter->getValue()))
                << parameter->paramID << " at " << x;
        }
    }
}

// The edit to 3 dB replaces the host's -6 although the host's change was never notified. The list
// is cleared first because the edit itself may call the listener; the late notification must then
// neither call it again nor bring -6 back.
TEST_F(AudioThreadValues, AnEditAfterTheHostsValueWins)
{
    setFromHost(-6.0f);
    midGain->setValueNotifyingHost(midGain->convertTo0to1(3.0f));
    EXPECT_FLOAT_EQ(float(processor.readParametersLockFree().midGainDb), 3.0f);

    // The host's change, notified late, finds the tree already past it.
    heard.clear();
    processor.notifyParameterSetOnAudioThread(midGainIndex);
    EXPECT_TRUE(heard.empty());
    EXPECT_FLOAT_EQ(float(processor.readParametersLockFree().midGainDb), 3.0f);
}

// One thread sets values as the audio thread would while the test thread keeps notifying. The
// engine must show each value right after it is set, and the tree and the last callback must end
// on the final one; values in between may be skipped.
TEST_F(AudioThreadValues, ConcurrentNotificationsEndWithTheLastValue)
{
    constexpr int changes = 20000;
    std::atomic<bool> setting { true };
    // Neither last nor followed is atomic: the audio thread alone uses them until join, which
    // makes its writes visible to the checks below.
    float last = 0.0f;
    bool followed = true;
    std::thread audio([&] {
        // 7919 and 361 share no factor, so the sequence jumps around but visits all 361 grid
        // points from -24 to 12 dB before repeating. It starts -24, 9.8, 7.5 and ends on 5.8.
        for (int i = 0; i < changes; ++i)
        {
            // On the parameter's 0.1 dB grid.
            last = -24.0f + 0.1f * float((i * 7919) % 361);
            setFromHost(last);
            followed = followed && std::abs(float(processor.readParametersLockFree().midGainDb) - last) < 1e-4f;
        }
        setting = false;
    });
    while (setting.load())
        processor.notifyParameterSetOnAudioThread(midGainIndex);
    audio.join();
    // The loop can see the flag cleared with the last change still unnotified, so one more call
    // after the join is needed to deliver it.
    processor.notifyParameterSetOnAudioThread(midGainIndex);

    EXPECT_TRUE(followed) << "the engine's value lagged the host's";
    EXPECT_NEAR(raw(), last, 1e-4f);
    EXPECT_EQ(processor.parameterValueForEngine(midGainIndex), raw());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), raw());
}

// Setting and notifying with a bad index do nothing, and reading one gives 0. The index 13 checks
// the upper bound closely, -1 the lower.
TEST_F(AudioThreadValues, OutOfRangeIndicesAreIgnored)
{
    for (int index : { -1, 13, 1000 })
    {
        processor.setParameterOnAudioThread(index, 1.0f);
        processor.notifyParameterSetOnAudioThread(index);
        EXPECT_EQ(processor.parameterValueForEngine(index), 0.0f);
    }
    EXPECT_TRUE(heard.empty());
}

// There is one fixed program: selecting another index or renaming it has no effect, and any index
// asked for here answers with the same name. The bypass check compares pointers, so the host's
// bypass has to be the very parameter held in the tree.
TEST(ProcessorAnswers, FixedQueries)
{
    UlmosAudioProcessor processor { juce::File() };

    EXPECT_EQ(processor.getName(), juce::String("ULMOS"));
    EXPECT_TRUE(processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getBypassParameter(), processor.getParameterTree().getParameter("bypass"));

    EXPECT_EQ(processor.getNumPrograms(), 1);
    processor.setCurrentProgram(3);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(5), juce::String("Default"));
    processor.changeProgramName(0, "Renamed");
    EXPECT_EQ(processor.getProgramName(0), juce::String("Default"));
}

class ProcessorBlocks : public ::testing::Test
{
protected:
    UlmosAudioProcessor processor { juce::File() };
    juce::MidiBuffer midi;

    // Left to each test instead of the constructor, so that a test can choose the layout and
    // parameter values before the engine is prepared.
    void prepare(double rate = 48000.0, int blockSize = 512) { processor.prepareToPlay(rate, blockSize); }
};

// The gain is changed after prepare, so only a block can carry it to the engine. The block with
// two channels and no samples leaves the 0 dB from prepare in place; the 16-sample block that
// follows delivers -6.
TEST_F(ProcessorBlocks, EmptyBlockLeavesTheEngineAlone)
{
    prepare();
    setParameter(processor, "mid_gain", -6.0f);

    juce::AudioBuffer<float> empty(2, 0);
    processor.processBlock(empty, midi);
    EXPECT_DOUBLE_EQ(processor.getEngine().getParameters().midGainDb, 0.0) << "setParameters must not run";

    auto block = makeStereoBuffer<float>(16, 0.5f, 0.25f);
    processor.processBlock(block, midi);
    EXPECT_DOUBLE_EQ(processor.getEngine().getParameters().midGainDb, -6.0);
}

// A block whose values equal the previous block's leaves the engine alone; a
// prepare in between gives the engine other values, so the next block must
// hand them over again even when they equal those of the block before.
TEST_F(ProcessorBlocks, ValuesBackToThoseBeforeAPrepareReachTheEngine)
{
    prepare();
    auto block = makeStereoBuffer<float>(16, 0.5f, 0.25f);
    setParameter(processor, "mid_gain", -6.0f);
    processor.processBlock(block, midi);
    ASSERT_DOUBLE_EQ(processor.getEngine().getParameters().midGainDb, -6.0);

    // The engine goes from -6 to 3 through prepare, not through a block. Comparing the next -6
    // only with the previous block's -6 would find no change and leave the engine at 3.
    setParameter(processor, "mid_gain", 3.0f);
    prepare();
    ASSERT_DOUBLE_EQ(processor.getEngine().getParameters().midGainDb, 3.0);

    setParameter(processor, "mid_gain", -6.0f);
    processor.processBlock(block, midi);
    EXPECT_DOUBLE_EQ(processor.getEngine().getParameters().midGainDb, -6.0);
}

// ENCODE turns left 0.75 and right 0.25 into mid 0.5 and side 0.25, and -6 dB scales both by about
// 0.501, giving roughly 0.251 and 0.125. Checking from sample 0 is what would expose a ramp from
// the defaults.
TEST_F(ProcessorBlocks, PrepareStartsAtTheCurrentValuesWithoutRamps)
{
    setParameter(processor, "mode", 1.0f);
    setParameter(processor, "output_gain", -6.0f);
    prepare();

    auto block = makeStereoBuffer<float>(8, 0.75f, 0.25f);
    processor.processBlock(block, midi);

    const double gain = std::pow(10.0, -6.0 / 20.0);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_NEAR(block.getSample(0, i), gain * 0.5, 1e-6) << "sample " << i;
        EXPECT_NEAR(block.getSample(1, i), gain * 0.25, 1e-6) << "sample " << i;
    }
}

TEST_F(ProcessorBlocks, DoublePrecisionRunsTheSameRoutine)
{
    setParameter(processor, "mode", 2.0f); // DECODE: (M + S, M - S)
    prepare();

    // The tolerance of EXPECT_DOUBLE_EQ is a few units in the last place, so a detour through
    // float anywhere in the path would fail here.
    auto block = makeStereoBuffer<double>(32, 0.3, 0.1);
    processor.processBlock(block, midi);

    for (int i = 0; i < 32; ++i)
    {
        EXPECT_DOUBLE_EQ(block.getSample(0, i), 0.3 + 0.1);
        EXPECT_DOUBLE_EQ(block.getSample(1, i), 0.3 - 0.1);
    }
}

TEST_F(ProcessorBlocks, BypassPassesBothPrecisionsBitExactly)
{
    setParameter(processor, "bypass", 1.0f);
    // A gain that would clearly change the signal, so that the exact comparison can tell a true
    // bypass from processing that happens to be neutral.
    setParameter(processor, "mid_gain", -12.0f);
    prepare();

    juce::Random random(7);
    juce::AudioBuffer<float> floats(2, 256);
    juce::AudioBuffer<double> doubles(2, 256);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
        {
            floats.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
            doubles.setSample(c, i, random.nextDouble() * 2.0 - 1.0);
        }

    // These buffers own their samples, so the copies are deep and keep the input while
    // processBlock overwrites the originals in place.
    const auto floatCopy = floats;
    const auto doubleCopy = doubles;
    processor.processBlock(floats, midi);
    processor.processBlock(doubles, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
        {
            ASSERT_EQ(floats.getSample(c, i), floatCopy.getSample(c, i));
            ASSERT_EQ(doubles.getSample(c, i), doubleCopy.getSample(c, i));
        }
}

// The mono layout is chosen before prepare, and the mode is set to ENCODE to show that it has no
// effect on one channel: 0.5 comes out as about 0.251, the Mid gain alone.
TEST_F(ProcessorBlocks, MonoLayoutRunsTheMonoPath)
{
    ASSERT_TRUE(useLayout(processor, juce::AudioChannelSet::mono()));
    setParameter(processor, "mode", 1.0f);
    setParameter(processor, "mid_gain", -6.0f);
    prepare();

    EXPECT_TRUE(processor.getEngine().isMonoLayout());
    EXPECT_EQ(processor.getEngine().getActiveOutRepresentation(), Dorveko::BusRepresentation::Mono);

    juce::AudioBuffer<float> block(1, 64);
    block.clear();
    for (int i = 0; i < 64; ++i)
        block.setSample(0, i, 0.5f);
    processor.processBlock(block, midi);

    const double gain = std::pow(10.0, -6.0 / 20.0);
    EXPECT_NEAR(block.getSample(0, 63), 0.5 * gain, 1e-6) << "mono ignores ENCODE and applies the Mid gain";
}

TEST_F(ProcessorBlocks, ReleaseResetsMetersAndState)
{
    prepare();
    // Peaks of 1.5 exceed full scale and set the clip flag, which gives the release something to
    // clear; without that check first, the zeros afterwards would prove nothing.
    auto loud = makeStereoBuffer<float>(64, 1.5f, -1.5f);
    processor.processBlock(loud, midi);
    EXPECT_TRUE(processor.getEngine().getInputMeter().clipLeft);

    processor.releaseResources();
    const auto meter = processor.getEngine().getInputMeter();
    EXPECT_EQ(meter.peakLeft, 0.0f);
    EXPECT_FALSE(meter.clipLeft);
    EXPECT_FALSE(meter.clipRight);
}
} // namespace
