/*
 * Converts parameter values to display text and typed text back to values, for decibels, pan and
 * percent. Parsing trims the text, removes the unit or side letter, hands the rest to the strict
 * number parser and clamps to the range given. A refused text returns false before result is
 * written, so a caller can preload result with a fallback.
 */
#include "processor/ParameterFormatting.h"
#include "processor/StrictNumber.h"

#include <cmath>

namespace Dorveko::ParameterFormatting
{
namespace
{
bool tryParseStrictNumber(const juce::String& text, float& result)
{
    double value = 0.0;
    if (! StrictNumber::tryParse(text, value))
        return false;

    result = static_cast<float>(value);
    return true;
}

bool parseClamped(const juce::String& text, float minValue, float maxValue, float& result)
{
    float value = 0.0f;
    if (! tryParseStrictNumber(text, value))
        return false;

    result = juce::jlimit(minValue, maxValue, value);
    return true;
}

// The match ignores case, so "db" also removes "dB": "-3 dB" becomes "-3". Text without the suffix
// comes back as it was.
juce::String dropSuffix(const juce::String& text, const juce::String& suffix)
{
    if (text.endsWithIgnoreCase(suffix))
        return text.dropLastCharacters(suffix.length()).trim();
    return text;
}

// Accepts the side letter before or after the number: "L 30" and "30L" give -30, "r30" gives 30.
// Without a letter the sign of the number decides.
bool tryParsePan(const juce::String& text, float minValue, float maxValue, float& result)
{
    const auto upper = text.toUpperCase().trim();
    // Tested before the side letters, because "CENTER" ends with R and would otherwise be taken as
    // a right position with no valid number.
    if (upper == "C" || upper == "CENTER" || upper == "CENTRE")
    {
        result = 0.0f;
        return true;
    }

    juce::String rest;
    float sign = 0.0f;
    if (upper.startsWith("L"))
        rest = upper.substring(1).trim(), sign = -1.0f;
    else if (upper.startsWith("R"))
        rest = upper.substring(1).trim(), sign = 1.0f;
    else if (upper.endsWith("L"))
        rest = upper.dropLastCharacters(1).trim(), sign = -1.0f;
    else if (upper.endsWith("R"))
        rest = upper.dropLastCharacters(1).trim(), sign = 1.0f;
    else
        return parseClamped(upper, minValue, maxValue, result);

    float magnitude = 0.0f;
    if (! tryParseStrictNumber(rest, magnitude))
        return false;

    // The letter alone sets the side, so a sign typed with it is dropped: "L -30" is still -30.
    result = juce::jlimit(minValue, maxValue, sign * std::abs(magnitude));
    return true;
}

juce::String formatDecibels(float x)
{
    // Values that would round to zero take this path, so -0.004 shows neither a minus sign nor a
    // plus.
    if (! std::isfinite(x) || std::abs(x) < 0.005f)
        return "0.00 dB";

    const float rounded = std::round(x * 100.0f) * 0.01f;
    return (rounded > 0.0f ? "+" : "") + juce::String(rounded, 2) + " dB";
}

juce::String formatPan(float v)
{
    // Rounded before the side is chosen, so 0.4 reads "C" and -30.4 reads "L 30".
    const int n = static_cast<int>(std::round(v));
    if (n == 0)
        return "C";
    return n < 0 ? "L " + juce::String(-n) : "R " + juce::String(n);
}
} // namespace

juce::String formatValue(ValueDisplayFormat format, float value)
{
    const float v = std::isfinite(value) ? value : 0.0f;

    switch (format)
    {
        case ValueDisplayFormat::Decibels: return formatDecibels(value);
        case ValueDisplayFormat::Pan: return formatPan(v);
        case ValueDisplayFormat::Percent: return juce::String(static_cast<int>(std::round(v))) + " %";
    }

    return juce::String(v, 2);
}

bool tryParseValue(ValueDisplayFormat format, const juce::String& text, float minValue, float maxValue, float& result)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;

    switch (format)
    {
        case ValueDisplayFormat::Decibels: return parseClamped(dropSuffix(trimmed, "db"), minValue, maxValue, result);
        case ValueDisplayFormat::Percent: return parseClamped(dropSuffix(trimmed, "%"), minValue, maxValue, result);
        case ValueDisplayFormat::Pan: return tryParsePan(trimmed, minValue, maxValue, result);
    }

    return false;
}

bool tryParseStrictFloat(const juce::String& text, float& result) { return tryParseStrictNumber(text, result); }
} // namespace Dorveko::ParameterFormatting
