/*
 * Sets up a complete UlmosAudioProcessor on a throwaway preset folder and counts what it reports
 * to the outside. SessionFixture builds the folder, then the processor on it, and gives tests
 * short access to the preset, undo, A/B and link objects inside. The two counters register
 * themselves on construction and unregister on destruction. They hold a reference to the
 * processor, so a test that replaces or resets the fixture's processor must let its counters go
 * first.
 */
#pragma once

#include "processor/PluginProcessor.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>

namespace UlmosSessionTest
{
// A user preset folder that does not exist yet, inside a fresh folder of its own under the
// system's temporary folder; everything is removed afterwards. Other files of a test go
// beside the preset folder (sibling).
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::random_device random;
        const auto temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
        // The name joins two 32-bit draws, one as the upper and one as the lower half of a 64-bit
        // number. Creating a directory also succeeds when it already exists, hence the second
        // condition: a folder that already has something in it is refused and another name is
        // drawn. That matters because the destructor deletes the folder with all its contents.
        do
            root = temp.getChildFile("ulmos_session_"
                                     + juce::String::toHexString((juce::int64) random() << 32 | random()));
        while (! root.createDirectory().wasOk() || root.getNumberOfChildFiles(juce::File::findFilesAndDirectories) > 0);
    }

    ~TemporaryFolder() { root.deleteRecursively(); }

    // Builds the path without creating the folder, so code under test meets a missing preset
    // folder at first.
    juce::File get() const { return root.getChildFile("Presets"); }
    juce::File sibling(const juce::String& name) const { return root.getChildFile(name); }

private:
    juce::File root;
};

// Counts the parameter changes and gestures that a host would see.
class HostNotificationCounter : public juce::AudioProcessorListener
{
public:
    explicit HostNotificationCounter(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostNotificationCounter() override { processor.removeListener(this); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    // Begin and end share one counter, so a complete gesture adds 2 and an odd number means that
    // one is still open.
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++gestures; }

    std::atomic<int> changes { 0 };
    std::atomic<int> gestures { 0 };

private:
    juce::AudioProcessor& processor;
};

// Counts every call-back of the session-state objects and the processor's session listeners.
class SessionListenerCounter : public Dorveko::PresetManager::Listener,
                               public Dorveko::ParameterUndoController::Listener,
                               public Dorveko::ABStateManager::Listener,
                               public Dorveko::ParallelLinkController::Listener,
                               public UlmosAudioProcessor::SessionStateListener
{
public:
    // Five separate registrations, one per listener list; the destructor undoes them in reverse
    // order. A listener added here needs its removal there, or the list would keep a pointer to a
    // destroyed counter.
    explicit SessionListenerCounter(UlmosAudioProcessor& p) : processor(p)
    {
        processor.presetManager.listeners.add(this);
        processor.undoController.listeners.add(this);
        processor.abStateManager.listeners.add(this);
        processor.linkController.listeners.add(this);
        processor.sessionStateListeners.add(this);
    }

    ~SessionListenerCounter() override
    {
        processor.sessionStateListeners.remove(this);
        processor.linkController.listeners.remove(this);
        processor.abStateManager.listeners.remove(this);
        processor.undoController.listeners.remove(this);
        processor.presetManager.listeners.remove(this);
    }

    void onPresetStateChanged() override { ++presetChanges; }
    void onUndoStateChanged() override { ++undoChanges; }
    void abStateSwitched() override { ++abSwitches; }
    void onParallelLinkChanged(bool) override { ++linkChanges; }
    void onSessionStateRestored() override { ++restores; }

    // Adds up call-backs, not user actions: one action that reports both a preset change and an
    // undo change counts 2. The counters are loaded one after another, so compare totals when no
    // call-backs are running.
    int total() const { return presetChanges + undoChanges + abSwitches + linkChanges + restores; }

    std::atomic<int> presetChanges { 0 };
    std::atomic<int> undoChanges { 0 };
    std::atomic<int> abSwitches { 0 };
    std::atomic<int> linkChanges { 0 };
    std::atomic<int> restores { 0 };

private:
    UlmosAudioProcessor& processor;
};

// A processor whose user preset folder is a temporary folder.
class SessionFixture : public ::testing::Test
{
protected:
    SessionFixture() : processor(std::make_unique<UlmosAudioProcessor>(presetFolder.get())) {}

    float value(const juce::String& id) const { return UlmosTest::getParameter(*processor, id); }
    void setHostValue(const juce::String& id, float v) { UlmosTest::setParameter(*processor, id, v); }

    // These references point into the current processor and dangle once it is replaced, so fetch
    // them again afterwards.
    Dorveko::PresetManager& presets() { return processor->presetManager; }
    Dorveko::ParameterUndoController& undo() { return processor->undoController; }
    Dorveko::ABStateManager& ab() { return processor->abStateManager; }
    Dorveko::ParallelLinkController& link() { return processor->linkController; }

    juce::File userFolder() const { return presetFolder.get(); }

    // Declared before processor so that the folder exists when its path is passed on, and is
    // deleted after the processor has been destroyed.
    TemporaryFolder presetFolder;
    std::unique_ptr<UlmosAudioProcessor> processor;
};
} // namespace UlmosSessionTest
