#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace Dorveko
{
/** A parameter id and its value in real units(dB, percent, pan -100..100,
    mode index, 0/1). */
struct ParameterValueEntry
{
    juce::String id;
    float value = 0.0f;
};

/** The values of a whole parameter set; schema version 0 marks values read
    from the older bare "Parameters" form. */
struct ParameterSnapshot
{
    int schemaVersion = 1;
    std::vector<ParameterValueEntry> values;
};
} // namespace Dorveko
