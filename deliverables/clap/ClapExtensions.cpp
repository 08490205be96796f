// The extensions the plug-in offers, by id.

#include "ClapPluginInstance.h"

#include <cstring>
#include <utility>

namespace Dorveko
{

// Ids are compared by their text, since the host's string has its own address. Null tells the host
// that the extension is not offered.
const void* ClapPluginInstance::extension(const char* extensionId)
{
    if (extensionId == nullptr)
        return nullptr;

    // Only this array is local: the tables it points to are static, so the returned pointer
    // outlives the call.
    const std::pair<const char*, const void*> extensions[] {
        { CLAP_EXT_AUDIO_PORTS, &audioPortsExtension },
        { CLAP_EXT_PARAMS, &paramsExtension },
        { CLAP_EXT_STATE, &stateExtension },
        { CLAP_EXT_LATENCY, &latencyExtension },
        { CLAP_EXT_TIMER_SUPPORT, &timerSupportExtension },
        { CLAP_EXT_GUI, &guiExtension },
    };

    for (const auto& [name, ext] : extensions)
        if (std::strcmp(extensionId, name) == 0)
            return ext;

    return nullptr;
}

} // namespace Dorveko
