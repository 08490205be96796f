#include "state/PresetManager.h"

#include "processor/StateSerialization.h"
#include "processor/StrictNumber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Dorveko
{
namespace
{
constexpr double integerTolerance = 1.0e-9;
constexpr float rangeMargin = 1.0e-5f;

float findEntryValue(const ParameterSnapshot& snapshot, const ParameterDescriptor& descriptor)
{
    for (const auto& entry : snapshot.values)
        if (entry.id == descriptor.id)
            return entry.value;

    return descriptor.defaultValue;
}

juce::ValueTree buildPresetTree(const PresetDefinition& definition, const std::vector<ParameterDescriptor>& descriptors)
{
    using namespace StateSerialization;

    juce::ValueTree root(PresetManager::kPresetRootTag);
    root.setProperty(PresetManager::kFormatVerProp, 1, nullptr);
    root.setProperty(PresetManager::kNameProp, definition.name, nullptr);
    root.setProperty(PresetManager::kAuthorProp, definition.author, nullptr);
    root.setProperty(PresetManager::kDescriptionProp, definition.description, nullptr);

    juce::ValueTree parameters(kParamsChildTag);
    for (const auto& descriptor : descriptors)
    {
        const float value = std::clamp(findEntryValue(definition.snapshot, descriptor), descriptor.minValue,
                                       descriptor.maxValue);
        juce::ValueTree node(kParamNodeTag);
        node.setProperty(kIdProp, descriptor.id, nullptr);
        node.setProperty(kValueProp, static_cast<double>(value), nullptr);
        parameters.appendChild(node, nullptr);
    }

    root.appendChild(parameters, nullptr);
    return root;
}

bool writeDocument(const juce::XmlElement& document, const juce::File& file)
{
    juce::MemoryOutputStream text;
    document.writeTo(text, {});

    {
        juce::FileOutputStream stream(file);
        if (! stream.openedOk() || ! stream.write(text.getData(), text.getDataSize()))
            return false;

        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }

    // The file stream drops a short write without reporting it, so the size
    // on disk is checked as well.
    return file.getSize() == static_cast<juce::int64>(text.getDataSize());
}

// Tags are matched without regard to case, attribute names exactly.
bool hasTagIgnoringCase(const juce::XmlElement& element, const juce::Identifier& tag)
{
    return element.getTagName().equalsIgnoreCase(tag.toString());
}

const juce::XmlElement* findChildIgnoringCase(const juce::XmlElement& parent, const juce::Identifier& tag)
{
    for (auto* child : parent.getChildIterator())
        if (hasTagIgnoringCase(*child, tag))
            return child;

    return nullptr;
}

const juce::XmlElement* findParamNode(const juce::XmlElement& parameters, const juce::String& id)
{
    using namespace StateSerialization;

    for (auto* child : parameters.getChildIterator())
        if (hasTagIgnoringCase(*child, kParamNodeTag) && child->hasAttribute(kIdProp.toString())
            && child->getStringAttribute(kIdProp.toString()) == id)
            return child;

    return nullptr;
}

float toSinglePrecision(double value)
{
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// The XML parser recurses once per nesting level, so a document nested deeply
// enough would overflow the stack. Preset files nest three levels; a document
// beyond this limit is treated as malformed before it is parsed. The scan
// follows the parser's grammar: comments and processing instructions may stand
// wherever it skips white space, quotes matter only inside start tags, and a
// declaration ends where its angle brackets balance. It may count levels the
// parser would refuse, never fewer than the parser would enter.
constexpr int maximumNestingDepth = 256;

class NestingScanner
{
public:
    explicit NestingScanner(const juce::String& text) : p(text.getCharPointer()) {}

    bool exceeds(int limit)
    {
        int depth = 0;

        while (! p.isEmpty())
        {
            if (*p != '<')
                ++p;
            else if (skipIgnorable())
                continue;
            else if (startsWith("<![CDATA["))
                skipPast("]]>");
            else if (startsWith("</"))
            {
                depth = std::max(0, depth - 1);
                skipPast(">");
            }
            else if (startsWith("<!"))
                skipDeclaration();
            else if (readStartTagOpensLevel() && ++depth > limit)
                return true;
        }

        return false;
    }

private:
    bool startsWith(const char* prefix) const
    {
        return p.compareUpTo(juce::CharPointer_ASCII(prefix), (int) std::strlen(prefix)) == 0;
    }

    void skipPast(const char* terminator)
    {
        const auto length = (int) std::strlen(terminator);
        while (! p.isEmpty() && ! startsWith(terminator))
            ++p;
        if (! p.isEmpty())
            p += length;
    }

    // Comments and processing instructions, wherever the parser skips white space.
    bool skipIgnorable()
    {
        const char* terminator = startsWith("<!--") ? "-->" : startsWith("<?") ? "?>" : nullptr;
        if (terminator == nullptr)
            return false;

        skipPast(terminator);
        return true;
    }

    void skipDeclaration()
    {
        ++p;
        for (int open = 1; open > 0 && ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            open += c == '<' ? 1 : c == '>' ? -1 : 0;
        }
    }

    // From the '<' of a start tag to just past its '>': true unless it closes itself.
    bool readStartTagOpensLevel()
    {
        ++p;
        juce::juce_wchar quote = 0, previous = 0;

        while (! p.isEmpty())
        {
            if (quote == 0 && skipIgnorable())
                continue;

            const auto c = p.getAndAdvance();
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                return previous != '/';
            }
            previous = c;
        }

        return false;
    }

    juce::String::CharPointerType p;
};

juce::String attributeOr(const juce::XmlElement& element, const juce::Identifier& name, const juce::String& fallback)
{
    return element.hasAttribute(name.toString()) ? element.getStringAttribute(name.toString()) : fallback;
}
} // namespace

PresetManager::PresetManager(juce::AudioProcessorValueTreeState& parameterTreeToUse,
                             std::vector<ParameterDescriptor> descriptorTable,
                             juce::String company,
                             juce::String product,
                             juce::String extension,
                             juce::File folderOverride)
    : parameterTree(parameterTreeToUse),
      descriptors(std::move(descriptorTable)),
      companyName(std::move(company)),
      productName(std::move(product)),
      fileExtension(extension.startsWith(".") ? extension : "." + extension),
      userFolderOverride(std::move(folderOverride))
{
}

PresetManager::~PresetManager()
{
    listeners.clear();
}

PresetOperationResult PresetManager::writePresetFileAtomic(const juce::File& target,
                                                           const PresetDefinition& definition,
                                                           bool overwrite) const
{
    if (target == juce::File())
        return PresetOperationResult::failure("Invalid target file.", {});

    if (! overwrite && target.existsAsFile())
        return PresetOperationResult::failure("Preset file already exists.", target);

    const auto folder = target.getParentDirectory();
    if (folder != juce::File() && ! folder.exists())
    {
        const auto created = folder.createDirectory();
        if (created.failed())
            return PresetOperationResult::failure("Failed to create preset directory: " + created.getErrorMessage(),
                                                  target);
    }

    const auto document = buildPresetTree(definition, descriptors).createXml();
    if (document == nullptr)
        return PresetOperationResult::failure("Failed to construct preset XML.", target);

    juce::TemporaryFile temporary(target);

    if (! writeDocument(*document, temporary.getFile()))
    {
        temporary.deleteTemporaryFile();
        return PresetOperationResult::failure("Failed writing temporary preset file.", target);
    }

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        temporary.deleteTemporaryFile();
        return PresetOperationResult::failure("Failed committing preset file atomically.", target);
    }

    return PresetOperationResult::success(target);
}

PresetOperationResult PresetManager::validateAndParsePresetFile(const juce::File& file, PresetDefinition& out) const
{
    using StateSerialization::kIdProp;
    using StateSerialization::kValueProp;

    const auto fail = [&file](const juce::String& message) { return PresetOperationResult::failure(message, file); };

    if (! file.existsAsFile())
        return fail("Preset file does not exist.");

    const auto text = file.loadFileAsString();
    const auto root = NestingScanner(text).exceeds(maximumNestingDepth) ? nullptr : juce::XmlDocument::parse(text);
    if (root == nullptr || ! hasTagIgnoringCase(*root, kPresetRootTag))
        return fail("Malformed or unrecognized preset XML format.");

    if (! root->hasAttribute(kFormatVerProp.toString()))
        return fail("Preset missing formatVersion.");

    double version = 0.0;
    if (! StrictNumber::tryParse(root->getStringAttribute(kFormatVerProp.toString()), version))
        return fail("Invalid preset formatVersion value.");

    const double nearestVersion = std::round(version);
    if (nearestVersion != 1.0 || std::abs(version - nearestVersion) > integerTolerance)
        return fail("Unsupported preset formatVersion.");

    const auto* parameters = findChildIgnoringCase(*root, StateSerialization::kParamsChildTag);
    if (parameters == nullptr)
        return fail("Preset missing Parameters element.");

    ParameterSnapshot snapshot;
    snapshot.schemaVersion = 1;
    snapshot.values.reserve(descriptors.size());

    for (const auto& descriptor : descriptors)
    {
        const auto* node = findParamNode(*parameters, descriptor.id);
        if (node == nullptr || ! node->hasAttribute(kValueProp.toString()))
            return fail("Incomplete preset: missing parameter '" + descriptor.id + "'.");

        double number = 0.0;
        if (! StrictNumber::tryParse(node->getStringAttribute(kValueProp.toString()), number))
            return fail("Invalid numeric value for parameter '" + descriptor.id + "'.");

        const float value = toSinglePrecision(number);
        if (value < descriptor.minValue - rangeMargin || value > descriptor.maxValue + rangeMargin)
            return fail("Out-of-range value for parameter '" + descriptor.id + "'.");

        snapshot.values.push_back({ descriptor.id, std::clamp(value, descriptor.minValue, descriptor.maxValue) });
    }

    PresetDefinition definition;
    definition.formatVersion = 1;
    definition.source = PresetSource::User;
    definition.name = attributeOr(*root, kNameProp, file.getFileNameWithoutExtension());
    definition.author = attributeOr(*root, kAuthorProp, "User");
    definition.description = attributeOr(*root, kDescriptionProp, {});
    definition.snapshot = std::move(snapshot);

    out = std::move(definition);
    return PresetOperationResult::success(file);
}
} // namespace Dorveko
