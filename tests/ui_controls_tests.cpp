/*
 * Tests the toggle button and the mode selector on a real processor, mostly by calling their mouse
 * and key handlers directly and then reading the parameter and the undo history. Painting is
 * checked by comparing pixels of snapshots taken before and after a change of state. The tests
 * that need a pop-up menu or keyboard focus put a window on the desktop and are skipped without a
 * display. Menus answer asynchronously, so those tests run the message queue after each step
 * before they look at the result.
 */
#include "support/ui_controls_support.h"
#include "ui/UlmosButton.h"
#include "ui/UlmosKnob.h"
#include "ui/UlmosModeSelector.h"

#include <gtest/gtest.h>

#include <cstdlib>

using Dorveko::UlmosModeSelector;
using Dorveko::UlmosToggleButton;
using Style = Dorveko::UlmosToggleButton::Style;
using namespace UlmosUiTest;

namespace
{
// The size set in makeButton() matters to the tests below: the points they click and the pixels
// they read are chosen for 147 x 48.
class ToggleTest : public ControlsFixture
{
protected:
    std::unique_ptr<UlmosToggleButton> makeButton(const juce::String& id = "mid_mute", Style style = Style::TextPill,
                                                  const juce::String& caption = "MUTE",
                                                  const juce::String& name = "Toggle Mid Mute")
    {
        auto button = std::make_unique<UlmosToggleButton>(*processor, id, style, caption, name);
        button->setBounds(0, 0, 147, 48);
        return button;
    }

    // Press and release have places of their own, so that a test can let go somewhere else. The
    // modifiers belong to the press; the release comes with none.
    static void click(UlmosToggleButton& button, juce::Point<float> down, juce::Point<float> up,
                      juce::ModifierKeys mods = leftButton)
    {
        button.mouseDown(mouseEvent(button, down, mods));
        button.mouseUp(mouseEvent(button, up, {}));
    }
};
} // namespace

TEST_F(ToggleTest, ClickTogglesInOneNamedStep)
{
    auto button = makeButton();
    click(*button, { 70, 20 }, { 72, 22 });
    EXPECT_FLOAT_EQ(value("mid_mute"), 1.0f);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(undoName(), "Toggle Mid Mute");

    click(*button, { 0, 0 }, { 0, 0 }); // the top left corner is inside
    EXPECT_FLOAT_EQ(value("mid_mute"), 0.0f);
    EXPECT_EQ(undoSteps(), 2);

    // The first click switched on and the second off. Undoing the second alone brings back 1.
    undoManager().undo();
    EXPECT_FLOAT_EQ(value("mid_mute"), 1.0f);
}

TEST_F(ToggleTest, PressesThatDoNotCountToggleNothing)
{
    struct Case
    {
        const char* label;
        juce::Point<float> down, up;
        juce::ModifierKeys mods;
    };
    // The right and bottom edges lie outside: in a box of 147 x 48 the last points inside have x
    // below 147 and y below 48. One button goes through all cases, so a press that is not
    // forgotten at its release would show in a later one.
    const Case cases[] = {
        { "released outside", { 70, 20 }, { 200, 20 }, leftButton },
        { "released on the right edge", { 70, 20 }, { 147, 20 }, leftButton },
        { "released on the bottom edge", { 70, 20 }, { 70, 48 }, leftButton },
        { "right button", { 70, 20 }, { 70, 20 }, rightButton },
    };

    auto button = makeButton();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        click(*button, c.down, c.up, c.mods);
        EXPECT_FLOAT_EQ(value("mid_mute"), 0.0f);
        EXPECT_EQ(undoSteps(), 0);
    }

    // A release without a press on the button does nothing either.
    button->mouseUp(mouseEvent(*button, { 70, 20 }, {}));
    // Leaving the button forgets the press.
    button->mouseDown(mouseEvent(*button, { 70, 20 }));
    // The pointer leaves with the button still held. Coming back before the release does not
    // revive the press.
    button->mouseExit(mouseEvent(*button, { 200, 20 }, leftButton));
    button->mouseUp(mouseEvent(*button, { 70, 20 }, {}));
    EXPECT_EQ(undoSteps(), 0);
}

TEST_F(ToggleTest, ReturnTogglesAndOtherKeysPassOn)
{
    auto button = makeButton("channel_swap", Style::SwapIcon, "SWAP", "Toggle Swap");
    // The button does not ask for focus, so the test hands it the keys directly. A key it returns
    // false for goes on to its parent in JUCE.
    EXPECT_FALSE(button->getWantsKeyboardFocus());
    EXPECT_FALSE(button->keyPressed(key(juce::KeyPress::spaceKey)));
    EXPECT_FALSE(button->keyPressed(key('m')));
    EXPECT_EQ(undoSteps(), 0);

    EXPECT_TRUE(button->keyPressed(key(juce::KeyPress::returnKey)));
    EXPECT_FLOAT_EQ(value("channel_swap"), 1.0f);
    EXPECT_EQ(undoName(), "Toggle Swap");
}

TEST_F(ToggleTest, DisabledButtonMakesNoEdits)
{
    auto button = makeButton();
    button->setEnabled(false);
    click(*button, { 70, 20 }, { 70, 20 });
    EXPECT_FALSE(button->keyPressed(key(juce::KeyPress::returnKey)));

    // Disabled between press and release: the release does not count either.
    button->setEnabled(true);
    // The press arrives while the button is enabled, so a check at the press alone would let this
    // toggle through. The release has to check again.
    button->mouseDown(mouseEvent(*button, { 70, 20 }));
    button->setEnabled(false);
    button->mouseUp(mouseEvent(*button, { 70, 20 }, {}));

    EXPECT_FLOAT_EQ(value("mid_mute"), 0.0f);
    EXPECT_EQ(undoSteps(), 0);
}

TEST_F(ToggleTest, PaintsTheParameterStateAtEachPaint)
{
    auto button = makeButton();
    // One pixel at mid-height in the left part of the pill stands for its fill.
    const auto centre = [&](const juce::Image& image) { return image.getPixelAt(30, 24); };

    const auto off = centre(snapshotOnBackground(*button, "toggle_pill_off"));
    click(*button, { 70, 20 }, { 70, 20 });
    const auto on = centre(snapshotOnBackground(*button, "toggle_pill_on"));
    // Undo changes the parameter without going through the button. The picture must still match
    // the first one exactly, so the button cannot rely on a state remembered from its own clicks.
    undoManager().undo();
    const auto undone = centre(snapshotOnBackground(*button, "toggle_pill_undone"));
    undoManager().redo();
    button->setEnabled(false);
    const auto disabledOn = centre(snapshotOnBackground(*button, "toggle_pill_on_disabled"));

    EXPECT_GT(on.getBlue(), off.getBlue() + 60);
    EXPECT_EQ(undone, off);
    // Disabled and on lies between the other two: dimmer than on, yet still distinguishable from
    // off.
    EXPECT_LT(disabledOn.getBlue(), on.getBlue());
    EXPECT_GT(disabledOn.getBlue(), off.getBlue());
}

TEST_F(ToggleTest, PaintsEveryStyle)
{
    struct Case
    {
        const char* id;
        Style style;
        const char* caption;
    };
    const Case cases[] = { { "mid_mute", Style::TextPill, "MUTE" },
                           { "channel_swap", Style::SwapIcon, "SWAP" },
                           { "flip_180", Style::PolarityIcon, "FLIP 180" },
                           { "side_180", Style::SidePolarityIcon, "S 180" } };

    for (const auto& c : cases)
    {
        auto button = std::make_unique<UlmosToggleButton>(*processor, c.id, c.style, c.caption, "t");
        // The pill is wide and flat, while the icon styles need height for the symbol.
        if (c.style == Style::TextPill)
            button->setBounds(0, 0, 139, 45);
        else
            button->setBounds(0, 0, 162, 128);
        button->setUniformScale(0.945f, 1.0f);

        const juce::String name = juce::String("toggle_") + c.id;
        const auto offImage = snapshotOnBackground(*button, name + "_off");
        button->mouseEnter(mouseEvent(*button, { 10, 10 }, {}));
        snapshotOnBackground(*button, name + "_hover");
        // The hover ends before the "on" picture is taken, so that the difference from the "off"
        // picture comes from the parameter alone.
        button->mouseExit(mouseEvent(*button, { 500, 10 }, {}));
        setHostValue(c.id, 1.0f);
        const auto onImage = snapshotOnBackground(*button, name + "_on");
        // The centre pixel has to change with the state in all four styles; the caption tells
        // which one failed.
        EXPECT_FALSE(onImage.getPixelAt(button->getWidth() / 2, button->getHeight() / 2)
                     == offImage.getPixelAt(button->getWidth() / 2, button->getHeight() / 2))
            << c.caption;
    }
}

//==============================================================================
namespace
{
class ModeSelectorTest : public ControlsFixture
{
protected:
    // The box of 229 x 44 is the one that the points and areas in the painting test are measured
    // in.
    std::unique_ptr<UlmosModeSelector> makeSelector()
    {
        auto selector = std::make_unique<UlmosModeSelector>(*processor);
        selector->setBounds(0, 0, 229, 44);
        selector->setUniformScale(0.945f, 1.0f);
        return selector;
    }

    // The processor is prepared again after the change of layout, and the engine is then asked
    // whether it runs in mono. A failed ASSERT leaves just this helper; the calling test goes on.
    void useMonoLayout()
    {
        ASSERT_TRUE(UlmosTest::useLayout(*processor, juce::AudioChannelSet::mono()));
        processor->prepareToPlay(48000.0, 256);
        ASSERT_TRUE(processor->engine.isMonoLayout());
    }

    // The frontmost modal component, or null if there is none. It counts as the menu because these
    // tests open nothing else that is modal.
    static juce::Component* activeMenu() { return juce::ModalComponentManager::getInstance()->getModalComponent(0); }
};
} // namespace

TEST_F(ModeSelectorTest, SelectingAModeIsOneNamedStep)
{
    auto selector = makeSelector();
    EXPECT_EQ(selector->getDisplayedModeName(), "INLINE");

    EXPECT_TRUE(selector->selectModeIndex(1));
    EXPECT_FLOAT_EQ(value("mode"), 1.0f);
    EXPECT_EQ(undoName(), "Mode: ENCODE");
    EXPECT_EQ(selector->getDisplayedModeName(), "ENCODE");

    EXPECT_TRUE(selector->selectModeIndex(2));
    EXPECT_EQ(undoName(), "Mode: DECODE");
    // True means that the mode is allowed, not that something changed; the undo count stays at 2.
    // An index outside 0 to 2 returns false.
    EXPECT_TRUE(selector->selectModeIndex(2)); // the active mode again: nothing recorded
    EXPECT_EQ(undoSteps(), 2);

    EXPECT_FALSE(selector->selectModeIndex(3));
    EXPECT_FALSE(selector->selectModeIndex(-1));
    EXPECT_EQ(undoSteps(), 2);

    undoManager().undo();
    EXPECT_EQ(selector->getSelectedModeIndex(), 1);
}

TEST_F(ModeSelectorTest, NamesAndSelectableModes)
{
    EXPECT_EQ(UlmosModeSelector::modeIndexToName(0), "INLINE");
    EXPECT_EQ(UlmosModeSelector::modeIndexToName(1), "ENCODE");
    EXPECT_EQ(UlmosModeSelector::modeIndexToName(2), "DECODE");
    // An index without a mode gets the name of the first one, so the selector has a text to show
    // for any value.
    EXPECT_EQ(UlmosModeSelector::modeIndexToName(7), "INLINE");
    EXPECT_EQ(UlmosModeSelector::modeIndexToName(-1), "INLINE");

    auto selector = makeSelector();
    EXPECT_FALSE(selector->isMonoRestricted());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(selector->isModeIndexSelectable(i));
    EXPECT_FALSE(selector->isModeIndexSelectable(3));

    // The layout changes under an existing selector, which has to follow without being made anew.
    useMonoLayout();
    EXPECT_TRUE(selector->isMonoRestricted());
    EXPECT_TRUE(selector->isModeIndexSelectable(0));
    EXPECT_FALSE(selector->isModeIndexSelectable(1));
    EXPECT_FALSE(selector->isModeIndexSelectable(2));
    EXPECT_FALSE(selector->selectModeIndex(1));
    EXPECT_FLOAT_EQ(value("mode"), 0.0f);
}

TEST_F(ModeSelectorTest, ArrowKeysStepWithoutWrapping)
{
    struct Case
    {
        const char* label;
        bool mono;
        float start;
        int keyCode;
        // Whether keyPressed() claims the key. This is separate from a change: in stereo an arrow
        // at the end of the list is claimed although it does nothing.
        bool handled;
        float expected;
        int steps;
    };
    // In mono only INLINE can be chosen. Up from ENCODE goes 1 - 1 = 0, which is allowed. Up from
    // DECODE goes 2 - 1 = 1, which is not, so the key is passed on and the mode stays at 2; the
    // step does not skip ahead to 0.
    const Case cases[] = {
        { "down from INLINE", false, 0, juce::KeyPress::downKey, true, 1, 1 },
        { "right from ENCODE", false, 1, juce::KeyPress::rightKey, true, 2, 1 },
        { "down from DECODE", false, 2, juce::KeyPress::downKey, true, 2, 0 },
        { "up from DECODE", false, 2, juce::KeyPress::upKey, true, 1, 1 },
        { "left from ENCODE", false, 1, juce::KeyPress::leftKey, true, 0, 1 },
        { "up from INLINE", false, 0, juce::KeyPress::upKey, true, 0, 0 },
        { "space", false, 0, juce::KeyPress::spaceKey, false, 0, 0 },
        { "letter", false, 0, 'e', false, 0, 0 },
        { "mono: down from INLINE", true, 0, juce::KeyPress::downKey, false, 0, 0 },
        { "mono: up from ENCODE", true, 1, juce::KeyPress::upKey, true, 0, 1 },
        { "mono: up from DECODE", true, 2, juce::KeyPress::upKey, false, 2, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        processor = std::make_unique<UlmosAudioProcessor>(presetFolder.get());
        if (c.mono)
            useMonoLayout();
        // The host may set a mode that the selector would refuse in mono, which is how the last
        // two cases come to start there.
        setHostValue("mode", c.start);
        undoManager().clearUndoHistory();
        auto selector = makeSelector();

        EXPECT_EQ(selector->keyPressed(key(c.keyCode)), c.handled);
        EXPECT_FLOAT_EQ(value("mode"), c.expected);
        EXPECT_EQ(undoSteps(), c.steps);
        // The text follows the parameter even in a mode that cannot be chosen at the moment.
        EXPECT_EQ(selector->getDisplayedModeName(), UlmosModeSelector::modeIndexToName((int) c.expected));
    }
}

TEST_F(ModeSelectorTest, DisabledSelectorIgnoresKeysAndClicks)
{
    auto selector = makeSelector();
    selector->setEnabled(false);
    EXPECT_FALSE(selector->keyPressed(key(juce::KeyPress::downKey)));
    // On an enabled selector Return opens the menu, so the number of modal components is checked
    // as well as the undo history.
    EXPECT_FALSE(selector->keyPressed(key(juce::KeyPress::returnKey)));
    selector->mouseDown(mouseEvent(*selector, { 50, 20 }));
    EXPECT_EQ(undoSteps(), 0);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F(ModeSelectorTest, MenuUsesTheEditorsLookAndFeelOnlyWhenItIsExactlyTheEditorsOne)
{
    auto selector = makeSelector();
    // Outside an editor the selector has a look of its own for the menu, because the default one
    // that it inherits is not an UlmosLookAndFeel.
    auto* own = &selector->getActiveMenuLookAndFeel();
    EXPECT_NE(own, &selector->getLookAndFeel());
    EXPECT_NE(dynamic_cast<Dorveko::UlmosLookAndFeel*>(own), nullptr);

    Dorveko::UlmosLookAndFeel editorLook;
    selector->setLookAndFeel(&editorLook);
    EXPECT_EQ(&selector->getActiveMenuLookAndFeel(), &editorLook);

    // A derived look is an UlmosLookAndFeel too, so a plain dynamic_cast would accept it. The
    // selector has to compare the exact type and go back to its own look.
    struct Derived : Dorveko::UlmosLookAndFeel
    {
    } derived;
    selector->setLookAndFeel(&derived);
    EXPECT_EQ(&selector->getActiveMenuLookAndFeel(), own);
    // Both looks are declared after the selector and are destroyed before it. JUCE expects that no
    // component still uses a look when it goes.
    selector->setLookAndFeel(nullptr);
}

TEST_F(ModeSelectorTest, MenuChoosesDismissesAndRespectsTheMonoLayout)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the pop-up menu";
    // Has to come before the window is created, since the requests that the X server may refuse
    // start there.
    ignoreXErrors();

    juce::Component window;
    window.setBounds(100, 100, 400, 300);
    auto selector = makeSelector();
    selector->setBounds(20, 20, 40, 44); // narrower than any menu
    window.addAndMakeVisible(*selector);
    window.addToDesktop(0);
    window.setVisible(true);
    pumpMessages();

    selector->mouseDown(mouseEvent(*selector, { 10, 10 }));
    pumpMessages();
    auto* menu = activeMenu();
    ASSERT_NE(menu, nullptr);
    // The selector is 40 wide, so the menu must not simply take its width; it keeps at least 80.
    EXPECT_GE(menu->getWidth(), 80);
    snapshotOnBackground(*selector, "mode_selector_menu_open");
    saveSnapshot(menu->createComponentSnapshot(menu->getLocalBounds()), "mode_menu_stereo");

    // Ends the menu as choosing an item does. The result is the item's id, one more than the mode
    // index, because 0 stands for a dismissed menu. The selector hears of it when the queue runs.
    menu->exitModalState(2); // "ENCODE"
    pumpMessages();
    EXPECT_FLOAT_EQ(value("mode"), 1.0f);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(undoName(), "Mode: ENCODE");

    // Taken after ENCODE was chosen, so that the three pictures show the same text and can differ
    // only by the open menu.
    const auto closedLook = selector->createComponentSnapshot(selector->getLocalBounds());
    EXPECT_TRUE(selector->keyPressed(key(juce::KeyPress::returnKey)));
    pumpMessages();
    ASSERT_NE(activeMenu(), nullptr);
    const auto openLook = selector->createComponentSnapshot(selector->getLocalBounds());
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages();
    EXPECT_EQ(activeMenu(), nullptr);
    // Dismissing the menu records nothing; the one step is still the earlier choice.
    EXPECT_EQ(undoSteps(), 1);
    const auto dismissedLook = selector->createComponentSnapshot(selector->getLocalBounds());
    const auto samePixels = [](const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    };
    EXPECT_FALSE(samePixels(closedLook, openLook));
    EXPECT_TRUE(samePixels(closedLook, dismissedLook));

    // A chosen item that the mono layout forbids is refused as well.
    useMonoLayout();
    selector->openMenu();
    pumpMessages();
    ASSERT_NE(activeMenu(), nullptr);
    saveSnapshot(activeMenu()->createComponentSnapshot(activeMenu()->getLocalBounds()), "mode_menu_mono");
    // Id 3 is DECODE. Ending the menu by hand goes past the item's disabled state, so the selector
    // has to check the result itself. The mode stays at ENCODE, which was set before the layout
    // changed.
    activeMenu()->exitModalState(3);
    pumpMessages();
    EXPECT_FLOAT_EQ(value("mode"), 1.0f);
    EXPECT_EQ(undoSteps(), 1);

    // A selector destroyed while its menu shows closes the menu; the late result does nothing.
    selector->openMenu();
    pumpMessages();
    // The menu is still open and its call-back still to come. The message queue runs once more, so
    // that a result that reached for the destroyed selector would show here.
    selector.reset();
    pumpMessages();
    EXPECT_EQ(activeMenu(), nullptr);
    window.removeFromDesktop();
}

namespace
{
// Looks for an exact match, so pixels blended at the edges of text do not count; one fully covered
// pixel is enough.
bool paintsColourIn(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y) == colour)
                return true;
    return false;
}

bool sameIn(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Compares red, green and blue separately and leaves alpha out.
bool nearColour(juce::Colour seen, juce::Colour expected, int tolerance)
{
    return std::abs(seen.getRed() - expected.getRed()) <= tolerance
           && std::abs(seen.getGreen() - expected.getGreen()) <= tolerance
           && std::abs(seen.getBlue() - expected.getBlue()) <= tolerance;
}
} // namespace

TEST_F(ModeSelectorTest, PaintsEachLook)
{
    namespace Colors = Dorveko::UlmosColors;
    // In the 229 x 44 box: a fill point left of the text, the top edge of the
    // outline, the text and the chevron.
    const juce::Point<int> fill { 20, 22 }, outline { 114, 0 };
    // The text area covers x from 40 to 189 and the chevron's x from 196 to 219, so a change in
    // one cannot show in the other. The fill point at x = 20 lies clear of both.
    const juce::Rectangle<int> text { 40, 8, 150, 28 }, chevron { 196, 14, 24, 16 };

    auto selector = makeSelector();
    const auto idle = snapshotOnBackground(*selector, "mode_selector_inline");
    EXPECT_EQ(idle.getPixelAt(fill.x, fill.y), Colors::comboBackground);
    EXPECT_EQ(idle.getPixelAt(outline.x, outline.y), Colors::comboBorder);
    EXPECT_TRUE(paintsColourIn(idle, text, Colors::textLight));
    EXPECT_TRUE(paintsColourIn(idle, chevron, Colors::textLight));
    EXPECT_FALSE(paintsColourIn(idle, chevron, Colors::cyanHighlight));

    // Each mode shows its own name; nothing else changes.
    setHostValue("mode", 1.0f);
    const auto encode = snapshotOnBackground(*selector, "mode_selector_encode");
    setHostValue("mode", 2.0f);
    const auto decode = snapshotOnBackground(*selector, "mode_selector_decode");
    EXPECT_FALSE(sameIn(idle, encode, text));
    EXPECT_FALSE(sameIn(encode, decode, text));
    // The text area must differ between modes while the chevron stays the same, pixel for pixel.
    EXPECT_TRUE(sameIn(idle, decode, chevron));
    EXPECT_EQ(decode.getPixelAt(fill.x, fill.y), Colors::comboBackground);

    // Hovered: the lighter fill, a translucent blue outline over the window
    // colour and the fill's edge, and a lit chevron.
    selector->mouseEnter(mouseEvent(*selector, { 10, 10 }, {}));
    const auto hovered = snapshotOnBackground(*selector, "mode_selector_decode_hover");
    EXPECT_EQ(hovered.getPixelAt(fill.x, fill.y), Colors::comboHoverBg);
    // Half window colour and half hover fill lie under the outline, which then covers them by 0.6.
    // The expected colour is thus 0.2 window, 0.2 fill and 0.6 blue; the tolerance of 3 allows for
    // rounding in each blend.
    const auto underOutline = juce::Colour(0xff010e19u).interpolatedWith(Colors::comboHoverBg, 0.5f);
    EXPECT_TRUE(nearColour(hovered.getPixelAt(outline.x, outline.y),
                           underOutline.interpolatedWith(Colors::bluePrimary, 0.6f), 3))
        << hovered.getPixelAt(outline.x, outline.y).toDisplayString(true);
    EXPECT_TRUE(paintsColourIn(hovered, chevron, Colors::cyanHighlight));
    // The chevron changes colour as a whole, so nothing of the idle colour may be left in its
    // area.
    EXPECT_FALSE(paintsColourIn(hovered, chevron, Colors::textLight));

    selector->mouseExit(mouseEvent(*selector, { 500, 10 }, {}));
    const auto left = snapshotOnBackground(*selector, "mode_selector_decode_left");
    // Compared over the whole picture with the one taken in the same mode before the hover, so any
    // trace of the hover would show.
    EXPECT_TRUE(sameIn(left, decode, left.getBounds()));
}

TEST_F(ToggleTest, PressOnAButtonCommitsAKnobsOpenEditor)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for keyboard focus";
    ignoreXErrors();

    juce::Component window;
    window.setBounds(0, 0, 400, 200);
    Dorveko::UlmosKnobConfig config;
    config.displayFormat = Dorveko::ValueDisplayFormat::Percent;
    Dorveko::UlmosKnob knob(*processor, "width", config);
    knob.setBounds(0, 0, 150, 150);
    knob.setSlotGeometry({ 0, 0, 100, 100 }, { 0, 110, 100, 30 }, {}, 1.0f, 1.0f);
    auto button = makeButton();
    button->setTopLeftPosition(200, 20);
    window.addAndMakeVisible(knob);
    window.addAndMakeVisible(*button);
    window.addToDesktop(0);
    window.setVisible(true);
    pumpMessages();

    knob.openInlineEditor();
    // The open editor is the knob's first child. The pointer must not be used after the click
    // below, which removes the editor.
    auto* editor = dynamic_cast<juce::TextEditor*>(knob.getChildComponent(0));
    ASSERT_NE(editor, nullptr);
    // This changes the text in the editor alone; the parameter keeps its value until the editor
    // commits.
    editor->setText("150", false);
    // The handlers are called directly, so JUCE moves no focus by itself. The button's own
    // handling of the press has to make the knob commit.
    click(*button, { 70, 20 }, { 70, 20 });
    pumpMessages();

    EXPECT_FLOAT_EQ(value("width"), 150.0f);
    EXPECT_FLOAT_EQ(value("mid_mute"), 1.0f);
    // No child left means that the editor has closed. The click has then done both: the typed 150
    // is stored and the button has toggled.
    EXPECT_EQ(knob.getNumChildComponents(), 0);
    window.removeFromDesktop();
}
