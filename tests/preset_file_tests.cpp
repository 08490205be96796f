/*
 * Drives the preset manager's file layer through real files in a scratch folder: the writer that
 * replaces a file in one step, the reader with its ordered checks, and the records both pass
 * around. The fixture builds document text from small pieces, writes it to a file and hands that
 * file to the reader, so that a case can differ from an accepted document in one place. A refused
 * read must leave the caller's definition untouched, and a failed write must leave the folder as
 * it was. Later tests put random bytes, deep nesting, oversized files and special files through
 * the same reader.
 */
#include "processor/StateSerialization.h"
#include "state/PresetManager.h"
#include "support/HostileXml.h"
#include "support/TestParameterTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#if JUCE_LINUX || JUCE_MAC
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace
{
using namespace Dorveko;
using StateTest::ScratchFolder;
using StateTest::TestParameterTree;

//==============================================================================
TEST(PresetRecordsTest, DisplayNameShowsTheModifiedMarkAndNamesEmptyPresets)
{
    struct Case
    {
        const char* name;
        bool dirty;
        const char* shown;
    };
    // An unmodified preset shows its name and a modified one gets " *" appended. An empty name
    // takes a word of its own instead, "Default" or "Custom", and then no mark is added.
    const Case cases[] = {
        { "Warm", false, "Warm" },
        { "Warm", true, "Warm *" },
        { "", false, "Default" },
        { "", true, "Custom" },
    };

    // Each row runs with three sources and expects the same text, so the shown name depends on the
    // name and the dirty flag alone: an empty, unmodified User preset also reads "Default".
    for (const auto& c : cases)
        for (const auto source : { PresetSource::Default, PresetSource::User, PresetSource::Unrecognized })
            EXPECT_EQ(PresetMetadata({ c.name, source, c.dirty }).getDisplayName(), c.shown);
}

TEST(PresetRecordsTest, DefaultsAndResultFactories)
{
    // Nothing is passed in, so these are the values a caller gets for whatever it leaves unset.
    // The snapshot starts empty, not filled with parameter defaults; the writer supplies those for
    // absent ids.
    const PresetDefinition definition;
    EXPECT_EQ(definition.formatVersion, 1);
    EXPECT_EQ(definition.name, "");
    EXPECT_EQ(definition.author, "DORVEKO STUDIO");
    EXPECT_EQ(definition.description, "");
    EXPECT_EQ(definition.source, PresetSource::User);
    EXPECT_EQ(definition.snapshot.schemaVersion, 1);
    EXPECT_TRUE(definition.snapshot.values.empty());

    const juce::File file("/tmp/x.ulmospreset");
    // Both factories must carry the file along, since callers report the path on success and on
    // failure alike. A success has an empty message.
    const auto ok = PresetOperationResult::success(file);
    EXPECT_TRUE(ok.succeeded);
    EXPECT_TRUE(ok.message.isEmpty());
    EXPECT_EQ(ok.file, file);
    const auto bad = PresetOperationResult::failure("Nope.", file);
    EXPECT_FALSE(bad.succeeded);
    EXPECT_EQ(bad.message, "Nope.");
    EXPECT_EQ(bad.file, file);

    // The dirty flag is read with load(), as an atomic is, and an atomic member removes the
    // implicit copy operations. Copy construction and assignment are therefore both tried here,
    // and changing the copy must not reach back into the first object.
    PresetMetadata a { "A", PresetSource::Factory, true };
    PresetMetadata b = a;
    b.dirty = false;
    EXPECT_TRUE(a.dirty.load());
    a = b;
    EXPECT_FALSE(a.dirty);
    // Pins the numbers behind two enumerators. Inserting a new source before either of them would
    // shift its number and fail here.
    EXPECT_TRUE(static_cast<int>(PresetSource::Unrecognized) == 4 && static_cast<int>(PresetSource::Imported) == 3);
}

//==============================================================================
class PresetFileTest : public ::testing::Test
{
protected:
    // The values stand in the order of the parameter table, because the round trip compares them
    // with the descriptors index by index. The texts hold markup characters, quotes, a non-ASCII
    // letter and a line break, which have to survive escaping, and numbers such as -7.3 and 0.1
    // have no exact binary form.
    PresetDefinition sampleDefinition() const
    {
        PresetDefinition definition;
        definition.formatVersion = 7; // never written
        definition.name = u8"Wärm <&> \"Bus\"";
        definition.author = "Someone";
        definition.description = "Line one\nline two";
        definition.source = PresetSource::Imported;
        definition.snapshot.values = {
            { "mode", 1.0f },         { "mid_gain", -7.3f },    { "side_gain", 0.1f }, { "mid_pan", -33.0f },
            { "side_pan", 12.0f },    { "mid_mute", 1.0f },     { "side_mute", 0.0f }, { "width", 187.0f },
            { "output_gain", 11.9f }, { "channel_swap", 1.0f }, { "flip_180", 0.0f },  { "side_180", 1.0f },
            { "bypass", 1.0f },
        };
        return definition;
    }

    // Goes through the same public call that parses a preset for the manager's users, so the
    // messages checked below are the ones they would see.
    PresetOperationResult read(const juce::File& file, PresetDefinition& out) const
    {
        return manager.validateAndParsePresetFile(file, out);
    }

    // A preset document whose parts the cases replace.
    static juce::String presetText(const juce::String& rootAttributes, const juce::String& params,
                                   const juce::String& rootTag = "ULMOSPreset",
                                   const juce::String& paramsTag = "Parameters")
    {
        // The pieces are pasted in without escaping or checking. That lets a case misspell a tag
        // or slip in a malformed element while the rest of the document stays valid.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + rootTag + " " + rootAttributes + ">\n<" + paramsTag
               + ">\n" + params + "</" + paramsTag + ">\n</" + rootTag + ">\n";
    }

    // Writes one PARAM per descriptor, in table order, with its default value. The entry whose id
    // equals replacedId is swapped for the replacement text as it stands: allParams("mode", "")
    // leaves out mode, and a replacement of two elements creates a duplicate. Without arguments no
    // id matches and the set is complete.
    static juce::String allParams(const juce::String& replacedId = {}, const juce::String& replacement = {})
    {
        juce::String text;
        for (const auto& d : UlmosAudioProcessor::getParameterDescriptors())
            text += d.id == replacedId
                        ? replacement
                        : "<PARAM id=\"" + d.id + "\" value=\"" + juce::String(d.defaultValue) + "\"/>\n";
        return text;
    }

    // The value is not escaped, so it must not contain quotes or markup characters. Broken numbers
    // such as "0,5" or an empty text pass through unchanged.
    static juce::String param(const juce::String& id, const juce::String& value)
    {
        return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>\n";
    }

    // Cases share one default file name, so each overwrites the one before. The base name matters
    // too: it is "case" that the reader falls back to when a document carries no name.
    juce::File writeText(const juce::String& text, const juce::String& name = "case.ulmospreset") const
    {
        auto file = folder.child(name);
        file.replaceWithText(text);
        return file;
    }

    // The marker name and the empty value list show whether the reader wrote into the caller's
    // object before it had finished its checks. A reader that filled the definition as it went
    // would fail here even with the right message.
    void expectMessage(const juce::String& text, const juce::String& message) const
    {
        PresetDefinition out;
        out.name = "untouched";
        const auto file = writeText(text);
        const auto result = read(file, out);
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.message, message);
        EXPECT_EQ(result.file, file);
        EXPECT_EQ(out.name, "untouched");
        EXPECT_TRUE(out.snapshot.values.empty());
    }

    // A failed ASSERT returns from this helper and not from the test that called it, so the caller
    // goes on with whatever the definition then holds.
    void expectAccepted(const juce::String& text, PresetDefinition& out) const
    {
        const auto result = read(writeText(text), out);
        ASSERT_TRUE(result.succeeded) << result.message;
        EXPECT_TRUE(result.message.isEmpty());
    }

    // A missing id is recorded as a failure, yet a float still has to be returned. NaN compares
    // unequal to everything, so the caller's equality check fails as well instead of passing by
    // chance.
    static float valueOf(const PresetDefinition& definition, const juce::String& id)
    {
        for (const auto& entry : definition.snapshot.values)
            if (entry.id == id)
                return entry.value;
        ADD_FAILURE() << "no entry for " << id;
        return std::numeric_limits<float>::quiet_NaN();
    }

    // Lists files and folders of the top level, so a temporary file left behind shows up as an
    // extra name. Sorting ignores case, which is why "blocker" comes before "Keep.ulmospreset" in
    // the expected strings.
    std::string filesInFolder() const
    {
        juce::StringArray names;
        for (const auto& f : folder.get().findChildFiles(juce::File::findFilesAndDirectories, false))
            names.add(f.getFileName());
        names.sort(true);
        return names.joinIntoString("|").toStdString();
    }

    // Must stay declared before the manager, which is constructed from this tree and these
    // descriptors. Members are built in the order of declaration and destroyed in reverse.
    TestParameterTree parameters;
    // The last argument is an empty user folder. The tests of this fixture pass complete paths to
    // the reader and writer and do not use the operations that work on the user folder.
    PresetManager manager { parameters.tree, parameters.descriptors, "DORVEKO STUDIO", "ULMOS", ".ulmospreset", {} };
    ScratchFolder folder;
};

//==============================================================================
TEST_F(PresetFileTest, WrittenFileReadsBackWithTheSameTextsAndSinglePrecisionValues)
{
    const auto definition = sampleDefinition();
    const auto target = folder.child("Warm.ulmospreset");

    // The last argument is the overwrite flag. It can be false because the target does not exist
    // yet.
    const auto written = manager.writePresetFileAtomic(target, definition, false);
    ASSERT_TRUE(written.succeeded) << written.message;
    EXPECT_EQ(written.file, target);

    PresetDefinition back;
    const auto result = read(target, back);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(result.file, target);
    // The sample was given version 7 and source Imported. Neither comes back: the reader reports
    // version 1 and source User, whatever the definition held when it was written.
    EXPECT_EQ(back.formatVersion, 1);
    EXPECT_EQ(back.name, definition.name);
    EXPECT_EQ(back.author, definition.author);
    EXPECT_EQ(back.description, definition.description);
    EXPECT_EQ(back.source, PresetSource::User);
    EXPECT_EQ(back.snapshot.schemaVersion, 1);
    ASSERT_EQ(back.snapshot.values.size(), parameters.descriptors.size());
    for (size_t i = 0; i < parameters.descriptors.size(); ++i)
    {
        EXPECT_EQ(back.snapshot.values[i].id, parameters.descriptors[i].id);
        // Exact equality on purpose: the decimal text must carry enough digits for a number like
        // -7.3f to return as the same float. The sample values lie within their ranges, so
        // clamping plays no part.
        EXPECT_EQ(back.snapshot.values[i].value, definition.snapshot.values[i].value) << parameters.descriptors[i].id;
    }
    // The writer goes through a temporary file, and this shows that none is left beside the
    // target.
    EXPECT_EQ(filesInFolder(), "Warm.ulmospreset");
}

TEST_F(PresetFileTest, DocumentLayoutIsTheFrameworksDefaultXmlWithAttributesInOrder)
{
    auto definition = sampleDefinition();
    definition.name = "N";
    definition.author = "A";
    definition.description = "D";
    // Five entries give thirteen elements in the file. The two width entries test which duplicate
    // wins, the unknown id has to vanish, and "MODE" does not count as "mode" because ids are
    // compared with case.
    definition.snapshot.values = {
        { "width", 250.0f }, { "width", 3.0f }, { "not_a_parameter", 1.0f }, { "mid_gain", -7.3f }, { "MODE", 2.0f }
    };
    const auto target = folder.child("layout.ulmospreset");
    ASSERT_TRUE(manager.writePresetFileAtomic(target, definition, false).succeeded);

    juce::MemoryBlock bytes;
    ASSERT_TRUE(target.loadFileAsData(bytes));
    const auto text = bytes.toString();

    // The start is compared character by character, which fixes the attribute order, the blank
    // line after the declaration and the line endings. Changing the way the document is streamed
    // would show here first.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<ULMOSPreset formatVersion=\"1\" "
                                "name=\"N\" author=\"A\" description=\"D\">\r\n"))
        << text;
    // Once every CRLF pair is removed no lone line feed may remain, so a file with mixed line
    // endings is caught.
    EXPECT_FALSE(text.replace("\r\n", "").contains("\n"));
    EXPECT_FALSE(text.contains("not_a_parameter"));

    const auto document = juce::parseXML(text);
    ASSERT_NE(document, nullptr);
    const auto* params = document->getChildByName("Parameters");
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->getNumChildElements(), 13);
    int index = 0;
    for (auto* node : params->getChildIterator())
    {
        // The elements must follow the descriptor table, not the order of the snapshot, which
        // began with width.
        const auto& d = parameters.descriptors[(size_t) index++];
        EXPECT_EQ(node->getTagName(), "PARAM");
        EXPECT_EQ(node->getAttributeName(0), "id");
        EXPECT_EQ(node->getAttributeName(1), "value");
        EXPECT_EQ(node->getStringAttribute("id"), d.id);
    }

    // First entry counts and is clamped; absent ids (and wrong-case ones) take their defaults.
    EXPECT_EQ(params->getChildElement(7)->getDoubleAttribute("value"), 200.0);
    // Had "MODE" been accepted as mode, this would be 2 rather than the default 0.
    EXPECT_EQ(params->getChildElement(0)->getDoubleAttribute("value"), 0.0);
    // The attribute is decimal text and parses to the double nearest -7.3, which differs from
    // -7.3f widened to double. Both sides have to be floats for the comparison to hold.
    EXPECT_EQ(static_cast<float>(params->getChildElement(1)->getDoubleAttribute("value")), -7.3f);
    EXPECT_EQ(params->getChildElement(12)->getDoubleAttribute("value"), 0.0);
}

TEST_F(PresetFileTest, OverwriteRulesAndMissingFoldersAreCreated)
{
    // Neither "deep" nor "er" exists, so the writer has to create two levels of folders before it
    // can put its temporary file there.
    const auto target = folder.child("deep/er/Warm.ulmospreset");
    ASSERT_TRUE(manager.writePresetFileAtomic(target, sampleDefinition(), false).succeeded);
    EXPECT_TRUE(target.existsAsFile());
    const auto original = target.loadFileAsString();

    auto other = sampleDefinition();
    other.name = "Other";

    // Same path with different content: if the refusal came after writing had begun, the text
    // comparison below would notice.
    const auto refused = manager.writePresetFileAtomic(target, other, false);
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.message, "Preset file already exists.");
    EXPECT_EQ(refused.file, target);
    EXPECT_EQ(target.loadFileAsString(), original);

    ASSERT_TRUE(manager.writePresetFileAtomic(target, other, true).succeeded);
    PresetDefinition back;
    ASSERT_TRUE(read(target, back).succeeded);
    EXPECT_EQ(back.name, "Other");
    // A count of one means that the overwrite replaced the file and left no temporary file in the
    // folder.
    EXPECT_EQ(target.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST_F(PresetFileTest, FailedWritesLeaveTheOldFileAndNoTemporaryFile)
{
    const auto existing = folder.child("Keep.ulmospreset");
    ASSERT_TRUE(manager.writePresetFileAtomic(existing, sampleDefinition(), false).succeeded);
    const auto keptText = existing.loadFileAsString();

    // A regular file where a folder is needed. Two rows below build paths through it, and they
    // fail at different steps.
    const auto blocker = folder.child("blocker");
    ASSERT_TRUE(blocker.replaceWithText("a regular file"));

    // A folder in the way of the target makes the final replace fail.
    const auto occupied = folder.child("Occupied.ulmospreset");
    ASSERT_TRUE(occupied.createDirectory().wasOk());
    // The content keeps a plain delete from removing the folder, as it could an empty one, and it
    // lets the test see afterwards that the folder was not emptied.
    ASSERT_TRUE(occupied.getChildFile("inside.txt").replaceWithText("x"));

    // 250 letters and the 12 characters of the extension make 262, more than the 255 that common
    // file systems allow for one name.
    const auto tooLong = folder.child(juce::String::repeatedString("n", 250) + ".ulmospreset");

    struct Case
    {
        const char* what;
        juce::File target;
        juce::String messageStart;
        bool carriesTarget;
    };
    // The rows follow the steps of a write: check the target, create the folder, write the
    // temporary file, replace the target. "blocker/sub" cannot be created, so that row stops at
    // the second step; with "blocker" itself as the parent the write gets one step further and
    // stops at the temporary file.
    const Case cases[] = {
        { "empty target", juce::File(), "Invalid target file.", false },
        { "parent is a regular file", blocker.getChildFile("sub/P.ulmospreset"),
          "Failed to create preset directory: ", true },
        { "temporary name too long", tooLong, "Failed writing temporary preset file.", true },
        { "parent itself is a regular file", blocker.getChildFile("P.ulmospreset"),
          "Failed writing temporary preset file.", true },
        { "target is a folder", occupied, "Failed committing preset file atomically.", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Overwriting is allowed here, so no row can end early with the message about an existing
        // file and hide the failure it is meant to reach.
        const auto result = manager.writePresetFileAtomic(c.target, sampleDefinition(), true);
        EXPECT_FALSE(result.succeeded);
        EXPECT_TRUE(result.message.startsWith(c.messageStart)) << result.message;
        // With an empty target there is no path worth reporting, so that result carries an empty
        // file.
        EXPECT_EQ(result.file, c.carriesTarget ? c.target : juce::File());
        // Checked after every row, so a leftover is blamed on the step that caused it.
        EXPECT_EQ(filesInFolder(), "blocker|Keep.ulmospreset|Occupied.ulmospreset");
    }

    EXPECT_TRUE(occupied.isDirectory());
    EXPECT_TRUE(occupied.getChildFile("inside.txt").existsAsFile());
    EXPECT_EQ(occupied.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ(blocker.loadFileAsString(), "a regular file");
    EXPECT_EQ(existing.loadFileAsString(), keptText);
}

#if JUCE_LINUX || JUCE_MAC
// Makes every write of this process beyond the given size fail (EFBIG), as a
// full disk would, without touching the machine.
class ScopedFileSizeLimit
{
public:
    // Takes effect for the whole process, other threads included, so an instance should live just
    // as long as the write it is meant to disturb.
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        // By default SIGXFSZ ends the process at the first write beyond the limit. Ignored, the
        // signal does nothing and the write returns an error, which the code under test can
        // handle.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        auto limited = previous;
        // Lowers the soft limit and keeps the hard one. A process without privileges may raise its
        // soft limit again up to the hard limit, which the destructor depends on.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }

    ~ScopedFileSizeLimit()
    {
        // The limit goes back before the signal handler does. In the other order a write between
        // the two calls could still exceed the limit and kill the process.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler)(int) = nullptr;
};

TEST_F(PresetFileTest, WriteFailingHalfwayKeepsTheOldFileAndRemovesThePartialTemporary)
{
    const auto target = folder.child("Keep.ulmospreset");
    ASSERT_TRUE(manager.writePresetFileAtomic(target, sampleDefinition(), false).succeeded);
    const auto keptText = target.loadFileAsString();

    auto replacement = sampleDefinition();
    replacement.name = "Replacement";
    PresetOperationResult result;
    {
        // Thirteen parameter elements alone take more than 200 bytes, so the write starts and then
        // breaks off. The block ends the limit before the checks, which write further files and
        // possibly test output.
        const ScopedFileSizeLimit limit(200);
        result = manager.writePresetFileAtomic(target, replacement, true);
    }

    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, "Failed writing temporary preset file.");
    EXPECT_EQ(result.file, target);
    EXPECT_EQ(target.loadFileAsString(), keptText);
    EXPECT_EQ(filesInFolder(), "Keep.ulmospreset");

    // The same write without the limit succeeds, so the failure came from the limit, and the
    // failed attempt left nothing that blocks the next one.
    ASSERT_TRUE(manager.writePresetFileAtomic(target, replacement, true).succeeded);
    PresetDefinition back;
    ASSERT_TRUE(read(target, back).succeeded);
    EXPECT_EQ(back.name, "Replacement");
}
#endif

TEST_F(PresetFileTest, DirectoryCreationFailureCarriesTheSystemsErrorText)
{
    const auto blocker = folder.child("blocker");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    const auto result = manager.writePresetFileAtomic(blocker.getChildFile("sub/P.ulmospreset"), sampleDefinition(),
                                                      false);
    ASSERT_FALSE(result.succeeded);
    const auto prefix = juce::String("Failed to create preset directory: ");
    ASSERT_TRUE(result.message.startsWith(prefix));
    // The text after the prefix comes from the operating system and differs between platforms, so
    // the test asks just for its presence.
    EXPECT_TRUE(result.message.length() > prefix.length()) << result.message;
}

//==============================================================================
TEST_F(PresetFileTest, ReaderChecksRunInOrderWithTheirExactMessages)
{
    const juce::String version = "formatVersion=\"1\" name=\"n\"";
    struct Case
    {
        const char* what;
        juce::String text;
        juce::String message;
    };
    // Rows with two faults fix the order of the checks: root tag, version present, version
    // numeric, version supported, Parameters element, then the parameters. Numbers have two kinds
    // of failure. "1e400" overflows a double and is no valid number, while "1e39" fits a double
    // but not a float and counts as out of range. A value of 12.00002 lies beyond the small margin
    // allowed above the maximum of 12.
    const Case cases[] = {
        { "empty file", "", "Malformed or unrecognized preset XML format." },
        { "not xml", "hello", "Malformed or unrecognized preset XML format." },
        { "unclosed", "<ULMOSPreset formatVersion=\"1\"><Parameters>", "Malformed or unrecognized preset XML format." },
        { "other root", presetText(version, allParams(), "ULMOSSession"),
          "Malformed or unrecognized preset XML format." },
        { "missing version with bad params", presetText("name=\"n\"", "", "ULMOSPreset", "Nothing"),
          "Preset missing formatVersion." },
        { "capital F", presetText("FormatVersion=\"1\"", allParams()), "Preset missing formatVersion." },
        { "bad version before missing params", presetText("formatVersion=\"x\"", "", "ULMOSPreset", "Nothing"),
          "Invalid preset formatVersion value." },
        { "unsupported before missing params", presetText("formatVersion=\"2\"", "", "ULMOSPreset", "Nothing"),
          "Unsupported preset formatVersion." },
        { "no Parameters", presetText(version, allParams(), "ULMOSPreset", "Params"),
          "Preset missing Parameters element." },
        { "mode missing", presetText(version, allParams("mode", "")), "Incomplete preset: missing parameter 'mode'." },
        { "id in other case", presetText(version, allParams("mode", param("MODE", "1"))),
          "Incomplete preset: missing parameter 'mode'." },
        { "no value attribute", presetText(version, allParams("width", "<PARAM id=\"width\"/>")),
          "Incomplete preset: missing parameter 'width'." },
        { "value attribute in other case", presetText(version, allParams("width", "<PARAM id=\"width\" Value=\"1\"/>")),
          "Incomplete preset: missing parameter 'width'." },
        { "other tag with that id", presetText(version, allParams("width", "<PARAMX id=\"width\" value=\"1\"/>")),
          "Incomplete preset: missing parameter 'width'." },
        { "empty value", presetText(version, allParams("side_pan", param("side_pan", ""))),
          "Invalid numeric value for parameter 'side_pan'." },
        { "unit after number", presetText(version, allParams("mid_gain", param("mid_gain", "0.5dB"))),
          "Invalid numeric value for parameter 'mid_gain'." },
        { "comma decimal", presetText(version, allParams("mid_gain", param("mid_gain", "0,5"))),
          "Invalid numeric value for parameter 'mid_gain'." },
        { "nan", presetText(version, allParams("mid_gain", param("mid_gain", "nan"))),
          "Invalid numeric value for parameter 'mid_gain'." },
        { "too large for double", presetText(version, allParams("mid_gain", param("mid_gain", "1e400"))),
          "Invalid numeric value for parameter 'mid_gain'." },
        { "too large for float", presetText(version, allParams("mid_gain", param("mid_gain", "1e39"))),
          "Out-of-range value for parameter 'mid_gain'." },
        { "above max", presetText(version, allParams("mid_gain", param("mid_gain", "12.00002"))),
          "Out-of-range value for parameter 'mid_gain'." },
        { "below min", presetText(version, allParams("mid_gain", param("mid_gain", "-24.00002"))),
          "Out-of-range value for parameter 'mid_gain'." },
        { "mode 3", presetText(version, allParams("mode", param("mode", "3"))),
          "Out-of-range value for parameter 'mode'." },
        { "first duplicate counts even when invalid",
          presetText(version, allParams("bypass", param("bypass", "abc") + param("bypass", "1"))),
          "Invalid numeric value for parameter 'bypass'." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        expectMessage(c.text, c.message);
    }
}

TEST_F(PresetFileTest, MissingFileOrFolderIsReportedWithTheFile)
{
    PresetDefinition out;
    // A folder is treated like a missing file, since the reader asks for an existing file and not
    // for an existing path.
    for (const auto& file : { folder.child("nothing.ulmospreset"), folder.get() })
    {
        const auto result = read(file, out);
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.message, "Preset file does not exist.");
        EXPECT_EQ(result.file, file);
    }
}

TEST_F(PresetFileTest, FirstMissingParameterIsNamedInTableOrderNotFileOrder)
{
    juce::String params;
    // Reversed, so that file order and table order disagree. Both width and mid_pan are absent,
    // and mid_pan is named because the reader walks the table, where it comes first.
    auto descriptors = parameters.descriptors;
    std::reverse(descriptors.begin(), descriptors.end());
    for (const auto& d : descriptors)
        if (d.id != "width" && d.id != "mid_pan")
            params += param(d.id, "0");
    expectMessage(presetText("formatVersion=\"1\"", params), "Incomplete preset: missing parameter 'mid_pan'.");
}

TEST_F(PresetFileTest, FormatVersionTexts)
{
    // Surrounding white space and other spellings of one are accepted, and so is a tiny deviation:
    // 0.9999999999 is off by 1e-10 and passes, while 1.000000002 in the next list is off by 2e-9
    // and does not.
    const char* accepted[] = { "1", "1.0", "1e0", " 1 ", "\t1.0\n", "1.0000000001", "0.9999999999", "+1" };
    const char* unsupported[] = { "1.000000002", "2", "0", "1.5", "-1", "0.5" };
    // These are not finite numbers written in full, which gives another message than a readable
    // number with the wrong value. "1e999" belongs here because it overflows a double, whereas "2"
    // is merely unsupported.
    const char* invalid[] = { "", "  ", "abc", "1abc", "1 2", "inf", "infinity", "nan", "1,0", "1e999" };

    for (const auto* text : accepted)
    {
        SCOPED_TRACE(text);
        PresetDefinition out;
        expectAccepted(presetText("formatVersion=\"" + juce::String(text) + "\"", allParams()), out);
    }
    for (const auto* text : unsupported)
    {
        SCOPED_TRACE(text);
        expectMessage(presetText("formatVersion=\"" + juce::String(text) + "\"", allParams()),
                      "Unsupported preset formatVersion.");
    }
    for (const auto* text : invalid)
    {
        SCOPED_TRACE(text);
        expectMessage(presetText("formatVersion=\"" + juce::String(text) + "\"", allParams()),
                      "Invalid preset formatVersion value.");
    }
}

TEST_F(PresetFileTest, ValuesWithinTheMarginAreClampedToTheRange)
{
    // Near 12 neighbouring floats are about 0.000001 apart, so 12.000005 would be stored as a
    // float different from 12. An exact result of 12.0f therefore proves the clamp and not just
    // rounding.
    const std::pair<const char*, float> cases[] = {
        { "12.000005", 12.0f }, { "-24.000005", -24.0f }, { "12", 12.0f }, { " -3.5 ", -3.5f }, { "1e-3", 0.001f },
    };
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        PresetDefinition out;
        expectAccepted(presetText("formatVersion=\"1\"", allParams("mid_gain", param("mid_gain", text))), out);
        EXPECT_EQ(valueOf(out, "mid_gain"), expected);
    }
}

TEST_F(PresetFileTest, TagsMatchInAnyCaseOtherElementsAreIgnoredAndTextsFallBack)
{
    juce::String params = "<Other id=\"mode\" value=\"2\"/>\n<param id=\"unknown\" value=\"5\"/>\n";
    auto descriptors = parameters.descriptors;
    // The file lists the parameters backwards, with lower-case tags and an extra attribute, after
    // two elements that are to be ignored.
    std::reverse(descriptors.begin(), descriptors.end());
    for (const auto& d : descriptors)
        params += "<param id=\"" + d.id + "\" value=\"" + juce::String(d.maxValue) + "\" extra=\"1\"/>\n";

    PresetDefinition out;
    expectAccepted(presetText("formatVersion=\"1\" other=\"x\"", params, "ulmospreset", "PARAMETERS"), out);
    ASSERT_EQ(out.snapshot.values.size(), 13u);
    // The snapshot has to come out in table order although the file was reversed, because other
    // code reads it by position.
    for (size_t i = 0; i < 13; ++i)
    {
        EXPECT_EQ(out.snapshot.values[i].id, parameters.descriptors[i].id);
        EXPECT_EQ(out.snapshot.values[i].value, parameters.descriptors[i].maxValue);
    }

    // No name: the file's base name; no author: "User"; no description: empty.
    EXPECT_EQ(out.name, "case");
    EXPECT_EQ(out.author, "User");
    EXPECT_EQ(out.description, "");
    EXPECT_EQ(out.source, PresetSource::User);

    // An attribute that is present but empty is kept as an empty text. The fallbacks apply to
    // absent attributes alone.
    PresetDefinition named;
    expectAccepted(presetText("formatVersion=\"1\" name=\"\" author=\"\" description=\"d\"", allParams()), named);
    EXPECT_EQ(named.name, "");
    EXPECT_EQ(named.author, "");
    EXPECT_EQ(named.description, "d");
}

//==============================================================================
TEST_F(PresetFileTest, GarbageAndMutatedFilesNeverCrashAndAcceptedOnesStayInRange)
{
    const auto valid = folder.child("valid.ulmospreset");
    ASSERT_TRUE(manager.writePresetFileAtomic(valid, sampleDefinition(), false).succeeded);
    juce::MemoryBlock original;
    ASSERT_TRUE(valid.loadFileAsData(original));

    // A fixed seed, so a failing round comes back on the next run; the standard defines the
    // sequence of this generator exactly.
    std::mt19937 random(4242u);
    const auto file = folder.child("fuzz.ulmospreset");
    int accepted = 0;

    for (int round = 0; round < 600; ++round)
    {
        juce::MemoryBlock bytes;
        // Every fourth round, 150 of the 600, uses plain random bytes, possibly none at all. The
        // others damage a valid file, which gets much deeper into the reader than noise does.
        if (round % 4 == 0)
        {
            bytes.setSize(random() % 2048);
            for (size_t i = 0; i < bytes.getSize(); ++i)
                bytes[i] = static_cast<char>(random());
        }
        else
        {
            bytes = original;
            // Applies one to six changes: the counter is decremented before the test, so a start
            // value of 1 still runs the body once.
            for (int m = 1 + (int) (random() % 6); --m >= 0;)
            {
                const auto at = random() % bytes.getSize();
                switch (random() % 3)
                {
                    case 0: bytes[at] = static_cast<char>(random()); break;
                    // The section may reach past the end of the block; JUCE then cuts the block
                    // off at the start position.
                    case 1: bytes.removeSection(at, 1 + random() % 16); break;
                    // The string holds nine characters and at most eight are copied, so the
                    // insertion stays inside it. The characters are those with a meaning in markup
                    // and numbers.
                    default: bytes.insert("\"<>/=9e-.", 1 + random() % 8, at); break;
                }
                // The next change takes a position modulo the size, and with an empty block that
                // would divide by zero.
                if (bytes.getSize() == 0)
                    break;
            }
        }

        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        PresetDefinition out;
        const auto result = read(file, out);
        if (! result.succeeded)
        {
            // A refusal needs a message, but which one depends on where the damage fell, so the
            // text is left open.
            ASSERT_FALSE(result.message.isEmpty());
            continue;
        }

        ++accepted;
        ASSERT_EQ(out.snapshot.values.size(), 13u);
        for (size_t i = 0; i < 13; ++i)
        {
            const auto& d = parameters.descriptors[i];
            ASSERT_TRUE(std::isfinite(out.snapshot.values[i].value));
            ASSERT_GE(out.snapshot.values[i].value, d.minValue);
            ASSERT_LE(out.snapshot.values[i].value, d.maxValue);
        }
    }
    EXPECT_GT(accepted, 0); // some mutations only touch texts
}

TEST_F(PresetFileTest, DeeplyNestedDocumentsAreRefusedWithoutCrashing)
{
    // Opens the given tag depth times and then closes with "</a>" as often. The closing tags need
    // not match the opening spelling, since these documents are to be refused for their depth
    // before that matters.
    const auto nested = [](int depth, const juce::String& open) {
        return juce::String::repeatedString(open, depth) + juce::String::repeatedString("</a>", depth);
    };

    // Far beyond what the parser's recursion survives.
    expectMessage("<ULMOSPreset formatVersion=\"1\">" + nested(200000, "<a>") + "</ULMOSPreset>",
                  "Malformed or unrecognized preset XML format.");
    // Spellings the parser enters as levels, and lone quotes in comments or
    // declarations that would hide every later level from a naive scan.
    const std::pair<const char*, const char*> cases[] = {
        { "", "<a b='>' c=\"<\">" },  { "", "< a>" },          { "", "<1>" },
        { "<x <!-- \" -->>", "<a>" }, { "<x<? ' ?>>", "<a>" },
    };
    for (const auto& [prefix, open] : cases)
    {
        SCOPED_TRACE(juce::String(prefix) + open);
        expectMessage("<ULMOSPreset formatVersion=\"1\">" + juce::String(prefix) + nested(200000, open)
                          + "</ULMOSPreset>",
                      "Malformed or unrecognized preset XML format.");
    }
    expectMessage("<!DOCTYPE x [ <!ENTITY e \"y\"> <q \"> ]>\n<ULMOSPreset formatVersion=\"1\">" + nested(200000, "<a>")
                      + "</ULMOSPreset>",
                  "Malformed or unrecognized preset XML format.");

    // Nesting a preset would never need, yet within reach, is read as usual;
    // comments, self-closing tags and escaped brackets do not count as levels.
    PresetDefinition out;
    // The thousand self-closing tags stand side by side and the real nesting is 200 levels.
    // Counting each opening bracket as a level would give well over a thousand here.
    const juce::String extras = "<!-- <a><a><a> -->" + juce::String::repeatedString("<b/>", 1000)
                                + nested(200, "<a x=\"&lt;a&gt;\">");
    // The extras stand inside Parameters ahead of the real entries, so the reader also has to pass
    // over them while it looks for ids.
    expectAccepted(presetText("formatVersion=\"1\"", extras + allParams()), out);
    EXPECT_EQ(out.snapshot.values.size(), 13u);
}
TEST_F(PresetFileTest, ProcessingInstructionsAndCommentsAreSkipped)
{
    // An instruction followed by text once hung the framework's parser; it is skipped now.
    expectMessage("<a><?x?>b</a>", "Malformed or unrecognized preset XML format.");

    // The first two pieces leave loose text between the elements, and the last puts instructions
    // and a comment in a row.
    for (const auto* extra : { "<?x?>b", "<!-- c -->b", "<?x y?><!-- c --><?z?>" })
    {
        SCOPED_TRACE(extra);
        PresetDefinition out;
        const auto text = presetText("formatVersion=\"1\"", extra + allParams());
        // The replacement puts an instruction before the root as well; the pattern matches the
        // opening tag alone, because the closing one starts with "</". Together with the appended
        // piece this covers before, inside and after the root.
        expectAccepted(text.replace("\n<ULMOSPreset", "\n<?other?><ULMOSPreset") + "<?after?>", out);
        EXPECT_EQ(out.snapshot.values.size(), 13u);
    }
}

// The bytes of a preset file as the writer writes it.
std::string writtenPresetBytes(const PresetManager& manager, const juce::File& file, const PresetDefinition& definition)
{
    // The function returns a value, and a fatal gtest assertion may be used in void functions
    // only, so failures are recorded without stopping.
    EXPECT_TRUE(manager.writePresetFileAtomic(file, definition, true).succeeded);
    juce::MemoryBlock bytes;
    EXPECT_TRUE(file.loadFileAsData(bytes));
    return bytes.toString().toStdString();
}

TEST_F(PresetFileTest, HostileDocumentsAreRefusedAndTheirHarmlessTwinsRead)
{
    const auto written = writtenPresetBytes(manager, folder.child("written.ulmospreset"), sampleDefinition());
    const auto file = folder.child("case.ulmospreset");

    // Both documents of a case start from the same written bytes and differ in the inserted
    // pieces. The harmless one must be read, so the refusal of the other is due to its own piece
    // and not to the way it was put together.
    for (const auto& c : UlmosHostileXml::cases())
    {
        SCOPED_TRACE(c.label);
        const auto hostile = UlmosHostileXml::withPieces(written, c.hostile, "<ULMOSPreset");
        ASSERT_TRUE(file.replaceWithData(hostile.data(), hostile.size()));
        PresetDefinition out;
        out.name = "untouched";
        const auto refused = read(file, out);
        EXPECT_FALSE(refused.succeeded);
        EXPECT_EQ(refused.message, "Malformed or unrecognized preset XML format.");
        EXPECT_EQ(out.name, "untouched");

        const auto harmless = UlmosHostileXml::withPieces(written, c.harmless, "<ULMOSPreset");
        ASSERT_TRUE(file.replaceWithData(harmless.data(), harmless.size()));
        const auto accepted = read(file, out);
        EXPECT_TRUE(accepted.succeeded) << accepted.message;
        // The definition still held "untouched" from the refused read, so this name can come from
        // the second read alone.
        EXPECT_EQ(out.name, sampleDefinition().name);
    }
}

TEST_F(PresetFileTest, OnlyRegularFilesUpToOneMebibyteAreRead)
{
    const auto written = writtenPresetBytes(manager, folder.child("written.ulmospreset"), sampleDefinition());
    // The size must be at least that of the preset plus seven characters for the comment marks.
    // The subtraction is unsigned and would wrap around for less.
    const auto padded = [&written](std::size_t size) {
        // A comment after the root element fills the file up to the size.
        const std::string open = "<!--", close = "-->";
        return written + open + std::string(size - written.size() - open.size() - close.size(), 'x') + close;
    };
    const auto writeBytes = [this](const std::string& bytes) {
        const auto file = folder.child("sized.ulmospreset");
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        return file;
    };

    PresetDefinition out;
    // The limit is inclusive: 1048576 bytes are read and one byte more is refused, although the
    // document itself stays valid.
    EXPECT_TRUE(read(writeBytes(padded(1 << 20)), out).succeeded);
    EXPECT_EQ(read(writeBytes(padded((1 << 20) + 1)), out).message, "Malformed or unrecognized preset XML format.");
    EXPECT_EQ(read(writeBytes(padded(8 << 20)), out).message, "Malformed or unrecognized preset XML format.");

#if JUCE_LINUX || JUCE_MAC
    struct SpecialFile
    {
        const char* label;
        std::function<bool(const juce::File&)> make;
        bool accepted;
    };
    const auto original = folder.child("written.ulmospreset");
    // Opening a FIFO for reading waits for a writer, and /dev/zero never ends, so a reader that
    // did not check the kind of file first would hang or grow without end. A link is judged by
    // what it finally points to, hence the accepted last row.
    const SpecialFile specials[] = {
        { "FIFO", [](const juce::File& f) { return ::mkfifo(f.getFullPathName().toRawUTF8(), 0600) == 0; }, false },
        { "link to /dev/zero", [](const juce::File& f) { return juce::File("/dev/zero").createSymbolicLink(f, true); },
          false },
        { "link to a link to /dev/zero",
          [this](const juce::File& f) {
              const auto first = folder.child("zero-link");
              return juce::File("/dev/zero").createSymbolicLink(first, true) && first.createSymbolicLink(f, true);
          },
          false },
        { "link to a regular preset", [original](const juce::File& f) { return original.createSymbolicLink(f, true); },
          true },
    };
    for (const auto& special : specials)
    {
        SCOPED_TRACE(special.label);
        const auto file = folder.child("special.ulmospreset");
        file.deleteFile();
        ASSERT_TRUE(special.make(file));
        PresetDefinition result;
        const auto outcome = read(file, result);
        EXPECT_EQ(outcome.succeeded, special.accepted) << outcome.message;
        if (! special.accepted)
        {
            EXPECT_EQ(outcome.message, "Malformed or unrecognized preset XML format.");
        }
        file.deleteFile();
    }
#endif
}
} // namespace
