#pragma once

#include "processor/PluginProcessor.h"
#include "ui/UlmosLookAndFeel.h"
#include "ui/UlmosMainComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The editor window: the look and feel, the tooltips, a freely resizable 16:9 size
// between 800 x 450 and 1600 x 900 that the processor remembers, and the main component.
class UlmosAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit UlmosAudioProcessorEditor(UlmosAudioProcessor& processor);
    ~UlmosAudioProcessorEditor() override;

    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    UlmosAudioProcessor& processor;
    Dorveko::UlmosLookAndFeel lookAndFeel;
    Dorveko::UlmosMainComponent mainComponent;
    juce::TooltipWindow tooltipWindow;
    bool sizeTracking = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UlmosAudioProcessorEditor)
};
