#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/UlmosDspEngine.h"
#include "processor/AudioThreadParameterValues.h"
#include "processor/ParameterDescriptor.h"
#include "processor/StateSerialization.h"
#include "state/ABStateManager.h"
#include "state/ParallelLinkController.h"
#include "state/ParameterUndoController.h"
#include "state/PresetManager.h"
#include "state/PresetRecords.h"

#include <array>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

class UlmosAudioProcessor : public juce::AudioProcessor, private juce::AudioProcessorValueTreeState::Listener
{
public:
    // Told after every successful restore of the host state.
    class SessionStateListener
    {
    public:
        virtual ~SessionStateListener() = default;
        virtual void onSessionStateRestored() = 0;
    };

    explicit UlmosAudioProcessor(const juce::File& presetFolderOverride);
    ~UlmosAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static const std::vector<Dorveko::ParameterDescriptor>& getParameterDescriptors();
    static std::vector<Dorveko::PresetDefinition> createFactoryPresets();

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    // The same for a caller that keeps denormals flushed for its whole call
    // (the CLAP module): no status register access per block.
    void processBlockDenormalsFlushed(juce::AudioBuffer<float>& buffer);
    void processBlockDenormalsFlushed(juce::AudioBuffer<double>& buffer);
    // The same on two channels in place, without a buffer object around them.
    void processStereoDenormalsFlushed(float* channel0, float* channel1, int numSamples);
    void processStereoDenormalsFlushed(double* channel0, double* channel1, int numSamples);
    bool supportsDoublePrecisionProcessing() const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    // setStateInformation that tells whether the block was restored (false: refused, nothing changed).
    bool restoreStateInformation(const void* data, int sizeInBytes);

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    Dorveko::UlmosParams readParametersLockFree() const;

    // Host automation on the thread that processes (the CLAP module's): the
    // parameter (index in getParameters() order) takes the normalised value at
    // once and the engine follows it from the next block, with no lock and no
    // allocation. The framework's listeners hear of it only when
    // notifyParameterSetOnAudioThread runs on the message thread. Returns
    // false when the value in real units stays the same: nothing to tell.
    bool setParameterOnAudioThread(int index, float normalisedValue) noexcept;
    void notifyParameterSetOnAudioThread(int index);
    // The value in real units the engine follows for the parameter at index.
    float parameterValueForEngine(int index) const noexcept
    {
        const auto i = static_cast<std::size_t>(index);
        if (index < 0 || i >= numParameters || rawInOrder[i] == nullptr)
            return 0.0f;
        return audioThreadValues.read(i, *rawInOrder[i]);
    }

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameterTree; }
    Dorveko::UlmosDspEngine& getEngine() noexcept { return engine; }
    const Dorveko::UlmosDspEngine& getEngine() const noexcept { return engine; }

private:
    static BusesProperties stereoInAndOut();
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    template <typename SampleType>
    void processBlockImpl(juce::AudioBuffer<SampleType>& buffer);
    template <typename SampleType>
    void processFlushed(juce::AudioBuffer<SampleType>& buffer);
    template <typename SampleType>
    void processStereoFlushed(SampleType* channel0, SampleType* channel1, int numSamples);
    void prepareEngineForBlock() noexcept;

    static bool readSessionBlock(const void* data, int sizeInBytes, Dorveko::ParameterSnapshot& snapshot,
                                 Dorveko::SessionMetadata& metadata);
    void applyRestoredSession(const Dorveko::ParameterSnapshot& snapshot, const Dorveko::SessionMetadata& metadata);

public:
    // The editor works on these directly.
    juce::AudioProcessorValueTreeState parameterTree;
    Dorveko::UlmosDspEngine engine;
    Dorveko::PresetManager presetManager;
    Dorveko::ParameterUndoController undoController;
    Dorveko::ABStateManager abStateManager;
    Dorveko::ParallelLinkController linkController;

private:
    // While true, parameter changes do not mark the active preset modified.
    std::atomic<bool> suppressDirtyTracking { false };

public:
    juce::ListenerList<SessionStateListener, juce::Array<SessionStateListener*, juce::CriticalSection>>
        sessionStateListeners;
    int lastEditorWidth = 0;
    int lastEditorHeight = 0;

private:
    // Set by a restore; the audio thread takes it and makes the engine jump to the new values.
    std::atomic<bool> snapRequested { false };

    std::atomic<float>* rawMode = nullptr;
    std::atomic<float>* rawMidGain = nullptr;
    std::atomic<float>* rawSideGain = nullptr;
    std::atomic<float>* rawMidPan = nullptr;
    std::atomic<float>* rawSidePan = nullptr;
    std::atomic<float>* rawMidMute = nullptr;
    std::atomic<float>* rawSideMute = nullptr;
    std::atomic<float>* rawWidth = nullptr;
    std::atomic<float>* rawOutputGain = nullptr;
    std::atomic<float>* rawChannelSwap = nullptr;
    std::atomic<float>* rawFlip180 = nullptr;
    std::atomic<float>* rawSide180 = nullptr;
    std::atomic<float>* rawBypass = nullptr;

    static constexpr std::size_t numParameters = 13;
    std::array<juce::RangedAudioParameter*, numParameters> parametersInOrder {};

    // For a float parameter on a grid: the value the tree takes from the
    // parameter for each value the parameter can hold, found once with the
    // framework's own conversions (held -> normalised -> real).
    struct TreeValueGrid
    {
        juce::AudioParameterFloat* parameter = nullptr;
        float start = 0.0f;
        float stepsPerUnit = 0.0f;
        std::vector<std::pair<float, float>> heldAndTree;
    };
    std::array<TreeValueGrid, numParameters> treeValueGrids {};
    void buildTreeValueGrid(std::size_t index);
    float treeValueAfterSet(std::size_t index) const noexcept;
    std::array<std::atomic<float>*, numParameters> rawInOrder {};
    Dorveko::AudioThreadParameterValues<numParameters> audioThreadValues;

    // The thirteen values in table order as the engine reads them; equal
    // means equal bit for bit.
    struct RawParameterValues
    {
        std::array<float, numParameters> values;

        bool operator==(const RawParameterValues& other) const noexcept
        {
            return std::memcmp(values.data(), other.values.data(), sizeof(values)) == 0;
        }
    };
    RawParameterValues readRawParameterValues() const noexcept;
    template <std::size_t... Index>
    RawParameterValues readRawParameterValues(std::index_sequence<Index...>) const noexcept;
    // rawInOrder with a stand-in for a missing entry, so reading needs no test.
    std::array<const std::atomic<float>*, numParameters> rawSources {};
    std::atomic<float> missingRawValue { 0.0f };
    Dorveko::UlmosParams parametersFromRaw(const RawParameterValues& raw) const;
    RawParameterValues rawValuesOfEngine {}; // what the last block gave the engine (audio thread)
    bool engineHasRawValues = false;
    std::atomic<bool> notifyingAudioThreadValue { false }; // set on the message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UlmosAudioProcessor)
};
