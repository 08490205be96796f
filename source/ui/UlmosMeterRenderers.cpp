/*
 * Draws the pill-shaped peak, correlation and balance bars and turns readings into the positions
 * and texts shown with them. A bar is built by drawBarFrame, which paints the background, runs the
 * caller's content clipped to the pill and strokes the outline last. The two centre-zero bars
 * share one fill routine, while the peak bar expects a fraction that mapDbToMeterFraction has
 * already placed on the dB scale. Nothing is kept between calls, and non-finite readings count as
 * zero or as the bottom of the scale.
 */
#include "UlmosMeterRenderers.h"

#include "UlmosLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace Dorveko
{
namespace UlmosMeterRenderers
{
namespace
{
const juce::Colour kPeakDeep { 0xff0058e6u };
const juce::Colour kPeakMid { 0xff0192ffu };
const juce::Colour kPeakTop { 0xff02e0ffu };
const juce::Colour kPeakHighlight { 0xff80f4ffu };
const juce::Colour kClipBlock { 0xffff3b5cu };
const juce::Colour kClipOutline { 0xffff526fu };
const juce::Colour kPositiveStart { 0xff0062ffu };
const juce::Colour kCorrelationEnd { 0xff02e0ffu };
const juce::Colour kNegativeStart { 0xffff3855u };
const juce::Colour kNegativeEnd { 0xffff8a3du };
const juce::Colour kBalanceEnd { 0xff01cffau };

// NaN has to be caught before jlimit: both of its comparisons are false for NaN, so it would pass
// through and become a rectangle's width. Infinities also become 0 and show an empty bar, not a
// full one.
float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Halves away from zero; never a negative zero.
float roundHalfAway(float v) { return std::round(v) + 0.0f; }

// Background pill, clipped content, outline.
template <typename Content>
void drawBarFrame(juce::Graphics& g, juce::Rectangle<float> area, float outlineThickness, juce::Colour outline,
                  Content&& content)
{
    const float radius = area.getHeight() * 0.5f;
    g.setColour(UlmosColors::pillBackground);
    g.fillRoundedRectangle(area, radius);

    {
        // The saved state ends the clip at the closing brace. The outline is stroked after that
        // because half its width lies outside the pill and would otherwise be cut off.
        juce::Graphics::ScopedSaveState saved(g);
        juce::Path shape;
        shape.addRoundedRectangle(area, radius);
        g.reduceClipRegion(shape);
        content();
    }

    g.setColour(outline);
    g.drawRoundedRectangle(area, radius, outlineThickness);
}

void fillGradient(juce::Graphics& g, juce::Colour from, juce::Point<float> fromPoint, juce::Colour to,
                  juce::Point<float> toPoint, juce::Rectangle<float> fill)
{
    g.setGradientFill(juce::ColourGradient(from, fromPoint, to, toPoint, false));
    g.fillRect(fill);
}

void drawCentreLine(juce::Graphics& g, juce::Rectangle<float> area, float scale)
{
    const float cx = area.getCentreX();
    g.setColour(UlmosColors::textLight.withAlpha(0.45f));
    g.drawLine(cx, area.getY(), cx, area.getBottom(), std::max(1.3f * scale, 1.0f));
}

// A centre-zero fill of v in -1 .. 1, from the centre towards the tip.
void drawCentreZeroFill(juce::Graphics& g, juce::Rectangle<float> area, float v, juce::Colour positiveCentre,
                        juce::Colour positiveTip, juce::Colour negativeTip, juce::Colour negativeCentre)
{
    const float cx = area.getCentreX(), cy = area.getCentreY();
    const float half = area.getWidth() * 0.5f;
    // The small dead zone around zero avoids a gradient whose two end points coincide. The
    // gradient spans just the fill, so the tip colour sits at the tip whatever the length.
    if (v > 0.0001f)
    {
        const float length = v * half;
        fillGradient(g, positiveCentre, { cx, cy }, positiveTip, { cx + length, cy },
                     { cx, area.getY(), length, area.getHeight() });
    }
    else if (v < -0.0001f)
    {
        const float length = -v * half;
        // The rectangle starts at the tip and grows right to the centre, which keeps its width
        // positive; the colours therefore go in as tip first, centre second.
        fillGradient(g, negativeTip, { cx - length, cy }, negativeCentre, { cx, cy },
                     { cx - length, area.getY(), length, area.getHeight() });
    }
}
} // namespace

// Finds the scale segment that holds the level and interpolates inside it. For -9 dB the loop
// stops at i = 4 (-12 dB), the position is 4 + 3/6 = 4.5, and 4.5 / 6 gives 0.75.
float mapDbToMeterFraction(float db)
{
    static constexpr float kTickDb[7] = { -60.0f, -48.0f, -36.0f, -24.0f, -12.0f, -6.0f, 0.0f };

    if (! std::isfinite(db))
        return 0.0f;
    const float d = juce::jlimit(-60.0f, 0.0f, db);
    if (d <= -60.0f)
        return 0.0f;

    // Stopping at 5 keeps i + 1 inside the seven-entry table; 0 dB ends in the last segment with
    // position 6, hence 1.0.
    int i = 0;
    while (i < 5 && d > kTickDb[i + 1])
        ++i;
    const float position = float(i) + (d - kTickDb[i]) / (kTickDb[i + 1] - kTickDb[i]);
    return juce::jlimit(0.0f, 1.0f, position / 6.0f);
}

void drawPeakMeterBar(juce::Graphics& g, juce::Rectangle<float> area, float fraction, bool clipped, float scale,
                      float outlineThickness)
{
    drawBarFrame(g, area, outlineThickness, clipped ? kClipOutline : UlmosColors::slotOutline, [&] {
        const float width = juce::jlimit(0.0f, 1.0f, finiteOrZero(fraction)) * area.getWidth();
        // Fills of three quarters of a pixel or less are left out.
        if (width > 0.75f)
        {
            const float cy = area.getCentreY();
            // The gradient runs over the whole bar, not the fill, so a given level has the same
            // colour however far the bar is filled.
            juce::ColourGradient gradient(kPeakDeep, { area.getX(), cy }, kPeakTop, { area.getRight(), cy }, false);
            gradient.addColour(0.65, kPeakMid);
            g.setGradientFill(gradient);
            g.fillRect(area.withWidth(width));

            // The bright cap at the fill's tip is never wider than the fill: at scale 1 it is 5
            // pixels, but a fill of 3 pixels gets a cap of 3.
            const float cap = std::min(std::max(5.0f * scale, 2.0f), width);
            g.setColour(kPeakHighlight.withAlpha(0.32f));
            g.fillRect(juce::Rectangle<float>(area.getX() + width - cap, area.getY(), cap, area.getHeight()));
        }

        if (clipped)
        {
            const float block = std::max(12.0f * scale, 8.0f);
            g.setColour(kClipBlock);
            g.fillRect(juce::Rectangle<float>(area.getRight() - block, area.getY(), block, area.getHeight()));
        }

        // Drawn after the fill and clip block so the ticks stay visible over both. The five lines
        // at sixths of the width match the equal steps of mapDbToMeterFraction, from -48 to -6 dB.
        g.setColour(UlmosColors::windowBackground.withAlpha(0.65f));
        const float tickThickness = std::max(1.3f * scale, 1.0f);
        for (int k = 1; k <= 5; ++k)
        {
            const float x = area.getX() + float(k) / 6.0f * area.getWidth();
            g.drawLine(x, area.getY(), x, area.getBottom(), tickThickness);
        }
    });
}

void drawCorrelationMeterBar(juce::Graphics& g, juce::Rectangle<float> area, float correlation, float scale,
                             float outlineThickness)
{
    drawBarFrame(g, area, outlineThickness, UlmosColors::slotOutline, [&] {
        const float half = area.getWidth() * 0.5f;
        // A faint tint marks the positive half even when the fill is on the other side or absent.
        g.setColour(UlmosColors::bluePrimary.withAlpha(0.08f));
        g.fillRect(juce::Rectangle<float>(area.getCentreX(), area.getY(), half, area.getHeight()));

        const float v = juce::jlimit(-1.0f, 1.0f, finiteOrZero(correlation));
        drawCentreZeroFill(g, area, v, kPositiveStart, kCorrelationEnd, kNegativeStart, kNegativeEnd);
        drawCentreLine(g, area, scale);
    });
}

void drawBalanceMeterBar(juce::Graphics& g, juce::Rectangle<float> area, float balanceDb, float scale,
                         float outlineThickness)
{
    drawBarFrame(g, area, outlineThickness, UlmosColors::slotOutline, [&] {
        // 24 dB reaches the end of a half, so 12 dB fills half of it and anything beyond 24 stays
        // at the end.
        const float v = juce::jlimit(-1.0f, 1.0f, finiteOrZero(balanceDb) / 24.0f);
        drawCentreZeroFill(g, area, v, kPositiveStart, kBalanceEnd, kBalanceEnd, kPositiveStart);
        drawCentreLine(g, area, scale);
    });
}

juce::String formatCorrelationText(float correlation)
{
    // Values that would round to zero get one fixed text, so the sign does not flicker around
    // zero. Otherwise 0.456 becomes 46 hundredths and reads "+0.46".
    if (! std::isfinite(correlation) || std::abs(correlation) < 0.005f)
        return "+0.00";
    const float hundredths = roundHalfAway(juce::jlimit(-100.0f, 100.0f, correlation * 100.0f));
    return (hundredths >= 0.0f ? "+" : "") + juce::String(double(hundredths) * 0.01, 2);
}

juce::String formatBalanceText(float balanceDb)
{
    if (! std::isfinite(balanceDb) || std::abs(balanceDb) < 0.05f)
        return "0.0 dB";
    // Beyond the bar's range the text says so instead of giving a number. Inside it, 3.26 becomes
    // 33 tenths and reads "+3.3 dB"; negative numbers bring their own sign.
    if (balanceDb < -24.05f)
        return "<-24 dB";
    if (balanceDb > 24.05f)
        return ">+24 dB";
    const float tenths = roundHalfAway(balanceDb * 10.0f);
    return (tenths > 0.0f ? "+" : "") + juce::String(double(tenths) * 0.1, 1) + " dB";
}
} // namespace UlmosMeterRenderers
} // namespace Dorveko
