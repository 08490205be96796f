/*
 * Saves, loads, lists, deletes and steps through presets, and keeps the record of which one is
 * active. A save turns the live parameter values into XML, writes a temporary file beside the
 * target and then swaps it in. A load checks the whole file before it changes a parameter, then
 * applies the values through the undo controller if one is set, or directly if not. Names given by
 * the user pass isSafePresetName before they become paths. Load, save, delete, import and export
 * turn exceptions into failed results, and what follows a committed change cannot turn its success
 * into a failure.
 */
#include "state/PresetManager.h"

#include "processor/StateSerialization.h"
#include "processor/StrictNumber.h"
#include "processor/XmlReader.h"
#include "state/ParameterUndoController.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <unistd.h>
#endif

namespace Dorveko
{
namespace
{
// How far a parsed formatVersion may lie from a whole number: 1.0000000001 still counts as 1,
// while 1.00001 is refused.
constexpr double integerTolerance = 1.0e-9;
// Slack for rounding in stored values, removed again by a clamp. With a maximum of 1, a stored
// 1.000005 is accepted and becomes 1, while 1.0001 is refused. At a limit of 1000 the margin is
// below single precision, so the comparison there is exact.
constexpr float rangeMargin = 1.0e-5f;

// The first entry with the id wins if there are duplicates; a parameter absent from the snapshot
// takes its default.
float findEntryValue(const ParameterSnapshot& snapshot, const ParameterDescriptor& descriptor)
{
    for (const auto& entry : snapshot.values)
        if (entry.id == descriptor.id)
            return entry.value;

    return descriptor.defaultValue;
}

// Walks the descriptors, not the snapshot, so the tree holds one node per descriptor. Snapshot
// entries with an unknown id are dropped. The reader refuses a file that lacks a parameter, so
// this completeness is what makes a saved preset loadable.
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
        // The reader rejects values outside the range, so a snapshot value beyond a limit is
        // pulled to that limit before it is stored.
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

// Expects a path that does not exist yet, because juce::FileOutputStream appends to an existing
// file. The text is built in memory first, which gives the byte count that the file size is
// compared with at the end.
bool writeDocument(const juce::XmlElement& document, const juce::File& file)
{
    juce::MemoryOutputStream text;
    document.writeTo(text, {});

    {
        // The inner block closes the stream before the size on disk is read.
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

// Returns the first match among the direct children, so a second element with the same tag is
// ignored.
const juce::XmlElement* findChildIgnoringCase(const juce::XmlElement& parent, const juce::Identifier& tag)
{
    for (auto* child : parent.getChildIterator())
        if (hasTagIgnoringCase(*child, tag))
            return child;

    return nullptr;
}

// The tag may differ in case but the id must match exactly. When an id occurs twice the first node
// counts.
const juce::XmlElement* findParamNode(const juce::XmlElement& parameters, const juce::String& id)
{
    using namespace StateSerialization;

    for (auto* child : parameters.getChildIterator())
        if (hasTagIgnoringCase(*child, kParamNodeTag) && child->hasAttribute(kIdProp.toString())
            && child->getStringAttribute(kIdProp.toString()) == id)
            return child;

    return nullptr;
}

// Converting a double beyond the float range is undefined in C++, so such values become infinity
// explicitly. A stored 1e39 thus turns into infinity and then fails the range check of the reader.
float toSinglePrecision(double value)
{
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// A temporary file is named after its target, the writer's process id and a random
// number, "Warm~0000109a3f2c.tmp", and never ends in the preset extension: one left behind
// by a killed save is never listed, and its writer can be told.
const juce::String temporaryMarker { "~" };
// Eight hex digits hold any 32-bit process id. writerOfTemporary cuts names apart by these two
// widths, so temporary files written with other widths would no longer be recognised and cleaned
// up.
constexpr int processIdHexDigits = 8;
constexpr int randomHexDigits = 4;
const juce::String temporarySuffix { ".tmp" };

// A temporary file left by a writer that is gone is removed once it is this old: a save
// writes its temporary file in one go, and a folder shared between machines may hold a
// file of a live writer elsewhere whose process id means nothing here.
const juce::RelativeTime temporaryStaleAge = juce::RelativeTime::hours(1);

juce::uint32 currentProcessId()
{
#if JUCE_WINDOWS
    return static_cast<juce::uint32>(GetCurrentProcessId());
#else
    return static_cast<juce::uint32>(::getpid());
#endif
}

// True unless the process is known not to exist on this machine.
bool processMayBeRunning(juce::uint32 processId)
{
#if JUCE_WINDOWS
    // A process that has ended can still be opened while someone holds a handle to it, so the exit
    // code is checked as well. If the exit code cannot be read, the process counts as running and
    // its file is kept.
    if (const auto process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId)))
    {
        DWORD exitCode = 0;
        const bool exited = GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE;
        CloseHandle(process);
        return ! exited;
    }
    // Windows reports an id without a process as an invalid parameter. Other errors, such as
    // denied access, can come from a process that exists.
    return GetLastError() != ERROR_INVALID_PARAMETER;
#else
    // For kill, 0 means the caller's own process group, and an id above INT_MAX would turn
    // negative and address a group as well. Neither says anything about a single writer, so the
    // answer stays on the cautious side.
    if (processId == 0 || processId > static_cast<juce::uint32>(INT_MAX))
        return true;
    // Signal 0 delivers nothing and only tests whether the process can be signalled. A refusal for
    // lack of permission still proves that it exists; ESRCH alone says there is none.
    return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno != ESRCH;
#endif
}

// Pads to a fixed width with lower-case digits, the form writerOfTemporary expects: 0x109a with 8
// digits gives "0000109a". A longer number would not be cut.
juce::String toHex(juce::uint32 number, int digits)
{
    return juce::String::toHexString(static_cast<juce::int64>(number)).paddedLeft('0', digits);
}

// The file is a sibling of the target, which keeps both in one folder so that the finished file
// can be moved into place. Names already taken are skipped by drawing another number.
juce::File temporaryFileFor(const juce::File& target)
{
    const auto prefix = target.getFileNameWithoutExtension() + temporaryMarker
                        + toHex(currentProcessId(), processIdHexDigits);
    auto& random = juce::Random::getSystemRandom();
    for (;;)
    {
        // With four digits the bound is 1 << 16, so the number runs from 0 to 65535 and fits the
        // padding.
        const auto number = static_cast<juce::uint32>(random.nextInt(1 << (4 * randomHexDigits)));
        const auto candidate = target.getSiblingFile(prefix + toHex(number, randomHexDigits) + temporarySuffix);
        if (! candidate.exists())
            return candidate;
    }
}

// The writer's process id read from a name that temporaryFileFor makes, or 0 for any other name.
juce::uint32 writerOfTemporary(const juce::String& fileName)
{
    constexpr int tagLength = processIdHexDigits + randomHexDigits;
    if (! fileName.endsWith(temporarySuffix))
        return 0;

    // Traced for "Warm~0000109a3f2c.tmp": the body is "Warm~0000109a3f2c", the tag its last 12
    // characters "0000109a3f2c", and what precedes the tag ends in the marker. The first eight
    // digits give 0x109a, which is 4250. Upper-case digits are refused, since toHex does not write
    // them.
    const auto body = fileName.dropLastCharacters(temporarySuffix.length());
    const auto tag = body.getLastCharacters(tagLength);
    if (body.length() < tagLength + temporaryMarker.length()
        || ! body.dropLastCharacters(tagLength).endsWith(temporaryMarker) || ! tag.containsOnly("0123456789abcdef"))
        return 0;

    return static_cast<juce::uint32>(tag.substring(0, processIdHexDigits).getHexValue64());
}

// Earlier releases named a temporary file "Warm_temp0a1b2c3d.tmp", without its writer: one
// of those is left over from a killed save once it is old, since a save takes moments.
bool isEarlierReleaseTemporary(const juce::String& fileName)
{
    const juce::String infix { "_temp" };
    constexpr int hexDigits = 8;
    if (! fileName.endsWith(temporarySuffix))
        return false;

    // For "Warm_temp0a1b2c3d.tmp" the body has 17 characters, more than the 13 of infix and digits
    // together. A name with nothing before the infix is therefore not taken for a temporary file.
    const auto body = fileName.dropLastCharacters(temporarySuffix.length());
    return body.length() > infix.length() + hexDigits && body.dropLastCharacters(hexDigits).endsWith(infix)
           && body.getLastCharacters(hexDigits).containsOnly("0123456789abcdef");
}

// Removes the file if it is a temporary file of ours whose writer is gone.
void removeIfStaleTemporary(const juce::File& file)
{
    const auto name = file.getFileName();
    const auto writer = writerOfTemporary(name);
    // The second name form is tried only when the first gave no writer, so a file with a process
    // id is always judged by its process.
    const bool earlierRelease = writer == 0 && isEarlierReleaseTemporary(name);
    if ((writer == 0 && ! earlierRelease) || file.isSymbolicLink())
        return;

    // A modification time in the future gives a negative age, which keeps the file.
    const auto age = juce::Time::getCurrentTime() - file.getLastModificationTime();
    // Where the name holds no writer, age alone decides. Otherwise the file must be old and its
    // process gone; if the system has given the id to a new process, the file stays until that one
    // ends too.
    if (age >= temporaryStaleAge && (earlierRelease || ! processMayBeRunning(writer)))
        file.deleteFile();
}

// Looks at this folder only, not below it. The wildcard also finds temporary files of other
// programs, which removeIfStaleTemporary leaves alone because of their names.
void removeStaleTemporaries(const juce::File& folder)
{
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*" + temporarySuffix))
        removeIfStaleTemporary(file);
}

// The fallback stands in for a missing attribute, not for an empty one. A preset with name=""
// therefore keeps an empty name here and gets a replacement in applyLoadedPreset.
juce::String attributeOr(const juce::XmlElement& element, const juce::Identifier& name, const juce::String& fallback)
{
    return element.hasAttribute(name.toString()) ? element.getStringAttribute(name.toString()) : fallback;
}
} // namespace

// The extension may be given with or without its dot: "abc" and ".abc" both end up as ".abc".
// Other methods append fileExtension to names and cut its length off again, so it has to include
// the dot.
PresetManager::PresetManager(juce::AudioProcessorValueTreeState& parameterTreeToUse,
                             std::vector<ParameterDescriptor> descriptorTable, juce::String company,
                             juce::String product, juce::String extension, juce::File folderOverride)
    : parameterTree(parameterTreeToUse),
      descriptors(std::move(descriptorTable)),
      companyName(std::move(company)),
      productName(std::move(product)),
      fileExtension(extension.startsWith(".") ? extension : "." + extension),
      userFolderOverride(std::move(folderOverride))
{
}

PresetManager::~PresetManager() { listeners.clear(); }

// An existing target stays as it was until the temporary file has been written completely and its
// size checked. The values written come from the definition, limited to the descriptors.
PresetOperationResult PresetManager::writePresetFileAtomic(const juce::File& target, const PresetDefinition& definition,
                                                           bool overwrite) const
{
    if (target == juce::File())
        return PresetOperationResult::failure("Invalid target file.", {});

    // Comes before the folder is created and old temporary files are removed, so a refused save
    // changes nothing on disk.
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

    if (folder != juce::File())
        removeStaleTemporaries(folder);

    const auto document = buildPresetTree(definition, descriptors).createXml();
    if (document == nullptr)
        return PresetOperationResult::failure("Failed to construct preset XML.", target);

    // The destructor of juce::TemporaryFile deletes the temporary file if it is still there, which
    // also covers an exception before the commit. After a successful commit there is nothing left
    // to delete.
    juce::TemporaryFile temporary(target, temporaryFileFor(target));

    if (! writeDocument(*document, temporary.getFile()))
    {
        temporary.deleteTemporaryFile();
        return PresetOperationResult::failure("Failed writing temporary preset file.", target);
    }

    // Some platforms' replace call takes a folder in the target's place with it.
    if (target.isDirectory() || ! temporary.overwriteTargetFileWithTemporary())
    {
        temporary.deleteTemporaryFile();
        return PresetOperationResult::failure("Failed committing preset file atomically.", target);
    }

    return PresetOperationResult::success(target);
}

// Changes no parameter and assigns out only at the very end, so after a failure the caller's
// definition is as it was. Callers can therefore read first and apply later without a half-loaded
// state.
PresetOperationResult PresetManager::validateAndParsePresetFile(const juce::File& file, PresetDefinition& out) const
{
    using StateSerialization::kIdProp;
    using StateSerialization::kValueProp;

    const auto fail = [&file](const juce::String& message) { return PresetOperationResult::failure(message, file); };

    if (! file.existsAsFile())
        return fail("Preset file does not exist.");

    const auto root = XmlReader::parseFile(file);
    if (root == nullptr || ! hasTagIgnoringCase(*root, kPresetRootTag))
        return fail("Malformed or unrecognized preset XML format.");

    if (! root->hasAttribute(kFormatVerProp.toString()))
        return fail("Preset missing formatVersion.");

    double version = 0.0;
    if (! StrictNumber::tryParse(root->getStringAttribute(kFormatVerProp.toString()), version))
        return fail("Invalid preset formatVersion value.");

    // Both conditions are needed: 2 fails the first, while 1.4 rounds to 1 and is stopped by the
    // second. A NaN fails the first comparison too.
    const double nearestVersion = std::round(version);
    if (nearestVersion != 1.0 || std::abs(version - nearestVersion) > integerTolerance)
        return fail("Unsupported preset formatVersion.");

    const auto* parameters = findChildIgnoringCase(*root, StateSerialization::kParamsChildTag);
    if (parameters == nullptr)
        return fail("Preset missing Parameters element.");

    ParameterSnapshot snapshot;
    snapshot.schemaVersion = 1;
    snapshot.values.reserve(descriptors.size());

    // The descriptors drive the loop, so the order of nodes in the file does not matter and nodes
    // with unknown ids are ignored. A single missing, unreadable or out-of-range parameter fails
    // the whole file.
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
    // This is not what ends up in the active record: applyLoadedPreset takes the source as its own
    // argument, which is how an import is recorded as Imported.
    definition.source = PresetSource::User;
    definition.name = attributeOr(*root, kNameProp, file.getFileNameWithoutExtension());
    definition.author = attributeOr(*root, kAuthorProp, "User");
    definition.description = attributeOr(*root, kDescriptionProp, {});
    definition.snapshot = std::move(snapshot);

    out = std::move(definition);
    return PresetOperationResult::success(file);
}
namespace
{
bool isFactoryLike(PresetSource source) { return source == PresetSource::Default || source == PresetSource::Factory; }

// juce::String expects plain ASCII when built from a bare char pointer, so text with other bytes
// must be marked as UTF-8.
juce::String utf8(const char* text) { return juce::String(juce::CharPointer_UTF8(text)); }

// Windows opens these names as devices, in any case, whatever follows the first dot and
// with spaces before that dot ignored: "con", "CON.txt" and "Prn .tar.gz" alike.
bool isReservedWindowsName(const juce::String& name)
{
    // Built once, on first use. Windows accepts superscript digits in port names as well, so each
    // of the two prefixes gets nine plain and three superscript forms.
    static const juce::StringArray reserved = [] {
        juce::StringArray names { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$" };
        for (const auto* port : { "COM", "LPT" })
        {
            for (int digit = 1; digit <= 9; ++digit)
                names.add(port + juce::String(digit));
            for (const auto* superscript : { "\xc2\xb9", "\xc2\xb2", "\xc2\xb3" })
                names.add(port + utf8(superscript));
        }
        return names;
    }();

    // "Prn .tar.gz" becomes "Prn ", then "Prn", and is compared as "PRN". A name without a dot is
    // used whole. The list is upper case and the lookup is exact, hence the conversion.
    const auto device = name.upToFirstOccurrenceOf(".", false, false).trimCharactersAtEnd(" ");
    return reserved.contains(device.toUpperCase());
}

// The longest file name a preset name leads to is its temporary file's, longer than
// the name with ".ulmospreset". File systems allow 255 bytes of UTF-8 (NTFS 255 UTF-16
// units, which a name never needs more of than it needs UTF-8 bytes).
bool fileNamesFitTheFileSystem(const juce::String& name)
{
    constexpr size_t maxFileNameBytes = 255;
    // The addition is 1 + 8 + 4 + 4 = 17 bytes, which leaves 238 for the name. Sixty characters of
    // four bytes each make 240 and are refused, although they are well under the limit of 120
    // characters.
    const size_t temporaryAddition = temporaryMarker.getNumBytesAsUTF8() + processIdHexDigits + randomHexDigits
                                     + temporarySuffix.getNumBytesAsUTF8();
    return name.getNumBytesAsUTF8() + temporaryAddition <= maxFileNameBytes;
}

bool hasForbiddenCharacter(const juce::String& name)
{
    // Both kinds of slash are refused on every platform, so a name can never hold a path, and a
    // preset named on one system can be stored on another.
    static const juce::String forbidden { "\"*/:<>?\\|" };
    for (auto text = name.getCharPointer(); ! text.isEmpty();)
    {
        const auto character = text.getAndAdvance();
        if (character < 0x20 || forbidden.containsChar(character))
            return true;
    }
    return false;
}
} // namespace

// Makes the first preset the active record without applying its values or telling listeners. An
// empty list leaves the active record and index as they are, which is why
// resolveFactoryIndexFromMetadata checks the index against the list again.
void PresetManager::setFactoryPresets(std::vector<PresetDefinition> presets)
{
    factoryPresets = std::move(presets);
    if (factoryPresets.empty())
        return;

    activeFactoryIndex = 0;
    activeMetadata = { factoryPresets.front().name, factoryPresets.front().source, false };
}

// Returns the path without creating the folder. Listing treats a missing folder as empty, and
// writing creates it.
juce::File PresetManager::getUserPresetsDirectory() const
{
    if (userFolderOverride != juce::File())
        return userFolderOverride;

    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile(companyName)
        .getChildFile(productName)
        .getChildFile("Presets");
}

// Judges the name without its outer spaces, so a caller has to build the path from the trimmed
// name too, as resolveUserPresetFile does.
bool PresetManager::isSafePresetName(const juce::String& name)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty() || trimmed.length() > 120 || ! fileNamesFitTheFileSystem(trimmed))
        return false;
    // A dot at the end would also form a double dot once the extension is added: "Warm." would
    // become "Warm.." followed by the extension's letters.
    if (trimmed.contains("..") || trimmed.endsWithChar('.'))
        return false;
    if (hasForbiddenCharacter(trimmed))
        return false;
    return ! isReservedWindowsName(trimmed);
}

// The name decides first, and the first of several equal names wins. The remembered index is the
// fallback for a factory record whose name is not in the list. User and imported records give -1.
int PresetManager::resolveFactoryIndexFromMetadata() const
{
    if (! isFactoryLike(activeMetadata.source))
        return -1;

    for (size_t i = 0; i < factoryPresets.size(); ++i)
        if (factoryPresets[i].name == activeMetadata.name)
            return static_cast<int>(i);

    if (activeFactoryIndex >= 0 && activeFactoryIndex < static_cast<int>(factoryPresets.size()))
        return activeFactoryIndex;

    return -1;
}

void PresetManager::setActiveMetadata(const PresetMetadata& metadata, int factoryIndex)
{
    // Without a file, findActivePosition looks for a user preset by name.
    storeActiveMetadata(metadata, factoryIndex, {});
}

void PresetManager::storeActiveMetadata(const PresetMetadata& metadata, int factoryIndex, const juce::File& userFile)
{
    // The record must be set before the index is resolved, because the resolver reads it. The
    // index is resolved while activeFactoryIndex still holds its old value, so a factory record
    // with an unknown name keeps the previous position if that is still in range.
    activeMetadata = metadata;
    activeFactoryIndex = factoryIndex >= 0 ? factoryIndex : resolveFactoryIndexFromMetadata();
    activeUserFile = userFile;
    // Remembered beside the file so that findActivePosition can tell whether the active name has
    // changed since the file was made active.
    activeUserFileName = metadata.name;
    notifyListeners();
}

void PresetManager::markModifiedIfClean()
{
    // The plain load spares a write when the flag is already set. If several callers get past it
    // at once, exchange returns false to just one of them, so one change from clean to modified
    // gives one notification.
    if (activeMetadata.dirty.load() || activeMetadata.dirty.exchange(true))
        return;

    notifyListeners();
}

void PresetManager::notifyListeners()
{
    listeners.call([](Listener& listener) { listener.onPresetStateChanged(); });
}

namespace
{
// A list that cannot be made (out of memory) is shown empty.
template <typename MakeList>
auto listOrEmpty(MakeList&& makeList) noexcept -> decltype(makeList())
{
    try
    {
        return makeList();
    }
    catch (...)
    {
        return {};
    }
}
} // namespace

// Factory presets come first in their own order, then user presets sorted by name. Navigation
// steps through this order, and the factory index in an entry is the one loadFactoryPreset takes.
std::vector<PresetManager::OrderedPresetEntry> PresetManager::getOrderedPresetEntries() const
{
    return listOrEmpty([this] {
        std::vector<OrderedPresetEntry> entries;
        auto userEntries = listUserPresetEntries();
        entries.reserve(factoryPresets.size() + userEntries.size());

        for (size_t i = 0; i < factoryPresets.size(); ++i)
        {
            // Only the first preset can be the default, and only if its source says so.
            // loadFactoryPreset uses the same test, so the list and the active record agree on the
            // source.
            const bool isDefault = i == 0 && factoryPresets[i].source == PresetSource::Default;
            entries.push_back({ isDefault ? PresetSource::Default : PresetSource::Factory,
                                factoryPresets[i].name,
                                static_cast<int>(i),
                                {} });
        }

        std::move(userEntries.begin(), userEntries.end(), std::back_inserter(entries));
        return entries;
    });
}

std::vector<juce::String> PresetManager::listUserPresetNames() const
{
    return listOrEmpty([this] {
        std::vector<juce::String> names;
        for (const auto& entry : listUserPresetEntries())
            names.push_back(entry.name);
        return names;
    });
}

// Besides listing, this removes stale temporary files it meets, so leftovers also go in a folder
// that is read but no longer saved to.
std::vector<PresetManager::OrderedPresetEntry> PresetManager::listUserPresetEntries() const
{
    const auto folder = getUserPresetsDirectory();
    if (! folder.isDirectory())
        return {};

    // The extension is matched without regard to case on every platform. Only a
    // file whose name a user could have saved under and that the reader reads (a
    // regular file, links followed, readable and not too big) is listed, so every
    // listed name loads or names what is wrong with its content.
    const auto pattern = "*" + fileExtension;
    std::vector<OrderedPresetEntry> entries;
    juce::MemoryBlock content;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*"))
    {
        const auto fileName = file.getFileName();
        if (! fileName.matchesWildcard(pattern, true))
        {
            removeIfStaleTemporary(file);
            continue;
        }

        // Case variants of the extension have the same length, so cutting by length works for them
        // as well.
        const auto name = fileName.dropLastCharacters(fileExtension.length());
        // A file name with outer spaces is left out because loading by name trims: " Warm" would
        // look for "Warm". The read only proves that the file can be read; its content is not
        // parsed here, and the buffer is reused for the next file.
        if (name == name.trim() && isSafePresetName(name)
            && XmlReader::readRegularFile(file, XmlReader::maximumFileSize, content))
            entries.push_back({ PresetSource::User, name, -1, file });
    }

    // Natural order compares numbers by value, so "Pad 2" comes before "Pad 10".
    std::sort(entries.begin(), entries.end(), [](const OrderedPresetEntry& a, const OrderedPresetEntry& b) {
        return a.name.compareNatural(b.name, false) < 0;
    });
    return entries;
}

// Builds the path without asking whether the file exists, since saving needs it for new presets
// too. If the name is refused, file is left untouched.
PresetOperationResult PresetManager::resolveUserPresetFile(const juce::String& name, juce::String& trimmedName,
                                                           juce::File& file) const
{
    trimmedName = name.trim();
    if (! isSafePresetName(trimmedName))
        return PresetOperationResult::failure("Unsafe or invalid preset name.", {});

    const auto folder = getUserPresetsDirectory();
    file = folder.getChildFile(trimmedName + fileExtension);
    // A second guard behind the name check: the result must lie directly in the preset folder, not
    // above or below it.
    if (file.getParentDirectory() != folder)
        return PresetOperationResult::failure("Path traversal detected in preset name.", {});

    return PresetOperationResult::success(file);
}

// Returns typed itself when nothing matches. That file does not exist, so the existence checks of
// the callers then report the failure.
juce::File PresetManager::findExistingUserPresetFile(const juce::String& trimmedName, const juce::File& typed) const
{
    if (typed.existsAsFile())
        return typed;

    // Names and extensions that differ only in case name the same preset: the name as
    // typed comes first, then the variant that sorts first, so the choice is the same
    // on every call.
    const auto fileName = typed.getFileName();
    juce::File found = typed;
    bool foundNameAsTyped = false;
    for (const auto& file : typed.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*"))
    {
        const auto candidate = file.getFileName();
        if (! candidate.equalsIgnoreCase(fileName))
            continue;

        // True when only the extension differs in case. With "WARM.abc" and "Warm.ABC" on disk and
        // "Warm" typed, the second is chosen although the first sorts earlier.
        const bool nameAsTyped = candidate.startsWith(trimmedName);
        // While found still equals typed nothing has been chosen, so the first match is taken
        // whatever its spelling. After that a match replaces it by having the typed name, or by
        // sorting earlier within the same group.
        if (found == typed || (nameAsTyped && ! foundNameAsTyped)
            || (nameAsTyped == foundNameAsTyped && candidate.compare(found.getFileName()) < 0))
        {
            found = file;
            foundNameAsTyped = nameAsTyped;
        }
    }

    return found;
}

// Leaves out the exact spelling. On a file system that ignores case, the result can be the very
// file that was asked about, listed under its old spelling, so callers must not delete it without
// comparing identifiers.
std::vector<juce::File> PresetManager::findCaseVariants(const juce::File& file) const
{
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
        return {};

    const auto fileName = file.getFileName();
    std::vector<juce::File> variants;
    for (const auto& other : folder.findChildFiles(juce::File::findFiles, false, "*"))
        if (other.getFileName() != fileName && other.getFileName().equalsIgnoreCase(fileName))
            variants.push_back(other);
    return variants;
}

void PresetManager::removeCaseVariants(const juce::File& saved) const
{
    // An identifier of 0 means that it could not be determined. A variant might then be the saved
    // file itself, so nothing is deleted without one.
    const auto savedIdentifier = saved.getFileIdentifier();
    if (savedIdentifier == 0)
        return;

    for (const auto& variant : findCaseVariants(saved))
    {
        const auto identifier = variant.getFileIdentifier();
        if (identifier == 0)
            continue;

        // A different identifier means a separate file, which the save replaces. The same
        // identifier on a file system that respects case is a second link to the saved file and is
        // left alone.
        if (identifier != savedIdentifier)
            variant.deleteFile();
        else if (! juce::File::areFileNamesCaseSensitive())
            variant.moveFileTo(saved); // a file system that ignores case kept the old spelling
    }
}

PresetDefinition PresetManager::definitionFromLiveState(const juce::String& name, const juce::String& author,
                                                        const juce::String& description) const
{
    PresetDefinition definition;
    definition.formatVersion = 1;
    definition.name = name;
    definition.author = author;
    definition.description = description;
    definition.source = PresetSource::User;
    definition.snapshot = StateSerialization::captureLiveSnapshot(parameterTree, descriptors);
    return definition;
}

namespace
{
// Built before any operation runs, so that reporting a failure allocates nothing.
const juce::String operationFailedMessage { "The preset operation could not be completed." };

// Runs a preset operation; an exception from it (allocation failure included) becomes a
// failed result. The operation undoes its own changes before it lets an exception go.
template <typename Operation>
PresetOperationResult withoutExceptions(Operation&& operation) noexcept
{
    try
    {
        return operation();
    }
    catch (...)
    {
        return PresetOperationResult::failure(operationFailedMessage, {});
    }
}

// For the steps after a change has been committed: the operation has happened, so what
// follows is done as far as it can be.
template <typename Step>
void bestEffort(Step&& step) noexcept
{
    try
    {
        step();
    }
    catch (...)
    {
    }
}
} // namespace

// Either the load takes effect as a whole or values and record are put back and the exception goes
// on to the caller. The definition must already be checked, since values are applied here as they
// come.
PresetOperationResult PresetManager::applyLoadedPreset(const PresetDefinition& definition, PresetSource source,
                                                       int factoryIndex, const juce::File& userFile)
{
    const PresetMetadata metadata { definition.name.isEmpty() ? juce::String("Preset") : definition.name, source,
                                    false };

    // What an exception part-way through puts back.
    const auto valuesBefore = StateSerialization::captureLiveSnapshot(parameterTree, descriptors);
    const PresetMetadata metadataBefore = activeMetadata;

    try
    {
        if (undoController != nullptr)
        {
            // Once the step is recorded the load has happened, whatever fails after it.
            auto& undoManager = undoController->undoManager;
            // Makes the load an undo step of its own, and lets the count below refer to this load
            // alone.
            undoManager.beginNewTransaction();
            try
            {
                undoController->performAtomicPresetLoad(definition.snapshot, metadata, "Load Preset");
            }
            catch (...)
            {
                // With no action recorded, the exception goes on and the old state is restored.
                // With one recorded, the load stands and the exception ends here, because putting
                // the values back would leave a history step that no longer fits them.
                if (undoManager.getNumActionsInCurrentTransaction() == 0)
                    throw;
            }
        }
        else
        {
            // Without a controller there is no undo step, and the record is set here. In the other
            // branch that is left to the controller, which copies the record along with the
            // values.
            StateSerialization::applySnapshotNotifyingHost(parameterTree, descriptors, definition.snapshot);
            activeMetadata = metadata;
        }
    }
    catch (...)
    {
        // The undo controller's road puts the values back as state, which a change of
        // the user's would not be.
        bestEffort([&] {
            if (undoController != nullptr)
                undoController->applyEntriesNotifyingHost(valuesBefore.values, &metadataBefore, true);
            else
                StateSerialization::applySnapshotNotifyingHost(parameterTree, descriptors, valuesBefore);
        });
        // Kept outside bestEffort so that the record is put back even when restoring the values
        // fails part-way.
        activeMetadata = metadataBefore;
        throw;
    }

    // Reached only when the load stands, so a failed load leaves the previous index and file in
    // place.
    activeFactoryIndex = factoryIndex;
    activeUserFile = userFile;
    activeUserFileName = metadata.name;
    bestEffort([this] { notifyListeners(); });
    return PresetOperationResult::success({});
}

PresetOperationResult PresetManager::loadUserPreset(const juce::String& name)
{
    return withoutExceptions([&] {
        juce::String trimmed;
        juce::File file;
        const auto resolved = resolveUserPresetFile(name, trimmed, file);
        if (! resolved.succeeded)
            return resolved;

        return loadUserPresetFile(findExistingUserPresetFile(trimmed, file));
    });
}

// Has no guard against exceptions itself; loadUserPreset and loadPresetEntry both call it inside
// withoutExceptions. The whole file is checked before applyLoadedPreset sees it.
PresetOperationResult PresetManager::loadUserPresetFile(const juce::File& file)
{
    PresetDefinition definition;
    const auto read = validateAndParsePresetFile(file, definition);
    if (! read.succeeded)
        return read;

    return applyLoadedPreset(definition, PresetSource::User, -1, file);
}

PresetOperationResult PresetManager::loadFactoryPreset(int index)
{
    return withoutExceptions([&] {
        if (index < 0 || index >= static_cast<int>(factoryPresets.size()))
            return PresetOperationResult::failure("Invalid factory preset index.", {});

        const auto& definition = factoryPresets[static_cast<size_t>(index)];
        const bool isDefault = index == 0 && definition.source == PresetSource::Default;
        return applyLoadedPreset(definition, isDefault ? PresetSource::Default : PresetSource::Factory, index);
    });
}

PresetOperationResult PresetManager::loadPresetEntry(const OrderedPresetEntry& entry)
{
    // A user entry that carries its file is loaded from exactly that file, so two files whose
    // names differ only in case stay distinct. The lookup by name is for entries without one.
    if (entry.source != PresetSource::User)
        return loadFactoryPreset(entry.factoryIndex);
    if (entry.file == juce::File())
        return loadUserPreset(entry.name);

    return withoutExceptions([&] { return loadUserPresetFile(entry.file); });
}
int PresetManager::findActivePosition(const std::vector<OrderedPresetEntry>& entries) const
{
    const auto& activeName = activeMetadata.name;

    if (isFactoryLike(activeMetadata.source))
    {
        // An entry matches by name or by resolved index, so a factory record whose name is not in
        // the list can still be found at its remembered position.
        const int resolved = resolveFactoryIndexFromMetadata();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].source != PresetSource::User
                && (entries[i].name == activeName || (resolved >= 0 && entries[i].factoryIndex == resolved)))
                return static_cast<int>(i);
        return -1;
    }

    // An imported preset has no place in the list, so navigation from it starts at one of the
    // ends.
    if (activeMetadata.source != PresetSource::User)
        return -1;

    // The name stored in a file need not be its file name: while the active
    // preset is the one made active from a file, that file is its position.
    // Otherwise the entry of the active name, spelled alike or else differing in case.
    const bool activeFromFile = activeUserFile != juce::File() && activeName == activeUserFileName;
    int sameNameInOtherCase = -1;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].source != PresetSource::User)
            continue;
        // An exact match ends the search at once. A name in other case is only remembered, the
        // first one found, and used if no exact match follows.
        if (activeFromFile ? entries[i].file == activeUserFile : entries[i].name == activeName)
            return static_cast<int>(i);
        if (! activeFromFile && sameNameInOtherCase < 0 && entries[i].name.equalsIgnoreCase(activeName))
            sameNameInOtherCase = static_cast<int>(i);
    }

    return sameNameInOtherCase;
}

// Expects a step of 1 or -1. Entries that fail to load are skipped, so one broken file does not
// block navigation. The last try, with k equal to count, comes back to the active preset itself if
// it has a position.
PresetOperationResult PresetManager::loadFirstValidCandidate(const std::vector<OrderedPresetEntry>& entries, int step)
{
    if (entries.empty())
        return PresetOperationResult::failure("No presets available.", {});

    const int count = static_cast<int>(entries.size());
    const int position = findActivePosition(entries);

    // Without a position, next starts at the first entry and previous at the last.
    const int origin = position >= 0 ? position : (step > 0 ? -1 : count);

    for (int k = 1; k <= count; ++k)
    {
        // The remainder of a negative number is negative in C++, so count is added and the
        // remainder taken again. With 5 entries at position 0 going back, -1 % 5 is -1, plus 5 is
        // 4, the last entry. Without a position, going forward starts from -1 and gives 0.
        const int candidate = ((origin + step * k) % count + count) % count;
        auto result = loadPresetEntry(entries[static_cast<size_t>(candidate)]);
        if (result.succeeded)
            return result;
    }

    return PresetOperationResult::failure("No valid presets could be loaded.", {});
}

PresetOperationResult PresetManager::navigateNextPreset()
{
    return withoutExceptions([this] { return loadFirstValidCandidate(getOrderedPresetEntries(), 1); });
}

PresetOperationResult PresetManager::navigatePreviousPreset()
{
    return withoutExceptions([this] { return loadFirstValidCandidate(getOrderedPresetEntries(), -1); });
}

PresetOperationResult PresetManager::saveUserPreset(const juce::String& name, bool overwrite,
                                                    const juce::String& author, const juce::String& description)
{
    return withoutExceptions([&] {
        juce::String trimmed;
        juce::File file;
        const auto resolved = resolveUserPresetFile(name, trimmed, file);
        if (! resolved.succeeded)
            return resolved;

        // Names that differ only in case are one preset: overwriting leaves one file,
        // spelled as typed now.
        if (! overwrite && ! findCaseVariants(file).empty())
            return PresetOperationResult::failure("Preset file already exists.", file);

        const PresetMetadata saved { trimmed, PresetSource::User, false };
        // An existing file of exactly this spelling is refused inside the write when overwrite is
        // false; the check above covers the other spellings.
        auto result = writePresetFileAtomic(file, definitionFromLiveState(trimmed, author, description), overwrite);
        if (result.succeeded)
        {
            // The two steps are guarded separately, so a variant that cannot be removed does not
            // stop the saved preset from becoming active and unmodified.
            bestEffort([&] { removeCaseVariants(file); });
            bestEffort([&] { storeActiveMetadata(saved, -1, file); });
        }

        return result;
    });
}

PresetOperationResult PresetManager::deleteUserPreset(const juce::String& name)
{
    return withoutExceptions([&] {
        juce::String trimmed;
        juce::File file;
        const auto resolved = resolveUserPresetFile(name, trimmed, file);
        if (! resolved.succeeded)
            return resolved;

        // Picks the same file that loading by this name would. One call deletes one file, so
        // another spelling of the name can remain.
        file = findExistingUserPresetFile(trimmed, file);
        if (! file.existsAsFile())
            return PresetOperationResult::failure("Preset file does not exist.", file);

        if (! file.deleteFile())
            return PresetOperationResult::failure("Failed to delete preset file.", file);

        // The values stay as they are but no longer have a stored preset behind them, so the
        // record keeps its name and counts as modified. The flag is set before listeners are told,
        // so they see the new state.
        if (activeMetadata.source == PresetSource::User && activeMetadata.name.equalsIgnoreCase(trimmed))
            activeMetadata.dirty.store(true);

        bestEffort([this] { notifyListeners(); });
        return PresetOperationResult::success(file);
    });
}

PresetOperationResult PresetManager::exportPreset(const juce::File& target, const juce::String& name, bool overwrite,
                                                  const juce::String& author, const juce::String& description) const
{
    return withoutExceptions([&] {
        if (target == juce::File())
            return PresetOperationResult::failure("Invalid export file path.", {});

        // The extension is compared without regard to case, and a different one is replaced, not
        // extended: "Warm.xml" becomes "Warm" with the preset extension.
        const auto file = target.hasFileExtension(fileExtension) ? target : target.withFileExtension(fileExtension);

        auto presetName = name.trim();
        // A blank name falls back to the file name, which then has to pass the same name check. A
        // target such as "CON.xml" with no name given is therefore refused.
        if (presetName.isEmpty())
            presetName = file.getFileNameWithoutExtension();

        if (! isSafePresetName(presetName))
            return PresetOperationResult::failure("Unsafe or invalid exported preset name.", file);

        // Writes the live values but leaves the active record alone, so exporting neither switches
        // the preset nor clears its modified state.
        return writePresetFileAtomic(file, definitionFromLiveState(presetName, author, description), overwrite);
    });
}

PresetOperationResult PresetManager::importPreset(const juce::File& file)
{
    return withoutExceptions([&] {
        PresetDefinition definition;
        const auto read = validateAndParsePresetFile(file, definition);
        if (! read.succeeded)
            return read;

        // Loads the values without copying the file into the user's preset folder, so the preset
        // does not appear in the list until it is saved. The index of -1 marks it as no factory
        // preset.
        return applyLoadedPreset(definition, PresetSource::Imported, -1);
    });
}

} // namespace Dorveko
