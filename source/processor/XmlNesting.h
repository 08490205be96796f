#pragma once

#include <juce_core/juce_core.h>

namespace Dorveko::XmlNesting
{
// The framework's XML parser and element destructor recurse once per nesting level, so
// a deep enough document overflows the stack. Preset files and session trees nest three
// levels; a text that nests deeper than 256 levels is refused before it is parsed.
constexpr int maximumDepth = 256;

// True when the text may nest deeper than the limit. Counts no fewer levels than the
// parser would enter.
bool exceedsDepth(const juce::String& text, int limit);

inline bool exceedsSafeDepth(const juce::String& text) { return exceedsDepth(text, maximumDepth); }

// The framework's parser never returns from a processing instruction that is followed by
// text inside an element ("<a><?x?>b</a>"). The system's documents hold none after the
// XML declaration.
bool hasInstructionAfterDeclaration(const juce::String& text);

// True when the text must not reach the framework's parser.
inline bool refusedBeforeParsing(const juce::String& text)
{
    return exceedsSafeDepth(text) || hasInstructionAfterDeclaration(text);
}
} // namespace Dorveko::XmlNesting
