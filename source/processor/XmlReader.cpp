/*
 * Turns XML text from memory, a state block or a file into a juce::XmlElement tree, or returns a
 * null pointer when the input is refused. parseStateBlock and parseFile only find and bound the
 * text; both hand it to parse, which cuts it at the first zero byte and runs a fresh TreeBuilder
 * over it. The builder feeds expat in one call and grows the tree from its callbacks, which share
 * a stack of open elements and two text buffers. Once a callback refuses the document, later
 * callbacks do nothing and the partial tree is dropped.
 */
#include "processor/XmlReader.h"

#include <expat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace Dorveko::XmlReader
{
namespace
{
// Builds the element tree from the parser's events the way the framework's parser builds
// it: text between tags (comments skipped) becomes one text element unless it is only
// white space; each CDATA section becomes a text element of its own.
class TreeBuilder
{
public:
    // The encoding given here overrides one named in the document's XML declaration. If creation
    // fails, parser stays null and run returns nothing.
    TreeBuilder() : parser(XML_ParserCreate("UTF-8"))
    {
        if (parser == nullptr)
            return;

        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, startElement, endElement);
        XML_SetCharacterDataHandler(parser, characterData);
        XML_SetCdataSectionHandler(parser, startCdata, endCdata);
        XML_SetProcessingInstructionHandler(parser, processingInstruction);
        XML_SetStartDoctypeDeclHandler(parser, startDoctype);
    }

    ~TreeBuilder()
    {
        if (parser != nullptr)
            XML_ParserFree(parser);
    }

    // Expat keeps `this` as its user data and the destructor frees the parser, so a copy would
    // free it twice while the callbacks still reached the first object.
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    // Works once per builder: the text goes in as the final chunk, after which the parser takes no
    // more, and the root is moved out. Passing it as final also makes text that breaks off inside
    // an element an error.
    std::unique_ptr<juce::XmlElement> run(const char* text, int length)
    {
        if (parser == nullptr || length <= 0)
            return {};

        const auto status = XML_Parse(parser, text, length, XML_TRUE);
        if (status != XML_STATUS_OK || refused || root == nullptr || ! open.empty())
            return {};

        return std::move(root);
    }

private:
    static TreeBuilder& self(void* userData) { return *static_cast<TreeBuilder*>(userData); }

    static juce::String fromParser(const XML_Char* text) { return juce::String::fromUTF8(text); }

    // XML_FALSE makes the stop final, so XML_Parse reports an error. Expat may still deliver a few
    // callbacks after it, which is why the handlers test refused first.
    void refuse()
    {
        refused = true;
        XML_StopParser(parser, XML_FALSE);
    }

    // Pending text needs an open element to go into. That holds because characterData ignores text
    // outside the root and endElement flushes before it pops. Blank text is dropped whole; other
    // text keeps its outer spaces.
    void flushText()
    {
        if (pendingText.empty())
            return;

        auto text = juce::String::fromUTF8(pendingText.data(), static_cast<int>(pendingText.size()));
        pendingText.clear();

        if (text.containsNonWhitespaceChars())
            open.back()->addChildElement(juce::XmlElement::createTextElement(text));
    }

    static void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& builder = self(userData);
        if (builder.refused)
            return;

        // The stack holds the ancestors of the new element, so one with 255 open ancestors is
        // accepted and one with 256 is refused.
        if (static_cast<int>(builder.open.size()) >= maximumDepth)
        {
            builder.refuse();
            return;
        }

        // Text before a child must be added before the child, or the order of the siblings would
        // change.
        if (! builder.open.empty())
            builder.flushText();

        auto element = std::make_unique<juce::XmlElement>(fromParser(name));
        // Expat passes names and values in turn and ends the array with a null pointer, hence the
        // step of two.
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            element->setAttribute(fromParser(attribute[0]), fromParser(attribute[1]));

        // The root is owned by the unique_ptr and other elements by their parent; the stack holds
        // plain pointers into that tree.
        auto* raw = element.get();
        if (builder.open.empty())
            builder.root = std::move(element);
        else
            builder.open.back()->addChildElement(element.release());

        builder.open.push_back(raw);
    }

    static void XMLCALL endElement(void* userData, const XML_Char*)
    {
        auto& builder = self(userData);
        // An empty element refused by startElement still gets its end event, and popping here
        // would then remove its parent.
        if (builder.refused)
            return;

        builder.flushText();
        builder.open.pop_back();
    }

    // Expat may split one run of text over several calls, so the pieces are collected until a tag
    // ends the run. The text has no terminating zero; only length bounds it.
    static void XMLCALL characterData(void* userData, const XML_Char* text, int length)
    {
        auto& builder = self(userData);
        if (builder.refused || builder.open.empty())
            return;

        auto& target = builder.inCdata ? builder.cdataText : builder.pendingText;
        target.append(text, static_cast<std::size_t>(length));
    }

    static void XMLCALL startCdata(void* userData)
    {
        auto& builder = self(userData);
        if (builder.refused || builder.open.empty())
            return;

        // Closes the text before the section, so "a", a section with "b" and then "c" become three
        // text elements in that order.
        builder.flushText();
        builder.inCdata = true;
        builder.cdataText.clear();
    }

    static void XMLCALL endCdata(void* userData)
    {
        auto& builder = self(userData);
        if (builder.refused || builder.open.empty())
            return;

        // Unlike flushText, this adds the section even when it is empty or only white space.
        builder.inCdata = false;
        builder.open.back()->addChildElement(juce::XmlElement::createTextElement(
            juce::String::fromUTF8(builder.cdataText.data(), static_cast<int>(builder.cdataText.size()))));
        builder.cdataText.clear();
    }

    // Skipped, but like any tag it ends the text before it.
    static void XMLCALL processingInstruction(void* userData, const XML_Char*, const XML_Char*)
    {
        auto& builder = self(userData);
        if (! builder.refused && ! builder.open.empty())
            builder.flushText();
    }

    // Expat reports the DOCTYPE before it parses the internal subset, so parsing stops before
    // entity declarations there take effect.
    static void XMLCALL startDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        self(userData).refuse();
    }

    XML_Parser parser;
    std::unique_ptr<juce::XmlElement> root;
    std::vector<juce::XmlElement*> open;
    std::string pendingText;
    std::string cdataText;
    bool inCdata = false;
    bool refused = false;
};

#if JUCE_WINDOWS
// The caller keeps the handle and closes it. The disk type test rules out pipes and consoles, and
// the size is held to the limit before memory is allocated.
bool readOpenedFile(HANDLE handle, std::size_t limit, juce::MemoryBlock& out)
{
    BY_HANDLE_FILE_INFORMATION information {};
    LARGE_INTEGER size {};
    if (GetFileType(handle) != FILE_TYPE_DISK || ! GetFileInformationByHandle(handle, &information)
        || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ! GetFileSizeEx(handle, &size)
        || size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > limit)
        return false;

    juce::MemoryBlock bytes(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.getSize())
    {
        DWORD read = 0;
        const auto wanted = static_cast<DWORD>(bytes.getSize() - done);
        // One call may deliver less than was asked for, so the loop goes on from done. Zero bytes
        // before the expected size means the file has become shorter, and the whole read fails.
        if (! ReadFile(handle, static_cast<char*>(bytes.getData()) + done, wanted, &read, nullptr) || read == 0)
            return false;
        done += read;
    }

    // Replaced only after a complete read; on failure the caller's block keeps its old contents.
    out = std::move(bytes);
    return true;
}
#else
bool readOpenedFile(int descriptor, std::size_t limit, juce::MemoryBlock& out)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || ! S_ISREG(status.st_mode) || status.st_size < 0
        || static_cast<unsigned long long>(status.st_size) > limit)
        return false;

    // A file that grows while it is read is read only up to the size it had.
    juce::MemoryBlock bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.getSize())
    {
        const auto read = ::read(descriptor, static_cast<char*>(bytes.getData()) + done, bytes.getSize() - done);
        // A signal can interrupt the call before any byte arrives; that is no error, so the read
        // is tried again.
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        done += static_cast<std::size_t>(read);
    }

    out = std::move(bytes);
    return true;
}
#endif
} // namespace

std::unique_ptr<juce::XmlElement> parse(const char* text, std::size_t size)
{
    if (text == nullptr)
        return {};

    // The terminator and what follows it are cut off: 7 bytes with a zero at index 4 leave a
    // length of 4. The length must also fit the int that expat takes.
    const auto* zero = static_cast<const char*>(std::memchr(text, 0, size));
    const auto length = zero != nullptr ? static_cast<std::size_t>(zero - text) : size;
    if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};

    return TreeBuilder().run(text, static_cast<int>(length));
}

std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int sizeInBytes)
{
    // Eight header bytes and at least one byte of text; this must be checked before the header is
    // read.
    if (data == nullptr || sizeInBytes < 9)
        return {};

    const auto* bytes = static_cast<const char*>(data);
    // For a block of 20 bytes the text length may be 1 to 12; 13 would reach past the end and is
    // refused.
    const auto textLength = juce::ByteOrder::littleEndianInt(bytes + 4);
    if (juce::ByteOrder::littleEndianInt(bytes) != stateBlockMagic || textLength == 0
        || textLength > static_cast<juce::uint32>(sizeInBytes - 8))
        return {};

    return parse(bytes + 8, textLength);
}

bool readRegularFile(const juce::File& file, std::size_t limit, juce::MemoryBlock& out)
{
#if JUCE_WINDOWS
    const auto handle = CreateFileW(file.getFullPathName().toWideCharPointer(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;

    const auto read = readOpenedFile(handle, limit, out);
    CloseHandle(handle);
    return read;
#else
    // Opening a FIFO without O_NONBLOCK waits for a writer; the type is checked on the
    // opened file, so it cannot change between the check and the read.
    const auto descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;

    const auto read = readOpenedFile(descriptor, limit, out);
    ::close(descriptor);
    return read;
#endif
}

std::unique_ptr<juce::XmlElement> parseFile(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! readRegularFile(file, maximumFileSize, bytes))
        return {};

    // An empty file is read successfully, but parse refuses its length of 0.
    return parse(static_cast<const char*>(bytes.getData()), bytes.getSize());
}
} // namespace Dorveko::XmlReader
