/*
 * Checks how the two A/B slots and the live parameters exchange values, through the processor of
 * the session fixture. A table gives the expected outcome for each pairing of active slot and
 * operation, and one test walks it on a single processor, so everything a row can leave behind is
 * reset before the next. The other tests cover the state after construction, edits kept per slot,
 * undo across a switch, and copying from a B that was not captured.
 */
#include "support/session_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

using Dorveko::ABStateManager;
using Slot = Dorveko::ABStateManager::Slot;
using namespace UlmosSessionTest;

namespace
{
// Each sound differs only in "mid_gain": stored A 1 dB, stored B 2 dB, live 3 dB.
constexpr float storedA = 1.0f;
constexpr float storedB = 2.0f;
// All three values differ from each other and from the 0 dB baseline, so a value read back tells
// where it came from.
constexpr float live = 3.0f;

enum class Operation
{
    SwitchToA,
    SwitchToB,
    CaptureA,
    CaptureB,
    CopyAToB,
    CopyBToA
};

struct TransitionCase
{
    const char* label;
    Slot activeBefore;
    Operation operation;
    float liveAfter;
    float slotAAfter;
    float slotBAfter;
    Slot activeAfter;
    // Tracks explicit captures and copies, not just any write: leaving B for A stores the live
    // sound in B, yet the flag stays false.
    bool bHasContentAfter; // B starts without content
    int notifications;
};

// The active slot takes in the live sound before a switch to the other slot or a copy. With A
// active, switchTo(B) leaves 3 dB in A and brings 2 dB live, while copyAToB ends with 3 dB
// everywhere. Switching to the slot already active changes nothing, not even its stale stored
// value. One notification is due exactly in the rows where the live sound is replaced.
const TransitionCase transitionTable[] = {
    { "A: switchTo(A)", Slot::A, Operation::SwitchToA, live, storedA, storedB, Slot::A, false, 0 },
    { "A: switchTo(B)", Slot::A, Operation::SwitchToB, storedB, live, storedB, Slot::B, false, 1 },
    { "A: captureCurrentToA", Slot::A, Operation::CaptureA, live, live, storedB, Slot::A, false, 0 },
    { "A: captureCurrentToB", Slot::A, Operation::CaptureB, live, storedA, live, Slot::A, true, 0 },
    { "A: copyAToB", Slot::A, Operation::CopyAToB, live, live, live, Slot::A, true, 0 },
    { "A: copyBToA", Slot::A, Operation::CopyBToA, storedB, storedB, storedB, Slot::A, false, 1 },
    { "B: switchTo(A)", Slot::B, Operation::SwitchToA, storedA, storedA, live, Slot::A, false, 1 },
    { "B: switchTo(B)", Slot::B, Operation::SwitchToB, live, storedA, storedB, Slot::B, false, 0 },
    { "B: captureCurrentToA", Slot::B, Operation::CaptureA, live, live, storedB, Slot::B, false, 0 },
    { "B: captureCurrentToB", Slot::B, Operation::CaptureB, live, storedA, live, Slot::B, true, 0 },
    { "B: copyAToB", Slot::B, Operation::CopyAToB, storedA, storedA, storedA, Slot::B, true, 1 },
    { "B: copyBToA", Slot::B, Operation::CopyBToA, live, live, live, Slot::B, true, 0 },
};

void run(ABStateManager& manager, Operation operation)
{
    switch (operation)
    {
        case Operation::SwitchToA: manager.switchTo(Slot::A); break;
        case Operation::SwitchToB: manager.switchTo(Slot::B); break;
        case Operation::CaptureA: manager.captureCurrentToA(); break;
        case Operation::CaptureB: manager.captureCurrentToB(); break;
        case Operation::CopyAToB: manager.copyAToB(); break;
        case Operation::CopyBToA: manager.copyBToA(); break;
    }
}

float midGainOf(const Dorveko::ParameterSnapshot& snapshot)
{
    for (const auto& entry : snapshot.values)
        if (entry.id == "mid_gain")
            return entry.value;
    // The failure has to be recorded here, because the 0 returned below equals the baseline and
    // could pass a comparison.
    ADD_FAILURE() << "snapshot without mid_gain";
    return 0.0f;
}

class ABStateTest : public SessionFixture
{
protected:
    // Changes the live parameter to build the snapshot and does not restore it, so a caller sets
    // the live value it wants afterwards.
    Dorveko::ParameterSnapshot snapshotWithMidGain(float db)
    {
        setHostValue("mid_gain", db);
        return Dorveko::StateSerialization::captureLiveSnapshot(processor->getParameterTree(),
                                                                UlmosAudioProcessor::getParameterDescriptors());
    }

    // Host changes count as edits here: start from a clean preset again afterwards.
    void cleanPreset() { presets().activeMetadata.dirty.store(false); }
};

TEST_F(ABStateTest, EveryOperationFollowsTheStateTableSilently)
{
    for (const auto& row : transitionTable)
    {
        SCOPED_TRACE(row.label);
        ab().slotA = snapshotWithMidGain(storedA);
        ab().slotB = snapshotWithMidGain(storedB);
        ab().activeSlot = row.activeBefore;
        ab().slotBHasContent = false;
        // Has to follow both snapshots, which leave the live value at 2 dB.
        setHostValue("mid_gain", live);
        cleanPreset();
        undo().undoManager.clearUndoHistory();

        // Created anew for each row and after its set-up, so the counts hold only what the
        // operation itself causes.
        HostNotificationCounter host { *processor };
        SessionListenerCounter listeners { *processor };

        run(ab(), row.operation);

        EXPECT_FLOAT_EQ(value("mid_gain"), row.liveAfter);
        EXPECT_FLOAT_EQ(processor->readParametersLockFree().midGainDb, row.liveAfter);
        EXPECT_FLOAT_EQ(midGainOf(ab().slotA), row.slotAAfter);
        EXPECT_FLOAT_EQ(midGainOf(ab().slotB), row.slotBAfter);
        EXPECT_EQ(ab().activeSlot, row.activeAfter);
        EXPECT_EQ(ab().slotBHasContent, row.bHasContentAfter);
        EXPECT_EQ(listeners.abSwitches.load(), row.notifications);

        EXPECT_EQ(host.changes.load(), 0);
        EXPECT_EQ(host.gestures.load(), 0);
        EXPECT_FALSE(undo().undoManager.canUndo());
        EXPECT_FALSE(presets().activeMetadata.dirty.load());
        EXPECT_EQ(listeners.presetChanges.load(), 0);
        EXPECT_EQ(listeners.undoChanges.load(), 0);
    }
}

TEST_F(ABStateTest, ConstructionTakesTheLiveStateAsBaselineInBothSlots)
{
    EXPECT_EQ(ab().activeSlot, Slot::A);
    EXPECT_FALSE(ab().slotBHasContent);
    ASSERT_EQ(ab().slotA.values.size(), 13u);
    ASSERT_EQ(ab().slotB.values.size(), 13u);
    EXPECT_FLOAT_EQ(midGainOf(ab().slotA), 0.0f);

    SessionListenerCounter listeners { *processor };
    ab().switchTo(Slot::B);
    EXPECT_FLOAT_EQ(value("mid_gain"), 0.0f);
    // The switch is announced even though both slots hold the same values and nothing audible
    // changes.
    EXPECT_EQ(listeners.abSwitches.load(), 1);
}

TEST_F(ABStateTest, EditsStayWithTheirSlot)
{
    undo().performCoalescedEdit({ { "width", 150.0f } }, Dorveko::UndoCoalesceKind::DirectSet, "width", "Edit Width",
                                -1);
    ab().switchTo(Slot::B);
    EXPECT_FLOAT_EQ(value("width"), 100.0f); // the baseline

    undo().performCoalescedEdit({ { "width", 40.0f } }, Dorveko::UndoCoalesceKind::DirectSet, "width", "Edit Width",
                                -1);
    // Storing 40 in B on the way out is what lets the last switch bring it back.
    ab().switchTo(Slot::A);
    EXPECT_FLOAT_EQ(value("width"), 150.0f);
    ab().switchTo(Slot::B);
    EXPECT_FLOAT_EQ(value("width"), 40.0f);
}

TEST_F(ABStateTest, UndoAfterASwitchAppliesItsRecordedValuesOverTheNewSlot)
{
    undo().performCoalescedEdit({ { "width", 150.0f } }, Dorveko::UndoCoalesceKind::DirectSet, "width", "Edit Width",
                                -1);
    // B now holds width 150 with mid_pan still 0; the pan change below reaches only A.
    ab().captureCurrentToB();
    setHostValue("mid_pan", 30.0f);
    ab().switchTo(Slot::B); // mid_pan back to 0, width 150

    // The recorded step restores width 100 although B is now active, and leaves the other values
    // of B alone.
    undo().undoManager.undo();
    EXPECT_FLOAT_EQ(value("width"), 100.0f);
    EXPECT_FLOAT_EQ(value("mid_pan"), 0.0f);
}

TEST_F(ABStateTest, CopyBToAWithoutCapturedBBringsBackTheBaseline)
{
    setHostValue("side_pan", -25.0f);
    ab().copyBToA();
    EXPECT_FLOAT_EQ(value("side_pan"), 0.0f);
}
} // namespace
