/*
 * Declares undoable steps that carry before and after lists of parameter values, with an optional
 * preset record, and the controller that owns their juce::UndoManager. A step reaches the
 * parameters through a stored apply function, so it needs no knowledge of the controller's type.
 * Edits enter by three routes: a drag as begin, updates and end; a coalesced edit with a kind and
 * key; and a preset load. The controller holds references to the parameter tree and the active
 * preset record, so both must outlive it.
 */
#pragma once

#include "processor/ParameterDescriptor.h"
#include "processor/SessionTypes.h"
#include "state/PresetRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace Dorveko
{
/** The kind of an undoable edit, which decides merging. */
enum class UndoCoalesceKind : int
{
    None = 0,
    Drag = 1,
    Wheel = 2,
    Keyboard = 3,
    DirectSet = 4,
    PresetLoad = 5
};

/** One undoable step over a list of parameter values and, optionally, the
    active preset record. */
class BatchParameterUndoAction : public juce::UndoableAction
{
public:
    using ApplyFunction = std::function<void(const std::vector<ParameterValueEntry>&, const PresetMetadata*, bool)>;

    BatchParameterUndoAction(std::vector<ParameterValueEntry> beforeValues,
                             std::vector<ParameterValueEntry> afterValues, bool metadataChanged,
                             PresetMetadata beforeMetadata, PresetMetadata afterMetadata, UndoCoalesceKind kind,
                             juce::String coalesceKey, ApplyFunction applyFunction, bool skipFirstPerform);

    ~BatchParameterUndoAction() override = default;

    // juce::UndoManager calls this when the action is handed over and again on redo. Returning
    // false on the first call keeps the action out of the history.
    bool perform() override;
    bool undo() override;
    // Counts against the unit limit given to undoManager below.
    int getSizeInUnits() override;
    // juce::UndoManager offers the next action of the same transaction here. A returned object
    // replaces both actions and belongs to the manager; nullptr keeps the two apart.
    juce::UndoableAction* createCoalescedAction(juce::UndoableAction* next) override;

    std::vector<ParameterValueEntry> beforeValues;
    std::vector<ParameterValueEntry> afterValues;
    bool metadataChanged;
    PresetMetadata beforeMetadata;
    PresetMetadata afterMetadata;
    UndoCoalesceKind kind;
    juce::String coalesceKey;
    ApplyFunction applyFunction;
    bool skipFirstPerform;
};

/** The one undo history of all parameter edits and preset loads. */
class ParameterUndoController
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onUndoStateChanged() = 0;
    };

    ParameterUndoController(juce::AudioProcessorValueTreeState& parameterTree,
                            std::vector<ParameterDescriptor> descriptors, PresetMetadata& activeMetadata,
                            std::function<void(bool)> applyingStateCallback);
    ~ParameterUndoController();

    void beginDragGesture(const std::vector<juce::String>& ids, const juce::String& transactionName);
    void performDragUpdate(const std::vector<ParameterValueEntry>& values);
    void endDragGesture(const std::vector<juce::String>& ids);

    /** A negative timeMs means now. */
    void performCoalescedEdit(const std::vector<ParameterValueEntry>& targets, UndoCoalesceKind kind,
                              const juce::String& coalesceKey, const juce::String& transactionName, long long timeMs);

    // PresetManager opens a new transaction before this call. If an exception comes out, it counts
    // the actions in that transaction to learn whether the load was recorded.
    void performAtomicPresetLoad(const ParameterSnapshot& snapshot, const PresetMetadata& metadata,
                                 const juce::String& transactionName);

    void resetCoalesceState();
    void notifyListeners();

    /** Sets the values with host notification and, when given, copies the
        record into the active preset; the applying-state call-back brackets it. */
    void applyEntriesNotifyingHost(const std::vector<ParameterValueEntry>& values, const PresetMetadata* metadata,
                                   bool applyingState);

private:
    juce::AudioProcessorValueTreeState& parameterTree;
    std::vector<ParameterDescriptor> descriptors;
    // A reference, not a copy: applying a record changes the owner's object directly.
    PresetMetadata& activeMetadata;
    std::function<void(bool)> applyingStateCallback;

public:
    std::function<void()> onMetadataApplied;
    // Old transactions are dropped once the total passes 30000 units, but the latest 30 stay even
    // when they are larger than that.
    juce::UndoManager undoManager { 30000, 30 };
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;

private:
    UndoCoalesceKind lastCoalesceKind = UndoCoalesceKind::None;
    juce::String lastCoalesceKey;
    juce::int64 lastCoalesceTimeMs = 0;

public:
    bool gestureActive = false;
    std::vector<juce::String> gestureIds;
    std::vector<ParameterValueEntry> gestureStartValues;
    PresetMetadata gestureStartMetadata { "Default", PresetSource::Default, false };
    juce::String gestureTransactionName;
    bool gestureChanged = false;

private:
    const ParameterDescriptor* findDescriptor(const juce::String& id) const;
    float currentValue(const juce::String& id) const;
    void openGesture(const std::vector<juce::String>& ids, const juce::String& transactionName);
    BatchParameterUndoAction::ApplyFunction makeApplyFunction();

    JUCE_DECLARE_NON_COPYABLE(ParameterUndoController)
};
} // namespace Dorveko
