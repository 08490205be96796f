/*
 * Exercises how the processor writes its session into a host state block and restores it from one.
 * Helpers build valid, damaged and oversized blocks and take snapshots of the processor for
 * comparison. A refused block must leave parameters, undo history, listeners, host and running
 * audio as they were; an accepted one replaces the session, resets the undo history and the A/B
 * slots, and lets the next audio block start at the new values. Many tests restore the block of
 * otherSession() and recognise it by the preset name Elsewhere and an output gain of -9.
 */
#include "support/HostileXml.h"
#include "support/session_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using Dorveko::PresetSource;
using Slot = Dorveko::ABStateManager::Slot;
using namespace UlmosSessionTest;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// Everything a restore may touch, for before/after comparisons.
struct SessionSnapshot
{
    std::vector<float> values;
    bool linkActive;
    juce::String presetName;
    PresetSource presetSource;
    bool presetDirty;
    int factoryIndex;
    Slot activeSlot;
    bool bHasContent;
    std::vector<float> slotA;
    std::vector<float> slotB;
    bool canUndo;
    bool canRedo;
    juce::String undoName;
    bool gestureActive;

    // Compares floats exactly, since a refused block may not move a value at all. A field added to
    // the struct must be added here too, or the before/after comparisons will not notice it.
    bool operator==(const SessionSnapshot& o) const
    {
        return values == o.values && linkActive == o.linkActive && presetName == o.presetName
               && presetSource == o.presetSource && presetDirty == o.presetDirty && factoryIndex == o.factoryIndex
               && activeSlot == o.activeSlot && bHasContent == o.bHasContent && slotA == o.slotA && slotB == o.slotB
               && canUndo == o.canUndo && canRedo == o.canRedo && undoName == o.undoName
               && gestureActive == o.gestureActive;
    }
};

// Keeps the order of the snapshot's entries. One test compares this list directly with
// SessionSnapshot::values, so it must match the order of the parameter descriptors.
std::vector<float> valuesOf(const Dorveko::ParameterSnapshot& snapshot)
{
    std::vector<float> values;
    for (const auto& entry : snapshot.values)
        values.push_back(entry.value);
    return values;
}

SessionSnapshot snapshotOf(UlmosAudioProcessor& p)
{
    SessionSnapshot s;
    for (const auto& descriptor : UlmosAudioProcessor::getParameterDescriptors())
        s.values.push_back(UlmosTest::getParameter(p, descriptor.id));
    s.linkActive = p.linkController.linkActive.load();
    s.presetName = p.presetManager.activeMetadata.name;
    s.presetSource = p.presetManager.activeMetadata.source;
    s.presetDirty = p.presetManager.activeMetadata.dirty.load();
    s.factoryIndex = p.presetManager.activeFactoryIndex;
    s.activeSlot = p.abStateManager.activeSlot;
    s.bHasContent = p.abStateManager.slotBHasContent;
    s.slotA = valuesOf(p.abStateManager.slotA);
    s.slotB = valuesOf(p.abStateManager.slotB);
    s.canUndo = p.undoController.undoManager.canUndo();
    s.canRedo = p.undoController.undoManager.canRedo();
    s.undoName = p.undoController.undoManager.getUndoDescription();
    s.gestureActive = p.undoController.gestureActive;
    return s;
}

juce::MemoryBlock stateOf(UlmosAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// A state block with the framework's wrapper around any bytes.
juce::MemoryBlock wrapBytes(const std::string& text, juce::uint32 magic = 0x21324356)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    // The layout is four bytes of magic number, four bytes of text length, the text and a zero
    // byte, both numbers with their lowest byte first. The text "abc" thus gives 8 + 3 + 1 = 12
    // bytes.
    out.writeInt((int) magic);
    // The closing zero byte is not counted in the length.
    out.writeInt((int) text.size());
    out.write(text.data(), text.size());
    out.writeByte(0);
    // The stream can grow the block beyond what was written; flushing trims it, so that getSize()
    // is exact for the caller.
    out.flush();
    return block;
}

// The XML text of a state block written by getStateInformation.
std::string textOf(const juce::MemoryBlock& block)
{
    // Leaves out the 8 header bytes and the closing zero byte, hence 9 in total. The block must
    // have at least 9 bytes, or the unsigned subtraction wraps around.
    return std::string(static_cast<const char*>(block.getData()) + 8, block.getSize() - 9);
}

// Overwrites bytes 4 to 7, lowest byte first, and leaves the block's real size alone, so that the
// two can be made to disagree. A length of 0x0102 is stored as 02 01 00 00.
void writeLength(juce::MemoryBlock& block, juce::uint32 length)
{
    auto* bytes = static_cast<juce::uint8*>(block.getData());
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = (juce::uint8)(length >> (8 * i));
}

juce::AudioBuffer<float> processOneBlock(UlmosAudioProcessor& p, int numSamples = blockSize)
{
    // Each call passes the same input levels, so differences between two outputs come from
    // parameters and engine state.
    auto buffer = UlmosTest::makeStereoBuffer<float>(numSamples, 0.5f, -0.25f);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    return buffer;
}

// A failed ASSERT returns only from this function, so a caller that loops over cases goes on with
// the next one. The lengths are compared first because the loop below indexes both buffers by the
// length of the first.
void expectSameAudio(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_NEAR(a.getSample(channel, i), b.getSample(channel, i), 1.0e-6f)
                << "channel " << channel << " sample " << i;
}

// A processor with a sound, a link, a modified factory preset, B captured, an undo
// history and an open drag: everything that a refused block must leave alone.
void makeBusy(UlmosAudioProcessor& p)
{
    p.presetManager.loadFactoryPreset(2);
    p.linkController.setLinkActive(true);
    p.undoController.performCoalescedEdit({ { "width", 150.0f } }, Dorveko::UndoCoalesceKind::DirectSet, "width",
                                          "Edit Width", -1);
    p.abStateManager.captureCurrentToB();
    // Comes after the capture, so B does not contain this edit.
    p.undoController.performCoalescedEdit({ { "mid_pan", -20.0f } }, Dorveko::UndoCoalesceKind::DirectSet, "mid_pan",
                                          "Edit Mid Pan", -1);
    // The drag stays open when the function returns. The tests that use it end the gesture
    // themselves once they have compared the state.
    p.undoController.beginDragGesture({ "side_pan" }, "Adjust Side Pan");
    p.undoController.performDragUpdate({ { "side_pan", 15.0f } });
}

// A valid block of a very different session.
juce::MemoryBlock otherSession()
{
    UlmosAudioProcessor other { juce::File() };
    UlmosTest::setParameter(other, "mode", 2.0f);
    UlmosTest::setParameter(other, "output_gain", -9.0f);
    // Set after the parameters, because a parameter change can mark the active preset as modified
    // and the block is meant to say that it is not.
    other.presetManager.activeMetadata = { "Elsewhere", PresetSource::Imported, false };
    return stateOf(other);
}

// A session text of the default values with this preset name, as written (escaped).
std::string sessionNamed(const std::string& name)
{
    UlmosAudioProcessor p { juce::File() };
    p.presetManager.activeMetadata = { juce::String::fromUTF8(name.data(), (int) name.size()), PresetSource::User,
                                       false };
    return textOf(stateOf(p));
}

// The text with a comment after its root that makes its state block `size` bytes.
std::string paddedTo(const std::string& text, std::size_t size)
{
    // The 9 bytes are the wrapper's header and closing zero, the 7 are the comment marks. For a
    // text of 1000 bytes and a size of 1100 this adds 84 times 'x', so the text has 1091 bytes and
    // the block 1100. The size must exceed the text's by at least 16, or the subtraction wraps
    // around.
    return text + "<!--" + std::string(size - 9 - text.size() - 7, 'x') + "-->";
}

class HostStateTest : public SessionFixture
{
};

// One way to offer a bad block. The call returns the processor's own answer, which has to be
// false.
struct RefusalCase
{
    const char* label;
    std::function<bool(UlmosAudioProcessor&)> call;
};

// Builds every case from one valid block, so that a case differs from an accepted block only in
// its defect. The closures outlive this function and therefore hold their blocks by value.
std::vector<RefusalCase> refusalCases()
{
    const auto good = otherSession();
    // Copies the valid block, applies one change to the copy and returns a call that offers the
    // result with its true size.
    const auto withMutation = [good](std::function<void(juce::MemoryBlock&)> mutate) {
        auto block = good;
        mutate(block);
        return [block](UlmosAudioProcessor& p) {
            return p.restoreStateInformation(block.getData(), (int) block.getSize());
        };
    };
    // Wraps the text under a correct length field, so the refusal has to come from the magic
    // number, the content or the total size.
    const auto withBytes = [](std::string text, juce::uint32 magic = 0x21324356) {
        auto block = wrapBytes(text, magic);
        return [block](UlmosAudioProcessor& p) {
            return p.restoreStateInformation(block.getData(), (int) block.getSize());
        };
    };
    const auto withText = [withBytes](juce::String text, juce::uint32 magic = 0x21324356) {
        return withBytes(text.toStdString(), magic);
    };

    // Several cases sit right at a limit. In a block of 100 bytes, 92 follow the header, and
    // "length beyond the block" claims 93. A size of 8 leaves the header without any text. Byte 20
    // lies behind the 8 header bytes and so inside the text, where 0xff can never be part of
    // UTF-8. The two "one byte beyond" cases have counterparts further down that are accepted at
    // exactly the limit.
    std::vector<RefusalCase> cases {
        { "null pointer",
          [size = (int) good.getSize()](UlmosAudioProcessor& p) { return p.restoreStateInformation(nullptr, size); } },
        { "zero bytes", [good](UlmosAudioProcessor& p) { return p.restoreStateInformation(good.getData(), 0); } },
        { "negative size", [good](UlmosAudioProcessor& p) { return p.restoreStateInformation(good.getData(), -5); } },
        { "eight bytes", [good](UlmosAudioProcessor& p) { return p.restoreStateInformation(good.getData(), 8); } },
        { "zero length field", withMutation([](juce::MemoryBlock& b) { writeLength(b, 0); }) },
        { "length beyond the block",
          withMutation([](juce::MemoryBlock& b) { writeLength(b, (juce::uint32) b.getSize() - 8 + 1); }) },
        { "length far beyond the block", withMutation([](juce::MemoryBlock& b) { writeLength(b, 0xffffffffu); }) },
        { "invalid UTF-8",
          withMutation([](juce::MemoryBlock& b) { static_cast<char*>(b.getData())[20] = (char) 0xff; }) },
        { "wrong magic number", withMutation([](juce::MemoryBlock& b) { static_cast<char*>(b.getData())[0] ^= 1; }) },
        { "wrong magic around valid XML",
          withText("<ULMOSSession schemaVersion=\"1\"><Parameters/></ULMOSSession>", 0x12345678) },
        { "text that is not XML", withText("this is no XML at all") },
        { "truncated XML", withText("<ULMOSSession schemaVersion=\"1\"><Parameters>") },
        { "unknown root", withText("<Something schemaVersion=\"1\"><Parameters/></Something>") },
        { "unsupported schema version", withText("<ULMOSSession schemaVersion=\"2\"><Parameters/></ULMOSSession>") },
        { "session without parameters", withText("<ULMOSSession schemaVersion=\"1\"/>") },
        { "nesting deep enough to overflow the parser's stack",
          withText(juce::String::repeatedString("<a>", 200000) + juce::String::repeatedString("</a>", 200000)) },
        { "text after the root element", withBytes(textOf(good) + "<b/>") },
        { "preset name of 64 MiB", withBytes(sessionNamed(std::string(64u << 20, 'a'))) },
        { "preset name one byte beyond its limit",
          withBytes(sessionNamed(std::string(Dorveko::StateSerialization::maximumPresetNameSize + 1, 'a'))) },
        { "block one byte beyond its limit",
          withBytes(paddedTo(textOf(good), Dorveko::XmlReader::maximumStateBlockSize + 1)) },
    };

    // The same list supplies the harmless twins in a later test, so a new entry is tested both
    // ways.
    for (const auto& hostile : UlmosHostileXml::cases())
        cases.push_back(
            { hostile.label, withBytes(UlmosHostileXml::withPieces(textOf(good), hostile.hostile, "<ULMOSSession")) });

    return cases;
}

TEST_F(HostStateTest, EveryRefusedBlockChangesNothingAndTellsNobody)
{
    for (const auto& refusal : refusalCases())
    {
        SCOPED_TRACE(refusal.label);
        // A new processor for each case, so that a change caused by one block cannot spill into
        // the next comparison.
        UlmosAudioProcessor p { userFolder() };
        makeBusy(p);
        const auto before = snapshotOf(p);
        // Both records are needed: the snapshot also shows the undo history and the open drag,
        // which a restore resets instead of reading them from the block.
        const auto stateBefore = stateOf(p);

        // Attached only after makeBusy, so that the counters see nothing but the effects of the
        // refused call.
        SessionListenerCounter listeners { p };
        HostNotificationCounter host { p };
        EXPECT_FALSE(refusal.call(p));

        EXPECT_TRUE(snapshotOf(p) == before);
        EXPECT_EQ(stateOf(p), stateBefore);
        EXPECT_EQ(listeners.total(), 0);
        EXPECT_EQ(host.changes.load(), 0);
        // Ending the drag changes the gesture state, so it has to wait until the comparisons are
        // done.
        p.undoController.endDragGesture({ "side_pan" });
    }
}

TEST_F(HostStateTest, ARefusedBlockLeavesTheEngineMidRamp)
{
    // Plays the same blocks with and without a refused restore in the middle; a null pointer gives
    // the reference run.
    const auto runScenario = [this](const RefusalCase* refusal) {
        UlmosAudioProcessor p { userFolder() };
        p.prepareToPlay(sampleRate, blockSize);
        // The engine needs a block at the old values first, so that the changes below have
        // something to ramp and fade from.
        processOneBlock(p);
        UlmosTest::setParameter(p, "output_gain", -12.0f);
        UlmosTest::setParameter(p, "mode", 1.0f);
        processOneBlock(p, 32); // ramp and fade under way
        // The answer is ignored here, since the test above already checks it; this one only
        // listens to the audio.
        if (refusal != nullptr)
            refusal->call(p);
        return processOneBlock(p);
    };

    const auto reference = runScenario(nullptr);
    for (const auto& refusal : refusalCases())
    {
        SCOPED_TRACE(refusal.label);
        expectSameAudio(runScenario(&refusal), reference);
    }
}

// One saved session. The link flag also decides how many link notifications the target must send.
struct RoundTripCase
{
    const char* name;
    PresetSource source;
    bool dirty;
    bool link;
};

TEST_F(HostStateTest, BytesAfterAZeroByteInTheTextAreNotLookedAt)
{
    // The UTF-8 test and the parser both end at the first zero byte; nothing behind it is
    // read, not even a multi-byte sequence cut off at the very end of the block.
    const std::vector<std::vector<char>> tails {
        { 0, (char) 0xff, (char) 0xfe, '<', 'a', '>', 0 },
        { 0, (char) 0xe2, (char) 0x82 },
        { 0, (char) 0xf0 },
    };
    for (const auto& tail : tails)
    {
        SCOPED_TRACE(testing::Message() << "tail of " << tail.size() << " bytes");
        auto block = otherSession();
        // The tail brings its own zero byte, which takes over as the end of the text.
        block.removeSection(block.getSize() - 1, 1); // the wrapper's closing zero byte
        block.append(tail.data(), tail.size());
        // The length must cover the tail as well, or the bytes in question would lie outside the
        // announced text and the test would prove nothing. If the block had 500 bytes, the
        // two-byte tail makes it 501 and the length 493.
        writeLength(block, (juce::uint32) block.getSize() - 8);

        UlmosAudioProcessor p { userFolder() };
        SessionListenerCounter listeners { p };
        p.setStateInformation(block.getData(), (int) block.getSize());
        // setStateInformation returns nothing, so the number of restore notifications shows
        // whether the block was accepted.
        EXPECT_EQ(listeners.restores.load(), 1);
        EXPECT_EQ(p.presetManager.activeMetadata.name, juce::String("Elsewhere"));
        EXPECT_FLOAT_EQ(UlmosTest::getParameter(p, "output_gain"), -9.0f);
    }
}

TEST_F(HostStateTest, HarmlessTwinsOfTheHostileBlocksRestoreTheSession)
{
    // Each hostile block above is refused for what makes it hostile, not for where it is.
    const auto good = textOf(otherSession());
    for (const auto& hostile : UlmosHostileXml::cases())
    {
        SCOPED_TRACE(hostile.label);
        // Inserted in the same way as the hostile pieces in refusalCases, so position and
        // surroundings are equal and only the content differs.
        const auto block = wrapBytes(UlmosHostileXml::withPieces(good, hostile.harmless, "<ULMOSSession"));
        UlmosAudioProcessor p { userFolder() };
        SessionListenerCounter listeners { p };
        EXPECT_TRUE(p.restoreStateInformation(block.getData(), (int) block.getSize()));
        EXPECT_EQ(listeners.restores.load(), 1);
        EXPECT_EQ(p.presetManager.activeMetadata.name, juce::String("Elsewhere"));
        EXPECT_FLOAT_EQ(UlmosTest::getParameter(p, "output_gain"), -9.0f);
    }
}

TEST_F(HostStateTest, BlocksUpToTheSizeLimitAreRead)
{
    const auto block = wrapBytes(paddedTo(textOf(otherSession()), Dorveko::XmlReader::maximumStateBlockSize));
    // Makes sure that the padding hits the limit exactly; a shorter block would be accepted too
    // and would not test the boundary. Together with the refused block of one byte more, this
    // fixes the limit as inclusive.
    ASSERT_EQ(block.getSize(), Dorveko::XmlReader::maximumStateBlockSize);
    UlmosAudioProcessor p { userFolder() };
    EXPECT_TRUE(p.restoreStateInformation(block.getData(), (int) block.getSize()));
    // The padding comment is not kept: saving again gives the plain session.
    EXPECT_EQ(stateOf(p), otherSession());
}

TEST_F(HostStateTest, TheLongestAcceptedPresetNameIsSavedWithinTheSizeLimit)
{
    // Every byte of this name grows the most when written: '"' becomes "&quot;".
    const auto name = std::string(Dorveko::StateSerialization::maximumPresetNameSize, '"');
    // The limit applies to the unescaped name. Each quote is one byte there but six bytes in the
    // written text, so this block is much larger than the name.
    const auto first = wrapBytes(sessionNamed(name));
    UlmosAudioProcessor p { userFolder() };
    ASSERT_TRUE(p.restoreStateInformation(first.getData(), (int) first.getSize()));
    EXPECT_EQ(p.presetManager.activeMetadata.name.toStdString(), name);

    const auto saved = stateOf(p);
    // Ties the two limits together: whatever name is accepted must also be readable after saving.
    // Raising the name limit or lowering the block limit too far fails here.
    EXPECT_LE(saved.getSize(), Dorveko::XmlReader::maximumStateBlockSize);
    UlmosAudioProcessor again { userFolder() };
    ASSERT_TRUE(again.restoreStateInformation(saved.getData(), (int) saved.getSize()));
    // The second generation is compared byte for byte, so a name that was escaped twice or cut
    // short would show up.
    EXPECT_EQ(stateOf(again), saved);
}

TEST_F(HostStateTest, ProcessingInstructionsAndCommentsAreSkipped)
{
    const auto good = textOf(otherSession());
    const std::vector<UlmosHostileXml::Pieces> extras {
        { "<?x?>", "", "" },
        { "", "", "<?x y?>text<!-- c --><?z?>" },
        { "<!-- a --><?x?><!-- b -->", "", "<?x?><?y?>" },
    };
    for (const auto& pieces : extras)
    {
        SCOPED_TRACE(pieces.prolog + pieces.content);
        const auto block = wrapBytes(UlmosHostileXml::withPieces(good, pieces, "<ULMOSSession"));
        UlmosAudioProcessor p { userFolder() };
        EXPECT_TRUE(p.restoreStateInformation(block.getData(), (int) block.getSize()));
        // Relies on otherSession() giving the same bytes on each call. Equality shows that the
        // skipped parts leave no trace in the saved state.
        EXPECT_EQ(stateOf(p), otherSession());
    }
}

TEST_F(HostStateTest, RoundTripRestoresValuesLinkAndActivePreset)
{
    // The sources are combined with different dirty and link flags, and the last case has an empty
    // name, which must come back empty and not as some default.
    const RoundTripCase cases[] = {
        { "Side Focus", PresetSource::Factory, true, true }, { "Side Focus", PresetSource::Factory, false, false },
        { "My Preset", PresetSource::User, false, true },    { "From Disk", PresetSource::Imported, true, false },
        { "", PresetSource::Default, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UlmosAudioProcessor source { userFolder() };
        UlmosTest::setParameter(source, "mode", 2.0f);
        UlmosTest::setParameter(source, "mid_gain", 3.7f);
        UlmosTest::setParameter(source, "side_gain", -11.2f);
        UlmosTest::setParameter(source, "mid_pan", -33.0f);
        UlmosTest::setParameter(source, "side_mute", 1.0f);
        UlmosTest::setParameter(source, "width", 171.0f);
        UlmosTest::setParameter(source, "output_gain", -0.3f);
        UlmosTest::setParameter(source, "side_180", 1.0f);
        source.linkController.setLinkActive(c.link);
        // Assigned after the parameter changes, so that they cannot overwrite the dirty flag of
        // the case.
        source.presetManager.activeMetadata = { c.name, c.source, c.dirty };
        const auto block = stateOf(source);

        UlmosAudioProcessor target { userFolder() };
        SessionListenerCounter listeners { target };
        target.setStateInformation(block.getData(), (int) block.getSize());

        const auto restored = snapshotOf(target);
        // Compares with what the source really holds, not with the literals above, so any rounding
        // by a parameter affects both sides alike.
        EXPECT_EQ(restored.values, snapshotOf(source).values);
        EXPECT_EQ(restored.linkActive, c.link);
        EXPECT_EQ(restored.presetName, juce::String(c.name));
        EXPECT_EQ(restored.presetSource, c.source);
        EXPECT_EQ(restored.presetDirty, c.dirty);
        EXPECT_EQ(listeners.restores.load(), 1);
        // The target starts unlinked, so only a session with an active link brings a change to
        // announce.
        EXPECT_EQ(listeners.linkChanges.load(), c.link ? 1 : 0);
        // Saving the restored session has to reproduce the block byte for byte, so values such as
        // 3.7 must survive the way through text unchanged.
        EXPECT_EQ(stateOf(target), block);
    }
}

TEST_F(HostStateTest, RestoreResetsSnapshotsAndUndoHistory)
{
    makeBusy(*processor);
    const auto block = otherSession();
    SessionListenerCounter listeners { *processor };

    processor->setStateInformation(block.getData(), (int) block.getSize());

    const auto s = snapshotOf(*processor);
    EXPECT_FALSE(s.canUndo);
    EXPECT_FALSE(s.canRedo);
    EXPECT_FALSE(s.gestureActive);
    EXPECT_TRUE(undo().gestureIds.empty());
    EXPECT_TRUE(undo().gestureStartValues.empty());
    EXPECT_FALSE(undo().gestureChanged);
    EXPECT_EQ(s.activeSlot, Slot::A);
    EXPECT_FALSE(s.bHasContent);
    // Both slots hold the restored values, although B does not count as filled.
    EXPECT_EQ(s.slotA, s.values);
    EXPECT_EQ(s.slotB, s.values);
    EXPECT_FALSE(s.linkActive);
    EXPECT_EQ(s.presetName, juce::String("Elsewhere"));
    // The restored preset is an imported one, so it has no factory index; -1 stands for that.
    EXPECT_EQ(s.factoryIndex, -1);
    EXPECT_GE(listeners.undoChanges.load(), 1);
    // makeBusy switched the link on and the other session has it off, which makes exactly one
    // change.
    EXPECT_EQ(listeners.linkChanges.load(), 1);
    EXPECT_EQ(listeners.presetChanges.load(), 1);
    EXPECT_EQ(listeners.restores.load(), 1);

    // The drag that was held during the restore ends afterwards and records nothing.
    undo().endDragGesture({ "side_pan" });
    EXPECT_FALSE(undo().undoManager.canUndo());
}

TEST_F(HostStateTest, RestoreOfAFactoryPresetResolvesItsIndex)
{
    UlmosAudioProcessor source { userFolder() };
    source.presetManager.loadFactoryPreset(4);
    const auto block = stateOf(source);

    processor->setStateInformation(block.getData(), (int) block.getSize());
    EXPECT_EQ(presets().activeFactoryIndex, 4);
    EXPECT_EQ(presets().activeMetadata.name, juce::String("Width Control"));
    // A restore sets parameters too, yet this must not count as a modification of the preset.
    EXPECT_FALSE(presets().activeMetadata.dirty.load());
}

TEST_F(HostStateTest, AHostChangeRightAfterARestoreMarksACleanPresetModified)
{
    UlmosAudioProcessor source { userFolder() };
    source.presetManager.loadFactoryPreset(1);
    const auto block = stateOf(source);

    processor->setStateInformation(block.getData(), (int) block.getSize());
    ASSERT_FALSE(presets().activeMetadata.dirty.load());

    SessionListenerCounter listeners { *processor };
    setHostValue("width", 42.0f);
    // The second change finds the preset already modified, so it must not be announced again.
    setHostValue("width", 43.0f);
    EXPECT_TRUE(presets().activeMetadata.dirty.load());
    EXPECT_EQ(listeners.presetChanges.load(), 1);
}

TEST_F(HostStateTest, TheBareParametersFormIsRestoredAsAModifiedDefault)
{
    // This tree is what a session normally carries as its child; here it becomes the root, without
    // link or preset information.
    auto bare = processor->getParameterTree().copyState();
    // Changes only the copy, so the value can reach the target through the block alone. The null
    // pointer means that no undo manager records it.
    bare.getChildWithProperty("id", "width").setProperty("value", 55.0, nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*bare.createXml(), block);

    UlmosAudioProcessor target { userFolder() };
    target.setStateInformation(block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ(UlmosTest::getParameter(target, "width"), 55.0f);
    EXPECT_EQ(target.presetManager.activeMetadata.name, juce::String("Default"));
    EXPECT_TRUE(target.presetManager.activeMetadata.dirty.load());
}

TEST_F(HostStateTest, TheNextBlockStartsAtTheRestoredValuesWithoutRampOrFade)
{
    UlmosAudioProcessor source { userFolder() };
    UlmosTest::setParameter(source, "mode", 1.0f);
    UlmosTest::setParameter(source, "mid_gain", -9.0f);
    UlmosTest::setParameter(source, "output_gain", -6.0f);
    UlmosTest::setParameter(source, "width", 160.0f);
    UlmosTest::setParameter(source, "side_pan", 50.0f);
    const auto block = stateOf(source);

    processor->prepareToPlay(sampleRate, blockSize);
    // Lets the engine settle on the default values, so that a restore without the snap would be
    // heard as a ramp or a mode fade.
    processOneBlock(*processor);
    processor->setStateInformation(block.getData(), (int) block.getSize());
    const auto restoredBlock = processOneBlock(*processor);

    UlmosAudioProcessor reference { userFolder() };
    reference.setStateInformation(block.getData(), (int) block.getSize());
    // The reference is prepared only after its restore, so it starts at the restored values and
    // has nothing to ramp from.
    reference.prepareToPlay(sampleRate, blockSize);
    expectSameAudio(restoredBlock, processOneBlock(reference));

    // Equal audio alone would not show a transition that is still waiting, so the engine's state
    // is checked as well.
    EXPECT_EQ(processor->getEngine().getTransitionState(), Dorveko::UlmosDspEngine::TransitionState::Idle);
    EXPECT_EQ(processor->getEngine().getFadeGain(), 1.0);
}

TEST_F(HostStateTest, ASnapRequestIsTakenOnlyOnce)
{
    const auto block = otherSession();
    processor->prepareToPlay(sampleRate, blockSize);
    processor->setStateInformation(block.getData(), (int) block.getSize());
    // This block uses up the snap request of the restore.
    processOneBlock(*processor);

    // A host change after the snapped block ramps again as usual.
    setHostValue("output_gain", 6.0f);
    const auto ramped = processOneBlock(*processor, 8);
    // The input is constant, so the first and the last of the 8 samples can differ only while the
    // gain is moving. A second snap would give a flat block and fail.
    EXPECT_GT(std::abs(ramped.getSample(0, 7) - ramped.getSample(0, 0)), 1.0e-6f);
}

TEST_F(HostStateTest, PrepareToPlayDropsAPendingSnapRequest)
{
    const auto block = otherSession();
    processor->setStateInformation(block.getData(), (int) block.getSize());
    // Preparing comes after the restore here, the reverse of the test above. If the request
    // survived it, the next block would jump to the new gain instead of ramping.
    processor->prepareToPlay(sampleRate, blockSize);
    setHostValue("output_gain", 6.0f);
    const auto ramped = processOneBlock(*processor, 8);
    EXPECT_GT(std::abs(ramped.getSample(0, 7) - ramped.getSample(0, 0)), 1.0e-6f);
}

TEST_F(HostStateTest, AnEmptyProcessorWritesTheDefaultSession)
{
    const auto block = stateOf(*processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("ULMOSSession"));
    EXPECT_EQ(xml->getStringAttribute("presetName"), juce::String("Default"));
    // The fallback -1 differs from the expected 0, so a missing attribute fails the test.
    EXPECT_EQ(xml->getIntAttribute("presetSource", -1), 0);
    // One child for each saved parameter; the number has to follow when parameters are added or
    // removed.
    EXPECT_EQ(xml->getChildByName("Parameters")->getNumChildElements(), 13);
}

TEST_F(HostStateTest, EditorSizeStartsAtZeroAndIsNotSaved)
{
    EXPECT_EQ(processor->lastEditorWidth, 0);
    EXPECT_EQ(processor->lastEditorHeight, 0);
    const auto before = stateOf(*processor);
    processor->lastEditorWidth = 1200;
    processor->lastEditorHeight = 700;
    // The editor size lives only in the processor, so resizing the editor does not alter the saved
    // session.
    EXPECT_EQ(stateOf(*processor), before);
}

// Host automation on several threads while the message thread drags and loads presets:
// each clean-to-modified change is announced exactly once.
TEST_F(HostStateTest, ConcurrentHostChangesMarkAPresetModifiedExactlyOnce)
{
    SessionListenerCounter listeners { *processor };
    constexpr int rounds = 40;

    for (int round = 0; round < rounds; ++round)
    {
        // Goes through the factory presets 0 to 5 in turn, so round 7 loads preset 1. The two
        // ASSERTs stand before the threads start, because leaving the test with a joinable thread
        // would terminate the program.
        ASSERT_TRUE(presets().loadFactoryPreset(round % 6).succeeded);
        ASSERT_FALSE(presets().activeMetadata.dirty.load());
        // Loading a preset may announce a change itself; clearing the counter here leaves only the
        // step from clean to modified.
        listeners.presetChanges = 0;

        // Holds the threads back until all exist, so that their first changes collide. They refer
        // to this flag, so it must outlive them; the joins below see to that.
        std::atomic<bool> go { false };
        std::vector<std::thread> automation;
        // The drag below works on mid_gain, so no automation thread writes to the parameter being
        // dragged.
        const char* ids[] = { "width", "mid_pan", "side_pan" };
        for (const char* id : ids)
            automation.emplace_back([this, id, &go] {
                auto* parameter = processor->getParameterTree().getParameter(id);
                while (! go.load())
                    std::this_thread::yield();
                // The normalised values run from 0.0 to 0.9 over and over; step 13 sends 0.3.
                for (int i = 0; i < 200; ++i)
                    parameter->setValueNotifyingHost((float) (i % 10) / 10.0f);
            });

        go = true;
        link().beginDrag("mid_gain");
        for (int i = 0; i < 50; ++i)
            link().updateDrag("mid_gain", (float) (i % 7) - 3.0f);
        link().endDrag("mid_gain");

        // All threads must be finished before the count is read, or a late notification could be
        // missed or fall into the next round.
        for (auto& thread : automation)
            thread.join();

        EXPECT_TRUE(presets().activeMetadata.dirty.load());
        EXPECT_EQ(listeners.presetChanges.load(), 1) << "round " << round;
    }
}

TEST_F(HostStateTest, SessionListenersMayRemoveThemselvesWhileTold)
{
    // Registers itself when built and unregisters inside the callback, which means that the
    // listener list changes while it is being walked through.
    struct SelfRemoving : UlmosAudioProcessor::SessionStateListener
    {
        explicit SelfRemoving(UlmosAudioProcessor& p) : processor(p) { processor.sessionStateListeners.add(this); }
        void onSessionStateRestored() override
        {
            ++calls;
            processor.sessionStateListeners.remove(this);
        }
        UlmosAudioProcessor& processor;
        int calls = 0;
    };

    SelfRemoving first { *processor };
    // Two listeners are needed: the removal of one during the call must not make the list skip the
    // other.
    SelfRemoving second { *processor };
    const auto block = otherSession();
    processor->setStateInformation(block.getData(), (int) block.getSize());
    // By now both have left the list, so a second restore may not raise their counts above 1.
    processor->setStateInformation(block.getData(), (int) block.getSize());
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
}
} // namespace
