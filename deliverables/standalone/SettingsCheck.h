#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace Dorveko::StandaloneSettings
{
// The framework reads the settings file with its own parser, which a damaged file can
// crash or hang, so the file is checked here first.
enum class Verdict
{
    absent,      // nothing at the path: a first run
    usable,      // the framework may read it
    refused,     // the framework must not read it
    stateRefused // usable but for its saved state block "filterState"
};

// A usable file is a regular file of at most the document reader's size limit, valid
// UTF-8 XML with no DTD, no processing instruction but the XML declaration and no zero
// byte, shaped as the framework writes it: a PROPERTIES root holding VALUE elements,
// one per key the program uses, each with a name and a val attribute (the audio device
// setup: a DEVICESETUP child instead). Values that the framework re-parses as XML when
// it saves hold no '<'. A filterState must be the framework's "size.base64" form of
// exactly that many bytes, and acceptsState must accept the decoded block. The file's
// bytes are left in `bytes`. Never throws.
Verdict check(const juce::File& settingsFile, const std::function<bool(const juce::MemoryBlock&)>& acceptsState,
              juce::MemoryBlock& bytes);

// Renames whatever is at the path to a new sibling "<name>.damaged-<local time>[-n]",
// never replacing an existing one. The new path, or an empty File if it failed.
juce::File moveAside(const juce::File& settingsFile);

// Writes `bytes` to a new sibling named as by moveAside. Its path, or an empty File.
juce::File keepCopy(const juce::File& settingsFile, const juce::MemoryBlock& bytes);

// What the user is told once, in an alert titled alertTitle.
inline const char* const alertTitle = "ULMOS settings";
juce::String fileRefusedMessage(const juce::File& keptAs);
juce::String fileNotMovedMessage(const juce::File& settingsFile);
juce::String stateRefusedMessage(const juce::File& copy);
} // namespace Dorveko::StandaloneSettings
