#pragma once

#include "processor/ParameterDescriptor.h"
#include "processor/SessionTypes.h"
#include "processor/XmlReader.h"
#include "state/PresetRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace Dorveko
{
/** What the host state stores beside the parameter values. */
struct SessionMetadata
{
    int schemaVersion = 1;
    bool linkActive = false;
    juce::String presetName { "Default" };
    PresetSource presetSource = PresetSource::Default;
    bool presetDirty = false;
};

namespace StateSerialization
{
inline const juce::Identifier kSessionRootTag { "ULMOSSession" };
inline const juce::Identifier kParamsChildTag { "Parameters" };
inline const juce::Identifier kParamNodeTag { "PARAM" };
inline const juce::Identifier kIdProp { "id" };
inline const juce::Identifier kValueProp { "value" };
inline const juce::Identifier kSchemaVersionProp { "schemaVersion" };
inline const juce::Identifier kLinkActiveProp { "linkActive" };
inline const juce::Identifier kPresetNameProp { "presetName" };
inline const juce::Identifier kPresetSourceProp { "presetSource" };
inline const juce::Identifier kPresetDirtyProp { "presetDirty" };

/** The longest preset name (UTF-8 bytes) a session tree may carry: any name a preset
    file can hold. Saved again, each byte grows to at most 6 ("&quot;"), so a state block
    that was read is always written within XmlReader::maximumStateBlockSize. */
constexpr std::size_t maximumPresetNameSize = XmlReader::maximumFileSize;
static_assert(6 * maximumPresetNameSize + (64 << 10) <= XmlReader::maximumStateBlockSize);

/** The session tree "ULMOSSession" of the live values and the metadata. */
juce::ValueTree buildSessionValueTree(const juce::AudioProcessorValueTreeState& parameterTree,
                                      const std::vector<ParameterDescriptor>& descriptors,
                                      const SessionMetadata& metadata);

/** Reads a session tree or the older bare "Parameters" tree; a preset name longer
    than maximumPresetNameSize refuses it. Only when it returns true are snapshot and
    metadata replaced. */
bool parseSessionValueTree(const juce::ValueTree& tree, const std::vector<ParameterDescriptor>& descriptors,
                           ParameterSnapshot& snapshot, SessionMetadata& metadata);

/** One entry per descriptor, in table order, with the live value. */
ParameterSnapshot captureLiveSnapshot(const juce::AudioProcessorValueTreeState& parameterTree,
                                      const std::vector<ParameterDescriptor>& descriptors);

/** Sets every parameter of the table from the snapshot(or its default),
    telling the host and the parameter listeners. */
void applySnapshotNotifyingHost(juce::AudioProcessorValueTreeState& parameterTree,
                                const std::vector<ParameterDescriptor>& descriptors, const ParameterSnapshot& snapshot);

/** Sets every parameter of the table from the snapshot(or its default)
    without telling anyone; the raw values follow so the audio thread sees
    the change. */
void applySnapshotSilent(juce::AudioProcessorValueTreeState& parameterTree,
                         const std::vector<ParameterDescriptor>& descriptors, const ParameterSnapshot& snapshot);

/** Numbers and bools as they are; text only when the whole trimmed text is a
    number in the classic locale. Only finite results are accepted. */
bool tryParseStrictDouble(const juce::var& value, double& out);

/** Bools and numbers as they are; the texts 1/true/yes and 0/false/no in any
    case; anything else gives the fallback. */
bool parseBoolVar(const juce::var& value, bool fallback);
} // namespace StateSerialization
} // namespace Dorveko
