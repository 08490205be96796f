#pragma once

#include <juce_core/juce_core.h>

namespace Dorveko
{
enum class ValueDisplayFormat : int
{
    Decibels = 0,
    Pan = 1,
    Percent = 2
};

namespace ParameterFormatting
{
juce::String formatValue(ValueDisplayFormat format, float value);

// On success writes the value clamped to minValue..maxValue; on failure leaves result untouched.
bool tryParseValue(ValueDisplayFormat format, const juce::String& text, float minValue, float maxValue, float& result);

// The whole trimmed text must be one finite number.
bool tryParseStrictFloat(const juce::String& text, float& result);
} // namespace ParameterFormatting
} // namespace Dorveko
