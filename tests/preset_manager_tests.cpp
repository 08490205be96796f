/*
 * Tests the preset manager as a session uses it, through a processor with a user folder of its
 * own: naming, saving, loading, importing, exporting, deleting and stepping through presets. The
 * fixture helpers write preset files that can be told apart by their width value, run an operation
 * and compare the active preset, the parameter values, the undo history, the listener calls and
 * the files in the folder. A refused or failed operation has to leave these as they were. The last
 * part lets listeners throw in the middle of an operation and compares complete pictures of the
 * session before and after.
 */
#include "support/session_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#if JUCE_LINUX || JUCE_MAC
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if JUCE_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#endif
#if JUCE_WINDOWS
#include <windows.h>
#endif

using Dorveko::PresetManager;
using Dorveko::PresetSource;
using namespace UlmosSessionTest;

namespace
{
// Shared by the two tables that check names without touching the disk.
struct NameCase
{
    juce::String name;
    bool safe;
};

TEST(PresetNames, SafetyRules)
{
    // A name is trimmed before it is judged and may have 120 characters. Device names are matched
    // whole and in any case, so "con" is refused and "CON1" is not; the numbered ones start at 1,
    // which leaves COM0 usable. A dot may lead but not end a name, and two dots in a row are
    // refused. One literal is split because the "e" after the hex escape would be read as another
    // hex digit.
    const NameCase cases[] = {
        { juce::String::repeatedString("a", 120), true },
        { juce::String::repeatedString("a", 121), false },
        { juce::String::repeatedString(juce::CharPointer_UTF8("\xc3\xa9"), 119), true }, // characters, not bytes
        { "  Warm  ", true },
        { "", false },
        { "   ", false },
        { "con", false },
        { "Con", false },
        { "LPT9", false },
        { "nul", false },
        { "COM1", false },
        { "CON1", true },
        { "COM0", true },
        { "con.txt", false },
        { ".hidden", true },
        { "a..b", false },
        { "ends.", false },
        { ".", false },
        { "..", false },
        { "a/b", false },
        { "a\\b", false },
        { "a:b", false },
        { "a\tb", false },
        { "a\"b", false },
        { "a*b", false },
        { "a?b", false },
        { "a<b", false },
        { "a>b", false },
        { "a|b", false },
        { juce::CharPointer_UTF8("Gr\xc3\xbc\xc3\x9f"
                                 "e Warm 2"),
          true },
    };

    for (const auto& c : cases)
        EXPECT_EQ(PresetManager::isSafePresetName(c.name), c.safe) << c.name;
}

class PresetManagerTest : public SessionFixture
{
protected:
    // Builds the path without checking the name, so tests can also place files under names that a
    // save would refuse.
    juce::File presetFile(const juce::String& baseName) const
    {
        return userFolder().getChildFile(baseName + ".ulmospreset");
    }

    // The user folder does not exist until something creates it, so the parent is made first.
    void writeText(const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithText(text));
    }

    // A valid preset file with the given stored name and width.
    void writePreset(const juce::File& file, const juce::String& storedName, float width)
    {
        // Width is the one value given, and the writer fills in defaults for the rest. It acts as
        // a fingerprint: a test loads a preset and recognises the file by the width it finds.
        Dorveko::PresetDefinition definition;
        definition.name = storedName;
        definition.snapshot.values.push_back({ "width", width });
        ASSERT_TRUE(presets().writePresetFileAtomic(file, definition, true).succeeded);
    }

    // The same, written straight into the file, for names too long for the writer's temporary file.
    void writePresetDirectly(const juce::File& file, const juce::String& storedName, float width)
    {
        // The writer's temporary name is longer than the target's and can exceed the file system's
        // limit where the target itself fits. The preset is therefore written under a short name
        // outside the user folder, and its bytes are copied to the final path.
        const auto staging = presetFolder.sibling("staging.ulmospreset");
        writePreset(staging, storedName, width);
        juce::MemoryBlock content;
        ASSERT_TRUE(staging.loadFileAsData(content));
        ASSERT_TRUE(staging.deleteFile());
        file.getParentDirectory().createDirectory();
        // JUCE positions this stream at the end of an existing file, so the target has to be new
        // or the document would be appended to the old content.
        juce::FileOutputStream stream(file);
        ASSERT_TRUE(stream.openedOk()) << file.getFileName();
        ASSERT_TRUE(stream.write(content.getData(), content.getSize()));
    }

    // Takes the dirty flag as a parameter because it often is the point of the check: a failed
    // operation must not set or clear it.
    void expectActive(const juce::String& name, PresetSource source, bool dirty)
    {
        EXPECT_EQ(presets().activeMetadata.name, name);
        EXPECT_EQ(presets().activeMetadata.source, source);
        EXPECT_EQ(presets().activeMetadata.dirty.load(), dirty);
    }

    // Leaving out the file is a check of its own: the result must then carry an empty one, as it
    // does for names refused before a path was formed.
    void expectFailure(const Dorveko::PresetOperationResult& result, const juce::String& message,
                       const juce::File& file = {})
    {
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.message, message);
        EXPECT_EQ(result.file, file);
    }
};

TEST_F(PresetManagerTest, DefaultFolderIsUnderTheUserApplicationData)
{
    // An empty folder argument selects the standard location. The test just compares paths and
    // saves nothing there.
    UlmosAudioProcessor plain { juce::File() };
    const auto expected = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                              .getChildFile("DORVEKO STUDIO")
                              .getChildFile("ULMOS")
                              .getChildFile("Presets");
    EXPECT_EQ(plain.presetManager.getUserPresetsDirectory(), expected);
    EXPECT_EQ(presets().getUserPresetsDirectory(), userFolder());
    EXPECT_EQ(presets().fileExtension, juce::String(".ulmospreset"));
}

TEST_F(PresetManagerTest, SaveTrimsTheNameCreatesTheFolderAndActivatesTheUserPreset)
{
    // Listing presets must not create the folder as a side effect, which the next check confirms.
    EXPECT_TRUE(presets().listUserPresetNames().empty());
    EXPECT_FALSE(userFolder().exists());

    // The value changes before the counter is attached. This change marks the preset modified and
    // notifies listeners, and would otherwise be counted along with the save.
    setHostValue("width", 150.0f);
    SessionListenerCounter listeners { *processor };
    const auto result = presets().saveUserPreset("  Warm  ", false, "Me", "Notes");

    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(result.file, presetFile("Warm"));
    EXPECT_TRUE(presetFile("Warm").existsAsFile());
    expectActive("Warm", PresetSource::User, false);
    EXPECT_EQ(presets().activeFactoryIndex, -1);
    EXPECT_EQ(listeners.presetChanges.load(), 1);
    // A save writes a file and changes no parameter, so there is nothing to undo.
    EXPECT_FALSE(undo().undoManager.canUndo());

    Dorveko::PresetDefinition stored;
    ASSERT_TRUE(presets().validateAndParsePresetFile(presetFile("Warm"), stored).succeeded);
    EXPECT_EQ(stored.name, juce::String("Warm"));
    EXPECT_EQ(stored.author, juce::String("Me"));
    EXPECT_EQ(stored.description, juce::String("Notes"));
    // Index 7 is width, since the snapshot follows the parameter table.
    EXPECT_FLOAT_EQ(stored.snapshot.values[7].value, 150.0f);
}

TEST_F(PresetManagerTest, SavingOverAnExistingNameNeedsOverwrite)
{
    ASSERT_TRUE(presets().saveUserPreset("Warm", false, {}, {}).succeeded);
    // Makes a different, modified preset the active one. Had the refused save changed the active
    // name or cleared the dirty flag, the check after it would see it.
    presets().loadFactoryPreset(1);
    setHostValue("width", 10.0f);
    const auto before = presetFile("Warm").loadFileAsString();

    expectFailure(presets().saveUserPreset("Warm", false, {}, {}), "Preset file already exists.", presetFile("Warm"));
    expectActive("Mid Focus", PresetSource::Factory, true);
    EXPECT_EQ(presetFile("Warm").loadFileAsString(), before);

    ASSERT_TRUE(presets().saveUserPreset("Warm", true, {}, {}).succeeded);
    expectActive("Warm", PresetSource::User, false);
    // The first file was saved with the default width and this one with the values in use now, so
    // the text must differ.
    EXPECT_NE(presetFile("Warm").loadFileAsString(), before);
}

TEST_F(PresetManagerTest, UnsafeNamesAreRefusedBeforeAnyFileIsTouched)
{
    // Overwriting is allowed in the save below, so the refusal can come from the name alone. The
    // name "../escape" would otherwise lead out of the user folder.
    for (const auto& name :
         juce::StringArray { "", "con", "a/b", "../escape", "x.", juce::String::repeatedString("n", 121) })
    {
        SCOPED_TRACE(name);
        SessionListenerCounter listeners { *processor };
        expectFailure(presets().saveUserPreset(name, true, {}, {}), "Unsafe or invalid preset name.");
        expectFailure(presets().loadUserPreset(name), "Unsafe or invalid preset name.");
        expectFailure(presets().deleteUserPreset(name), "Unsafe or invalid preset name.");
        EXPECT_EQ(listeners.total(), 0);
        expectActive("Default", PresetSource::Default, false);
        // Stronger than an unchanged folder: the name is checked before the folder is even
        // created.
        EXPECT_FALSE(userFolder().exists());
    }
}

TEST_F(PresetManagerTest, UnwritableFolderGivesTheCreationErrorAndChangesNothing)
{
    const auto blocker = presetFolder.sibling("blocker");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    // The folder lies below a regular file and so cannot be created. The extension is passed
    // without its dot here, and the manager has to add it.
    Dorveko::PresetManager manager { processor->getParameterTree(),
                                     UlmosAudioProcessor::getParameterDescriptors(),
                                     "DORVEKO STUDIO",
                                     "ULMOS",
                                     "ulmospreset",
                                     blocker.getChildFile("Presets") };
    EXPECT_EQ(manager.fileExtension, juce::String(".ulmospreset"));

    const auto result = manager.saveUserPreset("Warm", false, {}, {});
    EXPECT_FALSE(result.succeeded);
    EXPECT_TRUE(result.message.startsWith("Failed to create preset directory: ")) << result.message;
    EXPECT_EQ(manager.activeMetadata.name, juce::String("Default"));
    // A folder that cannot exist gives an empty list and not an error.
    EXPECT_TRUE(manager.listUserPresetNames().empty());
    blocker.deleteFile();
}

TEST_F(PresetManagerTest, UserPresetsAreListedInNaturalOrderWithoutRegardToCase)
{
    // Natural order compares digit groups as numbers, so "Preset 2" comes before "Preset 10". The
    // lower-case "preset 11" is there to show that case does not split the list into two runs.
    writePreset(presetFile("Preset 10"), "Preset 10", 100);
    writePreset(presetFile("preset 11"), "preset 11", 100);
    writePreset(presetFile("Preset 2"), "Preset 2", 100);
    writePreset(userFolder().getChildFile("Loud.ULMOSPRESET"), "Loud", 100);
    writePreset(presetFile(".hidden"), ".hidden", 100);
    writeText(userFolder().getChildFile("notes.txt"), "x");
    // The manager lists the top level alone, so a preset in a subfolder does not appear.
    writePreset(userFolder().getChildFile("Sub").getChildFile("Deep.ulmospreset"), "Deep", 100);

    const std::vector<juce::String> expected { ".hidden", "Loud", "Preset 2", "Preset 10", "preset 11" };
    EXPECT_EQ(presets().listUserPresetNames(), expected);

    const auto entries = presets().getOrderedPresetEntries();
    // The six factory entries come first at indices 0 to 5, and the first of them carries the
    // source Default. User entries follow from index 6, so "Preset 2", the third of them, stands
    // at 8.
    ASSERT_EQ(entries.size(), 6u + expected.size());
    EXPECT_EQ(entries[0].source, PresetSource::Default);
    EXPECT_EQ(entries[5].source, PresetSource::Factory);
    EXPECT_EQ(entries[5].factoryIndex, 5);
    EXPECT_EQ(entries[6].source, PresetSource::User);
    EXPECT_EQ(entries[6].factoryIndex, -1);
    EXPECT_EQ(entries[8].name, juce::String("Preset 2"));
}

TEST_F(PresetManagerTest, LoadingAUserPresetIsOneUndoStepUnderItsStoredName)
{
    // The file name and the stored name differ on purpose. Loading goes by the file name, while
    // the active preset takes the name stored inside.
    writePreset(presetFile("FileName"), "Stored", 42.0f);
    SessionListenerCounter listeners { *processor };

    ASSERT_TRUE(presets().loadUserPreset(" FileName ").succeeded);
    expectActive("Stored", PresetSource::User, false);
    EXPECT_FLOAT_EQ(value("width"), 42.0f);
    EXPECT_EQ(presets().activeFactoryIndex, -1);
    // One notification for the whole load, however many parameters it changed.
    EXPECT_EQ(listeners.presetChanges.load(), 1);
    EXPECT_EQ(undo().undoManager.getUndoDescription(), juce::String("Load Preset"));

    // The only user entry is the last one: next wraps around.
    ASSERT_TRUE(presets().navigateNextPreset().succeeded);
    expectActive("Default", PresetSource::Default, false);
}

TEST_F(PresetManagerTest, MissingAndBrokenUserFilesGiveTheReadersMessage)
{
    expectFailure(presets().loadUserPreset("Nowhere"), "Preset file does not exist.", presetFile("Nowhere"));

    struct BrokenFile
    {
        const char* text;
        juce::String message;
    };
    const BrokenFile broken[] = {
        { "not xml at all", "Malformed or unrecognized preset XML format." },
        { "<Other formatVersion=\"1\"/>", "Malformed or unrecognized preset XML format." },
        { "<ULMOSPreset/>", "Preset missing formatVersion." },
        { "<ULMOSPreset formatVersion=\"2\"><Parameters/></ULMOSPreset>", "Unsupported preset formatVersion." },
        { "<ULMOSPreset formatVersion=\"1\"/>", "Preset missing Parameters element." },
        { "<ULMOSPreset formatVersion=\"1\"><Parameters/></ULMOSPreset>",
          "Incomplete preset: missing parameter 'mode'." },
    };

    setHostValue("width", 77.0f);
    // The host change marked the preset modified. Clearing the flag by hand gives the loop a known
    // state, so a failing load that touched the flag would be noticed.
    presets().activeMetadata.dirty.store(false);
    for (const auto& b : broken)
    {
        SCOPED_TRACE(b.text);
        writeText(presetFile("Broken"), b.text);
        SessionListenerCounter listeners { *processor };
        expectFailure(presets().loadUserPreset("Broken"), b.message, presetFile("Broken"));
        // Import takes the same reader as load and must report the same message and file, without
        // changing the value, the active preset or the undo history.
        expectFailure(presets().importPreset(presetFile("Broken")), b.message, presetFile("Broken"));
        EXPECT_FLOAT_EQ(value("width"), 77.0f);
        expectActive("Default", PresetSource::Default, false);
        EXPECT_FALSE(undo().undoManager.canUndo());
        EXPECT_EQ(listeners.total(), 0);
    }
}

TEST_F(PresetManagerTest, FactoryLoadsCheckTheIndexAndPickTheSource)
{
    // There are six factory presets, so -1 and 6 are the nearest indices on either side of the
    // valid range 0 to 5.
    expectFailure(presets().loadFactoryPreset(-1), "Invalid factory preset index.");
    expectFailure(presets().loadFactoryPreset(6), "Invalid factory preset index.");

    ASSERT_TRUE(presets().loadFactoryPreset(2).succeeded);
    expectActive("Side Focus", PresetSource::Factory, false);
    EXPECT_EQ(presets().activeFactoryIndex, 2);
    ASSERT_TRUE(presets().loadFactoryPreset(0).succeeded);
    expectActive("Default", PresetSource::Default, false);

    Dorveko::PresetManager manager { processor->getParameterTree(),
                                     UlmosAudioProcessor::getParameterDescriptors(),
                                     "DORVEKO STUDIO",
                                     "ULMOS",
                                     ".ulmospreset",
                                     userFolder() };
    auto factory = UlmosAudioProcessor::createFactoryPresets();
    // With the first preset's own source changed to Factory, loading index 0 reports Factory as
    // well. The source comes from the preset and not from its position. The emptied name shows the
    // fallback "Preset".
    factory[0].source = PresetSource::Factory;
    factory[0].name = "";
    manager.setFactoryPresets(std::move(factory));
    ASSERT_TRUE(manager.loadFactoryPreset(0).succeeded);
    EXPECT_EQ(manager.activeMetadata.source, PresetSource::Factory);
    EXPECT_EQ(manager.activeMetadata.name, juce::String("Preset"));
    EXPECT_EQ(manager.getOrderedPresetEntries().front().source, PresetSource::Factory);
}

TEST_F(PresetManagerTest, NextAndPreviousWrapAround)
{
    // Makes eight entries: factory presets at 0 to 5, Alpha at 6 and Beta at 7. From Default one
    // step forward gives index 1, then two steps back give 0 and 7. The last two steps back start
    // at 0 again and end at Alpha, whose width of 50 confirms the file.
    writePreset(presetFile("Alpha"), "Alpha", 50);
    writePreset(presetFile("Beta"), "Beta", 60);

    ASSERT_TRUE(presets().navigateNextPreset().succeeded);
    expectActive("Mid Focus", PresetSource::Factory, false);
    ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
    ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
    expectActive("Beta", PresetSource::User, false);
    ASSERT_TRUE(presets().navigateNextPreset().succeeded);
    expectActive("Default", PresetSource::Default, false);
    ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
    ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
    expectActive("Alpha", PresetSource::User, false);
    EXPECT_FLOAT_EQ(value("width"), 50.0f);
}

TEST_F(PresetManagerTest, NavigationSkipsBrokenFiles)
{
    writePreset(presetFile("A"), "A", 50);
    // A file that is listed, because listing does not look at the content, but that the reader
    // refuses. It sorts between two good ones, so both directions have to step over it.
    writeText(presetFile("B"), "<ULMOSPreset formatVersion=\"oops\"><Parameters/></ULMOSPreset>");
    writePreset(presetFile("C"), "C", 70);

    ASSERT_TRUE(presets().loadUserPreset("A").succeeded);
    ASSERT_TRUE(presets().navigateNextPreset().succeeded);
    expectActive("C", PresetSource::User, false);
    ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
    expectActive("A", PresetSource::User, false);
}

TEST_F(PresetManagerTest, NavigationWithNothingLoadable)
{
    // This manager has no factory presets set, so its entries come from the user folder alone,
    // which is still empty.
    Dorveko::PresetManager manager { processor->getParameterTree(),
                                     UlmosAudioProcessor::getParameterDescriptors(),
                                     "DORVEKO STUDIO",
                                     "ULMOS",
                                     ".ulmospreset",
                                     userFolder() };
    expectFailure(manager.navigateNextPreset(), "No presets available.");
    expectFailure(manager.navigatePreviousPreset(), "No presets available.");

    // Now there are entries, yet none can be read. The search has to end after trying them all,
    // with a message different from the one for an empty list.
    writeText(presetFile("Bad 1"), "junk");
    writeText(presetFile("Bad 2"), "<ULMOSPreset/>");
    setHostValue("width", 33.0f);
    expectFailure(manager.navigateNextPreset(), "No valid presets could be loaded.");
    expectFailure(manager.navigatePreviousPreset(), "No valid presets could be loaded.");
    // The second manager works on the same parameter tree as the processor, so a partly applied
    // candidate would show up in this value.
    EXPECT_FLOAT_EQ(value("width"), 33.0f);
    EXPECT_EQ(manager.activeMetadata.name, juce::String("Default"));
}

TEST_F(PresetManagerTest, DeletingTheActiveUserPresetMarksItModifiedAndNavigationStartsOver)
{
    writePreset(presetFile("Alpha"), "Alpha", 50);
    writePreset(presetFile("Warm"), "Warm", 60);
    ASSERT_TRUE(presets().loadUserPreset("Warm").succeeded);

    // Attached after the load so that just the notification of the delete is counted.
    SessionListenerCounter listeners { *processor };
    const auto result = presets().deleteUserPreset(" Warm ");
    ASSERT_TRUE(result.succeeded);
    EXPECT_EQ(result.file, presetFile("Warm"));
    EXPECT_FALSE(presetFile("Warm").exists());
    // The name stays active after its file is gone, but is marked modified because the current
    // values are no longer stored under it.
    expectActive("Warm", PresetSource::User, true);
    EXPECT_EQ(presets().activeMetadata.getDisplayName(), juce::String("Warm *"));
    EXPECT_EQ(listeners.presetChanges.load(), 1);

    expectFailure(presets().deleteUserPreset("Warm"), "Preset file does not exist.", presetFile("Warm"));

    // Without its file the active preset has no place in the list. Next then takes the first
    // entry, and previous, tried below, takes the last one, Alpha.
    ASSERT_TRUE(presets().navigateNextPreset().succeeded);
    expectActive("Default", PresetSource::Default, false);

    ASSERT_TRUE(presets().saveUserPreset("Warm", false, {}, {}).succeeded);
    ASSERT_TRUE(presets().deleteUserPreset("Warm").succeeded);
    ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
    expectActive("Alpha", PresetSource::User, false);
}

TEST_F(PresetManagerTest, DeletingAnotherPresetNotifiesButKeepsTheActiveOne)
{
    writePreset(presetFile("Warm"), "Warm", 60);
    if (juce::File::areFileNamesCaseSensitive())
        writePreset(presetFile("WARM"), "WARM", 61); // elsewhere "WARM" names the active preset's own file
    writePreset(presetFile("Other"), "Other", 62);
    ASSERT_TRUE(presets().loadUserPreset("Warm").succeeded);

    SessionListenerCounter listeners { *processor };
    ASSERT_TRUE(presets().deleteUserPreset("Other").succeeded);
    expectActive("Warm", PresetSource::User, false);
    EXPECT_EQ(listeners.presetChanges.load(), 1);

    // Where the folder tells case apart, the file spelled as typed is deleted and Warm's own file
    // stays. The active Warm is marked modified all the same, because names that differ in case
    // alone count as one preset.
    ASSERT_TRUE(presets().deleteUserPreset("WARM").succeeded);
    expectActive("Warm", PresetSource::User, true);
}

TEST_F(PresetManagerTest, WithAnImportedPresetNextLoadsTheFirstAndPreviousTheLast)
{
    // Lies beside the user folder and not inside it, so the imported preset never becomes an entry
    // of the list.
    const auto outside = presetFolder.sibling("import.ulmospreset");
    writePreset(outside, "From Outside", 120.0f);
    writePreset(presetFile("Zed"), "Zed", 10.0f);

    ASSERT_TRUE(presets().importPreset(outside).succeeded);
    expectActive("From Outside", PresetSource::Imported, false);
    EXPECT_EQ(presets().listUserPresetNames(), std::vector<juce::String> { "Zed" });
    // An imported preset has no position, so previous starts at the end of the list and next,
    // below, at its beginning.
    ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
    expectActive("Zed", PresetSource::User, false);

    ASSERT_TRUE(presets().importPreset(outside).succeeded);
    ASSERT_TRUE(presets().navigateNextPreset().succeeded);
    expectActive("Default", PresetSource::Default, false);
    outside.deleteFile();
}

TEST_F(PresetManagerTest, ImportIsOneUndoStepThatRestoresThePreviousPreset)
{
    const auto outside = presetFolder.sibling("import.ulmospreset");
    writePreset(outside, "From Outside", 120.0f);
    // Sets up a state with something to lose: a factory preset with width 130 and one value
    // changed by hand. The history is cleared next, so the import is the only step in it.
    presets().loadFactoryPreset(4);
    setHostValue("mid_pan", 12.0f); // modified
    undo().undoManager.clearUndoHistory();

    ASSERT_TRUE(presets().importPreset(outside).succeeded);
    EXPECT_FLOAT_EQ(value("width"), 120.0f);
    // The imported file was written with width alone, and the writer stored the default for
    // mid_pan. The load sets that too and does not keep the 12 from before.
    EXPECT_FLOAT_EQ(value("mid_pan"), 0.0f);
    EXPECT_EQ(undo().undoManager.getUndoDescription(), juce::String("Load Preset"));

    ASSERT_TRUE(undo().undoManager.undo());
    // Undo brings back the name, source and modified flag along with the values, so the preset
    // reads as modified again.
    expectActive("Width Control", PresetSource::Factory, true);
    EXPECT_FLOAT_EQ(value("width"), 130.0f);
    EXPECT_FLOAT_EQ(value("mid_pan"), 12.0f);
    EXPECT_FALSE(undo().undoManager.canUndo());
    outside.deleteFile();
}

// The target is what the user chose, and the written file is what comes of it. The given name may
// be empty or blank.
struct ExportCase
{
    const char* target;
    const char* name;
    const char* writtenFile;
    const char* storedName;
};

TEST_F(PresetManagerTest, ExportChoosesTheExtensionAndNameAndLeavesTheActivePresetAlone)
{
    // A foreign extension is replaced, and just the last one: "two.dots.xml" keeps "two.dots". The
    // right extension in another case is left as typed. When no usable name is given, the base
    // name of the file is stored instead.
    const ExportCase cases[] = {
        { "mix.txt", "Mix", "mix.ulmospreset", "Mix" },
        { "plain", "", "plain.ulmospreset", "plain" },
        { "Loud.ULMOSPRESET", "  ", "Loud.ULMOSPRESET", "Loud" },
        { "two.dots.xml", "Named", "two.dots.ulmospreset", "Named" },
    };

    const auto exportFolder = presetFolder.sibling("export");
    // Marks the active preset modified, so the loop can check that an export, unlike a save, does
    // not clear the flag.
    setHostValue("side_gain", -4.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target);
        SessionListenerCounter listeners { *processor };
        const auto result = presets().exportPreset(exportFolder.getChildFile(c.target), c.name, false, "A", "D");
        ASSERT_TRUE(result.succeeded) << result.message;
        EXPECT_EQ(result.file, exportFolder.getChildFile(c.writtenFile));

        Dorveko::PresetDefinition stored;
        ASSERT_TRUE(presets().validateAndParsePresetFile(result.file, stored).succeeded);
        EXPECT_EQ(stored.name, juce::String(c.storedName));
        // Index 2 is side_gain in the parameter table. The export stores the current values, not
        // those of the active preset.
        EXPECT_FLOAT_EQ(stored.snapshot.values[2].value, -4.0f);
        expectActive("Default", PresetSource::Default, true);
        EXPECT_EQ(listeners.total(), 0);
    }

    expectFailure(presets().exportPreset({}, "x", true, {}, {}), "Invalid export file path.");
    // The result names a.ulmospreset and not a.txt, so the extension has been settled before the
    // name is checked.
    expectFailure(presets().exportPreset(exportFolder.getChildFile("a.txt"), "con", true, {}, {}),
                  "Unsafe or invalid exported preset name.", exportFolder.getChildFile("a.ulmospreset"));
    // The first row already wrote this file. The comparison for an existing file uses the final
    // name, with the replaced extension.
    expectFailure(presets().exportPreset(exportFolder.getChildFile("mix.txt"), "Mix", false, {}, {}),
                  "Preset file already exists.", exportFolder.getChildFile("mix.ulmospreset"));
    EXPECT_EQ(presets().activeFactoryIndex, 0);
    exportFolder.deleteRecursively();
}

TEST_F(PresetManagerTest, OnlyTheFirstChangeOfACleanPresetNotifies)
{
    // Three changes and one notification: listeners hear of the step from unmodified to modified,
    // and later changes find the flag already set.
    SessionListenerCounter listeners { *processor };
    presets().markModifiedIfClean();
    presets().markModifiedIfClean();
    setHostValue("width", 3.0f);
    EXPECT_TRUE(presets().activeMetadata.dirty.load());
    EXPECT_EQ(listeners.presetChanges.load(), 1);
}

TEST_F(PresetManagerTest, RestoredMetadataResolvesTheFactoryIndex)
{
    // An index of -1 means that it is not known, as after restoring a session that stored the
    // name. The manager then looks the name up among the factory presets and finds 2.
    presets().setActiveMetadata({ "Side Focus", PresetSource::Factory, false }, -1);
    EXPECT_EQ(presets().activeFactoryIndex, 2);
    EXPECT_EQ(presets().resolveFactoryIndexFromMetadata(), 2);

    // No factory preset has this name, so the index held so far stays. Navigation can then still
    // go on from 2 to 3.
    presets().setActiveMetadata({ "Renamed", PresetSource::Factory, true }, -1);
    EXPECT_EQ(presets().activeFactoryIndex, 2); // the index held so far
    ASSERT_TRUE(presets().navigateNextPreset().succeeded);
    expectActive("Mono Compatibility", PresetSource::Factory, false);

    // For a user preset the index must be -1 even though a factory preset has the same name.
    presets().setActiveMetadata({ "Side Focus", PresetSource::User, false }, -1);
    EXPECT_EQ(presets().activeFactoryIndex, -1);
    // An index that is given counts as it is, with no check against the name.
    presets().setActiveMetadata({ "Anything", PresetSource::Factory, false }, 5);
    EXPECT_EQ(presets().activeFactoryIndex, 5);
}
// Files in the preset folder that are no presets: every road that reads a preset (load,
// import, navigation) refuses them with the reader's message, at once, and changes nothing.
TEST_F(PresetManagerTest, SpecialAndOversizedFilesAreRefusedWhereverPresetsAreRead)
{
    struct SpecialFile
    {
        const char* label;
        std::function<bool(const juce::File&)> make;
    };
    std::vector<SpecialFile> specials
    {
        { "file over 1 MiB",
          [](const juce::File& f) {
              // A valid preset followed by a comment that makes it too big.
              f.getParentDirectory().createDirectory();
              // Complete and valid on its own, with every parameter at its default, so the refusal
              // must come from the size and not from the content.
              juce::String text = "<ULMOSPreset formatVersion=\"1\"><Parameters>";
              for (const auto& d : UlmosAudioProcessor::getParameterDescriptors())
                  text << "<PARAM id=\"" << d.id << "\" value=\"" << d.defaultValue << "\"/>";
              // The comment alone holds 1048576 characters, so the file exceeds 1 MiB by the
              // length of everything around it.
              text << "</Parameters></ULMOSPreset><!--" << juce::String::repeatedString("x", 1 << 20) << "-->";
              return f.replaceWithText(text);
          } },
#if JUCE_LINUX || JUCE_MAC
            { "FIFO",
              [](const juce::File& f) {
                  return f.getParentDirectory().createDirectory().wasOk()
                         && ::mkfifo(f.getFullPathName().toRawUTF8(), 0600) == 0;
              } },
            { "link to /dev/zero", [](const juce::File& f) {
                 return f.getParentDirectory().createDirectory().wasOk()
                        && juce::File("/dev/zero").createSymbolicLink(f, true);
             } },
#endif
    };

    // A and C enclose the special file B, so navigation has to pass it once in each direction.
    writePreset(presetFile("A"), "A", 50);
    writePreset(presetFile("C"), "C", 70);
    for (const auto& special : specials)
    {
        SCOPED_TRACE(special.label);
        ASSERT_TRUE(special.make(presetFile("B")));
        // Each round starts from A with an empty history, whatever the round before left active.
        ASSERT_TRUE(presets().loadUserPreset("A").succeeded);
        undo().undoManager.clearUndoHistory();

        SessionListenerCounter listeners { *processor };
        const auto message = "Malformed or unrecognized preset XML format.";
        expectFailure(presets().loadUserPreset("B"), message, presetFile("B"));
        expectFailure(presets().importPreset(presetFile("B")), message, presetFile("B"));
        expectActive("A", PresetSource::User, false);
        EXPECT_FLOAT_EQ(value("width"), 50.0f);
        EXPECT_FALSE(undo().undoManager.canUndo());
        EXPECT_EQ(listeners.total(), 0);

        // Navigation treats the special file like a broken one and goes on to C, without waiting
        // on a FIFO or reading an endless device.
        ASSERT_TRUE(presets().navigateNextPreset().succeeded);
        expectActive("C", PresetSource::User, false);
        ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
        expectActive("A", PresetSource::User, false);
        // The path has to be free for the next kind: neither a FIFO nor a link can be made where a
        // file already exists.
        ASSERT_TRUE(presetFile("B").deleteFile());
    }
}

// A juce::String built from a plain char pointer expects ASCII, so texts with hex escapes have to
// be marked as UTF-8.
juce::String utf8(const char* text) { return juce::String(juce::CharPointer_UTF8(text)); }

juce::String fileNamesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*"))
        names.add(file.getFileName());
    // Case-sensitive, so capitals come before small letters. The expected strings below rely on
    // this, for example "Vocals.ulmospreset|vocal.ulmospreset".
    names.sort(false);
    return names.joinIntoString("|");
}

#if JUCE_WINDOWS
constexpr bool posixNamesOnly = false; // rows with names a Windows file system refuses are left out
#else
// Other systems accept characters such as a tab or "?" in file names, so the rows that need them
// run there.
constexpr bool posixNamesOnly = true;
#endif

// Pairs a file in the user folder with the name the list should show for it.
struct ListedFileCase
{
    juce::String fileName;
    const char* listedAs; // nullptr: never listed
    bool posixOnly;
};

TEST_F(PresetManagerTest, EveryListedFileLoadsAndNoUnloadableFileIsListed)
{
    // A file may be listed only if its name could also be typed. That leaves out an empty base
    // name, a leading space that trimming would remove, a trailing dot, control characters, device
    // names and names that are too long. The last two rows share one base name and differ in the
    // extension's case, so the list shows "Dup" twice.
    const ListedFileCase cases[] = {
        { "Plain.ulmospreset", "Plain", false },
        { "Loud.ULMOSPRESET", "Loud", false },
        { "Mixed.UlmosPreset", "Mixed", false },
        { ".hidden.ulmospreset", ".hidden", false },
        { "two.parts.ulmospreset", "two.parts", false },
        { ".ulmospreset", nullptr, false },
        { " Spaced.ulmospreset", nullptr, false },
        { "x..ulmospreset", nullptr, false },
        { juce::String::repeatedString(utf8("\xc3\xa9"), 119) + "a.ulmospreset", nullptr, false }, // 239 bytes
        { "Line\nBreak.ulmospreset", nullptr, true },
        { "Tab\tbed.ulmospreset", nullptr, true },
        { "con.ulmospreset", nullptr, true },
        { "What?.ulmospreset", nullptr, true },
        { "Dup.ulmospreset", "Dup", true },
        { "Dup.ULMOSPRESET", "Dup", true },
    };

    std::vector<juce::String> expectedNames;
    // Each file gets a width of its own, in steps of 5, which later tells which file was really
    // loaded.
    float width = 10.0f;
    std::map<juce::String, float> widthByFile;
    for (const auto& c : cases)
    {
        if (c.posixOnly && ! posixNamesOnly)
            continue;
        const auto file = userFolder().getChildFile(c.fileName);
        writePresetDirectly(file, "Stored " + juce::String(width), width);
        ASSERT_TRUE(file.existsAsFile()) << c.fileName;
        widthByFile[c.fileName] = width;
        width += 5.0f;
        if (c.listedAs != nullptr)
            expectedNames.push_back(c.listedAs);
    }
    // The same comparison as the manager's list. The two "Dup" strings are equal, so their order
    // after sorting does not matter.
    std::sort(expectedNames.begin(), expectedNames.end(),
              [](const juce::String& a, const juce::String& b) { return a.compareNatural(b, false) < 0; });
    EXPECT_EQ(presets().listUserPresetNames(), expectedNames);

    // Each entry loads its own file, from the menu and by navigation, and no entry is skipped.
    const auto entries = presets().getOrderedPresetEntries();
    // Goes through the entries and not the names, since two of them share a name and can be told
    // apart by their file alone.
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        if (entry.source != PresetSource::User)
            continue;
        SCOPED_TRACE(entry.file.getFileName());
        ASSERT_EQ(widthByFile.count(entry.file.getFileName()), 1u);
        const float expectedWidth = widthByFile[entry.file.getFileName()];

        ASSERT_TRUE(presets().loadPresetEntry(entry).succeeded);
        EXPECT_FLOAT_EQ(value("width"), expectedWidth);

        // Starts one entry earlier and steps forward, which must land exactly here. The index i -
        // 1 is valid because the factory entries come before every user entry.
        ASSERT_TRUE(presets().loadPresetEntry(entries[i - 1]).succeeded);
        ASSERT_TRUE(presets().navigateNextPreset().succeeded);
        EXPECT_FLOAT_EQ(value("width"), expectedWidth);
    }

    // By name, a file whose extension differs in case loads and deletes too.
    ASSERT_TRUE(presets().loadUserPreset("Loud").succeeded);
    // Just "Loud" was typed. The manager finds the file although its extension is in capitals, and
    // the delete below reports that real path.
    EXPECT_FLOAT_EQ(value("width"), widthByFile["Loud.ULMOSPRESET"]);
    const auto deleted = presets().deleteUserPreset("Loud");
    ASSERT_TRUE(deleted.succeeded);
    EXPECT_EQ(deleted.file, userFolder().getChildFile("Loud.ULMOSPRESET"));
    EXPECT_FALSE(deleted.file.exists());
}

#if JUCE_LINUX || JUCE_MAC
TEST_F(PresetManagerTest, ASaveKilledBeforeItsCommitLeavesNothingThatIsListed)
{
    writePreset(presetFile("Warm"), "Warm", 60.0f);
    const auto kept = presetFile("Warm").loadFileAsString();

    // The child process is killed by the file size limit at its first write into the
    // temporary file, which it has just created.
    const auto saveUnderASizeLimit = [this] {
        // A handler inherited from the parent, or an ignored signal, would let the write fail
        // quietly. The default action is needed for the child to be killed.
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit {};
        setrlimit(RLIMIT_CORE, &limit); // the signal would dump core
        // The zeroed limit allows not a single byte, so the temporary file can be created but its
        // first write raises the signal.
        setrlimit(RLIMIT_FSIZE, &limit);
        setHostValue("width", 5.0f);
        presets().saveUserPreset("Warm", true, {}, {});
        // Reached if the save was not killed. The exit code 0 then makes the expectation fail, and
        // _Exit ends the child without running destructors or exit handlers.
        std::_Exit(0);
    };
    // In this style the child is forked and runs the statement at once, with the fixture and its
    // folder as they are. The other style starts the test program anew.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(saveUnderASizeLimit(), testing::KilledBySignal(SIGXFSZ), "");

    const auto files = userFolder().findChildFiles(juce::File::findFiles, false, "*");
    // The second file proves that the save got as far as creating its temporary file. Without it
    // the test would show nothing about leftovers.
    ASSERT_EQ(files.size(), 2) << fileNamesIn(userFolder()); // the preset and the left-over temporary
    EXPECT_EQ(presets().listUserPresetNames(), std::vector<juce::String> { "Warm" });
    EXPECT_EQ(presetFile("Warm").loadFileAsString(), kept);

    // Starts at Default and wraps to the last entry, which must be Warm. One more step back
    // reaches the last factory preset, so nothing else stands between them.
    ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
    expectActive("Warm", PresetSource::User, false);
    ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
    expectActive("M/S Encode Clean", PresetSource::Factory, false);
}
#endif

// The label is needed because the names themselves are too long to read in a failure message.
struct LongNameCase
{
    const char* what;
    juce::String name;
    bool safe;
};

TEST_F(PresetManagerTest, EveryNameTheCheckAcceptsSavesAndLoads)
{
    const auto e = utf8("\xc3\xa9");             // 2 bytes
    const auto han = utf8("\xe9\x9f\xb3");       // 3 bytes
    const auto emoji = utf8("\xf0\x9f\x98\x80"); // 4 bytes, 2 UTF-16 units
    // Two limits apply, 120 characters and 238 bytes of UTF-8. For example, 119 two-byte letters
    // take 238 bytes and pass, and one more ASCII letter makes 239 and fails; 59 emoji with two
    // letters also come to 238. A temporary name adds 17 characters, such as "~7ffffff10a1b.tmp",
    // and 238 plus 17 is 255, the usual limit for a file name on Linux.
    const LongNameCase cases[] = {
        { "120 ASCII", juce::String::repeatedString("a", 120), true },
        { "119 two-byte", juce::String::repeatedString(e, 119), true },
        { "118 two-byte and 2 ASCII", juce::String::repeatedString(e, 118) + "ab", true },
        { "118 two-byte", juce::String::repeatedString(e, 118), true },
        { "120 two-byte", juce::String::repeatedString(e, 120), false },
        { "119 two-byte and 1 ASCII", juce::String::repeatedString(e, 119) + "a", false },
        { "79 three-byte and 1 ASCII", juce::String::repeatedString(han, 79) + "a", true },
        { "80 three-byte", juce::String::repeatedString(han, 80), false },
        { "59 emoji and 2 ASCII", juce::String::repeatedString(emoji, 59) + "ab", true },
        { "59 emoji and 3 ASCII", juce::String::repeatedString(emoji, 59) + "abc", false },
        { "60 emoji", juce::String::repeatedString(emoji, 60), false },
        { "120 emoji", juce::String::repeatedString(emoji, 120), false },
        { "119 two-byte inside spaces", "  " + juce::String::repeatedString(e, 119) + "  ", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starts each row without a folder, so the checks below see the one file of this row, or
        // no folder at all after a refusal.
        userFolder().deleteRecursively();
        EXPECT_EQ(PresetManager::isSafePresetName(c.name), c.safe);

        const auto saved = presets().saveUserPreset(c.name, false, {}, {});
        if (! c.safe)
        {
            expectFailure(saved, "Unsafe or invalid preset name.");
            EXPECT_FALSE(userFolder().exists());
            continue;
        }

        ASSERT_TRUE(saved.succeeded) << saved.message;
        EXPECT_EQ(fileNamesIn(userFolder()), c.name.trim() + ".ulmospreset");
        EXPECT_EQ(presets().listUserPresetNames(), std::vector<juce::String> { c.name.trim() });
        // Makes another preset active in between. Otherwise the save would already have set the
        // name that is expected after the load.
        ASSERT_TRUE(presets().loadFactoryPreset(0).succeeded);
        ASSERT_TRUE(presets().loadUserPreset(c.name).succeeded);
        expectActive(c.name.trim(), PresetSource::User, false);
    }
}

// Describes a folder before and after an overwrite. The files are full names because the
// extension's case varies too.
struct CaseVariantCase
{
    const char* what;
    juce::StringArray existing;
    juce::String typed;
    juce::String remaining; // the folder's files afterwards, as fileNamesIn lists them
    bool posixOnly;
};

TEST_F(PresetManagerTest, OverwritingANameThatDiffersInCaseLeavesOneFileSpelledAsTyped)
{
    // After an overwrite a single spelling may be left, the typed one. "Vocals" shows that the
    // whole base name has to match and not just its beginning. Several variants side by side need
    // a folder that tells case apart.
    const CaseVariantCase cases[] = {
        { "same spelling", { "vocal.ulmospreset" }, "vocal", "vocal.ulmospreset", false },
        { "name in other case", { "Vocal.ulmospreset" }, "vocal", "vocal.ulmospreset", false },
        { "name and extension in other case", { "VOCAL.ULMOSPRESET" }, "Vocal", "Vocal.ulmospreset", false },
        { "longer name untouched",
          { "Vocal.ulmospreset", "Vocals.ulmospreset" },
          "vocal",
          "Vocals.ulmospreset|vocal.ulmospreset",
          false },
        { "several variants",
          { "Vocal.ulmospreset", "VOCAL.ulmospreset", "vocal.ULMOSPRESET" },
          "vOcal",
          "vOcal.ulmospreset",
          true },
    };

    for (const auto& c : cases)
    {
        if (c.posixOnly && ! posixNamesOnly)
            continue;
        SCOPED_TRACE(c.what);
        userFolder().deleteRecursively();
        for (const auto& name : c.existing)
            writePreset(userFolder().getChildFile(name), "Old", 20.0f);
        const auto before = fileNamesIn(userFolder());
        setHostValue("width", 90.0f);

        // A different spelling counts as existing, and the reported path is the one the save would
        // have written, not the one found on disk.
        expectFailure(presets().saveUserPreset(c.typed, false, {}, {}), "Preset file already exists.",
                      presetFile(c.typed));
        EXPECT_EQ(fileNamesIn(userFolder()), before);

        const auto saved = presets().saveUserPreset(c.typed, true, {}, {});
        ASSERT_TRUE(saved.succeeded) << saved.message;
        EXPECT_EQ(saved.file, presetFile(c.typed));
        // The old spellings must be gone even where the file system would have kept the old name
        // when writing to the same file.
        EXPECT_EQ(fileNamesIn(userFolder()), c.remaining);
        expectActive(c.typed, PresetSource::User, false);

        Dorveko::PresetDefinition stored;
        ASSERT_TRUE(presets().validateAndParsePresetFile(presetFile(c.typed), stored).succeeded);
        EXPECT_EQ(stored.name, c.typed);
        // Index 7 is width. The 90 set above, and not the 20 of the old files, shows that the new
        // content was kept when the variants were removed.
        EXPECT_FLOAT_EQ(stored.snapshot.values[7].value, 90.0f);
    }
}

struct StoredNameCase
{
    const char* baseName;
    const char* storedName;
};

TEST_F(PresetManagerTest, NavigationStepsFromTheActiveFileWhateverNameItStores)
{
    // The names stored in the files are chosen to mislead: a navigation that looked up the active
    // name in the list would jump to a wrong place, or find two matches for "B".
    const StoredNameCase cases[] = {
        { "A", "Zulu" },                   // sorts after every file name
        { "B", "B" },    { "C", "Alpha" }, // sorts before every file name
        { "D", "" },                       // active as "Preset"
        { "E", "B" },                      // the stored name of another file's entry
    };
    std::map<juce::String, float> widthByFile;
    float width = 10.0f;
    for (const auto& c : cases)
    {
        writePreset(presetFile(c.baseName), c.storedName, width);
        widthByFile[presetFile(c.baseName).getFileName()] = width;
        width += 10.0f;
    }

    // Read once, before any step, and used as the reference: six factory entries and the five
    // files.
    const auto entries = presets().getOrderedPresetEntries();
    const int count = static_cast<int>(entries.size());
    // Brings any step count into the range of indices, negative ones too: with 11 entries, -1
    // becomes 10 and 12 becomes 1. User entries are recognised by their width, because the active
    // name is the stored one and can repeat.
    const auto expectAt = [&](int index) {
        const auto& entry = entries[static_cast<size_t>((index % count + count) % count)];
        SCOPED_TRACE(entry.name);
        if (entry.source == PresetSource::User)
        {
            EXPECT_EQ(presets().activeMetadata.source, PresetSource::User);
            EXPECT_FLOAT_EQ(value("width"), widthByFile[entry.file.getFileName()]);
        }
        else
        {
            EXPECT_EQ(presets().activeMetadata.name, entry.name);
        }
    };

    for (const int step : { 1, -1 })
    {
        SCOPED_TRACE(step);
        ASSERT_TRUE(presets().loadFactoryPreset(0).succeeded);
        // Goes round the list twice, so both ends are crossed and a position that drifted in the
        // first round would show in the second.
        for (int k = 1; k <= 2 * count; ++k)
        {
            ASSERT_TRUE((step > 0 ? presets().navigateNextPreset() : presets().navigatePreviousPreset()).succeeded);
            expectAt(step * k);
        }
    }

    // The same from a save: the saved file is the position.
    ASSERT_TRUE(presets().loadPresetEntry(entries[6]).succeeded);
    // Entry 6 is file A. Saving its values as B moves the position to index 7, so next must give
    // 8, file C. Had the position stayed at A, next would have stopped at B.
    ASSERT_TRUE(presets().saveUserPreset("B", true, {}, {}).succeeded);
    ASSERT_TRUE(presets().navigateNextPreset().succeeded);
    expectAt(8);
}

#if JUCE_LINUX
// Takes from this thread the power to read any file whatever its permissions, which a
// test run as root has, so that a file without read permission is unreadable here too.
class ScopedWithoutReadOverride
{
public:
    ScopedWithoutReadOverride()
    {
        // Version 3 of this interface describes the capabilities in two blocks of 32 bits, hence
        // the two-element arrays. The process id in the header stays 0, which means the calling
        // thread.
        header.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
        // Clears the two bits in the effective set and leaves the permitted set alone. A thread
        // may take back whatever is still permitted, so the destructor can undo this.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // Remembers whether the change took place. If either call failed, the destructor has
        // nothing to put back.
        restore = syscall(SYS_capset, &header, reduced) == 0;
    }

    ~ScopedWithoutReadOverride()
    {
        if (restore)
            syscall(SYS_capset, &header, saved);
    }

private:
    __user_cap_header_struct header {};
    __user_cap_data_struct saved[2] {};
    bool restore = false;
};
#endif

// An empty load message stands for a load that succeeds.
struct HostileEntryCase
{
    const char* fileName;
    std::function<bool(const juce::File&)> make; // the entry, given its path
    const char* loadMessage;                     // listed with this result of loading; nullptr: not listed
};

TEST_F(PresetManagerTest, AHostileFolderListsOnlyWhatTheReaderReads)
{
    const auto valid = presetFolder.sibling("valid.ulmospreset");
    writePreset(valid, "Valid", 55.0f);
    const auto copyOfValid = [&valid](const juce::File& f) { return valid.copyFileTo(f); };
    // Needs a name of its own: the table stores the raw pointer into this string, which is valid
    // as long as the string lives and is not changed.
    const juce::String malformed = "Malformed or unrecognized preset XML format.";

    // An entry is listed if it can be opened and is a regular file within the size limit, directly
    // or through a link. Its content is not examined, so the garbled file is listed and explains
    // itself when loaded. The big one is one byte over 1 MiB.
    std::vector<HostileEntryCase> cases
    {
        { "Plain.ulmospreset", copyOfValid, "" },
            { "Garbled.ulmospreset", [](const juce::File& f) { return f.replaceWithText("<ULMOSPreset"); },
              malformed.toRawUTF8() },
            { "Big.ulmospreset",
              [](const juce::File& f) { return f.replaceWithText(juce::String::repeatedString(" ", (1 << 20) + 1)); },
              nullptr },
            { "Folder.ulmospreset", [](const juce::File& f) { return f.createDirectory().wasOk(); }, nullptr },
#if JUCE_LINUX || JUCE_MAC
            { "Fifo.ulmospreset",
              [](const juce::File& f) { return ::mkfifo(f.getFullPathName().toRawUTF8(), 0600) == 0; }, nullptr },
            { "Zero.ulmospreset",
              [](const juce::File& f) { return juce::File("/dev/zero").createSymbolicLink(f, true); }, nullptr },
            { "Null.ulmospreset",
              [](const juce::File& f) { return juce::File("/dev/null").createSymbolicLink(f, true); }, nullptr },
            { "Loop.ulmospreset", [](const juce::File& f) { return f.createSymbolicLink(f, true); }, nullptr },
            { "Dangling.ulmospreset",
              [](const juce::File& f) { return f.getSiblingFile("nowhere").createSymbolicLink(f, true); }, nullptr },
            { "Linked.ulmospreset", [&valid](const juce::File& f) { return valid.createSymbolicLink(f, true); }, "" },
            { "LinkedFolder.ulmospreset",
              [](const juce::File& f) {
                  return f.getParentDirectory().getParentDirectory().createSymbolicLink(f, true);
              },
              nullptr },
            { "Unreadable.ulmospreset",
              [&valid](const juce::File& f) {
                  return valid.copyFileTo(f) && ::chmod(f.getFullPathName().toRawUTF8(), 0) == 0;
              },
              nullptr },
#endif
    };

    // Created up front, since the functions in the table place their entry without making the
    // folder.
    ASSERT_TRUE(userFolder().createDirectory().wasOk());
    std::vector<juce::String> expectedNames;
    for (const auto& c : cases)
    {
        ASSERT_TRUE(c.make(userFolder().getChildFile(c.fileName))) << c.fileName;
        if (c.loadMessage != nullptr)
            expectedNames.push_back(juce::String(c.fileName).upToFirstOccurrenceOf(".", false, false));
    }
    std::sort(expectedNames.begin(), expectedNames.end(),
              [](const juce::String& a, const juce::String& b) { return a.compareNatural(b, false) < 0; });

#if JUCE_LINUX
    // Comes after all entries are made and stays in force to the end of the test, so both listing
    // and loading run without the privilege.
    ScopedWithoutReadOverride asAUser;
    // Confirms that the file really cannot be opened now. If it still could, it would rightly be
    // listed, and the row would fail for a reason hard to see.
    ASSERT_FALSE(juce::FileInputStream(userFolder().getChildFile("Unreadable.ulmospreset")).openedOk());
#endif
    EXPECT_EQ(presets().listUserPresetNames(), expectedNames);

    // Each listed entry loads, or names what is wrong with its content.
    for (const auto& c : cases)
    {
        if (c.loadMessage == nullptr)
            continue;
        SCOPED_TRACE(c.fileName);
        const auto name = juce::String(c.fileName).upToFirstOccurrenceOf(".", false, false);
        const auto loaded = presets().loadUserPreset(name);
        // Compares the message first, so that a listed entry which fails to load must say exactly
        // what the table expects.
        EXPECT_EQ(loaded.message, juce::String(c.loadMessage));
        if (loaded.succeeded)
        {
            EXPECT_FLOAT_EQ(value("width"), 55.0f);
        }
    }
#if JUCE_LINUX || JUCE_MAC
    ::chmod(userFolder().getChildFile("Unreadable.ulmospreset").getFullPathName().toRawUTF8(), 0600);
#endif
}

// Typed is what a user enters; meant is the file that has to be picked for it.
struct CaseRuleCase
{
    const char* what;
    juce::StringArray existing; // base names, each saved with its own width
    juce::String typed;
    juce::String meant; // the existing file that load and delete take
    bool posixOnly;
};

// Names that differ only in letter case name one preset, for save, load, delete and
// navigation alike, on a folder that tells them apart as on one that does not.
TEST_F(PresetManagerTest, NamesThatDifferOnlyInCaseAreOnePresetForEveryOperation)
{
    // A file spelled exactly as typed wins. Otherwise the first in order is taken: of CaSe, case
    // and CASE that is CASE, as capitals sort first. Spaces around the typed name are dropped, and
    // "CaSes" is a different name.
    const CaseRuleCase cases[] = {
        { "same spelling", { "CaSe" }, "CaSe", "CaSe", false },
        { "other case", { "CaSe" }, "CASE", "CaSe", false },
        { "lower case typed", { "CaSe" }, "  case ", "CaSe", false },
        { "the spelling typed wins", { "CASE", "CaSe", "case" }, "CaSe", "CaSe", true },
        { "else the first in order", { "CaSe", "case", "CASE" }, "cAsE", "CASE", true },
        { "a longer name is another", { "CaSes", "CaSe" }, "CASE", "CaSe", false },
    };

    for (const auto& c : cases)
    {
        if (c.posixOnly && ! posixNamesOnly)
            continue;
        SCOPED_TRACE(c.what);
        userFolder().deleteRecursively();
        std::map<juce::String, float> widthByName;
        float width = 10.0f;
        for (const auto& name : c.existing)
        {
            // Stores the file name as the preset name too, so the active name after a load shows
            // which spelling was picked.
            writePreset(presetFile(name), name, width);
            widthByName[name] = width;
            width += 10.0f;
        }
        const auto before = fileNamesIn(userFolder());

        // An existing spelling blocks the save, and the path reported is the typed one after
        // trimming.
        expectFailure(presets().saveUserPreset(c.typed, false, {}, {}), "Preset file already exists.",
                      presetFile(c.typed.trim()));
        EXPECT_EQ(fileNamesIn(userFolder()), before);

        const auto loaded = presets().loadUserPreset(c.typed);
        ASSERT_TRUE(loaded.succeeded) << loaded.message;
        expectActive(c.meant, PresetSource::User, false);
        EXPECT_FLOAT_EQ(value("width"), widthByName[c.meant]);

        const auto deleted = presets().deleteUserPreset(c.typed);
        ASSERT_TRUE(deleted.succeeded) << deleted.message;
        // Compared without case, so the path may carry either spelling; the next check makes sure
        // that the file meant is gone.
        EXPECT_TRUE(deleted.file.getFileName().equalsIgnoreCase(c.meant + ".ulmospreset"));
        EXPECT_FALSE(presetFile(c.meant).exists());
        // Exactly one file fewer: the other spellings must survive the delete.
        EXPECT_EQ(presets().listUserPresetNames().size(), static_cast<size_t>(c.existing.size() - 1));
    }
}

TEST_F(PresetManagerTest, NavigationFindsARestoredUserPresetWhoseNameDiffersInCase)
{
    writePreset(presetFile("Alpha"), "Alpha", 10.0f);
    writePreset(presetFile("CaSe"), "CaSe", 20.0f);
    writePreset(presetFile("Zulu"), "Zulu", 30.0f);

    for (const int step : { 1, -1 })
    {
        SCOPED_TRACE(step);
        // Restored metadata has a name but no file, so the position has to be found by name. It is
        // "case" here and "CaSe" on disk; without a match, next would give the first entry and not
        // Zulu.
        presets().setActiveMetadata({ "case", PresetSource::User, false }, -1);
        ASSERT_TRUE((step > 0 ? presets().navigateNextPreset() : presets().navigatePreviousPreset()).succeeded);
        expectActive(step > 0 ? "Zulu" : "Alpha", PresetSource::User, false);
    }
}

TEST(PresetNames, WindowsDeviceNamesAreRefusedWhateverFollowsTheFirstDot)
{
    // What counts is the part before the first dot without its trailing spaces: "Aux .txt" comes
    // down to "Aux". The superscript digits one to three count as device numbers like 1 to 3, and
    // superscript four does not. A space inside, another digit or a leading character makes it an
    // ordinary name. One literal is split so that the 0 is not read as part of the hex escape.
    const NameCase cases[] = {
        { "CON.txt", false },
        { "con.tar.gz", false },
        { "PRN.tar.gz", false },
        { "Aux .txt", false },
        { "nul   .x", false },
        { "CONIN$", false },
        { "conout$.log", false },
        { "Com1.ulmospreset", false },
        { "lpt9.a.b", false },
        { utf8("COM\xc2\xb9"), false },
        { utf8("com\xc2\xb2.txt"), false },
        { utf8("LPT\xc2\xb3"), false },
        { utf8("lpt\xc2\xb9 .x"), false },
        { "COM0", true },
        { "LPT0.txt", true },
        { "CON1", true },
        { "CONSOLE", true },
        { "COM10", true },
        { "CONIN", true },
        { "xCON.txt", true },
        { "C ON.txt", true },
        { ".CON", true },
        { "Warm.CON", true },
        { utf8("COM\xc2\xb9"
               "0"),
          true },
        { utf8("COM\xe2\x81\xb4"), true }, // superscript four
    };

    for (const auto& c : cases)
        EXPECT_EQ(PresetManager::isSafePresetName(c.name), c.safe) << c.name;
}

TEST_F(PresetManagerTest, DeviceNamesAreRefusedBySaveLoadAndDeleteAndNeverListed)
{
    const juce::String names[] = { "CON.txt", "prn.tar.gz", "Aux .x", "CONOUT$", utf8("COM\xc2\xb2.a") };
    for (const auto& name : names)
    {
        SCOPED_TRACE(name);
        expectFailure(presets().saveUserPreset(name, true, {}, {}), "Unsafe or invalid preset name.");
        expectFailure(presets().loadUserPreset(name), "Unsafe or invalid preset name.");
        expectFailure(presets().deleteUserPreset(name), "Unsafe or invalid preset name.");
        // The target path is a valid one, so the refusal is due to the preset name that would be
        // stored inside.
        expectFailure(presets().exportPreset(presetFolder.sibling("out.ulmospreset"), name, true, {}, {}),
                      "Unsafe or invalid exported preset name.", presetFolder.sibling("out.ulmospreset"));
        // Checked for every name, after all four operations: none of them may have created the
        // user folder.
        EXPECT_FALSE(userFolder().exists());
    }

#if ! JUCE_WINDOWS
    // The files are placed past the name check, as another program might do. They hold valid
    // presets, so their names alone keep them out of the list.
    for (const auto& name : names)
        writePresetDirectly(presetFile(name), name, 50.0f);
    EXPECT_TRUE(presets().listUserPresetNames().empty());
#endif
}

// Gives the id in 32 bits on either platform, which fits the eight hex digits of a temporary name.
juce::uint32 thisProcessId()
{
#if JUCE_WINDOWS
    return static_cast<juce::uint32>(GetCurrentProcessId());
#else
    return static_cast<juce::uint32>(::getpid());
#endif
}

// toHexString gives no leading zeros, so 0x1a2b at eight digits needs padding to "00001a2b".
// Widening to 64 bits first keeps a large id from turning negative.
juce::String hex(juce::uint32 number, int digits)
{
    return juce::String::toHexString(static_cast<juce::int64>(number)).paddedLeft('0', digits);
}

// No process has this id: Linux ids stay below 2^22, Windows ids are multiples of four.
constexpr juce::uint32 goneProcessId = 0x7ffffff1;

// Both properties matter together: the shape of the name alone does not decide whether a file
// goes.
struct TemporaryCase
{
    const char* what;
    juce::String fileName;
    bool old;     // last written two hours ago, else just now
    bool removed; // by the next scan or save
};

TEST_F(PresetManagerTest, StaleTemporaryFilesOfGoneWritersAreRemovedAndNothingElse)
{
    const auto gone = hex(goneProcessId, 8);
    const auto self = hex(thisProcessId(), 8);
    // A writer's temporary file is named with a stem, "~", eight lower-case hex digits of its
    // process id, four more digits and ".tmp". It goes only if the name fits exactly, the process
    // is gone and the file is old. The last "~" counts, as the stem "a~b.c" shows. A second shape,
    // a stem with "_temp" and eight digits, carries no process id and goes by age. Everything else
    // stays, whatever its age.
    std::vector<TemporaryCase> cases {
        { "gone writer, old", "Warm~" + gone + "0a1b.tmp", true, true },
        { "gone writer, odd stem", "a~b.c~" + gone + "ffff.tmp", true, true },
        { "gone writer, just written", "Warm~" + gone + "0a1c.tmp", false, false },
        { "live writer, old", "Warm~" + self + "0a1d.tmp", true, false },
        { "upper-case digits", "Warm~" + gone.toUpperCase() + "0A1E.tmp", true, false },
        { "short random part", "Warm~" + gone + "0a1.tmp", true, false },
        { "no marker", "Warm" + gone + "0a1f.tmp", true, false },
        { "other extension", "Warm~" + gone + "0a20.txt", true, false },
        { "process id zero", "Warm~000000000a21.tmp", true, false },
        { "a user's file", "notes.tmp", true, false },
        { "a preset", "Warm.ulmospreset", true, false },
        { "earlier release, old", "Warm_temp0a1b2c3d.tmp", true, true },
        { "earlier release, just written", "Warm_temp0a1b2c3e.tmp", false, false },
        { "earlier release, short number", "Warm_temp0a1b2c3.tmp", true, false },
        { "earlier release, upper-case digits", "Warm_temp0A1B2C4D.tmp", true, false },
        { "earlier release, no stem", "_temp0a1b2c3f.tmp", true, false },
    };
#if JUCE_LINUX || JUCE_MAC
    // The parent of this process is certainly running, so its file must stay although it was not
    // written by this process.
    cases.push_back({ "live writer of another process, old",
                      "Warm~" + hex(static_cast<juce::uint32>(::getppid()), 8) + "0a22.tmp", true, false });

    // A writer that really ran and is gone.
    const auto child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        std::_Exit(0);
    // Waiting also releases the id. Until then an ended child remains as a zombie, and its process
    // id still counts as existing.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    cases.push_back(
        { "exited child, old", "Cold~" + hex(static_cast<juce::uint32>(child), 8) + "0a23.tmp", true, true });
#endif

    const auto twoHoursAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours(2);
    // Either operation does the cleaning, so the whole table is laid out afresh for each of them.
    for (const auto& trigger : { "list", "save" })
    {
        SCOPED_TRACE(trigger);
        userFolder().deleteRecursively();
        for (const auto& c : cases)
        {
            const auto file = userFolder().getChildFile(c.fileName);
            // The modification time has to be set after this, since writing the file sets it to
            // now.
            writeText(file, "partial");
            if (c.old)
            {
                ASSERT_TRUE(file.setLastModificationTime(twoHoursAgo)) << c.what;
            }
        }

        // Made into a juce::String first, because comparing two plain char pointers would compare
        // addresses and not text.
        if (juce::String(trigger) == "list")
            presets().listUserPresetNames();
        else
            ASSERT_TRUE(presets().saveUserPreset("Other", true, {}, {}).succeeded);

        // The save used the name "Other", so the preset in the table is not overwritten and its
        // survival is a result of the cleaning rule.
        for (const auto& c : cases)
            EXPECT_EQ(userFolder().getChildFile(c.fileName).exists(), ! c.removed) << c.what;
    }
}

#if JUCE_LINUX || JUCE_MAC
TEST_F(PresetManagerTest, TheTemporaryFileOfAKilledSaveIsRemovedOnceItIsOld)
{
    writePreset(presetFile("Warm"), "Warm", 60.0f);
    // Kills the child at its first written byte, so a real temporary file with the real naming is
    // left behind instead of one invented by the test.
    const auto saveUnderASizeLimit = [this] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit {};
        setrlimit(RLIMIT_CORE, &limit);
        setrlimit(RLIMIT_FSIZE, &limit);
        presets().saveUserPreset("Warm", true, {}, {});
        std::_Exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(saveUnderASizeLimit(), testing::KilledBySignal(SIGXFSZ), "");

    const auto leftOver = userFolder().findChildFiles(juce::File::findFiles, false, "*.tmp");
    ASSERT_EQ(leftOver.size(), 1) << fileNamesIn(userFolder());
    // The writer is gone, but the file was written a moment ago. Age is a condition of its own, so
    // this scan has to leave the file.
    presets().listUserPresetNames();
    ASSERT_TRUE(leftOver[0].existsAsFile()); // too young to be judged

    // Sets the age by hand instead of waiting. The name and the process have not changed, so the
    // next scan differs in the age alone.
    ASSERT_TRUE(leftOver[0].setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(2)));
    EXPECT_EQ(presets().listUserPresetNames(), std::vector<juce::String> { "Warm" });
    EXPECT_EQ(fileNamesIn(userFolder()), "Warm.ulmospreset");
}
#endif

// Throws std::bad_alloc, as an allocation that fails would, from the n-th parameter change
// the host hears of or the n-th notification of the preset manager's listeners.
class FailingListener : public juce::AudioProcessorListener, public PresetManager::Listener
{
public:
    // Registers in both places, so one counter runs through the parameter changes and the preset
    // notifications in the order in which they happen.
    FailingListener(UlmosAudioProcessor& p) : processor(p)
    {
        processor.addListener(this);
        processor.presetManager.listeners.add(this);
    }

    // Has to take itself off both lists, since the processor outlives it and would call a
    // destroyed object.
    ~FailingListener() override
    {
        processor.presetManager.listeners.remove(this);
        processor.removeListener(this);
    }

    // With `always`, every call from the n-th on throws.
    void failAt(int call, bool always = false)
    {
        // Starts counting anew, so the number given refers to the calls made from here on.
        calls = 0;
        failingCall = call;
        keepFailing = always;
        failed = false;
    }

    // Switches the throwing off but keeps the failed flag, which the tests read afterwards.
    void stop() { failingCall = 0; }

    bool failed = false;

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { count(); }
    // Deliberately not counted. The n-th call would otherwise no longer match the n-th parameter
    // change.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void onPresetStateChanged() override { count(); }

private:
    // Zero means switched off. With failingCall 2, the first call passes, the second throws and
    // the third passes again, unless keepFailing is set.
    void count()
    {
        ++calls;
        if (failingCall > 0 && (calls == failingCall || (keepFailing && calls > failingCall)))
        {
            // Set before the throw, so the test can tell a failure that was swallowed from one
            // that never happened.
            failed = true;
            throw std::bad_alloc();
        }
    }

    UlmosAudioProcessor& processor;
    int calls = 0;
    int failingCall = 0;
    bool keepFailing = false;
};

// Holds all that a failed operation must leave alone, so a test compares two pictures instead of
// many single values.
struct SessionPicture
{
    std::vector<float> values;
    juce::String name;
    PresetSource source;
    bool dirty;
    int factoryIndex;
    juce::String undoDescription;
    juce::String files;

    // Floats are compared exactly: restoring a value approximately is not enough.
    bool operator==(const SessionPicture& o) const
    {
        return values == o.values && name == o.name && source == o.source && dirty == o.dirty
               && factoryIndex == o.factoryIndex && undoDescription == o.undoDescription && files == o.files;
    }
};

// Takes the manager as an argument, so the same loop can run loads of different kinds.
struct FailingOperationCase
{
    const char* what;
    std::function<Dorveko::PresetOperationResult(PresetManager&)> run;
};

class PresetFailureTest : public PresetManagerTest
{
protected:
    SessionPicture picture()
    {
        SessionPicture p;
        for (const auto& d : UlmosAudioProcessor::getParameterDescriptors())
            p.values.push_back(value(d.id));
        p.name = presets().activeMetadata.name;
        p.source = presets().activeMetadata.source;
        p.dirty = presets().activeMetadata.dirty.load();
        p.factoryIndex = presets().activeFactoryIndex;
        // Joins all undo steps and not just the latest, so an extra step further down would be
        // seen too.
        p.undoDescription = undo().undoManager.getUndoDescriptions().joinIntoString("|");
        p.files = fileNamesIn(userFolder());
        return p;
    }

    // A user preset active whose every value differs from the one to be loaded, so a load
    // changes every parameter and each change is a point where it can fail.
    void startFrom()
    {
        for (const auto& d : UlmosAudioProcessor::getParameterDescriptors())
            setHostValue(d.id, d.maxValue);
        // The save makes "Start" the active, unmodified preset, and overwriting lets the function
        // run again for the next case.
        ASSERT_TRUE(presets().saveUserPreset("Start", true, {}, {}).succeeded);
        undo().undoManager.clearUndoHistory();
    }

    // After a failure the processor still tells a change of the user's from a load.
    void expectChangesStillMarkThePresetModified()
    {
        // A load has to tell its own changes from those of the user. If a failed load left that
        // distinction switched off, the change here would no longer set the flag.
        const float width = value("width");
        setHostValue("width", width - 1.0f);
        EXPECT_TRUE(presets().activeMetadata.dirty.load());
        // Puts back the value, and the next line the flag, so the session matches the earlier
        // picture again before the next attempt.
        setHostValue("width", width);
        presets().activeMetadata.dirty.store(false);
    }
};

// The single message for an exception caught inside an operation, whichever step threw it.
const juce::String operationFailed = "The preset operation could not be completed.";

TEST_F(PresetFailureTest, AnExceptionDuringALoadChangesNothing)
{
    writePreset(presetFile("Target"), "Target", 10.0f);
    const auto importFile = presetFolder.sibling("import.ulmospreset");
    writePreset(importFile, "Imported", 20.0f);
    // The second row takes the last entry, which is Target because it sorts after Start. The
    // factory and import rows lead to presets that are not called "Start" either, so success can
    // be read from the name.
    const FailingOperationCase cases[] = {
        { "load user", [](PresetManager& m) { return m.loadUserPreset("Target"); } },
        { "load entry", [](PresetManager& m) { return m.loadPresetEntry(m.getOrderedPresetEntries().back()); } },
        { "load factory", [](PresetManager& m) { return m.loadFactoryPreset(3); } },
        { "import", [importFile](PresetManager& m) { return m.importPreset(importFile); } },
    };

    FailingListener failing { *processor };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        startFrom();
        const auto before = picture();
        int failures = 0;
        // Moves the point of failure one call further each time. Calls 1 to 13 hit one parameter
        // change each and must fail the load; at call 14 the listener notification throws, when
        // the load is already complete.
        for (int call = 1;; ++call)
        {
            SCOPED_TRACE(call);
            // One call throws and later ones pass, so putting the old values back is not disturbed
            // in this test.
            failing.failAt(call);
            Dorveko::PresetOperationResult result;
            EXPECT_NO_THROW(result = c.run(presets()));
            // Has to come before the checks, which change a parameter themselves and would trigger
            // the listener.
            failing.stop();
            // Leaves the loop on success, even if the listener did throw. The result must then be
            // a complete load with its undo step and not something in between.
            if (! failing.failed || result.succeeded)
            {
                // Done, or the load was done when a listener failed.
                EXPECT_TRUE(result.succeeded) << result.message;
                EXPECT_NE(presets().activeMetadata.name, before.name);
                EXPECT_EQ(undo().undoManager.getUndoDescription(), juce::String("Load Preset"));
                break;
            }
            ++failures;
            expectFailure(result, operationFailed);
            EXPECT_TRUE(picture() == before);
            expectChangesStillMarkThePresetModified();
        }
        // Ensures that the loop really covered every parameter: fewer failures would mean that a
        // load changed less than assumed or stopped early.
        EXPECT_EQ(failures, 13); // at every parameter change
    }
}

TEST_F(PresetFailureTest, NavigationThatFailsEverywhereChangesNothing)
{
    writePreset(presetFile("Target"), "Target", 10.0f);
    FailingListener failing { *processor };
    for (const bool next : { true, false })
    {
        SCOPED_TRACE(next);
        startFrom();
        const auto before = picture();
        // Now every call throws, including any made while the old values are put back. The session
        // must still be as before, after each candidate has been tried.
        failing.failAt(1, true);
        Dorveko::PresetOperationResult result;
        EXPECT_NO_THROW(result = next ? presets().navigateNextPreset() : presets().navigatePreviousPreset());
        failing.stop();
        EXPECT_FALSE(result.succeeded);
        EXPECT_TRUE(picture() == before);
        expectChangesStillMarkThePresetModified();

        // A candidate that fails is skipped like a broken file.
        const auto entries = presets().getOrderedPresetEntries();
        const int count = static_cast<int>(entries.size());
        // There are eight entries, so this is index 6. Next fails on 7 and lands on 8 modulo 8,
        // the first entry; previous fails on 5 and lands on 4.
        const int start = count - 2; // Start, then Target
        ASSERT_EQ(entries[static_cast<size_t>(start)].name, juce::String("Start"));
        // One failure in all: the first candidate meets it at its first parameter change, and the
        // second one loads without trouble.
        failing.failAt(1);
        ASSERT_TRUE((next ? presets().navigateNextPreset() : presets().navigatePreviousPreset()).succeeded);
        failing.stop();
        EXPECT_TRUE(failing.failed);
        EXPECT_EQ(presets().activeMetadata.name, entries[static_cast<size_t>((start + (next ? 2 : -2)) % count)].name);
    }
}

// A save or delete whose file operation is done has happened: a listener that fails
// afterwards does not undo it or make it a failure.
TEST_F(PresetFailureTest, AListenerFailingAfterASaveOrDeleteLeavesTheDoneOperation)
{
    FailingListener failing { *processor };
    // Before failAt, because this change is itself a call to the listener and would use up the
    // failure.
    setHostValue("width", 33.0f);

    // A save changes no parameter, so the first call is the notification after the file has been
    // written.
    failing.failAt(1);
    Dorveko::PresetOperationResult saved;
    EXPECT_NO_THROW(saved = presets().saveUserPreset("Kept", false, {}, {}));
    EXPECT_TRUE(failing.failed);
    ASSERT_TRUE(saved.succeeded) << saved.message;
    expectActive("Kept", PresetSource::User, false);
    // The exact list also rules out a temporary file left behind by the exception.
    EXPECT_EQ(fileNamesIn(userFolder()), "Kept.ulmospreset");

    failing.failAt(1);
    Dorveko::PresetOperationResult deleted;
    EXPECT_NO_THROW(deleted = presets().deleteUserPreset("Kept"));
    EXPECT_TRUE(failing.failed);
    ASSERT_TRUE(deleted.succeeded) << deleted.message;
    // The delete had already marked the preset modified when the listener threw, and that mark
    // must remain.
    expectActive("Kept", PresetSource::User, true);
    EXPECT_EQ(fileNamesIn(userFolder()), "");
    failing.stop();
}

} // namespace
