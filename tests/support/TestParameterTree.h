/*
 * Lets tests drive a real parameter tree without the plug-in around it. TestParameterTree owns a
 * bare processor and the value tree state attached to it, built from the layout that
 * UlmosAudioProcessor uses. A set on the tree reaches two kinds of observer: HostRecorder,
 * registered with the processor, and DirtyTracker, registered with the tree for each descriptor.
 * Both keep references and unregister in their destructors, so the tree object must be created
 * before them and destroyed after them.
 */
#pragma once

#include "processor/PluginProcessor.h"
#include "state/PresetRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

namespace StateTest
{
// A bare processor that only carries the thirteen real parameters, so tests
// see exactly what the state code does to them.
class ParameterOnlyProcessor : public juce::AudioProcessor
{
public:
    ParameterOnlyProcessor() = default;

    const juce::String getName() const override { return "ParameterOnly"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

// Counts what a host hears: value changes and change gestures.
class HostRecorder : public juce::AudioProcessorListener
{
public:
    explicit HostRecorder(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostRecorder() override { processor.removeListener(this); }

    // Counts notifications, not differences: setting a parameter to the value it already holds
    // still adds one.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    // Begins and ends are counted apart, so a test can tell a gesture left open (1 and 0) from a
    // complete one (1 and 1).
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestureBegins; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++gestureEnds; }

    int changes = 0;
    int gestureBegins = 0;
    int gestureEnds = 0;

private:
    juce::AudioProcessor& processor;
};

struct TestParameterTree
{
    TestParameterTree() = default;

    // Reads the parameter object itself: its 0 to 1 value is converted back to the parameter's own
    // range. The id must name a parameter of the layout, because the pointer is used unchecked;
    // the same goes for raw and set.
    float get(const juce::String& id) const
    {
        auto* parameter = tree.getParameter(id);
        return parameter->convertFrom0to1(parameter->getValue());
    }

    // Reads the atomic that the tree keeps beside the parameter, already in the parameter's own
    // range. Comparing it with get shows whether the two views agree.
    float raw(const juce::String& id) const { return tree.getRawParameterValue(id)->load(); }

    // Takes a value in the parameter's own range and notifies listeners as a host-visible change.
    // It opens no gesture, so a HostRecorder sees changes go up while both gesture counts stay
    // put.
    void set(const juce::String& id, float value)
    {
        auto* parameter = tree.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // Must stay above tree: members are built in order of declaration, and the tree adds its
    // parameters to this processor while it is being constructed. On destruction the tree goes
    // first, while the processor still exists.
    ParameterOnlyProcessor processor;
    // The null undo manager means that changes made through this tree leave no undo history.
    juce::AudioProcessorValueTreeState tree { processor, nullptr, "Parameters",
                                              UlmosAudioProcessor::createParameterLayout() };
    const std::vector<Dorveko::ParameterDescriptor>& descriptors = UlmosAudioProcessor::getParameterDescriptors();
};

// Stands in for the processor's own parameter listener: marks the active
// preset modified unless a state is being applied.
class DirtyTracker : public juce::AudioProcessorValueTreeState::Listener
{
public:
    // The metadata is held by reference as well, so it has to outlive the tracker just as the
    // parameters do.
    DirtyTracker(TestParameterTree& parameters, Dorveko::PresetMetadata& metadataToMark)
        : tree(parameters.tree), metadata(metadataToMark), descriptors(parameters.descriptors)
    {
        for (const auto& descriptor : descriptors)
            tree.addParameterListener(descriptor.id, this);
    }

    ~DirtyTracker() override
    {
        for (const auto& descriptor : descriptors)
            tree.removeParameterListener(descriptor.id, this);
    }

    // A suppressed change still counts in changes but leaves the dirty flag alone. With two
    // changes while a state is applied and one afterwards, changes is 3, changesWhileSuppressed is
    // 2, and the last one sets dirty. Nothing here clears the flag again.
    void parameterChanged(const juce::String&, float) override
    {
        ++changes;
        if (suppressed.load())
            ++changesWhileSuppressed;
        else
            metadata.dirty.exchange(true);
    }

    // Made to be handed to code that announces the start and end of applying a state. Each call is
    // also logged in order, so one complete application leaves true, false in applyingCalls. The
    // function captures this and must not be called once the tracker is gone.
    std::function<void(bool)> applyingStateCallback()
    {
        return [this](bool applying) {
            suppressed.store(applying);
            applyingCalls.push_back(applying);
        };
    }

    std::atomic<bool> suppressed { false };
    std::vector<bool> applyingCalls;
    int changes = 0;
    int changesWhileSuppressed = 0;

private:
    juce::AudioProcessorValueTreeState& tree;
    Dorveko::PresetMetadata& metadata;
    const std::vector<Dorveko::ParameterDescriptor>& descriptors;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
// The name is unique across processes: CTest runs test cases side by side.
class ScratchFolder
{
public:
    ScratchFolder()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("ulmos_state_test_" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File child(const juce::String& name) const { return folder.getChildFile(name); }
    const juce::File& get() const noexcept { return folder; }

    // Counts files and folders directly inside, without descending: two files and a subfolder
    // holding five more give 3.
    int countFiles() const { return folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories); }

private:
    juce::File folder;
};
} // namespace StateTest
