#pragma once

#include "processor/PluginProcessor.h"
#include "support/ProcessorFixture.h"
#include "support/session_fixtures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace juce
{
// The framework's own one-message dispatch (Linux); modal loops are not compiled in.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace UlmosUiTest
{
// Delivers every message already posted to the message thread.
inline void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

inline bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != 0;
}

// A test program is no full application: without a window manager the X server refuses some
// of the framework's requests, and the default X error handler would end the process.
inline void ignoreXErrors()
{
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (auto* library = dlopen("libX11.so.6", RTLD_LAZY))
        if (auto setHandler = reinterpret_cast<SetHandler>(dlsym(library, "XSetErrorHandler")))
            setHandler([](void*, void*) { return 0; });
}

// Writes the image as PNG into the folder named by ULMOS_UI_SNAPSHOT_DIR, when set.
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

// Paints the component over the editor's window colour, the way it appears in the editor.
inline juce::Image snapshotOnBackground(juce::Component& component, const juce::String& name)
{
    juce::Image image(juce::Image::ARGB, std::max(component.getWidth(), 1), std::max(component.getHeight(), 1), true,
                      juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xff010e19u));
        g.drawImageAt(component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f), 0, 0);
    }
    saveSnapshot(image, name);
    return image;
}

inline juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position,
                                   juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier,
                                   int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             now,
             position,
             now,
             clicks,
             false };
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys shiftLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };

inline juce::MouseWheelDetails wheel(float deltaX, float deltaY)
{
    juce::MouseWheelDetails details {};
    details.deltaX = deltaX;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;
    return details;
}

inline juce::KeyPress key(int code, juce::ModifierKeys modifiers = {})
{
    return juce::KeyPress(code, modifiers, 0);
}

// A processor with a private preset folder, and its undo history.
class ControlsFixture : public ::testing::Test
{
protected:
    ControlsFixture() : processor(std::make_unique<UlmosAudioProcessor>(presetFolder.get())) {}

    float value(const juce::String& id) const { return UlmosTest::getParameter(*processor, id); }
    void setHostValue(const juce::String& id, float v) { UlmosTest::setParameter(*processor, id, v); }

    juce::UndoManager& undoManager() { return processor->undoController.undoManager; }
    int undoSteps() { return undoManager().getUndoDescriptions().size(); }
    juce::String undoName() { return undoManager().getUndoDescription(); }
    bool presetModified() const { return processor->presetManager.activeMetadata.dirty; }

    UlmosSessionTest::TemporaryFolder presetFolder;
    std::unique_ptr<UlmosAudioProcessor> processor;
};
} // namespace UlmosUiTest
