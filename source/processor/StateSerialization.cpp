/*
 * Carries parameter values and session metadata between the live parameter tree, a
 * ParameterSnapshot and a stored value tree. Reading and capturing both walk the descriptor table,
 * so the snapshots made here hold one entry per descriptor in table order, and stored ids outside
 * the table are ignored. parseSessionValueTree touches no live parameter; its snapshot takes
 * effect when it is handed to one of the two apply functions, which check and clamp the values
 * again. An unreadable number costs one parameter its stored value, while a wrong schema version,
 * a missing parameter list or an overlong preset name refuses the whole tree.
 */
#include "processor/StateSerialization.h"

#include "processor/StrictNumber.h"

#include <algorithm>
#include <cmath>

namespace Dorveko::StateSerialization
{
namespace
{
// Slack for a version kept as a floating-point number: 1.0000000001 counts as 1, while 1.001 is
// refused.
constexpr double integerTolerance = 1.0e-9;

// The value must not be NaN, which std::clamp would return unchanged; readStoredValue calls this
// only after the strict number test.
float clampToDescriptor(double value, const ParameterDescriptor& descriptor)
{
    // Clamped in double first: a double beyond float range becomes the nearer bound.
    return static_cast<float>(
        std::clamp(value, static_cast<double>(descriptor.minValue), static_cast<double>(descriptor.maxValue)));
}

bool readSchemaVersionOne(const juce::ValueTree& root)
{
    // An absent version is not taken for 1: the caller then refuses the tree.
    if (! root.hasProperty(kSchemaVersionProp))
        return false;

    double version = 0.0;
    if (! tryParseStrictDouble(root.getProperty(kSchemaVersionProp), version))
        return false;

    const double nearest = std::round(version);
    return nearest == 1.0 && std::abs(version - nearest) <= integerTolerance;
}

PresetSource readPresetSource(const juce::ValueTree& root)
{
    double number = 0.0;
    // Absent or unreadable gives Default, whereas a readable number outside the known range gives
    // Unrecognized below.
    if (! root.hasProperty(kPresetSourceProp) || ! tryParseStrictDouble(root.getProperty(kPresetSourceProp), number))
        return PresetSource::Default;

    const double nearest = std::round(number);
    // Tested while still a double, because casting one that does not fit an int is undefined. 2.6
    // rounds to 3 and is accepted; 7 is not.
    if (nearest >= 0.0 && nearest <= 3.0)
        return static_cast<PresetSource>(static_cast<int>(nearest));

    return PresetSource::Unrecognized;
}

juce::ValueTree findNodeForId(const juce::ValueTree& parameters, const juce::String& id)
{
    // The first match wins, so a later duplicate of an id has no effect. The child's type is not
    // looked at, only its id.
    for (int i = 0; i < parameters.getNumChildren(); ++i)
    {
        auto child = parameters.getChild(i);
        if (child.hasProperty(kIdProp) && child.getProperty(kIdProp).toString() == id)
            return child;
    }

    return {};
}

float readStoredValue(const juce::ValueTree& parameters, const ParameterDescriptor& descriptor)
{
    const auto node = findNodeForId(parameters, descriptor.id);
    double number = 0.0;

    if (node.isValid() && node.hasProperty(kValueProp) && tryParseStrictDouble(node.getProperty(kValueProp), number))
        return clampToDescriptor(number, descriptor);

    // Reached for a missing node, a missing value or one that is not a finite number.
    return descriptor.defaultValue;
}

// The value the snapshot gives a descriptor, or its default; always finite and in range.
float resolveValue(const ParameterSnapshot& snapshot, const ParameterDescriptor& descriptor)
{
    const auto entry = std::find_if(snapshot.values.begin(), snapshot.values.end(),
                                    [&descriptor](const ParameterValueEntry& e) { return e.id == descriptor.id; });

    float value = entry != snapshot.values.end() ? entry->value : descriptor.defaultValue;
    // This has to come before the clamp, which lets NaN through. An infinity also becomes the
    // default here, not the nearer bound.
    if (! std::isfinite(value))
        value = descriptor.defaultValue;

    return std::clamp(value, descriptor.minValue, descriptor.maxValue);
}

float normalisedFor(const juce::RangedAudioParameter& parameter, float value)
{
    // Parameters take 0 to 1, so a conversion that lands slightly outside is cut back.
    return std::clamp(parameter.convertTo0to1(value), 0.0f, 1.0f);
}
} // namespace

juce::ValueTree buildSessionValueTree(const juce::AudioProcessorValueTreeState& parameterTree,
                                      const std::vector<ParameterDescriptor>& descriptors,
                                      const SessionMetadata& metadata)
{
    juce::ValueTree root(kSessionRootTag);
    // Written as 1 whatever metadata.schemaVersion says, so a session read from the bare form is
    // saved in the current one.
    root.setProperty(kSchemaVersionProp, 1, nullptr);
    root.setProperty(kLinkActiveProp, metadata.linkActive, nullptr);
    root.setProperty(kPresetNameProp, metadata.presetName, nullptr);
    root.setProperty(kPresetSourceProp, static_cast<int>(metadata.presetSource), nullptr);
    root.setProperty(kPresetDirtyProp, metadata.presetDirty, nullptr);

    juce::ValueTree parameters(kParamsChildTag);
    for (const auto& entry : captureLiveSnapshot(parameterTree, descriptors).values)
    {
        juce::ValueTree node(kParamNodeTag);
        node.setProperty(kIdProp, entry.id, nullptr);
        node.setProperty(kValueProp, static_cast<double>(entry.value), nullptr);
        parameters.appendChild(node, nullptr);
    }

    root.appendChild(parameters, nullptr);
    return root;
}

bool parseSessionValueTree(const juce::ValueTree& tree, const std::vector<ParameterDescriptor>& descriptors,
                           ParameterSnapshot& snapshot, SessionMetadata& metadata)
{
    if (! tree.isValid())
        return false;

    // Filled aside and moved out at the end, so a refusal halfway leaves the caller's snapshot and
    // metadata as they were.
    SessionMetadata parsedMetadata;
    juce::ValueTree parameters;

    if (tree.hasType(kSessionRootTag))
    {
        if (! readSchemaVersionOne(tree))
            return false;

        parsedMetadata.schemaVersion = 1;
        parsedMetadata.linkActive = parseBoolVar(tree.getProperty(kLinkActiveProp), false);
        parsedMetadata.presetName = tree.hasProperty(kPresetNameProp) ? tree.getProperty(kPresetNameProp).toString()
                                                                      : juce::String("Default");
        // Measured in bytes, not characters: a name of 10 characters of two bytes each counts as
        // 20.
        if (static_cast<std::size_t>(parsedMetadata.presetName.getNumBytesAsUTF8()) > maximumPresetNameSize)
            return false;
        parsedMetadata.presetSource = readPresetSource(tree);
        parsedMetadata.presetDirty = parseBoolVar(tree.getProperty(kPresetDirtyProp), false);

        parameters = tree.getChildWithName(kParamsChildTag);
        if (! parameters.isValid())
            return false;
    }
    else if (tree.hasType(kParamsChildTag))
    {
        // The bare form has no metadata of its own. The preset counts as modified because nothing
        // stored says that the values match it.
        parsedMetadata.schemaVersion = 0;
        parsedMetadata.linkActive = false;
        parsedMetadata.presetName = "Default";
        parsedMetadata.presetSource = PresetSource::Default;
        parsedMetadata.presetDirty = true;
        parameters = tree;
    }
    else
    {
        return false;
    }

    ParameterSnapshot parsedSnapshot;
    parsedSnapshot.schemaVersion = parsedMetadata.schemaVersion;
    parsedSnapshot.values.reserve(descriptors.size());

    // A parameter the tree lacks still gets an entry with its default, so restoring an old session
    // resets it instead of leaving its current value.
    for (const auto& descriptor : descriptors)
        parsedSnapshot.values.push_back({ descriptor.id, readStoredValue(parameters, descriptor) });

    snapshot = std::move(parsedSnapshot);
    metadata = std::move(parsedMetadata);
    return true;
}

ParameterSnapshot captureLiveSnapshot(const juce::AudioProcessorValueTreeState& parameterTree,
                                      const std::vector<ParameterDescriptor>& descriptors)
{
    ParameterSnapshot snapshot;
    snapshot.schemaVersion = 1;
    snapshot.values.reserve(descriptors.size());

    for (const auto& descriptor : descriptors)
    {
        float value = descriptor.defaultValue;

        // getValue is normalised, so it is converted to real units. An id the tree does not know
        // keeps the default.
        if (auto* parameter = parameterTree.getParameter(descriptor.id))
            value = parameter->convertFrom0to1(parameter->getValue());
        else if (auto* raw = parameterTree.getRawParameterValue(descriptor.id))
            value = raw->load();

        if (! std::isfinite(value))
            value = descriptor.defaultValue;

        snapshot.values.push_back({ descriptor.id, std::clamp(value, descriptor.minValue, descriptor.maxValue) });
    }

    return snapshot;
}

void applySnapshotNotifyingHost(juce::AudioProcessorValueTreeState& parameterTree,
                                const std::vector<ParameterDescriptor>& descriptors, const ParameterSnapshot& snapshot)
{
    // Listeners run inside each call, so they can see a half-applied set in which later table
    // entries still hold their old values.
    for (const auto& descriptor : descriptors)
        if (auto* parameter = parameterTree.getParameter(descriptor.id))
            parameter->setValueNotifyingHost(normalisedFor(*parameter, resolveValue(snapshot, descriptor)));
}

void applySnapshotSilent(juce::AudioProcessorValueTreeState& parameterTree,
                         const std::vector<ParameterDescriptor>& descriptors, const ParameterSnapshot& snapshot)
{
    for (const auto& descriptor : descriptors)
    {
        auto* parameter = parameterTree.getParameter(descriptor.id);
        if (parameter == nullptr)
            continue;

        parameter->setValue(normalisedFor(*parameter, resolveValue(snapshot, descriptor)));

        // Read back from the parameter, not taken from the snapshot, so that both agree even where
        // the parameter rounds what it was given.
        if (auto* raw = parameterTree.getRawParameterValue(descriptor.id))
            raw->store(parameter->convertFrom0to1(parameter->getValue()));
    }
}

bool tryParseStrictDouble(const juce::var& value, double& out)
{
    if (value.isBool() || value.isInt() || value.isInt64() || value.isDouble())
    {
        const double number = static_cast<double>(value);
        // Written before the finite test, so out can change even when the result is false; callers
        // must look at the result first.
        out = number;
        return std::isfinite(number);
    }

    // Trees made by XmlReader::toValueTree hold their properties as text, so their numbers arrive
    // here.
    if (value.isString())
        return StrictNumber::tryParse(value.toString(), out);

    return false;
}

bool parseBoolVar(const juce::var& value, bool fallback)
{
    if (value.isBool())
        return static_cast<bool>(value);

    // Any number but zero is true, 0.5 included.
    if (value.isInt() || value.isInt64() || value.isDouble())
        return static_cast<double>(value) != 0.0;

    if (value.isString())
    {
        // Compared as words, not as numbers: " Yes " is true, but "1.0" and "2" give the fallback.
        const auto text = value.toString().trim().toLowerCase();
        if (text == "1" || text == "true" || text == "yes")
            return true;
        if (text == "0" || text == "false" || text == "no")
            return false;
    }

    return fallback;
}
} // namespace Dorveko::StateSerialization
