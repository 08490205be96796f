#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Dorveko
{
struct UlmosKnobConfig;

// The stateless painter of the knobs' dial.
class UlmosKnobLookAndFeel
{
public:
    static void drawRotaryDial(juce::Graphics& g, juce::Rectangle<float> bounds, float normalisedValue,
                               const UlmosKnobConfig& config, float scale, bool hovered, bool dragging, bool focused,
                               bool enabled);
};
} // namespace Dorveko
