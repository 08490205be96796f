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
struct Fixture
{
    Fixture()
    {
        folder.createDirectory();
        UlmosAudioProcessor processor { folder.getChildFile("Presets") };
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost(0.37f);
        processor.presetManager.activeMetadata = { "Wide Mix", Dorveko::PresetSource::User, true };
        processor.getStateInformation(state);

        Dorveko::PresetDefinition definition;
        definition.name = "Wide Mix";
        definition.description = "Wider sides, a touch of output trim";
        definition.snapshot = Dorveko::StateSerialization::captureLiveSnapshot(
            processor.getParameterTree(), UlmosAudioProcessor::getParameterDescriptors());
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

bool readSession(const juce::XmlElement* xml, bool trusted = false)
{
    if (xml == nullptr)
        return false;

    Dorveko::ParameterSnapshot snapshot;
    Dorveko::SessionMetadata metadata;
    const auto tree = trusted ? juce::ValueTree::fromXml(*xml) : Dorveko::XmlReader::toValueTree(*xml);
    return Dorveko::StateSerialization::parseSessionValueTree(tree, UlmosAudioProcessor::getParameterDescriptors(),
                                                              snapshot, metadata);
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
        benchmark::DoNotOptimize(readSession(xml.get(), true));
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

std::string repeated(const std::string& text, std::size_t count)
{
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

// The worst shapes the reader accepts, each as large as the limits let it be: the session's
// own elements with `content` put at the start of its root, or with this preset name.
juce::MemoryBlock shapedBlock(const std::string& content, const juce::String& presetName = "Wide Mix")
{
    UlmosAudioProcessor processor { fixture().folder.getChildFile("Presets") };
    processor.presetManager.activeMetadata = { presetName, Dorveko::PresetSource::User, true };
    juce::MemoryBlock written;
    processor.getStateInformation(written);

    auto text = std::string(static_cast<const char*>(written.getData()) + 8, written.getSize() - 9);
    text.insert(text.find('>', text.find("<ULMOSSession")) + 1, content);

    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt((int) Dorveko::XmlReader::stateBlockMagic);
    out.writeInt((int) text.size());
    out.write(text.data(), text.size());
    out.writeByte(0);
    out.flush();
    return block;
}

std::string elementWithAttributes(int count)
{
    std::string element = "<b";
    for (int i = 0; i < count; ++i)
        element += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return element + "/>";
}

constexpr auto blockLimit = Dorveko::XmlReader::maximumStateBlockSize;
const std::size_t groupSize = 4000;

const juce::MemoryBlock& shape(int index)
{
    static const juce::MemoryBlock shapes[] = {
        // Nodes up to their limit, as children of a few elements.
        shapedBlock(repeated("<g>" + repeated("<b/>", groupSize) + "</g>", 2)),
        // Elements of 64 attributes each, up to the node limit.
        shapedBlock(repeated(elementWithAttributes(64), 8000 / 65)),
        // Nesting to the deepest level, repeated up to the node limit.
        shapedBlock(repeated(repeated("<a>", 255) + repeated("</a>", 255), 8100 / 255)),
        // One text piece as long as the block allows.
        shapedBlock(std::string(blockLimit - 4096, 't')),
        // The longest accepted preset name, each character written as "&quot;".
        shapedBlock({}, juce::String::repeatedString("\"", (int) Dorveko::StateSerialization::maximumPresetNameSize)),
    };
    return shapes[index];
}

// A whole restore of each worst shape through the host's entry point.
void BM_StateBlock_WorstShapes(benchmark::State& s)
{
    const auto& block = shape((int) s.range(0));
    UlmosAudioProcessor processor { fixture().folder.getChildFile("Presets") };
    if (! processor.restoreStateInformation(block.getData(), (int) block.getSize()))
        s.SkipWithError("refused");
    for (auto _ : s)
        benchmark::DoNotOptimize(processor.restoreStateInformation(block.getData(), (int) block.getSize()));
    s.SetBytesProcessed((int64_t) s.iterations() * (int64_t) block.getSize());
    s.counters["bytes"] = (double) block.getSize();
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
// 0 many children, 1 many attributes, 2 deep nesting, 3 long text, 4 longest preset name.
BENCHMARK(BM_StateBlock_WorstShapes)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetFile_Reader);
BENCHMARK(BM_PresetFile_FrameworkParser);
BENCHMARK(BM_PresetFile_ValidateAndParse);

BENCHMARK_MAIN();
