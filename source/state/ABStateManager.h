#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/ParameterDescriptor.h"
#include "processor/StateSerialization.h"

#include <vector>

namespace Dorveko
{
// Two in-memory snapshots of the whole parameter set. The live values belong to the
// active snapshot; switching and copying set parameters silently (no host
// notification, no undo step, no modified mark).
class ABStateManager
{
public:
    enum class Slot : int
    {
        A = 0,
        B = 1
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void abStateSwitched() = 0;
    };

    ABStateManager(juce::AudioProcessorValueTreeState& parameterTree, std::vector<ParameterDescriptor> descriptors);

    void resetToCurrentAsBaseline();
    void captureCurrentToA();
    void captureCurrentToB();
    void switchTo(Slot slot);
    void copyAToB();
    void copyBToA();
    void captureCurrentToActive();

    juce::AudioProcessorValueTreeState& parameterTree;
    std::vector<ParameterDescriptor> descriptors;
    Slot activeSlot = Slot::A;
    bool slotBHasContent = false;
    ParameterSnapshot slotA;
    ParameterSnapshot slotB;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;

private:
    ParameterSnapshot captureLive() const;
    void applySilently(const ParameterSnapshot& snapshot);
    void notifySwitched();

    JUCE_DECLARE_NON_COPYABLE(ABStateManager)
};
} // namespace Dorveko
