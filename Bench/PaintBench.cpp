// Time to draw the whole window, controls included, into an off-screen image: the work behind each
// repaint the 30 Hz timer asks for. Target: under 2 ms per frame on one core.
// Run: xvfb-run -a build/Bench/gridtruth-bench-paint  (a display is needed where JUCE wants one)
#include "GRTHEditor.h"
#include "GRTHProcessor.h"
#include "Reading.h"
#include "ScratchHome.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// Eight hits still settling: the advice box, its hint and both reading rows.
constexpr Reading kAdviceReading { 6.1, 4.27, 8.8, 3.1, 8, true, 8 };
// Settled on the grid: the title overlay blinks over the logotype.
constexpr Reading kOnGridReading { -1.2, -1.9, 3.6, 0.8, 20, true, 20 };

void paintWindow (benchmark::State& state, const Reading& reading)
{
    GRTHProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    publishReading (processor, reading);

    auto editor = std::make_unique<GRTHEditor> (processor);
    editor->timerCallback();

    juce::Image frame (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        editor->paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations());
    editor.reset();
}

void BM_PaintWindowWithAdvice (benchmark::State& state)
{
    paintWindow (state, kAdviceReading);
}

void BM_PaintWindowOnTheGrid (benchmark::State& state)
{
    paintWindow (state, kOnGridReading);
}

BENCHMARK (BM_PaintWindowWithAdvice)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintWindowOnTheGrid)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // The window reads and writes files under the home and configuration folders: not the user's.
    const ScratchHome scratch ("gridtruth-bench");

    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        benchmark::Initialize (&argc, argv);
        if (!benchmark::ReportUnrecognizedArguments (argc, argv))
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    return 0;
}
