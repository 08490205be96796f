// Processing: how a call's audio travels, the block cut where parameters
// change, and the audio ports and latency the host is told of.

#include "ClapHostCall.h"
#include "ClapPluginInstance.h"

#include "dsp/UlmosDenormals.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Dorveko
{
namespace
{
#if ULMOS_DSP_HAVE_MXCSR
using DenormalsFlushed = ScopedFlushDenormals;
#else
using DenormalsFlushed = juce::ScopedNoDenormals;
#endif

// Converts frame by frame when the types differ: float to double is exact, double to float rounds,
// and nothing is clipped.
template <typename Source, typename Destination>
void copySamples(const Source* source, Destination* destination, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        destination[i] = (Destination) source[i];
}

// Fills all count frames of destination, whatever the host supplied. Each channel takes its 32-bit
// pointer first, then its 64-bit one, and falls to silence when the port, the channel or both
// pointers are absent.
template <typename Sample>
void readInputChannel(const clap_audio_buffer* input, uint32_t channel, uint32_t start, uint32_t count,
                      Sample* destination)
{
    if (input != nullptr && channel < input->channel_count)
    {
        if (input->data32 != nullptr && input->data32[channel] != nullptr)
            return copySamples(input->data32[channel] + start, destination, count);

        if (input->data64 != nullptr && input->data64[channel] != nullptr)
            return copySamples(input->data64[channel] + start, destination, count);
    }

    // The scratch buffer still holds the previous chunk, so an absent channel has to be
    // overwritten with zeros.
    std::fill(destination, destination + count, Sample());
}

// A null source stands for an output channel the processor has no signal for, which gets silence.
template <typename Source, typename Destination>
void writeOutputChannel(const Source* source, Destination* destination, uint32_t count)
{
    if (source != nullptr)
        copySamples(source, destination, count);
    else
        std::fill(destination, destination + count, Destination());
}
} // namespace

// How a call's audio travels: through a scratch buffer in the processing
// precision, or on the host's own output channels in place.
struct ClapPluginInstance::Route
{
    // The number is the precision processed in. The scratch kinds still convert from and to
    // whichever sample type each host channel has.
    enum class Kind
    {
        scratch32,
        scratch64,
        inPlace32,
        inPlace64
    };

    Kind kind = Kind::scratch32;
    // Null when the call has no such port. The in-place kinds are chosen only with both set, so
    // render dereferences them unchecked.
    const clap_audio_buffer* input = nullptr;
    clap_audio_buffer* output = nullptr;
};

// Decided from the first port of each direction. The output picks the precision: 64-bit only if it
// offers data64 without data32 and the processor supports it. A 32-bit input with such an output
// gives scratch64, and the samples are widened on reading.
forcedinline ClapPluginInstance::Route ClapPluginInstance::routeFor(const clap_process& p) const
{
    Route route;
    route.input = p.audio_inputs_count > 0 ? p.audio_inputs : nullptr;
    route.output = p.audio_outputs_count > 0 ? p.audio_outputs : nullptr;
    const auto outputIsDouble = route.output != nullptr && route.output->data32 == nullptr
                                && route.output->data64 != nullptr;
    const auto processInDouble = outputIsDouble && processor->supportsDoublePrecisionProcessing();

    // Processing in double already implies an output port. An input that also has data32 must take
    // the scratch route, because readInputChannel prefers data32 and the in-place route would read
    // data64 instead.
    if (processInDouble)
        route.kind = route.input != nullptr && route.input->data32 == nullptr
                             && canProcessInPlace(route.input->data64, route.output->data64, route, p.frames_count)
                         ? Route::Kind::inPlace64
                         : Route::Kind::scratch64;
    else
        route.kind = route.input != nullptr && route.output != nullptr
                             && canProcessInPlace(route.input->data32, route.output->data32, route, p.frames_count)
                         ? Route::Kind::inPlace32
                         : Route::Kind::scratch32;

    return route;
}

// True when copying the input into the output first and processing the
// output in place reads and writes what the scratch buffer would: both
// ports stereo with every channel there, and each output channel either
// its own input channel or apart from both inputs and the other output.
template <typename Sample>
bool ClapPluginInstance::canProcessInPlace(Sample* const* in, Sample* const* out, const Route& route, uint32_t frames)
{
    // Spare input channels are ignored, but the output needs exactly two: only renderChunk writes
    // silence to further ones.
    if (in == nullptr || out == nullptr || route.input->channel_count < numChannels
        || route.output->channel_count != numChannels || in[0] == nullptr || in[1] == nullptr || out[0] == nullptr
        || out[1] == nullptr)
        return false;

    const auto bytes = (std::uintptr_t) frames * sizeof(Sample);
    // Ranges that merely touch count as apart. With 64 float frames (256 bytes), addresses 1000
    // and 1256 are apart, 1000 and 1252 overlap.
    const auto apart = [bytes](const Sample* a, const Sample* b) {
        const auto x = (std::uintptr_t) a, y = (std::uintptr_t) b;
        return x + bytes <= y || y + bytes <= x;
    };

    // Swapped channels (out[0] == in[1]) are refused, since copying the first input would destroy
    // the second before it is read.
    return apart(out[0], out[1]) && (out[0] == in[0] || (apart(out[0], in[0]) && apart(out[0], in[1])))
           && (out[1] == in[1] || (apart(out[1], in[0]) && apart(out[1], in[1])));
}

// Renders frames start up to, but not including, end in pieces of at most maxBlockSize; only the
// last piece may be shorter.
forcedinline void ClapPluginInstance::render(const Route& route, uint32_t start, uint32_t end)
{
    for (auto chunkStart = start; chunkStart < end; chunkStart += maxBlockSize)
    {
        const auto count = std::min(end - chunkStart, maxBlockSize);

        switch (route.kind)
        {
            case Route::Kind::inPlace32:
                renderInPlace(route.input->data32, route.output->data32, chunkStart, count);
                break;
            case Route::Kind::inPlace64:
                renderInPlace(route.input->data64, route.output->data64, chunkStart, count);
                break;
            case Route::Kind::scratch64: renderChunk(scratch64, route.input, route.output, chunkStart, count); break;
            case Route::Kind::scratch32: renderChunk(scratch32, route.input, route.output, chunkStart, count); break;
        }
    }

    // A set bit would tell the host that a channel holds one constant value, which no longer
    // describes the samples just written.
    if (route.output != nullptr)
        route.output->constant_mask = 0;
}

template <typename Sample>
forcedinline void ClapPluginInstance::renderInPlace(Sample* const* in, Sample* const* out, uint32_t start,
                                                    uint32_t count)
{
    // Both copies come before processing, which overwrites both channels together. A channel
    // shared with its own input needs none.
    for (int channel = 0; channel < numChannels; ++channel)
        if (out[channel] != in[channel])
            copySamples(in[channel] + start, out[channel] + start, count);

    if (processor->isSuspended())
    {
        for (int channel = 0; channel < numChannels; ++channel)
            std::fill(out[channel] + start, out[channel] + start + count, Sample());
        return;
    }

    // process() flushes denormals for the whole call.
    processor->processStereoDenormalsFlushed(out[0] + start, out[1] + start, (int) count);
}

// Count must not exceed the scratch buffer's length. Start offsets only the host's pointers; the
// scratch is filled from its beginning. Both inputs are read before any output is written, so
// swapped host channels come out right.
template <typename Sample>
forcedinline void ClapPluginInstance::renderChunk(juce::AudioBuffer<Sample>& scratch, const clap_audio_buffer* input,
                                                  clap_audio_buffer* output, uint32_t start, uint32_t count)
{
    for (int channel = 0; channel < numChannels; ++channel)
        readInputChannel(input, (uint32_t) channel, start, count, scratch.getWritePointer(channel));

    // Refers to the scratch memory without owning it, so the processor sees exactly count frames.
    juce::AudioBuffer<Sample> block(scratch.getArrayOfWritePointers(), numChannels, (int) count);

    if (processor->isSuspended())
        block.clear();
    else
        processor->processBlockDenormalsFlushed(block); // process() flushes them for the whole call

    // Without an output port the audio has still been processed; only the result is dropped.
    if (output == nullptr)
        return;

    // A four-channel port gets the stereo result on channels 0 and 1 and zeros on 2 and 3.
    // Channels with no pointer are skipped.
    for (uint32_t channel = 0; channel < output->channel_count; ++channel)
    {
        const auto* source = channel < (uint32_t) numChannels ? block.getReadPointer((int) channel) : nullptr;

        if (output->data32 != nullptr && output->data32[channel] != nullptr)
            writeOutputChannel(source, output->data32[channel] + start, count);
        else if (output->data64 != nullptr && output->data64[channel] != nullptr)
            writeOutputChannel(source, output->data64[channel] + start, count);
    }
}

// With 512 frames and changes at 128 and 300, it renders 0 to 128, applies the first, renders to
// 300, applies the second, then renders to 512.
forcedinline clap_process_status ClapPluginInstance::process(const clap_process* p)
{
    if (! initialised || ! active || ! processing || p == nullptr)
        return CLAP_PROCESS_ERROR;

    // Once for the whole call, however many pieces the events cut it into.
    const DenormalsFlushed noDenormals;
    const auto frames = p->frames_count;
    const auto route = routeFor(*p);
    const auto* events = p->in_events;
    const auto numEvents = events != nullptr && events->size != nullptr && events->get != nullptr ? events->size(events)
                                                                                                  : 0u;
    // Frames before this are already rendered; it never moves back.
    uint32_t position = 0;

    // The block is split only where a parameter changes.
    for (uint32_t i = 0; i < numEvents; ++i)
    {
        const auto* event = events->get(events, i);
        const auto change = event != nullptr ? parameterChangeIn(*event) : std::nullopt;

        if (! change)
            continue;

        // A time beyond the block is held to its end, so that change is first heard in the next
        // call.
        const auto eventTime = std::min(event->time, frames);

        // Several changes at one frame cut the block once, and one timed before position applies
        // from position on.
        if (eventTime > position)
        {
            render(route, position, eventTime);
            position = eventTime;
        }

        // Applied after the render, so the earlier frames keep the old value.
        applyHostValue(*change->entry, change->value);
    }

    // A call with zero frames skips this but has still applied its changes.
    if (frames > position)
        render(route, position, frames);

    sendChangesToHost(p->out_events);
    return CLAP_PROCESS_CONTINUE;
}

clap_process_status ClapPluginInstance::processFromHost(const clap_plugin* p, const clap_process* process)
{
    return hostCall([&] {
        auto* self = from(p);
        return self != nullptr ? self->process(process) : (clap_process_status) CLAP_PROCESS_ERROR;
    });
}

//==============================================================================
const clap_plugin_audio_ports ClapPluginInstance::audioPortsExtension {
    [](const clap_plugin* p, bool) -> uint32_t {
        // One port in each direction, and none before the plug-in is initialised.
        return hostCall([&] { return initialisedFrom(p) != nullptr ? 1u : 0u; });
    },
    [](const clap_plugin* p, uint32_t index, bool isInput, clap_audio_port_info* info) {
        return hostCall([&] {
            auto* self = initialisedFrom(p);

            if (self == nullptr || info == nullptr || index != 0)
                return false;

            std::memset(info, 0, sizeof(*info));
            info->id = 0;
            const auto* bus = self->processor->getBus(isInput, 0);
            juce::String(bus != nullptr ? bus->getName() : juce::String(isInput ? "Input" : "Output"))
                .copyToUTF8(info->name, sizeof(info->name));
            info->flags = CLAP_AUDIO_PORT_IS_MAIN;

            // The same query routeFor makes before it chooses double precision.
            if (self->processor->supportsDoublePrecisionProcessing())
                info->flags |= CLAP_AUDIO_PORT_SUPPORTS_64BITS;

            info->channel_count = numChannels;
            info->port_type = CLAP_PORT_STEREO;
            // Pairs the port with port 0 of the other direction, so the host may pass the same
            // buffers for both.
            info->in_place_pair = 0;
            return true;
        });
    },
};

const clap_plugin_latency ClapPluginInstance::latencyExtension {
    [](const clap_plugin* p) -> uint32_t {
        return hostCall([&] {
            auto* self = initialisedFrom(p);
            // A negative latency would turn into a huge number in the unsigned cast: -1 would
            // become 4294967295.
            return self != nullptr ? (uint32_t) std::max(0, self->processor->getLatencySamples()) : 0u;
        });
    },
};

} // namespace Dorveko
