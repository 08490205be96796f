/*
 * Hands a CLAP host the one plug-in of this module. The host reads the exported clap_entry, asks
 * it for the factory by id, and the factory then describes and creates the plug-in. The calls that
 * look something up or create it run through hostCall, so an exception there becomes a null
 * result.
 */
#include "ClapHostCall.h"
#include "ClapPlugin.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <cstdio>
#include <cstring>

namespace
{
using Dorveko::hostCall;

uint32_t getPluginCount(const clap_plugin_factory*) { return 1; }

const clap_plugin_descriptor* getPluginDescriptor(const clap_plugin_factory*, uint32_t index)
{
    return hostCall([&] { return index == 0 ? Dorveko::clapPluginDescriptor() : nullptr; });
}

const clap_plugin* createPlugin(const clap_plugin_factory*, const clap_host* host, const char* pluginId)
{
    return hostCall([&]() -> const clap_plugin* {
        const auto* descriptor = Dorveko::clapPluginDescriptor();

        if (pluginId == nullptr || std::strcmp(pluginId, descriptor->id) != 0)
        {
            // A null id is printed as an empty one, because %s needs a string.
            std::printf("%s: no plug-in with the id \"%s\"; this module offers \"%s\"\n", descriptor->name,
                        pluginId != nullptr ? pluginId : "", descriptor->id);
            // stdout may be buffered, so the line is pushed out before the call returns.
            std::fflush(stdout);
            return nullptr;
        }

        // The version is checked before the host is handed on to the new plug-in.
        if (host == nullptr || ! clap_version_is_compatible(host->clap_version))
            return nullptr;

        return Dorveko::createClapPlugin(host);
    });
}

const clap_plugin_factory pluginFactory { getPluginCount, getPluginDescriptor, createPlugin };

bool entryInit(const char* pluginPath)
{
    (void) pluginPath;
    return true;
}

void entryDeinit() {}

const void* entryGetFactory(const char* factoryId)
{
    return hostCall([&]() -> const void* {
        if (factoryId != nullptr && std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
            return &pluginFactory;

        return nullptr;
    });
}

} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry { CLAP_VERSION_INIT, entryInit, entryDeinit,
                                                            entryGetFactory };
