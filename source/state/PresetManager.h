#pragma once

#include "processor/ParameterDescriptor.h"
#include "state/PresetRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace Dorveko
{
class ParameterUndoController;

/** Factory and user presets, the preset files and the active preset. */
class PresetManager
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onPresetStateChanged() = 0;
    };

    /** One row of the combined preset list. */
    struct OrderedPresetEntry
    {
        PresetSource source = PresetSource::Default;
        juce::String name;
        int factoryIndex = -1;
    };

    static inline const juce::Identifier kPresetRootTag { "ULMOSPreset" };
    static inline const juce::Identifier kFormatVerProp { "formatVersion" };
    static inline const juce::Identifier kNameProp { "name" };
    static inline const juce::Identifier kAuthorProp { "author" };
    static inline const juce::Identifier kDescriptionProp { "description" };

    PresetManager(juce::AudioProcessorValueTreeState& parameterTree,
                   std::vector<ParameterDescriptor> descriptors,
                   juce::String companyName,
                   juce::String productName,
                   juce::String fileExtension,
                   juce::File userFolderOverride);
    ~PresetManager();

    /** Writes the definition as a preset file through a temporary file beside
        the target, so the target keeps its old content or gets the whole new one. */
    PresetOperationResult writePresetFileAtomic(const juce::File& target,
                                                 const PresetDefinition& definition,
                                                 bool overwrite) const;

    /** Reads and checks a preset file; out is written only on success. */
    PresetOperationResult validateAndParsePresetFile(const juce::File& file,
                                                      PresetDefinition& out) const;

    juce::AudioProcessorValueTreeState& parameterTree;
    std::vector<ParameterDescriptor> descriptors;
    juce::String companyName;
    juce::String productName;
    juce::String fileExtension;
    juce::File userFolderOverride;
    ParameterUndoController* undoController = nullptr;
    std::vector<PresetDefinition> factoryPresets;
    int activeFactoryIndex = 0;
    PresetMetadata activeMetadata { "Default", PresetSource::Default, false };
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;

private:
    JUCE_DECLARE_NON_COPYABLE(PresetManager)
};
} // namespace Dorveko
