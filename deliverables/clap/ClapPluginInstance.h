#pragma once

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
#include <clap/plugin.h>
#include <clap/process.h>

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace Dorveko
{

constexpr int numChannels = 2;

// One plug-in instance as the host sees it. Its parts live by concern:
// ClapPlugin.cpp the lifecycle, ClapAudio.cpp processing and audio ports,
// ClapEvents.cpp parameters and events, ClapState.cpp state, ClapGui.cpp the
// editor and the timer, ClapExtensions.cpp the table of extensions.
class ClapPluginInstance final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ClapPluginInstance(const clap_host* hostIn);
    ~ClapPluginInstance() override;

    const clap_plugin* clapPlugin() const noexcept { return &plugin; }

private:
    //==============================================================================
    static ClapPluginInstance* from(const clap_plugin* p)
    {
        return p != nullptr ? static_cast<ClapPluginInstance*>(p->plugin_data) : nullptr;
    }

    static ClapPluginInstance* initialisedFrom(const clap_plugin* p)
    {
        auto* self = from(p);
        return self != nullptr && self->initialised ? self : nullptr;
    }

    // For calls that must come from the main thread: null when they do not.
    static ClapPluginInstance* onMainThread(const clap_plugin* p)
    {
        auto* self = initialisedFrom(p);
        return self != nullptr && self->isMainThread() ? self : nullptr;
    }

    bool isMainThread() const;

    // While it lives, the listener calls the calling thread causes are the
    // host's own changes coming back: they are not sent to the host again.
    class ApplyingHostChanges
    {
    public:
        explicit ApplyingHostChanges(ClapPluginInstance& instanceIn) : instance(instanceIn)
        {
            instance.threadApplyingHostChanges = std::this_thread::get_id();
        }

        ~ApplyingHostChanges() { instance.threadApplyingHostChanges = std::thread::id(); }

        ApplyingHostChanges(const ApplyingHostChanges&) = delete;
        ApplyingHostChanges& operator=(const ApplyingHostChanges&) = delete;

    private:
        ClapPluginInstance& instance;
    };

    //==============================================================================
    // Lifecycle
    bool init();
    bool activate(double rate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void reset();

    //==============================================================================
    // Audio
    struct Route;

    // clap_plugin::process, with the calls below forced inline into it (they are
    // defined in ClapAudio.cpp and used there alone): no call per piece of a block.
    static clap_process_status processFromHost(const clap_plugin* p, const clap_process* process);
    forcedinline clap_process_status process(const clap_process* p);
    forcedinline Route routeFor(const clap_process& p) const;
    template <typename Sample>
    static bool canProcessInPlace(Sample* const* in, Sample* const* out, const Route& route, uint32_t frames);
    forcedinline void render(const Route& route, uint32_t start, uint32_t end);
    template <typename Sample>
    forcedinline void renderInPlace(Sample* const* in, Sample* const* out, uint32_t start, uint32_t count);
    template <typename Sample>
    forcedinline void renderChunk(juce::AudioBuffer<Sample>& scratch, const clap_audio_buffer* input,
                                  clap_audio_buffer* output, uint32_t start, uint32_t count);

    static const clap_plugin_audio_ports audioPortsExtension;
    static const clap_plugin_latency latencyExtension;

    //==============================================================================
    // Parameters and events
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

    // Run for every event of a block: defined here, so process() inlines them.
    //
    // A parameter value event that would change its parameter.
    std::optional<HostChange> parameterChangeIn(const clap_event_header& event) const
    {
        if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_PARAM_VALUE
            || event.size < sizeof(clap_event_param_value))
            return std::nullopt;

        const auto& change = reinterpret_cast<const clap_event_param_value&>(event);
        const auto* entry = parameters->find(change.param_id);

        if (entry == nullptr || isUnchanged(*entry, change.value))
            return std::nullopt;

        return HostChange { entry, change.value };
    }

    bool isUnchanged(const ClapParameter& entry, double value) const
    {
        const auto& last = hostValues[(std::size_t) entry.index];
        return value == last.fromHost && processor->parameterValueForEngine(entry.index) == last.forEngine;
    }

    // On the thread that processes (or in a main-thread flush): the engine
    // follows the value from here on; the framework's listeners hear of it
    // on the main thread (deliverHostChangesToListeners).
    void applyHostValue(const ClapParameter& entry, double value)
    {
        const auto index = (std::size_t) entry.index;
        const auto changed = processor->setParameterOnAudioThread(entry.index, entry.toNormalised(value));
        hostValues[index] = { value, processor->parameterValueForEngine(entry.index) };

        if (changed && ! listenersToTell[index].exchange(true, std::memory_order_acq_rel))
        {
            changesToListeners.push({ ParameterChange::Kind::value, (std::uint32_t) index, value });

            if (host->request_callback != nullptr)
                host->request_callback(host);
        }
    }

    // Once for every block, so inline too.
    void sendChangesToHost(const clap_output_events* out)
    {
        ParameterChange change;

        while (changesToHost.pop(change))
        {
            const auto* entry = parameters->atIndex(change.parameterIndex);

            if (out == nullptr || out->try_push == nullptr || entry == nullptr)
                continue;

            if (change.kind == ParameterChange::Kind::value)
            {
                clap_event_param_value event {};
                event.header = { sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                event.param_id = entry->id;
                event.cookie = nullptr;
                event.note_id = -1;
                event.port_index = -1;
                event.channel = -1;
                event.key = -1;
                event.value = change.value;
                out->try_push(out, &event.header);
            }
            else
            {
                clap_event_param_gesture event {};
                const auto type = change.kind == ParameterChange::Kind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                                     : CLAP_EVENT_PARAM_GESTURE_END;
                event.header = { sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, (uint16_t) type, 0 };
                event.param_id = entry->id;
                out->try_push(out, &event.header);
            }
        }
    }

    void applyHostEvents(const clap_input_events* events);
    void deliverHostChangesToListeners();
    void flush(const clap_input_events* in, const clap_output_events* out);
    void parameterValueChanged(int index, float newValue) override;
    void parameterGestureChanged(int index, bool starting) override;
    void queueChange(const ParameterChange& change);

    static const clap_plugin_params paramsExtension;

    //==============================================================================
    // State
    bool saveState(const clap_ostream* stream);
    bool loadState(const clap_istream* stream);

    static const clap_plugin_state stateExtension;

    //==============================================================================
    // Editor and timer
    static ClapEditorView* editorView(const clap_plugin* p);
    void registerTimer();
    void unregisterTimer();
    bool guiSupported(const char* api, bool isFloating) const;
    bool createEditor(const char* api, bool isFloating);
    void destroyEditor();
    void dispatchMessages(clap_id id);

    static const clap_plugin_gui guiExtension;
    static const clap_plugin_timer_support timerSupportExtension;

    //==============================================================================
    static const void* extension(const char* extensionId);

    //==============================================================================
    clap_plugin plugin {};
    const clap_host* host = nullptr;
    const clap_host_params* hostParams = nullptr;
    const clap_host_gui* hostGui = nullptr;
    const clap_host_timer_support* hostTimer = nullptr;
    const clap_host_thread_check* hostThreadCheck = nullptr;
    std::thread::id mainThread;

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<UlmosAudioProcessor> processor;
    std::unique_ptr<ClapParameterTable> parameters;

    bool initialised = false;
    std::atomic<bool> active { false };
    std::atomic<bool> processing { false };
    uint32_t maxBlockSize = 0;
    juce::AudioBuffer<float> scratch32;
    juce::AudioBuffer<double> scratch64;

    ParameterChangeQueue<4096> changesToHost;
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

} // namespace Dorveko
