// Arbitrary bytes as a host state block. The processor must either keep its
// state exactly or restore everything the block describes; never crash, never
// restore half, never hold an out-of-range or non-finite value, and the block
// after the restore must process to finite audio.
#include "FuzzSupport.h"

#include "processor/XmlReader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace
{
using namespace UlmosFuzz;
using Dorveko::ParameterSnapshot;
using Dorveko::SessionMetadata;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

struct SessionState
{
    ParameterSnapshot snapshot;
    SessionMetadata metadata;
};

// The block's session, when every check of a restore passes.
std::optional<SessionState> acceptedSession(const uint8_t* data, size_t size)
{
    // Works from the raw bytes without the processor, so the outcome can be predicted separately
    // from the restore being tested.
    const auto xml = Dorveko::XmlReader::parseStateBlock(data, static_cast<int>(size));
    if (xml == nullptr)
        return std::nullopt;

    SessionState state;
    if (! Dorveko::StateSerialization::parseSessionValueTree(Dorveko::XmlReader::toValueTree(*xml), descriptors(),
                                                             state.snapshot, state.metadata))
        return std::nullopt;

    return state;
}

// Unlike acceptedSession, a block that does not parse aborts here: it was written by the processor
// itself, so its own reader has to take it.
SessionState readBack(const juce::MemoryBlock& block)
{
    const auto xml = Dorveko::XmlReader::parseStateBlock(block.getData(), static_cast<int>(block.getSize()));
    check(xml != nullptr, "state block does not hold XML");
    check(xml->hasTagName(Dorveko::StateSerialization::kSessionRootTag.toString()), "state block root",
          xml->getTagName());

    SessionState state;
    check(Dorveko::StateSerialization::parseSessionValueTree(Dorveko::XmlReader::toValueTree(*xml), descriptors(),
                                                             state.snapshot, state.metadata),
          "state block refused by its own reader");
    check(state.metadata.schemaVersion == 1, "state block schema version");
    checkCompleteSnapshot(state.snapshot, "state block");
    return state;
}

ParameterSnapshot liveValues(juce::AudioProcessor& processor)
{
    ParameterSnapshot snapshot;
    // The descriptors drive the outer loop, so the values come out in table order whatever order
    // the processor holds its parameters in. A missing parameter leaves the list short, which the
    // count check in checkSameValues reports.
    for (const auto& descriptor : descriptors())
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
                if (ranged->getParameterID() == descriptor.id)
                    snapshot.values.push_back({ descriptor.id, ranged->convertFrom0to1(ranged->getValue()) });
    return snapshot;
}

// What the parameters hold once the snapshot is applied through the framework.
ParameterSnapshot appliedValues(const ParameterSnapshot& snapshot)
{
    // One tree serves the whole run. Sending the expected values through real parameters gives
    // them the same conversion and rounding as the processor's, which is what allows an exact
    // comparison later.
    static ParameterOnlyTree reference;
    Dorveko::StateSerialization::applySnapshotNotifyingHost(reference.tree, descriptors(), snapshot);
    return Dorveko::StateSerialization::captureLiveSnapshot(reference.tree, descriptors());
}

void checkSameValues(const ParameterSnapshot& expected, const ParameterSnapshot& actual, const char* what)
{
    // The count comes first because the loop indexes both lists by the expected size. Values are
    // compared without tolerance, so a NaN on either side fails too.
    check(expected.values.size() == actual.values.size(), what, "value count");
    for (size_t i = 0; i < expected.values.size(); ++i)
        check(expected.values[i].id == actual.values[i].id && expected.values[i].value == actual.values[i].value, what,
              actual.values[i].id + ": " + juce::String(actual.values[i].value) + " instead of "
                  + juce::String(expected.values[i].value));
}

void processOneBlock(UlmosAudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        // One full cycle over the block: at sample 16 of 64 the phase is a quarter turn, so the
        // first channel peaks at 0.5 while the second is near zero.
        const auto phase = juce::MathConstants<float>::twoPi * static_cast<float>(i) / blockSize;
        buffer.setSample(0, i, 0.5f * std::sin(phase));
        buffer.setSample(1, i, 0.25f * std::cos(phase));
    }

    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            check(std::isfinite(buffer.getSample(channel, i)), "non-finite output sample");
}

// A state away from the defaults, so that "unchanged" and "restored" differ.
void leaveTheDefaults(UlmosAudioProcessor& processor)
{
    // Values are in real units; setParameter converts them to the 0 to 1 range. An id that matches
    // no parameter is passed over silently.
    setParameter(processor, "mode", 1.0f);
    setParameter(processor, "mid_gain", 3.5f);
    setParameter(processor, "side_pan", -40.0f);
    setParameter(processor, "width", 150.0f);
    setParameter(processor, "flip_180", 1.0f);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Run once before the first input, so the framework exists before any processor is built and
    // this thread becomes the message thread.
    Environment::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A new processor for each input, so nothing carries over and a failing input can be replayed
    // alone.
    UlmosAudioProcessor processor(Environment::get().folder());
    processor.prepareToPlay(sampleRate, blockSize);
    leaveTheDefaults(processor);
    processOneBlock(processor);

    // Taken after the parameters are set and a block has run, so it is the exact state a refused
    // input must leave behind.
    juce::MemoryBlock before;
    processor.getStateInformation(before);

    processor.setStateInformation(data, static_cast<int>(size));
    // Audio runs between the restore and the read-back, so the checks below also cover any change
    // that processing makes to the state.
    processOneBlock(processor);
    const auto expected = acceptedSession(data, size);

    juce::MemoryBlock after;
    processor.getStateInformation(after);
    const auto restored = readBack(after);
    // The saved block and the live parameters are read by separate routes and must agree, whether
    // the input was accepted or refused.
    checkSameValues(restored.snapshot, liveValues(processor), "live values differ from the state block");

    if (! expected.has_value())
    {
        // Compares whole blocks byte for byte, so a change to the link, preset name or modified
        // mark is caught as well as a changed value.
        check(after == before, "a refused block changed the state");
        return 0;
    }

    // The parsed values are first passed through the reference parameters, since a number in the
    // input may not survive the conversion unchanged. The session metadata below has no such
    // conversion and is compared directly.
    checkSameValues(appliedValues(expected->snapshot), restored.snapshot, "restored values");
    check(restored.metadata.linkActive == expected->metadata.linkActive, "restored link");
    check(restored.metadata.presetName == expected->metadata.presetName, "restored preset name",
          restored.metadata.presetName);
    check(restored.metadata.presetSource == expected->metadata.presetSource, "restored preset source");
    check(restored.metadata.presetDirty == expected->metadata.presetDirty, "restored modified mark");
    return 0;
}
