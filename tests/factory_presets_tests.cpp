/*
 * Pins the built-in presets to a hand-written table and checks what loading them does to a
 * processor. The first two tests inspect the preset list from createFactoryPresets without a
 * processor instance, matching it against the table and the parameter descriptors. The fixture
 * tests then load presets by index and read the parameters back. Both halves share the table and
 * its lookup function, so a deliberate preset change needs a matching table edit.
 */
#include "support/session_fixtures.h"

#include <gtest/gtest.h>

using Dorveko::PresetSource;
using namespace UlmosSessionTest;

namespace
{
struct FactoryRow
{
    const char* name;
    const char* description;
    PresetSource source;
    float mode, midGain, sideGain, width, outputGain;
};

// Row order is part of the check: row i is compared with preset i and is also loaded as index i.
const FactoryRow factoryTable[] = {
    { "Default", "Neutral Unity Mid/Side Reference", PresetSource::Default, 0, 0, 0, 100, 0 },
    { "Mid Focus", "Emphasizes center/mid components gently", PresetSource::Factory, 0, 2, -2, 90, 0 },
    { "Side Focus", "Opens stereo ambiance cleanly", PresetSource::Factory, 0, -1.5f, 2.5f, 115, 0 },
    { "Mono Compatibility", "Collapses Side channel to check mono sum", PresetSource::Factory, 0, 0, 0, 0, 0 },
    { "Width Control", "Controlled stereo widening with level compensation", PresetSource::Factory, 0, 0, 0, 130,
      -0.5f },
    { "M/S Encode Clean", "Encodes stereo L/R into raw M/S channels", PresetSource::Factory, 1, 0, 0, 100, 0 },
};

// Ids without a column expect 0, so "mid_pan" must be 0 in each preset. A preset that sets such a
// parameter needs a new column and a branch here.
float expectedValue(const FactoryRow& row, const juce::String& id)
{
    if (id == "mode")
        return row.mode;
    if (id == "mid_gain")
        return row.midGain;
    if (id == "side_gain")
        return row.sideGain;
    if (id == "width")
        return row.width;
    if (id == "output_gain")
        return row.outputGain;
    return 0.0f;
}

TEST(FactoryPresets, SixPresetsWithTheirNamesSourcesAndEveryValue)
{
    const auto presets = UlmosAudioProcessor::createFactoryPresets();
    const auto& descriptors = UlmosAudioProcessor::getParameterDescriptors();
    // Fatal on mismatch, because the loop uses the preset index to read the table and a longer
    // list would run past its end.
    ASSERT_EQ(presets.size(), std::size(factoryTable));

    for (size_t i = 0; i < presets.size(); ++i)
    {
        SCOPED_TRACE(factoryTable[i].name);
        const auto& preset = presets[i];
        EXPECT_EQ(preset.formatVersion, 1);
        EXPECT_EQ(preset.name, juce::String(factoryTable[i].name));
        EXPECT_EQ(preset.description, juce::String(factoryTable[i].description));
        EXPECT_EQ(preset.author, juce::String("DORVEKO"));
        EXPECT_EQ(preset.source, factoryTable[i].source);
        EXPECT_EQ(preset.snapshot.schemaVersion, 1);
        ASSERT_EQ(preset.snapshot.values.size(), descriptors.size());

        for (size_t p = 0; p < descriptors.size(); ++p)
        {
            // Snapshot entries must follow descriptor order, since they are matched by position
            // before their ids are compared.
            const auto& entry = preset.snapshot.values[p];
            EXPECT_EQ(entry.id, descriptors[p].id);
            EXPECT_FLOAT_EQ(entry.value, expectedValue(factoryTable[i], entry.id)) << entry.id;
            EXPECT_GE(entry.value, descriptors[p].minValue);
            EXPECT_LE(entry.value, descriptors[p].maxValue);
        }
    }
}

TEST(FactoryPresets, DefaultEqualsTheParameterDefaults)
{
    const auto presets = UlmosAudioProcessor::createFactoryPresets();
    const auto& descriptors = UlmosAudioProcessor::getParameterDescriptors();
    for (size_t p = 0; p < descriptors.size(); ++p)
        EXPECT_EQ(presets.front().snapshot.values[p].value, descriptors[p].defaultValue) << descriptors[p].id;
}

class FactoryPresetLoading : public SessionFixture
{
};

TEST_F(FactoryPresetLoading, ANewProcessorStandsOnACleanDefault)
{
    EXPECT_EQ(presets().factoryPresets.size(), 6u);
    EXPECT_EQ(presets().activeFactoryIndex, 0);
    EXPECT_EQ(presets().activeMetadata.name, juce::String("Default"));
    EXPECT_EQ(presets().activeMetadata.source, PresetSource::Default);
    EXPECT_FALSE(presets().activeMetadata.dirty.load());
    EXPECT_FALSE(userFolder().exists());
}

TEST_F(FactoryPresetLoading, MonoCompatibilityOnlyClosesTheWidth)
{
    // Moves a parameter the preset leaves at its default, so the loop proves that loading resets
    // it: mid_pan must read 0 again, not 40.
    setHostValue("mid_pan", 40.0f);
    ASSERT_TRUE(presets().loadFactoryPreset(3).succeeded);

    for (const auto& descriptor : UlmosAudioProcessor::getParameterDescriptors())
        EXPECT_EQ(value(descriptor.id), descriptor.id == "width" ? 0.0f : descriptor.defaultValue) << descriptor.id;
}

TEST_F(FactoryPresetLoading, EveryPresetLoadsItsOwnValues)
{
    for (size_t i = 0; i < std::size(factoryTable); ++i)
    {
        SCOPED_TRACE(factoryTable[i].name);
        ASSERT_TRUE(presets().loadFactoryPreset((int) i).succeeded);
        for (const auto& descriptor : UlmosAudioProcessor::getParameterDescriptors())
            EXPECT_NEAR(value(descriptor.id), expectedValue(factoryTable[i], descriptor.id), 1.0e-4f) << descriptor.id;
        EXPECT_EQ(presets().activeMetadata.source, factoryTable[i].source);
        EXPECT_EQ(presets().activeFactoryIndex, (int) i);
    }
    // The loop ends on the last row, whose mode is 1, so the processor is left in Encode. A row
    // added after it with mode 0 would break this check.
    EXPECT_EQ(processor->readParametersLockFree().mode, Dorveko::UlmosMode::Encode);
}
} // namespace
