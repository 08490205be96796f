/*
 * Supplies what tests of the editor's controls need: snapshots, hand-made input events and a
 * processor with its undo history. The mouse, wheel and key helpers build event objects without
 * sending them, so a test passes them to a component's handlers itself. ControlsFixture then shows
 * the effect on parameter values, undo steps and the preset's modified flag.
 */
#pragma once

#include "processor/PluginProcessor.h"
#include "support/ProcessorFixture.h"
#include "support/session_fixtures.h"
#include "support/ui_display.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace UlmosUiTest
{
// Paints the component over the editor's window colour, the way it appears in the editor.
inline juce::Image snapshotOnBackground(juce::Component& component, const juce::String& name)
{
    // A component without a size still yields a valid image of at least 1 x 1. Its own snapshot is
    // then empty, and just the background remains.
    juce::Image image(juce::Image::ARGB, std::max(component.getWidth(), 1), std::max(component.getHeight(), 1), true,
                      juce::SoftwareImageType());
    {
        // The inner block ends the Graphics, and with it all drawing, before the image is saved
        // and returned.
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
    // Time and position serve both as the current ones and as those of the mouse-down, and the
    // event is marked as not dragged. The distance from the drag start is therefore 0 in every
    // event made here, even one passed to a drag handler; a movement shows as a difference between
    // the positions of two events.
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
inline const juce::ModifierKeys shiftLeft { juce::ModifierKeys::leftButtonModifier
                                            | juce::ModifierKeys::shiftModifier };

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

// The text character is 0, which KeyPress comparison treats as matching any character, so the key
// code and modifiers decide.
inline juce::KeyPress key(int code, juce::ModifierKeys modifiers = {}) { return juce::KeyPress(code, modifiers, 0); }

// A processor with a private preset folder, and its undo history.
class ControlsFixture : public ::testing::Test
{
protected:
    ControlsFixture() : processor(std::make_unique<UlmosAudioProcessor>(presetFolder.get())) {}

    float value(const juce::String& id) const { return UlmosTest::getParameter(*processor, id); }
    void setHostValue(const juce::String& id, float v) { UlmosTest::setParameter(*processor, id, v); }

    juce::UndoManager& undoManager() { return processor->undoController.undoManager; }
    // Counts transactions that can be undone, not single actions: three changes grouped in one
    // transaction are one step.
    int undoSteps() { return undoManager().getUndoDescriptions().size(); }
    // Names the transaction that the next undo would revert; empty when there is none.
    juce::String undoName() { return undoManager().getUndoDescription(); }
    bool presetModified() const { return processor->presetManager.activeMetadata.dirty; }

    // Has to stay above processor, which receives its path on construction and must be gone before
    // the folder is deleted.
    UlmosSessionTest::TemporaryFolder presetFolder;
    std::unique_ptr<UlmosAudioProcessor> processor;
};
} // namespace UlmosUiTest
