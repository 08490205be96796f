#pragma once

// The module's component class: the framework's component with guarded state entries
// (Vst3Component.cpp).

#include <processor/XmlReader.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstddef>

namespace Dorveko::Vst3
{
// The longest state stream the component reads: a state block and the framework's
// trailer (31 bytes around its private data, which holds at most a bypass flag).
inline constexpr std::size_t privateTrailerAllowance = 4096;
inline constexpr std::size_t stateStreamLimit = XmlReader::maximumStateBlockSize + privateTrailerAllowance;

bool isComponentClass(Steinberg::FIDString classId);

// A new component asked for the interface, as the framework's factory makes one.
Steinberg::tresult createComponent(Steinberg::Vst::IHostApplication* host, Steinberg::FIDString interfaceId,
                                   void** obj);
} // namespace Dorveko::Vst3
