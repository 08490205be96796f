/*
 * Defines the plugin's parameters twice: as the layout the parameter tree is built from, and as a
 * plain table of id, default and range for code that works in real units. Small row builders hold
 * the settings that gains and pans share, and one factory turns a row into a JUCE parameter with
 * its text conversions. Both lists must keep the same order and ranges, because the processor
 * addresses parameters by index and pairs the two by position.
 */
#include "processor/ParameterFormatting.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

namespace
{
using Dorveko::ValueDisplayFormat;
namespace Ids = Dorveko::ParameterIds;

// Puts 0 dB at normalised 0.5 on the -24..+12 dB range: log(0.5) / log(24/36) in single precision.
constexpr float gainSkew = 1.7095115f;

struct FloatParameterRow
{
    const char* id;
    const char* name;
    float minValue;
    float maxValue;
    float step;
    float skew;
    float defaultValue;
    ValueDisplayFormat format;
    // What typed text becomes when it cannot be parsed: 100 for width, 0 for gains and pans.
    float refusedTextValue;
};

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter(const FloatParameterRow& row)
{
    // Copied out of the row because the lambdas live as long as the parameter, while the row is
    // often a temporary that ends with the layout.add statement.
    const auto format = row.format;
    const auto minValue = row.minValue;
    const auto maxValue = row.maxValue;
    const auto fallback = row.refusedTextValue;

    auto toText = [format](float value, int) { return Dorveko::ParameterFormatting::formatValue(format, value); };
    auto fromText = [format, minValue, maxValue, fallback](const juce::String& text) {
        // A failed parse leaves value alone, so the returned bool can be ignored and the fallback
        // goes back to the host.
        float value = fallback;
        Dorveko::ParameterFormatting::tryParseValue(format, text, minValue, maxValue, value);
        return value;
    };

    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { row.id, 1 }, row.name,
        juce::NormalisableRange<float>(row.minValue, row.maxValue, row.step, row.skew), row.defaultValue,
        juce::String(), juce::AudioProcessorParameter::genericParameter, std::move(toText), std::move(fromText));
}

std::unique_ptr<juce::AudioParameterBool> makeBoolParameter(const char* id, const char* name)
{
    return std::make_unique<juce::AudioParameterBool>(juce::ParameterID { id, 1 }, name, false);
}

FloatParameterRow gainRow(const char* id, const char* name)
{
    // With this skew -6 dB, halfway along the 36 dB range, sits at 0.5 to the power 1.71, about
    // 0.31 normalised.
    return { id, name, -24.0f, 12.0f, 0.1f, gainSkew, 0.0f, ValueDisplayFormat::Decibels, 0.0f };
}

FloatParameterRow panRow(const char* id, const char* name)
{
    return { id, name, -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, ValueDisplayFormat::Pan, 0.0f };
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout UlmosAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The index is the stored value: 0 INLINE, 1 ENCODE, 2 DECODE. modeFromRaw casts the same
    // number to the engine's mode, so entries cannot be reordered freely.
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { Ids::mode, 1 }, "Mode",
                                                            juce::StringArray { "INLINE", "ENCODE", "DECODE" }, 0));
    layout.add(makeFloatParameter(gainRow(Ids::midGain, "Mid Gain")));
    layout.add(makeFloatParameter(gainRow(Ids::sideGain, "Side Gain")));
    layout.add(makeFloatParameter(panRow(Ids::midPan, "Mid Pan")));
    layout.add(makeFloatParameter(panRow(Ids::sidePan, "Side Pan")));
    layout.add(makeBoolParameter(Ids::midMute, "Mid Mute"));
    layout.add(makeBoolParameter(Ids::sideMute, "Side Mute"));
    layout.add(makeFloatParameter(
        { Ids::width, "Width", 0.0f, 200.0f, 1.0f, 1.0f, 100.0f, ValueDisplayFormat::Percent, 100.0f }));
    layout.add(makeFloatParameter(gainRow(Ids::outputGain, "Output Gain")));
    layout.add(makeBoolParameter(Ids::channelSwap, "Channel Swap"));
    layout.add(makeBoolParameter(Ids::flip180, "Flip 180"));
    layout.add(makeBoolParameter(Ids::side180, "Side 180"));
    layout.add(makeBoolParameter(Ids::bypass, "Bypass"));

    return layout;
}

const std::vector<Dorveko::ParameterDescriptor>& UlmosAudioProcessor::getParameterDescriptors()
{
    // Built once on first use, and the returned reference stays valid until the program ends. A
    // parameter added to the layout needs its row at the same position here.
    static const std::vector<Dorveko::ParameterDescriptor> descriptors {
        { Ids::mode, 0.0f, 0.0f, 2.0f },          { Ids::midGain, 0.0f, -24.0f, 12.0f },
        { Ids::sideGain, 0.0f, -24.0f, 12.0f },   { Ids::midPan, 0.0f, -100.0f, 100.0f },
        { Ids::sidePan, 0.0f, -100.0f, 100.0f },  { Ids::midMute, 0.0f, 0.0f, 1.0f },
        { Ids::sideMute, 0.0f, 0.0f, 1.0f },      { Ids::width, 100.0f, 0.0f, 200.0f },
        { Ids::outputGain, 0.0f, -24.0f, 12.0f }, { Ids::channelSwap, 0.0f, 0.0f, 1.0f },
        { Ids::flip180, 0.0f, 0.0f, 1.0f },       { Ids::side180, 0.0f, 0.0f, 1.0f },
        { Ids::bypass, 0.0f, 0.0f, 1.0f },
    };
    return descriptors;
}
