/*
 * Declares a button that shows and toggles one boolean parameter through its binding. The binding
 * holds the value, while the button holds only appearance and pointer state, so setUniformScale()
 * and refreshFromProcessor() can be called in either order.
 */
#pragma once

#include "ui/UlmosParameterBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Dorveko
{
// A two-state button for a boolean parameter; each click is one undo step under undoName.
class UlmosToggleButton : public juce::Component
{
public:
    // TextPill is drawn by paintPill(); the icon styles share paintIconStyle() and differ only in
    // the symbol.
    enum class Style : int
    {
        TextPill = 0,
        SwapIcon = 1,
        PolarityIcon = 2,
        SidePolarityIcon = 3
    };

    UlmosToggleButton(UlmosAudioProcessor& processor, const juce::String& parameterId, Style style,
                      juce::String caption, juce::String undoName);
    ~UlmosToggleButton() override;

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;

    void setUniformScale(float scale, float textScale);
    void refreshFromProcessor();

private:
    void paintPill(juce::Graphics& g, bool on, float alpha);
    void paintIconStyle(juce::Graphics& g, bool on, float alpha);

    UlmosParameterBinding binding;
    Style style;
    juce::String caption;
    juce::String undoName;
    float scale = 1.0f;
    // Separate from scale so that captions can be sized apart from the shapes.
    float textScale = 1.0f;
    bool hovered = false;
    // Set by mouseDown() and used up by mouseUp(); leaving the button or losing focus clears it
    // too.
    bool pressed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UlmosToggleButton)
};
} // namespace Dorveko
