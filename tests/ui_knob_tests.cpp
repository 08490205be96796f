/*
 * Drives a single knob control with synthetic mouse, wheel and key events, then checks the
 * parameter value, the undo history and the inline text editor. The fixture supplies the processor
 * and its undo manager; KnobTest adds a factory that lays the knob out in fixed areas, so the
 * shared points onDial and onValue hit the intended region. A gesture normally runs press, moves,
 * release, and the undo count is read after the release, because an open drag has not yet produced
 * a step. The last tests render the knob to images and sample pixels on its value arc.
 */
#include "support/ui_controls_support.h"
#include "ui/UlmosKnob.h"
#include "ui/UlmosKnobLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

using Dorveko::UlmosKnob;
using Dorveko::UlmosKnobConfig;
using Dorveko::ValueDisplayFormat;
using namespace UlmosUiTest;

namespace
{
UlmosKnobConfig panConfig()
{
    // The steps are in parameter units on a range of -100 to 100. One wheel notch moves 2, an
    // arrow key or a wheel notch with shift moves 5, and an arrow key with shift moves 5 * 0.2 =
    // 1. With 180 pixels for the 200 units, 18 pixels of drag make 20 units, a ratio that many
    // expected values below rest on.
    UlmosKnobConfig c;
    c.arcMode = 1;
    c.labelStyle = 1;
    c.displayFormat = ValueDisplayFormat::Pan;
    c.label = "Pan";
    c.largeDial = false;
    c.wheelStep = 2.0f;
    c.fineStep = 5.0f;
    c.keyFineMultiplier = 0.2f;
    c.dragPixels = 180.0f;
    return c;
}

UlmosKnobConfig widthConfig()
{
    // Steps, dial size and drag length come from the pan configuration, so a change there also
    // moves the expected numbers of the width tests. On the width range of 0 to 200 the ratio is
    // again 20 units for 18 pixels.
    auto c = panConfig();
    c.arcMode = 0;
    c.labelStyle = 2;
    c.displayFormat = ValueDisplayFormat::Percent;
    c.label = "Width";
    return c;
}

UlmosKnobConfig gainConfig()
{
    // Fields not set here keep the defaults of UlmosKnobConfig, and the tests depend on them: the
    // linked drag expects 110 pixels to be half the range, which needs a default drag length of
    // 220. An arrow key with shift gives 0.5 * 0.2 = 0.1 dB.
    UlmosKnobConfig c;
    c.wheelStep = 0.5f;
    c.fineStep = 0.5f;
    c.keyFineMultiplier = 0.2f;
    return c;
}

// These areas lie inside the 120 by 170 bounds that makeKnob sets. onDial is the exact centre of
// dialArea (10 + 50, 5 + 50), and onValue falls in valueArea, which spans y 110 to 138. Moving an
// area means moving its point as well.
const juce::Rectangle<float> dialArea { 10.0f, 5.0f, 100.0f, 100.0f };
const juce::Rectangle<float> valueArea { 10.0f, 110.0f, 100.0f, 28.0f };
const juce::Rectangle<float> labelArea { 10.0f, 138.0f, 100.0f, 26.0f };
const juce::Point<float> onDial { 60.0f, 55.0f };
const juce::Point<float> onValue { 60.0f, 120.0f };

class KnobTest : public ControlsFixture
{
protected:
    std::unique_ptr<UlmosKnob> makeKnob(const juce::String& id, UlmosKnobConfig config, float scale = 1.0f)
    {
        // The knob is built on the fixture's processor and its destructor still closes an open
        // gesture there, so it has to be destroyed before the fixture is. Holding it in a local of
        // the test body ensures that.
        auto knob = std::make_unique<UlmosKnob>(*processor, id, std::move(config));
        knob->setBounds(0, 0, 120, 170);
        knob->setSlotGeometry(dialArea, valueArea, labelArea, scale, scale);
        return knob;
    }

    static juce::TextEditor* inlineEditorOf(UlmosKnob& knob)
    {
        // The editor exists as a child only while text is being edited, so a null result is how
        // the tests recognise a closed editor. The pointer belongs to the knob: fetch it again
        // after anything that may close the editor.
        for (auto* child : knob.getChildren())
            if (child->getName() == "UlmosKnobInlineEditor")
                return dynamic_cast<juce::TextEditor*>(child);
        return nullptr;
    }

    static void drag(UlmosKnob& knob, float fromY, float toY, juce::ModifierKeys mods = leftButton)
    {
        // Component y grows downwards, so a toY smaller than fromY is an upward drag, which raises
        // the value. The release carries no button modifiers.
        knob.mouseDown(mouseEvent(knob, { onDial.x, fromY }, mods));
        knob.mouseDrag(mouseEvent(knob, { onDial.x, toY }, mods));
        knob.mouseUp(mouseEvent(knob, { onDial.x, toY }, {}));
    }

    static void doubleClick(UlmosKnob& knob, juce::Point<float> at)
    {
        // Repeats the order in which JUCE delivers a double click: a full first click, a second
        // press and release with a click count of 2, and only then mouseDoubleClick. The knob
        // therefore sees two ordinary presses on the dial before the reset, and these must not
        // leave undo steps or an open gesture behind.
        knob.mouseDown(mouseEvent(knob, at));
        knob.mouseUp(mouseEvent(knob, at, {}));
        knob.mouseDown(mouseEvent(knob, at, leftButton, 2));
        knob.mouseUp(mouseEvent(knob, at, {}, 2));
        knob.mouseDoubleClick(mouseEvent(knob, at, leftButton, 2));
    }

    // Types the text into the open inline editor and presses the key there.
    static void typeAndPress(UlmosKnob& knob, const juce::String& text, int keyCode)
    {
        auto* editor = inlineEditorOf(knob);
        // A failed ASSERT returns from this helper only; the calling test runs on with its own
        // checks.
        ASSERT_NE(editor, nullptr);
        editor->setText(text, false);
        editor->keyPressed(key(keyCode));
        // Runs the messages that the key press left in the queue, so callers can check value,
        // history and closed editor straight away. The editor pointer must not be used from here
        // on.
        pumpMessages();
    }
};
} // namespace

TEST_F(KnobTest, DragCoversTheRangeOverTheConfiguredPixels)
{
    struct Case
    {
        const char* label;
        float dragPixels, scale;
        bool fine;
        // Mouse travel for the whole range after scaling. The table shows that the scale factor
        // stops falling at 0.55: at scale 0.3, 220 becomes 220 * 0.55 = 121 and 180 becomes 99.
        // The result has its own floor: 100 * 0.55 = 55 is raised to 80. Shift makes the travel
        // four times as long, 180 * 4 = 720.
        float pixelsForRange;
    };
    const Case cases[] = {
        { "gain at scale 1", 220.0f, 1.0f, false, 220.0f }, { "pan at scale 1", 180.0f, 1.0f, false, 180.0f },
        { "pan with shift", 180.0f, 1.0f, true, 720.0f },   { "gain at scale 0.3", 220.0f, 0.3f, false, 121.0f },
        { "pan at scale 0.3", 180.0f, 0.3f, false, 99.0f }, { "floor of 80 pixels", 100.0f, 0.3f, false, 80.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Every row starts from 0, so a quarter of the 0 to 200 range ends at 50. All rows use the
        // width parameter, also those labelled gain or pan, since only the drag length and the
        // scale matter here.
        setHostValue("width", 0.0f);
        auto config = widthConfig();
        config.dragPixels = c.dragPixels;
        auto knob = makeKnob("width", config, c.scale);

        // A quarter of the range, upward, in two moves.
        const auto quarter = c.pixelsForRange * 0.25f;
        const auto mods = c.fine ? shiftLeft : leftButton;
        knob->mouseDown(mouseEvent(*knob, onDial, mods));
        // The offsets count from the press point, not from the previous move. Splitting the drag
        // in two shows that the moves add up to a quarter and not to three eighths.
        knob->mouseDrag(mouseEvent(*knob, onDial.translated(0, -quarter * 0.5f), mods));
        knob->mouseDrag(mouseEvent(*knob, onDial.translated(0, -quarter), mods));
        knob->mouseUp(mouseEvent(*knob, onDial.translated(0, -quarter), {}));

        EXPECT_NEAR(value("width"), 50.0f, 0.51f);
    }
}

TEST_F(KnobTest, DragIsOneUndoStepWhenItEnds)
{
    auto knob = makeKnob("mid_pan", panConfig());
    // The parameter follows the mouse during the drag, 45 of 180 pixels giving 50, while the
    // history stays empty until the release. The two moves then form one step, named after the
    // parameter.
    knob->mouseDown(mouseEvent(*knob, onDial));
    knob->mouseDrag(mouseEvent(*knob, onDial.translated(0, -9)));
    knob->mouseDrag(mouseEvent(*knob, onDial.translated(0, -45)));
    EXPECT_EQ(undoSteps(), 0);
    EXPECT_FLOAT_EQ(value("mid_pan"), 50.0f);

    knob->mouseUp(mouseEvent(*knob, onDial.translated(0, -45), {}));
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(undoName(), "Adjust Mid Pan");
    EXPECT_FALSE(processor->undoController.gestureActive);
}

TEST_F(KnobTest, DragBeyondTheEndsTurnsBackAtOnce)
{
    // The first move asks for far more than the range: 90 pixels already reach 100 from the
    // centre, which leaves 910 to spare. That surplus must be dropped, so going back 18 pixels
    // lowers the value by 20 to 80 at once. If it were kept, the knob would seem stuck until the
    // mouse had come back 910 pixels.
    auto knob = makeKnob("mid_pan", panConfig());
    knob->mouseDown(mouseEvent(*knob, onDial));
    knob->mouseDrag(mouseEvent(*knob, onDial.translated(0, -1000)));
    EXPECT_FLOAT_EQ(value("mid_pan"), 100.0f);
    knob->mouseDrag(mouseEvent(*knob, onDial.translated(0, -1000 + 18)));
    EXPECT_FLOAT_EQ(value("mid_pan"), 80.0f);
    knob->mouseUp(mouseEvent(*knob, onDial, {}));
}

TEST_F(KnobTest, LinkedGainDragMovesBothGains)
{
    // The link has to be active before the drag starts. Both gains move by the same amount, yet
    // the history gets a single step under a name of its own, so one undo takes back the pair.
    processor->linkController.setLinkActive(true);
    auto knob = makeKnob("mid_gain", gainConfig());
    knob->simulateDragDeltaPixels(-110.0f, false); // half the range down: -24 dB
    // simulateDragDeltaPixels opens the gesture without a mouseDown and leaves it open; this
    // release is what writes the undo step.
    knob->mouseUp(mouseEvent(*knob, onDial, {}));

    EXPECT_FLOAT_EQ(value("mid_gain"), -24.0f);
    EXPECT_FLOAT_EQ(value("side_gain"), -24.0f);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(undoName(), "Linked Gain Drag");
}

TEST_F(KnobTest, WheelStepsOneFixedStepPerNotch)
{
    struct Case
    {
        const char* label;
        float deltaX, deltaY;
        juce::ModifierKeys mods;
        float expected;
    };
    // Only the direction of the wheel counts, not its size: 0.8 and -0.01 both move one step of 2.
    // With shift the step is fineStep, 5. The axis with the larger movement decides, and a
    // positive horizontal delta lowers the value. A movement as small as 0.00001 is ignored and
    // leaves no undo step.
    const Case cases[] = {
        { "up", 0.0f, 0.8f, {}, 2.0f },
        { "small notch down", 0.0f, -0.01f, {}, -2.0f },
        { "shift", 0.0f, 0.3f, juce::ModifierKeys::shiftModifier, 5.0f },
        { "horizontal larger than vertical", 0.5f, 0.1f, {}, -2.0f },
        { "tiny", 0.0f, 0.00001f, {}, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        setHostValue("mid_pan", 0.0f);
        // Emptying the history after the reset to 0 lets each row count its steps from zero, and
        // leaves no earlier wheel step for the new one to merge with.
        undoManager().clearUndoHistory();
        auto knob = makeKnob("mid_pan", panConfig());
        knob->mouseWheelMove(mouseEvent(*knob, onDial, c.mods), wheel(c.deltaX, c.deltaY));

        EXPECT_FLOAT_EQ(value("mid_pan"), c.expected);
        EXPECT_EQ(undoSteps(), c.expected == 0.0f ? 0 : 1);
        if (c.expected != 0.0f)
        {
            EXPECT_EQ(undoName(), "Wheel Mid Pan");
        }
    }
}

TEST_F(KnobTest, QuickWheelNotchesMergeIntoOneStep)
{
    // Width starts at its default of 100, so five notches of 2 end at 110. Notches that follow
    // each other quickly extend the same undo step instead of adding five.
    auto knob = makeKnob("width", widthConfig());
    for (int i = 0; i < 5; ++i)
        knob->mouseWheelMove(mouseEvent(*knob, onDial, {}), wheel(0.0f, 1.0f));

    EXPECT_FLOAT_EQ(value("width"), 110.0f);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(undoName(), "Wheel Width");
}

TEST_F(KnobTest, ArrowKeysStepAndOtherKeysPassOn)
{
    auto knob = makeKnob("mid_pan", panConfig());
    const auto shift = juce::ModifierKeys(juce::ModifierKeys::shiftModifier);

    // The values run 0, 5, 10, then 9 by the shifted step of 1, then 4. Up and right raise, down
    // and left lower, and all four presses share one undo step.
    EXPECT_TRUE(knob->keyPressed(key(juce::KeyPress::upKey)));
    EXPECT_FLOAT_EQ(value("mid_pan"), 5.0f);
    EXPECT_TRUE(knob->keyPressed(key(juce::KeyPress::rightKey)));
    EXPECT_FLOAT_EQ(value("mid_pan"), 10.0f);
    EXPECT_TRUE(knob->keyPressed(key(juce::KeyPress::downKey, shift)));
    EXPECT_FLOAT_EQ(value("mid_pan"), 9.0f);
    EXPECT_TRUE(knob->keyPressed(key(juce::KeyPress::leftKey)));
    EXPECT_FLOAT_EQ(value("mid_pan"), 4.0f);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(undoName(), "Step Mid Pan");

    // A false result tells JUCE that the key was not used, so it can travel on to the parent
    // components. Space and letters must neither be swallowed nor open the editor; return does
    // open it.
    EXPECT_FALSE(knob->keyPressed(key(juce::KeyPress::spaceKey)));
    EXPECT_FALSE(knob->keyPressed(key('a')));
    EXPECT_EQ(inlineEditorOf(*knob), nullptr);
    EXPECT_TRUE(knob->keyPressed(key(juce::KeyPress::returnKey)));
    EXPECT_NE(inlineEditorOf(*knob), nullptr);
}

TEST_F(KnobTest, GainKeyStepsAreHalfADecibelAndATenthWithShift)
{
    auto knob = makeKnob("output_gain", gainConfig());
    knob->keyPressed(key(juce::KeyPress::upKey));
    EXPECT_NEAR(value("output_gain"), 0.5f, 1.0e-5f);
    knob->keyPressed(key(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier));
    EXPECT_NEAR(value("output_gain"), 0.6f, 1.0e-5f);
}

TEST_F(KnobTest, DoubleClickOnTheDialResetsInOneStep)
{
    // The start value is set and then cleared from the history, so the reset is the only step
    // counted. The second double click finds the default already in place and must not add an
    // empty step.
    setHostValue("width", 160.0f);
    undoManager().clearUndoHistory();
    auto knob = makeKnob("width", widthConfig());

    doubleClick(*knob, onDial);
    EXPECT_FLOAT_EQ(value("width"), 100.0f);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(undoName(), "Reset Width");

    doubleClick(*knob, onDial); // already at the default
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_FALSE(processor->undoController.gestureActive);
}

TEST_F(KnobTest, ClickOnTheValueTextOpensTheEditorWithTheValue)
{
    setHostValue("width", 150.0f);
    auto knob = makeKnob("width", widthConfig());
    // The press alone opens the editor, with no release needed. Its text is the formatted value
    // including the unit, and its bounds are the rounded result of getEditorBounds.
    knob->mouseDown(mouseEvent(*knob, onValue));

    auto* editor = inlineEditorOf(*knob);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getText(), "150 %");
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->getBounds(), knob->getEditorBounds().toNearestInt());
    EXPECT_FALSE(processor->undoController.gestureActive); // no drag from the value text
}

TEST_F(KnobTest, TypedTextCommitsOnReturn)
{
    auto knob = makeKnob("mid_pan", panConfig());
    knob->openInlineEditor();
    // In the pan format L stands for the negative side, so L30 is stored as -30, and R20 in a
    // later test as 20.
    typeAndPress(*knob, "L30", juce::KeyPress::returnKey);

    EXPECT_FLOAT_EQ(value("mid_pan"), -30.0f);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(undoName(), "Edit Mid Pan");
    EXPECT_EQ(inlineEditorOf(*knob), nullptr);
}

TEST_F(KnobTest, RefusedOrEscapedTextChangesNothing)
{
    for (const int keyCode : { (int) juce::KeyPress::returnKey, (int) juce::KeyPress::escapeKey })
    {
        // Of the four combinations just one commits: "-6 dB" with return. "loud" cannot be read as
        // a number, and escape drops even valid text. In all four the editor closes, and a dropped
        // edit leaves neither an undo step nor a modified preset.
        for (const char* text : { "loud", "-6 dB" })
        {
            SCOPED_TRACE(juce::String(text) + " " + juce::String(keyCode));
            auto knob = makeKnob("output_gain", gainConfig());
            // Cleared in each pass after the parameter reset that ends the previous one, so
            // presetModified reports this edit alone.
            processor->presetManager.activeMetadata.dirty = false;
            knob->openInlineEditor();
            const auto refused = juce::String(text) == "loud";
            typeAndPress(*knob, text, keyCode);

            const auto committed = keyCode == juce::KeyPress::returnKey && ! refused;
            EXPECT_EQ(inlineEditorOf(*knob), nullptr);
            EXPECT_EQ(undoSteps(), committed ? 1 : 0);
            EXPECT_EQ(presetModified(), committed);
            setHostValue("output_gain", 0.0f);
            undoManager().clearUndoHistory();
        }
    }
}

TEST_F(KnobTest, PressOnTheDialWhileEditingCommitsAndStartsADrag)
{
    auto knob = makeKnob("mid_pan", panConfig());
    knob->openInlineEditor();
    inlineEditorOf(*knob)->setText("R20", false);

    // One press does two things in a fixed order: it commits the typed R20, then begins a drag
    // from the new value. The 18 pixels therefore lead from 20 to 40 and not from 0 to 20, and
    // edit and drag remain two separate undo steps.
    knob->mouseDown(mouseEvent(*knob, onDial));
    EXPECT_FLOAT_EQ(value("mid_pan"), 20.0f);
    EXPECT_EQ(inlineEditorOf(*knob), nullptr);
    knob->mouseDrag(mouseEvent(*knob, onDial.translated(0, -18)));
    // The release reports the starting point, yet the value stays at 40: only mouseDrag moves it.
    knob->mouseUp(mouseEvent(*knob, onDial, {}));

    EXPECT_FLOAT_EQ(value("mid_pan"), 40.0f);
    EXPECT_EQ(undoSteps(), 2);
    EXPECT_EQ(undoName(), "Adjust Mid Pan");
    pumpMessages(); // the editor's late focus message finds no editor
}

TEST_F(KnobTest, DisabledKnobMakesNoEdits)
{
    auto knob = makeKnob("mid_pan", panConfig());
    knob->setEnabled(false);

    // Tries each way of editing in turn: drag, wheel, arrow key, return, double click and a press
    // on the value text. The keys must also return false, so that a disabled knob does not hold
    // them back from its parents.
    drag(*knob, onDial.y, onDial.y - 50.0f);
    knob->mouseWheelMove(mouseEvent(*knob, onDial, {}), wheel(0.0f, 1.0f));
    EXPECT_FALSE(knob->keyPressed(key(juce::KeyPress::upKey)));
    EXPECT_FALSE(knob->keyPressed(key(juce::KeyPress::returnKey)));
    doubleClick(*knob, onDial);
    knob->mouseDown(mouseEvent(*knob, onValue));

    EXPECT_FLOAT_EQ(value("mid_pan"), 0.0f);
    EXPECT_EQ(undoSteps(), 0);
    EXPECT_EQ(inlineEditorOf(*knob), nullptr);
}

TEST_F(KnobTest, DisablingEndsTheDragAndDropsTheTypedText)
{
    auto knob = makeKnob("mid_pan", panConfig());
    knob->mouseDown(mouseEvent(*knob, onDial));
    knob->mouseDrag(mouseEvent(*knob, onDial.translated(0, -18)));
    // Disabling in mid-drag acts like a release: the value of 20 stays and becomes one undo step.
    // Without that the gesture would remain open, as no mouseUp follows here.
    knob->setEnabled(false);
    EXPECT_FALSE(processor->undoController.gestureActive);
    EXPECT_EQ(undoSteps(), 1);

    knob->setEnabled(true);
    knob->openInlineEditor();
    // Typed text is treated the other way round from a drag: it is discarded, so the value is
    // still 20 and not -50.
    inlineEditorOf(*knob)->setText("L50", false);
    knob->setEnabled(false);
    EXPECT_EQ(inlineEditorOf(*knob), nullptr);
    EXPECT_FLOAT_EQ(value("mid_pan"), 20.0f);
}

TEST_F(KnobTest, DestroyedKnobClosesItsDrag)
{
    auto knob = makeKnob("width", widthConfig());
    knob->openInlineEditor();
    // 36 pixels of 180 add 40 to the default of 100. The knob is then destroyed with both an
    // editor and a drag open; the destructor has to close the gesture as one step, and the
    // untouched editor adds none.
    knob->simulateDragDeltaPixels(36.0f, false);
    knob.reset();

    EXPECT_FALSE(processor->undoController.gestureActive);
    EXPECT_FLOAT_EQ(value("width"), 140.0f);
    EXPECT_EQ(undoSteps(), 1);
    // Messages queued before the destruction are delivered now and must not reach the deleted
    // knob.
    pumpMessages();
}

TEST_F(KnobTest, EditorBoundsGrowTheValueAreaWithinTheKnob)
{
    auto knob = makeKnob("width", widthConfig());
    // The value area grows by 6 on the left and right and by 3 at the top and bottom: (10, 110,
    // 100, 28) becomes (4, 107, 112, 34).
    EXPECT_EQ(knob->getEditorBounds(), juce::Rectangle<float>(4.0f, 107.0f, 112.0f, 34.0f));

    // Growing gives (94, 157, 22, 10); the minimum of 80 by 24 then applies last and leaves the
    // top left corner where it is.
    knob->setSlotGeometry(dialArea, { 100.0f, 160.0f, 10.0f, 4.0f }, labelArea, 1.0f, 1.0f);
    const auto small = knob->getEditorBounds(); // cut by the knob, then raised to the minimum sizes
    EXPECT_EQ(small.getPosition(), juce::Point<float>(94.0f, 157.0f));
    EXPECT_EQ(small.getWidth(), 80.0f);
    EXPECT_EQ(small.getHeight(), 24.0f);

    // This area lies wholly outside the knob, so the intersection is empty and falls back to the
    // origin with the minimum size.
    knob->setSlotGeometry(dialArea, { 500.0f, 500.0f, 10.0f, 10.0f }, labelArea, 1.0f, 1.0f);
    EXPECT_EQ(knob->getEditorBounds(), juce::Rectangle<float>(0.0f, 0.0f, 80.0f, 24.0f));
}

TEST_F(KnobTest, FocusLossOfTheEditorCommits)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for keyboard focus";
    ignoreXErrors();

    // JUCE gives keyboard focus only to components showing on the desktop, hence the real window.
    // The second child must accept focus, or the editor would have nothing to lose it to. The
    // window does not own its children; they are declared after it and so destroyed before it.
    juce::Component window;
    window.setBounds(0, 0, 300, 200);
    auto knob = makeKnob("mid_pan", panConfig());
    juce::Component other;
    other.setWantsKeyboardFocus(true);
    other.setBounds(150, 0, 50, 50);
    window.addAndMakeVisible(*knob);
    window.addAndMakeVisible(other);
    window.addToDesktop(0);
    window.setVisible(true);
    pumpMessages();

    knob->openInlineEditor();
    auto* editor = inlineEditorOf(*knob);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->hasKeyboardFocus(false));
    EXPECT_FALSE(knob->hasKeyboardFocus(false)); // no focus ring for the knob while the editor has it
    editor->setText("R10", false);

    other.grabKeyboardFocus();
    // The loss of focus reaches the knob through the message queue, so the commit is checked only
    // after pumping.
    pumpMessages();
    EXPECT_EQ(inlineEditorOf(*knob), nullptr);
    EXPECT_FLOAT_EQ(value("mid_pan"), 10.0f);
    EXPECT_EQ(undoName(), "Edit Mid Pan");
    window.removeFromDesktop();
}

//==============================================================================
namespace
{
// The pixel on the dial's value arc at the given angle (clockwise from 12 o'clock).
juce::Colour arcPixel(const juce::Image& image, const UlmosKnobConfig& config, juce::Rectangle<float> dial, float angle)
{
    // Converts the dial's design measures to pixels and aims at the middle of the arc's stroke,
    // away from its blended edges. For the small dial in dialArea, u is 50 / 78 = 0.641 and the
    // radius (68.5 - 3.5) * 0.641 = 41.7. Angle 5.5 then gives pixel (31, 25). These constants
    // must match the ones the dial is drawn with.
    const auto r0 = config.largeDial ? 114.0f : 78.0f;
    const auto u = std::min(dial.getWidth(), dial.getHeight()) * 0.5f / r0;
    const auto trackRadius = config.largeDial ? 105.5f : 68.5f;
    const auto thickness = config.largeDial ? 11.0f : 7.0f;
    const auto radius = trackRadius * u - thickness * u * 0.5f;
    const auto c = dial.getCentre();
    return image.getPixelAt((int) std::lround(c.x + radius * std::sin(angle)),
                            (int) std::lround(c.y - radius * std::cos(angle)));
}

// White and grey have about equal channels, so demanding high blue together with low red rules
// them out.
bool isArcBlue(juce::Colour c) { return c.getBlue() > 200 && c.getRed() < 60; }
} // namespace

TEST_F(KnobTest, ValueArcFollowsTheArcModeAndTheEnabledState)
{
    // A full turn is about 6.28, so 7.0 is 0.72 past the top on the right, and 5.5 is 0.78 before
    // it on the left. Together the two points tell an arc that grows from the start of the sweep
    // from one that grows from the centre.
    const auto upperLeft = 5.5f; // between the sweep start and the top centre
    const auto upperRight = 7.0f;

    setHostValue("width", 100.0f); // half the sweep: the arc ends at the top centre
    auto width = makeKnob("width", widthConfig());
    auto image = snapshotOnBackground(*width, "knob_width_100");
    EXPECT_TRUE(isArcBlue(arcPixel(image, widthConfig(), dialArea, upperLeft)));
    EXPECT_FALSE(isArcBlue(arcPixel(image, widthConfig(), dialArea, upperRight)));

    width->setEnabled(false);
    image = snapshotOnBackground(*width, "knob_width_disabled");
    EXPECT_FALSE(isArcBlue(arcPixel(image, widthConfig(), dialArea, upperLeft)));

    auto pan = makeKnob("mid_pan", panConfig()); // centred bipolar: no arc
    image = snapshotOnBackground(*pan, "knob_pan_centre");
    EXPECT_FALSE(isArcBlue(arcPixel(image, panConfig(), dialArea, upperLeft)));
    EXPECT_FALSE(isArcBlue(arcPixel(image, panConfig(), dialArea, upperRight)));

    setHostValue("mid_pan", 60.0f);
    image = snapshotOnBackground(*pan, "knob_pan_right");
    EXPECT_FALSE(isArcBlue(arcPixel(image, panConfig(), dialArea, upperLeft)));
    EXPECT_TRUE(isArcBlue(arcPixel(image, panConfig(), dialArea, upperRight)));

    setHostValue("width", 0.0f);
    width->setEnabled(true);
    image = snapshotOnBackground(*width, "knob_width_0");
    EXPECT_FALSE(isArcBlue(arcPixel(image, widthConfig(), dialArea, 4.0f)));
}

TEST_F(KnobTest, PaintsEveryLabelStyleAndState)
{
    // Steps through hover, drag, value hover and editing in the order a user would cause them,
    // taking each image while the state still holds: the dragging one comes before mouseUp. This
    // test asserts nothing about these images itself; its only pixel check is on the tiny dial at
    // the end.
    setHostValue("mid_gain", -3.5f);
    auto gain = std::make_unique<UlmosKnob>(*processor, "mid_gain", gainConfig());
    gain->setBounds(0, 0, 230, 280);
    gain->setSlotGeometry({ 5, 5, 220, 220 }, { 35, 225, 160, 34 }, {}, 1.0f, 1.0f);
    snapshotOnBackground(*gain, "knob_gain_large");
    gain->mouseEnter(mouseEvent(*gain, { 100, 100 }, {}));
    gain->mouseDown(mouseEvent(*gain, { 100, 100 }));
    snapshotOnBackground(*gain, "knob_gain_dragging");
    gain->mouseUp(mouseEvent(*gain, { 100, 100 }, {}));
    gain->mouseMove(mouseEvent(*gain, { 100, 240 }, {}));
    snapshotOnBackground(*gain, "knob_gain_value_hovered");
    gain->openInlineEditor();
    snapshotOnBackground(*gain, "knob_gain_editing");
    gain->closeInlineEditor(false);

    setHostValue("width", 135.0f);
    auto width = std::make_unique<UlmosKnob>(*processor, "width", widthConfig());
    width->setBounds(0, 0, 250, 110);
    width->setSlotGeometry({ 5, 5, 96, 96 }, { 120, 55, 126, 31 }, { 120, 15, 126, 31 }, 1.0f, 1.0f);
    snapshotOnBackground(*width, "knob_width_style2");

    setHostValue("mid_pan", -40.0f);
    auto pan = makeKnob("mid_pan", panConfig(), 0.5f);
    snapshotOnBackground(*pan, "knob_pan_half_scale");

    // Dial areas of six pixels or less draw nothing.
    juce::Image tiny(juce::Image::ARGB, 20, 20, true);
    {
        // The inner scope destroys the Graphics object before the pixels are read. The image was
        // created cleared, so an alpha of 0 everywhere means that nothing was drawn.
        juce::Graphics g(tiny);
        Dorveko::UlmosKnobLookAndFeel::drawRotaryDial(g, { 2, 2, 6, 6 }, 0.5f, gainConfig(), 1.0f, false, false, false,
                                                      true);
    }
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(tiny.getPixelAt(x, y).getAlpha(), 0);
}
