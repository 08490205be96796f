#include "ClapPlugin.h"

#include "ClapEditorView.h"
#include "ClapParameterTable.h"
#include "ParameterChangeQueue.h"

#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/process.h>

#include "dsp/UlmosDenormals.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

#include "ui/UlmosFrameworkInternals.h"

namespace Dorveko
{
namespace
{
#if ULMOS_DSP_HAVE_MXCSR
using DenormalsFlushed = ScopedFlushDenormals;
#else
using DenormalsFlushed = juce::ScopedNoDenormals;
#endif

const char* const descriptorFeatures[] { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_STEREO,
                                         CLAP_PLUGIN_FEATURE_UTILITY, nullptr };

const clap_plugin_descriptor descriptor {
    CLAP_VERSION_INIT,
    ULMOS_CLAP_ID,
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    JucePlugin_ManufacturerWebsite,
    JucePlugin_ManufacturerWebsite,
    JucePlugin_ManufacturerWebsite,
    JucePlugin_VersionString,
    JucePlugin_Desc,
    const_cast<const char**> (descriptorFeatures),
};

constexpr uint32_t messageTimerPeriodMs = 16;
constexpr int maxMessagesPerTimerTick = 256;
constexpr uint32_t largestBlockSize = 1u << 20;
constexpr std::size_t largestStateSize = 64u << 20;
constexpr int numChannels = 2;

template <typename Extension>
const Extension* hostExtension (const clap_host* host, const char* id)
{
    if (host->get_extension == nullptr)
        return nullptr;

    return static_cast<const Extension*> (host->get_extension (host, id));
}

template <typename Source, typename Destination>
void copySamples (const Source* source, Destination* destination, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        destination[i] = (Destination) source[i];
}

// On Linux the host's timer drives the framework's message queue; on Windows
// the host's own message loop delivers the framework's messages.
#if JUCE_LINUX
constexpr bool messagesNeedHostTimer = true;
#else
constexpr bool messagesNeedHostTimer = false;
#endif

class ClapPluginInstance final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ClapPluginInstance (const clap_host* hostIn) : host (hostIn)
    {
        plugin.desc = &descriptor;
        plugin.plugin_data = this;
        plugin.init = [] (const clap_plugin* p) { auto* self = from (p); return self != nullptr && self->init(); };
        plugin.destroy = [] (const clap_plugin* p) { delete from (p); };
        plugin.activate = [] (const clap_plugin* p, double rate, uint32_t minFrames, uint32_t maxFrames)
        {
            auto* self = from (p);
            return self != nullptr && self->activate (rate, minFrames, maxFrames);
        };
        plugin.deactivate = [] (const clap_plugin* p) { if (auto* self = from (p)) self->deactivate(); };
        plugin.start_processing = [] (const clap_plugin* p) { auto* self = from (p); return self != nullptr && self->startProcessing(); };
        plugin.stop_processing = [] (const clap_plugin* p) { if (auto* self = from (p)) self->processing = false; };
        plugin.reset = [] (const clap_plugin* p) { if (auto* self = from (p)) self->reset(); };
        plugin.process = [] (const clap_plugin* p, const clap_process* process)
        {
            auto* self = from (p);
            return self != nullptr ? self->process (process) : (clap_process_status) CLAP_PROCESS_ERROR;
        };
        plugin.get_extension = [] (const clap_plugin* p, const char* id) { return from (p) != nullptr ? extension (id) : nullptr; };
        plugin.on_main_thread = [] (const clap_plugin* p)
        {
            if (auto* self = onMainThread (p))
                self->deliverHostChangesToListeners();
        };
    }

    ~ClapPluginInstance() override
    {
        if (! initialised)
            return;

        destroyEditor();
        deactivate();

        if (timerRegistered && hostTimer != nullptr && hostTimer->unregister_timer != nullptr)
            hostTimer->unregister_timer (host, timerId);

        for (auto* parameter : processor->getParameters())
            parameter->removeListener (this);

        processor.reset();
        parameters.reset();
        juceInitialiser.reset();
    }

    const clap_plugin* clapPlugin() const noexcept { return &plugin; }

private:
    //==============================================================================
    static ClapPluginInstance* from (const clap_plugin* p)
    {
        return p != nullptr ? static_cast<ClapPluginInstance*> (p->plugin_data) : nullptr;
    }

    static ClapPluginInstance* initialisedFrom (const clap_plugin* p)
    {
        auto* self = from (p);
        return self != nullptr && self->initialised ? self : nullptr;
    }

    // For calls that must come from the main thread: null when they do not.
    static ClapPluginInstance* onMainThread (const clap_plugin* p)
    {
        auto* self = initialisedFrom (p);
        return self != nullptr && self->isMainThread() ? self : nullptr;
    }

    // The editor, for gui calls from the main thread: null otherwise.
    static ClapEditorView* editorView (const clap_plugin* p)
    {
        auto* self = onMainThread (p);
        return self != nullptr ? self->editor.get() : nullptr;
    }

    bool isMainThread() const
    {
        if (hostThreadCheck != nullptr && hostThreadCheck->is_main_thread != nullptr)
            return hostThreadCheck->is_main_thread (host);

        return std::this_thread::get_id() == mainThread;
    }

    //==============================================================================
    bool init()
    {
        if (initialised)
            return false;

        mainThread = std::this_thread::get_id();
        hostParams = hostExtension<clap_host_params> (host, CLAP_EXT_PARAMS);
        hostGui = hostExtension<clap_host_gui> (host, CLAP_EXT_GUI);
        hostTimer = hostExtension<clap_host_timer_support> (host, CLAP_EXT_TIMER_SUPPORT);
        hostThreadCheck = hostExtension<clap_host_thread_check> (host, CLAP_EXT_THREAD_CHECK);

        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        processor.reset (createPluginFilter());

        if (processor == nullptr)
        {
            juceInitialiser.reset();
            return false;
        }

        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        processor->setBusesLayout (stereo);

        parameters = std::make_unique<ClapParameterTable> (*processor);
        ulmosProcessor = dynamic_cast<UlmosAudioProcessor*> (processor.get());
        hostValues = std::vector<HostValue> (parameters->size());
        listenersToTell = std::make_unique<std::atomic<bool>[]> (parameters->size());

        for (auto* parameter : processor->getParameters())
            parameter->addListener (this);

        if (messagesNeedHostTimer && hostTimer != nullptr && hostTimer->register_timer != nullptr)
            timerRegistered = hostTimer->register_timer (host, messageTimerPeriodMs, &timerId);

        initialised = true;
        return true;
    }

    bool activate (double rate, uint32_t, uint32_t maxFrames)
    {
        if (! initialised || ! isMainThread() || active || ! (rate > 0.0) || maxFrames == 0 || maxFrames > largestBlockSize)
            return false;

        sampleRate = rate;
        maxBlockSize = maxFrames;
        scratch32.setSize (numChannels, (int) maxFrames);
        scratch64.setSize (numChannels, (int) maxFrames);
        midi.ensureSize (256);

        processor->setRateAndBufferSizeDetails (rate, (int) maxFrames);
        processor->prepareToPlay (rate, (int) maxFrames);
        active = true;
        return true;
    }

    void deactivate()
    {
        if (! initialised || ! active || ! isMainThread())
            return;

        processing = false;
        active = false;
        processor->releaseResources();
        deliverHostChangesToListeners();
    }

    bool startProcessing()
    {
        if (! initialised || ! active)
            return false;

        processing = true;
        return true;
    }

    void reset()
    {
        if (initialised && active)
            processor->reset();
    }

    //==============================================================================
    clap_process_status process (const clap_process* p)
    {
        if (! initialised || ! active || ! processing || p == nullptr)
            return CLAP_PROCESS_ERROR;

        // Once for the whole call, however many pieces the events cut it into.
        const DenormalsFlushed noDenormals;
        const auto frames = p->frames_count;
        const auto route = routeFor (*p);
        const auto* events = p->in_events;
        const auto numEvents = events != nullptr && events->size != nullptr && events->get != nullptr ? events->size (events) : 0u;
        uint32_t position = 0;

        // The block is split only where a parameter changes.
        for (uint32_t i = 0; i < numEvents; ++i)
        {
            const auto* event = events->get (events, i);
            const auto change = event != nullptr ? parameterChangeIn (*event) : std::nullopt;

            if (! change)
                continue;

            const auto eventTime = std::min (event->time, frames);

            if (eventTime > position)
            {
                render (route, position, eventTime);
                position = eventTime;
            }

            applyHostValue (*change->entry, change->value);
        }

        if (frames > position)
            render (route, position, frames);

        sendChangesToHost (p->out_events);
        return CLAP_PROCESS_CONTINUE;
    }

    // How a call's audio travels: through a scratch buffer in the processing
    // precision, or on the host's own output channels in place.
    struct Route
    {
        enum class Kind { scratch32, scratch64, inPlace32, inPlace64 };

        Kind kind = Kind::scratch32;
        const clap_audio_buffer* input = nullptr;
        clap_audio_buffer* output = nullptr;
    };

    Route routeFor (const clap_process& p) const
    {
        Route route;
        route.input = p.audio_inputs_count > 0 ? p.audio_inputs : nullptr;
        route.output = p.audio_outputs_count > 0 ? p.audio_outputs : nullptr;
        const auto outputIsDouble = route.output != nullptr && route.output->data32 == nullptr && route.output->data64 != nullptr;
        const auto processInDouble = outputIsDouble && processor->supportsDoublePrecisionProcessing();

        if (processInDouble)
            route.kind = ulmosProcessor != nullptr && route.input != nullptr && route.input->data32 == nullptr
                                 && canProcessInPlace (route.input->data64, route.output->data64, route, p.frames_count)
                             ? Route::Kind::inPlace64
                             : Route::Kind::scratch64;
        else
            route.kind = ulmosProcessor != nullptr && route.input != nullptr && route.output != nullptr
                                 && canProcessInPlace (route.input->data32, route.output->data32, route, p.frames_count)
                             ? Route::Kind::inPlace32
                             : Route::Kind::scratch32;

        return route;
    }

    // True when copying the input into the output first and processing the
    // output in place reads and writes what the scratch buffer would: both
    // ports stereo with every channel there, and each output channel either
    // its own input channel or apart from both inputs and the other output.
    template <typename Sample>
    static bool canProcessInPlace (Sample* const* in, Sample* const* out, const Route& route, uint32_t frames)
    {
        if (in == nullptr || out == nullptr || route.input->channel_count < numChannels
            || route.output->channel_count != numChannels || in[0] == nullptr || in[1] == nullptr
            || out[0] == nullptr || out[1] == nullptr)
            return false;

        const auto bytes = (std::uintptr_t) frames * sizeof (Sample);
        const auto apart = [bytes] (const Sample* a, const Sample* b)
        {
            const auto x = (std::uintptr_t) a, y = (std::uintptr_t) b;
            return x + bytes <= y || y + bytes <= x;
        };

        return apart (out[0], out[1])
               && (out[0] == in[0] || (apart (out[0], in[0]) && apart (out[0], in[1])))
               && (out[1] == in[1] || (apart (out[1], in[0]) && apart (out[1], in[1])));
    }

    void render (const Route& route, uint32_t start, uint32_t end)
    {
        for (auto chunkStart = start; chunkStart < end; chunkStart += maxBlockSize)
        {
            const auto count = std::min (end - chunkStart, maxBlockSize);

            switch (route.kind)
            {
                case Route::Kind::inPlace32: renderInPlace (route.input->data32, route.output->data32, chunkStart, count); break;
                case Route::Kind::inPlace64: renderInPlace (route.input->data64, route.output->data64, chunkStart, count); break;
                case Route::Kind::scratch64: renderChunk (scratch64, route.input, route.output, chunkStart, count); break;
                case Route::Kind::scratch32: renderChunk (scratch32, route.input, route.output, chunkStart, count); break;
            }
        }

        if (route.output != nullptr)
            route.output->constant_mask = 0;
    }

    template <typename Sample>
    void renderInPlace (Sample* const* in, Sample* const* out, uint32_t start, uint32_t count)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            if (out[channel] != in[channel])
                copySamples (in[channel] + start, out[channel] + start, count);

        if (processor->isSuspended())
        {
            for (int channel = 0; channel < numChannels; ++channel)
                std::fill (out[channel] + start, out[channel] + start + count, Sample());
            return;
        }

        // process() flushes denormals for the whole call.
        ulmosProcessor->processStereoDenormalsFlushed (out[0] + start, out[1] + start, (int) count);
    }

    template <typename Sample>
    void renderChunk (juce::AudioBuffer<Sample>& scratch, const clap_audio_buffer* input, clap_audio_buffer* output,
                      uint32_t start, uint32_t count)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            readInputChannel (input, (uint32_t) channel, start, count, scratch.getWritePointer (channel));

        juce::AudioBuffer<Sample> block (scratch.getArrayOfWritePointers(), numChannels, (int) count);

        if (processor->isSuspended())
            block.clear();
        else if (ulmosProcessor != nullptr)
            ulmosProcessor->processBlockDenormalsFlushed (block); // process() flushes them for the whole call
        else
            processor->processBlock (block, midi);

        midi.clear();

        if (output == nullptr)
            return;

        for (uint32_t channel = 0; channel < output->channel_count; ++channel)
        {
            const auto* source = channel < (uint32_t) numChannels ? block.getReadPointer ((int) channel) : nullptr;

            if (output->data32 != nullptr && output->data32[channel] != nullptr)
                writeOutputChannel (source, output->data32[channel] + start, count);
            else if (output->data64 != nullptr && output->data64[channel] != nullptr)
                writeOutputChannel (source, output->data64[channel] + start, count);
        }
    }

    template <typename Sample>
    static void readInputChannel (const clap_audio_buffer* input, uint32_t channel, uint32_t start, uint32_t count, Sample* destination)
    {
        if (input != nullptr && channel < input->channel_count)
        {
            if (input->data32 != nullptr && input->data32[channel] != nullptr)
                return copySamples (input->data32[channel] + start, destination, count);

            if (input->data64 != nullptr && input->data64[channel] != nullptr)
                return copySamples (input->data64[channel] + start, destination, count);
        }

        std::fill (destination, destination + count, Sample());
    }

    template <typename Source, typename Destination>
    static void writeOutputChannel (const Source* source, Destination* destination, uint32_t count)
    {
        if (source != nullptr)
            copySamples (source, destination, count);
        else
            std::fill (destination, destination + count, Destination());
    }

    //==============================================================================
    struct HostChange
    {
        const ClapParameter* entry;
        double value;
    };

    // The last value the host set on a parameter, and what the engine followed
    // then: while both hold, the same value again changes nothing.
    struct HostValue
    {
        double fromHost = std::numeric_limits<double>::quiet_NaN();
        float forEngine = std::numeric_limits<float>::quiet_NaN();
    };

    // A parameter value event that would change its parameter.
    std::optional<HostChange> parameterChangeIn (const clap_event_header& event) const
    {
        if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_PARAM_VALUE
            || event.size < sizeof (clap_event_param_value))
            return std::nullopt;

        const auto& change = reinterpret_cast<const clap_event_param_value&> (event);
        const auto* entry = parameters->find (change.param_id);

        if (entry == nullptr || isUnchanged (*entry, change.value))
            return std::nullopt;

        return HostChange { entry, change.value };
    }

    bool isUnchanged (const ClapParameter& entry, double value) const
    {
        if (ulmosProcessor == nullptr)
            return entry.parameter->getValue() == entry.toNormalised (value);

        const auto& last = hostValues[(std::size_t) entry.index];
        return value == last.fromHost && ulmosProcessor->parameterValueForEngine (entry.index) == last.forEngine;
    }

    // On the thread that processes (or in a main-thread flush): the engine
    // follows the value from here on; the framework's listeners hear of it
    // on the main thread (deliverHostChangesToListeners).
    void applyHostValue (const ClapParameter& entry, double value)
    {
        const auto normalised = entry.toNormalised (value);

        if (ulmosProcessor == nullptr)
        {
            threadApplyingHostChanges = std::this_thread::get_id();
            entry.parameter->setValueNotifyingHost (normalised);
            threadApplyingHostChanges = std::thread::id();
            return;
        }

        const auto index = (std::size_t) entry.index;
        const auto changed = ulmosProcessor->setParameterOnAudioThread (entry.index, normalised);
        hostValues[index] = { value, ulmosProcessor->parameterValueForEngine (entry.index) };

        if (changed && ! listenersToTell[index].exchange (true, std::memory_order_acq_rel))
        {
            changesToListeners.push ({ ParameterChange::Kind::value, (std::uint32_t) index, value });

            if (host->request_callback != nullptr)
                host->request_callback (host);
        }
    }

    void applyHostEvents (const clap_input_events* events)
    {
        if (events == nullptr || events->size == nullptr || events->get == nullptr)
            return;

        const auto numEvents = events->size (events);

        for (uint32_t i = 0; i < numEvents; ++i)
            if (const auto* event = events->get (events, i))
                if (const auto change = parameterChangeIn (*event))
                    applyHostValue (*change->entry, change->value);
    }

    // Main thread: the framework's listeners (the processor's, the editor's)
    // hear of every parameter the host changed, with its latest value, in the
    // order the parameters first changed since the last delivery.
    void deliverHostChangesToListeners()
    {
        if (ulmosProcessor == nullptr)
            return;

        ParameterChange change;

        while (changesToListeners.pop (change))
        {
            listenersToTell[change.parameterIndex].exchange (false, std::memory_order_acq_rel);
            threadApplyingHostChanges = std::this_thread::get_id();
            ulmosProcessor->notifyParameterSetOnAudioThread ((int) change.parameterIndex);
            threadApplyingHostChanges = std::thread::id();
        }
    }

    void sendChangesToHost (const clap_output_events* out)
    {
        ParameterChange change;

        while (changesToHost.pop (change))
        {
            const auto* entry = parameters->atIndex (change.parameterIndex);

            if (out == nullptr || out->try_push == nullptr || entry == nullptr)
                continue;

            if (change.kind == ParameterChange::Kind::value)
            {
                clap_event_param_value event {};
                event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                event.param_id = entry->id;
                event.cookie = nullptr;
                event.note_id = -1;
                event.port_index = -1;
                event.channel = -1;
                event.key = -1;
                event.value = change.value;
                out->try_push (out, &event.header);
            }
            else
            {
                clap_event_param_gesture event {};
                const auto type = change.kind == ParameterChange::Kind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                                      : CLAP_EVENT_PARAM_GESTURE_END;
                event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, (uint16_t) type, 0 };
                event.param_id = entry->id;
                out->try_push (out, &event.header);
            }
        }
    }

    void flush (const clap_input_events* in, const clap_output_events* out)
    {
        if (! initialised || (! active && ! isMainThread()))
            return;

        applyHostEvents (in);
        sendChangesToHost (out);

        if (isMainThread())
            deliverHostChangesToListeners();
    }

    // Changes made inside the plug-in, on any thread: queued for the host.
    void parameterValueChanged (int index, float newValue) override
    {
        if (threadApplyingHostChanges.load() == std::this_thread::get_id())
            return;

        if (const auto* entry = parameters != nullptr ? parameters->atIndex ((std::size_t) index) : nullptr)
            queueChange ({ ParameterChange::Kind::value, (std::uint32_t) index, entry->toPlain (newValue) });
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        if (threadApplyingHostChanges.load() == std::this_thread::get_id())
            return;

        queueChange ({ starting ? ParameterChange::Kind::gestureBegin : ParameterChange::Kind::gestureEnd, (std::uint32_t) index, 0.0 });
    }

    void queueChange (const ParameterChange& change)
    {
        changesToHost.push (change);

        if (! processing && hostParams != nullptr && hostParams->request_flush != nullptr)
            hostParams->request_flush (host);
    }

    //==============================================================================
    bool saveState (const clap_ostream* stream)
    {
        if (stream == nullptr || stream->write == nullptr)
            return false;

        // The saved modified mark includes the host's latest changes.
        deliverHostChangesToListeners();
        juce::MemoryBlock state;
        processor->getStateInformation (state);

        auto* data = static_cast<const char*> (state.getData());
        auto remaining = (uint64_t) state.getSize();

        while (remaining > 0)
        {
            const auto written = stream->write (stream, data, remaining);

            if (written <= 0 || (uint64_t) written > remaining)
                return false;

            data += written;
            remaining -= (uint64_t) written;
        }

        return true;
    }

    bool loadState (const clap_istream* stream)
    {
        if (stream == nullptr || stream->read == nullptr)
            return false;

        juce::MemoryOutputStream state;
        char chunk[4096];

        for (;;)
        {
            const auto read = stream->read (stream, chunk, sizeof (chunk));

            if (read < 0 || (uint64_t) read > sizeof (chunk))
                return false;

            if (read == 0)
                break;

            if (state.getDataSize() + (std::size_t) read > largestStateSize)
                return false;

            state.write (chunk, (std::size_t) read);
        }

        threadApplyingHostChanges = std::this_thread::get_id();
        const auto restored = restoreState (state.getData(), (int) state.getDataSize());
        threadApplyingHostChanges = std::thread::id();

        // A refused block changed nothing: no rescan, and the host hears of the failure.
        if (! restored)
            return false;

        if (hostParams != nullptr && hostParams->rescan != nullptr)
            hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);

        return true;
    }

    bool restoreState (const void* data, int size)
    {
        if (auto* ulmos = dynamic_cast<UlmosAudioProcessor*> (processor.get()))
            return ulmos->restoreStateInformation (data, size);

        processor->setStateInformation (data, size);
        return true;
    }

    //==============================================================================
    bool guiSupported (const char* api, bool isFloating) const
    {
        return api != nullptr && std::strcmp (api, ClapEditorView::windowApi()) == 0 && ! isFloating
               && processor->hasEditor() && (timerRegistered || ! messagesNeedHostTimer);
    }

    bool createEditor (const char* api, bool isFloating)
    {
        if (editor != nullptr || ! guiSupported (api, isFloating))
            return false;

        editor = std::make_unique<ClapEditorView> (*processor, [this] (uint32_t width, uint32_t height)
        {
            if (hostGui != nullptr && hostGui->request_resize != nullptr)
                hostGui->request_resize (host, width, height);
        });

        if (! editor->isValid())
            editor.reset();

        return editor != nullptr;
    }

    void destroyEditor()
    {
        editor.reset();
    }

    void dispatchMessages ([[maybe_unused]] clap_id id)
    {
       #if JUCE_LINUX
        if (! timerRegistered || id != timerId)
            return;

        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

        if (messageManager == nullptr)
            return;

        if (! messageManager->isThisTheMessageThread())
            messageManager->setCurrentThreadAsMessageThread();

        deliverHostChangesToListeners();

        for (int i = 0; i < maxMessagesPerTimerTick; ++i)
            if (! FrameworkInternals::dispatchPendingMessage())
                break;
       #endif
    }

    //==============================================================================
    static const void* extension (const char* extensionId)
    {
        static const clap_plugin_audio_ports audioPorts {
            [] (const clap_plugin* p, bool) -> uint32_t { return initialisedFrom (p) != nullptr ? 1 : 0; },
            [] (const clap_plugin* p, uint32_t index, bool isInput, clap_audio_port_info* info)
            {
                auto* self = initialisedFrom (p);

                if (self == nullptr || info == nullptr || index != 0)
                    return false;

                std::memset (info, 0, sizeof (*info));
                info->id = 0;
                const auto* bus = self->processor->getBus (isInput, 0);
                juce::String (bus != nullptr ? bus->getName() : juce::String (isInput ? "Input" : "Output"))
                    .copyToUTF8 (info->name, sizeof (info->name));
                info->flags = CLAP_AUDIO_PORT_IS_MAIN;

                if (self->processor->supportsDoublePrecisionProcessing())
                    info->flags |= CLAP_AUDIO_PORT_SUPPORTS_64BITS;

                info->channel_count = numChannels;
                info->port_type = CLAP_PORT_STEREO;
                info->in_place_pair = 0;
                return true;
            },
        };

        static const clap_plugin_params params {
            [] (const clap_plugin* p) -> uint32_t
            {
                auto* self = initialisedFrom (p);
                return self != nullptr ? (uint32_t) self->parameters->size() : 0;
            },
            [] (const clap_plugin* p, uint32_t index, clap_param_info* info)
            {
                auto* self = initialisedFrom (p);
                return self != nullptr && info != nullptr && self->parameters->fillInfo (index, *info);
            },
            [] (const clap_plugin* p, clap_id id, double* value)
            {
                auto* self = initialisedFrom (p);
                const auto* entry = self != nullptr ? self->parameters->find (id) : nullptr;

                if (entry == nullptr || value == nullptr)
                    return false;

                *value = entry->toPlain (entry->parameter->getValue());
                return true;
            },
            [] (const clap_plugin* p, clap_id id, double value, char* display, uint32_t size)
            {
                auto* self = initialisedFrom (p);
                const auto* entry = self != nullptr ? self->parameters->find (id) : nullptr;

                if (entry == nullptr || display == nullptr || size == 0)
                    return false;

                entry->parameter->getText (entry->toNormalised (value), (int) size - 1).copyToUTF8 (display, size);
                return true;
            },
            [] (const clap_plugin* p, clap_id id, const char* display, double* value)
            {
                auto* self = initialisedFrom (p);
                const auto* entry = self != nullptr ? self->parameters->find (id) : nullptr;

                if (entry == nullptr || display == nullptr || value == nullptr)
                    return false;

                *value = entry->toPlain (entry->parameter->getValueForText (juce::String::fromUTF8 (display)));
                return true;
            },
            [] (const clap_plugin* p, const clap_input_events* in, const clap_output_events* out)
            {
                if (auto* self = from (p))
                    self->flush (in, out);
            },
        };

        static const clap_plugin_state state {
            [] (const clap_plugin* p, const clap_ostream* stream)
            {
                auto* self = onMainThread (p);
                return self != nullptr && self->saveState (stream);
            },
            [] (const clap_plugin* p, const clap_istream* stream)
            {
                auto* self = onMainThread (p);
                return self != nullptr && self->loadState (stream);
            },
        };

        static const clap_plugin_latency latency {
            [] (const clap_plugin* p) -> uint32_t
            {
                auto* self = initialisedFrom (p);
                return self != nullptr ? (uint32_t) std::max (0, self->processor->getLatencySamples()) : 0;
            },
        };

        static const clap_plugin_timer_support timerSupport {
            [] (const clap_plugin* p, clap_id id)
            {
                if (auto* self = onMainThread (p))
                    self->dispatchMessages (id);
            },
        };

        static const clap_plugin_gui gui {
            [] (const clap_plugin* p, const char* api, bool isFloating)
            {
                auto* self = initialisedFrom (p);
                return self != nullptr && self->guiSupported (api, isFloating);
            },
            [] (const clap_plugin* p, const char** api, bool* isFloating)
            {
                if (initialisedFrom (p) == nullptr || api == nullptr || isFloating == nullptr)
                    return false;

                *api = ClapEditorView::windowApi();
                *isFloating = false;
                return true;
            },
            [] (const clap_plugin* p, const char* api, bool isFloating)
            {
                auto* self = onMainThread (p);
                return self != nullptr && self->createEditor (api, isFloating);
            },
            [] (const clap_plugin* p)
            {
                if (auto* self = onMainThread (p))
                    self->destroyEditor();
            },
            [] (const clap_plugin* p, double scale)
            {
                auto* view = editorView (p);
                return view != nullptr && view->setScale (scale);
            },
            [] (const clap_plugin* p, uint32_t* width, uint32_t* height)
            {
                auto* view = editorView (p);
                return view != nullptr && view->getSize (width, height);
            },
            [] (const clap_plugin* p)
            {
                auto* view = editorView (p);
                return view != nullptr && view->canResize();
            },
            [] (const clap_plugin* p, clap_gui_resize_hints* hints)
            {
                auto* view = editorView (p);
                return view != nullptr && view->getResizeHints (hints);
            },
            [] (const clap_plugin* p, uint32_t* width, uint32_t* height)
            {
                auto* view = editorView (p);
                return view != nullptr && view->adjustSize (width, height);
            },
            [] (const clap_plugin* p, uint32_t width, uint32_t height)
            {
                auto* view = editorView (p);
                return view != nullptr && view->setSize (width, height);
            },
            [] (const clap_plugin* p, const clap_window* window)
            {
                auto* view = editorView (p);
                return view != nullptr && window != nullptr && view->setParent (*window);
            },
            [] (const clap_plugin*, const clap_window*) { return false; },
            [] (const clap_plugin*, const char*) {},
            [] (const clap_plugin* p)
            {
                auto* view = editorView (p);
                return view != nullptr && view->setVisible (true);
            },
            [] (const clap_plugin* p)
            {
                auto* view = editorView (p);
                return view != nullptr && view->setVisible (false);
            },
        };

        if (extensionId == nullptr)
            return nullptr;

        const std::pair<const char*, const void*> extensions[] {
            { CLAP_EXT_AUDIO_PORTS, &audioPorts }, { CLAP_EXT_PARAMS, &params },          { CLAP_EXT_STATE, &state },
            { CLAP_EXT_LATENCY, &latency },        { CLAP_EXT_TIMER_SUPPORT, &timerSupport }, { CLAP_EXT_GUI, &gui },
        };

        for (const auto& [name, ext] : extensions)
            if (std::strcmp (extensionId, name) == 0)
                return ext;

        return nullptr;
    }

    //==============================================================================
    clap_plugin plugin {};
    const clap_host* host = nullptr;
    const clap_host_params* hostParams = nullptr;
    const clap_host_gui* hostGui = nullptr;
    const clap_host_timer_support* hostTimer = nullptr;
    const clap_host_thread_check* hostThreadCheck = nullptr;
    std::thread::id mainThread;

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ClapParameterTable> parameters;

    bool initialised = false;
    std::atomic<bool> active { false };
    std::atomic<bool> processing { false };
    double sampleRate = 0.0;
    uint32_t maxBlockSize = 0;
    juce::AudioBuffer<float> scratch32;
    juce::AudioBuffer<double> scratch64;
    juce::MidiBuffer midi;

    ParameterChangeQueue<4096> changesToHost;
    UlmosAudioProcessor* ulmosProcessor = nullptr;
    std::vector<HostValue> hostValues; // the thread that processes
    // Host changes the framework's listeners are still to hear of: at most one
    // queue entry per parameter, so the queue never fills.
    ParameterChangeQueue<256> changesToListeners;
    std::unique_ptr<std::atomic<bool>[]> listenersToTell;
    std::atomic<std::thread::id> threadApplyingHostChanges {};

    std::unique_ptr<ClapEditorView> editor;
    clap_id timerId = CLAP_INVALID_ID;
    bool timerRegistered = false;
};

} // namespace

const clap_plugin_descriptor* clapPluginDescriptor()
{
    return &descriptor;
}

const clap_plugin* createClapPlugin (const clap_host* host)
{
    return (new ClapPluginInstance (host))->clapPlugin();
}

} // namespace Dorveko
