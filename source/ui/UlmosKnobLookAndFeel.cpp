/*
 * Paints a knob's dial from its arguments alone, keeping nothing between calls. A geometry table
 * chosen by dial size is scaled to the bounds, and the value becomes one angle that both the lit
 * arc and the pointer use, so the two agree. Painting runs from back to front: focus ring, track,
 * lit arc, shadow, body, cap and pointer.
 */
#include "ui/UlmosKnobLookAndFeel.h"

#include "ui/UlmosKnob.h"
#include "ui/UlmosLookAndFeel.h"

#include <cmath>

namespace Dorveko
{
namespace
{
// Radii and widths in design units, where designRadius maps to half the shorter side of the
// bounds. The large dial draws at factor 1 in a 228 pixel square and at 0.5 in a 114 pixel one.
struct DialGeometry
{
    float designRadius, trackRadius, trackThickness, bodyRadius, capRadius, pointerOuter, pointerInner, pointerWidth;
};

constexpr DialGeometry largeGeometry { 114.0f, 105.5f, 11.0f, 90.0f, 80.0f, 70.0f, 35.0f, 3.2f };
constexpr DialGeometry smallGeometry { 78.0f, 68.5f, 7.0f, 56.0f, 50.0f, 43.0f, 20.0f, 2.4f };

// Angles are radians clockwise from twelve o'clock, as addCentredArc takes them. They run past 2
// pi so that the sweep rises without a wrap at the top: value 0.5 gives 3.927 + 2.356 = 6.283,
// which is topCentre.
constexpr float sweepStart = 3.926991f; // 5 pi / 4, lower left
constexpr float sweepEnd = 8.63938f;    // 11 pi / 4, lower right
constexpr float sweepLength = 4.712389f;
constexpr float topCentre = 6.2831855f;

void strokeArc(juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to, float width)
{
    juce::Path arc;
    arc.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    g.strokePath(arc, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Rectangle<float> circleAround(juce::Point<float> centre, float radius)
{
    return { centre.x - radius, centre.y - radius, radius * 2.0f, radius * 2.0f };
}
} // namespace

void UlmosKnobLookAndFeel::drawRotaryDial(juce::Graphics& g, juce::Rectangle<float> bounds, float normalisedValue,
                                          const UlmosKnobConfig& config, float scale, bool hovered, bool dragging,
                                          bool focused, bool enabled)
{
    // A NaN would pass through jlimit below and spoil the angle, so the dial shows its middle
    // position instead.
    if (! std::isfinite(normalisedValue))
        normalisedValue = 0.5f;
    if (std::min(bounds.getWidth(), bounds.getHeight()) <= 6.0f)
        return;

    const auto& geo = config.largeDial ? largeGeometry : smallGeometry;
    const auto u = (std::min(bounds.getWidth(), bounds.getHeight()) * 0.5f) / geo.designRadius;
    const auto centre = bounds.getCentre();
    const auto e = enabled ? 1.0f : 0.48f;
    const auto trackWidth = geo.trackThickness * u;
    // A stroke spreads to both sides of its radius, so half the width comes off to put the outer
    // edge at trackRadius: 105.5 - 5.5 = 100 for the large dial at factor 1.
    const auto arcRadius = geo.trackRadius * u - trackWidth * 0.5f;

    if (focused && enabled)
    {
        g.setColour(UlmosColors::cyanHighlight.withAlpha(0.3f));
        g.drawEllipse(circleAround(centre, geo.trackRadius * u + std::max(2.0f * scale, 1.0f)),
                      std::max(1.2f * scale, 1.0f));
    }

    g.setColour(juce::Colour(0xff10263au).withAlpha(e));
    strokeArc(g, centre, arcRadius, sweepStart, sweepEnd, trackWidth);

    const auto v = juce::jlimit(0.0f, 1.0f, normalisedValue);
    const auto theta = sweepStart + sweepLength * v;

    if (enabled)
    {
        float from = sweepStart, to = theta;
        bool drawArc = v > 0.001f;
        if (config.arcMode == 1)
        {
            // Keeps from at or below to on either side of the centre. Value 0.25 gives theta
            // 5.105, so the arc runs from 5.105 to 6.283; at the centre itself no arc is drawn.
            from = std::min(theta, topCentre);
            to = std::max(theta, topCentre);
            drawArc = to - from > 0.002f;
        }

        if (drawArc)
        {
            g.setColour(UlmosColors::bluePrimary.withAlpha(0.28f));
            strokeArc(g, centre, arcRadius, from, to, 2.1f * trackWidth);
            g.setColour(juce::Colour(0xff0268ffu));
            strokeArc(g, centre, arcRadius, from, to, trackWidth);
        }
    }

    const auto body = geo.bodyRadius * u;
    if (body <= 4.0f)
        return;

    g.setColour(juce::Colours::black.withAlpha(0.11f * e));
    // The largest, lowest disc comes first. The translucent discs overlap, so the shadow darkens
    // towards the body.
    for (int k = 4; k >= 1; --k)
        g.fillEllipse(
            circleAround(centre.translated(0.0f, body * 0.025f * (float) k), body * (1.0f + 0.032f * (float) k)));

    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff0b2236u).withAlpha(e), centre.x, centre.y - body,
                                           juce::Colour(0xff041220u).withAlpha(e), centre.x, centre.y + body, false));
    g.fillEllipse(circleAround(centre, body));
    if ((hovered || dragging) && enabled)
        g.setColour(UlmosColors::bluePrimary.withAlpha(0.7f));
    else
        g.setColour(juce::Colour(0xff18334cu).withAlpha(enabled ? 1.0f : 0.48f));
    g.drawEllipse(circleAround(centre, body), std::max(0.018f * body, 1.0f));

    const auto cap = geo.capRadius * u;
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff0d2336u).withAlpha(e), centre.x, centre.y - 0.6f * cap,
                                           juce::Colour(0xff071828u).withAlpha(e), centre.x, centre.y + cap, false));
    g.fillEllipse(circleAround(centre, cap));
    g.setColour(juce::Colour(0xff163048u).withAlpha(e));
    g.drawEllipse(circleAround(centre, cap), std::max(0.014f * body, 1.0f));

    const auto w = std::max(geo.pointerWidth * u, 1.8f);
    juce::Path pointer;
    // Built upright around the origin with its tip at negative y, so that rotating by theta turns
    // it clockwise from the top, as the arc does.
    pointer.addRoundedRectangle(-w * 0.5f, -geo.pointerOuter * u, w, (geo.pointerOuter - geo.pointerInner) * u,
                                0.45f * w);
    pointer.applyTransform(juce::AffineTransform::rotation(theta).translated(centre));
    g.setColour(enabled ? UlmosColors::textWhite : UlmosColors::textDim);
    g.fillPath(pointer);
}
} // namespace Dorveko
