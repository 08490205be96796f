// The host's state: the processor's session block written to and read from
// the host's streams.

#include "ClapHostCall.h"
#include "ClapPluginInstance.h"

#include "processor/XmlReader.h"

#include <cstddef>

namespace Dorveko
{
bool ClapPluginInstance::saveState(const clap_ostream* stream)
{
    if (stream == nullptr || stream->write == nullptr)
        return false;

    // The saved modified mark includes the host's latest changes.
    deliverHostChangesToListeners();
    juce::MemoryBlock state;
    processor->getStateInformation(state);

    auto* data = static_cast<const char*>(state.getData());
    auto remaining = (uint64_t) state.getSize();

    // The stream may take less than it is offered: of 10000 bytes it might accept 4096, and the
    // next turn offers the remaining 5904.
    while (remaining > 0)
    {
        const auto written = stream->write(stream, data, remaining);

        // Zero would loop forever, and a count above the offer would wrap the unsigned remainder,
        // so both fail like an error.
        if (written <= 0 || (uint64_t) written > remaining)
            return false;

        data += written;
        remaining -= (uint64_t) written;
    }

    return true;
}

bool ClapPluginInstance::loadState(const clap_istream* stream)
{
    if (stream == nullptr || stream->read == nullptr)
        return false;

    juce::MemoryOutputStream state;
    char chunk[4096];

    // Reads until the stream reports its end with 0. Nothing reaches the processor before that, so
    // a failing stream leaves the current state alone.
    for (;;)
    {
        const auto read = stream->read(stream, chunk, sizeof(chunk));

        if (read < 0 || (uint64_t) read > sizeof(chunk))
            return false;

        if (read == 0)
            break;

        // Tested before the append, so the buffer never outgrows the limit, however long the
        // stream is.
        if (state.getDataSize() + (std::size_t) read > XmlReader::maximumStateBlockSize)
            return false;

        state.write(chunk, (std::size_t) read);
    }

    // The lambda ends the guard's life with the restore, before the rescan below calls the host.
    const auto restored = [&] {
        const ApplyingHostChanges applying(*this);
        return processor->restoreStateInformation(state.getData(), (int) state.getDataSize());
    }();

    // A refused block changed nothing: no rescan, and the host hears of the failure.
    if (! restored)
        return false;

    // The restored values were not sent one by one, so the host is asked to read them all again.
    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan(host, CLAP_PARAM_RESCAN_VALUES);

    return true;
}

//==============================================================================
const clap_plugin_state ClapPluginInstance::stateExtension {
    [](const clap_plugin* p, const clap_ostream* stream) {
        return hostCall([&] {
            auto* self = onMainThread(p);
            return self != nullptr && self->saveState(stream);
        });
    },
    [](const clap_plugin* p, const clap_istream* stream) {
        return hostCall([&] {
            auto* self = onMainThread(p);
            return self != nullptr && self->loadState(stream);
        });
    },
};

} // namespace Dorveko
