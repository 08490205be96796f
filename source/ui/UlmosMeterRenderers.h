#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Dorveko
{
// Stateless drawing and text functions of the editor's meters. `scale` is
// the layout's content scale, `outlineThickness` the stroke of the outline.
namespace UlmosMeterRenderers
{
// Position of a level on the peak bar's scale: -60, -48, -36, -24, -12, -6
// and 0 dB at equal steps; 0 .. 1.
float mapDbToMeterFraction(float db);

void drawPeakMeterBar(juce::Graphics& g, juce::Rectangle<float> area, float fraction, bool clipped, float scale,
                      float outlineThickness);
void drawCorrelationMeterBar(juce::Graphics& g, juce::Rectangle<float> area, float correlation, float scale,
                             float outlineThickness);
void drawBalanceMeterBar(juce::Graphics& g, juce::Rectangle<float> area, float balanceDb, float scale,
                         float outlineThickness);

juce::String formatCorrelationText(float correlation);
juce::String formatBalanceText(float balanceDb);
} // namespace UlmosMeterRenderers
} // namespace Dorveko
