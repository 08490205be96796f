/*
 * Builds the active preset's display name and the two outcomes of a preset operation, a success
 * carrying an empty message.
 */
#include "state/PresetRecords.h"

namespace Dorveko
{
juce::String PresetMetadata::getDisplayName() const
{
    const bool modified = dirty.load();

    // A modified unnamed preset shows "Custom"; a modified "Lead" shows "Lead *".
    if (name.isEmpty())
        return modified ? "Custom" : "Default";

    return modified ? name + " *" : name;
}

PresetOperationResult PresetOperationResult::success(const juce::File& file) { return { true, {}, file }; }

PresetOperationResult PresetOperationResult::failure(const juce::String& message, const juce::File& file)
{
    return { false, message, file };
}
} // namespace Dorveko
