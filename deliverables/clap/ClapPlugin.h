#pragma once

#include <clap/plugin.h>

namespace Dorveko
{

// The one plug-in descriptor this module offers.
const clap_plugin_descriptor* clapPluginDescriptor();

// A new plug-in instance for the host, presenting the processor made by
// createPluginFilter(). The host owns it through clap_plugin::destroy.
const clap_plugin* createClapPlugin(const clap_host* host);

} // namespace Dorveko
