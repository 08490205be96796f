#include "support/session_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#if JUCE_LINUX || JUCE_MAC
 #include <csignal>
 #include <cstdlib>
 #include <sys/resource.h>
 #include <sys/stat.h>
#endif

using Dorveko::PresetManager;
using Dorveko::PresetSource;
using namespace UlmosSessionTest;

namespace
{
struct NameCase
{
    juce::String name;
    bool safe;
};

TEST(PresetNames, SafetyRules)
{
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
        { juce::CharPointer_UTF8("Gr\xc3\xbc\xc3\x9f" "e Warm 2"), true },
    };

    for (const auto& c : cases)
        EXPECT_EQ(PresetManager::isSafePresetName(c.name), c.safe) << c.name;
}

class PresetManagerTest : public SessionFixture
{
protected:
    juce::File presetFile(const juce::String& baseName) const
    {
        return userFolder().getChildFile(baseName + ".ulmospreset");
    }

    void writeText(const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithText(text));
    }

    // A valid preset file with the given stored name and width.
    void writePreset(const juce::File& file, const juce::String& storedName, float width)
    {
        Dorveko::PresetDefinition definition;
        definition.name = storedName;
        definition.snapshot.values.push_back({ "width", width });
        ASSERT_TRUE(presets().writePresetFileAtomic(file, definition, true).succeeded);
    }

    // The same, written straight into the file, for names too long for the writer's temporary file.
    void writePresetDirectly(const juce::File& file, const juce::String& storedName, float width)
    {
        const auto staging = presetFolder.sibling("staging.ulmospreset");
        writePreset(staging, storedName, width);
        juce::MemoryBlock content;
        ASSERT_TRUE(staging.loadFileAsData(content));
        ASSERT_TRUE(staging.deleteFile());
        file.getParentDirectory().createDirectory();
        juce::FileOutputStream stream(file);
        ASSERT_TRUE(stream.openedOk()) << file.getFileName();
        ASSERT_TRUE(stream.write(content.getData(), content.getSize()));
    }

    void expectActive(const juce::String& name, PresetSource source, bool dirty)
    {
        EXPECT_EQ(presets().activeMetadata.name, name);
        EXPECT_EQ(presets().activeMetadata.source, source);
        EXPECT_EQ(presets().activeMetadata.dirty.load(), dirty);
    }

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
    EXPECT_TRUE(presets().listUserPresetNames().empty());
    EXPECT_FALSE(userFolder().exists());

    setHostValue("width", 150.0f);
    SessionListenerCounter listeners { *processor };
    const auto result = presets().saveUserPreset("  Warm  ", false, "Me", "Notes");

    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(result.file, presetFile("Warm"));
    EXPECT_TRUE(presetFile("Warm").existsAsFile());
    expectActive("Warm", PresetSource::User, false);
    EXPECT_EQ(presets().activeFactoryIndex, -1);
    EXPECT_EQ(listeners.presetChanges.load(), 1);
    EXPECT_FALSE(undo().undoManager.canUndo());

    Dorveko::PresetDefinition stored;
    ASSERT_TRUE(presets().validateAndParsePresetFile(presetFile("Warm"), stored).succeeded);
    EXPECT_EQ(stored.name, juce::String("Warm"));
    EXPECT_EQ(stored.author, juce::String("Me"));
    EXPECT_EQ(stored.description, juce::String("Notes"));
    EXPECT_FLOAT_EQ(stored.snapshot.values[7].value, 150.0f);
}

TEST_F(PresetManagerTest, SavingOverAnExistingNameNeedsOverwrite)
{
    ASSERT_TRUE(presets().saveUserPreset("Warm", false, {}, {}).succeeded);
    presets().loadFactoryPreset(1);
    setHostValue("width", 10.0f);
    const auto before = presetFile("Warm").loadFileAsString();

    expectFailure(presets().saveUserPreset("Warm", false, {}, {}), "Preset file already exists.", presetFile("Warm"));
    expectActive("Mid Focus", PresetSource::Factory, true);
    EXPECT_EQ(presetFile("Warm").loadFileAsString(), before);

    ASSERT_TRUE(presets().saveUserPreset("Warm", true, {}, {}).succeeded);
    expectActive("Warm", PresetSource::User, false);
    EXPECT_NE(presetFile("Warm").loadFileAsString(), before);
}

TEST_F(PresetManagerTest, UnsafeNamesAreRefusedBeforeAnyFileIsTouched)
{
    for (const auto& name : juce::StringArray { "", "con", "a/b", "../escape", "x.", juce::String::repeatedString("n", 121) })
    {
        SCOPED_TRACE(name);
        SessionListenerCounter listeners { *processor };
        expectFailure(presets().saveUserPreset(name, true, {}, {}), "Unsafe or invalid preset name.");
        expectFailure(presets().loadUserPreset(name), "Unsafe or invalid preset name.");
        expectFailure(presets().deleteUserPreset(name), "Unsafe or invalid preset name.");
        EXPECT_EQ(listeners.total(), 0);
        expectActive("Default", PresetSource::Default, false);
        EXPECT_FALSE(userFolder().exists());
    }
}

TEST_F(PresetManagerTest, UnwritableFolderGivesTheCreationErrorAndChangesNothing)
{
    const auto blocker = presetFolder.sibling("blocker");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    Dorveko::PresetManager manager { processor->getParameterTree(), UlmosAudioProcessor::getParameterDescriptors(),
                                     "DORVEKO STUDIO", "ULMOS", "ulmospreset", blocker.getChildFile("Presets") };
    EXPECT_EQ(manager.fileExtension, juce::String(".ulmospreset"));

    const auto result = manager.saveUserPreset("Warm", false, {}, {});
    EXPECT_FALSE(result.succeeded);
    EXPECT_TRUE(result.message.startsWith("Failed to create preset directory: ")) << result.message;
    EXPECT_EQ(manager.activeMetadata.name, juce::String("Default"));
    EXPECT_TRUE(manager.listUserPresetNames().empty());
    blocker.deleteFile();
}

TEST_F(PresetManagerTest, UserPresetsAreListedInNaturalOrderWithoutRegardToCase)
{
    writePreset(presetFile("Preset 10"), "Preset 10", 100);
    writePreset(presetFile("preset 11"), "preset 11", 100);
    writePreset(presetFile("Preset 2"), "Preset 2", 100);
    writePreset(userFolder().getChildFile("Loud.ULMOSPRESET"), "Loud", 100);
    writePreset(presetFile(".hidden"), ".hidden", 100);
    writeText(userFolder().getChildFile("notes.txt"), "x");
    writePreset(userFolder().getChildFile("Sub").getChildFile("Deep.ulmospreset"), "Deep", 100);

    const std::vector<juce::String> expected { ".hidden", "Loud", "Preset 2", "Preset 10", "preset 11" };
    EXPECT_EQ(presets().listUserPresetNames(), expected);

    const auto entries = presets().getOrderedPresetEntries();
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
    writePreset(presetFile("FileName"), "Stored", 42.0f);
    SessionListenerCounter listeners { *processor };

    ASSERT_TRUE(presets().loadUserPreset(" FileName ").succeeded);
    expectActive("Stored", PresetSource::User, false);
    EXPECT_FLOAT_EQ(value("width"), 42.0f);
    EXPECT_EQ(presets().activeFactoryIndex, -1);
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
    presets().activeMetadata.dirty.store(false);
    for (const auto& b : broken)
    {
        SCOPED_TRACE(b.text);
        writeText(presetFile("Broken"), b.text);
        SessionListenerCounter listeners { *processor };
        expectFailure(presets().loadUserPreset("Broken"), b.message, presetFile("Broken"));
        expectFailure(presets().importPreset(presetFile("Broken")), b.message, presetFile("Broken"));
        EXPECT_FLOAT_EQ(value("width"), 77.0f);
        expectActive("Default", PresetSource::Default, false);
        EXPECT_FALSE(undo().undoManager.canUndo());
        EXPECT_EQ(listeners.total(), 0);
    }
}

TEST_F(PresetManagerTest, FactoryLoadsCheckTheIndexAndPickTheSource)
{
    expectFailure(presets().loadFactoryPreset(-1), "Invalid factory preset index.");
    expectFailure(presets().loadFactoryPreset(6), "Invalid factory preset index.");

    ASSERT_TRUE(presets().loadFactoryPreset(2).succeeded);
    expectActive("Side Focus", PresetSource::Factory, false);
    EXPECT_EQ(presets().activeFactoryIndex, 2);
    ASSERT_TRUE(presets().loadFactoryPreset(0).succeeded);
    expectActive("Default", PresetSource::Default, false);

    Dorveko::PresetManager manager { processor->getParameterTree(), UlmosAudioProcessor::getParameterDescriptors(),
                                     "DORVEKO STUDIO", "ULMOS", ".ulmospreset", userFolder() };
    auto factory = UlmosAudioProcessor::createFactoryPresets();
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
    Dorveko::PresetManager manager { processor->getParameterTree(), UlmosAudioProcessor::getParameterDescriptors(),
                                     "DORVEKO STUDIO", "ULMOS", ".ulmospreset", userFolder() };
    expectFailure(manager.navigateNextPreset(), "No presets available.");
    expectFailure(manager.navigatePreviousPreset(), "No presets available.");

    writeText(presetFile("Bad 1"), "junk");
    writeText(presetFile("Bad 2"), "<ULMOSPreset/>");
    setHostValue("width", 33.0f);
    expectFailure(manager.navigateNextPreset(), "No valid presets could be loaded.");
    expectFailure(manager.navigatePreviousPreset(), "No valid presets could be loaded.");
    EXPECT_FLOAT_EQ(value("width"), 33.0f);
    EXPECT_EQ(manager.activeMetadata.name, juce::String("Default"));
}

TEST_F(PresetManagerTest, DeletingTheActiveUserPresetMarksItModifiedAndNavigationStartsOver)
{
    writePreset(presetFile("Alpha"), "Alpha", 50);
    writePreset(presetFile("Warm"), "Warm", 60);
    ASSERT_TRUE(presets().loadUserPreset("Warm").succeeded);

    SessionListenerCounter listeners { *processor };
    const auto result = presets().deleteUserPreset(" Warm ");
    ASSERT_TRUE(result.succeeded);
    EXPECT_EQ(result.file, presetFile("Warm"));
    EXPECT_FALSE(presetFile("Warm").exists());
    expectActive("Warm", PresetSource::User, true);
    EXPECT_EQ(presets().activeMetadata.getDisplayName(), juce::String("Warm *"));
    EXPECT_EQ(listeners.presetChanges.load(), 1);

    expectFailure(presets().deleteUserPreset("Warm"), "Preset file does not exist.", presetFile("Warm"));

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

    ASSERT_TRUE(presets().deleteUserPreset("WARM").succeeded);
    expectActive("Warm", PresetSource::User, true);
}

TEST_F(PresetManagerTest, WithAnImportedPresetNextLoadsTheFirstAndPreviousTheLast)
{
    const auto outside = presetFolder.sibling("import.ulmospreset");
    writePreset(outside, "From Outside", 120.0f);
    writePreset(presetFile("Zed"), "Zed", 10.0f);

    ASSERT_TRUE(presets().importPreset(outside).succeeded);
    expectActive("From Outside", PresetSource::Imported, false);
    EXPECT_EQ(presets().listUserPresetNames(), std::vector<juce::String> { "Zed" });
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
    presets().loadFactoryPreset(4);
    setHostValue("mid_pan", 12.0f); // modified
    undo().undoManager.clearUndoHistory();

    ASSERT_TRUE(presets().importPreset(outside).succeeded);
    EXPECT_FLOAT_EQ(value("width"), 120.0f);
    EXPECT_FLOAT_EQ(value("mid_pan"), 0.0f);
    EXPECT_EQ(undo().undoManager.getUndoDescription(), juce::String("Load Preset"));

    ASSERT_TRUE(undo().undoManager.undo());
    expectActive("Width Control", PresetSource::Factory, true);
    EXPECT_FLOAT_EQ(value("width"), 130.0f);
    EXPECT_FLOAT_EQ(value("mid_pan"), 12.0f);
    EXPECT_FALSE(undo().undoManager.canUndo());
    outside.deleteFile();
}

struct ExportCase
{
    const char* target;
    const char* name;
    const char* writtenFile;
    const char* storedName;
};

TEST_F(PresetManagerTest, ExportChoosesTheExtensionAndNameAndLeavesTheActivePresetAlone)
{
    const ExportCase cases[] = {
        { "mix.txt", "Mix", "mix.ulmospreset", "Mix" },
        { "plain", "", "plain.ulmospreset", "plain" },
        { "Loud.ULMOSPRESET", "  ", "Loud.ULMOSPRESET", "Loud" },
        { "two.dots.xml", "Named", "two.dots.ulmospreset", "Named" },
    };

    const auto exportFolder = presetFolder.sibling("export");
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
        EXPECT_FLOAT_EQ(stored.snapshot.values[2].value, -4.0f);
        expectActive("Default", PresetSource::Default, true);
        EXPECT_EQ(listeners.total(), 0);
    }

    expectFailure(presets().exportPreset({}, "x", true, {}, {}), "Invalid export file path.");
    expectFailure(presets().exportPreset(exportFolder.getChildFile("a.txt"), "con", true, {}, {}),
                  "Unsafe or invalid exported preset name.", exportFolder.getChildFile("a.ulmospreset"));
    expectFailure(presets().exportPreset(exportFolder.getChildFile("mix.txt"), "Mix", false, {}, {}),
                  "Preset file already exists.", exportFolder.getChildFile("mix.ulmospreset"));
    EXPECT_EQ(presets().activeFactoryIndex, 0);
    exportFolder.deleteRecursively();
}

TEST_F(PresetManagerTest, OnlyTheFirstChangeOfACleanPresetNotifies)
{
    SessionListenerCounter listeners { *processor };
    presets().markModifiedIfClean();
    presets().markModifiedIfClean();
    setHostValue("width", 3.0f);
    EXPECT_TRUE(presets().activeMetadata.dirty.load());
    EXPECT_EQ(listeners.presetChanges.load(), 1);
}

TEST_F(PresetManagerTest, RestoredMetadataResolvesTheFactoryIndex)
{
    presets().setActiveMetadata({ "Side Focus", PresetSource::Factory, false }, -1);
    EXPECT_EQ(presets().activeFactoryIndex, 2);
    EXPECT_EQ(presets().resolveFactoryIndexFromMetadata(), 2);

    presets().setActiveMetadata({ "Renamed", PresetSource::Factory, true }, -1);
    EXPECT_EQ(presets().activeFactoryIndex, 2); // the index held so far
    ASSERT_TRUE(presets().navigateNextPreset().succeeded);
    expectActive("Mono Compatibility", PresetSource::Factory, false);

    presets().setActiveMetadata({ "Side Focus", PresetSource::User, false }, -1);
    EXPECT_EQ(presets().activeFactoryIndex, -1);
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
    std::vector<SpecialFile> specials {
        { "file over 1 MiB",
          [](const juce::File& f)
          {
              // A valid preset followed by a comment that makes it too big.
              f.getParentDirectory().createDirectory();
              juce::String text = "<ULMOSPreset formatVersion=\"1\"><Parameters>";
              for (const auto& d : UlmosAudioProcessor::getParameterDescriptors())
                  text << "<PARAM id=\"" << d.id << "\" value=\"" << d.defaultValue << "\"/>";
              text << "</Parameters></ULMOSPreset><!--" << juce::String::repeatedString("x", 1 << 20) << "-->";
              return f.replaceWithText(text);
          } },
#if JUCE_LINUX || JUCE_MAC
        { "FIFO",
          [](const juce::File& f)
          { return f.getParentDirectory().createDirectory().wasOk() && ::mkfifo(f.getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "link to /dev/zero",
          [](const juce::File& f)
          { return f.getParentDirectory().createDirectory().wasOk() && juce::File("/dev/zero").createSymbolicLink(f, true); } },
#endif
    };

    writePreset(presetFile("A"), "A", 50);
    writePreset(presetFile("C"), "C", 70);
    for (const auto& special : specials)
    {
        SCOPED_TRACE(special.label);
        ASSERT_TRUE(special.make(presetFile("B")));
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

        ASSERT_TRUE(presets().navigateNextPreset().succeeded);
        expectActive("C", PresetSource::User, false);
        ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
        expectActive("A", PresetSource::User, false);
        ASSERT_TRUE(presetFile("B").deleteFile());
    }
}

juce::String utf8(const char* text) { return juce::String(juce::CharPointer_UTF8(text)); }

juce::String fileNamesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*"))
        names.add(file.getFileName());
    names.sort(false);
    return names.joinIntoString("|");
}

#if JUCE_WINDOWS
constexpr bool posixNamesOnly = false; // rows with names a Windows file system refuses are left out
#else
constexpr bool posixNamesOnly = true;
#endif

struct ListedFileCase
{
    juce::String fileName;
    const char* listedAs; // nullptr: never listed
    bool posixOnly;
};

TEST_F(PresetManagerTest, EveryListedFileLoadsAndNoUnloadableFileIsListed)
{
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
    std::sort(expectedNames.begin(), expectedNames.end(),
              [](const juce::String& a, const juce::String& b) { return a.compareNatural(b, false) < 0; });
    EXPECT_EQ(presets().listUserPresetNames(), expectedNames);

    // Each entry loads its own file, from the menu and by navigation, and no entry is skipped.
    const auto entries = presets().getOrderedPresetEntries();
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

        ASSERT_TRUE(presets().loadPresetEntry(entries[i - 1]).succeeded);
        ASSERT_TRUE(presets().navigateNextPreset().succeeded);
        EXPECT_FLOAT_EQ(value("width"), expectedWidth);
    }

    // By name, a file whose extension differs in case loads and deletes too.
    ASSERT_TRUE(presets().loadUserPreset("Loud").succeeded);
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
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit {};
        setrlimit(RLIMIT_CORE, &limit); // the signal would dump core
        setrlimit(RLIMIT_FSIZE, &limit);
        setHostValue("width", 5.0f);
        presets().saveUserPreset("Warm", true, {}, {});
        std::_Exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(saveUnderASizeLimit(), testing::KilledBySignal(SIGXFSZ), "");

    const auto files = userFolder().findChildFiles(juce::File::findFiles, false, "*");
    ASSERT_EQ(files.size(), 2) << fileNamesIn(userFolder()); // the preset and the left-over temporary
    EXPECT_EQ(presets().listUserPresetNames(), std::vector<juce::String> { "Warm" });
    EXPECT_EQ(presetFile("Warm").loadFileAsString(), kept);

    ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
    expectActive("Warm", PresetSource::User, false);
    ASSERT_TRUE(presets().navigatePreviousPreset().succeeded);
    expectActive("M/S Encode Clean", PresetSource::Factory, false);
}
#endif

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
        ASSERT_TRUE(presets().loadFactoryPreset(0).succeeded);
        ASSERT_TRUE(presets().loadUserPreset(c.name).succeeded);
        expectActive(c.name.trim(), PresetSource::User, false);
    }
}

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
    const CaseVariantCase cases[] = {
        { "same spelling", { "vocal.ulmospreset" }, "vocal", "vocal.ulmospreset", false },
        { "name in other case", { "Vocal.ulmospreset" }, "vocal", "vocal.ulmospreset", false },
        { "name and extension in other case", { "VOCAL.ULMOSPRESET" }, "Vocal", "Vocal.ulmospreset", false },
        { "longer name untouched", { "Vocal.ulmospreset", "Vocals.ulmospreset" }, "vocal",
          "Vocals.ulmospreset|vocal.ulmospreset", false },
        { "several variants", { "Vocal.ulmospreset", "VOCAL.ulmospreset", "vocal.ULMOSPRESET" }, "vOcal",
          "vOcal.ulmospreset", true },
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

        expectFailure(presets().saveUserPreset(c.typed, false, {}, {}), "Preset file already exists.",
                      presetFile(c.typed));
        EXPECT_EQ(fileNamesIn(userFolder()), before);

        const auto saved = presets().saveUserPreset(c.typed, true, {}, {});
        ASSERT_TRUE(saved.succeeded) << saved.message;
        EXPECT_EQ(saved.file, presetFile(c.typed));
        EXPECT_EQ(fileNamesIn(userFolder()), c.remaining);
        expectActive(c.typed, PresetSource::User, false);

        Dorveko::PresetDefinition stored;
        ASSERT_TRUE(presets().validateAndParsePresetFile(presetFile(c.typed), stored).succeeded);
        EXPECT_EQ(stored.name, c.typed);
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
    const StoredNameCase cases[] = {
        { "A", "Zulu" },  // sorts after every file name
        { "B", "B" },
        { "C", "Alpha" }, // sorts before every file name
        { "D", "" },      // active as "Preset"
        { "E", "B" },     // the stored name of another file's entry
    };
    std::map<juce::String, float> widthByFile;
    float width = 10.0f;
    for (const auto& c : cases)
    {
        writePreset(presetFile(c.baseName), c.storedName, width);
        widthByFile[presetFile(c.baseName).getFileName()] = width;
        width += 10.0f;
    }

    const auto entries = presets().getOrderedPresetEntries();
    const int count = static_cast<int>(entries.size());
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
        for (int k = 1; k <= 2 * count; ++k)
        {
            ASSERT_TRUE((step > 0 ? presets().navigateNextPreset() : presets().navigatePreviousPreset()).succeeded);
            expectAt(step * k);
        }
    }

    // The same from a save: the saved file is the position.
    ASSERT_TRUE(presets().loadPresetEntry(entries[6]).succeeded);
    ASSERT_TRUE(presets().saveUserPreset("B", true, {}, {}).succeeded);
    ASSERT_TRUE(presets().navigateNextPreset().succeeded);
    expectAt(8);
}

} // namespace
