/*
 * Exercises XmlReader from two sides: the trees it builds are compared with those of the
 * framework's own parser, and hand-made byte sequences probe what it refuses. Text goes in through
 * parse, while parseStateBlock takes the same text behind an eight-byte header of magic and
 * length. Real documents come from a processor's getStateInformation, so the writer and the reader
 * are checked against each other. The last test places its input against an inaccessible page,
 * which turns any overread into a crash.
 */
#include "processor/XmlReader.h"
#include "support/session_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace
{
using namespace Dorveko;

std::unique_ptr<juce::XmlElement> parseText(const std::string& text)
{
    return XmlReader::parse(text.data(), text.size());
}

// Accepts null, so a failure message can be built even when a parse gave no tree.
std::string describe(const juce::XmlElement* element)
{
    return element == nullptr ? std::string("(none)")
                              : element->toString(juce::XmlElement::TextFormat().singleLine()).toStdString();
}

// Documents the framework's own parser reads correctly: the reader must give the same tree.
TEST(XmlReaderTest, WellFormedDocumentsGiveTheFrameworksTree)
{
    UlmosAudioProcessor processor { juce::File() };
    UlmosTest::setParameter(processor, "width", 171.0f);
    // The name mixes multi-byte characters, markup characters, a quote, a tab and a newline, so
    // the written state has to escape them and the reader has to undo it.
    processor.presetManager.activeMetadata = { juce::CharPointer_UTF8("Gr\xc3\xbc\xc3\x9f <&> \"\t\n"),
                                               PresetSource::User, true };
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    // Skips the eight header bytes and drops the closing zero, hence minus 9: a block of 109 bytes
    // yields 100 bytes of text.
    const std::string written(static_cast<const char*>(state.getData()) + 8, state.getSize() - 9);

    // The ISO-8859-1 entry holds UTF-8 bytes, and the framework's side is decoded as UTF-8 too, so
    // the declared encoding must not change the result.
    const std::string documents[] = {
        written,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"1\" y='2'><b/>\n  <c "
        "z=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;\"/></a>\n",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a x=\"\xc3\xa9\"/>",
        "\xef\xbb\xbf<a/>",
        "<!-- before --><?before?><a>text &amp; more<!-- inside -->still text<b>x</b>  \n  </a><!-- after -->",
        "<a><![CDATA[ <raw> & ]]><![CDATA[]]>tail</a>",
        "<a>\xe2\x82\xac \xf0\x9f\x8e\xb5 \xc3\xa9</a>",
        "<a>line\r\nbreak</a>",
        "<a><?x?><b/></a>",
    };

    for (const auto& document : documents)
    {
        SCOPED_TRACE(document);
        const auto ours = parseText(document);
        // The framework's file reading drops a byte order mark before parsing.
        const auto bom = document.rfind("\xef\xbb\xbf", 0) == 0 ? 3 : 0;
        const auto framework = juce::parseXML(
            juce::String::fromUTF8(document.data() + bom, (int) document.size() - bom));
        ASSERT_NE(framework, nullptr);
        ASSERT_NE(ours, nullptr);
        // Passing false makes attribute order count as well as names, values and children.
        EXPECT_TRUE(ours->isEquivalentTo(framework.get(), false)) << describe(ours.get()) << "\n"
                                                                  << describe(framework.get());
    }
}

TEST(XmlReaderTest, TextEndsAtTheFirstZeroByteAndTheGivenSize)
{
    // The explicit 15 keeps the zero byte and the junk in the string: 10 bytes of element, one
    // zero, four of junk. Without it the string would end at the zero.
    const std::string document("<a x=\"1\"/>\0junk", 15);
    EXPECT_NE(XmlReader::parse(document.data(), document.size()), nullptr);
    // Nine bytes leave out the final '>', so the element is never closed although the next byte in
    // memory would close it.
    EXPECT_EQ(XmlReader::parse(document.data(), 9), nullptr);
    EXPECT_EQ(XmlReader::parse(document.data(), 0), nullptr);
    EXPECT_EQ(XmlReader::parse(nullptr, 10), nullptr);
}

TEST(XmlReaderTest, WhatWellFormedXmlForbidsOrOurDocumentsNeverHoldIsRefused)
{
    const char* refused[] = {
        "",
        "   ",
        "text",
        "<a>",
        "<a></b>",
        "<a x=\"1\" x=\"2\"/>",
        "<a x=\"<\"/>",
        "<a>&undeclared;</a>",
        "<a>&#0;</a>",
        "<a/><b/>",
        "<a/>text",
        "<a>\x01</a>",
        // Well-formed, but with names none of our documents uses.
        "<n:a xmlns:n=\"urn:x\" n:b=\"c\"><n:d/></n:a>",
        "<a base64:b=\"-1.\"/>",
        "<a xmlns=\"urn:x\"/>",
    };
    for (const auto* text : refused)
        EXPECT_EQ(parseText(text), nullptr) << text;
}

TEST(XmlReaderTest, StateBlockFramingIsCheckedExactly)
{
    const std::string text = "<a x=\"1\"/>";
    // Builds header, text and tail, with both header numbers stored lowest byte first: a length of
    // 10 becomes 0a 00 00 00. The default tail is the single closing zero.
    const auto block = [&text](juce::uint32 magic, juce::uint32 length,
                               const std::string& tail = std::string(1, '\0')) {
        std::string bytes(8, '\0');
        for (int i = 0; i < 4; ++i)
        {
            bytes[(size_t) i] = (char) (magic >> (8 * i));
            bytes[(size_t) i + 4] = (char) (length >> (8 * i));
        }
        return bytes + text + tail;
    };
    // A negative size means the whole block; another value claims that many bytes instead.
    const auto read = [](const std::string& bytes, int size = -1) {
        return XmlReader::parseStateBlock(bytes.data(), size < 0 ? (int) bytes.size() : size) != nullptr;
    };

    const auto length = (juce::uint32) text.size();
    EXPECT_TRUE(read(block(XmlReader::stateBlockMagic, length)));
    EXPECT_TRUE(read(block(XmlReader::stateBlockMagic, length, ""), (int) (8 + length)));
    // The text is 10 bytes, so 11 also counts the closing zero and is accepted. Next, 12 runs past
    // the block, and 9 cuts off the final '>'.
    EXPECT_TRUE(read(block(XmlReader::stateBlockMagic, length + 1)));
    EXPECT_FALSE(read(block(XmlReader::stateBlockMagic, length + 2)));
    EXPECT_FALSE(read(block(XmlReader::stateBlockMagic, length - 1)));
    EXPECT_FALSE(read(block(XmlReader::stateBlockMagic, 0)));
    // Adding the 8 header bytes to this length in 32 bits would wrap to 7, which would seem to fit
    // the block.
    EXPECT_FALSE(read(block(XmlReader::stateBlockMagic, 0xffffffffu)));
    EXPECT_FALSE(read(block(XmlReader::stateBlockMagic ^ 0x100, length)));
    EXPECT_FALSE(read(block(XmlReader::stateBlockMagic, length), 8));
    EXPECT_FALSE(XmlReader::parseStateBlock(nullptr, 100) != nullptr);
}

// A block that ends right before a page that may not be touched: a read past the host's
// bytes is a crash, with or without a sanitizer.
class GuardedBlock
{
public:
    // Takes two pages, bars access to the second and copies the bytes to the end of the first. The
    // bytes must fit in one page.
    explicit GuardedBlock(const std::string& bytes)
    {
#if JUCE_WINDOWS
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        pageSize = info.dwPageSize;
        base = static_cast<char*>(VirtualAlloc(nullptr, 2 * pageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        // VirtualProtect fails without somewhere to store the previous protection, even though it
        // isn't used here.
        DWORD old = 0;
        VirtualProtect(base + pageSize, pageSize, PAGE_NOACCESS, &old);
#else
        pageSize = (size_t)::sysconf(_SC_PAGESIZE);
        base = static_cast<char*>(
            ::mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ::mprotect(base + pageSize, pageSize, PROT_NONE);
#endif
        // Must be set before data() is called, which counts back from the page boundary by this
        // size.
        size = bytes.size();
        std::memcpy(data(), bytes.data(), size);
    }

    ~GuardedBlock()
    {
#if JUCE_WINDOWS
        // MEM_RELEASE requires a size of 0 and frees the whole reservation.
        VirtualFree(base, 0, MEM_RELEASE);
#else
        ::munmap(base, 2 * pageSize);
#endif
    }

    // A copy would release the same pages a second time.
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    // With 4096-byte pages and 100 bytes this is base + 3996, so the last byte sits right before
    // the barred page.
    char* data() const { return base + pageSize - size; }
    int getSize() const { return (int) size; }

private:
    char* base = nullptr;
    size_t pageSize = 0;
    size_t size = 0;
};

TEST(XmlReaderTest, NothingPastTheHostsBytesIsRead)
{
    UlmosAudioProcessor source { juce::File() };
    juce::MemoryBlock written;
    source.getStateInformation(written);
    const std::string good(static_cast<const char*>(written.getData()), written.getSize() - 1); // no closing zero

    // Cut-off multi-byte sequences at the very end, behind a zero byte and without one, and
    // texts that end exactly at the block's end.
    const std::string tails[] = {
        "", std::string(1, '\0'), "\xe2\x82", std::string("\0\xe2\x82", 3), std::string("\0\xf0", 2), "\xf0", "<"
    };
    for (const auto& tail : tails)
    {
        SCOPED_TRACE(testing::Message() << "tail of " << tail.size() << " bytes");
        auto bytes = good + tail;
        // The length field has to cover the tail, otherwise the added bytes would lie outside the
        // declared text and go untested.
        const auto length = (juce::uint32)(bytes.size() - 8);
        for (int i = 0; i < 4; ++i)
            bytes[(size_t) i + 4] = (char) (length >> (8 * i));

        GuardedBlock block { bytes };
        // A new processor for each tail keeps one restore from influencing the next.
        UlmosAudioProcessor p { juce::File() };
        // A zero byte ends the text, so a cut-off sequence behind it doesn't matter. Without the
        // zero, the stray bytes follow the root element and the block is refused.
        const bool endsClean = tail.empty() || tail[0] == '\0';
        EXPECT_EQ(p.restoreStateInformation(block.data(), block.getSize()), endsClean);
        EXPECT_EQ(XmlReader::parseStateBlock(block.data(), block.getSize()) != nullptr, endsClean);
    }
}
} // namespace
