/*
 * Carries a control's edits to its parameter and the parameter's changes back to the control.
 * Edits are checked for finite values and then go one of two ways: the link controller takes the
 * two linked parameters, the undo controller all others. Values are not cached, so the getters
 * read the parameter afresh. Changes return through parameterChanged or abStateSwitched, which
 * call the control directly on the message thread and post an asynchronous update from any other.
 * Drags are bracketed by dragActive, which pairs each begin with one end.
 */
#include "ui/UlmosParameterBinding.h"

#include <cmath>

namespace Dorveko
{
UlmosParameterBinding::UlmosParameterBinding(UlmosAudioProcessor& p, juce::String id, ValueDisplayFormat format)
    : processor(p), parameterId(std::move(id)), displayFormat(format)
{
    processor.parameterTree.addParameterListener(parameterId, this);
    // The check keeps this object from being listed twice, which would double its notifications.
    if (! processor.abStateManager.listeners.contains(this))
        processor.abStateManager.listeners.add(this);
}

UlmosParameterBinding::~UlmosParameterBinding()
{
    // Destroying a control in mid-drag still closes the gesture, so the controller is not left
    // with one that never ends.
    if (dragActive)
        endDrag();

    cancelPendingUpdate();
    processor.abStateManager.listeners.remove(this);
    processor.parameterTree.removeParameterListener(parameterId, this);
    onStateChanged = nullptr;
}

void UlmosParameterBinding::setOnStateChanged(std::function<void()> callback) { onStateChanged = std::move(callback); }

juce::RangedAudioParameter* UlmosParameterBinding::findParameter() const
{
    return processor.parameterTree.getParameter(parameterId);
}

float UlmosParameterBinding::getDenormalizedValue() const
{
    if (auto* parameter = findParameter())
        return parameter->convertFrom0to1(parameter->getValue());
    // The fallbacks for a missing parameter fit together: value 0 in a range of 0 to 1, which also
    // keeps the limits for clampToRange in order.
    return 0.0f;
}

float UlmosParameterBinding::getNormalizedValue() const
{
    if (auto* parameter = findParameter())
        return juce::jlimit(0.0f, 1.0f, parameter->getValue());
    return 0.0f;
}

float UlmosParameterBinding::getDefaultDenormalizedValue() const
{
    if (auto* parameter = findParameter())
        return parameter->convertFrom0to1(parameter->getDefaultValue());
    return 0.0f;
}

float UlmosParameterBinding::getMinimumDenormalized() const
{
    if (auto* parameter = findParameter())
        return parameter->getNormalisableRange().start;
    return 0.0f;
}

float UlmosParameterBinding::getMaximumDenormalized() const
{
    if (auto* parameter = findParameter())
        return parameter->getNormalisableRange().end;
    return 1.0f;
}

bool UlmosParameterBinding::usesParallelLink() const
{
    // Tells by id alone which controller handles the edits; it says nothing about whether linking
    // is switched on.
    return parameterId == processor.linkController.idA || parameterId == processor.linkController.idB;
}

juce::String UlmosParameterBinding::getFormattedText() const
{
    return ParameterFormatting::formatValue(displayFormat, getDenormalizedValue());
}

std::optional<float> UlmosParameterBinding::parseText(const juce::String& text) const
{
    float result = 0.0f;
    // The parser gets the range as well as the format. Its success is not enough, as a non-finite
    // result also counts as unparsable.
    if (ParameterFormatting::tryParseValue(displayFormat, text, getMinimumDenormalized(), getMaximumDenormalized(),
                                           result)
        && std::isfinite(result))
        return result;
    return std::nullopt;
}

juce::String UlmosParameterBinding::parameterName() const
{
    if (auto* parameter = findParameter())
        return parameter->getName(32);
    return parameterId;
}

float UlmosParameterBinding::clampToRange(float value) const
{
    return juce::jlimit(getMinimumDenormalized(), getMaximumDenormalized(), value);
}

void UlmosParameterBinding::beginDrag()
{
    if (dragActive)
        return;

    // Set before the controller is called, so a nested call during the gesture's start returns at
    // once.
    dragActive = true;
    if (usesParallelLink())
        processor.linkController.beginDrag(parameterId);
    else
        processor.undoController.beginDragGesture({ parameterId }, "Adjust " + parameterName());
}

void UlmosParameterBinding::updateDragDenormalized(float value)
{
    if (! std::isfinite(value))
        return;
    // A control may send updates without calling beginDrag, but it must still call endDrag, or the
    // gesture stays open until destruction.
    if (! dragActive)
        beginDrag();

    const auto clamped = clampToRange(value);
    if (usesParallelLink())
        processor.linkController.updateDrag(parameterId, clamped);
    else
        processor.undoController.performDragUpdate({ { parameterId, clamped } });
}

void UlmosParameterBinding::updateDragNormalized(float normalised)
{
    if (! std::isfinite(normalised))
        return;

    auto value = juce::jlimit(0.0f, 1.0f, normalised);
    // The conversion follows the parameter's own range: with a linear range of -24 to 24, 0.75
    // becomes 12. Without a parameter the value stays within 0 to 1, matching the fallback range.
    if (auto* parameter = findParameter())
        value = parameter->convertFrom0to1(value);
    updateDragDenormalized(value);
}

void UlmosParameterBinding::endDrag()
{
    if (! dragActive)
        return;

    dragActive = false;
    if (usesParallelLink())
        processor.linkController.endDrag(parameterId);
    else
        processor.undoController.endDragGesture({ parameterId });
}

// Keeps zero, negligible and non-finite deltas from producing an edit, and so an undo step, that
// changes nothing.
static bool isUsableDelta(float delta) { return std::isfinite(delta) && std::abs(delta) > 1.0e-7f; }

void UlmosParameterBinding::applyWheelDeltaDenormalized(float delta, long long timeMs)
{
    if (! isUsableDelta(delta))
        return;

    // The link controller gets the bare delta; the other path adds it to the current value and
    // relies on applyCoalesced to clamp. At 11.8 with a maximum of 12, a step of 0.5 lands on 12.
    if (usesParallelLink())
        processor.linkController.applyWheelDelta(parameterId, delta, timeMs);
    else
        applyCoalesced(getDenormalizedValue() + delta, UndoCoalesceKind::Wheel, "Wheel " + parameterName(), timeMs);
}

void UlmosParameterBinding::applyKeyboardDeltaDenormalized(float delta, long long timeMs)
{
    if (! isUsableDelta(delta))
        return;

    if (usesParallelLink())
        processor.linkController.applyKeyboardDelta(parameterId, delta, timeMs);
    else
        applyCoalesced(getDenormalizedValue() + delta, UndoCoalesceKind::Keyboard, "Step " + parameterName(), timeMs);
}

bool UlmosParameterBinding::commitTextEntry(const juce::String& text)
{
    const auto parsed = parseText(text);
    // On false the parameter is untouched, and the control can restore its old text.
    if (! parsed.has_value())
        return false;

    const auto value = clampToRange(*parsed);
    if (usesParallelLink())
        processor.linkController.applyTextEntryValue(parameterId, value);
    else
        applyCoalesced(value, UndoCoalesceKind::DirectSet, "Edit " + parameterName(), -1);
    return true;
}

void UlmosParameterBinding::resetToDefault()
{
    const auto defaultValue = getDefaultDenormalizedValue();
    // For linked parameters a reset goes in like a typed value, so the transaction name applies
    // only to the other path.
    if (usesParallelLink())
        processor.linkController.applyTextEntryValue(parameterId, defaultValue);
    else
        setDiscreteDenormalized(defaultValue, "Reset " + parameterName());
}

void UlmosParameterBinding::setDiscreteDenormalized(float value, const juce::String& transactionName)
{
    if (! std::isfinite(value))
        return;

    const auto clamped = clampToRange(value);
    if (usesParallelLink())
        processor.linkController.applyTextEntryValue(parameterId, clamped);
    else
        applyCoalesced(clamped, UndoCoalesceKind::DirectSet, transactionName, -1);
}

void UlmosParameterBinding::toggleBoolean(const juce::String& transactionName)
{
    // Anything from 0.5 up counts as on and becomes 0; below that, or with no parameter, the new
    // value is 1.
    const auto newValue = findParameter() != nullptr && getDenormalizedValue() >= 0.5f ? 0.0f : 1.0f;
    setDiscreteDenormalized(newValue, transactionName);
}

void UlmosParameterBinding::applyCoalesced(float value, UndoCoalesceKind kind, const juce::String& transactionName,
                                           long long timeMs)
{
    // Clamps for the wheel and keyboard callers, which pass an unchecked sum. The kind and
    // parameter id go along with the edit so that the undo controller can tell which edits to
    // merge.
    processor.undoController.performCoalescedEdit({ { parameterId, clampToRange(value) } }, kind, parameterId,
                                                  transactionName, timeMs);
}

void UlmosParameterBinding::refreshFromProcessor() { notifyStateChanged(); }

// The new value is ignored. The control reads it through the getters, so an update that arrives
// late still shows the latest value.
void UlmosParameterBinding::parameterChanged(const juce::String& parameterID, float)
{
    if (parameterID != parameterId)
        return;
    notifyOrPost();
}

void UlmosParameterBinding::handleAsyncUpdate() { notifyStateChanged(); }

void UlmosParameterBinding::abStateSwitched() { notifyOrPost(); }

void UlmosParameterBinding::notifyOrPost()
{
    // Parameter changes can arrive on the audio thread, where touching components is not allowed.
    // The lookup avoids creating a message manager there, and several triggers before delivery
    // merge into one callback.
    if (auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        manager != nullptr && manager->isThisTheMessageThread())
        notifyStateChanged();
    else
        triggerAsyncUpdate();
}

void UlmosParameterBinding::notifyStateChanged()
{
    // A callback that edits the parameter would get back here through parameterChanged and
    // recurse. The nested notification is dropped, not queued. The guard's destructor clears the
    // flag even if the callback throws.
    if (notifyingStateChange)
        return;

    struct Guard
    {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard { notifyingStateChange };

    if (onStateChanged)
        onStateChanged();
}
} // namespace Dorveko
