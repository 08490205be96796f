#pragma once

#include "ui/UlmosButton.h"
#include "ui/UlmosKnob.h"
#include "ui/UlmosLayout.h"
#include "ui/UlmosModeSelector.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <utility>

namespace Dorveko
{
// The gain knob, pan knob and mute button of the Mid or the Side channel, and its title.
class ChannelSectionComponent : public juce::Component
{
public:
    enum class ChannelRole : int
    {
        Mid = 0,
        Side = 1
    };

    ChannelSectionComponent(UlmosAudioProcessor& processor, ChannelRole role);
    ~ChannelSectionComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void updateLayout(const UlmosLayout::Metrics& newMetrics);
    void refreshFromProcessorState();

private:
    UlmosAudioProcessor& processor;
    ChannelRole role;
    UlmosLayout::Metrics metrics;
    UlmosKnob gainKnob;
    UlmosKnob panKnob;
    UlmosToggleButton muteButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelSectionComponent)
};

// The mode selector, the SWAP, FLIP 180 and S 180 buttons, and the correlation and balance meters.
class MiddleBarComponent : public juce::Component
{
public:
    explicit MiddleBarComponent(UlmosAudioProcessor& processor);
    ~MiddleBarComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void updateLayout(const UlmosLayout::Metrics& newMetrics);
    void refreshFromProcessorState();
    void tickAnalyzers();

    float getShownCorrelation() const noexcept { return shownCorrelation; }
    float getShownBalanceDb() const noexcept { return shownBalanceDb; }

private:
    juce::Rectangle<int> analyzerArea() const;
    float valueTextSize() const;

    UlmosAudioProcessor& processor;
    UlmosLayout::Metrics metrics;
    UlmosModeSelector modeControl;
    UlmosToggleButton swapToggle;
    UlmosToggleButton flipToggle;
    UlmosToggleButton side180Toggle;
    float shownCorrelation = 0.0f;
    float shownBalanceDb = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MiddleBarComponent)
};

// The input and output peak meters with their clip indicators, and the Width and Output knobs.
class BottomBarComponent : public juce::Component
{
public:
    explicit BottomBarComponent(UlmosAudioProcessor& processor);
    ~BottomBarComponent() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    void updateLayout(const UlmosLayout::Metrics& newMetrics);
    void refreshFromProcessorState();
    void tickMeters();

    // The two row labels of a bus; an empty second label means one row.
    static std::pair<juce::String, juce::String> busLabelsFor(BusRepresentation representation);
    // -60 for anything that is not a positive finite level, else the level in dB limited to -60..0.
    static float meterToDb(float linear);

    const MeterSnapshot& getShownInput() const noexcept { return shownInput; }
    const MeterSnapshot& getShownOutput() const noexcept { return shownOutput; }

private:
    juce::Rectangle<int> meterBarsArea(juce::Rectangle<float> meters) const;
    void readLabels(juce::String& inLeft, juce::String& inRight, juce::String& outLeft, juce::String& outRight) const;
    void placeKnob(UlmosKnob& knob, juce::Rectangle<float> dial, juce::Rectangle<float> text);
    float labelTextSize() const;
    float scaleTextSize() const;
    juce::Rectangle<float> labelBox(juce::Rectangle<float> meters, int row) const;
    juce::Rectangle<float> scaleBox(juce::Rectangle<float> meters, int k) const;
    void updateTextInk();
    void paintMeterGroup(juce::Graphics& g, int group, juce::Rectangle<float> titleArea,
                         juce::Rectangle<float> meterArea, const juce::String& title, const juce::String& leftLabel,
                         const juce::String& rightLabel, const MeterSnapshot& snapshot) const;

    UlmosAudioProcessor& processor;
    UlmosLayout::Metrics metrics;
    UlmosKnob widthKnob;
    UlmosKnob outputKnob;
    MeterSnapshot shownInput;
    MeterSnapshot shownOutput;
    juce::String inputLabelLeft;
    juce::String inputLabelRight;
    juce::String outputLabelLeft;
    juce::String outputLabelRight;
    // Per meter group, input then output: the pixels its row labels and its scale cover.
    struct TextInk
    {
        juce::Rectangle<int> labels, scale;
    };
    std::array<TextInk, 2> textInk;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BottomBarComponent)
};
} // namespace Dorveko
