/*
 * Drives an UlmosAudioProcessor from a test in real units, converting to and from the normalised 0
 * to 1 values that host parameters carry, and supplies bus layouts and constant-filled stereo
 * buffers.
 */
#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace UlmosTest
{
// Sets a parameter the way a host does: in real units, with host notification.
inline void setParameter(UlmosAudioProcessor& processor, const juce::String& id, float value)
{
    // The ID has to exist in the tree: the lookup result is dereferenced straight away.
    auto* parameter = processor.getParameterTree().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

inline float getParameter(UlmosAudioProcessor& processor, const juce::String& id)
{
    auto* parameter = processor.getParameterTree().getParameter(id);
    return parameter->convertFrom0to1(parameter->getValue());
}

inline bool useLayout(UlmosAudioProcessor& processor, const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    // Gives false, with the previous layout kept, when the processor does not support this set on
    // both sides.
    return processor.setBusesLayout(layout);
}

template <typename SampleType>
juce::AudioBuffer<SampleType> makeStereoBuffer(int numSamples, SampleType left, SampleType right)
{
    juce::AudioBuffer<SampleType> buffer(2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        buffer.setSample(0, i, left);
        buffer.setSample(1, i, right);
    }
    return buffer;
}
} // namespace UlmosTest
