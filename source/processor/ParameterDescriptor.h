#pragma once

#include <juce_core/juce_core.h>

namespace Dorveko
{
// One row of the parameter table, in real units.
struct ParameterDescriptor
{
    juce::String id;
    float defaultValue = 0.0f;
    float minValue = 0.0f;
    float maxValue = 1.0f;
};
} // namespace Dorveko
