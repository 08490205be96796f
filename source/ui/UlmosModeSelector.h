/*
 * Declares a component whose own state serves the view: hover, the open menu and two scales. The
 * mode is read through the binding on demand, and edits go out the same way.
 */
#pragma once

#include "ui/UlmosLookAndFeel.h"
#include "ui/UlmosParameterBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Dorveko
{
// The processing-mode box: a pop-up menu of "INLINE", "ENCODE" and "DECODE" and arrow-key
// steps; ENCODE and DECODE cannot be chosen in the mono layout.
class UlmosModeSelector : public juce::Component
{
public:
    explicit UlmosModeSelector(UlmosAudioProcessor& processor);
    ~UlmosModeSelector() override;

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;

    void setUniformScale(float scale, float textScale);
    void refreshFromProcessor();

    // Returns false for an index that is refused, leaving the parameter as it was; choosing the
    // current mode again returns true.
    bool selectModeIndex(int index);
    void openMenu();

    static juce::String modeIndexToName(int index);
    int getSelectedModeIndex() const;
    juce::String getDisplayedModeName() const;
    bool isMonoRestricted() const;
    bool isModeIndexSelectable(int index) const;
    juce::LookAndFeel& getActiveMenuLookAndFeel();

private:
    UlmosAudioProcessor& processor;
    UlmosParameterBinding binding;
    // Used for the pop-up when the component's own look and feel is of another type; the menu
    // refers to it while open.
    UlmosLookAndFeel menuLookAndFeel;
    float scale = 1.0f;
    float textScale = 1.0f;
    bool hovered = false;
    bool menuOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UlmosModeSelector)
};
} // namespace Dorveko
