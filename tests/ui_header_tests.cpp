/*
 * Plays the user on the header bar and checks what reaches the processor, the header's cached
 * display state, its dialogs and its pixels. The fixture lays a header out inside a parent
 * component and swaps its dialog hooks for recorders. A test triggers a workflow by click, menu id
 * or direct call, inspects the recorded request, then calls the stored continuation with an
 * answer. Click positions come from the header's own layout, so layOut has to run first. Listener
 * calls on the test's thread refresh the cached state at once, while those from another thread
 * show only after pumpMessages.
 */
#include "support/ui_header_support.h"
#include "ui/UlmosHeader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using Dorveko::ABStateManager;
using Dorveko::PresetSource;
using Dorveko::UlmosHeader;
using Dorveko::UlmosLayout;
using SlotId = UlmosHeader::SlotId;
using namespace UlmosUiTest;

namespace
{
// Fake dialogs: every request is recorded and its continuation kept for the test to answer.
struct RecordedPrompts
{
    // One recorded dialog. The kind is "text", "confirm", "message" or "file"; members that a kind
    // does not use keep their defaults.
    struct Request
    {
        juce::String kind, title, message, defaultText;
        bool isError = false;
        bool isSave = false;
        juce::File initial;
        juce::String patterns;
    };

    // Kept in order of arrival and never trimmed here, so later steps read the last entry, compare
    // counts or clear the list themselves.
    std::vector<Request> requests;
    // One continuation is kept for each kind of dialog, and a new request replaces it. Calling it
    // does not clear it, so a test can answer the same request twice.
    std::function<void(bool, const juce::String&)> pendingText;
    std::function<void(bool)> pendingConfirm;
    std::function<void(bool, const juce::File&)> pendingFile;
    std::vector<juce::String> urls;

    // The hooks capture this recorder by address, so it must stay in place for as long as the
    // header may call them.
    void install(UlmosHeader& header)
    {
        header.promptCallbacks.promptText = [this](const juce::String& t, const juce::String& m, const juce::String& d,
                                                   std::function<void(bool, const juce::String&)> r) {
            // Only the first four members are given; the flags, file and patterns fall back to
            // their defaults.
            requests.push_back({ "text", t, m, d });
            pendingText = std::move(r);
        };
        header.promptCallbacks.confirm = [this](const juce::String& t, const juce::String& m,
                                                std::function<void(bool)> r) {
            requests.push_back({ "confirm", t, m });
            pendingConfirm = std::move(r);
        };
        // A message has no continuation, because the header expects no answer to it.
        header.promptCallbacks.showMessage = [this](const juce::String& t, const juce::String& m, bool error) {
            Request request { "message", t, m };
            request.isError = error;
            requests.push_back(request);
        };
        header.promptCallbacks.chooseFile = [this](bool save, const juce::File& initial, const juce::String& patterns,
                                                   std::function<void(bool, const juce::File&)> r) {
            Request request { "file" };
            request.isSave = save;
            request.initial = initial;
            request.patterns = patterns;
            requests.push_back(request);
            pendingFile = std::move(r);
        };
        header.promptCallbacks.openUrl = [this](const juce::String& url) { urls.push_back(url); };
    }

    // Joins the kinds in order, as in "text,confirm,file", so one comparison checks which dialogs
    // appeared, how many and in what sequence.
    juce::String kinds() const
    {
        juce::StringArray names;
        for (const auto& r : requests)
            names.add(r.kind);
        return names.joinIntoString(",");
    }
};

class HeaderTest : public ::testing::Test
{
protected:
    // The header gets its bounds and metrics before any test asks for a slot position, and the
    // recorders go in last, before any workflow can open a real dialog.
    HeaderTest()
    {
        parent.setSize(1600, 900);
        parent.addAndMakeVisible(*header);
        layOut(1600, 900);
        prompts.install(*header);
    }

    // Slot positions depend on the parent size, the header's bounds and the metrics, so all three
    // are set together. Changing only one would leave clicks and layout out of step.
    void layOut(int width, int height)
    {
        parent.setSize(width, height);
        const auto m = UlmosLayout::computeMetrics(parent.getLocalBounds().toFloat());
        header->setBounds(m.header.toNearestInt());
        header->updateLayout(m);
    }

    // Computes the layout anew on each call, so a position stays right after layOut or
    // updateLayout. A position stored earlier by a test would not follow.
    juce::Point<float> centreOf(SlotId slot) const
    {
        const auto layout = header->computeOpticalLayout();
        switch (slot)
        {
            case SlotId::Logo: return layout.logoArea.getCentre();
            case SlotId::PreviousPreset: return layout.previousArrowArea.getCentre();
            case SlotId::PresetSelector: return layout.presetPillCentre;
            case SlotId::NextPreset: return layout.nextArrowArea.getCentre();
            case SlotId::Undo: return layout.undoCentre;
            case SlotId::Redo: return layout.redoCentre;
            case SlotId::SnapshotA: return layout.snapshotACentre;
            case SlotId::SnapshotB: return layout.snapshotBCentre;
            case SlotId::Link: return layout.linkCentre;
            case SlotId::Options: return layout.optionsCentre;
            case SlotId::Power: return layout.powerCentre;
            case SlotId::None: break;
        }
        return { 2.0f, 2.0f };
    }

    // Goes through the undo controller, so the change becomes an undo step that carries the given
    // name as its description. Tests that need an available undo button rely on this.
    void editParameter(const juce::String& id, float value, const juce::String& name)
    {
        processor.undoController.performCoalescedEdit({ { id, value } }, Dorveko::UndoCoalesceKind::DirectSet, id, name,
                                                      -1);
    }

    // The processor is built from this folder, and both are declared ahead of the header, so the
    // header is destroyed before the processor it refers to.
    UlmosSessionTest::TemporaryFolder folder;
    UlmosAudioProcessor processor { folder.get() };
    juce::Component parent;
    // Held by pointer so that a test can destroy the header early while the processor and the
    // recorded continuations live on.
    std::unique_ptr<UlmosHeader> header = std::make_unique<UlmosHeader>(processor);
    RecordedPrompts prompts;
};

// ---------------------------------------------------------------------------------------------
// Layout, hit-testing and tooltips

TEST_F(HeaderTest, SlotGeometryFollowsTheLayoutAtFullSize)
{
    const auto m = UlmosLayout::computeMetrics({ 0.0f, 0.0f, 1600.0f, 900.0f });
    const auto layout = header->computeOpticalLayout();
    const float u = m.contentScale;
    // The metrics are in the parent's coordinates and the optical layout is in the header's, so
    // the header's position is subtracted in each comparison below.
    const float hx = (float) header->getX(), hy = (float) header->getY();

    EXPECT_FLOAT_EQ(layout.centreY, m.headerCentreY - hy);
    EXPECT_FLOAT_EQ(layout.presetPillArea.getCentreX(), m.chassis.getCentreX() - hx);
    EXPECT_FLOAT_EQ(layout.presetPillArea.getWidth(), m.presetSelector.getWidth());
    EXPECT_FLOAT_EQ(layout.presetPillArea.getHeight(), 42.0f);
    EXPECT_FLOAT_EQ(layout.previousArrowArea.getWidth(), 46.0f * u);
    EXPECT_FLOAT_EQ(layout.nextArrowArea.getRight(), layout.presetPillArea.getRight());

    // The power button's centre lies 49 units in from the right edge of the top card, and the
    // other buttons are measured leftwards from it.
    const float right = m.topCard.getRight() - hx - 49.0f * u;
    // Offsets grow by 62 units from one group to the next and by 40 inside a pair: B at 186 and A
    // at 226, then redo at 288 and undo at 328.
    const std::pair<juce::Point<float>, float> centres[] = {
        { layout.powerCentre, 0.0f },       { layout.optionsCentre, 62.0f },    { layout.linkCentre, 124.0f },
        { layout.snapshotBCentre, 186.0f }, { layout.snapshotACentre, 226.0f }, { layout.redoCentre, 288.0f },
        { layout.undoCentre, 328.0f },
    };
    for (const auto& [centre, offset] : centres)
    {
        EXPECT_NEAR(centre.x, right - offset * u, 1e-3f) << offset;
        EXPECT_FLOAT_EQ(centre.y, layout.centreY);
    }
    EXPECT_NEAR(layout.linkArea.getWidth(), 48.0f * u, 1e-4f);
    EXPECT_NEAR(layout.powerArea.getWidth(), 38.0f * u, 1e-4f);
    EXPECT_NEAR(layout.powerArea.getHeight(), 40.0f * u, 1e-4f);
    EXPECT_NEAR(layout.logoArea.getX(), m.topCard.getX() - hx + 30.0f * u, 1e-4f);
    EXPECT_GT(layout.logoTextWidth, 50.0f);
}

TEST_F(HeaderTest, CentreLineAndPillEdgeCases)
{
    auto m = UlmosLayout::computeMetrics({ 0.0f, 0.0f, 1600.0f, 900.0f });

    // Centre line above the header is pinned to 8s.
    m.headerCentreY = 0.0f;
    // Only the metrics are changed and the header's bounds stay as they were, so the limit on the
    // centre line is tested by itself.
    header->updateLayout(m);
    EXPECT_FLOAT_EQ(header->computeOpticalLayout().centreY, 8.0f);

    // Narrow preset selector: the pill stays 120 wide, centred on the chassis.
    m = UlmosLayout::computeMetrics({ 0.0f, 0.0f, 1600.0f, 900.0f });
    // Both the width of 40 and the x of 0 are misleading on purpose: the pill must use its minimum
    // width and take its centre from the chassis, not from this rectangle.
    m.presetSelector = m.presetSelector.withWidth(40.0f).withX(0.0f);
    header->updateLayout(m);
    auto layout = header->computeOpticalLayout();
    EXPECT_FLOAT_EQ(layout.presetPillArea.getWidth(), 120.0f);
    EXPECT_FLOAT_EQ(layout.presetPillArea.getCentreX(), m.chassis.getCentreX() - (float) header->getX());

    // An empty header takes its centre line from the preset selector.
    header->setBounds(header->getX(), header->getY(), 0, 0);
    layout = header->computeOpticalLayout();
    EXPECT_FLOAT_EQ(layout.centreY, m.presetSelector.getCentreY() - (float) header->getY());
}

TEST_F(HeaderTest, HitTestFindsEverySlot)
{
    // The loop relies on the numbers 1 to 11 being the real slots, the same eleven that centreOf
    // handles besides None. A new slot needs this bound and that switch extended.
    for (int i = 1; i <= 11; ++i)
    {
        const auto slot = static_cast<SlotId>(i);
        EXPECT_EQ(header->hitTestSlot(centreOf(slot)), slot) << i;
    }
    EXPECT_EQ(header->hitTestSlot({ 1.0f, 1.0f }), SlotId::None);

    // Edges are half open.
    const auto power = header->computeOpticalLayout().powerArea;
    // The top left corner belongs to a slot and the right edge does not, so two slots that touch
    // never both claim the same point.
    EXPECT_EQ(header->hitTestSlot(power.getTopLeft()), SlotId::Power);
    EXPECT_NE(header->hitTestSlot({ power.getRight(), power.getCentreY() }), SlotId::Power);
}

TEST_F(HeaderTest, OverlappingArrowZonesGoToPrevious)
{
    auto m = UlmosLayout::computeMetrics({ 0.0f, 0.0f, 1600.0f, 900.0f });
    // The next zone reaches from the pill's right edge at 120 back to 28, so the centre at 60 lies
    // in both zones and goes to the previous arrow. One pixel inside the right edge, at 119, only
    // the next zone answers.
    m.contentScale = 2.0f; // arrow zones of 92 px on a 120 px pill
    m.presetSelector = m.presetSelector.withWidth(100.0f);
    header->updateLayout(m);
    const auto pill = header->computeOpticalLayout().presetPillArea;
    EXPECT_EQ(header->hitTestSlot(pill.getCentre()), SlotId::PreviousPreset);
    EXPECT_EQ(header->hitTestSlot({ pill.getRight() - 1.0f, pill.getCentreY() }), SlotId::NextPreset);
}

TEST_F(HeaderTest, TooltipsFollowTheShownState)
{
    const std::pair<SlotId, const char*> fixed[] = {
        { SlotId::Logo, "ULMOS by DORVEKO STUDIO" },
        { SlotId::PreviousPreset, "Previous Preset" },
        { SlotId::PresetSelector, "Select or Manage Presets (Default)" },
        { SlotId::NextPreset, "Next Preset" },
        { SlotId::Undo, "Nothing to Undo" },
        { SlotId::Redo, "Nothing to Redo" },
        { SlotId::SnapshotA, "Snapshot A (Click: Switch, Right-Click/Shift: Capture)" },
        { SlotId::SnapshotB, "Snapshot B (Click: Switch, Right-Click/Shift: Capture)" },
        { SlotId::Link, "Parallel Gain Link: OFF" },
        { SlotId::Options, "Options & User Preset Management" },
        { SlotId::Power, "Power: Active" },
        { SlotId::None, "" },
    };
    // Run on an untouched session first, because the edits below change several of these texts.
    for (const auto& [slot, text] : fixed)
        EXPECT_EQ(header->getTooltipForSlot(slot), juce::String(text)) << (int) slot;

    // The three changes take different routes: an undoable edit, the link controller and a plain
    // parameter change. No refresh is requested, so the texts must follow the notifications.
    editParameter("width", 150.0f, "Width Edit");
    processor.linkController.setLinkActive(true);
    UlmosTest::setParameter(processor, "bypass", 1.0f);

    EXPECT_EQ(header->getTooltipForSlot(SlotId::Undo), "Undo: Width Edit");
    EXPECT_EQ(header->getTooltipForSlot(SlotId::Link), "Parallel Gain Link: ON");
    EXPECT_EQ(header->getTooltipForSlot(SlotId::Power), "Power: Bypassed");
    // The edit left the preset modified, which adds the asterisk inside the brackets.
    EXPECT_EQ(header->getTooltipForSlot(SlotId::PresetSelector), "Select or Manage Presets (Default *)");

    // The tooltip window asks for the hovered slot's text.
    header->mouseMove(mouseEvent(*header, centreOf(SlotId::Link), {}, centreOf(SlotId::Link)));
    EXPECT_EQ(header->getTooltip(), "Parallel Gain Link: ON");
}

TEST_F(HeaderTest, UndoWithEmptyDescriptionReadsNothingToUndo)
{
    // An empty name still creates an undo step. Availability comes from the undo manager and the
    // tooltip from the description, so the button is active while its text falls back.
    editParameter("width", 150.0f, "");
    ASSERT_TRUE(processor.undoController.undoManager.canUndo());
    header->refreshFromProcessorState();
    EXPECT_TRUE(header->undoAvailable);
    EXPECT_EQ(header->getTooltipForSlot(SlotId::Undo), "Nothing to Undo");
}

TEST_F(HeaderTest, HoverSetsCursorOnlyForAvailableUndo)
{
    header->mouseMove(mouseEvent(*header, centreOf(SlotId::Undo), {}, {}));
    // The slot counts as hovered although nothing can be undone; only the cursor tells the two
    // states apart.
    EXPECT_EQ(header->hoveredSlot, SlotId::Undo);
    EXPECT_EQ(header->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));

    header->mouseMove(mouseEvent(*header, centreOf(SlotId::Link), {}, {}));
    EXPECT_EQ(header->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));

    editParameter("width", 150.0f, "Width Edit");
    // The pointer moves again after the edit so that the cursor is worked out for the new state.
    header->mouseMove(mouseEvent(*header, centreOf(SlotId::Undo), {}, {}));
    EXPECT_EQ(header->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));

    header->mouseExit(mouseEvent(*header, { 0.0f, 0.0f }, {}, {}));
    EXPECT_EQ(header->hoveredSlot, SlotId::None);
    EXPECT_EQ(header->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
}

// ---------------------------------------------------------------------------------------------
// Clicks

TEST_F(HeaderTest, ArrowsNavigatePresets)
{
    click(*header, centreOf(SlotId::NextPreset));
    EXPECT_EQ(processor.presetManager.activeMetadata.name, "Mid Focus");
    EXPECT_EQ(header->displayedPresetName, "Mid Focus");

    click(*header, centreOf(SlotId::PreviousPreset));
    // The first click goes back from "Mid Focus" to "Default", and the second wraps round the
    // start of the list.
    click(*header, centreOf(SlotId::PreviousPreset));
    EXPECT_EQ(header->displayedPresetName, "M/S Encode Clean");
    // A parameter is checked as well as the name, to show that the preset's sound was loaded too.
    EXPECT_FLOAT_EQ(parameterValue(processor, "mode"), 1.0f);
}

TEST_F(HeaderTest, UndoAndRedoButtonsStepTheHistory)
{
    click(*header, centreOf(SlotId::Undo)); // nothing to undo: nothing happens
    // An undo that had run by mistake would have left something to redo.
    EXPECT_FALSE(processor.undoController.undoManager.canRedo());

    editParameter("width", 150.0f, "Width Edit");
    EXPECT_TRUE(header->undoAvailable);

    click(*header, centreOf(SlotId::Undo));
    // 100 is the width before the edit, and the edit above is the only step, so undo becomes
    // unavailable and redo takes over.
    EXPECT_FLOAT_EQ(parameterValue(processor, "width"), 100.0f);
    EXPECT_FALSE(header->undoAvailable);
    EXPECT_TRUE(header->redoAvailable);
    EXPECT_EQ(header->getTooltipForSlot(SlotId::Redo), "Redo: Width Edit");

    click(*header, centreOf(SlotId::Redo));
    EXPECT_FLOAT_EQ(parameterValue(processor, "width"), 150.0f);
    EXPECT_TRUE(header->undoAvailable);
    EXPECT_FALSE(header->redoAvailable);
}

TEST_F(HeaderTest, SnapshotClicksSwitchAndShiftClicksCapture)
{
    click(*header, centreOf(SlotId::SnapshotB));
    EXPECT_EQ(processor.abStateManager.activeSlot, ABStateManager::Slot::B);
    EXPECT_FALSE(header->snapshotAActive);

    // Changes the sound while B is active. Slot A still holds the earlier width, so a 50 read from
    // A later can only have come from the capture.
    UlmosTest::setParameter(processor, "width", 50.0f);

    // Capture into A while B is active: A holds a sound, so the user is asked.
    click(*header, centreOf(SlotId::SnapshotA), juce::ModifierKeys::shiftModifier);
    ASSERT_EQ(prompts.kinds(), "confirm");
    EXPECT_EQ(prompts.requests[0].title, "Overwrite Snapshot A");
    EXPECT_EQ(prompts.requests[0].message,
              "Snapshot A already contains stored parameters. Overwrite it with the current sound?");
    // Capturing writes to a slot without making it active, and until the answer arrives nothing is
    // written.
    EXPECT_EQ(processor.abStateManager.activeSlot, ABStateManager::Slot::B);
    // The positive answer stores the current width of 50 in A; the plain click below then switches
    // to A and reads it back.
    prompts.pendingConfirm(true);

    click(*header, centreOf(SlotId::SnapshotA));
    EXPECT_TRUE(header->snapshotAActive);
    EXPECT_FLOAT_EQ(parameterValue(processor, "width"), 50.0f);
}

TEST_F(HeaderTest, CaptureIntoEmptyOrActiveSlotAsksNothing)
{
    UlmosTest::setParameter(processor, "width", 60.0f);
    // A question is asked only if the target slot holds a sound and is not the active one. B is
    // empty here and A is active in the next call, so neither asks.
    header->triggerCaptureSlotWorkflow(ABStateManager::Slot::B); // B empty
    EXPECT_TRUE(processor.abStateManager.slotBHasContent);
    header->triggerCaptureSlotWorkflow(ABStateManager::Slot::A); // A active
    EXPECT_TRUE(prompts.requests.empty());

    // B now holds a sound and A is active: asked; declining keeps B.
    UlmosTest::setParameter(processor, "width", 70.0f);
    header->triggerCaptureSlotWorkflow(ABStateManager::Slot::B);
    ASSERT_EQ(prompts.kinds(), "confirm");
    EXPECT_EQ(prompts.requests[0].title, "Overwrite Snapshot B");
    // Declining must leave the 60 captured first. An unasked write would have put 70 into B, which
    // the switch below would reveal.
    prompts.pendingConfirm(false);
    processor.abStateManager.switchTo(ABStateManager::Slot::B);
    EXPECT_FLOAT_EQ(parameterValue(processor, "width"), 60.0f);
}

TEST_F(HeaderTest, LinkAndPowerToggle)
{
    // The click goes to the link controller, and its notification brings the header's own copy up
    // to date without a pump.
    click(*header, centreOf(SlotId::Link));
    EXPECT_TRUE(processor.linkController.linkActive.load());
    EXPECT_TRUE(header->linkActive);

    header->linkActive = true; // the click reads the controller, not the cache
    // The cached flag says on and the controller says off. Toggling the controller's value gives
    // on, while toggling the cached one would give off and fail the check below.
    processor.linkController.linkActive = false;
    click(*header, centreOf(SlotId::Link));
    EXPECT_TRUE(processor.linkController.linkActive.load());

    click(*header, centreOf(SlotId::Power));
    EXPECT_FLOAT_EQ(parameterValue(processor, "bypass"), 1.0f);
    EXPECT_TRUE(header->bypassed);
    // The power button works through the undo history, so a bypass change can be undone under this
    // name.
    EXPECT_EQ(processor.undoController.undoManager.getUndoDescription(), "Toggle Bypass");
    click(*header, centreOf(SlotId::Power));
    EXPECT_FLOAT_EQ(parameterValue(processor, "bypass"), 0.0f);
}

TEST_F(HeaderTest, ReleaseOverAnotherSlotDoesNothing)
{
    const auto start = centreOf(SlotId::Link);
    const auto end = centreOf(SlotId::Power);
    // A click acts only if press and release fall in the same slot. Pressing Link and releasing
    // over Power must trigger neither, yet still clear the pressed slot.
    header->mouseDown(mouseEvent(*header, start, juce::ModifierKeys::leftButtonModifier, start));
    EXPECT_EQ(header->pressedSlot, SlotId::Link);
    header->mouseUp(mouseEvent(*header, end, {}, start, true));
    EXPECT_EQ(header->pressedSlot, SlotId::None);
    EXPECT_FALSE(processor.linkController.linkActive.load());
    EXPECT_FLOAT_EQ(parameterValue(processor, "bypass"), 0.0f);
}

TEST_F(HeaderTest, LogoClickOpensWebPageUnlessDragged)
{
    click(*header, centreOf(SlotId::Logo));
    ASSERT_EQ(prompts.urls.size(), 1u);
    EXPECT_EQ(prompts.urls[0], UlmosHeader::websiteAddress());
    EXPECT_TRUE(UlmosHeader::websiteAddress().startsWith("http"));

    const auto start = centreOf(SlotId::Logo);
    // A drag of 9 pixels gives up the press. The release happens back on the logo, so only the
    // abandoned press explains why no second page is opened.
    const auto moved = start.translated(9.0f, 0.0f);
    header->mouseDown(mouseEvent(*header, start, juce::ModifierKeys::leftButtonModifier, start));
    header->mouseDrag(mouseEvent(*header, moved, juce::ModifierKeys::leftButtonModifier, start, true));
    EXPECT_EQ(header->pressedSlot, SlotId::None);
    header->mouseUp(mouseEvent(*header, start, {}, start, true));
    EXPECT_EQ(prompts.urls.size(), 1u);
}

TEST_F(HeaderTest, RightClickOnPillOpensPresetMenuAndLeavesPresetAlone)
{
    // Opening a menu creates a real window, so the test skips itself where no display is present
    // instead of failing there.
    if (! UlmosUiTest::hasDisplay() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "pop-up menus need a display (run under xvfb-run)";

    // The arrows are included because a left click on them changes the preset, and a right click
    // must open the menu instead.
    for (const auto slot : { SlotId::PreviousPreset, SlotId::PresetSelector, SlotId::NextPreset })
    {
        rightClick(*header, centreOf(slot));
        EXPECT_TRUE(header->menuOpen);
        EXPECT_FALSE(header->presetMenuEntries.empty());
        // Dismissing does not clear the flag on the spot: the menu's result arrives as a message,
        // so messages have to run before the flag is checked.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages();
        EXPECT_FALSE(header->menuOpen);
    }
    EXPECT_EQ(processor.presetManager.activeMetadata.name, "Default");

    // No action for a right click on the power button.
    rightClick(*header, centreOf(SlotId::Power));
    EXPECT_FALSE(header->menuOpen);
    EXPECT_FLOAT_EQ(parameterValue(processor, "bypass"), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Refresh

TEST_F(HeaderTest, NotificationsFromOtherThreadsRefreshLaterOnce)
{
    processor.linkController.linkActive = true; // changed behind the header's back
    std::thread([this] {
        processor.presetManager.listeners.call([](auto& l) { l.onPresetStateChanged(); });
        processor.sessionStateListeners.call([](auto& l) { l.onSessionStateRestored(); });
    }).join();
    // The other thread has finished by now, so a flag that is still false shows that the refresh
    // was handed over to the message thread.
    EXPECT_FALSE(header->linkActive);
    pumpMessages();
    EXPECT_TRUE(header->linkActive);
}

TEST_F(HeaderTest, NotificationDuringRefreshIsIgnored)
{
    processor.linkController.linkActive = true;
    // Stands for a refresh in progress. A notification that arrives meanwhile is dropped, not
    // queued, which is why pumping messages afterwards changes nothing.
    header->refreshing = true;
    processor.abStateManager.listeners.call([](auto& l) { l.abStateSwitched(); });
    pumpMessages();
    EXPECT_FALSE(header->linkActive);

    header->refreshing = false;
    // The same call with the guard lifted refreshes at once, so it was the guard that held the
    // first one back.
    processor.abStateManager.listeners.call([](auto& l) { l.abStateSwitched(); });
    EXPECT_TRUE(header->linkActive);
}

TEST_F(HeaderTest, HostBypassChangeReachesHeaderThroughBinding)
{
    // The parameter changes without a click and no messages are pumped, so the binding has to
    // update the flag within this call.
    UlmosTest::setParameter(processor, "bypass", 1.0f);
    EXPECT_TRUE(header->bypassed);
}

// ---------------------------------------------------------------------------------------------
// Menus

TEST_F(HeaderTest, PresetMenuWithoutUserPresets)
{
    // Building the menu also fills presetMenuEntries. The id of a row is 1000 plus its index in
    // that list, so list and menu must come from the same build.
    const auto items = menuItems(header->buildPresetMenu());
    ASSERT_EQ(header->presetMenuEntries.size(), 6u);

    EXPECT_TRUE(items.front().isSectionHeader);
    EXPECT_EQ(items.front().text, "FACTORY PRESETS");
    for (int i = 0; i < 6; ++i)
    {
        const auto* item = findItem(items, 1000 + i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text, header->presetMenuEntries[(size_t) i].name);
        // A fresh session has "Default" active, which is the first row.
        EXPECT_EQ(item->ticked, i == 0) << i;
    }

    // Negative ids mark disabled placeholders: -1 in the user section and -2 in the delete
    // submenu.
    const auto* placeholder = findItem(items, -1);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text, "(No User Presets)");
    EXPECT_FALSE(placeholder->enabled);

    const auto* none = findItem(items, -2);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text, "(None Available)");
    EXPECT_EQ(none->parent, "Delete User Preset");
    EXPECT_FALSE(none->enabled);

    // Collects ids 10 to 12 at the top level only, in menu order, so the check covers both their
    // presence and the sequence of save, import and export.
    std::vector<int> tail;
    for (const auto& item : items)
        if (item.id >= 10 && item.id <= 12 && item.parent.isEmpty())
            tail.push_back(item.id);
    EXPECT_THAT(tail, ::testing::ElementsAre(10, 11, 12));
}

TEST_F(HeaderTest, PresetMenuTicksOnlyTheCleanActiveRowOfMatchingSource)
{
    // A user preset named like a factory preset, made active by saving it.
    ASSERT_TRUE(processor.presetManager.saveUserPreset("Mid Focus", false, "User", {}).succeeded);
    ASSERT_TRUE(processor.presetManager.saveUserPreset("Zed", false, "User", {}).succeeded);
    // Saving makes a preset active, so after "Zed" the first one has to be loaded again.
    ASSERT_TRUE(processor.presetManager.loadUserPreset("Mid Focus").succeeded);

    auto items = menuItems(header->buildPresetMenu());
    // A reference to the header's own list, so it also shows the rows of the second build further
    // down.
    const auto& rows = header->presetMenuEntries;
    // Six factory rows plus the two saved above. "Mid Focus" now occurs twice, once for each
    // source.
    ASSERT_EQ(rows.size(), 8u);

    int userHeaderIndex = -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].isSectionHeader && items[i].text == "USER PRESETS")
            userHeaderIndex = (int) i;
    ASSERT_GE(userHeaderIndex, 0);
    // The placeholder appears only while there are no user presets.
    EXPECT_EQ(findItem(items, -1), nullptr);

    for (size_t i = 0; i < rows.size(); ++i)
    {
        // The name alone would tick two rows, so the source has to match as well.
        const bool expected = rows[i].source == PresetSource::User && rows[i].name == "Mid Focus";
        EXPECT_EQ(findItem(items, 1000 + (int) i)->ticked, expected) << rows[i].name;
    }

    // The delete submenu lists the user presets.
    EXPECT_EQ(findItem(items, 2000)->parent, "Delete User Preset");
    // Delete ids count the user presets from 2000, apart from the 1000 range: 2000 is "Mid Focus"
    // and 2001 is "Zed".
    EXPECT_EQ(findItem(items, 2001)->text, "Zed");

    // A modified active preset ticks nothing.
    UlmosTest::setParameter(processor, "width", 20.0f);
    items = menuItems(header->buildPresetMenu());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_FALSE(findItem(items, 1000 + (int) i)->ticked);
}

TEST_F(HeaderTest, ABMenusOfferTheirOwnItems)
{
    // The ids and texts expected in the menu of one snapshot button.
    struct Case
    {
        ABStateManager::Slot slot;
        int switchId, captureId, copyId;
        const char *switchText, *captureText, *copyText;
    };
    // The copy entry writes into the button's own slot, so the menu of A has id 23, copying B to
    // A, and the menu of B has id 22.
    const Case cases[] = {
        { ABStateManager::Slot::A, 24, 20, 23, "Switch to Snapshot A", "Capture Current State to A", "Copy B to A" },
        { ABStateManager::Slot::B, 25, 21, 22, "Switch to Snapshot B", "Capture Current State to B", "Copy A to B" },
    };
    for (const auto& c : cases)
    {
        const auto items = menuItems(header->buildABMenu(c.slot));
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0].id, c.switchId);
        EXPECT_EQ(items[0].text, c.switchText);
        // The tick marks the slot that is active now, and a fresh session starts on A.
        EXPECT_EQ(items[0].ticked, c.slot == ABStateManager::Slot::A);
        EXPECT_EQ(items[1].id, c.captureId);
        EXPECT_EQ(items[1].text, c.captureText);
        EXPECT_EQ(items[2].id, c.copyId);
        EXPECT_EQ(items[2].text, c.copyText);
    }
}

TEST_F(HeaderTest, OptionsMenuItemsAndWindowSizeTick)
{
    // 1280 by 720 matches one of the four offered sizes, so exactly that entry has to carry the
    // tick.
    layOut(1280, 720);
    const auto items = menuItems(header->buildOptionsMenu());

    const std::pair<int, const char*> expected[] = {
        { 1, "Reset to Default" },      { 10, "Save User Preset..." },
        { -2, "(None Available)" },     { 11, "Import Preset..." },
        { 12, "Export Preset..." },     { 20, "Capture Current to A" },
        { 21, "Capture Current to B" }, { 22, "Copy A to B" },
        { 23, "Copy B to A" },          { 30, "800 x 450 (Default)" },
        { 31, "960 x 540 (Small)" },    { 32, "1280 x 720 (Medium)" },
        { 33, "1600 x 900 (Full HD)" }, { 40, "Visit DORVEKO STUDIO Website" },
        { 41, "About ULMOS..." },
    };
    for (const auto& [id, text] : expected)
    {
        const auto* item = findItem(items, id);
        ASSERT_NE(item, nullptr) << id;
        EXPECT_EQ(item->text, text);
        // Also shows that the other listed entries carry no tick.
        EXPECT_EQ(item->ticked, id == 32) << id;
    }
    EXPECT_EQ(findItem(items, 10)->parent, "User Presets");
    EXPECT_EQ(findItem(items, 22)->parent, "A/B Snapshot");
    EXPECT_EQ(findItem(items, 30)->parent, "Window Size");
    EXPECT_EQ(findItem(items, -2)->parent, "Delete User Preset");
}

TEST_F(HeaderTest, MenuResultsActOnTheSessionState)
{
    // A result such as 1003 is an index into the list this call fills, so the menu has to be built
    // before results are handled.
    header->buildPresetMenu();
    header->handlePresetMenuResult(1003);
    EXPECT_EQ(processor.presetManager.activeMetadata.name, "Mono Compatibility");
    EXPECT_EQ(header->displayedPresetName, "Mono Compatibility");
    EXPECT_FLOAT_EQ(parameterValue(processor, "width"), 0.0f);

    // 1099 would be row 99 of six, 2005 a sixth user preset where there is none, and 0 is what a
    // JUCE menu returns when it is dismissed. They must neither load nor ask anything.
    header->handlePresetMenuResult(1099); // out of range
    header->handlePresetMenuResult(2005);
    header->handlePresetMenuResult(0);
    EXPECT_TRUE(prompts.requests.empty());

    header->handleOptionsMenuResult(1);
    EXPECT_EQ(processor.presetManager.activeMetadata.name, "Default");
    EXPECT_FLOAT_EQ(parameterValue(processor, "width"), 100.0f);

    // The id decides, not the menu it came from: 25 switches to B even though the menu belongs to
    // A.
    header->handleABMenuResult(ABStateManager::Slot::A, 25);
    EXPECT_EQ(processor.abStateManager.activeSlot, ABStateManager::Slot::B);
    EXPECT_FALSE(header->snapshotAActive);
    // B is active, so this width is its live sound, and the copy below has to carry it over to A.
    UlmosTest::setParameter(processor, "width", 30.0f);
    header->handleOptionsMenuResult(23); // copy B to A
    header->handleABMenuResult(ABStateManager::Slot::B, 24);
    EXPECT_FLOAT_EQ(parameterValue(processor, "width"), 30.0f);

    header->handleOptionsMenuResult(40);
    ASSERT_EQ(prompts.urls.size(), 1u);
    EXPECT_EQ(prompts.urls[0], UlmosHeader::websiteAddress());

    header->handleOptionsMenuResult(41);
    ASSERT_EQ(prompts.kinds(), "message");
    EXPECT_EQ(prompts.requests[0].title, "About DORVEKO ULMOS");
    EXPECT_FALSE(prompts.requests[0].isError);
    // Seven lines without a closing line break, so the address is the last line, at index 6.
    const auto lines = juce::StringArray::fromLines(prompts.requests[0].message);
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[1], "Professional Mid/Side Stereo Utility");
    EXPECT_EQ(lines[3], "Modes: INLINE / ENCODE / DECODE");
    EXPECT_EQ(lines[6], UlmosHeader::websiteAddress());
    EXPECT_FALSE(prompts.requests[0].message.endsWith("\n"));
}

TEST_F(HeaderTest, WindowSizeItemsResizeTheParent)
{
    // The fixture starts at 1600 by 900 and neighbouring entries differ, so each step has to
    // change the size and none can pass by leaving the parent alone.
    const std::pair<int, juce::Point<int>> sizes[] = {
        { 31, { 960, 540 } }, { 32, { 1280, 720 } }, { 33, { 1600, 900 } }, { 30, { 800, 450 } }
    };
    for (const auto& [id, size] : sizes)
    {
        header->handleOptionsMenuResult(id);
        EXPECT_EQ(parent.getWidth(), size.x);
        EXPECT_EQ(parent.getHeight(), size.y);
    }
}

TEST_F(HeaderTest, MenuAnchorOptions)
{
    // The area is 99.5 wide, less than the minimum of 180, so the minimum applies. Its corner at
    // 10.4, 20.6 rounds to 10, 21 before the conversion to screen coordinates.
    const auto options = header->makeAnchoredMenuOptions({ 10.4f, 20.6f, 99.5f, 30.2f });
    EXPECT_EQ(options.getMinimumWidth(), 180);
    EXPECT_EQ(options.getStandardItemHeight(), 28);
    EXPECT_EQ(options.getParentComponent(), &parent);
    EXPECT_EQ(options.getTargetScreenArea().getPosition(), header->localPointToGlobal(juce::Point<int>(10, 21)));

    // An area wider than 180 sets the width itself, so the menu is no narrower than the control it
    // hangs from.
    EXPECT_EQ(header->makeAnchoredMenuOptions({ 0.0f, 0.0f, 300.0f, 10.0f }).getMinimumWidth(), 300);
}

// ---------------------------------------------------------------------------------------------
// Preset workflows

TEST_F(HeaderTest, SaveWorkflowTrimsAndProposesName)
{
    // Ids 10 to 12 mean the same in the preset menu as in the options menu.
    header->handlePresetMenuResult(10);
    ASSERT_EQ(prompts.kinds(), "text");
    EXPECT_EQ(prompts.requests[0].title, "Save User Preset");
    EXPECT_EQ(prompts.requests[0].message, "Enter a name for this User Preset:");
    // With a factory preset active its name is not offered; a neutral one is proposed instead.
    EXPECT_EQ(prompts.requests[0].defaultText, "My Preset");

    // The spaces at both ends are dropped before the file name is formed.
    prompts.pendingText(true, "  Bright Mix  ");
    EXPECT_TRUE(
        processor.presetManager.getUserPresetsDirectory().getChildFile("Bright Mix.ulmospreset").existsAsFile());
    EXPECT_EQ(header->displayedPresetName, "Bright Mix");

    // With a user preset active its name is proposed.
    header->triggerSaveUserPresetWorkflow();
    EXPECT_EQ(prompts.requests.back().defaultText, "Bright Mix");

    // Cancel does nothing.
    prompts.pendingText(false, "Other");
    // The text "Other" came with a false flag, so it has to be ignored and the one saved preset
    // stays alone.
    EXPECT_EQ(processor.presetManager.listUserPresetNames().size(), 1u);
}

TEST_F(HeaderTest, SaveRefusesUnsafeNamesWithoutAsking)
{
    // The samples are an empty name, one that is empty after trimming, the parent directory and a
    // name with a path separator.
    for (const char* name : { "", "   ", "..", "a/b" })
    {
        // kinds() lists the requests since the last clear, so each name has to start with an empty
        // list.
        prompts.requests.clear();
        header->performSaveUserPresetWithOverwriteCheck(name);
        ASSERT_EQ(prompts.kinds(), "message") << name;
        EXPECT_EQ(prompts.requests[0].title, "Invalid Preset Name");
        EXPECT_EQ(prompts.requests[0].message, "Preset name cannot be empty, reserved, or contain path characters.");
        EXPECT_TRUE(prompts.requests[0].isError);
    }
    EXPECT_TRUE(processor.presetManager.listUserPresetNames().empty());
}

TEST_F(HeaderTest, SaveOverExistingNameIgnoringCaseAsksFirst)
{
    ASSERT_TRUE(processor.presetManager.saveUserPreset("Vocal", false, "User", {}).succeeded);
    UlmosTest::setParameter(processor, "width", 42.0f);

    // The name differs from the stored "Vocal" in case and has a trailing space. Trimming and a
    // comparison without case must both apply, or a second preset would be saved unasked.
    header->performSaveUserPresetWithOverwriteCheck("vocal ");
    ASSERT_EQ(prompts.kinds(), "confirm");
    EXPECT_EQ(prompts.requests[0].title, "Overwrite User Preset");
    EXPECT_EQ(prompts.requests[0].message, "User preset \"vocal\" already exists. Overwrite it?");

    prompts.pendingConfirm(true);
    ASSERT_TRUE(processor.presetManager.loadUserPreset("vocal").succeeded);
    EXPECT_FLOAT_EQ(parameterValue(processor, "width"), 42.0f);
    // The overwritten preset takes the new spelling, not the one it was first saved under.
    EXPECT_EQ(header->displayedPresetName, "vocal");
}

TEST_F(HeaderTest, DeleteWorkflowAsksThenDeletes)
{
    ASSERT_TRUE(processor.presetManager.saveUserPreset("Old", false, "User", {}).succeeded);
    // Fills the list of user presets that id 2000 refers to.
    header->buildPresetMenu();
    header->handlePresetMenuResult(2000);
    ASSERT_EQ(prompts.kinds(), "confirm");
    EXPECT_EQ(prompts.requests[0].title, "Delete User Preset");
    EXPECT_EQ(prompts.requests[0].message, "Permanently delete user preset \"Old\"?");

    prompts.pendingConfirm(false);
    EXPECT_EQ(processor.presetManager.listUserPresetNames().size(), 1u);

    // The options menu shares the delete ids, so the same number starts the same workflow from
    // there.
    header->handleOptionsMenuResult(2000);
    prompts.pendingConfirm(true);
    EXPECT_TRUE(processor.presetManager.listUserPresetNames().empty());

    // Deleting what is no longer there shows the manager's message.
    prompts.pendingConfirm(true);
    // The recorder still holds the continuation answered above, so calling it again asks for the
    // deletion of a preset that has already gone.
    ASSERT_EQ(prompts.requests.back().kind, "message");
    EXPECT_EQ(prompts.requests.back().title, "Delete Preset Failed");
    EXPECT_TRUE(prompts.requests.back().isError);
}

TEST_F(HeaderTest, ImportWorkflowLoadsOrReportsFailure)
{
    header->handlePresetMenuResult(11);
    ASSERT_EQ(prompts.kinds(), "file");
    EXPECT_FALSE(prompts.requests[0].isSave);
    EXPECT_EQ(prompts.requests[0].patterns, "*.ulmospreset");
    EXPECT_EQ(prompts.requests[0].initial, juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));

    // A file with the right extension but no XML inside, so the failure comes from reading it and
    // not from the file chooser.
    const auto bad = folder.sibling("broken.ulmospreset");
    bad.replaceWithText("not xml");
    prompts.pendingFile(true, bad);
    ASSERT_EQ(prompts.requests.back().kind, "message");
    EXPECT_EQ(prompts.requests.back().title, "Import Preset Failed");

    const auto good = folder.sibling("good.ulmospreset");
    UlmosTest::setParameter(processor, "width", 77.0f);
    ASSERT_TRUE(processor.presetManager.exportPreset(good, "Imported One", false, "User", {}).succeeded);
    // Brings the width back to 100, so the 77 checked below can only come from the imported file.
    header->handleOptionsMenuResult(1);

    header->triggerImportPresetWorkflow();
    prompts.pendingFile(true, good);
    EXPECT_FLOAT_EQ(parameterValue(processor, "width"), 77.0f);
    EXPECT_EQ(processor.presetManager.activeMetadata.source, PresetSource::Imported);

    // A cancelled chooser does nothing.
    header->triggerImportPresetWorkflow();
    // The chooser's own request is already counted here, so an equal count afterwards means that
    // cancelling showed no message.
    const auto count = prompts.requests.size();
    prompts.pendingFile(false, {});
    EXPECT_EQ(prompts.requests.size(), count);
}

TEST_F(HeaderTest, ExportWorkflowNamesFileAndConfirmsOverwrite)
{
    // Without an active name the proposal falls back to a fixed file name, and without a user
    // preset folder the chooser starts in the documents folder.
    processor.presetManager.activeMetadata.name = "";
    header->handlePresetMenuResult(12);
    ASSERT_EQ(prompts.kinds(), "file");
    EXPECT_TRUE(prompts.requests[0].isSave);
    EXPECT_EQ(
        prompts.requests[0].initial,
        juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("ULMOS_Preset.ulmospreset"));

    const auto target = folder.sibling("out.ulmospreset");
    prompts.pendingFile(true, target);
    EXPECT_TRUE(target.existsAsFile());
    EXPECT_EQ(prompts.kinds(), "file"); // nothing shown on success

    // Existing file: asked; declining leaves it untouched.
    target.replaceWithText("keep me");
    header->triggerExportPresetWorkflow();
    prompts.pendingFile(true, target);
    ASSERT_EQ(prompts.requests.back().kind, "confirm");
    EXPECT_EQ(prompts.requests.back().title, "Overwrite Preset File");
    EXPECT_EQ(prompts.requests.back().message, "File \"out.ulmospreset\" already exists. Overwrite it?");
    prompts.pendingConfirm(false);
    // The file's content is compared, not just its presence, because a declined export must not
    // write to it at all.
    EXPECT_EQ(target.loadFileAsString(), "keep me");

    header->triggerExportPresetWorkflow();
    prompts.pendingFile(true, target);
    prompts.pendingConfirm(true);
    // After consent the placeholder text has to give way to a preset document.
    EXPECT_TRUE(target.loadFileAsString().contains("ULMOSPreset"));

    // With the preset folder present the chooser starts there, named after the active preset.
    ASSERT_TRUE(processor.presetManager.saveUserPreset("Keeper", false, "User", {}).succeeded);
    header->triggerExportPresetWorkflow();
    EXPECT_EQ(prompts.requests.back().initial,
              processor.presetManager.getUserPresetsDirectory().getChildFile("Keeper.ulmospreset"));
}

TEST_F(HeaderTest, ContinuationsDoNothingOnceTheHeaderIsGone)
{
    ASSERT_TRUE(processor.presetManager.saveUserPreset("Old", false, "User", {}).succeeded);

    header->triggerSaveUserPresetWorkflow();
    // Copies, as an open dialog would hold them when the editor closes under it.
    auto saveContinuation = prompts.pendingText;
    header->triggerDeleteUserPresetWorkflow("Old");
    auto deleteContinuation = prompts.pendingConfirm;
    header->triggerImportPresetWorkflow();
    auto importContinuation = prompts.pendingFile;

    header.reset();

    saveContinuation(true, "Never Saved");
    deleteContinuation(true);
    // The file does not exist. A continuation that went on would report a failed import, so the
    // unchanged list of requests below shows that it stopped first.
    importContinuation(true, folder.sibling("missing.ulmospreset"));

    EXPECT_THAT(processor.presetManager.listUserPresetNames(), ::testing::ElementsAre(juce::String("Old")));
    EXPECT_EQ(prompts.kinds(), "text,confirm,file");
}

TEST_F(HeaderTest, EmptyHooksMakeWorkflowsDoNothing)
{
    // Empties all the hooks at once. Calling an empty std::function throws, so each workflow has
    // to test its hook before using it.
    header->promptCallbacks = {};
    ASSERT_TRUE(processor.presetManager.saveUserPreset("Old", false, "User", {}).succeeded);
    // Leaves A with a sound and not active, so the capture into A below is one that needs the
    // confirm hook.
    processor.abStateManager.switchTo(ABStateManager::Slot::B);

    header->triggerSaveUserPresetWorkflow();
    header->triggerDeleteUserPresetWorkflow("Old");
    header->triggerImportPresetWorkflow();
    header->triggerExportPresetWorkflow();
    header->triggerCaptureSlotWorkflow(ABStateManager::Slot::A);
    // A refused name and the about box both end in showMessage, so these two calls cover that
    // hook.
    header->performSaveUserPresetWithOverwriteCheck("..");
    header->handleOptionsMenuResult(41);

    // Without a way to ask, nothing may be deleted, so "Old" is still there.
    EXPECT_EQ(processor.presetManager.listUserPresetNames().size(), 1u);
}

// Returns the highest perceived brightness in the area, so one bright pixel is enough to raise it.
// The area is widened to whole pixels and cut to the image; an area outside the image gives 0.
float brightestIn(const juce::Image& image, juce::Rectangle<float> area)
{
    float best = 0.0f;
    const auto r = area.getSmallestIntegerContainer().getIntersection(image.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            best = juce::jmax(best, image.getPixelAt(x, y).getPerceivedBrightness());
    return best;
}

TEST_F(HeaderTest, ColoursFollowAvailabilityHoverAndOpenMenus)
{
    const auto layout = header->computeOpticalLayout();
    const auto snapshot = [this] { return header->createComponentSnapshot(header->getLocalBounds()); };

    auto image = snapshot();
    const float undoDim = brightestIn(image, layout.undoArea);
    const float optionsIdle = brightestIn(image, layout.optionsArea);
    // The maximum staying under the dim colour means that no pixel of the icon is drawn brighter;
    // 0.02 allows for rounding.
    EXPECT_LE(undoDim, Dorveko::UlmosColors::textDim.getPerceivedBrightness() + 0.02f);
    EXPECT_LE(optionsIdle, Dorveko::UlmosColors::textMuted.getPerceivedBrightness() + 0.02f);

    editParameter("width", 150.0f, "Width Edit");
    // Set directly and without a notification, because the snapshot paints the header anew and
    // reads the flag then.
    header->menuOpen = true;
    image = snapshot();
    EXPECT_GT(brightestIn(image, layout.undoArea), undoDim + 0.1f);
    EXPECT_GT(brightestIn(image, layout.optionsArea), 0.9f); // white dots while a menu is open
}

TEST_F(HeaderTest, PaintsWithoutTrouble)
{
    for (const auto& size : { juce::Point<int>(1600, 900), juce::Point<int>(800, 450) })
    {
        // Each size gets its own layout, and the hover is set after it because the slot centres
        // move with the size.
        layOut(size.x, size.y);
        editParameter("width", 150.0f, "Width Edit");
        processor.linkController.setLinkActive(true);
        header->mouseMove(mouseEvent(*header, centreOf(SlotId::Options), {}, {}));
        const auto image = header->createComponentSnapshot(header->getLocalBounds());
        EXPECT_EQ(image.getWidth(), header->getWidth());

        // The power button glows blue while active.
        const auto power = header->computeOpticalLayout().powerCentre;
        // The sample point lies 8 layout units above the button's centre, scaled so that it hits
        // the same part of the icon at both sizes.
        const auto pixel = image.getPixelAt(juce::roundToInt(power.x),
                                            juce::roundToInt(power.y - 8.0f * header->metrics.contentScale));
        EXPECT_GT(pixel.getBlue(), pixel.getRed()) << size.x;
    }
}
} // namespace

namespace
{
// The brightest pixel of each channel in an area.
juce::Colour brightestChannels(const juce::Image& image, juce::Rectangle<float> area)
{
    // Each channel keeps its own maximum, so the result may combine several pixels. That suits
    // light strokes on a dark ground, where the background never wins.
    juce::uint8 red = 0, green = 0, blue = 0;
    const auto r = area.getSmallestIntegerContainer().getIntersection(image.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            red = juce::jmax(red, c.getRed());
            green = juce::jmax(green, c.getGreen());
            blue = juce::jmax(blue, c.getBlue());
        }
    return juce::Colour(red, green, blue);
}

// The header drawn over the window colour, as it shows in the editor.
juce::Image onWindowBackground(juce::Component& component)
{
    // The snapshot can have transparent parts, so it is laid over an opaque image first. The
    // software image type keeps the pixels in memory, where they can be read directly.
    juce::Image image(juce::Image::RGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(Dorveko::UlmosColors::windowBackground);
    g.drawImageAt(component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f), 0, 0);
    return image;
}

TEST_F(HeaderTest, AtTheSmallestSizeAvailableAndUnavailableUndoLookApart)
{
    layOut(800, 450);
    const auto undoArea = header->computeOpticalLayout().undoArea;
    // Measured before the edit, while there is nothing to undo, so both states come from the same
    // header at the same size.
    const auto unavailable = brightestChannels(onWindowBackground(*header), undoArea);
    editParameter("width", 150.0f, "Width Edit");
    ASSERT_TRUE(header->undoAvailable);
    const auto image = onWindowBackground(*header);
    saveSnapshot(image, "header_800x450_undo_available");
    const auto available = brightestChannels(image, undoArea);

    // The strokes are wide enough for some pixel to show nearly the full colour of each state.
    const auto near = [](juce::Colour drawn, juce::Colour intended) {
        // Each channel has to reach 85 per cent of the intended one: for 200 that is 170. The test
        // is one-sided, so it rejects faint strokes but not brighter ones.
        return drawn.getRed() >= intended.getRed() * 0.85f && drawn.getGreen() >= intended.getGreen() * 0.85f
               && drawn.getBlue() >= intended.getBlue() * 0.85f;
    };
    EXPECT_TRUE(near(available, Dorveko::UlmosColors::textMuted)) << available.toString();
    EXPECT_TRUE(near(unavailable, Dorveko::UlmosColors::textDim)) << unavailable.toString();
    // Asks for a gap between the two states themselves, since both could pass the checks above if
    // their colours were alike.
    EXPECT_GT(available.getBlue() - unavailable.getBlue(), 40) << available.toString() << " " << unavailable.toString();
}

// The ink of a stroke in an area, in pixels of full colour: the blue channel's rise over the
// window colour, as a share of the stroke colour's rise, summed.
float inkIn(const juce::Image& image, juce::Rectangle<float> area, juce::Colour colour,
            std::function<bool(juce::Point<float>)> counts = nullptr)
{
    // With a background of 20 and a stroke colour of 220 the range is 200, so a half-covered pixel
    // at 120 adds 0.5. The stroke's blue must exceed the background's, as the range divides.
    const float background = Dorveko::UlmosColors::windowBackground.getBlue();
    const float range = colour.getBlue() - background;
    float ink = 0.0f;
    // Cut to the image, so that each pixel read below exists.
    const auto r = area.getSmallestIntegerContainer().getIntersection(image.getBounds());
    // The optional filter gets pixel centres, hence the added 0.5; without one the whole area
    // counts. Pixels darker than the background add nothing instead of taking ink away.
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            if (counts == nullptr || counts({ x + 0.5f, y + 0.5f }))
                ink += std::max(0.0f, image.getPixelAt(x, y).getBlue() - background) / range;
    return ink;
}

// At the smallest size every icon stroke is drawn at least as wide as the editor's icon
// line floor of 1.2 pixels: its ink per pixel of path length shows the drawn width.
TEST_F(HeaderTest, AtTheSmallestSizeIconStrokesKeepTheirFloor)
{
    namespace UlmosColors = Dorveko::UlmosColors;
    layOut(800, 450);
    // With bypass on, the power icon is measured in the dim colour listed for it below.
    UlmosTest::setParameter(processor, "bypass", 1.0f);
    // Two edits followed by one undo leave a step on either side, so undo and redo are both drawn
    // in the colour of an available button.
    editParameter("width", 150.0f, "Width Edit");
    editParameter("output_gain", -6.0f, "Output Edit");
    processor.undoController.undoManager.undo();
    // The step above went straight to the undo manager, so the header is told to read the state
    // again.
    header->refreshFromProcessorState();
    ASSERT_TRUE(header->undoAvailable);
    ASSERT_TRUE(header->redoAvailable);
    ASSERT_TRUE(header->bypassed);

    const auto layout = header->computeOpticalLayout();
    const float u = header->metrics.contentScale;
    const auto image = onWindowBackground(*header);
    saveSnapshot(image, "header_800x450_icons");
    const auto centre = layout.optionsCentre;
    // Keeps the pixels within 3 of the ring's radius of 18 units, so the dots inside the ring do
    // not count as its ink.
    const auto onRing = [centre, u](juce::Point<float> p) {
        return std::abs(p.getDistanceFrom(centre) - 18.0f * u) < 3.0f;
    };

    // One icon to measure: where it lies, its colour, the length of its path and an optional
    // filter for pixels that belong to something else.
    struct Stroke
    {
        const char* name;
        juce::Rectangle<float> area;
        juce::Colour colour;
        float length; // in units of the content scale
        std::function<bool(juce::Point<float>)> counts;
    };
    // 9.5 times 1.2 pi is about 35.8 and the two short strokes add about 9.4, so the path is about
    // 45.3 units long.
    const float undoLength = 9.5f * 1.2f * juce::MathConstants<float>::pi + 5.0f * (0.934f + 0.955f);
    // The lengths are for the unscaled icons: the link is two full circles of radius 8.5, about
    // 106.8, and the power icon is an arc of about 70.2 plus a line of 16.5.
    const Stroke strokes[] = {
        { "undo", layout.undoArea, UlmosColors::textMuted, undoLength, nullptr },
        { "redo", layout.redoArea, UlmosColors::textMuted, undoLength, nullptr },
        { "link", layout.linkArea, UlmosColors::textMuted, 2.0f * juce::MathConstants<float>::twoPi * 8.5f, nullptr },
        { "options ring", layout.optionsArea, UlmosColors::pillBorder, juce::MathConstants<float>::twoPi * 18.0f,
          onRing },
        { "power", layout.powerArea, UlmosColors::textDim, 14.5f * (5.5606189f - 0.7225663f) + 16.5f, nullptr },
    };
    for (const auto& stroke : strokes)
    {
        // Ink is area in pixels, so dividing it by the scaled path length gives the mean width:
        // 120 pixels of ink on a path of 100 pixels make 1.2.
        const float width = inkIn(image, stroke.area, stroke.colour, stroke.counts) / (stroke.length * u);
        // 1.08 is nine tenths of the floor of 1.2, which leaves room for overlapping strokes and
        // rounding; the upper bound of 1.8 catches strokes drawn far too thick.
        EXPECT_GT(width, 1.08f) << stroke.name;
        EXPECT_LT(width, 1.8f) << stroke.name;
    }
}
} // namespace
