/*
 * Lays out and paints the channel sections, the middle bar and the bottom bar, all from one set of
 * metrics given in the main component's coordinates. updateLayout stores the metrics and places
 * the child controls, converting each rectangle with toLocal, so a section must have its bounds
 * before its layout is updated. The meters paint from "shown" copies of the engine's readings; the
 * tick methods compare these with new readings and repaint just the affected area. Size and ink
 * helpers are shared by painting and repainting so that both agree on which pixels a text or bar
 * covers.
 */
#include "ui/UlmosSections.h"

#include "processor/ParameterIds.h"
#include "ui/UlmosLookAndFeel.h"
#include "ui/UlmosMeterRenderers.h"

#include <cmath>
#include <tuple>

namespace Dorveko
{
namespace
{
using Rect = juce::Rectangle<float>;

// Fills in what the knobs have in common, the fine multipliers of 0.2 for keys and 0.25 for drags,
// so that each knob states only its differences.
UlmosKnobConfig makeConfig(int arcMode, int labelStyle, ValueDisplayFormat format, const char* label, bool largeDial,
                           float wheelStep, float fineStep, float dragPixels)
{
    UlmosKnobConfig config;
    config.arcMode = arcMode;
    config.labelStyle = labelStyle;
    config.displayFormat = format;
    config.label = label;
    config.largeDial = largeDial;
    config.wheelStep = wheelStep;
    config.fineStep = fineStep;
    config.keyFineMultiplier = 0.2f;
    config.dragPixels = dragPixels;
    config.dragFineMultiplier = 0.25f;
    return config;
}

UlmosKnobConfig gainKnobConfig()
{
    // The empty label goes with the empty label rectangle that ChannelSectionComponent::resized
    // passes for this knob.
    return makeConfig(0, 0, ValueDisplayFormat::Decibels, "", true, 0.5f, 0.5f, 220.0f);
}

UlmosKnobConfig panKnobConfig() { return makeConfig(1, 1, ValueDisplayFormat::Pan, "Pan", false, 2.0f, 5.0f, 180.0f); }

UlmosKnobConfig widthKnobConfig()
{
    return makeConfig(0, 2, ValueDisplayFormat::Percent, "Width", false, 2.0f, 5.0f, 180.0f);
}

UlmosKnobConfig outputKnobConfig()
{
    return makeConfig(0, 2, ValueDisplayFormat::Decibels, "Output", false, 0.5f, 0.5f, 180.0f);
}

bool isMid(ChannelSectionComponent::ChannelRole role) { return role == ChannelSectionComponent::ChannelRole::Mid; }

// The smallest rectangle holding every rectangle of positive size.
Rect unionOf(std::initializer_list<Rect> rectangles)
{
    // If no rectangle has a positive size, the result is an empty one at the origin.
    Rect result;
    bool any = false;
    for (const auto& r : rectangles)
    {
        if (r.getWidth() <= 0.0f || r.getHeight() <= 0.0f)
            continue;
        result = any ? result.getUnion(r) : r;
        any = true;
    }
    return result;
}

// Moves each edge outwards by the margin: x 20 and width 10 with dx 4 give x 16 and width 18. A
// negative margin can shrink the size to zero but not below.
Rect grownNonNegative(Rect r, float dx, float dy)
{
    return { r.getX() - dx, r.getY() - dy, std::max(r.getWidth() + 2.0f * dx, 0.0f),
             std::max(r.getHeight() + 2.0f * dy, 0.0f) };
}

// Rounds outwards so that nothing inside is cut off: 10.4 to 30.7 becomes 10 to 31. Rounding to
// the nearest pixel could lose part of an edge.
juce::Rectangle<int> integerContainer(Rect r)
{
    const auto left = (int) std::floor(r.getX());
    const auto top = (int) std::floor(r.getY());
    const auto right = (int) std::ceil(r.getRight());
    const auto bottom = (int) std::ceil(r.getBottom());
    return { left, top, right - left, bottom - top };
}

// A rectangle of the main component's coordinates in the given child's coordinates.
Rect toLocal(const juce::Component& component, Rect r)
{
    // Uses the component's current position, so the result is wrong if the component is moved
    // afterwards without a new layout.
    return r.translated(-(float) component.getX(), -(float) component.getY());
}

// Where a one-line text drawn into a box can put ink: its line (the font's height, centred
// in the box as the text is), with a pixel of edge all round and room for side bearings.
juce::Rectangle<int> textInkArea(const juce::Font& font, Rect area)
{
    // Holds only for vertically centred text, which is what the callers draw. A box of 100 by 30
    // at the origin and a line height of 20 give x -6, y 4, width 112 and height 22.
    const auto box = area.toNearestInt().toFloat();
    const auto line = font.getHeight();
    return Rect(box.getX() - 0.25f * line - 1.0f, box.getCentreY() - 0.5f * line - 1.0f,
                box.getWidth() + 0.5f * line + 2.0f, line + 2.0f)
        .getSmallestIntegerContainer();
}

// The pixels a text drawn as drawCrispText draws it can change: its glyphs' outlines laid
// out the same way, and a pixel more for where the renderer snaps a glyph.
juce::Rectangle<int> glyphInkArea(const juce::Font& font, const juce::String& text, Rect area,
                                  juce::Justification justification)
{
    const auto box = area.toNearestInt().toFloat();
    juce::GlyphArrangement glyphs;
    // The line is laid out at the origin first, cut to the box's width, and then moved into the
    // box by the justification.
    glyphs.addCurtailedLineOfText(font, text, 0.0f, 0.0f, box.getWidth(), false);
    glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                         justification);
    juce::Path outlines;
    glyphs.createPath(outlines);
    // An empty text has no outlines and gives an empty rectangle, which adds nothing to a union.
    return outlines.isEmpty() ? juce::Rectangle<int>() : outlines.getBounds().getSmallestIntegerContainer().expanded(1);
}

bool mayInk(const juce::Graphics& g, const juce::Font& font, Rect area)
{
    return g.clipRegionIntersects(textInkArea(font, area));
}

// The pixels that a bar drawn by the meter renderers may change: its outline's stroke
// reaches half its width beyond the bar, its edge pixels one more.
Rect barInkArea(Rect bar, float outlineThickness) { return bar.expanded(0.5f * outlineThickness + 1.0f); }

// Texts whose line lies outside the area being repainted are not laid out at all.
void drawText(juce::Graphics& g, const juce::String& text, Rect area, float fontSize, bool bold, juce::Colour colour,
              juce::Justification justification)
{
    // The font is needed before the test because its height decides how far the ink reaches.
    const auto font = UlmosLookAndFeel::makeFont(fontSize, bold);
    if (! mayInk(g, font, area))
        return;
    g.setFont(font);
    g.setColour(colour);
    UlmosLookAndFeel::drawCrispText(g, text, area, justification, false);
}

// The box of a correlation or balance value text around its layout rectangle.
Rect valueTextArea(Rect text)
{
    // Used by paint() and by analyzerArea(), so the repainted area follows the box the text is
    // really drawn in.
    return { text.getX() - 2.0f, text.getY() - 1.0f, std::max(text.getWidth() + 4.0f, 0.0f),
             std::max(text.getHeight() + 2.0f, 0.0f) };
}
} // namespace

//==============================================================================
ChannelSectionComponent::ChannelSectionComponent(UlmosAudioProcessor& p, ChannelRole channelRole)
    : processor(p),
      role(channelRole),
      gainKnob(p, isMid(channelRole) ? ParameterIds::midGain : ParameterIds::sideGain, gainKnobConfig()),
      panKnob(p, isMid(channelRole) ? ParameterIds::midPan : ParameterIds::sidePan, panKnobConfig()),
      muteButton(p, isMid(channelRole) ? ParameterIds::midMute : ParameterIds::sideMute,
                 UlmosToggleButton::Style::TextPill, "MUTE",
                 isMid(channelRole) ? "Toggle Mid Mute" : "Toggle Side Mute")
{
    // A click on the section's background leaves the keyboard focus where it is.
    setMouseClickGrabsKeyboardFocus(false);
    addAndMakeVisible(gainKnob);
    addAndMakeVisible(panKnob);
    addAndMakeVisible(muteButton);
}

ChannelSectionComponent::~ChannelSectionComponent() = default;

void ChannelSectionComponent::updateLayout(const UlmosLayout::Metrics& newMetrics)
{
    metrics = newMetrics;
    // Called directly because JUCE calls resized() only when the size changes, and the metrics can
    // change while the size does not.
    resized();
}

void ChannelSectionComponent::resized()
{
    const auto mid = isMid(role);
    const auto u = metrics.contentScale;
    const auto fit = metrics.fitScale;
    const auto local = [this](Rect r) { return toLocal(*this, r); };

    // The knob's bounds enclose dial and value with a margin and are rounded to whole pixels. The
    // slots are then given relative to those bounds and keep their fractions: with u = 1, a dial
    // at 50.3 that sets the left edge gives bounds from 46 and a dial slot at 4.3.
    const auto gainDial = local(mid ? metrics.midGainDial : metrics.sideGainDial);
    const auto gainValue = local(mid ? metrics.midGainValue : metrics.sideGainValue);
    const auto gainBounds = integerContainer(grownNonNegative(unionOf({ gainDial, gainValue }), 4.0f * u, 3.0f * u));
    gainKnob.setBounds(gainBounds);
    const auto gainOffset = gainBounds.getPosition().toFloat();
    gainKnob.setSlotGeometry(gainDial - gainOffset, gainValue - gainOffset, {}, u, fit);

    const auto panDial = local(mid ? metrics.midPanDial : metrics.sidePanDial);
    const auto panValue = local(mid ? metrics.midPanValue : metrics.sidePanValue);
    const auto panLabel = local(mid ? metrics.midPanLabel : metrics.sidePanLabel);
    // Same steps as for the gain knob, with the label as a third rectangle that the bounds must
    // hold.
    const auto panBounds = integerContainer(
        grownNonNegative(unionOf({ panDial, panValue, panLabel }), 4.0f * u, 3.0f * u));
    panKnob.setBounds(panBounds);
    const auto panOffset = panBounds.getPosition().toFloat();
    panKnob.setSlotGeometry(panDial - panOffset, panValue - panOffset, panLabel - panOffset, u, fit);

    // The button fills its bounds and has no slots inside, so the nearest whole pixels are enough.
    muteButton.setBounds(local(mid ? metrics.midMuteButton : metrics.sideMuteButton).toNearestInt());
    muteButton.setUniformScale(u, fit);
}

void ChannelSectionComponent::refreshFromProcessorState()
{
    gainKnob.refreshFromProcessor();
    panKnob.refreshFromProcessor();
    muteButton.refreshFromProcessor();
    // The children repaint themselves; this covers the title drawn by the section.
    repaint();
}

void ChannelSectionComponent::paint(juce::Graphics& g)
{
    const auto mid = isMid(role);
    // The title size follows the fit scale but stays at 12 or more, so it remains readable in a
    // small window.
    drawText(g, mid ? "MID" : "SIDE", toLocal(*this, mid ? metrics.midTitle : metrics.sideTitle),
             std::max(29.0f * metrics.fitScale, 12.0f), true, UlmosColors::textWhite, juce::Justification::centred);
}

//==============================================================================
MiddleBarComponent::MiddleBarComponent(UlmosAudioProcessor& p)
    : processor(p),
      modeControl(p),
      swapToggle(p, ParameterIds::channelSwap, UlmosToggleButton::Style::SwapIcon, "SWAP", "Toggle Swap"),
      flipToggle(p, ParameterIds::flip180, UlmosToggleButton::Style::PolarityIcon, "FLIP 180", "Toggle Flip 180"),
      side180Toggle(p, ParameterIds::side180, UlmosToggleButton::Style::SidePolarityIcon, "S 180", "Toggle S 180")
{
    setMouseClickGrabsKeyboardFocus(false);
    addAndMakeVisible(modeControl);
    addAndMakeVisible(swapToggle);
    addAndMakeVisible(flipToggle);
    addAndMakeVisible(side180Toggle);
    // Gives the shown readings real values before the first paint and the first tick, which
    // compares against them.
    refreshFromProcessorState();
}

MiddleBarComponent::~MiddleBarComponent() = default;

void MiddleBarComponent::updateLayout(const UlmosLayout::Metrics& newMetrics)
{
    metrics = newMetrics;
    resized();
}

void MiddleBarComponent::resized()
{
    // The content scale sizes shapes and the fit scale sizes text; every control here takes them
    // in that order.
    const auto u = metrics.contentScale;
    const auto fit = metrics.fitScale;
    modeControl.setBounds(toLocal(*this, metrics.modeSelector).toNearestInt());
    modeControl.setUniformScale(u, fit);
    swapToggle.setBounds(toLocal(*this, metrics.swapButton).toNearestInt());
    swapToggle.setUniformScale(u, fit);
    flipToggle.setBounds(toLocal(*this, metrics.flipButton).toNearestInt());
    flipToggle.setUniformScale(u, fit);
    side180Toggle.setBounds(toLocal(*this, metrics.side180Button).toNearestInt());
    side180Toggle.setUniformScale(u, fit);
}

void MiddleBarComponent::refreshFromProcessorState()
{
    modeControl.refreshFromProcessor();
    swapToggle.refreshFromProcessor();
    flipToggle.refreshFromProcessor();
    side180Toggle.refreshFromProcessor();
    // Takes over the readings without the thresholds of tickAnalyzers(), since everything is
    // repainted anyway.
    shownCorrelation = processor.engine.getCorrelation();
    shownBalanceDb = processor.engine.getBalanceDb();
    repaint();
}

// Meant to be called repeatedly. It compares against the values last shown, not last read, so a
// slow drift adds up until it is drawn: from a shown 0.500, readings of 0.501 and 0.5015 are
// skipped and 0.503 repaints.
void MiddleBarComponent::tickAnalyzers()
{
    const auto c = processor.engine.getCorrelation();
    const auto b = processor.engine.getBalanceDb();
    // The thresholds lie well below the last printed digit, 0.01 for correlation and 0.1 dB for
    // balance, so the texts keep up closely.
    if (std::abs(c - shownCorrelation) > 0.002f || std::abs(b - shownBalanceDb) > 0.02f)
    {
        // Both values are taken even if one moved, because the repainted area contains both bars
        // and both texts.
        shownCorrelation = c;
        shownBalanceDb = b;
        repaint(analyzerArea());
    }
}

// One source for the size, since analyzerArea() must measure the same font that paint() uses.
float MiddleBarComponent::valueTextSize() const { return std::max(22.0f * metrics.fitScale, 11.0f); }

// The correlation and balance bars with their value texts; the titles stay.
juce::Rectangle<int> MiddleBarComponent::analyzerArea() const
{
    // The outline width of 1.15 times the content scale has to match the one in paint(); a thicker
    // stroke there would leave stale pixels at the bar's edge.
    const auto valueFont = UlmosLookAndFeel::makeFont(valueTextSize(), false);
    const auto around = [&](Rect bar, Rect text) {
        return barInkArea(bar, 1.15f * metrics.contentScale)
            .getSmallestIntegerContainer()
            .getUnion(textInkArea(valueFont, valueTextArea(text)));
    };
    return around(toLocal(*this, metrics.correlationBar), toLocal(*this, metrics.correlationText))
        .getUnion(around(toLocal(*this, metrics.balanceBar), toLocal(*this, metrics.balanceText)));
}

void MiddleBarComponent::paint(juce::Graphics& g)
{
    using namespace UlmosMeterRenderers;
    // Draws from the shown values, never from the engine directly, so the picture matches what the
    // next tick compares against. The titles and value texts skip themselves when they lie outside
    // the clip, which makes a repaint from tickAnalyzers() cheap.
    const auto u = metrics.contentScale;
    const auto fit = metrics.fitScale;
    const auto local = [this](Rect r) { return toLocal(*this, r); };
    const auto titleSize = std::max(23.0f * fit, 11.5f);
    const auto valueSize = valueTextSize();
    const auto left = juce::Justification::centredLeft;
    const auto valueArea = valueTextArea;

    const auto modeSelector = local(metrics.modeSelector);
    const auto modePanel = local(metrics.modePanel);
    // The title takes its left edge from the control below it and its height from the panel, so
    // titles line up across the three panels when the panels share a top edge.
    drawText(g, "MODE", { modeSelector.getX(), modePanel.getY() + 24.0f * u, modeSelector.getWidth(), 30.0f * u },
             titleSize, true, UlmosColors::textWhite, left);

    const auto correlationPanel = local(metrics.correlationPanel);
    const auto correlationBar = local(metrics.correlationBar);
    drawText(g, "CORRELATION",
             { correlationBar.getX(), correlationPanel.getY() + 24.0f * u, correlationPanel.getWidth() - 40.0f * u,
               30.0f * u },
             titleSize, true, UlmosColors::textWhite, left);
    drawCorrelationMeterBar(g, correlationBar, shownCorrelation, u, 1.15f * u);
    drawText(g, formatCorrelationText(shownCorrelation), valueArea(local(metrics.correlationText)), valueSize, false,
             UlmosColors::textLight, left);

    const auto balancePanel = local(metrics.balancePanel);
    const auto balanceBar = local(metrics.balanceBar);
    drawText(g, "BALANCE",
             { balanceBar.getX(), balancePanel.getY() + 24.0f * u, balancePanel.getWidth() - 40.0f * u, 30.0f * u },
             titleSize, true, UlmosColors::textWhite, left);
    drawBalanceMeterBar(g, balanceBar, shownBalanceDb, u, 1.15f * u);
    drawText(g, formatBalanceText(shownBalanceDb), valueArea(local(metrics.balanceText)), valueSize, false,
             UlmosColors::textLight, left);
}

//==============================================================================
BottomBarComponent::BottomBarComponent(UlmosAudioProcessor& p)
    : processor(p),
      widthKnob(p, ParameterIds::width, widthKnobConfig()),
      outputKnob(p, ParameterIds::outputGain, outputKnobConfig()),
      inputLabelLeft("L"),
      inputLabelRight("R"),
      outputLabelLeft("L"),
      outputLabelRight("R")
{
    // As in the other sections, clicks here do not take the keyboard focus.
    setMouseClickGrabsKeyboardFocus(false);
    addAndMakeVisible(widthKnob);
    addAndMakeVisible(outputKnob);
    // The labels must be read before updateTextInk(), which measures them. The metrics are not
    // laid out yet, so updateLayout() measures again later.
    readLabels(inputLabelLeft, inputLabelRight, outputLabelLeft, outputLabelRight);
    updateTextInk();
    shownInput = processor.engine.getInputMeter();
    shownOutput = processor.engine.getOutputMeter();
    widthKnob.refreshFromProcessor();
    outputKnob.refreshFromProcessor();
    repaint();
}

BottomBarComponent::~BottomBarComponent() = default;

std::pair<juce::String, juce::String> BottomBarComponent::busLabelsFor(BusRepresentation representation)
{
    switch (representation)
    {
        case BusRepresentation::MidSide: return { "M", "S" };
        // The empty second label is what marks a bus as mono: paintMeterGroup() then draws a
        // single row.
        case BusRepresentation::Mono: return { "M", {} };
        case BusRepresentation::LeftRight: break;
    }
    return { "L", "R" };
}

float BottomBarComponent::meterToDb(float linear)
{
    // Zero and negative peaks are caught before the logarithm, which has no finite value for them.
    // 0.5 gives about -6.02 dB, and peaks above 1 are held at 0 dB.
    if (! std::isfinite(linear) || linear <= 0.0f)
        return -60.0f;
    return (float) juce::jlimit(-60.0, 0.0, 20.0 * std::log10((double) linear));
}

void BottomBarComponent::readLabels(juce::String& inLeft, juce::String& inRight, juce::String& outLeft,
                                    juce::String& outRight) const
{
    // Input and output are read separately because their representations can differ.
    std::tie(inLeft, inRight) = busLabelsFor(processor.engine.getActiveInRepresentation());
    std::tie(outLeft, outRight) = busLabelsFor(processor.engine.getActiveOutRepresentation());
}

void BottomBarComponent::updateLayout(const UlmosLayout::Metrics& newMetrics)
{
    metrics = newMetrics;
    placeKnob(widthKnob, metrics.widthDial, metrics.widthText);
    placeKnob(outputKnob, metrics.outputGainDial, metrics.outputGainText);
    // The ink areas depend on the metrics and labels but not on this component's position or size,
    // which is why resized() does not update them.
    updateTextInk();
}

void BottomBarComponent::resized()
{
    placeKnob(widthKnob, metrics.widthDial, metrics.widthText);
    placeKnob(outputKnob, metrics.outputGainDial, metrics.outputGainText);
}

// Splits the text area into a label above and a value below. With a height of 50 the label takes
// the top 20.5 and the value runs from 29.5 to 50, leaving a gap of 9 between them.
void BottomBarComponent::placeKnob(UlmosKnob& knob, Rect dialArea, Rect textArea)
{
    const auto u = metrics.contentScale;
    const auto dial = toLocal(*this, dialArea);
    const auto text = toLocal(*this, textArea);

    // The whole text area goes into the bounds, so the label and value slots cut from it always
    // fit.
    const auto bounds = integerContainer(grownNonNegative(unionOf({ dial, text }), 3.0f * u, 2.0f * u));
    knob.setBounds(bounds);

    const Rect labelArea(text.getX(), text.getY(), text.getWidth(), std::max(0.41f * text.getHeight(), 0.0f));
    const auto valueTop = text.getY() + 0.59f * text.getHeight();
    const Rect valueArea(text.getX(), valueTop, text.getWidth(), std::max(text.getBottom() - valueTop, 0.0f));

    // The slots are relative to the knob's whole-pixel position and keep their fractions.
    const auto offset = bounds.getPosition().toFloat();
    knob.setSlotGeometry(dial - offset, valueArea - offset, labelArea - offset, u, metrics.fitScale);
}

void BottomBarComponent::refreshFromProcessorState()
{
    readLabels(inputLabelLeft, inputLabelRight, outputLabelLeft, outputLabelRight);
    // Must follow readLabels(), as new labels can cover a different area.
    updateTextInk();
    shownInput = processor.engine.getInputMeter();
    shownOutput = processor.engine.getOutputMeter();
    widthKnob.refreshFromProcessor();
    outputKnob.refreshFromProcessor();
    repaint();
}

// Reads everything first, works out what changed, stores it, and then picks the smallest repaint
// that will do. Nothing is repainted while labels, clip flags and levels stay put.
void BottomBarComponent::tickMeters()
{
    juce::String inLeft, inRight, outLeft, outRight;
    readLabels(inLeft, inRight, outLeft, outRight);
    const auto input = processor.engine.getInputMeter();
    const auto output = processor.engine.getOutputMeter();

    const auto labelsChanged = inLeft != inputLabelLeft || inRight != inputLabelRight || outLeft != outputLabelLeft
                               || outRight != outputLabelRight;
    const auto clipChanged = input.clipLeft != shownInput.clipLeft || input.clipRight != shownInput.clipRight
                             || output.clipLeft != shownOutput.clipLeft || output.clipRight != shownOutput.clipRight;

    // Levels are compared in dB because the bars are drawn on a dB scale. From 0.5 to 0.51 is
    // about 0.17 dB and repaints; from 0.0005 to 0.0001 both ends are held at -60 dB and nothing
    // happens.
    const auto moved = [](float now, float shown) { return std::abs(meterToDb(now) - meterToDb(shown)) > 0.05f; };
    const auto levelChanged = moved(input.peakLeft, shownInput.peakLeft) || moved(input.peakRight, shownInput.peakRight)
                              || moved(output.peakLeft, shownOutput.peakLeft)
                              || moved(output.peakRight, shownOutput.peakRight);

    // Stored before the branches below because updateTextInk() reads the label members.
    inputLabelLeft = inLeft;
    inputLabelRight = inRight;
    outputLabelLeft = outLeft;
    outputLabelRight = outRight;
    shownInput = input;
    shownOutput = output;

    // A new label can mean a row appearing or vanishing, so the whole bar is repainted and the ink
    // measured again.
    if (labelsChanged)
    {
        updateTextInk();
        repaint();
    }
    else if (clipChanged || levelChanged)
    {
        repaint(meterBarsArea(metrics.inputMeters));
        repaint(meterBarsArea(metrics.outputMeters));
    }
}

// The one or two bars of a meter group, with their outlines; labels and scale stay.
juce::Rectangle<int> BottomBarComponent::meterBarsArea(Rect meters) const
{
    const auto u = metrics.contentScale;
    const auto m = toLocal(*this, meters);
    // The height is the second row's offset plus a bar's height, 48 pixels at a scale of 1. It
    // covers two rows even for mono, and its numbers must follow those in paintMeterGroup().
    return barInkArea({ m.getX(), m.getY(), m.getWidth(), 29.0f * u + 19.0f * u }, 1.15f * u)
        .getSmallestIntegerContainer();
}

// A click on a meter group clears that group's clip indicators.
void BottomBarComponent::mouseDown(const juce::MouseEvent& event)
{
    const auto p = event.position;
    const auto hits = [this, p](Rect meters) {
        const auto m = toLocal(*this, meters);
        // The target is 4 pixels larger on each side, a fixed margin that does not shrink with the
        // scale.
        const Rect area(m.getX() - 4.0f, m.getY() - 4.0f, std::max(m.getWidth() + 8.0f, 0.0f),
                        std::max(m.getHeight() + 8.0f, 0.0f));
        return area.contains(p);
    };

    // The input group is tested first and would win if the enlarged areas overlapped.
    if (hits(metrics.inputMeters))
    {
        processor.engine.requestInputClipReset();
        // Clearing the shown flags removes the red blocks without waiting for the engine. If the
        // engine still reports clipping at the next tick, they return.
        shownInput.clipLeft = shownInput.clipRight = false;
        repaint();
    }
    else if (hits(metrics.outputMeters))
    {
        processor.engine.requestOutputClipReset();
        shownOutput.clipLeft = shownOutput.clipRight = false;
        repaint();
    }
}

void BottomBarComponent::paint(juce::Graphics& g)
{
    // The group number selects the entry of textInk, so 0 must stay the input and 1 the output, as
    // in updateTextInk().
    paintMeterGroup(g, 0, toLocal(*this, metrics.inputTitle), toLocal(*this, metrics.inputMeters), "IN", inputLabelLeft,
                    inputLabelRight, shownInput);
    paintMeterGroup(g, 1, toLocal(*this, metrics.outputTitle), toLocal(*this, metrics.outputMeters), "OUT",
                    outputLabelLeft, outputLabelRight, shownOutput);
}

namespace
{
// These seven texts name the same levels, in the same order, as the table in
// mapDbToMeterFraction(); changing one without the other would mislabel the bars.
const char* const kScaleTexts[] = { "-60", "-48", "-36", "-24", "-12", "-6", "0" };
const juce::Justification kLabelJustification = juce::Justification::centredRight;
} // namespace

// The two sizes are shared by measuring and painting; if they differed, the ink areas would no
// longer match the drawn text.
float BottomBarComponent::labelTextSize() const { return std::max(20.0f * metrics.fitScale, 10.5f); }
float BottomBarComponent::scaleTextSize() const { return std::max(19.5f * metrics.fitScale, 10.0f); }

// Works in whichever coordinates the meters are given: updateTextInk() passes the main
// component's, paintMeterGroup() local ones. The box ends 10 units left of the bar, and row 1 lies
// 29 units below row 0.
juce::Rectangle<float> BottomBarComponent::labelBox(Rect meters, int row) const
{
    const auto u = metrics.contentScale;
    return { meters.getX() - 32.0f * u, meters.getY() + (float) row * 29.0f * u, 22.0f * u, 19.0f * u };
}

// Centres a box of 48 units on tick k. With meters at x 100, width 300 and a scale of 1, k = 3 is
// centred on 250 and spans 226 to 274. The top at 50 units clears the second row, which ends at
// 48.
juce::Rectangle<float> BottomBarComponent::scaleBox(Rect meters, int k) const
{
    const auto u = metrics.contentScale;
    return { meters.getX() + ((float) k / 6.0f) * meters.getWidth() - 24.0f * u, meters.getY() + 50.0f * u, 48.0f * u,
             24.0f * u };
}

// Where the row labels and the scale of each group put ink (in the main component's
// coordinates, as the layout), so that a repaint of the bars alone lays out none of them.
void BottomBarComponent::updateTextInk()
{
    // Regular weight, as paintMeterGroup() draws both kinds of text; bold glyphs would cover more.
    const auto labelFont = UlmosLookAndFeel::makeFont(labelTextSize(), false);
    const auto scaleFont = UlmosLookAndFeel::makeFont(scaleTextSize(), false);
    const Rect groups[] = { metrics.inputMeters, metrics.outputMeters };
    // Indexed by group and row, in the same order as the groups above.
    const juce::String* labels[2][2] = { { &inputLabelLeft, &inputLabelRight },
                                         { &outputLabelLeft, &outputLabelRight } };
    for (int group = 0; group < 2; ++group)
    {
        auto& ink = textInk[(size_t) group];
        // Cleared first because the unions below only grow, and areas from an earlier layout would
        // remain.
        ink = {};
        // The empty second label of a mono bus adds nothing here.
        for (int row = 0; row < 2; ++row)
            ink.labels = ink.labels.getUnion(
                glyphInkArea(labelFont, *labels[group][row], labelBox(groups[group], row), kLabelJustification));
        for (int k = 0; k <= 6; ++k)
            ink.scale = ink.scale.getUnion(
                glyphInkArea(scaleFont, kScaleTexts[k], scaleBox(groups[group], k), juce::Justification::centred));
    }
}

// Paints one group: title, row labels, one or two bars, and the scale. The meters rectangle is
// local, while the stored ink is not, so the ink is shifted before it is tested.
void BottomBarComponent::paintMeterGroup(juce::Graphics& g, int group, Rect title, Rect meters,
                                         const juce::String& titleText, const juce::String& leftLabel,
                                         const juce::String& rightLabel, const MeterSnapshot& snapshot) const
{
    using namespace UlmosMeterRenderers;
    const auto u = metrics.contentScale;
    const auto fit = metrics.fitScale;
    const auto rowHeight = 19.0f * u;
    const auto secondRowY = meters.getY() + 29.0f * u;
    const auto twoRows = rightLabel.isNotEmpty();
    // Subtracting this component's position brings the ink into local coordinates, the same
    // conversion toLocal() makes.
    const auto offset = -getPosition();
    const auto& ink = textInk[(size_t) group];

    drawText(g, titleText,
             { title.getX() - 4.0f, title.getY() - 2.0f, std::max(title.getWidth() + 8.0f, 0.0f),
               std::max(title.getHeight() + 4.0f, 0.0f) },
             std::max(24.0f * fit, 12.0f), true, UlmosColors::textWhite, juce::Justification::centredLeft);

    // When only the bars are being repainted, this test fails and the labels cost neither a font
    // nor a layout.
    if (g.clipRegionIntersects(ink.labels + offset))
    {
        drawText(g, leftLabel, labelBox(meters, 0), labelTextSize(), false, UlmosColors::textLight,
                 kLabelJustification);
        if (twoRows)
            drawText(g, rightLabel, labelBox(meters, 1), labelTextSize(), false, UlmosColors::textLight,
                     kLabelJustification);
    }

    // The peak goes from linear to dB to a fraction of the bar: 0.5 is about -6.02 dB and fills
    // just under five sixths.
    drawPeakMeterBar(g, { meters.getX(), meters.getY(), meters.getWidth(), rowHeight },
                     mapDbToMeterFraction(meterToDb(snapshot.peakLeft)), snapshot.clipLeft, u, 1.15f * u);
    if (twoRows)
        drawPeakMeterBar(g, { meters.getX(), secondRowY, meters.getWidth(), rowHeight },
                         mapDbToMeterFraction(meterToDb(snapshot.peakRight)), snapshot.clipRight, u, 1.15f * u);

    // The scale stays at the same height for mono, since scaleBox() does not depend on the number
    // of rows.
    if (g.clipRegionIntersects(ink.scale + offset))
        for (int k = 0; k <= 6; ++k)
            drawText(g, kScaleTexts[k], scaleBox(meters, k), scaleTextSize(), false, juce::Colour(0xffc4d2e0u),
                     juce::Justification::centred);
}
} // namespace Dorveko
