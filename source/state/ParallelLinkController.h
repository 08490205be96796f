/*
 * Offers drag, wheel, keyboard and text entry edits for a pair of parameters, with a link flag
 * that decides whether the partner follows. A drag runs through beginDrag, updateDrag and endDrag
 * and keeps its state in the drag fields between those calls; the other edits are complete in one
 * call. Listeners hear when the link is switched, not when values change.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "state/ParameterUndoController.h"

#include <atomic>
#include <vector>

namespace Dorveko
{
// Moves two gain parameters together while the link is on, keeping their difference;
// every edit of either gain goes through here and on to the undo controller.
class ParallelLinkController
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onParallelLinkChanged(bool linkActive) = 0;
    };

    ParallelLinkController(juce::AudioProcessorValueTreeState& parameterTree, ParameterUndoController* undoController,
                           juce::String idA, juce::String idB, float minDb, float maxDb);

    void setLinkActive(bool active);

    void beginDrag(const juce::String& id);
    void updateDrag(const juce::String& id, float valueDb);
    void endDrag(const juce::String& id);

    void applyWheelDelta(const juce::String& id, float deltaDb, long long timeMs);
    void applyKeyboardDelta(const juce::String& id, float deltaDb, long long timeMs);
    void applyTextEntryValue(const juce::String& id, float valueDb);
    void applyIncrementalInteraction(const juce::String& id, float targetDb, UndoCoalesceKind kind,
                                     const juce::String& transactionName, long long timeMs);

    // Gives the value an edit would really set, on the parameter's grid and between minDb and
    // maxDb.
    float snapAndClamp(const juce::String& id, float valueDb) const;

    juce::AudioProcessorValueTreeState& parameterTree;
    // Not owned; when null, edits go straight to the parameters and leave no undo step.
    ParameterUndoController* undoController = nullptr;
    juce::String idA;
    juce::String idB;
    float minDb = -24.0f;
    float maxDb = 12.0f;
    // Atomic, so it can be read while another thread switches the link.
    std::atomic<bool> linkActive { false };
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    bool dragActive = false;
    // Link state at the start of the drag, which may differ from linkActive by its end.
    bool dragLinked = false;
    juce::String dragId;
    // Values of both parameters when the drag began, the base for the partner's position.
    float dragStartValue = 0.0f;
    float dragPartnerStartValue = 0.0f;

private:
    bool isManaged(const juce::String& id) const;
    const juce::String& partnerOf(const juce::String& id) const;
    float currentValue(const juce::String& id) const;
    std::vector<juce::String> gestureIds(const juce::String& id, bool linked) const;
    void setDirectlyNotifyingHost(const std::vector<ParameterValueEntry>& values, bool withGesture);

    JUCE_DECLARE_NON_COPYABLE(ParallelLinkController)
};
} // namespace Dorveko
