/*
 * Moves two gain parameters together by the same number of decibels while the link is on, and
 * edits one alone while it is off. A drag runs through beginDrag, updateDrag and endDrag and
 * measures the partner from the values held at its start. Wheel, key and text edits all pass
 * through applyIncrementalInteraction and measure from the values of the moment. Results go to the
 * undo controller when there is one, otherwise straight to the parameters.
 */
#include "state/ParallelLinkController.h"

#include <cmath>

namespace Dorveko
{
// With a null undo controller, edits still reach the parameters and the host but leave no undo
// step.
ParallelLinkController::ParallelLinkController(juce::AudioProcessorValueTreeState& tree, ParameterUndoController* undo,
                                               juce::String firstId, juce::String secondId, float minimumDb,
                                               float maximumDb)
    : parameterTree(tree),
      undoController(undo),
      idA(std::move(firstId)),
      idB(std::move(secondId)),
      minDb(minimumDb),
      maxDb(maximumDb)
{
}

bool ParallelLinkController::isManaged(const juce::String& id) const { return id == idA || id == idB; }

// An id that is neither of the two also gets idA back, so the answer means something only for an
// id that isManaged accepts.
const juce::String& ParallelLinkController::partnerOf(const juce::String& id) const { return id == idA ? idB : idA; }

float ParallelLinkController::currentValue(const juce::String& id) const
{
    if (auto* parameter = parameterTree.getParameter(id))
        return parameter->convertFrom0to1(parameter->getValue());
    return 0.0f;
}

std::vector<juce::String> ParallelLinkController::gestureIds(const juce::String& id, bool linked) const
{
    std::vector<juce::String> ids { id };
    if (linked)
        ids.push_back(partnerOf(id));
    return ids;
}

// A non-finite request gives back the parameter's present value, because the clamp would let NaN
// through. With limits of -12 and 12, a request of 15 becomes 12. The second clamp is needed
// because the nearest step may lie just outside the limits.
float ParallelLinkController::snapAndClamp(const juce::String& id, float valueDb) const
{
    if (! std::isfinite(valueDb))
        return currentValue(id);

    const float clamped = juce::jlimit(minDb, maxDb, valueDb);
    auto* parameter = parameterTree.getParameter(id);
    if (parameter == nullptr)
        return clamped;

    // Round trip through the normalised form puts the value on the parameter's step grid.
    return juce::jlimit(minDb, maxDb, parameter->convertFrom0to1(parameter->convertTo0to1(clamped)));
}

void ParallelLinkController::setLinkActive(bool active)
{
    // The exchange stores the new state and returns the old one in one atomic step, so listeners
    // hear only of real changes.
    if (linkActive.exchange(active) == active)
        return;

    listeners.call([active](Listener& listener) { listener.onParallelLinkChanged(active); });
}

void ParallelLinkController::setDirectlyNotifyingHost(const std::vector<ParameterValueEntry>& values, bool withGesture)
{
    for (const auto& entry : values)
    {
        auto* parameter = parameterTree.getParameter(entry.id);
        if (parameter == nullptr)
            continue;

        // A drag has its gestures open since beginDrag and passes false; a single edit needs its
        // own pair around the write.
        if (withGesture)
            parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, parameter->convertTo0to1(entry.value)));
        if (withGesture)
            parameter->endChangeGesture();
    }
}

void ParallelLinkController::beginDrag(const juce::String& id)
{
    if (! isManaged(id))
        return;

    dragActive = true;
    // Fixed for the whole drag: updateDrag and endDrag use this copy, so toggling the link halfway
    // neither pulls the partner along nor leaves its gesture open.
    dragLinked = linkActive.load();
    dragId = id;
    dragStartValue = currentValue(id);
    dragPartnerStartValue = currentValue(partnerOf(id));

    const auto ids = gestureIds(id, dragLinked);
    if (undoController != nullptr)
    {
        undoController->beginDragGesture(ids, dragLinked ? "Linked Gain Drag" : "Gain Drag");
        return;
    }

    for (const auto& gestureId : ids)
        if (auto* parameter = parameterTree.getParameter(gestureId))
            parameter->beginChangeGesture();
}

void ParallelLinkController::updateDrag(const juce::String& id, float valueDb)
{
    if (! isManaged(id) || ! std::isfinite(valueDb))
        return;

    // Must come before the write below, since beginDrag records the start values that the partner
    // is measured from.
    if (! dragActive || dragId != id)
        beginDrag(id);

    const float value = snapAndClamp(id, valueDb);
    std::vector<ParameterValueEntry> updates { { id, value } };

    if (dragLinked)
    {
        // With starts of -6 and -3 and a maximum of 0, dragging to -2 asks the partner for 1 and
        // holds it at 0. Dragging back to -4 gives -1, so the 3 dB gap returns.
        const auto& partner = partnerOf(id);
        updates.push_back({ partner, snapAndClamp(partner, value - dragStartValue + dragPartnerStartValue) });
    }

    if (undoController != nullptr)
        undoController->performDragUpdate(updates);
    else
        setDirectlyNotifyingHost(updates, false);
}

void ParallelLinkController::endDrag(const juce::String& id)
{
    if (! dragActive)
        return;

    const auto ids = gestureIds(id, dragLinked);
    if (undoController != nullptr)
    {
        undoController->endDragGesture(ids);
    }
    else
    {
        for (const auto& gestureId : ids)
            if (auto* parameter = parameterTree.getParameter(gestureId))
                parameter->endChangeGesture();
    }

    dragActive = false;
    dragLinked = false;
    dragId.clear();
}

void ParallelLinkController::applyIncrementalInteraction(const juce::String& id, float targetDb, UndoCoalesceKind kind,
                                                         const juce::String& transactionName, long long timeMs)
{
    if (! isManaged(id) || ! std::isfinite(targetDb))
        return;

    const float current = currentValue(id);
    const float value = snapAndClamp(id, targetDb);
    std::vector<ParameterValueEntry> edits { { id, value } };
    juce::String key;

    if (linkActive.load())
    {
        // Measured from present values, so a gap narrowed at a limit stays narrowed: from -6 and
        // -3 with a maximum of 0, a step to -2 puts the partner at 0, and a step back to -4 puts
        // it at -2.
        const auto& partner = partnerOf(id);
        edits.push_back({ partner, snapAndClamp(partner, value - current + currentValue(partner)) });
        // The key names both the link state and the edited id, so the undo controller does not
        // merge linked steps with single ones, or steps made on different controls.
        key = "link:" + id;
    }
    else
    {
        key = "single:" + id;
    }

    if (undoController != nullptr)
        undoController->performCoalescedEdit(edits, kind, key, transactionName, timeMs);
    else
        setDirectlyNotifyingHost(edits, true);
}

void ParallelLinkController::applyWheelDelta(const juce::String& id, float deltaDb, long long timeMs)
{
    if (! std::isfinite(deltaDb))
        return;

    applyIncrementalInteraction(id, currentValue(id) + deltaDb, UndoCoalesceKind::Wheel,
                                linkActive.load() ? "Linked Gain Wheel" : "Gain Wheel", timeMs);
}

void ParallelLinkController::applyKeyboardDelta(const juce::String& id, float deltaDb, long long timeMs)
{
    if (! std::isfinite(deltaDb))
        return;

    applyIncrementalInteraction(id, currentValue(id) + deltaDb, UndoCoalesceKind::Keyboard,
                                linkActive.load() ? "Linked Gain Key" : "Gain Key", timeMs);
}

void ParallelLinkController::applyTextEntryValue(const juce::String& id, float valueDb)
{
    // DirectSet edits are not merged with their neighbours, and the time of -1 makes the undo
    // controller read the clock itself.
    applyIncrementalInteraction(id, valueDb, UndoCoalesceKind::DirectSet,
                                linkActive.load() ? "Linked Gain Edit" : "Gain Edit", -1);
}
} // namespace Dorveko
