// One 30 Hz tick of the editor while audio plays: the main component's refresh of the
// meters, correlation, balance and vectorscope, plus the paints it asks for, rendered
// with the software renderer into a frame as the window's peer would.

#include "processor/PluginProcessor.h"
#include "support/ui_frame.h"
#include "ui/UlmosAudioProcessorEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace
{
void BM_EditorTick(benchmark::State& state)
{
    const auto play = [beeps = state.range(2) != 0](UlmosUiTest::TonePlayer& p) {
        if (beeps)
            p.playBeepsOneTick();
        else
            p.playOneTick();
    };
    juce::ScopedJuceInitialiser_GUI framework;
    const auto folder = juce::File::createTempFile("ulmos-bench");
    folder.createDirectory();
    {
        UlmosAudioProcessor processor(folder);
        auto* editor = new UlmosAudioProcessorEditor(processor);
        editor->setSize(int(state.range(0)), int(state.range(1)));
        {
            UlmosUiTest::RecordedFrame frame(*editor, state.range(3) != 0 ? juce::Image::ARGB : juce::Image::RGB);
            frame.paintPending();
            processor.getEngine().setAnalyzerEnabled(true);
            UlmosUiTest::TonePlayer player(processor);
            for (int i = 0; i < 60; ++i) // let the envelope and the trace settle
            {
                play(player);
                UlmosUiTest::tickAnalyzers(editor->mainComponent);
                frame.paintPending();
            }

            double pixels = 0, rectangles = 0;
            for (auto _ : state)
            {
                state.PauseTiming();
                play(player);
                state.ResumeTiming();
                UlmosUiTest::tickAnalyzers(editor->mainComponent);
                rectangles += double(frame.getPending().getNumRectangles());
                pixels += double(frame.paintPending());
            }
            state.counters["pixels_per_tick"] = benchmark::Counter(pixels, benchmark::Counter::kAvgIterations);
            // The window blits each rectangle of the region it paints on its own.
            state.counters["rectangles_per_tick"] = benchmark::Counter(rectangles, benchmark::Counter::kAvgIterations);
        }
        processor.editorBeingDeleted(editor);
        delete editor;
    }
    folder.deleteRecursively();
}
// Third argument: 0 a slowly wobbling stereo tone, 1 two beeping tones on their own channels.
// Fourth: 0 an RGB frame, 1 an ARGB frame cleared under each rectangle, as the Linux window
// paints (its pixels, and the copies into it, cost more).
BENCHMARK(BM_EditorTick)
    ->ArgNames({ "width", "height", "beeps", "argb" })
    ->Args({ 800, 450, 0, 0 })
    ->Args({ 1600, 900, 0, 0 })
    ->Args({ 800, 450, 1, 0 })
    ->Args({ 1600, 900, 1, 0 })
    ->Args({ 800, 450, 1, 1 })
    ->Args({ 1600, 900, 1, 1 })
    ->Unit(benchmark::kMicrosecond);

// The vectorscope's share of a tick: only its section is ticked (ring drained, trace decayed,
// splatted and coloured) and the rows it asks for are painted, as in a whole tick.
void BM_VectorscopeTick(benchmark::State& state)
{
    const bool beeps = state.range(2) != 0;
    juce::ScopedJuceInitialiser_GUI framework;
    const auto folder = juce::File::createTempFile("ulmos-bench");
    folder.createDirectory();
    {
        UlmosAudioProcessor processor(folder);
        auto* editor = new UlmosAudioProcessorEditor(processor);
        editor->setSize(int(state.range(0)), int(state.range(1)));
        {
            UlmosUiTest::RecordedFrame frame(*editor);
            frame.paintPending();
            processor.getEngine().setAnalyzerEnabled(true);
            UlmosUiTest::TonePlayer player(processor);
            auto& scope = editor->mainComponent.vectorscopeSection;
            const auto tick = [&] {
                scope.tickAnalyzer(1.0 / 30.0);
                return frame.paintPending();
            };
            for (int i = 0; i < 60; ++i)
            {
                beeps ? player.playBeepsOneTick() : player.playOneTick();
                tick();
            }
            for (auto _ : state)
            {
                state.PauseTiming();
                beeps ? player.playBeepsOneTick() : player.playOneTick();
                state.ResumeTiming();
                benchmark::DoNotOptimize(tick());
            }
        }
        processor.editorBeingDeleted(editor);
        delete editor;
    }
    folder.deleteRecursively();
}
BENCHMARK(BM_VectorscopeTick)
    ->ArgNames({ "width", "height", "beeps" })
    ->Args({ 800, 450, 0 })
    ->Args({ 1600, 900, 0 })
    ->Args({ 800, 450, 1 })
    ->Args({ 1600, 900, 1 })
    ->Unit(benchmark::kMicrosecond);
} // namespace

// The editor is painted off-screen. Without DISPLAY the framework would try ":0", which may
// be another program's short-lived server, and end this one when that server goes away.
int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") == nullptr)
        setenv("DISPLAY", ":ulmos-no-display", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
