// The built ULMOS.vst3 bundle loaded through the framework's VST3 hosting, the
// way a VST3 host meets it.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>

namespace
{

// The order is the plug-in's own parameter order: the tests compare entry i here and in
// parameterIds with parameter i of the hosted instance, so a new or moved parameter has to change
// both lists at the same position.
const juce::StringArray parameterNames { "Mode",     "Mid Gain",  "Side Gain", "Mid Pan",     "Side Pan",
                                         "Mid Mute", "Side Mute", "Width",     "Output Gain", "Channel Swap",
                                         "Flip 180", "Side 180",  "Bypass" };
const juce::StringArray parameterIds { "mode",     "mid_gain",  "side_gain", "mid_pan",     "side_pan",
                                       "mid_mute", "side_mute", "width",     "output_gain", "channel_swap",
                                       "flip_180", "side_180",  "bypass" };

// The ID is the string's 31-based hash with the top bit cleared, written in decimal. For "bypass"
// the hash is 2920836328, which has the top bit set, so the mask leaves 773352680; "mode" hashes
// to 3357091 and passes unchanged.
juce::String vst3IdFor(const juce::String& id) { return juce::String((juce::uint32) id.hashCode() & 0x7fffffffu); }

// A test scans the bundle through describe, or takes a fresh instance from load and drives it
// through its parameters, audio blocks and state. The initialiser and the format manager live for
// the whole suite, so tests share those two but not the plug-in instances.
class Vst3Host : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // JUCE's message manager has to exist before plug-ins are hosted, so the initialiser is
        // made first and deleted last.
        juce = new juce::ScopedJuceInitialiser_GUI();
        formats = new juce::AudioPluginFormatManager();
        // The manager takes ownership of the format, so deleting the manager is enough in the
        // teardown.
        formats->addFormat(new juce::VST3PluginFormat());
    }

    static void TearDownTestSuite()
    {
        delete formats;
        delete juce;
    }

    static juce::OwnedArray<juce::PluginDescription> describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat vst3;
        vst3.findAllTypesForFile(found, ULMOS_VST3_PATH);
        return found;
    }

    static std::unique_ptr<juce::AudioPluginInstance> load(double sampleRate = 48000.0, int blockSize = 512)
    {
        auto found = describe();

        // Anything but exactly one type gives null rather than a guess at which to load; the
        // callers assert on the pointer.
        if (found.size() != 1)
            return nullptr;

        juce::String error;
        auto instance = formats->createPluginInstance(*found[0], sampleRate, blockSize, error);
        // A non-fatal check, because gtest's fatal assertions cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(error.isEmpty()) << error;
        return instance;
    }

    static juce::AudioProcessorParameter* parameterWithName(juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (auto* p : plugin.getParameters())
            if (p->getName(100) == name)
                return p;

        return nullptr;
    }

    // The member may share the namespace's name: a name in front of :: is looked up among
    // namespaces and types, so juce:: still means the namespace.
    static juce::ScopedJuceInitialiser_GUI* juce;
    static juce::AudioPluginFormatManager* formats;
};

juce::ScopedJuceInitialiser_GUI* Vst3Host::juce = nullptr;
juce::AudioPluginFormatManager* Vst3Host::formats = nullptr;

// The channels get different signals, the right one also off centre (from -0.4 to 0.2), so a
// swapped or wrongly summed channel shows. The offset keeps the waves continuous between blocks:
// block 3 of 512 samples starts at 1536. The buffer needs two channels.
void fillTestSignal(juce::AudioBuffer<float>& buffer, int offset)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        buffer.setSample(0, i, (float) (0.5 * std::sin(0.05 * (i + offset))));
        buffer.setSample(1, i, (float) (0.3 * std::cos(0.031 * (i + offset)) - 0.1));
    }
}

} // namespace

TEST_F(Vst3Host, DescriptionCarriesTheIdentity)
{
    auto found = describe();
    ASSERT_EQ(found.size(), 1);
    const auto& d = *found[0];
    EXPECT_EQ(d.name, "ULMOS");
    EXPECT_EQ(d.manufacturerName, "DORVEKO");
    EXPECT_EQ(d.category, "Fx|Spatial|Tools");
    EXPECT_EQ(d.version, "1.0.0");
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);
    EXPECT_TRUE(juce::File(ULMOS_VST3_BUNDLE).getChildFile(ULMOS_VST3_MODULE_IN_BUNDLE).existsAsFile());
}

TEST_F(Vst3Host, ThirteenParametersWithHashIdsAndTheHostBypass)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    ASSERT_EQ(parameters.size(), 13) << "no bypass or program parameter of the wrapper's own";

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameters[i]);
        ASSERT_NE(hosted, nullptr);
        EXPECT_EQ(parameters[i]->getName(100), parameterNames[i]);
        EXPECT_EQ(hosted->getParameterID(), vst3IdFor(parameterIds[i])) << parameterIds[i];
        EXPECT_EQ(hosted->getParameterID().getLargeIntValue() & 0x80000000, 0);
    }

    // Fixed numbers as well as the computed ones: a changed hash in vst3IdFor would otherwise go
    // along with a changed ID, and sessions find parameters by these.
    EXPECT_EQ(vst3IdFor("mode"), "3357091");
    EXPECT_EQ(vst3IdFor("bypass"), "773352680");

    auto* bypass = dynamic_cast<juce::HostedAudioProcessorParameter*>(plugin->getBypassParameter());
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->getParameterID(), "773352680");
}

TEST_F(Vst3Host, ValueTexts)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);

    struct Row
    {
        const char* name;
        float value;
        const char* text;
    };

    // Values are normalised to 0..1, so the three modes sit at 0, 0.5 and 1.
    for (const auto& row :
         { Row { "Mode", 0.0f, "INLINE" }, Row { "Mode", 0.5f, "ENCODE" }, Row { "Mode", 1.0f, "DECODE" },
           Row { "Bypass", 1.0f, "On" }, Row { "Bypass", 0.0f, "Off" }, Row { "Mid Pan", 0.5f, "C" },
           Row { "Output Gain", 1.0f, "+12.00 dB" } })
    {
        auto* p = parameterWithName(*plugin, row.name);
        ASSERT_NE(p, nullptr) << row.name;
        EXPECT_EQ(p->getText(row.value, 100), row.text) << row.name;
    }

    EXPECT_EQ(parameterWithName(*plugin, "Mode")->getNumSteps(), 3);
}

TEST_F(Vst3Host, ProcessesInlineAndEncodeAsTheMatrixSays)
{
    for (int mode : { 0, 1 })
    {
        SCOPED_TRACE(mode == 0 ? "INLINE" : "ENCODE");
        // A new instance for each mode, so the second run does not start from the first one's
        // setting.
        auto plugin = load(48000.0, 512);
        ASSERT_NE(plugin, nullptr);
        plugin->prepareToPlay(48000.0, 512);
        parameterWithName(*plugin, "Mode")->setValueNotifyingHost(mode == 0 ? 0.0f : 0.5f);

        juce::AudioBuffer<float> buffer(2, 512), input(2, 512);
        juce::MidiBuffer midi;

        // Mode changes fade out and in over a few milliseconds.
        for (int block = 0; block < 10; ++block)
        {
            fillTestSignal(input, block * 512);
            // processBlock overwrites its buffer, so the input is kept apart for the comparison
            // below.
            buffer.makeCopyOf(input);
            plugin->processBlock(buffer, midi);
        }

        for (int i = 0; i < 512; ++i)
        {
            const auto a = input.getSample(0, i), b = input.getSample(1, i);
            // ENCODE gives half the sum and half the difference: 0.4 and 0.2 become 0.3 and 0.1.
            // Input and output are those of the last block, compared at the same index, so a delay
            // would fail here too.
            const auto left = mode == 0 ? a : (a + b) / 2, right = mode == 0 ? b : (a - b) / 2;
            ASSERT_NEAR(buffer.getSample(0, i), left, 1.0e-5f) << i;
            ASSERT_NEAR(buffer.getSample(1, i), right, 1.0e-5f) << i;
        }

        plugin->releaseResources();
    }
}

TEST_F(Vst3Host, StateSavedThroughTheHostRestoresEveryValue)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    // Normalised values in the order of parameterNames. The loop below runs over the plug-in's own
    // count, so the two have to match in length.
    const float chosen[] { 1.0f, 0.8f, 0.2f, 0.3f, 0.9f, 1.0f, 1.0f, 0.25f, 0.6f, 1.0f, 1.0f, 1.0f, 1.0f };

    for (int i = 0; i < parameters.size(); ++i)
        parameters[i]->setValueNotifyingHost(chosen[i]);

    std::vector<float> saved;
    for (auto* p : parameters)
        saved.push_back(p->getValue());

    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    // Back to the defaults first, so that the chosen values can come back only from the state
    // block.
    for (auto* p : parameters)
        p->setValueNotifyingHost(p->getDefaultValue());

    plugin->setStateInformation(state.getData(), (int) state.getSize());

    // The plug-in snaps values to their steps (0.1 dB, 1 %, 1 pan unit): within half a step.
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_NEAR(parameters[i]->getValue(), saved[(std::size_t) i], 5.0e-3f) << parameters[i]->getName(100);

    // Both instances have now loaded the same block, so their values must be equal exactly,
    // without the tolerance for snapping.
    auto other = load();
    ASSERT_NE(other, nullptr);
    other->setStateInformation(state.getData(), (int) state.getSize());

    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_EQ(other->getParameters()[i]->getValue(), parameters[i]->getValue()) << parameters[i]->getName(100);
}
