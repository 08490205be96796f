/*
 * Reads XML from memory, from a framed state block or from a file into the framework's element
 * tree, within fixed limits on size, depth and counts. The block and file readers check their
 * input and hand the text to parse, which uses one TreeBuilder per document. Expat's callbacks
 * pass through handle to the builder's methods, which share the stack of open elements, the text
 * buffers and the node count. Crossing a limit sets the refused flag and stops the parser, and the
 * caller gets an empty pointer, not a partial tree. toValueTree is a separate second step that
 * turns a finished element tree into a value tree.
 */
#include "processor/XmlReader.h"

#include <expat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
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
// white space; each CDATA section becomes a text element of its own. The children of an
// open element are collected and linked when it closes, each in constant time.
class TreeBuilder
{
public:
    // The explicit encoding overrides the one a document declares. This parser does no namespace
    // processing, so acceptName sees names with their prefixes.
    TreeBuilder() : parser(XML_ParserCreate("UTF-8"))
    {
        // Creation fails when memory runs out; run then returns an empty result.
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

    // The parser holds this object's address as user data and is freed by the destructor, so a
    // copy would get events meant for the original and free the parser twice.
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    std::unique_ptr<juce::XmlElement> run(const char* text, int length)
    {
        if (parser == nullptr || length <= 0)
            return {};

        // XML_TRUE marks the text as the final piece, so an element left open is an error and not
        // a wait for more input. A builder therefore serves a single document.
        const auto status = XML_Parse(parser, text, length, XML_TRUE);
        if (status != XML_STATUS_OK || refused || root == nullptr || ! open.empty())
            return {};

        return std::move(root);
    }

private:
    struct OpenElement
    {
        // Not owned here: the element belongs to root or to the children list of its parent. Its
        // address stays the same when those lists grow, since they move only the owning pointers.
        juce::XmlElement* element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    static juce::String fromParser(const XML_Char* text) { return juce::String::fromUTF8(text); }

    // Runs an event's handler unless the document is already refused; an exception
    // (allocation failure included) must not cross the parser's C frames.
    template <typename Handler>
    static void handle(void* userData, Handler&& handler)
    {
        auto& builder = *static_cast<TreeBuilder*>(userData);
        if (builder.refused)
            return;

        try
        {
            handler(builder);
        }
        catch (...)
        {
            builder.refuse();
        }
    }

    void refuse()
    {
        // The flag is needed besides the stop: expat may still deliver an event or two afterwards,
        // such as the end of an empty element, and handle drops those.
        refused = true;
        XML_StopParser(parser, XML_FALSE);
    }

    // The name as the framework's pooled identifier, or nullptr when it is refused.
    const juce::Identifier* acceptName(const XML_Char* name)
    {
        // The colon test catches "a:b" as well as "xmlns:a"; the second test catches a plain
        // "xmlns".
        if (std::strchr(name, ':') != nullptr || std::strcmp(name, "xmlns") == 0)
            return nullptr;

        auto found = names.find(name);
        if (found == names.end())
        {
            // Tag and attribute names share this limit. Each new Identifier enters the framework's
            // global string pool, so the limit bounds what one document can add to it.
            if (names.size() >= static_cast<std::size_t>(maximumDistinctNames))
                return nullptr;
            found = names.emplace(name, juce::Identifier(fromParser(name))).first;
        }
        // The pointer stays valid while further names are added, because an unordered_map does not
        // move its elements when it rehashes.
        return &found->second;
    }

    // Needs an open element. On false the child is destroyed and the caller must refuse the
    // document.
    bool addChild(std::unique_ptr<juce::XmlElement> child)
    {
        auto& children = open.back().children;
        if (++nodes > maximumNodes || static_cast<int>(children.size()) >= maximumChildrenPerElement)
            return false;

        children.push_back(std::move(child));
        return true;
    }

    // Expat may deliver one run of text in several pieces, so they gather in pendingText until a
    // tag, a CDATA section or a processing instruction ends the run. False means that a limit was
    // hit, not that there was no text.
    bool flushText()
    {
        if (pendingText.empty())
            return true;

        auto text = juce::String::fromUTF8(pendingText.data(), static_cast<int>(pendingText.size()));
        pendingText.clear();

        return ! text.containsNonWhitespaceChars()
               || addChild(std::unique_ptr<juce::XmlElement>(juce::XmlElement::createTextElement(text)));
    }

    void start(const XML_Char* name, const XML_Char** attributes)
    {
        const auto* tag = acceptName(name);
        // The element is not on the stack yet, so with maximumDepth elements open the next one is
        // refused. Text waiting in the parent is flushed now to keep its place before this
        // element.
        if (static_cast<int>(open.size()) >= maximumDepth || tag == nullptr || (! open.empty() && ! flushText()))
            return refuse();

        auto element = std::make_unique<juce::XmlElement>(*tag);
        int count = 0;
        // The array holds name and value in turn and ends with a null pointer. Attributes count as
        // nodes too: an element with three of them adds four.
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
        {
            const auto* attributeName = acceptName(attribute[0]);
            if (++count > maximumAttributesPerElement || ++nodes > maximumNodes || attributeName == nullptr)
                return refuse();
            element->setAttribute(*attributeName, fromParser(attribute[1]));
        }

        // Taken before ownership moves to root or to the parent, since the stack still needs the
        // address.
        auto* raw = element.get();
        // Happens once per document: expat reports a second top-level element as an error.
        if (open.empty())
        {
            ++nodes;
            root = std::move(element);
        }
        else if (! addChild(std::move(element)))
        {
            return refuse();
        }

        open.push_back({ raw, {} });
    }

    void end()
    {
        // Text before the closing tag is the last child, so it must join the list before the
        // children are linked.
        if (! flushText())
            return refuse();

        // Linked from the last to the first: prepending takes constant time.
        auto& closing = open.back();
        // Children a, b, c are prepended as c, b, a and so end up in document order. release
        // passes ownership to the closing element.
        for (auto child = closing.children.rbegin(); child != closing.children.rend(); ++child)
            closing.element->prependChildElement(child->release());
        open.pop_back();
    }

    static void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        handle(userData, [&](TreeBuilder& builder) { builder.start(name, attributes); });
    }

    static void XMLCALL endElement(void* userData, const XML_Char*)
    {
        handle(userData, [](TreeBuilder& builder) { builder.end(); });
    }

    static void XMLCALL characterData(void* userData, const XML_Char* text, int length)
    {
        handle(userData, [&](TreeBuilder& builder) {
            // Expat gives a length and no terminating zero. CDATA has its own buffer so that it
            // stays apart from ordinary text and is kept even when blank.
            if (! builder.open.empty())
                (builder.inCdata ? builder.cdataText : builder.pendingText)
                    .append(text, static_cast<std::size_t>(length));
        });
    }

    static void XMLCALL startCdata(void* userData)
    {
        handle(userData, [](TreeBuilder& builder) {
            if (builder.open.empty())
                return;
            // Text before the section becomes a child first: "a<![CDATA[b]]>c" gives three text
            // elements, a, b and c.
            if (! builder.flushText())
                return builder.refuse();
            builder.inCdata = true;
            builder.cdataText.clear();
        });
    }

    static void XMLCALL endCdata(void* userData)
    {
        handle(userData, [](TreeBuilder& builder) {
            if (builder.open.empty())
                return;
            builder.inCdata = false;
            const auto text = juce::String::fromUTF8(builder.cdataText.data(),
                                                     static_cast<int>(builder.cdataText.size()));
            builder.cdataText.clear();
            // Unlike flushText, this does not drop white space.
            if (! builder.addChild(std::unique_ptr<juce::XmlElement>(juce::XmlElement::createTextElement(text))))
                builder.refuse();
        });
    }

    // Skipped, but like any tag it ends the text before it.
    static void XMLCALL processingInstruction(void* userData, const XML_Char*, const XML_Char*)
    {
        handle(userData, [](TreeBuilder& builder) {
            if (! builder.open.empty() && ! builder.flushText())
                builder.refuse();
        });
    }

    static void XMLCALL startDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        // Refused as the DOCTYPE starts, before its entity declarations are read, so no entity
        // defined by the document is expanded.
        handle(userData, [](TreeBuilder& builder) { builder.refuse(); });
    }

    XML_Parser parser;
    // Declared before `open`, whose pending children (the open elements among them) go first.
    std::unique_ptr<juce::XmlElement> root;
    // Innermost element last; empty before the root starts and after it ends.
    std::vector<OpenElement> open;
    std::unordered_map<std::string, juce::Identifier> names;
    // Elements, attributes and text elements together, over the whole document.
    int nodes = 0;
    std::string pendingText;
    std::string cdataText;
    bool inCdata = false;
    bool refused = false;
};

// A value tree node of the element's type and attributes, without children.
juce::ValueTree nodeOf(const juce::XmlElement& element)
{
    // Attribute values stay text; whoever reads the properties has to parse the numbers.
    juce::ValueTree node(element.getTagName());
    const auto count = element.getNumAttributes();
    for (int i = 0; i < count; ++i)
        node.setProperty(element.getAttributeName(i), element.getAttributeValue(i), nullptr);
    return node;
}

#if JUCE_WINDOWS
bool readOpenedFile(HANDLE handle, std::size_t limit, juce::MemoryBlock& out)
{
    BY_HANDLE_FILE_INFORMATION information {};
    LARGE_INTEGER size {};
    // Pipes, devices and directories are turned away. The size is compared with the limit before
    // memory is allocated for it, and a negative size is excluded before the unsigned cast.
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
        // A successful read of zero bytes means the file became shorter after its size was taken;
        // failing here avoids returning a block with an unfilled end.
        if (! ReadFile(handle, static_cast<char*>(bytes.getData()) + done, wanted, &read, nullptr) || read == 0)
            return false;
        done += read;
    }

    out = std::move(bytes);
    return true;
}
#else
bool readOpenedFile(int descriptor, std::size_t limit, juce::MemoryBlock& out)
{
    struct stat status
    {
    };
    // Only a regular file passes, and its size is checked against the limit before the allocation
    // below.
    if (::fstat(descriptor, &status) != 0 || ! S_ISREG(status.st_mode) || status.st_size < 0
        || static_cast<unsigned long long>(status.st_size) > limit)
        return false;

    // A file that grows while it is read is read only up to the size it had.
    juce::MemoryBlock bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.getSize())
    {
        const auto read = ::read(descriptor, static_cast<char*>(bytes.getData()) + done, bytes.getSize() - done);
        // A signal interrupted the call before it read anything, so the same request is repeated.
        if (read < 0 && errno == EINTR)
            continue;
        // Zero is an end of file before the expected size, which counts as a failure like an error
        // does.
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

    // The text ends at the first zero byte, so a terminator may be counted in size: with size 10
    // and a zero at index 7, seven bytes are parsed.
    const auto* zero = static_cast<const char*>(std::memchr(text, 0, size));
    const auto length = zero != nullptr ? static_cast<std::size_t>(zero - text) : size;
    // Expat takes the length as an int, so a longer text is refused before the cast.
    if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};

    try
    {
        // handle already stops exceptions from the callbacks; this catches those raised outside
        // them, such as while the builder is constructed.
        return TreeBuilder().run(text, static_cast<int>(length));
    }
    catch (...)
    {
        return {};
    }
}

std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int sizeInBytes)
{
    // The smallest block is an 8-byte header and one byte of text.
    if (data == nullptr || sizeInBytes < 9 || static_cast<std::size_t>(sizeInBytes) > maximumStateBlockSize)
        return {};

    const auto* bytes = static_cast<const char*>(data);
    const auto textLength = juce::ByteOrder::littleEndianInt(bytes + 4);
    // The header is the magic number and then the text length, both 32-bit little-endian. A block
    // of 20 bytes may declare at most 12; a smaller length is accepted and the bytes after it are
    // ignored.
    if (juce::ByteOrder::littleEndianInt(bytes) != stateBlockMagic || textLength == 0
        || textLength > static_cast<juce::uint32>(sizeInBytes - 8))
        return {};

    return parse(bytes + 8, textLength);
}

// out is replaced only when the whole file was read; on failure it keeps its content.
bool readRegularFile(const juce::File& file, std::size_t limit, juce::MemoryBlock& out)
{
#if JUCE_WINDOWS
    // The share flags let the open succeed while another program has the file open for writing,
    // and let others rename or delete it meanwhile.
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
    try
    {
        juce::MemoryBlock bytes;
        // An unreadable, oversized or malformed file gives the same empty pointer, so callers
        // cannot tell these cases apart.
        if (! readRegularFile(file, maximumFileSize, bytes))
            return {};

        return parse(static_cast<const char*>(bytes.getData()), bytes.getSize());
    }
    catch (...)
    {
        return {};
    }
}

juce::ValueTree toValueTree(const juce::XmlElement& element)
{
    if (element.isTextElement())
        return {};

    // Each node is attached before its own children are, so no attach walks a subtree.
    auto root = nodeOf(element);
    // An explicit stack replaces recursion, so nesting uses heap memory and not the call stack. A
    // ValueTree is a handle to a shared node, so filling the one on the stack also fills the one
    // already attached.
    std::vector<std::pair<const juce::XmlElement*, juce::ValueTree>> pending { { &element, root } };
    while (! pending.empty())
    {
        // Moved out before the pop, because the additions below may reallocate the vector.
        auto [xml, tree] = std::move(pending.back());
        pending.pop_back();

        for (auto* child : xml->getChildIterator())
        {
            if (child->isTextElement())
                continue;

            auto node = nodeOf(*child);
            // Siblings are attached in document order here, so taking them from the back of the
            // stack later does not reorder them.
            tree.appendChild(node, nullptr);
            pending.emplace_back(child, std::move(node));
        }
    }

    return root;
}
} // namespace Dorveko::XmlReader
