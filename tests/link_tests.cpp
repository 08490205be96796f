/*
 * Checks how a controller that ties two gains together applies wheel, key, text and drag edits,
 * and what those edits leave in the undo history. Tests set a known start, send edits through the
 * link, then read the gains back from the processor's parameters and the step name from the undo
 * manager. The link moves the partner by the distance the edited gain really travelled, and both
 * gains are held between -24 and 12. Setup has to end with an empty history, since the undo checks
 * count whatever is there. The last test builds its own controller without an undo side.
 */
#include "support/session_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace UlmosSessionTest;

namespace
{
class LinkTest : public SessionFixture
{
protected:
    void startAt(float mid, float side, bool linked)
    {
        setHostValue("mid_gain", mid);
        setHostValue("side_gain", side);
        link().setLinkActive(linked);
        // Cleared after the gains and the link are set, so that nothing the setup recorded can be
        // counted as a step or lend its name to the edit under test.
        undo().undoManager.clearUndoHistory();
        undo().resetCoalesceState();
    }

    // Counts by undoing until nothing is left, then redoes the same number of steps. Gains and
    // undo description are therefore back where they were, and callers can go on to check the name
    // or undo once themselves.
    int countSteps()
    {
        int steps = 0;
        while (undo().undoManager.canUndo() && undo().undoManager.undo())
            ++steps;
        for (int i = 0; i < steps; ++i)
            undo().undoManager.redo();
        return steps;
    }

    void expectGains(float mid, float side)
    {
        EXPECT_NEAR(value("mid_gain"), mid, 1.0e-4f);
        EXPECT_NEAR(value("side_gain"), side, 1.0e-4f);
    }
};

struct WheelCase
{
    const char* label;
    bool linked;
    float midStart, sideStart, delta;
    float midAfter, sideAfter;
    const char* stepName; // nullptr: nothing recorded
};

// Row two traced: mid 10 + 3 is cut to 12, so it moved by 2 and side goes from 0 to 2, not 3. Row
// four: mid moves the full 3, side 10 + 3 is cut to 12, and the difference falls from 10 to 9. In
// the last row -22 - 5 stops at -24, a move of -2, which takes side from -20 to -22.
const WheelCase wheelTable[] = {
    { "linked step keeps the difference", true, 0, -6, 1, 1, -5, "Linked Gain Wheel" },
    { "partner moves by what the edited gain really moved", true, 10, 0, 3, 12, 2, "Linked Gain Wheel" },
    { "no movement at the range end records nothing", true, 12, 2, 3, 12, 2, nullptr },
    { "partner clamped on its own: the difference shrinks", true, 0, 10, 3, 3, 12, "Linked Gain Wheel" },
    { "unlinked moves one gain", false, 0, -6, 1, 1, -6, "Gain Wheel" },
    { "downwards clamped at -24", true, -22, -20, -5, -24, -22, "Linked Gain Wheel" },
};

TEST_F(LinkTest, WheelStepsFollowTheTable)
{
    for (const auto& row : wheelTable)
    {
        SCOPED_TRACE(row.label);
        startAt(row.midStart, row.sideStart, row.linked);

        link().applyWheelDelta("mid_gain", row.delta, -1);

        expectGains(row.midAfter, row.sideAfter);
        if (row.stepName == nullptr)
        {
            EXPECT_FALSE(undo().undoManager.canUndo());
            continue;
        }
        EXPECT_EQ(countSteps(), 1);
        EXPECT_EQ(undo().undoManager.getUndoDescription(), juce::String(row.stepName));
        // One undo must bring back both gains, which shows that the linked pair was recorded as a
        // single step.
        undo().undoManager.undo();
        expectGains(row.midStart, row.sideStart);
    }
}

// Each wheel step starts from the current values. The first gives 3 and 12 (side cut from 13), the
// second takes 3 off both and leaves 0 and 9; the original difference of 10 is not remembered.
TEST_F(LinkTest, ShrunkDifferenceIsNotRestoredLater)
{
    startAt(0, 10, true);
    link().applyWheelDelta("mid_gain", 3, -1);
    link().applyWheelDelta("mid_gain", -3, -1);
    expectGains(0, 9);
}

TEST_F(LinkTest, SideIsLinkedToMidAsWell)
{
    startAt(2, 0, true);
    link().applyKeyboardDelta("side_gain", -1, -1);
    expectGains(1, -1);
    EXPECT_EQ(undo().undoManager.getUndoDescription(), juce::String("Linked Gain Key"));
}

struct DirectCase
{
    float requested;
    float expected;
};

TEST_F(LinkTest, DirectValuesAreSnappedToTheGridAndClamped)
{
    const DirectCase cases[] = { { 5.04f, 5.0f }, { 5.06f, 5.1f }, { 20.0f, 12.0f }, { -30.0f, -24.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.requested);
        // Starting again from 0 with an empty history makes each row a real change, so the "Gain
        // Edit" found below belongs to this row.
        startAt(0, 0, false);
        link().applyTextEntryValue("mid_gain", c.requested);
        EXPECT_NEAR(value("mid_gain"), c.expected, 1.0e-4f);
        // The public helper must agree with what the edit stored: steps of 0.1 first, as in 5.06
        // to 5.1, and the range ends for 20 and -30.
        EXPECT_NEAR(link().snapAndClamp("mid_gain", c.requested), c.expected, 1.0e-4f);
        EXPECT_EQ(undo().undoManager.getUndoDescription(), juce::String("Gain Edit"));
    }
}

TEST_F(LinkTest, NonFiniteValuesAndStepsChangeNothing)
{
    startAt(1, 2, true);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    link().applyTextEntryValue("mid_gain", nan);
    link().applyTextEntryValue("mid_gain", inf);
    link().applyWheelDelta("mid_gain", -inf, -1);
    link().applyKeyboardDelta("side_gain", nan, -1);
    link().beginDrag("mid_gain");
    link().updateDrag("mid_gain", nan);
    link().endDrag("mid_gain");

    expectGains(1, 2);
    EXPECT_FALSE(undo().undoManager.canUndo());
    // A NaN has no nearest grid value; the result equals mid's present value, still 1 from the
    // start.
    EXPECT_FLOAT_EQ(link().snapAndClamp("mid_gain", nan), 1.0f);
}

TEST_F(LinkTest, OtherIdsAreIgnored)
{
    startAt(0, 0, true);
    link().applyTextEntryValue("output_gain", 6.0f);
    link().beginDrag("width");
    link().updateDrag("width", 3.0f);
    EXPECT_FLOAT_EQ(value("output_gain"), 0.0f);
    EXPECT_FLOAT_EQ(value("width"), 100.0f);
    EXPECT_FALSE(link().dragActive);
    EXPECT_FALSE(undo().undoManager.canUndo());
}

// Side is worked out from its value at beginDrag, not from the last update. At 4 it would be 14
// and is cut to 12; back at 1 it is 10 + 1 = 11. Measuring from the previous update would give 12
// - 3 = 9.
TEST_F(LinkTest, LinkedDragMeasuresThePartnerFromTheDragStart)
{
    startAt(0, 10, true);
    link().beginDrag("mid_gain");
    link().updateDrag("mid_gain", 4.0f);
    expectGains(4, 12);
    link().updateDrag("mid_gain", 1.0f);
    expectGains(1, 11);
    link().endDrag("mid_gain");

    EXPECT_EQ(countSteps(), 1);
    EXPECT_EQ(undo().undoManager.getUndoDescription(), juce::String("Linked Gain Drag"));
    undo().undoManager.undo();
    expectGains(0, 10);
}

// The link state is taken when the drag opens. The first drag began unlinked, so side stays at 0
// although the link comes on midway. The second begins linked at 3 and 0, and still carries side
// to 2 after the link goes off, because mid has moved by 2.
TEST_F(LinkTest, LinkSwitchedDuringADragKeepsTheDragAsItBegan)
{
    startAt(0, 0, false);
    link().beginDrag("mid_gain");
    link().setLinkActive(true);
    link().updateDrag("mid_gain", 3.0f);
    expectGains(3, 0);
    link().endDrag("mid_gain");
    EXPECT_EQ(undo().undoManager.getUndoDescription(), juce::String("Gain Drag"));

    link().beginDrag("mid_gain");
    link().updateDrag("mid_gain", 4.0f);
    link().setLinkActive(false);
    link().updateDrag("mid_gain", 5.0f);
    link().endDrag("mid_gain");
    expectGains(5, 2);
    EXPECT_EQ(undo().undoManager.getUndoDescription(), juce::String("Linked Gain Drag"));
}

TEST_F(LinkTest, DragUpdateWithoutBeginOpensTheDrag)
{
    startAt(0, 0, true);
    link().updateDrag("side_gain", -3.0f);
    EXPECT_TRUE(link().dragActive);
    EXPECT_EQ(link().dragId, juce::String("side_gain"));
    link().endDrag("side_gain");
    expectGains(-3, -3);
    EXPECT_FALSE(link().dragActive);
}

// Both steps turn the same gain, but the link state between them differs, so they must not merge
// into one entry.
TEST_F(LinkTest, WheelStepsWithTheLinkOffThenOnMakeTwoSteps)
{
    startAt(0, 0, false);
    link().applyWheelDelta("mid_gain", 0.5f, -1);
    link().setLinkActive(true);
    link().applyWheelDelta("mid_gain", 0.5f, -1);
    EXPECT_EQ(countSteps(), 2);
    EXPECT_EQ(undo().undoManager.getUndoDescription(), juce::String("Linked Gain Wheel"));
    undo().undoManager.undo();
    EXPECT_EQ(undo().undoManager.getUndoDescription(), juce::String("Gain Wheel"));
}

// Listeners hear about a change of state, not about each call: the repeated true adds nothing. The
// flag also stays out of undo, the preset's dirty mark and the host's parameter changes.
TEST_F(LinkTest, LinkFlagNotifiesOncePerRealChangeAndIsNotAnEdit)
{
    SessionListenerCounter listeners { *processor };
    HostNotificationCounter host { *processor };
    link().setLinkActive(true);
    link().setLinkActive(true);
    EXPECT_EQ(listeners.linkChanges.load(), 1);
    link().setLinkActive(false);
    EXPECT_EQ(listeners.linkChanges.load(), 2);
    EXPECT_FALSE(link().linkActive.load());
    EXPECT_FALSE(undo().undoManager.canUndo());
    EXPECT_FALSE(presets().activeMetadata.dirty.load());
    EXPECT_EQ(host.changes.load(), 0);
}

TEST_F(LinkTest, WithoutUndoControllerEditsGoStraightToTheHost)
{
    Dorveko::ParallelLinkController standalone {
        processor->getParameterTree(), nullptr, "mid_gain", "side_gain", -24.0f, 12.0f
    };
    standalone.setLinkActive(true);
    HostNotificationCounter host { *processor };

    standalone.applyTextEntryValue("mid_gain", 2.0f);
    expectGains(2, 2);
    EXPECT_EQ(host.changes.load(), 2);
    // Two gains, each with a gesture begin and a gesture end, make four.
    EXPECT_EQ(host.gestures.load(), 4);
    EXPECT_FALSE(undo().undoManager.canUndo());
    EXPECT_TRUE(presets().activeMetadata.dirty.load()); // through the processor's parameter listener
}
} // namespace
