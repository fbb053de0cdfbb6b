// Cost of the audio callback per sample, at 48 kHz stereo in blocks of 64 and 512, on the paths a
// host drives it through: transport stopped, measuring silence, a take with a hit every 125 ms,
// the same take over a noise floor that every onset search walks through, and "Both" with the
// pad's MIDI notes. Each case is reported in ns per sample and as a multiple
// of a baseline loop doing only the detector's per-sample core (loudest channel, envelope
// multiply, threshold compare, store into a ring). Target: measuring within 1.5x the baseline at
// blocks of 512.
// Run: build/Bench/gridtruth-bench   (add --benchmark_repetitions=5 on a busy machine)
#include "GRTHProcessor.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double kRateHz = 48000.0;
constexpr double kBpm = 120.0;
constexpr int kChannels = 2;
constexpr int kTakeSamples = 4 * 48000;   // whole blocks of 64 and of 512
constexpr int kSamplesBetweenHits = 6000; // 125 ms, on the sixteenth lines at 120 bpm

struct SteadyTransport : juce::AudioPlayHead
{
    juce::AudioPlayHead::PositionInfo info;

    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

// Drum hits: decaying noise bursts a little off the grid, one every 125 ms, on the right channel
// louder than on the left; optionally over white noise peaking at 0.06, above 15 % of the
// threshold 0.3, so that no search back from a crossing ever reaches a quiet sample.
juce::AudioBuffer<float> recordTake (bool withHits, bool overNoise = false)
{
    juce::AudioBuffer<float> take (kChannels, kTakeSamples);
    take.clear();
    juce::Random random (7);
    if (overNoise)
        for (int channel = 0; channel < kChannels; ++channel)
            for (int i = 0; i < kTakeSamples; ++i)
                take.setSample (channel, i, 0.06f * (random.nextFloat() * 2.0f - 1.0f));
    if (!withHits)
        return take;

    for (int start = 0; start < kTakeSamples; start += kSamplesBetweenHits)
    {
        const int hit = start + (start / kSamplesBetweenHits % 5 - 2) * 40 + 200;
        for (int i = 0; i < 1440 && hit + i < kTakeSamples; ++i)
        {
            const auto level = 0.9f * std::exp (-(float)i / 480.0f) * (random.nextFloat() * 2.0f - 1.0f);
            take.addSample (0, hit + i, 0.5f * level);
            take.addSample (1, hit + i, level);
        }
    }
    return take;
}

std::vector<juce::MidiBuffer> notesPerBlock (int blockSize, bool withNotes)
{
    std::vector<juce::MidiBuffer> blocks ((size_t)(kTakeSamples / blockSize));
    if (withNotes)
        for (int start = 0; start < kTakeSamples; start += kSamplesBetweenHits)
        {
            const int hit = start + (start / kSamplesBetweenHits % 5 - 2) * 40 + 200;
            blocks[(size_t)(hit / blockSize)].addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8)110),
                                                        hit % blockSize);
        }
    return blocks;
}

enum class Path
{
    idle,
    measuringSilence,
    takeWithHits,
    takeOverANoiseFloor,
    bothWithMidi
};

void processTake (benchmark::State& state, Path path)
{
    const int blockSize = (int)state.range (0);
    const bool hasHits = path != Path::idle && path != Path::measuringSilence;
    auto take = recordTake (hasHits, path == Path::takeOverANoiseFloor);
    auto midi = notesPerBlock (blockSize, path == Path::bothWithMidi);

    GRTHProcessor processor;
    processor.prepareToPlay (kRateHz, blockSize);
    processor.setDetectMode (path == Path::bothWithMidi ? DetectMode::both : DetectMode::audio);
    processor.setGridDivision (GridDivision::sixteenth);
    processor.setThreshold (0.3f);
    SteadyTransport transport;
    transport.info.setIsPlaying (path != Path::idle);
    transport.info.setBpm (kBpm);
    processor.setPlayHead (&transport);

    const double ppqPerSample = kBpm / (60.0 * kRateHz);
    long long played = 0;
    for (auto _ : state)
    {
        const int start = (int)(played % kTakeSamples);
        juce::AudioBuffer<float> block (take.getArrayOfWritePointers(), kChannels, start, blockSize);
        transport.info.setPpqPosition ((double)played * ppqPerSample);
        processor.processBlock (block, midi[(size_t)(start / blockSize)]);
        played += blockSize;
    }

    benchmark::DoNotOptimize (processor.meanOffsetMs.load());
    // Hits found per second of audio: 8 when every stroke of the take is detected, 16 with its notes.
    state.counters["hits_per_s"] = (double)processor.hitsDetected.load() * kRateHz / (double)played;
}

// The per-sample core of audio detection and nothing else, over the same kind of block.
void BM_Baseline (benchmark::State& state)
{
    const int blockSize = (int)state.range (0);
    auto take = recordTake (false);
    std::vector<float> ring ((size_t)(kRateHz * 0.05) + 1, 0.0f);
    const auto ringSize = (int)ring.size();
    const auto coefficient = (float)std::exp (-1.0 / (0.08 * kRateHz));
    const float threshold = 0.3f;

    float envelope = 0.0f;
    int ringIndex = 0;
    int aboveThreshold = 0;
    long long played = 0;
    for (auto _ : state)
    {
        const int start = (int)(played % kTakeSamples);
        const float* left = take.getReadPointer (0, start);
        const float* right = take.getReadPointer (1, start);
        for (int i = 0; i < blockSize; ++i)
        {
            const float peak = std::max (std::abs (left[i]), std::abs (right[i]));
            envelope = std::max (envelope * coefficient, peak);
            ring[(size_t)ringIndex] = envelope;
            aboveThreshold += envelope >= threshold ? 1 : 0;
            if (++ringIndex == ringSize)
                ringIndex = 0;
        }
        benchmark::ClobberMemory();
        played += blockSize;
    }

    benchmark::DoNotOptimize (aboveThreshold);
}

void BM_IdleTransport (benchmark::State& state)
{
    processTake (state, Path::idle);
}
void BM_MeasuringSilence (benchmark::State& state)
{
    processTake (state, Path::measuringSilence);
}
void BM_TakeWithAHitEvery125Ms (benchmark::State& state)
{
    processTake (state, Path::takeWithHits);
}
void BM_TakeOverANoiseFloor (benchmark::State& state)
{
    processTake (state, Path::takeOverANoiseFloor);
}
void BM_BothWithMidiNotes (benchmark::State& state)
{
    processTake (state, Path::bothWithMidi);
}

// The baseline runs first, so every later case of the same block size can be set against it.
BENCHMARK (BM_Baseline)->Arg (64)->Arg (512);
BENCHMARK (BM_IdleTransport)->Arg (64)->Arg (512);
BENCHMARK (BM_MeasuringSilence)->Arg (64)->Arg (512);
BENCHMARK (BM_TakeWithAHitEvery125Ms)->Arg (64)->Arg (512);
BENCHMARK (BM_TakeOverANoiseFloor)->Arg (64)->Arg (512);
BENCHMARK (BM_BothWithMidiNotes)->Arg (64)->Arg (512);

// Shows single runs, means and medians with CPU time per sample (the argument is the block size)
// and its multiple of the baseline's at the same block size. Spreads of repeated runs stay in the
// file written by --benchmark_out.
class PerSampleReporter : public benchmark::ConsoleReporter
{
public:
    PerSampleReporter() : ConsoleReporter (isatty (STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (auto run : runs)
        {
            if (run.aggregate_name == "stddev" || run.aggregate_unit == benchmark::StatisticUnit::kPercentage)
                continue;

            const double nsPerSample = run.GetAdjustedCPUTime() / std::stod (run.run_name.args);
            run.counters["ns_per_sample"] = nsPerSample;

            const auto key = run.run_name.args + "/" + run.aggregate_name;
            if (run.run_name.function_name == "BM_Baseline")
                baselineNsPerSample[key] = nsPerSample;
            else if (const auto baseline = baselineNsPerSample.find (key); baseline != baselineNsPerSample.end())
                run.counters["x_baseline"] = nsPerSample / baseline->second;
            shown.push_back (run);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns (shown);
    }

private:
    std::map<std::string, double> baselineNsPerSample;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    PerSampleReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
