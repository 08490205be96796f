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
        juce::File file; // the listed file of a user entry; empty for built-in ones
    };

    static inline const juce::Identifier kPresetRootTag { "ULMOSPreset" };
    static inline const juce::Identifier kFormatVerProp { "formatVersion" };
    static inline const juce::Identifier kNameProp { "name" };
    static inline const juce::Identifier kAuthorProp { "author" };
    static inline const juce::Identifier kDescriptionProp { "description" };

    PresetManager(juce::AudioProcessorValueTreeState& parameterTree, std::vector<ParameterDescriptor> descriptors,
                  juce::String companyName, juce::String productName, juce::String fileExtension,
                  juce::File userFolderOverride);
    ~PresetManager();

    void setFactoryPresets(std::vector<PresetDefinition> presets);

    juce::File getUserPresetsDirectory() const;
    static bool isSafePresetName(const juce::String& name);

    int resolveFactoryIndexFromMetadata() const;
    void setActiveMetadata(const PresetMetadata& metadata, int factoryIndex);

    /** Safe from any thread: only the first change of a clean preset notifies. */
    void markModifiedIfClean();

    std::vector<OrderedPresetEntry> getOrderedPresetEntries() const;
    std::vector<juce::String> listUserPresetNames() const;

    PresetOperationResult loadPresetEntry(const OrderedPresetEntry& entry);
    PresetOperationResult loadUserPreset(const juce::String& name);
    PresetOperationResult loadFactoryPreset(int index);
    PresetOperationResult navigateNextPreset();
    PresetOperationResult navigatePreviousPreset();

    PresetOperationResult saveUserPreset(const juce::String& name, bool overwrite, const juce::String& author,
                                         const juce::String& description);
    PresetOperationResult deleteUserPreset(const juce::String& name);
    PresetOperationResult exportPreset(const juce::File& target, const juce::String& name, bool overwrite,
                                       const juce::String& author, const juce::String& description) const;
    PresetOperationResult importPreset(const juce::File& file);

    /** Writes the definition as a preset file through a temporary file beside
        the target, so the target keeps its old content or gets the whole new one.
        The temporary file's name never ends in a preset extension. */
    PresetOperationResult writePresetFileAtomic(const juce::File& target, const PresetDefinition& definition,
                                                bool overwrite) const;

    /** Reads and checks a preset file; out is written only on success. */
    PresetOperationResult validateAndParsePresetFile(const juce::File& file, PresetDefinition& out) const;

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
    PresetOperationResult applyLoadedPreset(const PresetDefinition& definition, PresetSource source, int factoryIndex,
                                            const juce::File& userFile = {});
    std::vector<OrderedPresetEntry> listUserPresetEntries() const;
    void notifyListeners();
    PresetOperationResult resolveUserPresetFile(const juce::String& name, juce::String& trimmedName,
                                                juce::File& file) const;
    PresetDefinition definitionFromLiveState(const juce::String& name, const juce::String& author,
                                             const juce::String& description) const;
    juce::File findExistingUserPresetFile(const juce::String& trimmedName, const juce::File& typed) const;
    std::vector<juce::File> findCaseVariants(const juce::File& file) const;
    void removeCaseVariants(const juce::File& saved) const;
    PresetOperationResult loadUserPresetFile(const juce::File& file);
    void storeActiveMetadata(const PresetMetadata& metadata, int factoryIndex, const juce::File& userFile);
    int findActivePosition(const std::vector<OrderedPresetEntry>& entries) const;
    PresetOperationResult loadFirstValidCandidate(const std::vector<OrderedPresetEntry>& entries, int step);

    // The file the active user preset came from, and the name it was made active
    // under: navigation finds the active preset by this file while that name holds.
    juce::File activeUserFile;
    juce::String activeUserFileName;

    JUCE_DECLARE_NON_COPYABLE(PresetManager)
};
} // namespace Dorveko
