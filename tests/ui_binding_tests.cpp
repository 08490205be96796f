/*
 * Drives UlmosParameterBinding against a real processor and checks what an edit touches: the
 * value, the undo history and the preset's modified flag. A table of edits is run singly and then
 * twice in a row, which tells edits that merge into one undo step from those that do not. The two
 * linked gains are tested apart, because their edits go through the link controller. The last
 * tests follow the way back, from a changed parameter to the binding's call-back, which runs at
 * once on the message thread and through the message queue for other threads.
 */
#include "support/ui_controls_support.h"
#include "ui/UlmosParameterBinding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

using Dorveko::UlmosParameterBinding;
using Dorveko::ValueDisplayFormat;
using UlmosUiTest::ControlsFixture;

namespace
{
class BindingTest : public ControlsFixture
{
protected:
    // The binding is made on the processor of the moment. A test that replaces the processor has
    // to let go of its bindings first, since even destroying one can act on the processor by
    // closing an open gesture. The default format serves tests that do not look at text.
    std::unique_ptr<UlmosParameterBinding> bind(const juce::String& id,
                                                ValueDisplayFormat format = ValueDisplayFormat::Decibels)
    {
        return std::make_unique<UlmosParameterBinding>(*processor, id, format);
    }
};

// One edit of an unlinked parameter, as a control makes it.
struct EditCase
{
    const char* label;
    const char* id;
    ValueDisplayFormat format;
    // Set as the host would set it and then dropped from the undo history, so it is the value that
    // one undo must bring back.
    float start;
    std::function<void(UlmosParameterBinding&)> edit;
    // The value in the parameter's own units after the edit, already limited to its range: typing
    // "40 dB" gives 12.
    float expected;
    const char* undoName;
    bool mergesWithRepeat; // a second identical edit at once joins the first step
};

// Built on first use and shared by the tests that walk through it. The edits take the binding as
// an argument and capture nothing, so one table can serve a new processor for each case.
const std::vector<EditCase>& editCases()
{
    static const std::vector<EditCase> cases {
        { "drag", "mid_pan", ValueDisplayFormat::Pan, 0.0f,
          [](UlmosParameterBinding& b) {
              // Two updates within one gesture: the value ends at 30, and one undo has to return
              // to 0, not to the 20 in between.
              b.beginDrag();
              b.updateDragDenormalized(20.0f);
              b.updateDragDenormalized(30.0f);
              b.endDrag();
          },
          30.0f, "Adjust Mid Pan", false },
        { "drag without begin", "side_pan", ValueDisplayFormat::Pan, 0.0f,
          [](UlmosParameterBinding& b) {
              // Without beginDrag() the first update has to open the gesture itself, or endDrag()
              // would have nothing to close. The normalized 0.75 comes out as 50 in this
              // parameter's units.
              b.updateDragNormalized(0.75f);
              b.endDrag();
          },
          50.0f, "Adjust Side Pan", false },
        { "wheel", "width", ValueDisplayFormat::Percent, 100.0f,
          [](UlmosParameterBinding& b) { b.applyWheelDeltaDenormalized(2.0f, -1); }, 102.0f, "Wheel Width", true },
        { "arrow key", "output_gain", ValueDisplayFormat::Decibels, 0.0f,
          [](UlmosParameterBinding& b) { b.applyKeyboardDeltaDenormalized(-0.5f, -1); }, -0.5f, "Step Output Gain",
          true },
        { "typed text", "width", ValueDisplayFormat::Percent, 100.0f,
          [](UlmosParameterBinding& b) { EXPECT_TRUE(b.commitTextEntry("150 %")); }, 150.0f, "Edit Width", false },
        { "typed text beyond the range", "output_gain", ValueDisplayFormat::Decibels, 0.0f,
          [](UlmosParameterBinding& b) { EXPECT_TRUE(b.commitTextEntry("40 dB")); }, 12.0f, "Edit Output Gain", false },
        { "reset", "width", ValueDisplayFormat::Percent, 150.0f, [](UlmosParameterBinding& b) { b.resetToDefault(); },
          100.0f, "Reset Width", false },
        { "discrete choice", "mode", ValueDisplayFormat::Decibels, 0.0f,
          [](UlmosParameterBinding& b) { b.setDiscreteDenormalized(2.0f, "Mode: DECODE"); }, 2.0f, "Mode: DECODE",
          false },
        { "discrete choice beyond the range", "mode", ValueDisplayFormat::Decibels, 0.0f,
          [](UlmosParameterBinding& b) { b.setDiscreteDenormalized(7.0f, "Mode: DECODE"); }, 2.0f, "Mode: DECODE",
          false },
        { "toggle on", "channel_swap", ValueDisplayFormat::Decibels, 0.0f,
          [](UlmosParameterBinding& b) { b.toggleBoolean("Toggle Swap"); }, 1.0f, "Toggle Swap", false },
        { "toggle off", "side_180", ValueDisplayFormat::Decibels, 1.0f,
          [](UlmosParameterBinding& b) { b.toggleBoolean("Toggle S 180"); }, 0.0f, "Toggle S 180", false },
    };
    return cases;
}
} // namespace

TEST_F(BindingTest, EachEditOfAnUnlinkedParameterIsOneNamedUndoStep)
{
    for (const auto& c : editCases())
    {
        SCOPED_TRACE(c.label);
        // Each case starts from a new processor, so neither values nor undo steps carry over. The
        // binding is local to the loop body and is gone before the next round replaces the
        // processor under it.
        processor = std::make_unique<UlmosAudioProcessor>(presetFolder.get());
        setHostValue(c.id, c.start);
        undoManager().clearUndoHistory();
        // Cleared after the start value is set, so that the check below answers for the edit
        // alone.
        processor->presetManager.activeMetadata.dirty = false;

        auto binding = bind(c.id, c.format);
        c.edit(*binding);

        EXPECT_NEAR(value(c.id), c.expected, 1.0e-4f);
        EXPECT_EQ(undoSteps(), 1);
        EXPECT_EQ(undoName(), c.undoName);
        EXPECT_TRUE(presetModified());
        // No edit may leave its gesture open, not even the drag that never called beginDrag().
        EXPECT_FALSE(processor->undoController.gestureActive);

        undoManager().undo();
        EXPECT_NEAR(value(c.id), c.start, 1.0e-4f);
    }
}

TEST_F(BindingTest, RepeatedStepsMergeByKindAndParameter)
{
    for (const auto& c : editCases())
    {
        SCOPED_TRACE(c.label);
        processor = std::make_unique<UlmosAudioProcessor>(presetFolder.get());
        setHostValue(c.id, c.start);
        undoManager().clearUndoHistory();

        auto binding = bind(c.id, c.format);
        c.edit(*binding);
        if (std::string(c.label).rfind("toggle", 0) == 0)
            continue; // a second toggle undoes the first; covered by the button tests
        // Back to the start, so that the second edit has something to change; a second reset would
        // otherwise find the default already in place. For the wheel the values run 100, 102, 100,
        // 102, and the two steps still count as one.
        setHostValue(c.id, c.start);
        c.edit(*binding);

        EXPECT_EQ(undoSteps(), c.mergesWithRepeat ? 1 : 2);
    }
}

TEST_F(BindingTest, WheelThenKeyStepsOnOneParameterStaySeparate)
{
    auto binding = bind("mid_pan", ValueDisplayFormat::Pan);
    // The wheel step is one undo step and the two key steps merge into a second, although all
    // three come close together. The value adds up to 2 + 5 + 5 = 12, and the newest step carries
    // the name of the key edit.
    binding->applyWheelDeltaDenormalized(2.0f, -1);
    binding->applyKeyboardDeltaDenormalized(5.0f, -1);
    binding->applyKeyboardDeltaDenormalized(5.0f, -1);

    EXPECT_FLOAT_EQ(value("mid_pan"), 12.0f);
    EXPECT_EQ(undoSteps(), 2);
    EXPECT_EQ(undoName(), "Step Mid Pan");
}

TEST_F(BindingTest, WheelStepsOfTwoParametersStaySeparate)
{
    auto midPan = bind("mid_pan", ValueDisplayFormat::Pan);
    auto sidePan = bind("side_pan", ValueDisplayFormat::Pan);
    // Same kind of edit, same moment, different parameters: merging them would make one undo take
    // back both pans.
    midPan->applyWheelDeltaDenormalized(2.0f, -1);
    sidePan->applyWheelDeltaDenormalized(2.0f, -1);

    EXPECT_EQ(undoSteps(), 2);
}

TEST_F(BindingTest, StepsMoreThanHalfASecondApartStaySeparate)
{
    auto binding = bind("mid_pan", ValueDisplayFormat::Pan);
    // The second argument is a time in milliseconds. 10400 comes 400 ms after the first step and
    // joins it; 11000 comes 600 ms after the last one and opens a new step.
    binding->applyWheelDeltaDenormalized(2.0f, 10000);
    binding->applyWheelDeltaDenormalized(2.0f, 10400);
    EXPECT_EQ(undoSteps(), 1);
    binding->applyWheelDeltaDenormalized(2.0f, 11000);
    EXPECT_EQ(undoSteps(), 2);
}

// Edits of the two linked gains, with the link off and on.
struct LinkedCase
{
    const char* label;
    std::function<void(UlmosParameterBinding&)> edit;
    // The absolute value of the mid gain after the edit. The side gain's expected value is worked
    // out from it and the start value.
    float expectedMid;
    // With the link off the names still differ from those of other parameters: a drag is called
    // "Gain Drag", not "Adjust" and the parameter's name.
    const char* unlinkedName;
    const char* linkedName;
};

TEST_F(BindingTest, LinkedGainsGoThroughTheLinkController)
{
    const std::vector<LinkedCase> cases {
        { "drag",
          [](UlmosParameterBinding& b) {
              b.beginDrag();
              b.updateDragDenormalized(3.0f);
              b.endDrag();
          },
          3.0f, "Gain Drag", "Linked Gain Drag" },
        { "wheel", [](UlmosParameterBinding& b) { b.applyWheelDeltaDenormalized(0.5f, -1); }, 0.5f, "Gain Wheel",
          "Linked Gain Wheel" },
        { "arrow key", [](UlmosParameterBinding& b) { b.applyKeyboardDeltaDenormalized(-0.5f, -1); }, -0.5f, "Gain Key",
          "Linked Gain Key" },
        { "typed text", [](UlmosParameterBinding& b) { EXPECT_TRUE(b.commitTextEntry("-6")); }, -6.0f, "Gain Edit",
          "Linked Gain Edit" },
        { "reset", [](UlmosParameterBinding& b) { b.resetToDefault(); }, 0.0f, "Gain Edit", "Linked Gain Edit" },
    };

    for (const bool linked : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.label) + (linked ? " linked" : " unlinked"));
            processor = std::make_unique<UlmosAudioProcessor>(presetFolder.get());
            // The reset goes to 0, so it has to start elsewhere to have an effect.
            const auto startMid = std::string(c.label) == "reset" ? 4.0f : 0.0f;
            setHostValue("mid_gain", startMid);
            setHostValue("side_gain", -2.0f);
            undoManager().clearUndoHistory();
            // Switched after both gains are in place and the history is empty. The single undo
            // step expected below therefore also shows that switching the link adds none of its
            // own.
            processor->linkController.setLinkActive(linked);

            auto binding = bind("mid_gain");
            // True with the link off as well: it tells which path the parameter's edits take, not
            // whether the link is on.
            EXPECT_TRUE(binding->usesParallelLink());
            c.edit(*binding);

            EXPECT_NEAR(value("mid_gain"), c.expectedMid, 1.0e-4f);
            // Linked, the side gain moves by as much as the mid gain. The drag gives -2 + 3 - 0 =
            // 1 and the reset gives -2 + 0 - 4 = -6. Unlinked, it stays at -2.
            EXPECT_NEAR(value("side_gain"), linked ? -2.0f + c.expectedMid - startMid : -2.0f, 1.0e-4f);
            EXPECT_EQ(undoSteps(), 1);
            EXPECT_EQ(undoName(), linked ? c.linkedName : c.unlinkedName);
            EXPECT_FALSE(processor->linkController.dragActive);
        }
}

TEST_F(BindingTest, DragGestureOpensOnceAndClosesOnce)
{
    auto binding = bind("mid_pan", ValueDisplayFormat::Pan);
    binding->endDrag(); // nothing open: nothing happens
    EXPECT_FALSE(processor->undoController.gestureActive);

    binding->beginDrag();
    EXPECT_TRUE(processor->undoController.gestureActive);
    EXPECT_EQ(processor->undoController.gestureTransactionName, "Adjust Mid Pan");
    binding->updateDragDenormalized(10.0f);
    binding->beginDrag(); // a second begin keeps the open gesture and its start
    binding->updateDragDenormalized(25.0f);
    binding->endDrag();

    EXPECT_FALSE(processor->undoController.gestureActive);
    EXPECT_EQ(undoSteps(), 1);
    // Undo returns to 0 and not to 10, the value at the second beginDrag(), so that call did not
    // restart the gesture.
    undoManager().undo();
    EXPECT_FLOAT_EQ(value("mid_pan"), 0.0f);
}

TEST_F(BindingTest, LinkedDragOpensTheLinkControllersGesture)
{
    auto binding = bind("side_gain");
    // For a gain the open drag shows in the link controller, which also keeps the id of the
    // parameter being dragged.
    binding->beginDrag();
    EXPECT_TRUE(processor->linkController.dragActive);
    EXPECT_EQ(processor->linkController.dragId, "side_gain");
    binding->endDrag();
    EXPECT_FALSE(processor->linkController.dragActive);
    EXPECT_EQ(undoSteps(), 0); // nothing moved, nothing recorded
}

TEST_F(BindingTest, BindingDestroyedDuringADragClosesTheGesture)
{
    auto binding = bind("width", ValueDisplayFormat::Percent);
    // This update opens the gesture, and no endDrag() follows. Destroying the binding has to close
    // it and keep the 150 as an ordinary, named undo step; a gesture left open would have no one
    // to end it.
    binding->updateDragDenormalized(150.0f);
    binding.reset();

    EXPECT_FALSE(processor->undoController.gestureActive);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(undoName(), "Adjust Width");
}

TEST_F(BindingTest, NonFiniteAndTinyInputChangesNothing)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    auto binding = bind("mid_pan", ValueDisplayFormat::Pan);

    // An update without beginDrag() normally opens a gesture. Nothing here would close it again,
    // so the value has to be checked before the gesture is opened.
    binding->updateDragDenormalized(nan);
    binding->updateDragNormalized(inf);
    EXPECT_FALSE(processor->undoController.gestureActive); // a dropped value opens no gesture
    binding->applyWheelDeltaDenormalized(nan, -1);
    binding->applyKeyboardDeltaDenormalized(inf, -1);
    // A delta this small counts as no step. The undo count below is what would reveal it, since so
    // slight a change can vanish in rounding.
    binding->applyWheelDeltaDenormalized(1.0e-8f, -1);
    binding->setDiscreteDenormalized(nan, "x");
    EXPECT_FALSE(binding->commitTextEntry("inf"));

    EXPECT_FLOAT_EQ(value("mid_pan"), 0.0f);
    EXPECT_EQ(undoSteps(), 0);

    binding->applyWheelDeltaDenormalized(1.0f, -1); // a real delta still passes
    EXPECT_FLOAT_EQ(value("mid_pan"), 1.0f);
}

TEST_F(BindingTest, RefusedTextChangesNothing)
{
    auto binding = bind("output_gain");
    processor->presetManager.activeMetadata.dirty = false;

    // Refused text leaves three things as they were: the value, the undo history and the modified
    // flag. Text that is a number outside the range is not refused but limited, as the table of
    // edits shows.
    EXPECT_FALSE(binding->commitTextEntry("loud"));
    EXPECT_FALSE(binding->commitTextEntry(""));
    EXPECT_FALSE(binding->parseText("loud").has_value());

    EXPECT_FLOAT_EQ(value("output_gain"), 0.0f);
    EXPECT_EQ(undoSteps(), 0);
    EXPECT_FALSE(presetModified());
}

TEST_F(BindingTest, ReadsValueRangeAndText)
{
    setHostValue("width", 150.0f);
    auto width = bind("width", ValueDisplayFormat::Percent);
    EXPECT_FLOAT_EQ(width->getDenormalizedValue(), 150.0f);
    // On a range from 0 to 200, 150 lies at 150 / 200 = 0.75.
    EXPECT_FLOAT_EQ(width->getNormalizedValue(), 0.75f);
    EXPECT_FLOAT_EQ(width->getDefaultDenormalizedValue(), 100.0f);
    EXPECT_FLOAT_EQ(width->getMinimumDenormalized(), 0.0f);
    EXPECT_FLOAT_EQ(width->getMaximumDenormalized(), 200.0f);
    EXPECT_EQ(width->getFormattedText(), "150 %");
    EXPECT_FALSE(width->usesParallelLink());
    // Parsing succeeds and limits 500 to the maximum of 200. The fallback of -1 lies outside the
    // range, so an empty result cannot pass for a value.
    EXPECT_NEAR(width->parseText("500").value_or(-1.0f), 200.0f, 1.0e-6f);
}

TEST_F(BindingTest, UnknownParameterReadsDefaults)
{
    // An id that the processor does not know still gives a usable range from 0 to 1, so a control
    // that divides by the span divides by 1.
    auto binding = bind("no_such_parameter");
    EXPECT_EQ(binding->getDenormalizedValue(), 0.0f);
    EXPECT_EQ(binding->getNormalizedValue(), 0.0f);
    EXPECT_EQ(binding->getDefaultDenormalizedValue(), 0.0f);
    EXPECT_EQ(binding->getMinimumDenormalized(), 0.0f);
    EXPECT_EQ(binding->getMaximumDenormalized(), 1.0f);
}

TEST_F(BindingTest, ToggleTurnsValuesFromHalfUpwardOff)
{
    // The threshold of 0.5 applies to the value in the parameter's own units, and so do the
    // results 0 and 1. A continuous parameter is used because it can hold values on either side of
    // the threshold.
    auto binding = bind("output_gain");
    setHostValue("output_gain", 0.5f);
    binding->toggleBoolean("t");
    EXPECT_FLOAT_EQ(value("output_gain"), 0.0f);

    setHostValue("output_gain", 0.4f);
    binding->toggleBoolean("t");
    EXPECT_FLOAT_EQ(value("output_gain"), 1.0f);
}

TEST_F(BindingTest, ParameterChangesOnTheMessageThreadCallBackAtOnce)
{
    auto binding = bind("mid_pan", ValueDisplayFormat::Pan);
    int calls = 0;
    binding->setOnStateChanged([&] { ++calls; });

    setHostValue("mid_pan", 40.0f);
    EXPECT_EQ(calls, 1);
    setHostValue("side_pan", 40.0f); // another parameter
    EXPECT_EQ(calls, 1);
    // A refresh calls back even though no value has changed.
    binding->refreshFromProcessor();
    EXPECT_EQ(calls, 2);
    undoManager().undo(); // nothing to undo: no change, no call
    EXPECT_EQ(calls, 2);
}

TEST_F(BindingTest, ChangesFromAnotherThreadCallBackOnceLater)
{
    auto binding = bind("mid_pan", ValueDisplayFormat::Pan);
    int calls = 0;
    binding->setOnStateChanged([&] { ++calls; });

    // The test itself runs on the message thread. While it waits in join() no message is
    // delivered, so all 20 changes are made before the first call-back can run.
    std::thread host([this] {
        for (int i = 1; i <= 20; ++i)
            setHostValue("mid_pan", (float) i);
    });
    host.join();
    EXPECT_EQ(calls, 0);

    // The changes collapse into one call, which is why the binding is then asked for the value: it
    // reads 20, the last one set.
    UlmosUiTest::pumpMessages();
    EXPECT_EQ(calls, 1);
    EXPECT_FLOAT_EQ(binding->getDenormalizedValue(), 20.0f);
}

TEST_F(BindingTest, CallBackThatChangesItsParameterIsNotReentered)
{
    auto binding = bind("width", ValueDisplayFormat::Percent);
    int calls = 0;
    binding->setOnStateChanged([&] {
        ++calls;
        binding->applyWheelDeltaDenormalized(2.0f, -1);
    });

    // The outer step goes from 100 to 102 and the call-back's own step to 104, without a second
    // call. If the call-back were entered again for its own change, it would climb by 2 each time
    // until the range ends at 200.
    binding->applyWheelDeltaDenormalized(2.0f, -1);
    EXPECT_EQ(calls, 1);
    EXPECT_FLOAT_EQ(value("width"), 104.0f);
}

TEST_F(BindingTest, AbSwitchCallsEveryBindingBack)
{
    auto width = bind("width", ValueDisplayFormat::Percent);
    auto mode = bind("mode");
    int widthCalls = 0, modeCalls = 0;
    width->setOnStateChanged([&] { ++widthCalls; });
    mode->setOnStateChanged([&] { ++modeCalls; });

    // B receives the current values, so the switch changes no parameter. The calls have to come
    // from the switch itself; the counters are reset first to leave out any that the capture
    // caused.
    processor->abStateManager.captureCurrentToB();
    widthCalls = modeCalls = 0;
    processor->abStateManager.switchTo(Dorveko::ABStateManager::Slot::B);

    EXPECT_EQ(widthCalls, 1);
    EXPECT_EQ(modeCalls, 1);
}

TEST_F(BindingTest, DestroyedBindingIsNoLongerCalled)
{
    // Declared outside the inner scope, so that a late call would still find the counter and be
    // counted.
    int calls = 0;
    {
        auto binding = bind("width", ValueDisplayFormat::Percent);
        binding->setOnStateChanged([&] { ++calls; });
        // Set from another thread, the change leaves an update waiting in the message queue at the
        // moment the binding is destroyed.
        std::thread([this] { setHostValue("width", 10.0f); }).join();
    }
    UlmosUiTest::pumpMessages(); // the pending update was cancelled
    setHostValue("width", 20.0f);
    processor->abStateManager.switchTo(Dorveko::ABStateManager::Slot::B);
    EXPECT_EQ(calls, 0);
    // The binding also has to take itself off the list of A/B listeners, or a later switch would
    // reach a destroyed object.
    EXPECT_EQ(processor->abStateManager.listeners.size(), 0);
}
