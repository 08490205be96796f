/*
 * Records parameter edits as batch actions holding the values and preset metadata before and
 * after, and replays them through one apply function for edit, undo and redo. A drag writes its
 * values live and is recorded as one action when it ends. Wheel and key edits are applied by the
 * action itself, and quick successive ones share a transaction in which the undo manager merges
 * them. A preset load is one action over the whole parameter set. The coalescing fields carry the
 * last edit's kind, key and time from call to call, and drags and preset loads reset them.
 */
#include "state/ParameterUndoController.h"

#include "processor/StateSerialization.h"

#include <algorithm>
#include <cmath>

namespace Dorveko
{
namespace
{
// Differences up to this size count as none, so rounding in the conversion to and from the
// normalised form does not create undo steps.
constexpr float changeThreshold = 0.00001f;
constexpr juce::int64 mergeWindowMs = 500;
// Every action reports this size however many values it holds, so a preset load weighs as much in
// the undo manager's history limit as one wheel step.
constexpr int unitsPerStep = 10;

const juce::String defaultDragName { "Adjust Parameter" };

bool differs(float a, float b) { return std::abs(a - b) > changeThreshold; }

bool sameMetadata(const PresetMetadata& a, const PresetMetadata& b)
{
    return a.name == b.name && a.source == b.source && a.dirty.load() == b.dirty.load();
}

// Order counts as well as content; the four-iterator form of std::equal also returns false for
// lists of different length.
bool sameIds(const std::vector<ParameterValueEntry>& a, const std::vector<ParameterValueEntry>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ParameterValueEntry& x, const ParameterValueEntry& y) { return x.id == y.id; });
}
} // namespace

//==============================================================================
BatchParameterUndoAction::BatchParameterUndoAction(std::vector<ParameterValueEntry> before,
                                                   std::vector<ParameterValueEntry> after, bool changesMetadata,
                                                   PresetMetadata metadataBefore, PresetMetadata metadataAfter,
                                                   UndoCoalesceKind stepKind, juce::String key, ApplyFunction apply,
                                                   bool skipFirst)
    : beforeValues(std::move(before)),
      afterValues(std::move(after)),
      metadataChanged(changesMetadata),
      beforeMetadata(std::move(metadataBefore)),
      afterMetadata(std::move(metadataAfter)),
      kind(stepKind),
      coalesceKey(std::move(key)),
      applyFunction(std::move(apply)),
      skipFirstPerform(skipFirst)
{
}

bool BatchParameterUndoAction::perform()
{
    // The undo manager calls perform as soon as an action is handed to it, but a drag has already
    // written its values. The flag swallows that one call, and a later redo does write them.
    if (skipFirstPerform)
    {
        skipFirstPerform = false;
        return true;
    }

    // A null metadata pointer leaves the active preset's name, source and modified mark alone.
    if (applyFunction)
        applyFunction(afterValues, metadataChanged ? &afterMetadata : nullptr, true);

    return true;
}

bool BatchParameterUndoAction::undo()
{
    if (applyFunction)
        applyFunction(beforeValues, metadataChanged ? &beforeMetadata : nullptr, true);

    return true;
}

int BatchParameterUndoAction::getSizeInUnits() { return unitsPerStep; }

// The undo manager calls this on the last action of the open transaction, with the newer action,
// which has already been performed. A null result keeps the two as separate actions.
juce::UndoableAction* BatchParameterUndoAction::createCoalescedAction(juce::UndoableAction* nextAction)
{
    auto* next = dynamic_cast<BatchParameterUndoAction*>(nextAction);
    if (next == nullptr)
        return nullptr;

    // Drag is not listed here, but endDragGesture opens a new transaction before each action it
    // adds, so two drags do not meet in this function.
    if (kind == UndoCoalesceKind::None || kind == UndoCoalesceKind::DirectSet || kind == UndoCoalesceKind::PresetLoad
        || kind != next->kind || coalesceKey != next->coalesceKey)
        return nullptr;

    // The merged action takes its old values from this action and its new ones from the next, so
    // both lists must cover the same parameters.
    if (! sameIds(beforeValues, next->afterValues))
        return nullptr;

    // If the first wheel step sets the modified mark and the second finds it set, only the first
    // has a metadata change. Joining the two flags keeps that change, so undoing the merged step
    // clears the mark again. Nothing is skipped on perform, because the next call can only be a
    // redo.
    return new BatchParameterUndoAction(beforeValues, next->afterValues, metadataChanged || next->metadataChanged,
                                        beforeMetadata, next->metadataChanged ? next->afterMetadata : afterMetadata,
                                        kind, coalesceKey, applyFunction, false);
}

//==============================================================================
ParameterUndoController::ParameterUndoController(juce::AudioProcessorValueTreeState& parameterTreeToUse,
                                                 std::vector<ParameterDescriptor> descriptorTable,
                                                 PresetMetadata& activeMetadataToUse,
                                                 std::function<void(bool)> applyingState)
    : parameterTree(parameterTreeToUse),
      descriptors(std::move(descriptorTable)),
      activeMetadata(activeMetadataToUse),
      applyingStateCallback(std::move(applyingState))
{
}

// The stored actions hold functions that capture this controller, so they are dropped while its
// members still exist.
ParameterUndoController::~ParameterUndoController() { undoManager.clearUndoHistory(); }

const ParameterDescriptor* ParameterUndoController::findDescriptor(const juce::String& id) const
{
    for (const auto& descriptor : descriptors)
        if (descriptor.id == id)
            return &descriptor;

    return nullptr;
}

// Falls back to the descriptor's default when the tree has no such parameter, and to 0 when there
// is no descriptor either.
float ParameterUndoController::currentValue(const juce::String& id) const
{
    if (auto* parameter = parameterTree.getParameter(id))
        return parameter->convertFrom0to1(parameter->getValue());

    if (auto* descriptor = findDescriptor(id))
        return descriptor->defaultValue;

    return 0.0f;
}

BatchParameterUndoAction::ApplyFunction ParameterUndoController::makeApplyFunction()
{
    return [this](const std::vector<ParameterValueEntry>& values, const PresetMetadata* metadata, bool applyingState) {
        applyEntriesNotifyingHost(values, metadata, applyingState);
    };
}

// Carries out first performs, undos and redos alike. The callback is told before the first write,
// so that parameter changes made here can be told apart from the user's own.
void ParameterUndoController::applyEntriesNotifyingHost(const std::vector<ParameterValueEntry>& values,
                                                        const PresetMetadata* metadata, bool applyingState)
{
    if (applyingStateCallback)
        applyingStateCallback(applyingState);

    // Ended however the application ends, so later edits mark the preset modified again.
    const juce::ScopeGuard endApplying { [this] {
        if (applyingStateCallback)
            applyingStateCallback(false);
    } };

    for (const auto& entry : values)
    {
        float value = entry.value;

        if (auto* descriptor = findDescriptor(entry.id))
        {
            // Tested before the clamp, which would pass NaN on. Here a bad value becomes the
            // default, whereas a drag update skips it and a coalesced edit keeps the current
            // value.
            if (! std::isfinite(value))
                value = descriptor->defaultValue;
            value = std::clamp(value, descriptor->minValue, descriptor->maxValue);
        }

        if (auto* parameter = parameterTree.getParameter(entry.id))
            parameter->setValueNotifyingHost(std::clamp(parameter->convertTo0to1(value), 0.0f, 1.0f));
    }

    // Metadata goes in after the values, so the stored modified mark stands whatever the writes
    // above did to it.
    if (metadata != nullptr)
    {
        activeMetadata.name = metadata->name;
        activeMetadata.source = metadata->source;
        activeMetadata.dirty.store(metadata->dirty.load());

        if (onMetadataApplied)
            onMetadataApplied();
    }
}

//==============================================================================
void ParameterUndoController::openGesture(const std::vector<juce::String>& ids, const juce::String& transactionName)
{
    // Without this, a wheel step soon after the drag could still count as continuing one made
    // before it.
    resetCoalesceState();

    gestureActive = true;
    gestureTransactionName = transactionName;
    gestureIds = ids;
    // Taken before the first update sets the modified mark, so undoing the drag can bring back the
    // unmodified state.
    gestureStartMetadata = activeMetadata;
    gestureChanged = false;
    gestureStartValues.clear();

    for (const auto& id : ids)
    {
        gestureStartValues.push_back({ id, currentValue(id) });

        if (auto* parameter = parameterTree.getParameter(id))
            parameter->beginChangeGesture();
    }
}

void ParameterUndoController::beginDragGesture(const std::vector<juce::String>& ids,
                                               const juce::String& transactionName)
{
    openGesture(ids, transactionName);
}

void ParameterUndoController::performDragUpdate(const std::vector<ParameterValueEntry>& values)
{
    if (values.empty())
        return;

    // An update without beginDragGesture opens a gesture for exactly the ids it carries, before
    // any value changes.
    if (! gestureActive)
    {
        std::vector<juce::String> ids;
        ids.reserve(values.size());
        for (const auto& entry : values)
            ids.push_back(entry.id);

        openGesture(ids, defaultDragName);
    }

    bool anySet = false;

    for (const auto& entry : values)
    {
        float value = entry.value;

        if (auto* descriptor = findDescriptor(entry.id))
        {
            if (! std::isfinite(value))
                continue;
            value = std::clamp(value, descriptor->minValue, descriptor->maxValue);
        }

        auto* parameter = parameterTree.getParameter(entry.id);
        if (parameter == nullptr)
            continue;

        const float normalised = std::clamp(parameter->convertTo0to1(value), 0.0f, 1.0f);
        const float current = parameter->convertFrom0to1(parameter->getValue());

        // Compared after the round trip through the normalised form, so a movement too small to
        // reach the parameter's next step writes nothing and does not mark the preset modified.
        if (differs(parameter->convertFrom0to1(normalised), current))
        {
            parameter->setValueNotifyingHost(normalised);
            gestureChanged = true;
            anySet = true;
        }
    }

    // The mark is set at the first real change, not when the drag ends, and the callback runs only
    // on that transition.
    if (anySet && ! activeMetadata.dirty.load())
    {
        activeMetadata.dirty.store(true);

        if (onMetadataApplied)
            onMetadataApplied();
    }
}

// The host gestures of the passed ids are closed whether or not a step is recorded, so the caller
// must pass the same ids the gesture was opened with.
void ParameterUndoController::endDragGesture(const std::vector<juce::String>& ids)
{
    if (gestureActive && gestureChanged && ! gestureStartValues.empty())
    {
        std::vector<ParameterValueEntry> afterValues;
        afterValues.reserve(gestureStartValues.size());
        juce::String key;
        bool anyDiffers = false;

        // Start and end are compared afresh: a drag from -6 to -2 and back to -6 did change values
        // on the way, but leaves no undo step.
        for (const auto& start : gestureStartValues)
        {
            const float now = currentValue(start.id);
            afterValues.push_back({ start.id, now });
            key += (key.isEmpty() ? "" : "+") + start.id;
            anyDiffers = anyDiffers || differs(now, start.value);
        }

        if (anyDiffers)
        {
            PresetMetadata afterMetadata = gestureStartMetadata;
            afterMetadata.dirty.store(true);
            // True only if the preset was unmodified when the drag began; otherwise undo leaves
            // the metadata as it is.
            const bool metadataChanged = ! sameMetadata(gestureStartMetadata, afterMetadata);

            undoManager.beginNewTransaction(gestureTransactionName.isEmpty() ? defaultDragName
                                                                             : gestureTransactionName);
            // The undo manager takes ownership of the action. The final true skips the first
            // perform, as the parameters already hold these values.
            undoManager.perform(new BatchParameterUndoAction(gestureStartValues, std::move(afterValues),
                                                             metadataChanged, gestureStartMetadata, afterMetadata,
                                                             UndoCoalesceKind::Drag, key, makeApplyFunction(), true));
            notifyListeners();
        }
    }

    for (const auto& id : ids)
        if (auto* parameter = parameterTree.getParameter(id))
            parameter->endChangeGesture();

    gestureActive = false;
    gestureIds.clear();
    gestureStartValues.clear();
    gestureChanged = false;
    resetCoalesceState();
}

//==============================================================================
void ParameterUndoController::performCoalescedEdit(const std::vector<ParameterValueEntry>& targets,
                                                   UndoCoalesceKind kind, const juce::String& coalesceKey,
                                                   const juce::String& transactionName, long long timeMs)
{
    if (targets.empty())
        return;

    // A negative time means now; callers that pass their own times decide the merging themselves.
    const juce::int64 now = timeMs < 0 ? juce::Time::currentTimeMillis() : static_cast<juce::int64>(timeMs);

    std::vector<ParameterValueEntry> beforeValues;
    std::vector<ParameterValueEntry> afterValues;
    beforeValues.reserve(targets.size());
    afterValues.reserve(targets.size());
    bool changes = false;

    for (const auto& target : targets)
    {
        const float current = currentValue(target.id);
        float value = target.value;

        if (auto* descriptor = findDescriptor(target.id))
        {
            if (! std::isfinite(value))
                value = current;
            value = std::clamp(value, descriptor->minValue, descriptor->maxValue);
        }

        beforeValues.push_back({ target.id, current });
        afterValues.push_back({ target.id, value });
        changes = changes || differs(value, current);
    }

    // Leaving before the coalescing fields are updated means that an edit without effect, such as
    // a wheel step at the limit, does not extend the merge window.
    if (! changes)
        return;

    // Both times are non-negative here, so the difference cannot overflow.
    const bool continuesStep = (kind == UndoCoalesceKind::Wheel || kind == UndoCoalesceKind::Keyboard)
                               && kind == lastCoalesceKind && coalesceKey == lastCoalesceKey
                               && now >= lastCoalesceTimeMs && now - lastCoalesceTimeMs < mergeWindowMs;

    // The window runs from the previous edit, not the first: wheel steps at 1000, 1400 and 1800 ms
    // form one undo step, and one at 2300 ms, exactly 500 later, starts another. A clock that has
    // gone back also starts a new step.
    if (! continuesStep)
        undoManager.beginNewTransaction(transactionName);

    lastCoalesceKind = kind;
    lastCoalesceKey = coalesceKey;
    lastCoalesceTimeMs = now;

    // Opened before perform, which writes the values at once, so the host sees the writes inside
    // the gesture.
    for (const auto& entry : afterValues)
        if (auto* parameter = parameterTree.getParameter(entry.id))
            parameter->beginChangeGesture();

    const PresetMetadata beforeMetadata = activeMetadata;
    PresetMetadata afterMetadata = beforeMetadata;
    afterMetadata.dirty.store(true);
    // Only the edit that first modifies the preset carries metadata; later ones find the mark set
    // and pass none.
    const bool metadataChanged = ! beforeMetadata.dirty.load();

    // afterValues is copied, not moved, because the loop below still needs its ids to close the
    // gestures.
    undoManager.perform(new BatchParameterUndoAction(std::move(beforeValues), afterValues, metadataChanged,
                                                     beforeMetadata, afterMetadata, kind, coalesceKey,
                                                     makeApplyFunction(), false));

    for (const auto& entry : afterValues)
        if (auto* parameter = parameterTree.getParameter(entry.id))
            parameter->endChangeGesture();

    notifyListeners();
}

void ParameterUndoController::performAtomicPresetLoad(const ParameterSnapshot& snapshot, const PresetMetadata& metadata,
                                                      const juce::String& transactionName)
{
    // Makes the next wheel or key edit open its own transaction instead of joining the preset
    // load's.
    resetCoalesceState();

    // The live values must be captured before perform overwrites them; they are what undo
    // restores.
    auto captured = StateSerialization::captureLiveSnapshot(parameterTree, descriptors);
    const PresetMetadata beforeMetadata = activeMetadata;

    undoManager.beginNewTransaction(transactionName);
    // Metadata is always part of this action, so undo also restores the previous name, source and
    // modified mark, even if no value differs.
    undoManager.perform(new BatchParameterUndoAction(std::move(captured.values), snapshot.values, true, beforeMetadata,
                                                     metadata, UndoCoalesceKind::PresetLoad, "LoadPreset",
                                                     makeApplyFunction(), false));
    notifyListeners();
}

void ParameterUndoController::resetCoalesceState()
{
    // None matches neither Wheel nor Keyboard, so this alone stops the next edit from continuing a
    // step.
    lastCoalesceKind = UndoCoalesceKind::None;
    lastCoalesceKey = {};
    lastCoalesceTimeMs = 0;
}

// Called after the action has been handed to the undo manager, so a listener that asks about the
// history sees the new step.
void ParameterUndoController::notifyListeners()
{
    listeners.call([](Listener& listener) { listener.onUndoStateChanged(); });
}
} // namespace Dorveko
