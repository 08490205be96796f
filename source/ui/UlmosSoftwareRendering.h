#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Dorveko::UlmosSoftwareRendering
{
// Whether the software renderer draws into an ARGB image.
bool rendersIntoArgb(juce::Graphics& g);

// An opaque ARGB copy of an RGB image: what drawing the RGB image onto an ARGB target
// writes, pixel for pixel.
juce::Image opaqueArgbCopy(const juce::Image& rgb);

// Draws the part `area` of an opaque image at the same place in component coordinates,
// as Graphics::drawImage does, copying whole rows where the clip covers them fully. It
// draws only what it can draw exactly: the software renderer, no transform beyond a
// translation, full opacity and an image of the target's pixel format, ARGB. Returns
// false, having drawn nothing, otherwise.
bool drawOpaqueImagePart(juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area);
} // namespace Dorveko::UlmosSoftwareRendering
