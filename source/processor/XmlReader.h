#pragma once

#include <juce_data_structures/juce_data_structures.h>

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
// has one, and a DTD is where entity expansion lives), names that none of our documents
// uses (a name with a colon, such as "base64:x" or "xmlns:x", and "xmlns"), and documents
// beyond the limits below. Processing instructions and comments are skipped, as the
// framework's parser skips them. Reading takes time and memory linear in the text's size.
// No exception leaves these functions: a failure of any kind is a refusal.
constexpr int maximumDepth = 256;

// Child nodes (elements and text pieces) of one element, attributes of one element,
// different element and attribute names in one document, and nodes (elements, attributes
// and text pieces) in one document. Our documents have at most 13, 5, 10 and 46. A value tree costs time in proportion to its
// nodes times its depth (the framework tells every ancestor of each change), which the
// node limit keeps small.
constexpr int maximumChildrenPerElement = 4096;
constexpr int maximumAttributesPerElement = 64;
constexpr int maximumDistinctNames = 256;
constexpr int maximumNodes = 8192;

// Preset files are about 2 KB; anything bigger than this is refused before reading.
constexpr std::size_t maximumFileSize = 1 << 20;

// A state block is about 1 KB; what makes it grow is the preset name, whose text the
// session reader bounds so that anything it accepts is saved again within this size.
constexpr std::size_t maximumStateBlockSize = 8 << 20;

// The framework's state wrapper: this magic number, the text length, the text.
constexpr juce::uint32 stateBlockMagic = 0x21324356;

// Parses UTF-8 text of at most `size` bytes; the text ends early at a zero byte.
std::unique_ptr<juce::XmlElement> parse(const char* text, std::size_t size);

// Reads the XML inside a state block written by the framework's copyXmlToBinary: at least
// 9 and at most maximumStateBlockSize bytes, the magic number, a text length L that is not 0 and fits in the block, and the
// text (L bytes, up to the first zero byte). Nothing outside the block is read.
std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int sizeInBytes);

// Reads a document file: only a regular file (links are followed) of at most
// maximumFileSize bytes; nullptr for anything else, for an unreadable file and for a
// refused text.
std::unique_ptr<juce::XmlElement> parseFile(const juce::File& file);

// The bytes of a regular file of at most `limit` bytes (links followed), or false. Never
// blocks on a FIFO or reads a device.
bool readRegularFile(const juce::File& file, std::size_t limit, juce::MemoryBlock& out);

// The framework's value tree of a document read here: element types, attributes as
// string properties and child elements in order; text pieces are left out. Unlike
// juce::ValueTree::fromXml it gives no attribute a meaning of its own (no "base64:"
// binary data). Invalid for a text element.
juce::ValueTree toValueTree(const juce::XmlElement& element);
} // namespace Dorveko::XmlReader
