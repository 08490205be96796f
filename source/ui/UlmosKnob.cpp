/*
 * Lets the user change one parameter by dragging, wheel, keys or typed text, and paints the dial
 * with its value and label. Input goes to binding, which holds the parameter value, and binding's
 * change callback triggers the repaint. During a drag, dragNormalised accumulates the movement,
 * while dragging pairs each beginDrag with one endDrag. The inline editor exists only while
 * editorOpen is set, and it hides the painted value in that time.
 */
#include "ui/UlmosKnob.h"

#include "ui/UlmosKnobLookAndFeel.h"
#include "ui/UlmosLookAndFeel.h"

#include <cmath>

namespace Dorveko
{
namespace
{
// Grows by dx and dy on each side: a width of 10 with dx 2 becomes 14, starting 2 further left.
// Negative growth stops at size 0.
juce::Rectangle<float> grownNonNegative(juce::Rectangle<float> r, float dx, float dy)
{
    return { r.getX() - dx, r.getY() - dy, std::max(r.getWidth() + 2.0f * dx, 0.0f),
             std::max(r.getHeight() + 2.0f * dy, 0.0f) };
}
} // namespace

UlmosKnob::UlmosKnob(UlmosAudioProcessor& processor, const juce::String& parameterId, UlmosKnobConfig knobConfig)
    : binding(processor, parameterId, knobConfig.displayFormat), config(std::move(knobConfig))
{
    setWantsKeyboardFocus(true);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    binding.setOnStateChanged([this] {
        // A change reported during a drag must not overwrite the accumulator, or a parameter that
        // snaps to steps could swallow small movements again and again.
        if (! dragging)
            dragNormalised = binding.getNormalizedValue();
        repaint();
    });
    dragNormalised = binding.getNormalizedValue();
}

UlmosKnob::~UlmosKnob()
{
    // Cleared first, along with the handlers, so that destroying a focused editor cannot call back
    // into closeInlineEditor. Text still being typed is dropped, but an open drag gesture is
    // properly ended.
    editorOpen = false;
    if (inlineEditor != nullptr)
    {
        inlineEditor->onReturnKey = nullptr;
        inlineEditor->onEscapeKey = nullptr;
        inlineEditor->onFocusLost = nullptr;
        inlineEditor.reset();
    }
    endDragGesture();
}

void UlmosKnob::setSlotGeometry(juce::Rectangle<float> newDialBounds, juce::Rectangle<float> newValueBounds,
                                juce::Rectangle<float> newLabelBounds, float newScale, float newTextScale)
{
    dialBounds = newDialBounds;
    valueBounds = newValueBounds;
    labelBounds = newLabelBounds;
    // A missing text scale falls back to the already limited scale: inputs 0.1 and 0 give 0.25 for
    // both.
    scale = std::max(newScale, 0.25f);
    textScale = newTextScale > 0.0f ? newTextScale : scale;
    if (editorOpen && inlineEditor != nullptr)
        inlineEditor->setBounds(getEditorBounds().toNearestInt());
    repaint();
}

void UlmosKnob::refreshFromProcessor()
{
    binding.refreshFromProcessor();
    dragNormalised = binding.getNormalizedValue();
    repaint();
}

// Pads the value area, clips it to the knob and enforces a usable size. At scale 0.5 the padding
// is 4 by 2, since both minimums apply. An empty area starts again from the origin and becomes 80
// by 24, or less in a smaller knob.
juce::Rectangle<float> UlmosKnob::getEditorBounds() const
{
    const auto padX = std::max(6.0f * scale, 4.0f);
    const auto padY = std::max(3.0f * scale, 2.0f);
    auto area = grownNonNegative(valueBounds, padX, padY).getIntersection(getLocalBounds().toFloat());
    if (area.isEmpty())
        area = {};

    if (area.getWidth() < 40.0f)
        area.setWidth(std::min(80.0f, (float) getWidth()));
    if (area.getHeight() < 18.0f)
        area.setHeight(std::min(24.0f, (float) getHeight()));
    return area;
}

void UlmosKnob::resync()
{
    dragNormalised = binding.getNormalizedValue();
    repaint();
}

// Opens the gesture once, however often it is called, starting from the parameter's current value.
void UlmosKnob::startDragIfIdle()
{
    if (dragging)
        return;

    dragging = true;
    dragNormalised = binding.getNormalizedValue();
    binding.beginDrag();
    repaint();
}

// Does nothing when idle, so mouse up, double click, focus loss, disabling and the destructor may
// all call it. The flag falls before endDrag, so a change reported from there updates
// dragNormalised again.
void UlmosKnob::endDragGesture()
{
    if (! dragging)
        return;

    dragging = false;
    binding.endDrag();
    resync();
}

// Entering must force the update: after mouseExit both hover flags are false, so entering over the
// dial would look unchanged and dialHovered would stay false.
void UlmosKnob::updateValueHover(juce::Point<float> position, bool force)
{
    const auto overValue = valueBounds.contains(position);
    if (! force && overValue == valueHovered)
        return;

    valueHovered = overValue;
    dialHovered = ! overValue;
    setMouseCursor(overValue ? juce::MouseCursor::IBeamCursor : juce::MouseCursor::PointingHandCursor);
    repaint();
}

void UlmosKnob::mouseEnter(const juce::MouseEvent& event)
{
    mouseOver = true;
    updateValueHover(event.position, true);
}

void UlmosKnob::mouseMove(const juce::MouseEvent& event) { updateValueHover(event.position, false); }

void UlmosKnob::mouseExit(const juce::MouseEvent&)
{
    mouseOver = false;
    dialHovered = false;
    valueHovered = false;
    repaint();
}

void UlmosKnob::mouseDown(const juce::MouseEvent& event)
{
    if (! isEnabled())
        return;

    grabKeyboardFocus();
    if (event.mods.isRightButtonDown())
        return;

    if (valueBounds.contains(event.position))
    {
        openInlineEditor();
        return;
    }

    // Pressing the dial accepts the text being typed before the drag reads its starting value.
    if (editorOpen)
        closeInlineEditor(true);
    lastDragY = event.position.y;
    startDragIfIdle();
}

void UlmosKnob::mouseDrag(const juce::MouseEvent& event)
{
    if (! isEnabled() || ! dragging)
        return;

    // Screen y grows downwards, so moving up gives a positive delta and raises the value.
    const auto delta = lastDragY - event.position.y;
    lastDragY = event.position.y;
    simulateDragDeltaPixels(delta, event.mods.isShiftDown());
}

// Opens a gesture if none is running and leaves it open for endDragGesture to close.
void UlmosKnob::simulateDragDeltaPixels(float deltaPixels, bool fine)
{
    // A NaN would pass through the limiter and stay in the accumulator for the rest of the drag.
    if (! std::isfinite(deltaPixels))
        return;

    startDragIfIdle();
    // Distance for the full range, at least 80 pixels. With dragPixels at 200 and scale 0.25, the
    // floor of 0.55 gives 110, so moving up 11 pixels adds 0.1.
    const auto pixelsForRange = std::max(std::max(scale, 0.55f) * config.dragPixels, 80.0f);
    const auto factor = fine ? config.dragFineMultiplier : 1.0f;
    dragNormalised = juce::jlimit(0.0f, 1.0f, dragNormalised + deltaPixels / pixelsForRange * factor);
    binding.updateDragNormalized(dragNormalised);
    repaint();
}

void UlmosKnob::mouseUp(const juce::MouseEvent&) { endDragGesture(); }

void UlmosKnob::mouseDoubleClick(const juce::MouseEvent& event)
{
    if (! isEnabled())
        return;

    if (valueBounds.contains(event.position))
    {
        openInlineEditor();
        return;
    }

    // The second press of the double click has already begun a gesture, so it is ended before the
    // reset; the mouse up that follows then finds nothing to do.
    endDragGesture();
    binding.resetToDefault();
    resync();
}

void UlmosKnob::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled())
        return;

    // The stronger axis wins, with the horizontal one inverted. Only the sign is used below, so
    // each event moves one step however fast the wheel turns: deltaX 0.3 with deltaY 0.1 steps
    // down.
    const auto delta = std::abs(wheel.deltaX) > std::abs(wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (std::abs(delta) <= 0.00001f)
        return;

    const auto step = event.mods.isShiftDown() ? config.fineStep : config.wheelStep;
    binding.applyWheelDeltaDenormalized(delta > 0.0f ? step : -step, -1);
    resync();
}

// Returning false hands the key on to the parent components, which includes space and any key not
// handled here.
bool UlmosKnob::keyPressed(const juce::KeyPress& key)
{
    if (! isEnabled() || key.isKeyCode(juce::KeyPress::spaceKey))
        return false;

    const auto upward = key.isKeyCode(juce::KeyPress::upKey) || key.isKeyCode(juce::KeyPress::rightKey);
    const auto downward = key.isKeyCode(juce::KeyPress::downKey) || key.isKeyCode(juce::KeyPress::leftKey);
    if (upward || downward)
    {
        const auto m = key.getModifiers().isShiftDown() ? config.keyFineMultiplier : 1.0f;
        binding.applyKeyboardDeltaDenormalized((upward ? 1.0f : -1.0f) * config.fineStep * m, -1);
        resync();
        return true;
    }

    if (key.isKeyCode(juce::KeyPress::returnKey))
    {
        openInlineEditor();
        return true;
    }
    return false;
}

void UlmosKnob::focusGained(FocusChangeType) { repaint(); }

void UlmosKnob::focusLost(FocusChangeType)
{
    // Focus also moves away when the inline editor opens, so a drag cannot go on behind it.
    endDragGesture();
    repaint();
}

void UlmosKnob::enablementChanged()
{
    if (! isEnabled())
    {
        endDragGesture();
        // Disabling discards the typed text instead of committing it.
        if (editorOpen)
            closeInlineEditor(false);
    }
    repaint();
}

void UlmosKnob::resized()
{
    if (editorOpen && inlineEditor != nullptr)
        inlineEditor->setBounds(getEditorBounds().toNearestInt());
}

void UlmosKnob::openInlineEditor()
{
    if (editorOpen)
        return;

    inlineEditor = std::make_unique<juce::TextEditor>("UlmosKnobInlineEditor");
    auto& editor = *inlineEditor;
    editor.setMultiLine(false, true);
    editor.setReturnKeyStartsNewLine(false);
    editor.setScrollbarsShown(false);
    editor.setPopupMenuEnabled(false);

    const auto base = config.labelStyle == 1 ? 18.5f : (config.labelStyle == 2 ? 20.0f : 20.5f);
    editor.setFont(UlmosLookAndFeel::makeFont(std::max(base * scale, 10.0f), false));
    editor.setJustification(config.labelStyle == 2 ? juce::Justification::centredLeft : juce::Justification::centred);

    editor.setColour(juce::TextEditor::backgroundColourId, UlmosColors::pillBackground);
    editor.setColour(juce::TextEditor::textColourId, UlmosColors::textWhite);
    editor.setColour(juce::TextEditor::outlineColourId, UlmosColors::cardBorder);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, UlmosColors::cyanHighlight);
    editor.setColour(juce::TextEditor::highlightColourId, UlmosColors::bluePrimary.withAlpha(0.45f));

    editor.setText(binding.getFormattedText(), false);
    editor.setBounds(getEditorBounds().toNearestInt());

    // Set before the editor is shown, so that paint leaves out the value underneath.
    editorOpen = true;
    addAndMakeVisible(editor);
    editor.grabKeyboardFocus();
    editor.selectAll();

    // Return and loss of focus commit, Escape discards. The handlers are attached last, after the
    // text and focus have been set up.
    editor.onReturnKey = [this] { closeInlineEditor(true); };
    editor.onEscapeKey = [this] { closeInlineEditor(false); };
    editor.onFocusLost = [this] {
        if (editorOpen)
            closeInlineEditor(true);
    };
    repaint();
}

void UlmosKnob::closeInlineEditor(bool commit)
{
    if (! editorOpen)
        return;

    // Cleared before anything else, so that a focus loss caused by the commit or by removing the
    // editor returns early instead of closing twice.
    editorOpen = false;
    const auto text = inlineEditor != nullptr ? inlineEditor->getText() : juce::String();
    if (commit)
    {
        binding.commitTextEntry(text);
        resync();
    }

    if (inlineEditor != nullptr)
    {
        inlineEditor->onReturnKey = nullptr;
        inlineEditor->onEscapeKey = nullptr;
        inlineEditor->onFocusLost = nullptr;
        removeChildComponent(inlineEditor.get());
        inlineEditor.reset();
    }
    repaint();
}

void UlmosKnob::paint(juce::Graphics& g)
{
    // The dial shows the binding's value, not dragNormalised, so it matches what the parameter
    // accepted. Focus inside the inline editor does not count as focus of the dial.
    UlmosKnobLookAndFeel::drawRotaryDial(g, dialBounds, binding.getNormalizedValue(), config, scale,
                                         mouseOver || dialHovered, dragging, hasKeyboardFocus(false), isEnabled());

    const auto alpha = isEnabled() ? 1.0f : 0.48f;
    const auto valueColour = (valueHovered ? UlmosColors::cyanHighlight : UlmosColors::textWhite).withAlpha(alpha);
    const auto labelColour = juce::Colour(0xffeeeeefu).withAlpha(alpha);
    const auto showValue = ! editorOpen;

    auto drawValue = [&](float size, juce::Rectangle<float> area, juce::Justification justification) {
        if (! showValue)
            return;
        g.setColour(valueColour);
        g.setFont(UlmosLookAndFeel::makeFont(size, true));
        UlmosLookAndFeel::drawCrispText(g, binding.getFormattedText(), area, justification, false);
    };
    auto drawLabel = [&](float size, juce::Rectangle<float> area, juce::Justification justification) {
        g.setColour(labelColour);
        g.setFont(UlmosLookAndFeel::makeFont(size, false));
        UlmosLookAndFeel::drawCrispText(g, config.label, area, justification, false);
    };
    auto widened = [](juce::Rectangle<float> r) {
        return juce::Rectangle<float>(r.getX() - 2.0f, r.getY(), std::max(r.getWidth() + 4.0f, 0.0f), r.getHeight());
    };

    // Style 1 centres value and label, style 2 aligns both left, and any other style draws the
    // value without its label. Sizes have lower limits for small scales: at textScale 0.4, style 1
    // would give 10.4 for the value and uses 12.
    switch (config.labelStyle)
    {
        case 1:
            drawValue(std::max(26.0f * textScale, 12.0f), grownNonNegative(valueBounds, 2.0f, 1.5f),
                      juce::Justification::centred);
            drawLabel(std::max(21.5f * textScale, 11.0f), grownNonNegative(labelBounds, 2.0f, 1.5f),
                      juce::Justification::centred);
            break;
        case 2:
            drawLabel(std::max(22.0f * textScale, 11.0f), widened(labelBounds), juce::Justification::bottomLeft);
            drawValue(std::max(25.0f * textScale, 12.0f), widened(valueBounds), juce::Justification::topLeft);
            break;
        default:
            drawValue(std::max(30.0f * textScale, 13.5f), grownNonNegative(valueBounds, 2.0f, 2.0f),
                      juce::Justification::centred);
            break;
    }
}
} // namespace Dorveko
