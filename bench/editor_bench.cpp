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
// An editor of the given size on a processor with its analyser on, painted into a lasting
// frame, with a player whose signal has already settled the envelopes and the trace.
template <typename Tick>
void runEditorTicks(benchmark::State& state, juce::Image::PixelFormat format, Tick&& tick)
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
            UlmosUiTest::RecordedFrame frame(*editor, format);
            frame.paintPending();
            processor.getEngine().setAnalyzerEnabled(true);
            UlmosUiTest::TonePlayer player(processor);
            const auto play = [&] { beeps ? player.playBeepsOneTick() : player.playOneTick(); };
            for (int i = 0; i < 60; ++i) // let the envelope and the trace settle
            {
                play();
                tick(*editor, frame, false);
            }
            for (auto _ : state)
            {
                state.PauseTiming();
                play();
                state.ResumeTiming();
                tick(*editor, frame, true);
            }
        }
        processor.editorBeingDeleted(editor);
        delete editor;
    }
    folder.deleteRecursively();
}

void BM_EditorTick(benchmark::State& state)
{
    double pixels = 0, rectangles = 0;
    runEditorTicks(state, state.range(3) != 0 ? juce::Image::ARGB : juce::Image::RGB,
                   [&](UlmosAudioProcessorEditor& editor, UlmosUiTest::RecordedFrame& frame, bool timed) {
                       UlmosUiTest::tickAnalyzers(editor.mainComponent);
                       const double pending = double(frame.getPending().getNumRectangles());
                       const double painted = double(frame.paintPending());
                       if (timed)
                       {
                           rectangles += pending;
                           pixels += painted;
                       }
                   });
    state.counters["pixels_per_tick"] = benchmark::Counter(pixels, benchmark::Counter::kAvgIterations);
    // The window blits each rectangle of the region it paints on its own.
    state.counters["rectangles_per_tick"] = benchmark::Counter(rectangles, benchmark::Counter::kAvgIterations);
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
    runEditorTicks(state, juce::Image::RGB,
                   [](UlmosAudioProcessorEditor& editor, UlmosUiTest::RecordedFrame& frame, bool) {
                       editor.mainComponent.vectorscopeSection.tickAnalyzer(1.0 / 30.0);
                       benchmark::DoNotOptimize(frame.paintPending());
                   });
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
