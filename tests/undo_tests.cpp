/*
 * Exercises the undo controller for parameter edits: which edits merge into one undo step, what
 * undo and redo restore, and what the host, the listeners and the preset record see on the way.
 * The harness feeds edits with explicit time stamps into the controller, which stores them as
 * transactions in a juce::UndoManager; the tests then read back step counts, step names, parameter
 * values and the preset record. The controller and the dirty tracker share that record, and the
 * tracker's suppressed flag tells a change the controller applies from one made elsewhere. The
 * last two tests do without the harness and drive a single undo action and a bare controller
 * directly.
 */
#include "processor/StateSerialization.h"
#include "state/ParameterUndoController.h"
#include "support/TestParameterTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
using namespace Dorveko;
using StateTest::DirtyTracker;
using StateTest::HostRecorder;
using StateTest::TestParameterTree;

using Kind = UndoCoalesceKind;

class CountingListener : public ParameterUndoController::Listener
{
public:
    void onUndoStateChanged() override { ++calls; }
    int calls = 0;
};

// The controller wired as the processor wires it: the active preset record,
// a dirty tracker standing in for the processor's parameter listener, and
// the metadata hook counted.
struct UndoHarness
{
    UndoHarness()
    {
        undo.listeners.add(&listener);
        // The hook captures this, so a harness has to stay at its address; the table-driven tests
        // hold theirs through unique_ptr. It also notes the suppressed flag at the moment of the
        // call, which lets a test check when the hook runs and not just how often.
        undo.onMetadataApplied = [this] {
            ++hookCalls;
            hookSawSuppressed.push_back(tracker.suppressed.load());
        };
    }

    // The controller keeps a raw pointer to the listener, and the listener is declared after the
    // controller and so destroyed before it. Removing it here keeps the controller from holding a
    // dangling pointer while it is torn down.
    ~UndoHarness() { undo.listeners.remove(&listener); }

    // Without a key of its own a step uses the parameter id as its merge key, so steps on one
    // control can merge and steps on two controls cannot. Time comes in as a number, so no test
    // has to sleep.
    void wheel(const juce::String& id, float value, long long timeMs, const juce::String& key = {})
    {
        undo.performCoalescedEdit({ { id, value } }, Kind::Wheel, key.isEmpty() ? id : key, "Wheel " + id, timeMs);
    }

    void key(const juce::String& id, float value, long long timeMs)
    {
        undo.performCoalescedEdit({ { id, value } }, Kind::Keyboard, id, "Step " + id, timeMs);
    }

    // The default time suits tests that make a single edit; direct edits do not merge whatever the
    // time is.
    void direct(const juce::String& id, float value, long long timeMs = 1000)
    {
        undo.performCoalescedEdit({ { id, value } }, Kind::DirectSet, id, "Edit " + id, timeMs);
    }

    // A whole gesture: begin, one update per value, end. With an empty list the gesture still
    // opens and closes, which is enough to break a merge run.
    void drag(const juce::String& id, std::initializer_list<float> values, const juce::String& name = "Adjust X")
    {
        undo.beginDragGesture({ id }, name);
        for (const auto v : values)
            undo.performDragUpdate({ { id, v } });
        undo.endDragGesture({ id });
    }

    void load(const ParameterSnapshot& snapshot, const PresetMetadata& metadata)
    {
        undo.performAtomicPresetLoad(snapshot, metadata, "Load Preset");
    }

    // The description list has one entry per transaction, so its size counts what the user would
    // undo one at a time, not the edits that were merged into it.
    int undoSteps() const { return undo.undoManager.getUndoDescriptions().size(); }
    juce::String undoName() const { return undo.undoManager.getUndoDescription(); }

    // Declaration order matters from here to the controller: the tracker refers to the parameters
    // and the record, and the controller refers to all three, so they must be built first and
    // destroyed last.
    TestParameterTree parameters;
    PresetMetadata active { "Default", PresetSource::Default, false };
    DirtyTracker tracker { parameters, active };
    ParameterUndoController undo { parameters.tree, parameters.descriptors, active, tracker.applyingStateCallback() };
    CountingListener listener;
    int hookCalls = 0;
    std::vector<bool> hookSawSuppressed;
};

// GoogleTest builds a new fixture for each test, so a test starts from an empty history, a clean
// preset and the default values: width 100, mid_pan 0, the gains 0.
class UndoTest : public ::testing::Test, public UndoHarness
{
};

//==============================================================================
TEST_F(UndoTest, WheelStepsMergeBelow500msFromTheLastStepButNotAt500)
{
    wheel("width", 101.0f, 10000);
    // 10499 - 10000 = 499 ms, so this merges. The next step is 10999 - 10499 = 500 ms after it and
    // starts a new one: the limit itself is outside the window.
    wheel("width", 102.0f, 10499);
    EXPECT_EQ(undoSteps(), 1);
    wheel("width", 103.0f, 10999);
    EXPECT_EQ(undoSteps(), 2);

    // The first undo takes back just 103, giving 102; the second takes back the merged pair in one
    // go, giving 100 and not 101.
    ASSERT_TRUE(undo.undoManager.undo());
    EXPECT_EQ(parameters.get("width"), 102.0f);
    ASSERT_TRUE(undo.undoManager.undo());
    EXPECT_EQ(parameters.get("width"), 100.0f);
    EXPECT_FALSE(undo.undoManager.canUndo());
}

TEST_F(UndoTest, ALongRunOfCloseStepsStaysOneStepNamedAfterItsFirst)
{
    // The values run -1, 1, -2, 2 up to -100, 100, so no step repeats the value before it and gets
    // dropped as no change. The run lasts 199 * 499 = 99301 ms, which shows that the window is
    // measured from the latest step and not from the first.
    for (int i = 0; i < 200; ++i)
        key("mid_pan", static_cast<float>(i % 2 == 0 ? -(i / 2 + 1) : i / 2 + 1), 5000 + 499LL * i);

    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(undoName(), "Step mid_pan");
    // Ten units is the size of a single action: merging replaces the stored action instead of
    // piling up 200 of them, so a long run does not use up the history.
    EXPECT_EQ(undo.undoManager.getNumberOfUnitsTakenUpByStoredCommands(), 10);

    ASSERT_TRUE(undo.undoManager.undo());
    EXPECT_EQ(parameters.get("mid_pan"), 0.0f);
    ASSERT_TRUE(undo.undoManager.redo());
    EXPECT_EQ(parameters.get("mid_pan"), 100.0f);
}

TEST_F(UndoTest, StepsNeverMergeAcrossKindsKeysOrUnmergeableKinds)
{
    struct Case
    {
        const char* what;
        std::function<void(UndoHarness&)> second;
    };
    // Each entry follows a wheel step on width at 1000 ms and differs from a mergeable one in its
    // kind, its key or its time. At 999 ms the difference is -1, which is below 500, so a check of
    // the upper limit alone would wrongly merge it.
    const Case cases[] = {
        { "keyboard after wheel", [](UndoHarness& t) { t.key("width", 110.0f, 1100); } },
        { "wheel on another control", [](UndoHarness& t) { t.wheel("mid_pan", 10.0f, 1100); } },
        { "same control, other key", [](UndoHarness& t) { t.wheel("width", 110.0f, 1100, "link:width"); } },
        { "clock went backwards", [](UndoHarness& t) { t.wheel("width", 110.0f, 999); } },
        { "typed value", [](UndoHarness& t) { t.direct("width", 110.0f, 1100); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new harness per case keeps one case's history and merge state out of the next.
        auto fresh = std::make_unique<UndoHarness>();
        fresh->wheel("width", 105.0f, 1000);
        c.second(*fresh);
        EXPECT_EQ(fresh->undoSteps(), 2);
    }

    // Same control, same key, 1 ms apart, and still two steps: typed values do not merge even with
    // their own kind.
    direct("width", 120.0f, 1000);
    direct("width", 130.0f, 1001);
    EXPECT_EQ(undoSteps(), 2);

    // Preset loads do not merge with one another either, so two of them take the count from 2 to
    // 4.
    load({ 1, { { "width", 50.0f } } }, { "A", PresetSource::Factory, false });
    load({ 1, { { "width", 60.0f } } }, { "B", PresetSource::Factory, false });
    EXPECT_EQ(undoSteps(), 4);
}

TEST_F(UndoTest, DragsPresetLoadsUndoAndRedoBreakARun)
{
    // The steps field is the count after wheel, interruption, wheel. The two wheel steps are 100
    // ms apart and would merge if nothing came between them.
    struct Case
    {
        const char* what;
        std::function<void(UndoHarness&)> between;
        int steps;
        const char* lastName;
    };
    // A drag or a load adds its own step, giving 1 + 1 + 1 = 3. The empty drag records nothing but
    // still ends the run, giving 2. After an undo the new step replaces the undone one, giving 1;
    // after undo and redo the restored step stays and the new one is added, giving 2.
    const Case cases[] = {
        { "drag", [](UndoHarness& t) { t.drag("mid_gain", { 3.0f }); }, 3, "Wheel width" },
        { "empty drag", [](UndoHarness& t) { t.drag("mid_gain", {}); }, 2, "Wheel width" },
        { "preset load",
          [](UndoHarness& t) {
              t.load({ 1, { { "mid_pan", 5.0f } } }, { "P", PresetSource::User, false });
          },
          3, "Wheel width" },
        { "undo", [](UndoHarness& t) { t.undo.undoManager.undo(); }, 1, "" },
        { "undo then redo",
          [](UndoHarness& t) {
              t.undo.undoManager.undo();
              t.undo.undoManager.redo();
          },
          2, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto t = std::make_unique<UndoHarness>();
        t->wheel("width", 105.0f, 1000);
        c.between(*t);
        t->wheel("width", 106.0f, 1100);
        EXPECT_EQ(t->undoSteps(), c.steps);
        EXPECT_EQ(t->undoName(), c.lastName);
        EXPECT_EQ(t->parameters.get("width"), 106.0f);
    }
}

TEST_F(UndoTest, AnEditThatChangesNothingRecordsNothingAndKeepsTheMergeState)
{
    wheel("width", 105.0f, 1000);
    const int notified = listener.calls;
    // Floats near 105 lie about 0.0000076 apart, so this literal rounds to exactly 105 and is no
    // change. The empty list and the NaN target below are no changes either; had any of the three
    // ended the run, the step at 1450 ms would make a second entry.
    wheel("width", 105.000001f, 1100);
    undo.performCoalescedEdit({}, Kind::Wheel, "width", "Wheel width", 1150);
    undo.performCoalescedEdit({ { "width", std::numeric_limits<float>::quiet_NaN() } }, Kind::Wheel, "width", "W",
                              1200);
    EXPECT_EQ(listener.calls, notified);
    wheel("width", 107.0f, 1450); // still within 500 ms of the last recorded step
    EXPECT_EQ(undoSteps(), 1);
}

//==============================================================================
TEST_F(UndoTest, CoalescedEditSetsValuesInsideAHostGestureAndRaisesTheApplyingState)
{
    HostRecorder host(parameters.processor);
    // One edit gives the host one begin, one change and one end, so that it can record the edit as
    // a single touch of the control.
    direct("mode", 2.0f);

    EXPECT_EQ(parameters.get("mode"), 2.0f);
    EXPECT_EQ(host.gestureBegins, 1);
    EXPECT_EQ(host.gestureEnds, 1);
    EXPECT_EQ(host.changes, 1);
    EXPECT_EQ(tracker.changesWhileSuppressed, 1);
    // The applying state goes up once and down once around the edit. Left raised, it would keep
    // the tracker from marking later changes.
    EXPECT_EQ(tracker.applyingCalls, (std::vector<bool> { true, false }));
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(undoName(), "Edit mode");

    // Undo and redo set values without a host gesture.
    ASSERT_TRUE(undo.undoManager.undo());
    // Undo and redo add one change each, 1 + 2 = 3, all made while the tracker is suppressed; the
    // gesture count stays at 1.
    ASSERT_TRUE(undo.undoManager.redo());
    EXPECT_EQ(host.gestureBegins, 1);
    EXPECT_EQ(host.changes, 3);
    EXPECT_EQ(tracker.changesWhileSuppressed, 3);
}

TEST_F(UndoTest, TargetsAreClampedAndNonFiniteTargetsKeepTheCurrentValue)
{
    // Three targets, three outcomes in one step: 40 is clamped to the maximum of 12, infinity
    // leaves width at 100, and the unknown id is passed over without spoiling the rest.
    undo.performCoalescedEdit(
        { { "mid_gain", 40.0f }, { "width", std::numeric_limits<float>::infinity() }, { "unknown", 3.0f } },
        Kind::DirectSet, "x", "Edit", 1000);
    EXPECT_EQ(parameters.get("mid_gain"), 12.0f);
    EXPECT_EQ(parameters.get("width"), 100.0f);
    EXPECT_EQ(undoSteps(), 1);
    ASSERT_TRUE(undo.undoManager.undo());
    EXPECT_EQ(parameters.get("mid_gain"), 0.0f);
}

//==============================================================================
TEST_F(UndoTest, UndoingTheFirstEditAfterALoadRestoresTheCleanPreset)
{
    load({ 1, { { "width", 80.0f } } }, { "Warm", PresetSource::User, false });
    // The load has called the hook itself, so the count restarts here. The recorded flags are
    // kept, which means the loop at the end checks the load's call too.
    hookCalls = 0;

    // The step that takes the preset from clean to modified carries both records with it. That is
    // why undoing the merged run brings back 80 and the unmarked name together, and redo brings
    // back 83 and the mark.
    wheel("width", 81.0f, 1000);
    EXPECT_TRUE(active.dirty.load());
    EXPECT_EQ(active.getDisplayName(), "Warm *");
    EXPECT_EQ(hookCalls, 1);
    wheel("width", 82.0f, 1100); // merged run; already dirty: no hook
    EXPECT_EQ(hookCalls, 1);
    wheel("width", 83.0f, 1200);

    ASSERT_TRUE(undo.undoManager.undo());
    EXPECT_EQ(parameters.get("width"), 80.0f);
    EXPECT_EQ(active.getDisplayName(), "Warm");
    EXPECT_EQ(active.source, PresetSource::User);
    EXPECT_EQ(hookCalls, 2);

    ASSERT_TRUE(undo.undoManager.redo());
    EXPECT_EQ(parameters.get("width"), 83.0f);
    EXPECT_EQ(active.getDisplayName(), "Warm *");
    EXPECT_EQ(hookCalls, 3);
    for (const bool suppressed : hookSawSuppressed)
        EXPECT_TRUE(suppressed); // the hook runs before the applying state is lowered
}

TEST_F(UndoTest, EditsOnAModifiedPresetCarryNoMetadata)
{
    // The record is already modified, so the edit has no transition to store. Undo must then leave
    // the record alone; otherwise it would overwrite the name that is changed below with an
    // outdated one.
    active.dirty = true;
    active.name = "Mine";
    direct("bypass", 1.0f);
    EXPECT_EQ(hookCalls, 0);

    active.name = "Renamed elsewhere";
    ASSERT_TRUE(undo.undoManager.undo());
    EXPECT_EQ(parameters.get("bypass"), 0.0f);
    EXPECT_EQ(active.name, "Renamed elsewhere");
    EXPECT_TRUE(active.dirty.load());
    EXPECT_EQ(hookCalls, 0);
}

TEST_F(UndoTest, PresetLoadThatChangesNothingStillRecordsAndUndoRestoresTheRecord)
{
    active = PresetMetadata { "Before", PresetSource::Imported, true };
    HostRecorder host(parameters.processor);

    // Loading the live values back changes no parameter, yet the step must be kept because the
    // preset's name, source and mark change. An ordinary edit without a change would be dropped.
    load(StateSerialization::captureLiveSnapshot(parameters.tree, parameters.descriptors),
         { "After", PresetSource::Factory, false });

    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(undoName(), "Load Preset");
    EXPECT_EQ(active.name, "After");
    EXPECT_EQ(active.source, PresetSource::Factory);
    EXPECT_FALSE(active.dirty.load());
    EXPECT_EQ(hookCalls, 1);
    // A load is not announced to the host as a touch of the controls, unlike a coalesced edit.
    EXPECT_EQ(host.gestureBegins, 0);
    EXPECT_EQ(listener.calls, 1);

    ASSERT_TRUE(undo.undoManager.undo());
    EXPECT_EQ(active.name, "Before");
    EXPECT_EQ(active.source, PresetSource::Imported);
    EXPECT_TRUE(active.dirty.load());
    ASSERT_TRUE(undo.undoManager.redo());
    EXPECT_EQ(active.name, "After");
    // One call each for the load, the undo and the redo.
    EXPECT_EQ(hookCalls, 3);
}

TEST_F(UndoTest, PresetLoadSetsNamedValuesKeepsOthersAndUndoRestoresAll)
{
    parameters.set("side_gain", -5.0f);
    parameters.set("mid_mute", 1.0f);
    // The direct sets above go past the controller, so the tracker may have marked the preset.
    // Clearing the mark makes the later check speak for the load alone.
    active.dirty = false;

    load({ 1, { { "width", 150.0f }, { "mode", std::numeric_limits<float>::quiet_NaN() }, { "side_gain", 3.0f } } },
         { "P", PresetSource::User, false });
    EXPECT_EQ(parameters.get("width"), 150.0f);
    EXPECT_EQ(parameters.get("side_gain"), 3.0f);
    EXPECT_EQ(parameters.get("mid_mute"), 1.0f); // not named: kept
    EXPECT_FALSE(active.dirty.load());           // the listener stayed silent while applying

    // Undo goes back to the values held just before the load, so side_gain returns to -5 and not
    // to its default.
    ASSERT_TRUE(undo.undoManager.undo());
    EXPECT_EQ(parameters.get("width"), 100.0f);
    EXPECT_EQ(parameters.get("side_gain"), -5.0f);
    EXPECT_EQ(parameters.get("mid_mute"), 1.0f);
}

//==============================================================================
TEST_F(UndoTest, DragRecordsOneStepWithHostGestureAndTheCleanMark)
{
    HostRecorder host(parameters.processor);
    undo.beginDragGesture({ "output_gain" }, "Adjust Output Gain");
    EXPECT_EQ(host.gestureBegins, 1);
    undo.performDragUpdate({ { "output_gain", -1.0f } });
    EXPECT_TRUE(active.dirty.load()); // marked by the listener at the first move
    // The listener had already marked the preset, so the controller had no mark to make and no
    // hook to call.
    EXPECT_EQ(hookCalls, 0);
    undo.performDragUpdate({ { "output_gain", -2.0f } });
    // The NaN target leaves the value at -2, which is what the recorded step ends on. Nothing
    // enters the history until the gesture ends, however many updates arrive.
    undo.performDragUpdate({ { "output_gain", std::numeric_limits<float>::quiet_NaN() } });
    EXPECT_EQ(undoSteps(), 0);
    undo.endDragGesture({ "output_gain" });

    EXPECT_EQ(host.gestureEnds, 1);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(undoName(), "Adjust Output Gain");
    EXPECT_EQ(listener.calls, 1);
    EXPECT_FALSE(undo.gestureActive);
    EXPECT_TRUE(undo.gestureIds.empty() && undo.gestureStartValues.empty() && ! undo.gestureChanged);

    // The step spans the whole gesture, from the value and the clean mark at its beginning to
    // those at its end, although the mark was set by the listener during the drag.
    ASSERT_TRUE(undo.undoManager.undo());
    EXPECT_EQ(parameters.get("output_gain"), 0.0f);
    EXPECT_FALSE(active.dirty.load());
    ASSERT_TRUE(undo.undoManager.redo());
    EXPECT_NEAR(parameters.get("output_gain"), -2.0f, 1e-5f);
    EXPECT_TRUE(active.dirty.load());
}

TEST_F(UndoTest, DragUpdateMarksThePresetItselfWhenTheListenerStayedSilent)
{
    tracker.suppressed = true; // as if the processor's listener were silenced
    // No gesture was begun, so this update opens one itself. With the listener silent the
    // controller sets the mark and calls the hook; the second update finds the mark set and does
    // not call it again.
    undo.performDragUpdate({ { "width", 120.0f } });
    EXPECT_TRUE(active.dirty.load());
    EXPECT_EQ(hookCalls, 1);
    undo.performDragUpdate({ { "width", 121.0f } });
    EXPECT_EQ(hookCalls, 1);
    undo.endDragGesture({ "width" });
    EXPECT_EQ(undoName(), "Adjust Parameter");
}

TEST_F(UndoTest, DragThatEndsWhereItStartedRecordsNothingButStaysModified)
{
    // The value goes 100, 130, 100. Start and end are equal, so there is no step and no
    // notification, but the move to 130 has marked the preset and there is no step through which
    // undo could clear that.
    drag("width", { 130.0f, 100.0f });
    EXPECT_EQ(undoSteps(), 0);
    EXPECT_EQ(listener.calls, 0);
    EXPECT_TRUE(active.dirty.load());
    EXPECT_EQ(parameters.get("width"), 100.0f);
}

TEST_F(UndoTest, DragUpdateWithoutGestureOpensOneNamedAdjustParameter)
{
    HostRecorder host(parameters.processor);
    undo.performDragUpdate({ { "mid_gain", 2.0f }, { "side_gain", 2.0f } });
    EXPECT_TRUE(undo.gestureActive);
    EXPECT_EQ(undo.gestureIds, (std::vector<juce::String> { "mid_gain", "side_gain" }));
    EXPECT_EQ(host.gestureBegins, 2);
    undo.endDragGesture({ "mid_gain", "side_gain" });
    EXPECT_EQ(host.gestureEnds, 2);
    EXPECT_EQ(undoName(), "Adjust Parameter");

    ASSERT_TRUE(undo.undoManager.undo());
    EXPECT_EQ(parameters.get("mid_gain"), 0.0f);
    EXPECT_EQ(parameters.get("side_gain"), 0.0f);
}

TEST_F(UndoTest, GestureWithEmptyNameAndUnknownIdsIsAbsorbed)
{
    HostRecorder host(parameters.processor);
    undo.beginDragGesture({ "unknown", "mid_pan" }, "");
    // The unknown id keeps its place in the list with a start value of 0, so ids and start values
    // stay in line by index. The host hears of mid_pan alone.
    ASSERT_EQ(undo.gestureStartValues.size(), 2u);
    EXPECT_EQ(undo.gestureStartValues[0].value, 0.0f);
    EXPECT_EQ(host.gestureBegins, 1);
    undo.performDragUpdate({ { "unknown", 5.0f }, { "mid_pan", 300.0f } });
    EXPECT_EQ(parameters.get("mid_pan"), 100.0f);
    undo.endDragGesture({ "unknown", "mid_pan" });
    EXPECT_EQ(host.gestureEnds, 1);
    EXPECT_EQ(undoName(), "Adjust Parameter");
    ASSERT_TRUE(undo.undoManager.undo());
    EXPECT_EQ(parameters.get("mid_pan"), 0.0f);
}

TEST_F(UndoTest, EndWithoutGestureOnlyEndsHostGesturesOfItsIds)
{
    HostRecorder host(parameters.processor);
    wheel("width", 110.0f, 1000);
    // With no gesture open there is nothing to record, but the call still ends the merge run: the
    // step at 1100 ms is just 100 ms after the last one and is stored separately.
    undo.endDragGesture({ "mid_gain" });
    EXPECT_EQ(host.gestureEnds, 2); // one from the wheel step, one from this call
    EXPECT_EQ(undoSteps(), 1);
    wheel("width", 111.0f, 1100); // the merge state was reset
    EXPECT_EQ(undoSteps(), 2);
}

//==============================================================================
TEST_F(UndoTest, HistoryKeeps3000StepsAndTheNextOneDropsTheOldest)
{
    // Width alternates between 150 and 50 from a default of 100, so every edit is a change. At 10
    // units each, 3000 steps fill 30000 units.
    for (int i = 0; i < 3000; ++i)
        direct("width", static_cast<float>(i % 2 == 0 ? 150 : 50), 1000 + i);

    EXPECT_EQ(undoSteps(), 3000);
    EXPECT_EQ(undo.undoManager.getNumberOfUnitsTakenUpByStoredCommands(), 30000);

    direct("mid_pan", 10.0f, 9000);
    EXPECT_EQ(undoSteps(), 3000);

    int undone = 0;
    // What remains is the mid_pan step and 2999 width steps. Undoing them all ends just after the
    // dropped first edit.
    while (undo.undoManager.undo())
        ++undone;
    EXPECT_EQ(undone, 3000);
    // The oldest step (100 -> 150) is gone: the earliest reachable state is after it.
    EXPECT_EQ(parameters.get("width"), 150.0f);
}

TEST_F(UndoTest, ListenersMayRemoveThemselvesDuringTheCallBack)
{
    // Removing itself from inside the callback changes the list while it is being walked. The walk
    // must neither skip the second object nor call a removed one again, and since both have left
    // the list, no pointer to these locals outlives the test.
    struct SelfRemoving : ParameterUndoController::Listener
    {
        explicit SelfRemoving(ParameterUndoController& c) : controller(c) {}
        void onUndoStateChanged() override
        {
            ++calls;
            controller.listeners.remove(this);
        }
        ParameterUndoController& controller;
        int calls = 0;
    };

    SelfRemoving first(undo), second(undo);
    undo.listeners.add(&first);
    undo.listeners.add(&second);
    undo.notifyListeners();
    undo.notifyListeners();
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(listener.calls, 2);
}

//==============================================================================
TEST(BatchParameterUndoActionTest, MergesOnlyMatchingSteps)
{
    // The addresses of the arguments are kept, not copies, so a test can tell which of the
    // action's own members was passed. They are valid as long as that action lives.
    std::vector<std::tuple<const std::vector<ParameterValueEntry>*, const PresetMetadata*, bool>> calls;
    auto apply = [&calls](const std::vector<ParameterValueEntry>& v, const PresetMetadata* m, bool s) {
        calls.emplace_back(&v, m, s);
    };

    const PresetMetadata clean { "P", PresetSource::User, false };
    const PresetMetadata dirty { "P", PresetSource::User, true };
    // Before and after values are the same list here, so a merged action shows plainly which side
    // came from which step. Both records are passed in every case; the meta flag decides whether
    // they count.
    auto make = [&](Kind kind, const juce::String& key, std::vector<ParameterValueEntry> values, bool meta) {
        return std::make_unique<BatchParameterUndoAction>(values, values, meta, clean, dirty, kind, key, apply, false);
    };

    auto first = make(Kind::Wheel, "k", { { "a", 1.0f } }, true);
    auto second = make(Kind::Wheel, "k", { { "a", 2.0f } }, false);
    // createCoalescedAction returns a new object that the caller owns, as juce::UndoManager
    // expects, hence the unique_ptr.
    std::unique_ptr<juce::UndoableAction> merged(first->createCoalescedAction(second.get()));
    auto* batch = dynamic_cast<BatchParameterUndoAction*>(merged.get());
    ASSERT_NE(batch, nullptr);
    // The merged step takes its before values from the earlier action and its after values from
    // the later one, 1 to 2, and keeps the metadata that the earlier one alone carried.
    EXPECT_EQ(batch->beforeValues[0].value, 1.0f);
    EXPECT_EQ(batch->afterValues[0].value, 2.0f);
    EXPECT_TRUE(batch->metadataChanged);
    EXPECT_TRUE(batch->afterMetadata.dirty.load());
    // The undo manager stores a merged action without performing it, so its next perform is a redo
    // and has to apply the values.
    EXPECT_FALSE(batch->skipFirstPerform);
    EXPECT_EQ(batch->getSizeInUnits(), 10);

    // A later step that carries metadata (the preset became clean inside the
    // run) gives the merged step its after record.
    auto plain = make(Kind::Keyboard, "k", { { "a", 1.0f } }, false);
    auto carrying = std::make_unique<BatchParameterUndoAction>(std::vector<ParameterValueEntry> { { "a", 1.0f } },
                                                               std::vector<ParameterValueEntry> { { "a", 3.0f } }, true,
                                                               PresetMetadata { "Saved", PresetSource::User, false },
                                                               PresetMetadata { "Saved", PresetSource::User, true },
                                                               Kind::Keyboard, "k", apply, false);
    std::unique_ptr<juce::UndoableAction> mergedLater(plain->createCoalescedAction(carrying.get()));
    auto* later = dynamic_cast<BatchParameterUndoAction*>(mergedLater.get());
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(later->metadataChanged);
    EXPECT_EQ(later->beforeMetadata.name, "P");
    EXPECT_EQ(later->afterMetadata.name, "Saved");
    EXPECT_EQ(later->afterValues[0].value, 3.0f);

    batch->undo();
    batch->perform();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(std::get<1>(calls[0]), &batch->beforeMetadata);
    EXPECT_EQ(std::get<1>(calls[1]), &batch->afterMetadata);
    EXPECT_TRUE(std::get<2>(calls[0]) && std::get<2>(calls[1]));

    struct Refusal
    {
        const char* what;
        std::unique_ptr<BatchParameterUndoAction> last, next;
    };
    // The first three pairs match in everything but are of kinds that do not merge; the others are
    // wheel steps that differ in kind, key, number of values or parameter ids.
    Refusal refusals[] = {
        { "direct set", make(Kind::DirectSet, "k", { { "a", 1 } }, false),
          make(Kind::DirectSet, "k", { { "a", 1 } }, false) },
        { "preset load", make(Kind::PresetLoad, "k", { { "a", 1 } }, false),
          make(Kind::PresetLoad, "k", { { "a", 1 } }, false) },
        { "none", make(Kind::None, "k", { { "a", 1 } }, false), make(Kind::None, "k", { { "a", 1 } }, false) },
        { "kinds", make(Kind::Wheel, "k", { { "a", 1 } }, false), make(Kind::Keyboard, "k", { { "a", 1 } }, false) },
        { "keys", make(Kind::Wheel, "k", { { "a", 1 } }, false), make(Kind::Wheel, "j", { { "a", 1 } }, false) },
        { "lengths", make(Kind::Wheel, "k", { { "a", 1 } }, false),
          make(Kind::Wheel, "k", { { "a", 1 }, { "b", 1 } }, false) },
        { "ids", make(Kind::Wheel, "k", { { "a", 1 } }, false), make(Kind::Wheel, "k", { { "b", 1 } }, false) },
    };
    for (auto& r : refusals)
    {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.last->createCoalescedAction(r.next.get()), nullptr);
    }
    EXPECT_EQ(first->createCoalescedAction(nullptr), nullptr);

    // A drag has already set its values by the time it is recorded, so the perform that comes with
    // adding it to the history must do nothing. The one after that is a redo and applies. Without
    // metadata the callback gets a null record.
    auto skipping = std::make_unique<BatchParameterUndoAction>(std::vector<ParameterValueEntry> {},
                                                               std::vector<ParameterValueEntry> {}, false, clean, dirty,
                                                               Kind::Drag, "k", apply, true);
    calls.clear();
    EXPECT_TRUE(skipping->perform());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(skipping->perform());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::get<1>(calls[0]), nullptr);
}

TEST(UndoControllerLifetimeTest, DestructionClearsTheHistoryBeforeTheMembersGo)
{
    TestParameterTree parameters;
    PresetMetadata active { "Default", PresetSource::Default, false };
    // The parameters and the record are declared before the controller because it refers to both.
    // The applying callback is an empty std::function, so edits must work without one.
    auto controller = std::make_unique<ParameterUndoController>(parameters.tree, parameters.descriptors, active,
                                                                std::function<void(bool)> {});
    controller->performCoalescedEdit({ { "width", 10.0f } }, Kind::DirectSet, "width", "Edit Width", -1);
    controller->performCoalescedEdit({ { "width", 20.0f } }, Kind::Wheel, "width", "Wheel Width", -1);
    EXPECT_EQ(parameters.get("width"), 20.0f);
    // Two steps are still stored, since a typed value and a wheel step do not merge. Dropping them
    // must not undo them: width stays at 20 instead of going back to 10 or 100.
    controller.reset();
    EXPECT_EQ(parameters.get("width"), 20.0f);
}
} // namespace
