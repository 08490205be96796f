#pragma once

// What the editor tests share: the message queue, the display, and pictures of
// what they draw.

#include "ui/UlmosFrameworkInternals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>

#if JUCE_LINUX
#include <dlfcn.h>
#endif

namespace UlmosUiTest
{
// Runs the message queue until it is empty (asynchronous updates, modal call-backs).
inline void pumpMessages()
{
    for (int i = 0; i < 1000 && Dorveko::FrameworkInternals::dispatchPendingMessage(); ++i)
    {
    }
}

// Runs the message queue until the condition holds or the time is up; whether it holds.
// Conditions that depend on the X server (mapping, focus, pixels on the screen) need
// this; for posted messages alone pumpMessages() suffices.
inline bool runMessagesUntil(const std::function<bool()>& condition, int milliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        pumpMessages();
        juce::Thread::sleep(5);
    }
    return true;
}

// Only a display named by DISPLAY counts: without it the framework would try ":0",
// which may be some other process's short-lived server.
inline bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != 0;
}

// A test program is no full application: without a window manager the X server refuses
// some of the framework's requests, and the default X error handler would end the process.
inline void ignoreXErrors()
{
#if JUCE_LINUX
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (auto* library = dlopen("libX11.so.6", RTLD_LAZY))
        if (auto setHandler = reinterpret_cast<SetHandler>(dlsym(library, "XSetErrorHandler")))
            setHandler([](void*, void*) { return 0; });
#endif
}

// Writes the image as PNG into the folder named by ULMOS_UI_SNAPSHOT_DIR, when set,
// so that a person can look at what the tests draw.
inline void saveSnapshot(const juce::Image& image, const juce::String& name)
{
    const char* folder = std::getenv("ULMOS_UI_SNAPSHOT_DIR");
    if (folder == nullptr || *folder == 0)
        return;
    const juce::File dir(folder);
    dir.createDirectory();
    const auto file = dir.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(image, out);
}
} // namespace UlmosUiTest
