/*
 * Draws and drives a two-state button tied to one parameter. The on state is not stored here:
 * paint() reads it from the binding, and each change of state is followed by a repaint. A mouse
 * press arms the button in mouseDown() and the toggle itself waits for mouseUp(), while the return
 * key toggles at once. Painting splits by style into a filled pill or an icon above a caption,
 * with shapes sized by scale and captions by textScale.
 */
#include "ui/UlmosButton.h"

#include "ui/UlmosLookAndFeel.h"

namespace Dorveko
{
namespace
{
// Shrinks by dx and dy on each side but stops at zero size, so a tiny button never yields a
// negative rectangle. The origin still moves: width 3 with dx 2 gives x + 2 and width 0.
juce::Rectangle<float> insetNonNegative(juce::Rectangle<float> r, float dx, float dy)
{
    return { r.getX() + dx, r.getY() + dy, std::max(r.getWidth() - 2.0f * dx, 0.0f),
             std::max(r.getHeight() - 2.0f * dy, 0.0f) };
}

// Moved by (-d, -d) and enlarged by (2d, 2d).
juce::Rectangle<float> focusRingArea(juce::Rectangle<float> r, float d)
{
    return { r.getX() - d, r.getY() - d, r.getWidth() + 2.0f * d, r.getHeight() + 2.0f * d };
}

void drawLine(juce::Graphics& g, float x1, float y1, float x2, float y2, float width)
{
    juce::Path line;
    line.startNewSubPath(x1, y1);
    line.lineTo(x2, y2);
    g.strokePath(line, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// The slash runs from lower left to upper right. Its ends lie 0.92 radius away on both axes, about
// 1.3 radius from the centre, so it sticks out past the circle.
void drawSlashedCircle(juce::Graphics& g, float cx, float cy, float radius, float width)
{
    g.drawEllipse(cx - radius, cy - radius, radius * 2.0f, radius * 2.0f, width);
    const auto d = 0.92f * radius;
    drawLine(g, cx - d, cy + d, cx + d, cy - d, width);
}
} // namespace

UlmosToggleButton::UlmosToggleButton(UlmosAudioProcessor& processor, const juce::String& parameterId, Style buttonStyle,
                                     juce::String buttonCaption, juce::String buttonUndoName)
    : binding(processor, parameterId, ValueDisplayFormat::Decibels),
      style(buttonStyle),
      caption(std::move(buttonCaption)),
      undoName(std::move(buttonUndoName))
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // The callback captures this, which holds because the binding is a member of the button.
    binding.setOnStateChanged([this] { repaint(); });
}

UlmosToggleButton::~UlmosToggleButton() = default;

void UlmosToggleButton::setUniformScale(float newScale, float newTextScale)
{
    // The scale never drops below 0.25. A text scale of zero or less means "follow the shape
    // scale", so (0.1, 0) gives 0.25 for both; a positive text scale is taken as it is, without
    // the lower limit.
    scale = std::max(newScale, 0.25f);
    textScale = newTextScale > 0.0f ? newTextScale : scale;
    repaint();
}

void UlmosToggleButton::refreshFromProcessor()
{
    binding.refreshFromProcessor();
    repaint();
}

void UlmosToggleButton::mouseEnter(const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void UlmosToggleButton::mouseExit(const juce::MouseEvent&)
{
    hovered = false;
    pressed = false;
    repaint();
}

void UlmosToggleButton::mouseDown(const juce::MouseEvent& event)
{
    // A refused press leaves pressed false, so the matching mouseUp() does not toggle either.
    if (! isEnabled() || event.mods.isRightButtonDown())
        return;

    UlmosLookAndFeel::releaseEditorKeyboardFocus(*this);
    pressed = true;
    repaint();
}

void UlmosToggleButton::mouseUp(const juce::MouseEvent& event)
{
    // The flag is copied before it is cleared, since the test below needs to know whether this
    // release ends an accepted press. Letting go outside the bounds cancels the click.
    const auto wasPressed = pressed;
    pressed = false;
    repaint();

    if (wasPressed && isEnabled() && getLocalBounds().toFloat().contains(event.position))
    {
        binding.toggleBoolean(undoName);
        repaint();
    }
}

bool UlmosToggleButton::keyPressed(const juce::KeyPress& key)
{
    // Space is deliberately left unconsumed, so JUCE offers it to the parent components.
    if (! isEnabled() || key.isKeyCode(juce::KeyPress::spaceKey))
        return false;

    if (key.isKeyCode(juce::KeyPress::returnKey))
    {
        binding.toggleBoolean(undoName);
        repaint();
        return true;
    }
    return false;
}

void UlmosToggleButton::focusGained(FocusChangeType) { repaint(); }

void UlmosToggleButton::focusLost(FocusChangeType)
{
    pressed = false;
    repaint();
}

void UlmosToggleButton::paint(juce::Graphics& g)
{
    // The parameter counts as on from 0.5 upwards.
    const auto on = binding.getDenormalizedValue() >= 0.5f;
    const auto alpha = isEnabled() ? 1.0f : 0.45f;

    if (style == Style::TextPill)
        paintPill(g, on, alpha);
    else
        paintIconStyle(g, on, alpha);
}

void UlmosToggleButton::paintPill(juce::Graphics& g, bool on, float a)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto s = scale;
    const auto l = 1.15f * s;
    // An outline is centred on the edge of its shape, so insetting by half the line width makes
    // the off state's outline end exactly at the component bounds.
    const auto pill = insetNonNegative(bounds, l * 0.5f, l * 0.5f);
    const auto r = 8.0f * s;

    auto fillVertical = [&](juce::Colour top, juce::Colour bottom) {
        g.setGradientFill(juce::ColourGradient(top.withAlpha(a), 0.0f, pill.getY(), bottom.withAlpha(a), 0.0f,
                                               pill.getBottom(), false));
        g.fillRoundedRectangle(pill, r);
    };

    if (on)
    {
        // The glow comes before the fill. Its line, 2.8 wide and centred 1.5 outside the pill,
        // covers 0.1 to 2.9 beyond the edge at scale 1. The radius grows by the same amount to
        // keep the corners concentric.
        const auto grow = 1.5f * s;
        g.setColour(UlmosColors::bluePrimary.withAlpha(0.24f * a));
        g.drawRoundedRectangle(pill.expanded(grow), r + grow, 2.8f * s);
        fillVertical(juce::Colour(0xff0b5ee0u), juce::Colour(0xff04307cu));
        g.setColour((hovered ? UlmosColors::cyanHighlight : juce::Colour(0xff38a1ffu)).withAlpha(a));
        g.drawRoundedRectangle(pill, r, 1.15f * l);
    }
    else
    {
        fillVertical(juce::Colour(hovered ? 0xff0d2b48u : 0xff082038u),
                     juce::Colour(hovered ? 0xff06192cu : 0xff031322u));
        g.setColour((hovered ? UlmosColors::blueBright : UlmosColors::comboBorder).withAlpha(a));
        g.drawRoundedRectangle(pill, r, l);
    }

    if (pressed)
    {
        g.setColour(juce::Colours::white.withAlpha(0.08f));
        g.fillRoundedRectangle(pill, r);
    }

    if (hasKeyboardFocus(false))
    {
        // The ring's offset and width are fixed in component units and do not follow the scale.
        g.setColour(UlmosColors::cyanHighlight.withAlpha(0.45f));
        g.drawRoundedRectangle(focusRingArea(pill, 1.5f), r + 1.5f, 1.0f);
    }

    // Caption height stops shrinking at 11, which happens below a text scale of about 0.48.
    g.setFont(UlmosLookAndFeel::makeFont(std::max(23.0f * textScale, 11.0f), on));
    g.setColour((on ? UlmosColors::textWhite : UlmosColors::textLight).withAlpha(a));
    UlmosLookAndFeel::drawCrispText(g, caption, pill, juce::Justification::centred, false);
}

void UlmosToggleButton::paintIconStyle(juce::Graphics& g, bool on, float a)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto s = scale;
    const auto l = 1.15f * s;
    // The margins have their own minimums: at scale 0.5 the side margin is 5 instead of 4.5, while
    // the top and bottom margin is still the scaled 7.
    const auto plate = insetNonNegative(bounds, std::max(9.0f * s, 5.0f), std::max(14.0f * s, 6.0f));
    const auto r = 10.0f * s;

    if (on)
    {
        g.setColour(UlmosColors::bluePrimary.withAlpha(0.16f * a));
        g.fillRoundedRectangle(plate, r);
        g.setColour(UlmosColors::blueBright.withAlpha(0.65f * a));
        g.drawRoundedRectangle(plate, r, l);
    }
    else if (hovered || pressed)
    {
        g.setColour(UlmosColors::pillBackground.withAlpha(0.75f * a));
        g.fillRoundedRectangle(plate, r);
        g.setColour(UlmosColors::cardBorder.withAlpha(0.85f * a));
        g.drawRoundedRectangle(plate, r, l);
    }

    if (hasKeyboardFocus(false))
    {
        g.setColour(UlmosColors::cyanHighlight.withAlpha(0.42f));
        g.drawRoundedRectangle(focusRingArea(plate, 1.0f), r + 1.0f, 1.0f);
    }

    const auto iconColour = on ? UlmosColors::cyanHighlight.interpolatedWith(UlmosColors::textWhite, 0.35f)
                               : (hovered ? UlmosColors::textWhite : UlmosColors::textLight);
    // The line and circle helpers set no colour themselves, so the icon below relies on this one.
    g.setColour(iconColour.withAlpha(a));

    const auto cx = bounds.getX() + bounds.getWidth() * 0.5f;
    // The icon hangs from the top edge and the caption strip further down is measured from the
    // bottom, so extra height opens up between them.
    const auto cy = bounds.getY() + 46.0f * s;
    const auto t = std::max(2.05f * s, 1.2f);

    switch (style)
    {
        case Style::SwapIcon:
        {
            // L is half the arrow length, D the distance of each arrow from the centre line and H
            // the reach of the head strokes. At scale 1 the upper arrow ends at cx + 13, cy - 6,
            // with head strokes starting at cx + 8.4. The lower arrow points left.
            const auto L = 13.0f * s, D = 6.0f * s, H = 4.6f * s;
            drawLine(g, cx - L, cy - D, cx + L, cy - D, t);
            drawLine(g, cx + L - H, cy - D - H, cx + L, cy - D, t);
            drawLine(g, cx + L - H, cy - D + H, cx + L, cy - D, t);
            drawLine(g, cx - L, cy + D, cx + L, cy + D, t);
            drawLine(g, cx - L + H, cy + D - H, cx - L, cy + D, t);
            drawLine(g, cx - L + H, cy + D + H, cx - L, cy + D, t);
            break;
        }
        case Style::PolarityIcon: drawSlashedCircle(g, cx, cy, 11.5f * s, t); break;
        case Style::SidePolarityIcon:
        {
            const auto R = 10.5f * s;
            g.setFont(UlmosLookAndFeel::makeFont(22.0f * s, false));
            // The letter's box ends at cx - 0.7 R and the circle begins at cx - 0.35 R, which
            // keeps the two apart at each scale.
            g.drawText("S", juce::Rectangle<float>(cx - 1.95f * R, cy - 1.15f * R, 1.25f * R, 2.3f * R),
                       juce::Justification::centred, false);
            drawSlashedCircle(g, cx + 0.65f * R, cy, R, t);
            break;
        }
        // paint() sends this style to paintPill(), so there is no icon to draw.
        case Style::TextPill: break;
    }

    g.setFont(UlmosLookAndFeel::makeFont(std::max(21.5f * textScale, 11.0f), on));
    g.setColour((on ? UlmosColors::textWhite : UlmosColors::textLight).withAlpha(a));
    UlmosLookAndFeel::drawCrispText(
        g, caption, { bounds.getX(), bounds.getY() + bounds.getHeight() - 56.0f * s, bounds.getWidth(), 28.0f * s },
        juce::Justification::centred, false);
}
} // namespace Dorveko
