#pragma once

// The plug-in compatibility interface of the VST3 SDK 3.7.5 and later, which the
// SDK this module is built with does not carry yet. A host asks an object of the
// class category "Plugin Compatibility Class" for it and reads a JSON list of the
// older plug-in classes that this plug-in can replace. It carries the SDK's own
// name, so a host's type and this one are the same type (an SDK that defines it
// itself makes this declaration clash: then its header takes the place of this one).

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace Steinberg
{
class IPluginCompatibility : public FUnknown
{
public:
    // Writes the JSON text (UTF-8) into the stream.
    virtual tresult PLUGIN_API getCompatibilityJSON(IBStream* stream) = 0;

    static const FUID iid;
};

DECLARE_CLASS_IID(IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
} // namespace Steinberg
