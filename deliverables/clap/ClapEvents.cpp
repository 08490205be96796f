// Parameters: the host's value events in, the plug-in's own changes out, and
// the params extension.

#include "ClapHostCall.h"
#include "ClapPluginInstance.h"

namespace Dorveko
{

// Applies the events in list order, so when one parameter occurs twice the later value wins.
// Events in which parameterChangeIn finds no parameter change are skipped.
void ClapPluginInstance::applyHostEvents(const clap_input_events* events)
{
    if (events == nullptr || events->size == nullptr || events->get == nullptr)
        return;

    const auto numEvents = events->size(events);

    for (uint32_t i = 0; i < numEvents; ++i)
        if (const auto* event = events->get(events, i))
            if (const auto change = parameterChangeIn(*event))
                applyHostValue(*change->entry, change->value);
}

// Main thread: the framework's listeners (the processor's, the editor's)
// hear of every parameter the host changed, with its latest value, in the
// order the parameters first changed since the last delivery.
void ClapPluginInstance::deliverHostChangesToListeners()
{
    ParameterChange change;

    while (changesToListeners.pop(change))
    {
        // Cleared before the notification, not after it: a flag raised again while the listeners
        // run then stays raised instead of being wiped.
        listenersToTell[change.parameterIndex].exchange(false, std::memory_order_acq_rel);
        const ApplyingHostChanges applying(*this);
        processor->notifyParameterSetOnAudioThread((int) change.parameterIndex);
    }
}

void ClapPluginInstance::flush(const clap_input_events* in, const clap_output_events* out)
{
    // An active plug-in accepts a flush from the thread that calls it, an inactive one only from
    // the main thread. Before initialisation nothing is done.
    if (! initialised || (! active && ! isMainThread()))
        return;

    // The host's values go in before the plug-in's own changes go out.
    applyHostEvents(in);
    sendChangesToHost(out);

    // On another thread the listeners are not told here; what is queued for them waits for a later
    // delivery on the main thread, such as the one in dispatchMessages.
    if (isMainThread())
        deliverHostChangesToListeners();
}

// Changes made inside the plug-in, on any thread: queued for the host.
void ClapPluginInstance::parameterValueChanged(int index, float newValue)
{
    // A value the host set comes back here on the thread that is applying it, and queueing it
    // would echo the host's own change. Changes made on other threads in the meantime still go
    // out.
    if (threadApplyingHostChanges.load() == std::this_thread::get_id())
        return;

    // The host is sent plain values: with five steps, a normalised 0.5 is queued as 2. An index
    // outside the table queues nothing.
    if (const auto* entry = parameters != nullptr ? parameters->atIndex((std::size_t) index) : nullptr)
        queueChange({ ParameterChange::Kind::value, (std::uint32_t) index, entry->toPlain(newValue) });
}

void ClapPluginInstance::parameterGestureChanged(int index, bool starting)
{
    if (threadApplyingHostChanges.load() == std::this_thread::get_id())
        return;

    // A gesture has no value of its own, so 0.0 only fills the field.
    queueChange({ starting ? ParameterChange::Kind::gestureBegin : ParameterChange::Kind::gestureEnd,
                  (std::uint32_t) index, 0.0 });
}

void ClapPluginInstance::queueChange(const ParameterChange& change)
{
    changesToHost.push(change);

    // Without processing, a flush is what sends the queue, so the host is asked for one. The
    // change is pushed first, so it is already there if the host flushes from inside this request.
    if (! processing && hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush(host);
}

//==============================================================================
const clap_plugin_params ClapPluginInstance::paramsExtension {
    [](const clap_plugin* p) -> uint32_t {
        return hostCall([&] {
            auto* self = initialisedFrom(p);
            return self != nullptr ? (uint32_t) self->parameters->size() : 0u;
        });
    },
    [](const clap_plugin* p, uint32_t index, clap_param_info* info) {
        return hostCall([&] {
            auto* self = initialisedFrom(p);
            return self != nullptr && info != nullptr && self->parameters->fillInfo(index, *info);
        });
    },
    [](const clap_plugin* p, clap_id id, double* value) {
        return hostCall([&] {
            auto* self = initialisedFrom(p);
            const auto* entry = self != nullptr ? self->parameters->find(id) : nullptr;

            if (entry == nullptr || value == nullptr)
                return false;

            *value = entry->toPlain(entry->parameter->getValue());
            return true;
        });
    },
    [](const clap_plugin* p, clap_id id, double value, char* display, uint32_t size) {
        return hostCall([&] {
            // The text is made for the value passed in; the parameter itself keeps its value.
            auto* self = initialisedFrom(p);
            const auto* entry = self != nullptr ? self->parameters->find(id) : nullptr;

            if (entry == nullptr || display == nullptr || size == 0)
                return false;

            // The size includes the terminating zero, hence one character less. The copy is
            // limited to the size in bytes as well, since one character can take several bytes in
            // UTF-8.
            entry->parameter->getText(entry->toNormalised(value), (int) size - 1).copyToUTF8(display, size);
            return true;
        });
    },
    [](const clap_plugin* p, clap_id id, const char* display, double* value) {
        return hostCall([&] {
            auto* self = initialisedFrom(p);
            const auto* entry = self != nullptr ? self->parameters->find(id) : nullptr;

            if (entry == nullptr || display == nullptr || value == nullptr)
                return false;

            *value = entry->toPlain(entry->parameter->getValueForText(juce::String::fromUTF8(display)));
            return true;
        });
    },
    [](const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
        // This uses from rather than initialisedFrom, because flush checks for initialisation
        // itself.
        hostCall([&] {
            if (auto* self = from(p))
                self->flush(in, out);
        });
    },
};

} // namespace Dorveko
