// Reading a typical host state block and a typical preset file: with the system's reader,
// and with the framework's parser for comparison (the framework's parser is safe only for
// trusted text; it is measured here, never used on documents from outside).
#include "processor/PluginProcessor.h"
#include "processor/StateSerialization.h"
#include "processor/XmlReader.h"
#include "state/PresetManager.h"

#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

namespace
{
// The input shared by the benchmarks below: a state block in memory and a preset file on disk,
// both taken from one short-lived processor, so they hold the same parameter values.
struct Fixture
{
    Fixture()
    {
        folder.createDirectory();
        UlmosAudioProcessor processor { folder.getChildFile("Presets") };
        // Values here are normalised, so 0.37 is a different real value in each parameter's range.
        // This must come before the state and the snapshot are taken, as both are read from the
        // live parameters.
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost(0.37f);
        processor.presetManager.activeMetadata = { "Wide Mix", Dorveko::PresetSource::User, true };
        processor.getStateInformation(state);

        Dorveko::PresetDefinition definition;
        definition.name = "Wide Mix";
        definition.description = "Wider sides, a touch of output trim";
        definition.snapshot = Dorveko::StateSerialization::captureLiveSnapshot(processor.getParameterTree(),
                                                                                UlmosAudioProcessor::getParameterDescriptors());
        processor.presetManager.writePresetFileAtomic(preset, definition, true);
    }

    // Removes the preset file and the Presets folder together. The processors that use the folder
    // are locals of the benchmarks and are gone by then.
    ~Fixture() { folder.deleteRecursively(); }

    // Member order matters: the framework must be up before the constructor's body makes a
    // processor, and the preset's path is built from the folder's.
    juce::ScopedJuceInitialiser_GUI framework;
    // An unused name is picked, so the recursive delete at the end cannot take a folder that was
    // there before. This only chooses the path; the constructor creates the folder.
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("ulmos-state-bench", {}, false);
    juce::File preset = folder.getChildFile("Wide Mix.ulmospreset");
    juce::MemoryBlock state;
};

// Built on the first call and then reused, also when the library reruns a benchmark to find its
// iteration count. Each benchmark calls it ahead of its loop, so the setup is not timed.
Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// The half common to both state block parsers, so their timings differ only by the parsing. A null
// document gives false.
bool readSession(const juce::XmlElement* xml)
{
    if (xml == nullptr)
        return false;

    Dorveko::ParameterSnapshot snapshot;
    Dorveko::SessionMetadata metadata;
    return Dorveko::StateSerialization::parseSessionValueTree(juce::ValueTree::fromXml(*xml),
                                                              UlmosAudioProcessor::getParameterDescriptors(), snapshot,
                                                              metadata);
}

void BM_StateBlock_Reader(benchmark::State& s)
{
    const auto& block = fixture().state;
    for (auto _ : s)
    {
        const auto xml = Dorveko::XmlReader::parseStateBlock(block.getData(), (int) block.getSize());
        benchmark::DoNotOptimize(readSession(xml.get()));
    }
    // Turns the time into throughput: 1000 passes over a 2000-byte block count as 2,000,000 bytes.
    s.SetBytesProcessed((int64_t) s.iterations() * (int64_t) block.getSize());
}

void BM_StateBlock_FrameworkParser(benchmark::State& s)
{
    const auto& block = fixture().state;
    for (auto _ : s)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
        benchmark::DoNotOptimize(readSession(xml.get()));
    }
    s.SetBytesProcessed((int64_t) s.iterations() * (int64_t) block.getSize());
}

// The whole restore a host asks for: reading, then setting and announcing every value.
void BM_StateBlock_Restore(benchmark::State& s)
{
    // Fetching the fixture first also starts the framework that the processor needs. That
    // processor outlives the loop, so each later pass restores onto what the previous one left.
    const auto& block = fixture().state;
    UlmosAudioProcessor processor { fixture().folder.getChildFile("Presets") };
    for (auto _ : s)
        benchmark::DoNotOptimize(processor.restoreStateInformation(block.getData(), (int) block.getSize()));
}

void BM_PresetFile_Reader(benchmark::State& s)
{
    const auto& file = fixture().preset;
    for (auto _ : s)
        benchmark::DoNotOptimize(Dorveko::XmlReader::parseFile(file));
    s.SetBytesProcessed((int64_t) s.iterations() * file.getSize());
}

// The file is loaded inside the loop because the other reader also starts from the file on each
// pass.
void BM_PresetFile_FrameworkParser(benchmark::State& s)
{
    const auto& file = fixture().preset;
    for (auto _ : s)
        benchmark::DoNotOptimize(juce::XmlDocument::parse(file.loadFileAsString()));
    s.SetBytesProcessed((int64_t) s.iterations() * file.getSize());
}

// The preset reader with every check of the file's content.
void BM_PresetFile_ValidateAndParse(benchmark::State& s)
{
    auto& f = fixture();
    UlmosAudioProcessor processor { f.folder.getChildFile("Presets") };
    for (auto _ : s)
    {
        // A fresh definition per pass keeps one result from carrying over into the next; making
        // and destroying it is timed too.
        Dorveko::PresetDefinition definition;
        benchmark::DoNotOptimize(processor.presetManager.validateAndParsePresetFile(f.preset, definition));
    }
}
} // namespace

BENCHMARK(BM_StateBlock_Reader);
BENCHMARK(BM_StateBlock_FrameworkParser);
BENCHMARK(BM_StateBlock_Restore);
BENCHMARK(BM_PresetFile_Reader);
BENCHMARK(BM_PresetFile_FrameworkParser);
BENCHMARK(BM_PresetFile_ValidateAndParse);

BENCHMARK_MAIN();
