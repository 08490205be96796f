#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace Dorveko::XmlReader
{
// Every XML document from outside (host state blocks, preset files) is read here, by a
// parser built for hostile input that refuses malformed UTF-8 (overlong forms included)
// and recurses nowhere. The framework's XmlElement is built from its events, so the
// tree is the one the framework's own parser makes for the same well-formed text.
//
// Refused: text that is not well-formed XML, any document with a DOCTYPE (none of ours
// has one, and a DTD is where entity expansion lives), and elements nested deeper than
// maximumDepth. Processing instructions and comments are skipped, as the framework's
// parser skips them.
constexpr int maximumDepth = 256;

// Preset files are about 2 KB; anything bigger than this is refused before reading.
constexpr std::size_t maximumFileSize = 1 << 20;

// The framework's state wrapper: this magic number, the text length, the text.
constexpr juce::uint32 stateBlockMagic = 0x21324356;

// Parses UTF-8 text of at most `size` bytes; the text ends early at a zero byte.
std::unique_ptr<juce::XmlElement> parse(const char* text, std::size_t size);

// Reads the XML inside a state block written by the framework's copyXmlToBinary: at least
// 9 bytes, the magic number, a text length L that is not 0 and fits in the block, and the
// text (L bytes, up to the first zero byte). Nothing outside the block is read.
std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int sizeInBytes);

// Reads a document file: only a regular file (links are followed) of at most
// maximumFileSize bytes; nullptr for anything else, for an unreadable file and for a
// refused text.
std::unique_ptr<juce::XmlElement> parseFile(const juce::File& file);

// The bytes of a regular file of at most `limit` bytes (links followed), or false. Never
// blocks on a FIFO or reads a device.
bool readRegularFile(const juce::File& file, std::size_t limit, juce::MemoryBlock& out);
} // namespace Dorveko::XmlReader
