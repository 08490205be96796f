#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Dorveko
{
// The editor's theme colours (ARGB). Constants sharing a value stay separate:
// each use names the constant of its role.
namespace UlmosColors
{
inline const juce::Colour windowBackground { 0xff00101cu };
inline const juce::Colour panelBackground { 0xff031427u };
inline const juce::Colour chassisCenterGlow { 0xff051b30u };
inline const juce::Colour chassisEdgeDark { 0xff010e19u };
inline const juce::Colour chassisBorder { 0xff142c44u };
inline const juce::Colour cardBackground { 0xff010e19u };
inline const juce::Colour cardBorder { 0xff142a3bu };
inline const juce::Colour dividerLine { 0xff152b3fu };
inline const juce::Colour pillBackground { 0xff020f1cu };
inline const juce::Colour pillHoverBg { 0xff06192cu };
inline const juce::Colour pillBorder { 0xff142c44u };
inline const juce::Colour slotOutline { 0xff0d2b47u };
inline const juce::Colour borderSubtle { 0xff0d2b47u };
inline const juce::Colour borderHighlight { 0xff164673u };
inline const juce::Colour gridLine { 0xff0b233au };
inline const juce::Colour comboBackground { 0xff06192cu };
inline const juce::Colour comboHoverBg { 0xff0b2238u };
inline const juce::Colour comboBorder { 0xff193550u };
inline const juce::Colour bluePrimary { 0xff015dffu };
inline const juce::Colour blueBright { 0xff2979ffu };
inline const juce::Colour blueGlow { 0x55015dffu };
inline const juce::Colour cyanHighlight { 0xff01cffau };
inline const juce::Colour textWhite { 0xffffffffu };
inline const juce::Colour textLight { 0xffe2e8f0u };
inline const juce::Colour textMuted { 0xff7a92abu };
inline const juce::Colour textDim { 0xff3e556bu };
} // namespace UlmosColors

// Dark theme and the "Inter" typeface for the framework's widgets inside the
// editor, plus the text and focus helpers every painting component uses.
class UlmosLookAndFeel : public juce::LookAndFeel_V4
{
public:
    UlmosLookAndFeel();
    ~UlmosLookAndFeel() override;

    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;

    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuUpDownArrow(juce::Graphics&, int width, int height, bool isScrollUpArrow) override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    int getPopupMenuBorderSize() override;

    juce::Font getComboBoxFont(juce::ComboBox&) override;
    juce::Font getLabelFont(juce::Label&) override;

    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawCornerResizer(juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void fillResizableWindowBackground(juce::Graphics&, int w, int h, const juce::BorderSize<int>&,
                                       juce::ResizableWindow&) override;

    // "Inter" at max(size, 6), bold or plain.
    static juce::Font makeFont(float size, bool bold);
    // One line of text in the area rounded to whole pixels, in the current colour and font.
    static void drawCrispText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                              juce::Justification justification, bool useEllipses);
    // Takes the keyboard focus from another component of the same window.
    static void releaseEditorKeyboardFocus(juce::Component& component);

private:
    JUCE_DECLARE_NON_COPYABLE(UlmosLookAndFeel)
};
} // namespace Dorveko
