#pragma once

#include <juce_core/juce_core.h>

namespace Dorveko::StrictNumber
{
// The whole trimmed text must be one finite number in the classic "C" notation,
// whatever locale the host has set.
bool tryParse(const juce::String& text, double& result);
} // namespace Dorveko::StrictNumber
