/*
 * Gives the framework's widgets a dark theme: the constructor registers colours by id, and the
 * overrides size and paint popup menus, tooltips, the corner resizer and the window background.
 * Fonts made here go through makeFont, and menu rows and tooltips are measured with the same font
 * heights they are painted with. The static helpers serve components that paint themselves or need
 * to move keyboard focus. Nothing is cached between calls.
 */
#include "UlmosLookAndFeel.h"

#include <algorithm>

namespace Dorveko
{
namespace
{
// Shared by measuring and painting; using another height in just one of them would make text
// overflow its row or tooltip, or leave it loose.
constexpr float kPopupMenuFontHeight = 13.0f;
constexpr float kTooltipFontHeight = 12.5f;

// Joins the points in order without closing the shape. The first point is read unconditionally, so
// the list must hold at least one.
void strokeOpenPath(juce::Graphics& g, std::initializer_list<juce::Point<float>> points, float thickness)
{
    juce::Path path;
    auto it = points.begin();
    path.startNewSubPath(*it);
    for (++it; it != points.end(); ++it)
        path.lineTo(*it);
    g.strokePath(path, juce::PathStrokeType(thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

juce::Rectangle<float> insetOutline(int w, int h)
{
    // The half pixel offset centres a one pixel stroke on the outermost pixels: width 100 gives an
    // outline from 0.5 to 99.5, so the stroke is not cut off at the edge. The size stops at zero
    // for empty areas.
    return { 0.5f, 0.5f, float(std::max(w - 1, 0)), float(std::max(h - 1, 0)) };
}
} // namespace

UlmosLookAndFeel::UlmosLookAndFeel()
{
    // These replace entries the base class has already set; ids not listed keep its values. The
    // paint overrides below read UlmosColors directly, so a changed popup or tooltip id here does
    // not alter what they draw.
    setColour(juce::ResizableWindow::backgroundColourId, UlmosColors::windowBackground);
    setColour(juce::ComboBox::backgroundColourId, UlmosColors::comboBackground);
    setColour(juce::ComboBox::textColourId, UlmosColors::textLight);
    setColour(juce::ComboBox::outlineColourId, UlmosColors::borderSubtle);
    setColour(juce::PopupMenu::backgroundColourId, UlmosColors::panelBackground);
    setColour(juce::PopupMenu::textColourId, UlmosColors::textWhite);
    setColour(juce::PopupMenu::headerTextColourId, UlmosColors::textLight);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, UlmosColors::bluePrimary);
    setColour(juce::PopupMenu::highlightedTextColourId, UlmosColors::textWhite);
    setColour(juce::TextButton::textColourOffId, UlmosColors::textMuted);
    setColour(juce::TextButton::textColourOnId, UlmosColors::textWhite);
    setColour(juce::Label::textColourId, UlmosColors::textMuted);
    setColour(juce::TooltipWindow::backgroundColourId, UlmosColors::panelBackground);
    setColour(juce::TooltipWindow::textColourId, UlmosColors::textLight);
    setColour(juce::TooltipWindow::outlineColourId, UlmosColors::borderHighlight);
}

UlmosLookAndFeel::~UlmosLookAndFeel() = default;

juce::Font UlmosLookAndFeel::makeFont(float size, bool bold)
{
    // The floor keeps fonts derived from a component's height usable while it is tiny or has no
    // size yet: a button 10 pixels high asks for 4.2 and gets 6.
    return juce::Font("Inter", std::max(size, 6.0f), bold ? juce::Font::bold : juce::Font::plain);
}

void UlmosLookAndFeel::drawCrispText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                                     juce::Justification justification, bool useEllipses)
{
    g.drawText(text, area.toNearestInt(), justification, useEllipses);
}

void UlmosLookAndFeel::releaseEditorKeyboardFocus(juce::Component& component)
{
    // Does nothing when no component has the focus or when the given one holds it already. A
    // focused child of the given component does lose it, since the search below starts at the
    // parent and covers that whole branch.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || focused == &component)
        return;

    for (auto* ancestor = component.getParentComponent(); ancestor != nullptr;
         ancestor = ancestor->getParentComponent())
    {
        // isParentOf looks through all depths, so climbing stops at the nearest ancestor shared
        // with the focused component. If the focus lies in a separate window, no ancestor matches
        // and it stays there.
        if (ancestor == focused || ancestor->isParentOf(focused))
        {
            focused->giveAwayKeyboardFocus();
            return;
        }
    }
}

juce::Font UlmosLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    return makeFont(0.42f * float(buttonHeight), false);
}

void UlmosLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.setColour(UlmosColors::panelBackground);
    g.fillRoundedRectangle(0.0f, 0.0f, float(width), float(height), 6.0f);
    g.setColour(UlmosColors::borderHighlight);
    g.drawRoundedRectangle(insetOutline(width, height), 6.0f, 1.2f);
}

// Paints one row in layers: pill, text, then the mark at the right. A separator is only a line and
// returns early. The shortcut text and the icon are not painted.
void UlmosLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                         bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                         const juce::String& text, const juce::String&, const juce::Drawable*,
                                         const juce::Colour* textColour)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (isSeparator)
    {
        const float ym = float(y + h / 2);
        g.setColour(UlmosColors::borderSubtle);
        g.drawLine(float(x + 5), ym, float(x + w - 5), ym, 1.0f);
        return;
    }

    const juce::Rectangle<float> pill(float(x + 2), float(y + 1), float(std::max(w - 4, 0)), float(std::max(h - 2, 0)));
    // A tick outranks the highlight: a ticked row has a solid pill that merely brightens under the
    // mouse, while an unticked one gets a faint pill. Inactive rows get none.
    if (isActive && isTicked)
    {
        g.setColour(isHighlighted ? UlmosColors::blueBright : UlmosColors::bluePrimary);
        g.fillRoundedRectangle(pill, 4.0f);
    }
    else if (isActive && isHighlighted)
    {
        g.setColour(UlmosColors::bluePrimary.withAlpha(0.25f));
        g.fillRoundedRectangle(pill, 4.0f);
    }

    // The inactive colour comes first so that a custom text colour cannot make a disabled row look
    // available.
    if (! isActive)
        g.setColour(UlmosColors::textDim);
    else if (textColour != nullptr)
        g.setColour(*textColour);
    else
        g.setColour(isHighlighted || isTicked ? UlmosColors::textWhite : UlmosColors::textLight);

    auto font = getPopupMenuFont();
    if (isTicked)
        font = font.boldened();
    g.setFont(font);

    // The text starts 12 pixels in. With an arrow, a row 150 wide gives the text 112 pixels,
    // ending at 124, clear of the arrow box that starts at 128.
    const int textWidth = (hasSubMenu && ! isTicked) ? std::max(w - 38, 0) : std::max(w - 24, 0);
    g.drawFittedText(text, { x + 12, y, textWidth, std::max(h, 0) }, juce::Justification::centredLeft, 1);

    const int box = std::min(w, 22);
    if (isTicked)
    {
        g.setColour(UlmosColors::textWhite);
        g.drawFittedText(juce::String::charToString(juce::juce_wchar(0x2713)), { x + w - box, y, box, h },
                         juce::Justification::centred, 1);
    }
    else if (hasSubMenu)
    {
        // One slot holds either mark, and the tick wins if a row has both. In that 150 pixel row
        // the arrow is centred at 128 + 11 = 139.
        const float cx = float(x + w - box + box / 2);
        const float cy = float(y + h / 2);
        g.setColour(! isActive      ? UlmosColors::textDim
                    : isHighlighted ? UlmosColors::textWhite
                                    : UlmosColors::textMuted);
        strokeOpenPath(g, { { cx - 2.2f, cy - 3.8f }, { cx + 2.2f, cy }, { cx - 2.2f, cy + 3.8f } }, 1.6f);
    }
}

juce::Font UlmosLookAndFeel::getPopupMenuFont() { return makeFont(kPopupMenuFontHeight, false); }

void UlmosLookAndFeel::drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow)
{
    g.setColour(UlmosColors::panelBackground);
    g.fillRect(0, 0, width, height);

    const float cx = float(width) * 0.5f, cy = float(height) * 0.5f;
    // With y growing downwards, -3 puts the middle point above the two ends and the arrow points
    // up; +3 turns it over.
    const float tip = isScrollUpArrow ? -3.0f : 3.0f;
    g.setColour(UlmosColors::blueBright);
    strokeOpenPath(g, { { cx - 5.0f, cy - tip }, { cx, cy + tip }, { cx + 5.0f, cy - tip } }, 1.6f);
}

void UlmosLookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                 int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 2 : 10;
        return;
    }
    // A height below 1 means no standard was given, so 28 is used. The 48 extra pixels cover the
    // margins taken in drawPopupMenuItem: the text box keeps 24 to spare in a plain row and 10 in
    // one with a submenu arrow, which leaves room for bold ticked text in the plain case.
    idealHeight = standardMenuItemHeight >= 1 ? standardMenuItemHeight : 28;
    idealWidth = getPopupMenuFont().getStringWidth(text) + 48;
}

int UlmosLookAndFeel::getPopupMenuBorderSize() { return 4; }

juce::Font UlmosLookAndFeel::getComboBoxFont(juce::ComboBox& box)
{
    return makeFont(0.48f * float(box.getHeight()), false);
}

juce::Font UlmosLookAndFeel::getLabelFont(juce::Label& label) { return label.getFont(); }

juce::Rectangle<int> UlmosLookAndFeel::getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                                        juce::Rectangle<int> parentArea)
{
    constexpr int height = 24;
    const int textWidth = makeFont(kTooltipFontHeight, false).getStringWidth(tipText);
    // Long tips stop at 360 pixels in total; drawTooltip then has to fit the text into one line.
    const int width = std::min(textWidth, 340) + 20;

    // Kept inside the parent area; in one smaller than the tooltip it takes the parent's origin and size.
    const int x = juce::jlimit(parentArea.getX(), parentArea.getX() + std::max(parentArea.getWidth() - width, 0),
                               screenPos.x + 8);
    // The inner max keeps the upper limit from falling below the lower one, which jlimit requires.
    // In a parent at 0 and 600 high, a pointer at 590 asks for 606 and gets 576.
    const int y = juce::jlimit(parentArea.getY(), parentArea.getY() + std::max(parentArea.getHeight() - height, 0),
                               screenPos.y + 16);
    return { x, y, std::min(width, parentArea.getWidth()), std::min(height, parentArea.getHeight()) };
}

void UlmosLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour(UlmosColors::panelBackground);
    g.fillRoundedRectangle(0.0f, 0.0f, float(width), float(height), 5.0f);
    g.setColour(UlmosColors::borderHighlight);
    g.drawRoundedRectangle(insetOutline(width, height), 5.0f, 1.0f);

    g.setColour(UlmosColors::textLight);
    g.setFont(makeFont(kTooltipFontHeight, false));
    // Side margins of 8 leave 4 pixels more than the measured text for tips up to 340 wide, so
    // these are not squeezed.
    g.drawFittedText(text, { 8, 2, std::max(width - 16, 0), std::max(height - 4, 0) }, juce::Justification::centred, 1);
}

void UlmosLookAndFeel::drawCornerResizer(juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    g.setColour(isMouseDragging ? UlmosColors::blueBright
                : isMouseOver   ? UlmosColors::textLight
                                : UlmosColors::textMuted.withAlpha(0.6f));

    const float right = float(w) - 4.0f, bottom = float(h) - 4.0f;
    // Three parallel diagonals, each from the bottom edge up to the right edge and 4 pixels clear
    // of both. In a 16 pixel corner the longest runs from (0, 12) to (12, 0).
    for (const float length : { 2.0f, 7.0f, 12.0f })
        g.drawLine(right - length, bottom, right, bottom - length, 1.6f);
}

void UlmosLookAndFeel::fillResizableWindowBackground(juce::Graphics& g, int, int, const juce::BorderSize<int>&,
                                                     juce::ResizableWindow&)
{
    g.fillAll(UlmosColors::windowBackground);
}
} // namespace Dorveko
