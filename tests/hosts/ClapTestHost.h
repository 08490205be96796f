/*
 * Loads a CLAP module and plays the host's part towards it. Module owns the library and yields the
 * factory; a Host's host member goes into create_plugin, and its callbacks find their way back to
 * the Host through host_data. For a process call, an event list and a StereoBlock are tied
 * together by processCall, while MemoryStreams stands in for the host's state file. The event
 * lists, Host, StereoBlock and the streams hand out pointers into themselves, so they must stay at
 * one address while the plug-in uses them.
 */
#pragma once

// A small CLAP host for tests: loads a module with dlopen, offers the host
// extensions the plug-in asks for and records what the plug-in tells it.

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#include <clap/process.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ClapTest
{

// The window API a host on this platform embeds editors with.
#ifdef _WIN32
constexpr const char* nativeWindowApi = CLAP_WINDOW_API_WIN32;
#else
constexpr const char* nativeWindowApi = CLAP_WINDOW_API_X11;
#endif

// The loaded module: dlopen, clap_entry.init with its path, deinit and dlclose.
class Module
{
public:
    // Loading runs in a fixed order: open the library, find the exported clap_entry, call its
    // init, then ask for the factory. A failure in the first three steps throws, so a constructed
    // Module has an initialised entry; the factory may still be null if the entry offers none.
    explicit Module(const std::string& pathIn) : path(pathIn)
    {
#ifdef _WIN32
        handle = LoadLibraryA(path.c_str());

        if (handle == nullptr)
            throw std::runtime_error("LoadLibrary failed with error " + std::to_string(GetLastError()));

        // clap_entry is an exported variable, not a function, so the looked-up address is used
        // directly as a pointer to the entry struct.
        entry = reinterpret_cast<const clap_plugin_entry*>(GetProcAddress(static_cast<HMODULE>(handle), "clap_entry"));
#else
        // RTLD_NOW resolves undefined functions here, so a missing one makes the load fail instead
        // of a later call. RTLD_LOCAL keeps the module's symbols from serving libraries loaded
        // after it.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            throw std::runtime_error(std::string("dlopen failed: ") + dlerror());

        entry = static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry"));
#endif

        if (entry == nullptr || ! entry->init(path.c_str()))
            throw std::runtime_error("clap_entry missing or its init failed");

        factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    }

    // The entry's code lives in the library, so deinit has to run before the library is unloaded.
    // Plug-in instances must be destroyed earlier still.
    ~Module()
    {
        if (entry != nullptr)
            entry->deinit();

#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(handle));
#else
        dlclose(handle);
#endif
    }

    // A copy would call deinit and unload the same handle a second time.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    std::string path;
    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
};

// A host's parameter value event at a sample of the block, for every note.
inline clap_event_param_value paramValueEvent(clap_id id, double value, uint32_t time)
{
    // Value initialisation leaves the cookie null, so the plug-in has to find the parameter by its
    // id.
    clap_event_param_value event {};
    // The fields are size, time, space, type and flags. The size covers the whole event, which
    // EventStorage::add relies on to copy the value along with the header.
    event.header = { sizeof(event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    event.param_id = id;
    // In CLAP, -1 is the wildcard for note id, port, channel and key.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    return event;
}

// Keeps a byte copy of each event, since events of different types differ in size. Adding more
// events may move the inner vectors but not their bytes, so a pointer from at() stays good until
// the events are cleared.
struct EventStorage
{
    std::vector<std::vector<unsigned char>> events;

    void add(const clap_event_header& header)
    {
        // The header is the first member of a CLAP event, so its address is also that of the
        // event. It must be the header of a complete event, because header.size bytes are read
        // from there.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&header);
        events.emplace_back(bytes, bytes + header.size);
    }

    const clap_event_header* at(std::size_t i) const
    {
        return reinterpret_cast<const clap_event_header*>(events[i].data());
    }
};

// An input list that grows as needed. Events are handed out in the order they were added, with no
// sorting by time, so a test can also pass them out of order.
class InputEvents
{
public:
    InputEvents()
    {
        // The callbacks get back to this object through ctx, so a copy's list would still read
        // from the original.
        list.ctx = this;
        list.size = [](const clap_input_events* l) { return (uint32_t) self(l)->storage.events.size(); };
        list.get = [](const clap_input_events* l, uint32_t i) {
            return i < self(l)->storage.events.size() ? self(l)->storage.at(i) : nullptr;
        };
    }

    void addValue(clap_id id, double value, uint32_t time = 0)
    {
        const auto event = paramValueEvent(id, value, time);
        storage.add(event.header);
    }

    void clear() { storage.events.clear(); }

    clap_input_events list {};

private:
    static InputEvents* self(const clap_input_events* l) { return static_cast<InputEvents*>(l->ctx); }
    EventStorage storage;
};

// Events prepared before the block, as a host's sequencer has them ready:
// fixed storage, so a block's events allocate nothing.
class FixedInputEvents
{
public:
    FixedInputEvents()
    {
        list.ctx = this;
        list.size = [](const clap_input_events* l) { return static_cast<const FixedInputEvents*>(l->ctx)->count; };
        list.get = [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
            const auto* self = static_cast<const FixedInputEvents*>(l->ctx);
            return i < self->count ? &self->events[i].header : nullptr;
        };
    }

    // The event is written into the next of 16 slots. The caller must keep to that number between
    // two calls of clear, which just resets the count.
    void add(clap_id id, double value, uint32_t time) { events[count++] = paramValueEvent(id, value, time); }

    void clear() { count = 0; }

    clap_input_events list {};

private:
    clap_event_param_value events[16] {};
    uint32_t count = 0;
};

// Collects what the plug-in pushes. The event is copied during try_push, as the plug-in's own
// object need not outlive the call. The list accumulates over several process and flush calls
// until clear.
class OutputEvents
{
public:
    OutputEvents()
    {
        list.ctx = this;
        list.try_push = [](const clap_output_events* l, const clap_event_header* event) {
            static_cast<OutputEvents*>(l->ctx)->storage.add(*event);
            return true;
        };
    }

    std::size_t size() const { return storage.events.size(); }
    const clap_event_header& operator[](std::size_t i) const { return *storage.at(i); }
    void clear() { storage.events.clear(); }

    clap_output_events list {};

private:
    EventStorage storage;
};

// Host side of one plug-in instance, with the extensions a plug-in may ask for.
class Host
{
public:
    Host()
    {
        host.clap_version = CLAP_VERSION;
        // The callbacks recover the Host from host_data, which is also why copying is deleted
        // below.
        host.host_data = this;
        host.name = "ULMOS test host";
        host.vendor = "DORVEKO";
        host.url = "";
        host.version = "1.0.0";
        // Answers with pointers to this Host's members, valid as long as the Host lives. Other ids
        // get null, which tells the plug-in that the extension is not offered.
        host.get_extension = [](const clap_host* h, const char* id) -> const void* {
            auto* self = static_cast<Host*>(h->host_data);

            if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
                return &self->params;
            if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0)
                return &self->threadCheck;
            if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0 && self->offerTimers)
                return &self->timers;
            if (std::strcmp(id, CLAP_EXT_GUI) == 0)
                return &self->gui;
            return nullptr;
        };
        // Requests are accepted and dropped. A test that wants the callback calls on_main_thread
        // itself.
        host.request_restart = [](const clap_host*) {};
        host.request_process = [](const clap_host*) {};
        host.request_callback = [](const clap_host*) {};

        // Flags from several calls add up, so a test sets rescanFlags to 0 before the step it
        // wants to observe.
        params.rescan = [](const clap_host* h, clap_param_rescan_flags flags) { self(h)->rescanFlags |= flags; };
        params.clear = [](const clap_host*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [](const clap_host* h) { ++self(h)->flushRequests; };

        // The thread that constructed the Host is the main thread, and other threads count as
        // audio threads. A process call made on the constructing thread therefore sees
        // is_audio_thread return false.
        threadCheck.is_main_thread = [](const clap_host* h) {
            return std::this_thread::get_id() == self(h)->mainThread;
        };
        threadCheck.is_audio_thread = [](const clap_host* h) {
            return std::this_thread::get_id() != self(h)->mainThread;
        };

        // Ids count up from 1 and are not reused after unregistering. The period is recorded, but
        // fireTimers does not wait for it.
        timers.register_timer = [](const clap_host* h, uint32_t period, clap_id* id) {
            auto* s = self(h);
            *id = s->nextTimerId++;
            s->activeTimers[*id] = period;
            return true;
        };
        // Erasing reports 1 for a registered id and 0 otherwise, so a second unregister of the
        // same id returns false.
        timers.unregister_timer = [](const clap_host* h, clap_id id) { return self(h)->activeTimers.erase(id) == 1; };

        gui.resize_hints_changed = [](const clap_host*) {};
        // The request is recorded and granted, but no window changes size here.
        gui.request_resize = [](const clap_host* h, uint32_t width, uint32_t height) {
            auto* s = self(h);
            ++s->resizeRequests;
            s->requestedSize = { width, height };
            return true;
        };
        gui.request_show = [](const clap_host*) { return true; };
        gui.request_hide = [](const clap_host*) { return true; };
        gui.closed = [](const clap_host*, bool) {};
    }

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Runs every timer the plug-in registered once.
    void fireTimers(const clap_plugin* plugin) const
    {
        // The plug-in is asked for its timer extension on each call; without one there is nothing
        // to tick.
        const auto* timerSupport = static_cast<const clap_plugin_timer_support*>(
            plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));

        if (timerSupport == nullptr)
            return;

        for (const auto& [id, period] : activeTimers)
            timerSupport->on_timer(plugin, id);
    }

    clap_host host {};
    std::thread::id mainThread = std::this_thread::get_id();
    // Must be set before the plug-in asks for the timer extension, so in practice before
    // create_plugin.
    bool offerTimers = true;
    clap_param_rescan_flags rescanFlags = 0;
    int flushRequests = 0;
    int resizeRequests = 0;
    std::pair<uint32_t, uint32_t> requestedSize {};
    std::map<clap_id, uint32_t> activeTimers;
    clap_id nextTimerId = 1;

private:
    static Host* self(const clap_host* h) { return static_cast<Host*>(h->host_data); }

    clap_host_params params {};
    clap_host_thread_check threadCheck {};
    clap_host_timer_support timers {};
    clap_host_gui gui {};
};

// Stereo audio for one block, in single or double precision.
template <typename Sample>
struct StereoBlock
{
    // The buffers point into this object's own vectors and pointer arrays. A copied block would
    // still refer to the original's samples.
    explicit StereoBlock(uint32_t frames)
        : inputs(2, std::vector<Sample>(frames)), outputs(2, std::vector<Sample>(frames))
    {
        for (int c = 0; c < 2; ++c)
        {
            inputPointers[c] = inputs[(std::size_t) c].data();
            outputPointers[c] = outputs[(std::size_t) c].data();
        }

        setBuffer(input, inputPointers);
        setBuffer(output, outputPointers);
    }

    // Fills in just one of data32 and data64 and leaves the other null, which is how the plug-in
    // can tell the precision. The pointer array itself is not copied, so it must outlive the
    // buffer's use.
    static void setBuffer(clap_audio_buffer& buffer, Sample** pointers)
    {
        buffer = {};
        buffer.channel_count = 2;

        if constexpr (std::is_same_v<Sample, float>)
            buffer.data32 = pointers;
        else
            buffer.data64 = pointers;
    }

    std::vector<std::vector<Sample>> inputs, outputs;
    Sample* inputPointers[2] {};
    Sample* outputPointers[2] {};
    clap_audio_buffer input {}, output {};
};

// One process call over a stereo block.
template <typename Sample>
clap_process processCall(StereoBlock<Sample>& block, uint32_t frames, const clap_input_events* in,
                         const clap_output_events* out)
{
    clap_process p {};
    // CLAP uses -1 for a steady time that is not available.
    p.steady_time = -1;
    p.frames_count = frames;
    // The call refers to the block's buffers without copying them, so the block must outlive it
    // and hold at least this many frames.
    p.audio_inputs = &block.input;
    p.audio_outputs = &block.output;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = in;
    p.out_events = out;
    return p;
}

// Writes into or reads from a byte vector, in chunks of at most maxChunk bytes
// (hosts hand state over in pieces).
struct MemoryStreams
{
    std::vector<char> bytes;
    std::size_t readPosition = 0;
    std::size_t maxChunk = 1000;

    // The stream keeps a pointer to this object, which must stay in place while the plug-in
    // writes. A write may take fewer bytes than offered: of 2500 bytes, three calls take 1000,
    // 1000 and 500.
    clap_ostream output()
    {
        clap_ostream s {};
        s.ctx = this;
        s.write = [](const clap_ostream* o, const void* data, uint64_t size) -> int64_t {
            auto* self = static_cast<MemoryStreams*>(o->ctx);
            const auto n = std::min<uint64_t>(size, self->maxChunk);
            self->bytes.insert(self->bytes.end(), static_cast<const char*>(data), static_cast<const char*>(data) + n);
            return (int64_t) n;
        };
        return s;
    }

    clap_istream input()
    {
        clap_istream s {};
        s.ctx = this;
        s.read = [](const clap_istream* i, void* data, uint64_t size) -> int64_t {
            auto* self = static_cast<MemoryStreams*>(i->ctx);
            // Limited by the request, the chunk size and what is left. At the end of the bytes
            // this gives 0, the CLAP sign for end of stream.
            const auto n = std::min<uint64_t>(
                { size, (uint64_t) self->maxChunk, (uint64_t) (self->bytes.size() - self->readPosition) });
            if (n > 0)
                std::memcpy(data, self->bytes.data() + self->readPosition, n);
            self->readPosition += n;
            return (int64_t) n;
        };
        return s;
    }
};

// The cast is unchecked, so the type must be the one that belongs to the id. Null means the
// plug-in does not offer the extension.
template <typename Extension>
const Extension* extension(const clap_plugin* plugin, const char* id)
{
    return static_cast<const Extension*>(plugin->get_extension(plugin, id));
}

// The framework's 32-bit string hash (h = 31 * h + code point), top bit kept.
inline clap_id stringHash(const std::string& text)
{
    // For "mode" the steps are 109, 109 * 31 + 111 = 3490, 3490 * 31 + 100 = 108290 and 108290 *
    // 31 + 101 = 3357091. Longer texts wrap modulo 2^32.
    uint32_t h = 0;

    // Bytes are taken as unsigned, so the hash does not depend on whether char is signed. A byte
    // equals its code point for ASCII text, which the ids here are.
    for (unsigned char c : text)
        h = 31u * h + c;

    return h;
}

} // namespace ClapTest
