#pragma once

#include "processor/ParameterFormatting.h"
#include "ui/UlmosParameterBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Dorveko
{
struct UlmosKnobConfig
{
    int arcMode = 0;    // 0: arc from the sweep start; 1: bipolar, from the top centre
    int labelStyle = 0; // 0: value only; 1: value above the label; 2: label and value beside the dial
    ValueDisplayFormat displayFormat = ValueDisplayFormat::Decibels;
    juce::String label;
    bool largeDial = true;
    float wheelStep = 0.5f;
    float fineStep = 0.1f;
    float keyFineMultiplier = 0.5f;
    float dragPixels = 220.0f;
    float dragFineMultiplier = 0.25f;
};

// The rotary control: a dial, the value text and an optional label; edits by vertical drag,
// wheel, arrow keys, double click (reset) and an inline text editor over the value text.
class UlmosKnob : public juce::Component
{
public:
    UlmosKnob(UlmosAudioProcessor& processor, const juce::String& parameterId, UlmosKnobConfig config);
    ~UlmosKnob() override;

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void enablementChanged() override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    void resized() override;

    void setSlotGeometry(juce::Rectangle<float> dialBounds, juce::Rectangle<float> valueBounds,
                         juce::Rectangle<float> labelBounds, float scale, float textScale);
    void refreshFromProcessor();

    juce::Rectangle<float> getEditorBounds() const;
    void openInlineEditor();
    void closeInlineEditor(bool commit);

    // One drag step of deltaPixels upward (negative: downward).
    void simulateDragDeltaPixels(float deltaPixels, bool fine);

private:
    void startDragIfIdle();
    void endDragGesture();
    void resync();
    void updateValueHover(juce::Point<float> position, bool force);

    UlmosParameterBinding binding;
    UlmosKnobConfig config;
    juce::Rectangle<float> dialBounds;
    juce::Rectangle<float> valueBounds;
    juce::Rectangle<float> labelBounds;
    float scale = 1.0f;
    float textScale = 1.0f;
    bool mouseOver = false;
    bool dialHovered = false;
    bool valueHovered = false;
    bool dragging = false;
    bool editorOpen = false;
    float lastDragY = 0.0f;
    float dragNormalised = 0.5f;
    std::unique_ptr<juce::TextEditor> inlineEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UlmosKnob)
};
} // namespace Dorveko
