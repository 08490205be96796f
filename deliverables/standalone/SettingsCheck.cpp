/*
 * Judges the standalone's settings file and sets a damaged one aside without replacing any file.
 * check() tests the raw bytes first, then parses them, then checks the shape of the elements and
 * last the saved state, which the caller's acceptsState decides; each stage relies on the ones
 * before it. moveAside() renames the file itself, while keepCopy() writes out the bytes check()
 * read, and both look for a free sibling name. In these three, an exception ends as a refused
 * verdict or an empty File.
 */
#include "SettingsCheck.h"

#include "processor/XmlReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#endif

namespace Dorveko::StandaloneSettings
{
namespace
{
// The keys the framework's standalone writes; audioSetup holds an element.
const char* const knownKeys[] = {
    "audioSetup", "shouldMuteInput", "windowX", "windowY", "filterState", "lastStateFile"
};
constexpr const char* deviceSetupKey = "audioSetup";
constexpr const char* stateKey = "filterState";

// The framework's base64 alphabet (MemoryBlock::toBase64Encoding).
constexpr const char* base64Alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

bool isKnownKey(const juce::String& name)
{
    return std::any_of(std::begin(knownKeys), std::end(knownKeys), [&](const char* key) { return name == key; });
}

// val may be missing here; isValueShape() decides when that is allowed.
bool hasOnlyNameAndValue(const juce::XmlElement& value)
{
    for (int i = 0; i < value.getNumAttributes(); ++i)
        if (const auto name = value.getAttributeName(i); name != "name" && name != "val")
            return false;

    return value.hasAttribute("name");
}

// The framework stores the device setup as a child element (an empty val when there is
// none) and re-parses it with its own parser; every other value is the val text, which
// it also re-parses when it saves, so no '<' may start a document in it.
bool isValueShape(const juce::XmlElement& value, bool holdsDeviceSetup)
{
    if (! value.hasTagName("VALUE") || ! hasOnlyNameAndValue(value))
        return false;

    const auto children = value.getNumChildElements();
    // The device setup has two accepted forms: no val and exactly one DEVICESETUP child, or an
    // empty val and no child. Any text in its val is refused below.
    if (holdsDeviceSetup && ! value.hasAttribute("val"))
        return children == 1 && value.getFirstChildElement()->hasTagName("DEVICESETUP");

    return children == 0 && value.hasAttribute("val")
           && ! (holdsDeviceSetup ? value.getStringAttribute("val").isNotEmpty()
                                  : value.getStringAttribute("val").containsChar('<'));
}

bool isSettingsShape(const juce::XmlElement& root)
{
    if (! root.hasTagName("PROPERTIES") || root.getNumAttributes() != 0)
        return false;

    juce::StringArray seen;
    for (const auto* value : root.getChildIterator())
    {
        // A missing name reads as an empty string, which is no known key. Refusing duplicates lets
        // isStateAccepted() stop at the first state it finds.
        const auto name = value->getStringAttribute("name");
        if (seen.contains(name) || ! isKnownKey(name) || ! isValueShape(*value, name == deviceSetupKey))
            return false;

        seen.add(name);
    }

    return true;
}

// The framework's parser hangs on some processing instructions; only the XML
// declaration at the very start (after a byte order mark) is allowed.
bool hasOnlyLeadingDeclaration(const juce::MemoryBlock& bytes)
{
    const auto* text = static_cast<const char*>(bytes.getData());
    const auto size = bytes.getSize();
    // A byte order mark takes three bytes, so the declaration may begin at offset 3 or 0.
    const auto start = size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? std::size_t { 3 } : std::size_t { 0 };

    // Scans raw bytes, so a "<?" inside a comment or a value is refused too. "<?xml " passes at
    // the start, but "<?xml-stylesheet" does not, because its sixth character is no whitespace.
    // Comparing i + 1 with size avoids the wrap that size - 1 would have on an empty block.
    for (auto i = start; i + 1 < size; ++i)
        if (text[i] == '<' && text[i + 1] == '?'
            && ! (i == start && i + 5 < size && std::memcmp(text + i, "<?xml", 5) == 0
                  && juce::CharacterFunctions::isWhitespace(text[i + 5])))
            return false;

    return true;
}

// The framework's "size.base64" form with exactly as many characters as its encoder
// writes for that size, decoded.
bool decodeState(const juce::String& text, juce::MemoryBlock& block)
{
    // The alphabet itself contains a dot, so only the first one separates size from data. At most
    // ten digits also keep size * 8 far from overflowing 64 bits.
    const auto dot = text.indexOfChar('.');
    if (dot < 1 || dot > 10)
        return false;

    const auto digits = text.substring(0, dot);
    const auto encoded = text.substring(dot + 1);
    const auto size = static_cast<juce::uint64>(digits.getLargeIntValue());
    // Each character carries six bits, rounded up: 4 bytes are 32 bits, and (32 + 5) / 6 gives 6
    // characters. Checking this before decoding stops a short text from claiming a huge size,
    // which the decoder would allocate.
    if (! digits.containsOnly("0123456789") || ! encoded.containsOnly(base64Alphabet) || size == 0
        || (size * 8 + 5) / 6 != static_cast<juce::uint64>(encoded.length()))
        return false;

    return block.fromBase64Encoding(text) && block.getSize() == size;
}

bool isStateAccepted(const juce::XmlElement& root, const std::function<bool(const juce::MemoryBlock&)>& acceptsState)
{
    for (const auto* value : root.getChildIterator())
        if (value->getStringAttribute("name") == stateKey)
        {
            juce::MemoryBlock block;
            return decodeState(value->getStringAttribute("val"), block) && acceptsState(block);
        }

    // A file without a saved state is fine: there is nothing to restore.
    return true;
}

Verdict checkBytes(const juce::File& settingsFile, const std::function<bool(const juce::MemoryBlock&)>& acceptsState,
                   juce::MemoryBlock& bytes)
{
    // The empty test comes before memchr and the scan, so both get a real pointer.
    if (! XmlReader::readRegularFile(settingsFile, XmlReader::maximumFileSize, bytes) || bytes.isEmpty()
        || std::memchr(bytes.getData(), 0, bytes.getSize()) != nullptr || ! hasOnlyLeadingDeclaration(bytes))
        return Verdict::refused;

    const auto root = XmlReader::parse(static_cast<const char*>(bytes.getData()), bytes.getSize());
    if (root == nullptr || ! isSettingsShape(*root))
        return Verdict::refused;

    // A bad state gets its own verdict, since the other settings have already passed. bytes stays
    // filled for keepCopy().
    return isStateAccepted(*root, acceptsState) ? Verdict::usable : Verdict::stateRefused;
}

// File::exists() follows links, so a link whose target is gone would look absent without the
// second test.
bool exists(const juce::File& file) { return file.exists() || file.isSymbolicLink(); }

// Renames without replacing an existing target; false if the target exists or the
// rename failed.
bool renameNoReplace(const juce::File& from, const juce::File& to)
{
#if JUCE_WINDOWS
    // With no flags set, Windows fails the move when the target exists.
    return MoveFileExW(from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(), 0) != 0;
#else
    // getFullPathName() returns a reference to the File's own string, so these pointers hold as
    // long as from and to do.
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* target = to.getFullPathName().toRawUTF8();
    // The kernel checks and renames in one step, so a file appearing at the target meanwhile is
    // not overwritten. An existing target gives EEXIST, which skips the fallback below.
    if (::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return true;

    // File systems without RENAME_NOREPLACE.
    return (errno == EINVAL || errno == ENOSYS) && ! exists(to) && std::rename(source, target) == 0;
#endif
}

// Tries new sibling names "<name>.damaged-<time>", "-2", "-3", ... until `place`
// succeeds on one that did not exist.
juce::File placeAtNewSibling(const juce::File& settingsFile, const std::function<bool(const juce::File&)>& place)
{
    // The time is read once, so all the candidates share one base and differ only in the number.
    const auto base = settingsFile.getFileName() + ".damaged-"
                      + juce::Time::getCurrentTime().formatted("%Y%m%d-%H%M%S");

    for (int n = 1; n <= 100; ++n)
    {
        const auto candidate = settingsFile.getSiblingFile(n == 1 ? base : base + "-" + juce::String(n));
        // A name can be taken between this test and the rename; place() then fails and the next
        // number is tried.
        if (! exists(candidate) && place(candidate))
            return candidate;
    }

    // An empty File tells the caller that all 100 names failed, as they would in a folder that
    // cannot be written.
    return {};
}
} // namespace

Verdict check(const juce::File& settingsFile, const std::function<bool(const juce::MemoryBlock&)>& acceptsState,
              juce::MemoryBlock& bytes)
{
    if (! exists(settingsFile))
        return Verdict::absent;

    try
    {
        return checkBytes(settingsFile, acceptsState, bytes);
    }
    catch (...)
    {
        // Exceptions thrown by acceptsState end here as well.
        return Verdict::refused;
    }
}

// On success nothing is left at the old path; on failure the result is empty and the file stays
// where it was.
juce::File moveAside(const juce::File& settingsFile)
{
    try
    {
        return placeAtNewSibling(settingsFile,
                                 [&](const juce::File& target) { return renameNoReplace(settingsFile, target); });
    }
    catch (...)
    {
        return {};
    }
}

juce::File keepCopy(const juce::File& settingsFile, const juce::MemoryBlock& bytes)
{
    try
    {
        // Written beside the file first, then renamed, so no existing file is replaced.
        const juce::TemporaryFile temporary(settingsFile);
        // The temporary file sits in the settings file's own folder, so the rename stays on one
        // file system. Its destructor deletes it if no rename succeeded.
        if (! temporary.getFile().replaceWithData(bytes.getData(), bytes.getSize()))
            return {};

        return placeAtNewSibling(settingsFile, [&](const juce::File& target) {
            return renameNoReplace(temporary.getFile(), target);
        });
    }
    catch (...)
    {
        return {};
    }
}

// keptAs must be a real path, not the empty File of a failed move; fileNotMovedMessage() covers
// that case with the original path.
juce::String fileRefusedMessage(const juce::File& keptAs)
{
    return "ULMOS could not read its settings file, so it started with its default settings.\n\n"
           "The damaged file was kept as:\n"
           + keptAs.getFullPathName();
}

juce::String fileNotMovedMessage(const juce::File& settingsFile)
{
    return "ULMOS could not read its settings file and could not move it aside, so it started with its default "
           "settings and will not save them this time.\n\n"
           "The file is:\n"
           + settingsFile.getFullPathName();
}

juce::String stateRefusedMessage(const juce::File& copy)
{
    // An empty copy, as keepCopy() returns on failure, selects the sentence without a path.
    return "ULMOS could not restore the plug-in state saved in its settings file, so the plug-in started with its "
           "default settings; the audio device settings are kept.\n\n"
           + (copy == juce::File() ? juce::String("No copy of the file could be kept.")
                                   : "A copy of the file was kept as:\n" + copy.getFullPathName());
}
} // namespace Dorveko::StandaloneSettings
