/*
 * Sets up the editor window, fills it with the main component and carries its size over to the
 * next editor through the processor. Sizes flow back in resized() once sizeTracking is on.
 */
#include "ui/UlmosAudioProcessorEditor.h"

namespace
{
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 450;
constexpr int kMaxWidth = 1600;
constexpr int kMaxHeight = 900;
} // namespace

UlmosAudioProcessorEditor::UlmosAudioProcessorEditor(UlmosAudioProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p), mainComponent(p), tooltipWindow(this, 550)
{
    setLookAndFeel(&lookAndFeel);
    setOpaque(true);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);

    addAndMakeVisible(mainComponent);

    setResizable(true, true);
    setResizeLimits(kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio(16.0 / 9.0);

    // Restores the remembered size, raised to the minimum: 0 x 0 opens at 800 x 450. Tracking
    // starts afterwards, so sizes set during construction don't overwrite the remembered one.
    setSize(juce::jmax(kMinWidth, processor.lastEditorWidth), juce::jmax(kMinHeight, processor.lastEditorHeight));
    sizeTracking = true;
}

// The look and feel is a member, destroyed before the base component, so it must be detached
// first.
UlmosAudioProcessorEditor::~UlmosAudioProcessorEditor() { setLookAndFeel(nullptr); }

void UlmosAudioProcessorEditor::visibilityChanged() { mainComponent.updateAnalyzerLifecycle(); }

void UlmosAudioProcessorEditor::paint(juce::Graphics& g) { g.fillAll(Dorveko::UlmosColors::windowBackground); }

void UlmosAudioProcessorEditor::resized()
{
    mainComponent.setBounds(getLocalBounds());

    const int width = getWidth();
    const int height = getHeight();
    // A size outside the limits is still laid out but not remembered.
    if (sizeTracking && width >= kMinWidth && width <= kMaxWidth && height >= kMinHeight && height <= kMaxHeight)
    {
        processor.lastEditorWidth = width;
        processor.lastEditorHeight = height;
    }
}
