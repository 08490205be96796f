#pragma once

#include "processor/PluginProcessor.h"
#include "processor/StateSerialization.h"
#include "support/TestParameterTree.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace UlmosFuzz
{
// Reports a broken property and aborts, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, const juce::String& detail = {})
{
    std::fprintf(stderr, "==ULMOS FUZZ== %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

inline void check(bool condition, const char* what, const juce::String& detail = {})
{
    if (! condition)
        fail(what, detail);
}

// The framework's singletons and a scratch folder, for the life of the program.
// The thread that creates them is the message thread. The framework is never
// shut down: its own statics may already be gone when ours are destroyed.
class Environment
{
public:
    static Environment& get()
    {
        static auto* environment = new Environment;
        return *environment;
    }

    juce::File folder() const { return juce::File(scratch.path); }

private:
    // Removed at exit without the framework, which may be gone by then.
    struct ScratchFolder
    {
        ~ScratchFolder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }

        std::string path;
    };

    Environment()
    {
        const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getNonexistentChildFile("ulmos-fuzz", {}, false);
        check(folder.createDirectory().wasOk(), "cannot create", folder.getFullPathName());
        scratch.path = folder.getFullPathName().toStdString();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    static inline ScratchFolder scratch;
};

inline const std::vector<Dorveko::ParameterDescriptor>& descriptors()
{
    return UlmosAudioProcessor::getParameterDescriptors();
}

inline bool withinRange(const Dorveko::ParameterDescriptor& descriptor, float value)
{
    return std::isfinite(value) && value >= descriptor.minValue && value <= descriptor.maxValue;
}

// A snapshot holds one finite, in-range value per descriptor, in table order.
inline void checkCompleteSnapshot(const Dorveko::ParameterSnapshot& snapshot, const char* where)
{
    const auto& table = descriptors();
    check(snapshot.values.size() == table.size(), where, "wrong number of values");
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& entry = snapshot.values[i];
        check(entry.id == table[i].id, where, "id out of order: " + entry.id);
        check(withinRange(table[i], entry.value), where, entry.id + " = " + juce::String(entry.value));
    }
}

// The thirteen parameters alone, on a bare processor (shared with the unit tests).
using ParameterOnlyTree = StateTest::TestParameterTree;

// Sets a parameter the way a host does: in real units, with host notification.
inline void setParameter(juce::AudioProcessor& processor, const juce::String& id, float value)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            if (ranged->getParameterID() == id)
                ranged->setValueNotifyingHost(ranged->convertTo0to1(value));
}
} // namespace UlmosFuzz
