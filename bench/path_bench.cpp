// The whole path a host drives, per stereo frame: the processor's block call
// (as the framework's wrappers make it) and the built CLAP module's process
// call (loaded through clap_entry, as a host loads it), with and without
// parameter events.

#include "ClapTestHost.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace
{
void setNsPerFrame(benchmark::State& state, int frames)
{
    state.counters["ns_per_frame"] = benchmark::Counter(
        double(frames) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Sample>
void fillSignal(std::vector<Sample>& left, std::vector<Sample>& right)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> dist(-0.9, 0.9);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = Sample(dist(random));
        right[i] = Sample(0.6 * double(left[i]) + 0.4 * dist(random));
    }
}

// Kept to the end of the program: shutting the framework down from the exit
// handlers, after other statics went, crashes.
juce::ScopedJuceInitialiser_GUI& framework()
{
    static auto* initialiser = new juce::ScopedJuceInitialiser_GUI;
    return *initialiser;
}

//==============================================================================
// The processor's block call.

enum class Regime
{
    Steady,
    Ramping
};

// Real values of the continuous parameters for the two ends of a ramp.
struct RampEnd
{
    const char* id;
    float first, second;
};

constexpr RampEnd rampEnds[] {
    { "mid_gain", 3.0f, -12.0f }, { "side_gain", -9.0f, 6.0f },  { "output_gain", 0.0f, -3.0f },
    { "mid_pan", -40.0f, 40.0f }, { "side_pan", 70.0f, -70.0f }, { "width", 40.0f, 150.0f },
};

void setReal(juce::AudioProcessorValueTreeState& tree, const char* id, float value)
{
    auto* parameter = tree.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void processorBlock(benchmark::State& state, Regime regime)
{
    framework();
    juce::ScopedNoDenormals noDenormals;
    const int n = int(state.range(0));
    // Ramps (15 ms) outlast the largest block at this rate.
    const double rate = regime == Regime::Steady ? 48000.0 : 384000.0;
    auto processor = std::make_unique<UlmosAudioProcessor>(juce::File());
    auto& tree = processor->getParameterTree();
    processor->getEngine().setAnalyzerEnabled(true);
    processor->prepareToPlay(rate, n);

    std::vector<float> source0(static_cast<size_t>(n)), source1(static_cast<size_t>(n));
    fillSignal(source0, source1);
    juce::AudioBuffer<float> buffer(2, n);
    juce::MidiBuffer midi;
    std::vector<Dorveko::VectorscopeSample> drain(Dorveko::UlmosDspEngine::kScopeRingSize);

    const int rampLength = int(std::lround(0.015 * rate));
    int sinceRetarget = 0;
    bool second = false;
    for (auto _ : state)
    {
        buffer.copyFrom(0, 0, source0.data(), n);
        buffer.copyFrom(1, 0, source1.data(), n);
        if (regime == Regime::Ramping && (sinceRetarget == 0 || sinceRetarget + n > rampLength))
        {
            second = ! second;
            for (const auto& end : rampEnds)
                setReal(tree, end.id, second ? end.second : end.first);
            sinceRetarget = 0;
        }
        sinceRetarget += n;
        processor->processBlock(buffer, midi);
        processor->getEngine().readScopeSamples(drain.data(), int(drain.size()));
        benchmark::DoNotOptimize(buffer.getWritePointer(0));
        benchmark::ClobberMemory();
    }
    setNsPerFrame(state, n);
}

//==============================================================================
// The CLAP module's process call.

enum class Events
{
    None,
    Unchanged, // six events per block, each repeating the parameter's value
    Changing,  // six events per block, each moving its parameter
    Ramping    // six events at the first frame whenever the ramps they start end
};

// The built module, or the one ULMOS_BENCH_CLAP names (to compare builds).
ClapTest::Module& clapModule()
{
    const char* other = std::getenv("ULMOS_BENCH_CLAP");
    static ClapTest::Module module(other != nullptr ? other : ULMOS_CLAP_PATH);
    return module;
}

// Normalised values of the six continuous parameters: as a host sends them
// at the defaults (0 dB, centre, 100 %), and a second set to move to.
struct AutomatedParameter
{
    const char* id;
    double atDefault, moved;
};

constexpr AutomatedParameter automated[] {
    { "mid_gain", 0.5, 0.25 }, { "side_gain", 0.5, 0.75 }, { "output_gain", 0.5, 0.4 },
    { "mid_pan", 0.5, 0.3 },   { "side_pan", 0.5, 0.8 },   { "width", 0.5, 0.65 },
};

void clapProcess(benchmark::State& state, Events kind)
{
    // Hosts run their audio threads with denormals flushed, so the module's
    // own guard (for hosts that do not) only reads the status register here.
    juce::ScopedNoDenormals noDenormals;
    const uint32_t n = uint32_t(state.range(0));
    // Ramps (15 ms) outlast the largest block at the higher rate.
    const double rate = kind == Events::Ramping ? 384000.0 : 48000.0;
    const uint32_t rampLength = uint32_t(std::lround(0.015 * rate));
    uint32_t sinceRetarget = 0;
    auto& module = clapModule();
    ClapTest::Host host;
    const auto* plugin = module.factory->create_plugin(module.factory, &host.host,
                                                       module.factory->get_plugin_descriptor(module.factory, 0)->id);
    if (plugin == nullptr || ! plugin->init(plugin) || ! plugin->activate(plugin, rate, 1, n)
        || ! plugin->start_processing(plugin))
    {
        state.SkipWithError("the CLAP module did not start");
        return;
    }

    ClapTest::StereoBlock<float> block(n);
    fillSignal(block.inputs[0], block.inputs[1]);
    // Touch the output pages before timing.
    block.outputs[0] = block.inputs[0];
    block.outputs[1] = block.inputs[1];
    block.input.data32 = block.inputPointers;
    block.output.data32 = block.outputPointers;
    block.outputPointers[0] = block.outputs[0].data();
    block.outputPointers[1] = block.outputs[1].data();

    clap_output_events out {};
    out.try_push = [](const clap_output_events*, const clap_event_header*) { return true; };
    // The events are ready before the blocks, as a host's sequencer has them:
    // the loop times the plug-in, not the making of events.
    ClapTest::FixedInputEvents none, atDefault, moved, rampToDefault, rampToMoved;
    for (uint32_t e = 0; e < 6; ++e)
    {
        const auto id = ClapTest::stringHash(automated[e].id);
        atDefault.add(id, automated[e].atDefault, e * n / 6);
        moved.add(id, automated[e].moved, e * n / 6);
        rampToDefault.add(id, automated[e].atDefault, 0);
        rampToMoved.add(id, automated[e].moved, 0);
    }

    auto p = ClapTest::processCall(block, n, &none.list, &out);

    bool toMoved = false;
    for (auto _ : state)
    {
        p.in_events = &none.list;
        if (kind == Events::Unchanged)
            p.in_events = &atDefault.list;
        if (kind == Events::Changing)
        {
            toMoved = ! toMoved;
            p.in_events = toMoved ? &moved.list : &atDefault.list;
        }
        if (kind == Events::Ramping && (sinceRetarget == 0 || sinceRetarget + n > rampLength))
        {
            toMoved = ! toMoved;
            p.in_events = toMoved ? &rampToMoved.list : &rampToDefault.list;
            sinceRetarget = 0;
        }
        sinceRetarget += n;
        benchmark::DoNotOptimize(plugin->process(plugin, &p));
        benchmark::ClobberMemory();
    }
    setNsPerFrame(state, int(n));

    // Let the message thread's notifications run before the instance goes.
    host.fireTimers(plugin);
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
}

void blockSizes(benchmark::internal::Benchmark* b) { b->ArgName("")->Arg(32)->Arg(512)->Arg(4096); }
} // namespace

BENCHMARK_CAPTURE(processorBlock, Steady, Regime::Steady)->Name("Processor/Steady")->Apply(blockSizes);
BENCHMARK_CAPTURE(processorBlock, Ramping, Regime::Ramping)->Name("Processor/Ramping")->Apply(blockSizes);
BENCHMARK_CAPTURE(clapProcess, NoEvents, Events::None)->Name("Clap/NoEvents")->Apply(blockSizes);
BENCHMARK_CAPTURE(clapProcess, Ramping, Events::Ramping)->Name("Clap/Ramping")->Apply(blockSizes);
BENCHMARK_CAPTURE(clapProcess, Unchanged, Events::Unchanged)->Name("Clap/SixUnchanged")->Apply(blockSizes);
BENCHMARK_CAPTURE(clapProcess, Changing, Events::Changing)->Name("Clap/SixChanging")->Apply(blockSizes);

BENCHMARK_MAIN();
