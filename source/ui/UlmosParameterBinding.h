#pragma once

#include "processor/ParameterFormatting.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace Dorveko
{
// Connects one editor control to one parameter: reads its value and text, turns each kind
// of edit into one undoable step (through the gain link for the two linked gains) and calls
// the control back on the message thread whenever the parameter changes or an A/B switch
// lands.
class UlmosParameterBinding : private juce::AudioProcessorValueTreeState::Listener,
                              private juce::AsyncUpdater,
                              private ABStateManager::Listener
{
public:
    UlmosParameterBinding(UlmosAudioProcessor& processor, juce::String parameterId, ValueDisplayFormat format);
    ~UlmosParameterBinding() override;

    void setOnStateChanged(std::function<void()> callback);

    float getDenormalizedValue() const;
    float getNormalizedValue() const;
    float getDefaultDenormalizedValue() const;
    float getMinimumDenormalized() const;
    float getMaximumDenormalized() const;
    bool usesParallelLink() const;
    juce::String getFormattedText() const;
    std::optional<float> parseText(const juce::String& text) const;

    void beginDrag();
    void updateDragDenormalized(float value);
    void updateDragNormalized(float normalised);
    void endDrag();

    // timeMs is the event time for merging; negative means now.
    void applyWheelDeltaDenormalized(float delta, long long timeMs);
    void applyKeyboardDeltaDenormalized(float delta, long long timeMs);

    bool commitTextEntry(const juce::String& text);
    void resetToDefault();
    void setDiscreteDenormalized(float value, const juce::String& transactionName);
    void toggleBoolean(const juce::String& transactionName);

    void refreshFromProcessor();

private:
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;
    void abStateSwitched() override;

    juce::RangedAudioParameter* findParameter() const;
    juce::String parameterName() const;
    float clampToRange(float value) const;
    void applyCoalesced(float value, UndoCoalesceKind kind, const juce::String& transactionName, long long timeMs);
    void notifyOrPost();
    void notifyStateChanged();

    UlmosAudioProcessor& processor;
    juce::String parameterId;
    ValueDisplayFormat displayFormat;
    std::function<void()> onStateChanged;
    bool dragActive = false;
    bool notifyingStateChange = false;

    JUCE_DECLARE_NON_COPYABLE(UlmosParameterBinding)
};
} // namespace Dorveko
