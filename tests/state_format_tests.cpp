/*
 * Pins down how plugin state is written to and read from a ValueTree, and how a snapshot reaches
 * the live parameters. The fixture builds a session from its own parameters, a test alters it, and
 * parse runs the reader on outputs pre-filled with sentinels, so leftovers differ visibly from
 * values that were read. Other tests capture live values and apply one irregular snapshot both
 * with and without notification, against the same expectations. The number and boolean readers are
 * tested alone, and a seeded random run checks that accepted trees stay within the descriptors'
 * limits.
 */
#include "processor/StateSerialization.h"
#include "support/TestParameterTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

namespace
{
using namespace Dorveko;
namespace SS = Dorveko::StateSerialization;
using StateTest::TestParameterTree;

// What the processor's restore hands in before parsing.
struct ParseOutcome
{
    // Records what the parser returned next to both of its outputs, so a test can check a refusal
    // and the state of the outputs together.
    bool accepted = false;
    ParameterSnapshot snapshot;
    SessionMetadata metadata;
};

// Neither the version 77 nor the id "sentinel" can come from a tree these tests build: accepted
// sessions give version 1 and bare parameter trees give 0. Finding them after a parse means the
// output was not written.
ParameterSnapshot sentinelSnapshot()
{
    ParameterSnapshot snapshot;
    snapshot.schemaVersion = 77;
    snapshot.values = { { "sentinel", 42.0f } };
    return snapshot;
}

// The flags start out true and the source is Imported, the opposite of what a missing property
// should yield. A parser that merely skipped a missing property would leave these values behind
// and fail the fallback tests.
SessionMetadata sentinelMetadata()
{
    SessionMetadata metadata;
    metadata.schemaVersion = 77;
    metadata.linkActive = true;
    metadata.presetName = "Sentinel";
    metadata.presetSource = PresetSource::Imported;
    metadata.presetDirty = true;
    return metadata;
}

class StateFormatTest : public ::testing::Test
{
protected:
    // Seeds both outputs before each call, so results never carry over from one parse to the next,
    // even when a test parses the same tree several times.
    ParseOutcome parse(const juce::ValueTree& tree) const
    {
        ParseOutcome outcome;
        outcome.snapshot = sentinelSnapshot();
        outcome.metadata = sentinelMetadata();
        outcome.accepted = SS::parseSessionValueTree(tree, parameters.descriptors, outcome.snapshot, outcome.metadata);
        return outcome;
    }

    // Builds a new tree on each call from the current live values. Tests can therefore damage the
    // result freely, and values set on the fixture beforehand end up in the session.
    juce::ValueTree validSession(const SessionMetadata& metadata = {}) const
    {
        return SS::buildSessionValueTree(parameters.tree, parameters.descriptors, metadata);
    }

    static float valueOf(const ParameterSnapshot& snapshot, const juce::String& id)
    {
        for (const auto& entry : snapshot.values)
            if (entry.id == id)
                return entry.value;
        // A missing entry is reported here, and the NaN returned afterwards compares unequal to
        // any expected value, so the caller's EXPECT_EQ fails as well instead of passing by
        // chance.
        ADD_FAILURE() << "no entry for " << id;
        return std::numeric_limits<float>::quiet_NaN();
    }

    // A ValueTree is a handle to shared data, so setting a property on the returned node changes
    // the session passed in, although that is taken by const reference. With several nodes for one
    // id the first child is returned; with none the result is an invalid tree.
    static juce::ValueTree paramNode(const juce::ValueTree& session, const juce::String& id)
    {
        auto parameters = session.getChildWithName(SS::kParamsChildTag);
        return parameters.getChildWithProperty(SS::kIdProp, id);
    }

    static void expectUntouched(const ParseOutcome& outcome)
    {
        EXPECT_FALSE(outcome.accepted);
        EXPECT_EQ(outcome.snapshot.schemaVersion, 77);
        // This must be an ASSERT, because the next line indexes the first entry and an emptied
        // list would be read out of bounds.
        ASSERT_EQ(outcome.snapshot.values.size(), 1u);
        EXPECT_EQ(outcome.snapshot.values[0].id, "sentinel");
        EXPECT_EQ(outcome.metadata.schemaVersion, 77);
        EXPECT_EQ(outcome.metadata.presetName, "Sentinel");
        EXPECT_EQ(outcome.metadata.presetSource, PresetSource::Imported);
    }

    // Supplies the live parameters and the descriptor table that fixes ids, order, defaults and
    // limits. Each test gets its own fixture object, so values set in one test do not reach
    // another.
    TestParameterTree parameters;
};

// Moves parameters off their defaults so that a restore which falls back to defaults cannot pass
// for a correct one. Values such as -7.3 and -0.1 have no exact binary form, which puts the text
// conversion to the test.
void setNonDefaultValues(TestParameterTree& parameters)
{
    parameters.set("mode", 2.0f);
    parameters.set("mid_gain", -7.3f);
    parameters.set("side_gain", 4.1f);
    parameters.set("mid_pan", -37.0f);
    parameters.set("side_pan", 88.0f);
    parameters.set("mid_mute", 1.0f);
    parameters.set("width", 143.0f);
    parameters.set("output_gain", -0.1f);
    parameters.set("flip_180", 1.0f);
    parameters.set("bypass", 1.0f);
}

//==============================================================================
TEST_F(StateFormatTest, SessionTreeListsMetadataThenEveryParameterInTableOrder)
{
    SessionMetadata metadata;
    // The builder has to ignore the version held in the metadata; the checks below expect 1 in the
    // tree and in the XML.
    metadata.schemaVersion = 9; // always written as 1
    metadata.linkActive = true;
    metadata.presetName = "Warm";
    metadata.presetSource = PresetSource::User;
    metadata.presetDirty = true;

    const auto tree = validSession(metadata);

    EXPECT_EQ(tree.getType(), SS::kSessionRootTag);
    ASSERT_EQ(tree.getNumProperties(), 5);
    // Properties keep their insertion order and become XML attributes in that order, so this
    // sequence also fixes the layout of the saved text checked at the end.
    const juce::Identifier order[] = { SS::kSchemaVersionProp, SS::kLinkActiveProp, SS::kPresetNameProp,
                                       SS::kPresetSourceProp, SS::kPresetDirtyProp };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tree.getPropertyName(i), order[i]);

    // The types are pinned as well as the values: int for the version and source, bool for the
    // flag, double for parameter values. Converting a float to double loses nothing, which the
    // exact round trip depends on.
    EXPECT_TRUE(tree[SS::kSchemaVersionProp].isInt());
    EXPECT_EQ(static_cast<int>(tree[SS::kSchemaVersionProp]), 1);
    EXPECT_TRUE(tree[SS::kLinkActiveProp].isBool());
    EXPECT_EQ(tree[SS::kPresetNameProp].toString(), "Warm");
    EXPECT_TRUE(tree[SS::kPresetSourceProp].isInt());
    EXPECT_EQ(static_cast<int>(tree[SS::kPresetSourceProp]), 2);

    ASSERT_EQ(tree.getNumChildren(), 1);
    const auto params = tree.getChild(0);
    EXPECT_EQ(params.getType(), SS::kParamsChildTag);
    ASSERT_EQ(params.getNumChildren(), static_cast<int>(parameters.descriptors.size()));
    // Nodes must follow the descriptor table one for one, with the id property ahead of the value.
    for (int i = 0; i < params.getNumChildren(); ++i)
    {
        const auto node = params.getChild(i);
        EXPECT_EQ(node.getType(), SS::kParamNodeTag);
        EXPECT_EQ(node.getPropertyName(0), SS::kIdProp);
        EXPECT_EQ(node.getPropertyName(1), SS::kValueProp);
        EXPECT_EQ(node[SS::kIdProp].toString(), parameters.descriptors[(size_t) i].id);
        EXPECT_TRUE(node[SS::kValueProp].isDouble());
    }

    // In XML the types are gone: the bool true appears as "1" and PresetSource::User as "2".
    // Changing either spelling would change the saved format.
    const auto xml = tree.createXml();
    ASSERT_NE(xml, nullptr);
    const char* attributes[][2] = { { "schemaVersion", "1" },
                                    { "linkActive", "1" },
                                    { "presetName", "Warm" },
                                    { "presetSource", "2" },
                                    { "presetDirty", "1" } };
    ASSERT_EQ(xml->getNumAttributes(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(xml->getAttributeName(i), attributes[i][0]);
        EXPECT_EQ(xml->getAttributeValue(i), attributes[i][1]);
    }
}

TEST_F(StateFormatTest, SavedSessionReadsBackThroughXmlWithTheSameValuesAndMetadata)
{
    setNonDefaultValues(parameters);
    SessionMetadata metadata;
    metadata.linkActive = true;
    // The angle brackets, ampersand and quotes must be escaped in an XML attribute, so the name
    // comes back intact only if writing and reading agree on the escaping.
    metadata.presetName = "Bright <&> \"Mix\"";
    metadata.presetSource = PresetSource::Factory;
    metadata.presetDirty = true;

    const auto xmlText = validSession(metadata).createXml()->toString();
    // After this step the properties are strings, not ints, bools or doubles. The parse therefore
    // covers the text route that a saved session takes, not just typed values in memory.
    const auto restored = juce::ValueTree::fromXml(xmlText);
    const auto outcome = parse(restored);

    ASSERT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.metadata.schemaVersion, 1);
    EXPECT_TRUE(outcome.metadata.linkActive);
    EXPECT_EQ(outcome.metadata.presetName, metadata.presetName);
    EXPECT_EQ(outcome.metadata.presetSource, PresetSource::Factory);
    EXPECT_TRUE(outcome.metadata.presetDirty);
    EXPECT_EQ(outcome.snapshot.schemaVersion, 1);

    ASSERT_EQ(outcome.snapshot.values.size(), parameters.descriptors.size());
    for (size_t i = 0; i < parameters.descriptors.size(); ++i)
    {
        const auto& id = parameters.descriptors[i].id;
        EXPECT_EQ(outcome.snapshot.values[i].id, id);
        // Exact equality holds only if the text carries enough digits to bring back the same
        // float; a rounded form such as a few decimals would fail for -7.3.
        EXPECT_EQ(outcome.snapshot.values[i].value, parameters.get(id)) << id; // bit-exact float
    }
}

// A refusal must come without partial results, so that a caller can keep its present state. The
// cases show that type and property names are matched with case, and that a session without its
// parameter container is refused, while a single missing parameter elsewhere just takes its
// default.
TEST_F(StateFormatTest, RefusedTreesLeaveBothOutputsUntouched)
{
    auto wrongRootCase = juce::ValueTree("ulmossession");
    wrongRootCase.copyPropertiesAndChildrenFrom(validSession(), nullptr);

    auto missingParameters = validSession();
    missingParameters.removeAllChildren(nullptr);

    auto lowerCaseParameters = validSession();
    lowerCaseParameters.removeAllChildren(nullptr);
    lowerCaseParameters.appendChild(juce::ValueTree("parameters"), nullptr);

    // The version is present and valid here, but under a name the parser does not know. It counts
    // as missing, and a session without a version is refused.
    auto versionNameCase = validSession();
    versionNameCase.removeProperty(SS::kSchemaVersionProp, nullptr);
    versionNameCase.setProperty("SchemaVersion", 1, nullptr);

    const std::pair<const char*, juce::ValueTree> cases[] = {
        { "invalid tree", juce::ValueTree() },
        { "other root type", juce::ValueTree("PluginState") },
        { "root type in other case", wrongRootCase },
        { "no Parameters child", missingParameters },
        { "Parameters child in other case", lowerCaseParameters },
        { "schemaVersion spelt with a capital", versionNameCase },
    };

    for (const auto& [name, tree] : cases)
    {
        SCOPED_TRACE(name);
        expectUntouched(parse(tree));
    }
}

TEST_F(StateFormatTest, SchemaVersionMustBeOneWithinTolerance)
{
    // The accepted deviation lies between 5e-10 and 2e-9: "1.0000000005" and "0.9999999995" pass,
    // "1.000000002" does not. The value is read as a strict number, so surrounding spaces and
    // exponents are fine, "1 0" is not, and the bool true counts as 1.
    const std::pair<juce::var, bool> cases[] = {
        { "1", true },
        { "1.0000000005", true },
        { "1e0", true },
        { " 1 ", true },
        { 1, true },
        { 1.0, true },
        { true, true },
        { "0.9999999995", true },
        { "1.5", false },
        { "2", false },
        { "0", false },
        { "abc", false },
        { "", false },
        { "1.000000002", false },
        { "inf", false },
        { "nan", false },
        { "1 0", false },
        { 2, false },
        { juce::var(), false },
    };

    for (const auto& [version, accepted] : cases)
    {
        SCOPED_TRACE(version.toString().toStdString());
        auto tree = validSession();
        tree.setProperty(SS::kSchemaVersionProp, version, nullptr);
        const auto outcome = parse(tree);
        if (accepted)
            EXPECT_TRUE(outcome.accepted);
        else
            expectUntouched(outcome);
    }

    // Differs from the juce::var() case above, where the property exists but holds nothing. Both
    // must be refused.
    auto missing = validSession();
    missing.removeProperty(SS::kSchemaVersionProp, nullptr);
    expectUntouched(parse(missing));
}

TEST_F(StateFormatTest, PresetSourceRoundsAndMapsUnknownNumbersToUnrecognized)
{
    // Text that is no finite number gives Default, whereas a readable number outside the known
    // range gives Unrecognized. Halves go up, so "2.5" becomes 3, Imported, and "3.5" becomes 4,
    // Unrecognized. The range must be checked before narrowing to int: 4294967298 is 2^32 + 2 and
    // would wrap to 2, User.
    const std::pair<juce::var, PresetSource> cases[] = {
        { "0", PresetSource::Default },
        { "1", PresetSource::Factory },
        { "2.4", PresetSource::User },
        { "2.5", PresetSource::Imported },
        { "3", PresetSource::Imported },
        { "3.5", PresetSource::Unrecognized },
        { "-1", PresetSource::Unrecognized },
        { "-0.4", PresetSource::Default },
        { "99", PresetSource::Unrecognized },
        { "1e300", PresetSource::Unrecognized },
        { "4294967298", PresetSource::Unrecognized },
        { "abc", PresetSource::Default },
        { "", PresetSource::Default },
        { "inf", PresetSource::Default },
        { 3, PresetSource::Imported },
        { juce::int64(-5), PresetSource::Unrecognized },
    };

    for (const auto& [stored, expected] : cases)
    {
        SCOPED_TRACE(stored.toString().toStdString());
        auto tree = validSession();
        tree.setProperty(SS::kPresetSourceProp, stored, nullptr);
        const auto outcome = parse(tree);
        ASSERT_TRUE(outcome.accepted);
        EXPECT_EQ(outcome.metadata.presetSource, expected);
    }

    auto missing = validSession();
    missing.removeProperty(SS::kPresetSourceProp, nullptr);
    EXPECT_EQ(parse(missing).metadata.presetSource, PresetSource::Default);
}

TEST_F(StateFormatTest, FlagsAndNameFallBackWhenMissingOrUnreadable)
{
    // Text and numbers follow different rules. As text only certain words count, trimmed and
    // without regard to case, so "on" and "2" fall back to false; as a number anything but zero is
    // true, so 2 is true.
    const std::pair<juce::var, bool> linkCases[] = {
        { " TRUE ", true }, { "yes", true }, { "1", true }, { "on", false },
        { "2", false },     { "", false },   { 2, true },   { 0.0, false },
    };
    for (const auto& [stored, expected] : linkCases)
    {
        SCOPED_TRACE(stored.toString().toStdString());
        auto tree = validSession();
        tree.setProperty(SS::kLinkActiveProp, stored, nullptr);
        EXPECT_EQ(parse(tree).metadata.linkActive, expected);
    }

    SessionMetadata modified;
    modified.linkActive = true;
    modified.presetDirty = true;
    // The flags are saved as true and then removed. With the sentinels also true, a false result
    // can only come from the parser's own fallback.
    auto tree = validSession(modified);
    tree.removeProperty(SS::kPresetDirtyProp, nullptr);
    tree.removeProperty(SS::kLinkActiveProp, nullptr);
    auto outcome = parse(tree);
    EXPECT_FALSE(outcome.metadata.presetDirty);
    EXPECT_FALSE(outcome.metadata.linkActive);

    // An empty name is a stored value and is kept, while a missing one becomes "Default". Testing
    // for emptiness instead of presence would merge the two cases.
    tree.setProperty(SS::kPresetNameProp, "", nullptr);
    EXPECT_EQ(parse(tree).metadata.presetName, "");
    tree.removeProperty(SS::kPresetNameProp, nullptr);
    EXPECT_EQ(parse(tree).metadata.presetName, "Default");
}

TEST_F(StateFormatTest, StoredValuesAreReadStrictlyAndClampedOrDefaulted)
{
    struct Case
    {
        const char* id;
        juce::var stored;
        float expected;
    };
    // Finite numbers are clamped and anything unreadable takes the default, so "inf" gives width
    // 100 and not its upper limit. "1e39" is finite as a double but beyond the range of float, and
    // must still clamp to 12 and not be dropped as infinite. "12 dB" is not cut down to 12, and
    // "yes" is no number, so bypass stays 0 although the link flag accepts that word.
    const Case cases[] = {
        { "mid_gain", "40", 12.0f },   { "mid_gain", "nan", 0.0f },
        { "mid_gain", "12 dB", 0.0f }, { "mid_gain", "-3.25", -3.25f },
        { "mid_gain", "1e39", 12.0f }, { "mid_gain", "-1e300", -24.0f },
        { "mid_gain", "", 0.0f },      { "width", "inf", 100.0f },
        { "width", " 150 ", 150.0f },  { "mode", 7, 2.0f },
        { "mode", true, 1.0f },        { "mid_pan", "-100.5", -100.0f },
        { "bypass", "yes", 0.0f },     { "side_180", juce::var(juce::Array<juce::var> { 1 }), 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + " = " + c.stored.toString().toStdString());
        auto tree = validSession();
        paramNode(tree, c.id).setProperty(SS::kValueProp, c.stored, nullptr);
        const auto outcome = parse(tree);
        ASSERT_TRUE(outcome.accepted);
        EXPECT_EQ(valueOf(outcome.snapshot, c.id), c.expected);
    }
}

TEST_F(StateFormatTest, ParameterNodesAreFoundByIdInAnyOrderAndTheFirstOneCounts)
{
    auto tree = validSession();
    auto params = tree.getChildWithName(SS::kParamsChildTag);

    // The first node for an id counts, also when a later one would be valid.
    juce::ValueTree later(SS::kParamNodeTag);
    later.setProperty(SS::kIdProp, "mid_gain", nullptr).setProperty(SS::kValueProp, -6.0, nullptr);
    params.appendChild(later, nullptr);
    // The lookup returns the original node, which precedes the appended one. The session now holds
    // 3.0 first and -6.0 last for the same id, and the result must be 3.
    paramNode(tree, "mid_gain").setProperty(SS::kValueProp, 3.0, nullptr);

    // A node of another type with a matching id is used like a PARAM.
    params.removeChild(paramNode(tree, "side_pan"), nullptr);
    juce::ValueTree foreign("Whatever");
    foreign.setProperty(SS::kIdProp, "side_pan", nullptr).setProperty(SS::kValueProp, "-25", nullptr);
    // Placed at index 0, ahead of all other nodes, so a reader that paired nodes with descriptors
    // by position would assign the wrong values. The result must still follow the table's order.
    params.addChild(foreign, 0, nullptr);

    // Missing node, wrong-case id, missing value property: defaults.
    params.removeChild(paramNode(tree, "width"), nullptr);
    paramNode(tree, "output_gain").setProperty(SS::kIdProp, "OUTPUT_GAIN", nullptr);
    paramNode(tree, "side_gain").removeProperty(SS::kValueProp, nullptr);

    juce::ValueTree unknown(SS::kParamNodeTag);
    unknown.setProperty(SS::kIdProp, "not_a_parameter", nullptr).setProperty(SS::kValueProp, 5.0, nullptr);
    params.appendChild(unknown, nullptr);

    // The session was built earlier, so 5.0 exists only in the live parameters for these ids. A 5
    // in the result would mean that the parser took the live value instead of the descriptor's
    // default.
    for (const auto& id : { "output_gain", "side_gain", "width" })
        parameters.set(id, 5.0f); // the live values must not leak into the result

    const auto outcome = parse(tree);
    ASSERT_TRUE(outcome.accepted);
    ASSERT_EQ(outcome.snapshot.values.size(), parameters.descriptors.size());
    for (size_t i = 0; i < parameters.descriptors.size(); ++i)
        EXPECT_EQ(outcome.snapshot.values[i].id, parameters.descriptors[i].id);

    EXPECT_EQ(valueOf(outcome.snapshot, "mid_gain"), 3.0f);
    EXPECT_EQ(valueOf(outcome.snapshot, "side_pan"), -25.0f);
    EXPECT_EQ(valueOf(outcome.snapshot, "width"), 100.0f);
    EXPECT_EQ(valueOf(outcome.snapshot, "output_gain"), 0.0f);
    EXPECT_EQ(valueOf(outcome.snapshot, "side_gain"), 0.0f);
}

// A parameter tree saved without the session wrapper is the second accepted shape: its root is
// itself the container of the parameter nodes. Version 0 marks the missing version, and the preset
// reads as modified because nothing in the tree says which preset the values came from.
TEST_F(StateFormatTest, BareParameterTreeOfTheFrameworkReadsAsModifiedDefaultPreset)
{
    setNonDefaultValues(parameters);
    const auto bare = juce::ValueTree::fromXml(parameters.tree.copyState().createXml()->toString());
    ASSERT_EQ(bare.getType(), SS::kParamsChildTag);

    const auto outcome = parse(bare);
    ASSERT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.metadata.schemaVersion, 0);
    EXPECT_EQ(outcome.snapshot.schemaVersion, 0);
    EXPECT_FALSE(outcome.metadata.linkActive);
    EXPECT_EQ(outcome.metadata.presetName, "Default");
    EXPECT_EQ(outcome.metadata.presetSource, PresetSource::Default);
    EXPECT_TRUE(outcome.metadata.presetDirty);
    for (const auto& descriptor : parameters.descriptors)
        EXPECT_EQ(valueOf(outcome.snapshot, descriptor.id), parameters.get(descriptor.id)) << descriptor.id;
}

//==============================================================================
TEST_F(StateFormatTest, CaptureReadsEveryLiveValueInTableOrder)
{
    setNonDefaultValues(parameters);
    const auto snapshot = SS::captureLiveSnapshot(parameters.tree, parameters.descriptors);

    EXPECT_EQ(snapshot.schemaVersion, 1);
    ASSERT_EQ(snapshot.values.size(), parameters.descriptors.size());
    for (size_t i = 0; i < snapshot.values.size(); ++i)
    {
        EXPECT_EQ(snapshot.values[i].id, parameters.descriptors[i].id);
        EXPECT_EQ(snapshot.values[i].value, parameters.get(parameters.descriptors[i].id));
    }
    // Fixes mid_gain at index 1 of the table, which the loop cannot do because it compares the
    // snapshot only with the table itself. The tolerance below allows for the parameter's own
    // float conversion of -7.3.
    EXPECT_EQ(snapshot.values[1].value, parameters.get("mid_gain"));
    EXPECT_NEAR(parameters.get("mid_gain"), -7.3f, 1e-4f);
}

TEST_F(StateFormatTest, CaptureUsesDefaultsForIdsTheTreeLacks)
{
    auto descriptors = parameters.descriptors;
    // The table is a copy, so the fixture keeps its own. The tree has no parameter for this id,
    // and the capture must return the default 3.5 and not skip the entry, or the snapshot would no
    // longer match the table in length.
    descriptors.push_back({ "not_in_tree", 3.5f, 0.0f, 10.0f });
    const auto snapshot = SS::captureLiveSnapshot(parameters.tree, descriptors);
    ASSERT_EQ(snapshot.values.size(), descriptors.size());
    EXPECT_EQ(snapshot.values.back().id, "not_in_tree");
    EXPECT_EQ(snapshot.values.back().value, 3.5f);
}

ParameterSnapshot awkwardSnapshot()
{
    // Non-finite values go to the default while finite ones out of range are clamped, so minus
    // infinity ends at 0 and not at -24. The valid side_mute entry stands after the unknown id to
    // show that an unknown entry does not end the work.
    ParameterSnapshot snapshot;
    snapshot.values = {
        { "mode", std::numeric_limits<float>::quiet_NaN() },      // -> default 0
        { "mid_gain", 40.0f },                                    // -> 12
        { "side_gain", -std::numeric_limits<float>::infinity() }, // -> default 0
        { "mid_pan", -30.0f },
        { "mid_pan", 99.0f }, // later duplicate ignored
        { "width", 57.0f },
        { "unknown", 1.0f },
        { "side_mute", 1.0f },
    }; // bypass and the rest are absent -> defaults
    return snapshot;
}

void expectAwkwardSnapshotApplied(const TestParameterTree& parameters)
{
    // Both callers set non-default values first. The zeros for bypass, output_gain and flip_180
    // thus prove that absent parameters are reset: these stood at 1, -0.1 and 1 and would
    // otherwise have kept those values.
    EXPECT_EQ(parameters.get("mode"), 0.0f);
    EXPECT_EQ(parameters.get("mid_gain"), 12.0f);
    EXPECT_EQ(parameters.get("side_gain"), 0.0f);
    EXPECT_EQ(parameters.get("mid_pan"), -30.0f);
    EXPECT_EQ(parameters.get("width"), 57.0f);
    EXPECT_EQ(parameters.get("side_mute"), 1.0f);
    EXPECT_EQ(parameters.get("bypass"), 0.0f);
    EXPECT_EQ(parameters.get("output_gain"), 0.0f);
    EXPECT_EQ(parameters.get("flip_180"), 0.0f);

    // The raw value and the parameter's own value are separate readings, and both ways of applying
    // must leave them equal.
    for (const auto& descriptor : parameters.descriptors)
        EXPECT_EQ(parameters.raw(descriptor.id), parameters.get(descriptor.id)) << descriptor.id;
}

TEST_F(StateFormatTest, ApplyingNotifyingHostResolvesEveryParameterAndTellsHostAndListeners)
{
    setNonDefaultValues(parameters);
    PresetMetadata metadata { "X", PresetSource::User, false };
    // The listeners are attached after the starting values are set, so their counters reflect the
    // apply call alone.
    StateTest::DirtyTracker listener(parameters, metadata);
    StateTest::HostRecorder host(parameters.processor);

    SS::applySnapshotNotifyingHost(parameters.tree, parameters.descriptors, awkwardSnapshot());

    expectAwkwardSnapshotApplied(parameters);
    EXPECT_GT(host.changes, 0);
    // Changes are announced to the host, but not as a user gesture.
    EXPECT_EQ(host.gestureBegins, 0);
    EXPECT_GT(listener.changes, 0);
}

// Gives the same end values as the notifying route, but neither the host nor a parameter listener
// may hear of it. The preset's dirty flag must stay false too, or loading a state would mark it as
// modified.
TEST_F(StateFormatTest, ApplyingSilentlyUpdatesRawValuesWithoutAnyListener)
{
    setNonDefaultValues(parameters);
    PresetMetadata metadata { "X", PresetSource::User, false };
    StateTest::DirtyTracker listener(parameters, metadata);
    StateTest::HostRecorder host(parameters.processor);

    SS::applySnapshotSilent(parameters.tree, parameters.descriptors, awkwardSnapshot());

    expectAwkwardSnapshotApplied(parameters);
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(listener.changes, 0);
    EXPECT_FALSE(metadata.dirty.load());
}

TEST_F(StateFormatTest, SilentApplySnapsRawValuesToTheParameterStep)
{
    ParameterSnapshot snapshot;
    // Neither value lies on its parameter's step. The silent route must still store what the
    // parameter can represent: -3.04 becomes -3.0 and 33.4 becomes 33.
    snapshot.values = { { "mid_gain", -3.04f }, { "width", 33.4f } };
    SS::applySnapshotSilent(parameters.tree, parameters.descriptors, snapshot);
    EXPECT_NEAR(parameters.raw("mid_gain"), -3.0f, 1e-5f);
    EXPECT_EQ(parameters.raw("width"), 33.0f);
}

//==============================================================================
TEST(StrictDoubleTest, AcceptsOnlyWholeFiniteNumbers)
{
    // Two bytes that spell a number. Binary data must be refused by its type, even where its
    // content would read as 12.
    juce::MemoryBlock block("12", 2);
    const std::pair<juce::var, std::optional<double>> cases[] = {
        { "1e3", 1000.0 },
        { " 2.5 ", 2.5 },
        { "+6", 6.0 },
        { "-0.125", -0.125 },
        { "\t7\n", 7.0 },
        { ".5", 0.5 },
        { "1,5", {} },
        { "12dB", {} },
        { "inf", {} },
        { "nan", {} },
        { "", {} },
        { "   ", {} },
        { "1e400", {} },
        { "0x", {} },
        { "1 2", {} },
        { "--1", {} },
        { 3, 3.0 },
        { juce::int64(1) << 40, 1099511627776.0 },
        { 2.75, 2.75 },
        { true, 1.0 },
        { false, 0.0 },
        { std::numeric_limits<double>::infinity(), {} },
        { std::numeric_limits<double>::quiet_NaN(), {} },
        { juce::var(), {} },
        { juce::var(juce::Array<juce::var> { 1 }), {} },
        { juce::var(block), {} },
        { juce::var(new juce::DynamicObject()), {} },
    };

    for (const auto& [input, expected] : cases)
    {
        // The framework's text of a NaN double converts NaN to int; the standard library's does not.
        SCOPED_TRACE(input.isDouble() ? std::to_string((double) input) : input.toString().toStdString());
        // A marker that none of the accepted inputs yields, used to see whether a refused input
        // wrote to the output.
        double out = -99.0;
        const bool ok = StateSerialization::tryParseStrictDouble(input, out);
        EXPECT_EQ(ok, expected.has_value());
        if (expected.has_value())
        {
            EXPECT_EQ(out, *expected);
        }
        else if (input.isString() || input.isVoid() || input.isArray() || input.isBinaryData() || input.isObject())
        {
            // Refused text, void, array, binary and object values must leave the output alone. For
            // an infinite or NaN double only the return value is checked.
            EXPECT_EQ(out, -99.0);
        }
    }
}

TEST(ParseBoolVarTest, ReadsBoolsNumbersAndWordsAndFallsBackOtherwise)
{
    // Numbers are tested against zero without rounding, so 0.5 and -3 are true. The text "2" is no
    // known word and falls back, although the number 2 would be true.
    const std::pair<juce::var, int> cases[] = {
        // 1 true, 0 false, -1 fallback
        { juce::var(), -1 }, { true, 1 },
        { false, 0 },        { 0, 0 },
        { -3, 1 },           { 0.0, 0 },
        { 0.5, 1 },          { juce::int64(0), 0 },
        { "1", 1 },          { " TRUE ", 1 },
        { "Yes", 1 },        { "0", 0 },
        { "False", 0 },      { "NO", 0 },
        { "on", -1 },        { "2", -1 },
        { "", -1 },          { juce::var(juce::Array<juce::var> {}), -1 },
    };

    for (const auto& [input, expected] : cases)
    {
        SCOPED_TRACE(input.toString().toStdString());
        // Each input runs with both fallbacks. An undecided input has to follow the fallback, and
        // a decided one has to ignore it; with a single fallback the two could look the same.
        for (const bool fallback : { false, true })
        {
            const bool wanted = expected < 0 ? fallback : expected == 1;
            EXPECT_EQ(StateSerialization::parseBoolVar(input, fallback), wanted);
        }
    }
}

//==============================================================================
juce::var randomVar(std::mt19937& random)
{
    // Mixes the value types a stored property might hold. The scaled doubles reach from underflow
    // to zero up to infinity, and the number texts have exponents up to 699, beyond what a double
    // can hold. Character codes run from 1 to 0xd7ff, which leaves out the terminator and the
    // surrogates. The plain "1" turns up often enough for some sessions to pass the version check.
    switch (random() % 8)
    {
        case 0: return {};
        case 1: return static_cast<int>(random());
        case 2:
            return std::ldexp(static_cast<double>(random()) - 2147483648.0, static_cast<int>(random() % 2200) - 1100);
        case 3: return (random() & 1) != 0;
        case 4: return juce::String(static_cast<juce::int64>(random())) + "e" + juce::String((int) (random() % 700));
        case 5:
        {
            juce::String text;
            for (int i = (int) (random() % 12); --i >= 0;)
                text += juce::String::charToString(static_cast<juce::juce_wchar>(1 + random() % 0xd7ff));
            return text;
        }
        case 6: return juce::var(juce::Array<juce::var> { 1, "x" });
        default: return "1";
    }
}

TEST_F(StateFormatTest, RandomTreesAndTextsNeverCrashAndAcceptedOnesStayInRange)
{
    // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 random(20261222u);
    const juce::Identifier names[] = { SS::kSchemaVersionProp, SS::kLinkActiveProp,  SS::kPresetNameProp,
                                       SS::kPresetSourceProp,  SS::kPresetDirtyProp, SS::kIdProp,
                                       SS::kValueProp };
    // Taken once, before any round applies a snapshot, so each mutation starts from the same text.
    const juce::String xml = validSession().createXml()->toString();

    for (int round = 0; round < 1500; ++round)
    {
        juce::ValueTree tree;
        if (round % 3 == 0)
        {
            // Byte-mutated XML of a valid session.
            auto bytes = xml.toStdString();
            // Overwrites one to eight bytes. If the result no longer parses as XML, the tree stays
            // invalid and is still handed to the parser, which has to refuse it.
            for (int m = 1 + (int) (random() % 8); --m >= 0;)
                bytes[random() % bytes.size()] = static_cast<char>(random());
            if (auto element = juce::parseXML(juce::String::fromUTF8(bytes.data(), (int) bytes.size())))
                tree = juce::ValueTree::fromXml(*element);
        }
        else
        {
            // Two of three rounds build a tree directly, alternating between the session shape and
            // the bare parameter shape.
            tree = juce::ValueTree(round % 3 == 1 ? SS::kSessionRootTag : SS::kParamsChildTag);
            for (int p = (int) (random() % 6); --p >= 0;)
                tree.setProperty(names[random() % 7], randomVar(random), nullptr);
            juce::ValueTree params(SS::kParamsChildTag);
            for (int c = (int) (random() % 30); --c >= 0;)
            {
                juce::ValueTree node(random() % 4 == 0 ? juce::Identifier("X") : SS::kParamNodeTag);
                // Ids are drawn with repetition, so duplicates and missing parameters both occur,
                // and one node in five has no value.
                node.setProperty(SS::kIdProp, parameters.descriptors[random() % 13].id, nullptr);
                if (random() % 5 != 0)
                    node.setProperty(SS::kValueProp, randomVar(random), nullptr);
                params.appendChild(node, nullptr);
            }
            tree.appendChild(params, nullptr);
            // In the bare shape the nodes must sit directly under the root, so the container
            // itself is parsed and not the tree wrapped around it.
            if (tree.hasType(SS::kParamsChildTag))
                tree = params;
        }

        ParameterSnapshot snapshot;
        SessionMetadata metadata;
        // A refusal is a valid outcome for random input; the limits below apply to accepted trees
        // only.
        if (! SS::parseSessionValueTree(tree, parameters.descriptors, snapshot, metadata))
            continue;

        // The size is asserted first because the loop uses one index for both lists. After an
        // accepted parse each value must be finite and within its descriptor's limits, whatever
        // the tree held.
        ASSERT_EQ(snapshot.values.size(), parameters.descriptors.size());
        for (size_t i = 0; i < snapshot.values.size(); ++i)
        {
            const auto& d = parameters.descriptors[i];
            ASSERT_TRUE(std::isfinite(snapshot.values[i].value));
            ASSERT_GE(snapshot.values[i].value, d.minValue);
            ASSERT_LE(snapshot.values[i].value, d.maxValue);
        }
        ASSERT_GE(static_cast<int>(metadata.presetSource), 0);
        ASSERT_LE(static_cast<int>(metadata.presetSource), 4);
        // Applies the snapshot to the live parameters as a restore would. They are not reset
        // between rounds, so each snapshot lands on the values left by the one before.
        SS::applySnapshotNotifyingHost(parameters.tree, parameters.descriptors, snapshot);
    }
}
} // namespace
