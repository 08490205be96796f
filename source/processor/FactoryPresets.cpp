/*
 * Builds the built-in presets as snapshots of plain parameter values: decibels, percent, pan
 * positions and 0 or 1 for switches, not normalised positions. The helper pairs each positional
 * argument with the descriptor at the same index, so the ids come from the descriptor table and
 * the values from the call. Reordering that table without reordering the arguments would therefore
 * give values to the wrong parameters. The processor's constructor passes the finished list to its
 * preset manager.
 */
#include "processor/PluginProcessor.h"

namespace
{
using Dorveko::PresetDefinition;
using Dorveko::PresetSource;

// The thirteen values come in parameter table order.
PresetDefinition makeFactoryPreset(const juce::String& name, const juce::String& description, PresetSource source,
                                   float mode, float midGain, float sideGain, float midPan, float sidePan,
                                   float midMute, float sideMute, float width, float outputGain, float channelSwap,
                                   float flip180, float side180, float bypass)
{
    const float values[] = { mode,  midGain,    sideGain,    midPan,  sidePan, midMute, sideMute,
                             width, outputGain, channelSwap, flip180, side180, bypass };
    const auto& descriptors = UlmosAudioProcessor::getParameterDescriptors();
    jassert(descriptors.size() == std::size(values));

    PresetDefinition preset;
    preset.formatVersion = 1;
    preset.name = name;
    preset.author = "DORVEKO";
    preset.description = description;
    preset.source = source;
    preset.snapshot.schemaVersion = 1;
    preset.snapshot.values.reserve(descriptors.size());

    // Pairing is by position alone: index 7 joins the id of width with the width argument. jassert
    // does nothing in a release build, so the double bound is what keeps a count mismatch from
    // reading past the shorter list.
    for (size_t i = 0; i < descriptors.size() && i < std::size(values); ++i)
        preset.snapshot.values.push_back({ descriptors[i].id, values[i] });

    return preset;
}
} // namespace

std::vector<Dorveko::PresetDefinition> UlmosAudioProcessor::createFactoryPresets()
{
    std::vector<PresetDefinition> presets;
    presets.reserve(6);

    // Columns: mode, mid gain, side gain, mid pan, side pan, mid mute, side mute, width, output gain,
    // channel swap, flip 180, side 180, bypass.
    presets.push_back(makeFactoryPreset("Default", "Neutral Unity Mid/Side Reference", PresetSource::Default, 0, 0, 0,
                                        0, 0, 0, 0, 100, 0, 0, 0, 0, 0));
    presets.push_back(makeFactoryPreset("Mid Focus", "Emphasizes center/mid components gently", PresetSource::Factory,
                                        0, 2, -2, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0));
    presets.push_back(makeFactoryPreset("Side Focus", "Opens stereo ambiance cleanly", PresetSource::Factory, 0, -1.5f,
                                        2.5f, 0, 0, 0, 0, 115, 0, 0, 0, 0, 0));
    // Differs from the Default row in width alone: 0 instead of 100, the bottom of the 0 to 200
    // range.
    presets.push_back(makeFactoryPreset("Mono Compatibility", "Collapses Side channel to check mono sum",
                                        PresetSource::Factory, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    presets.push_back(makeFactoryPreset("Width Control", "Controlled stereo widening with level compensation",
                                        PresetSource::Factory, 0, 0, 0, 0, 0, 0, 0, 130, -0.5f, 0, 0, 0, 0));
    // Mode 1 is the second entry of the mode choice, ENCODE; the other twelve values match the
    // Default row.
    presets.push_back(makeFactoryPreset("M/S Encode Clean", "Encodes stereo L/R into raw M/S channels",
                                        PresetSource::Factory, 1, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0));

    return presets;
}
