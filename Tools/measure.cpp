// gridtruth-measure: plays a recorded take through GRTHProcessor, block by block, as a host would
// with its transport running, and prints the reading the plug-in arrives at, every hit on request,
// warnings when the reading cannot be trusted, and a picture of the take.
#include "AudioTake.h"
#include "HitLog.h"
#include "MeasureOptions.h"
#include "MeasureReport.h"
#include "MidiTake.h"
#include "PrintedNumber.h"
#include "SettingChoices.h"
#include "TakeInput.h"
#include "TakePlot.h"
#include "TakeRun.h"
#include "TakeStatistics.h"
#include "TakeWarnings.h"
#include "TempoMap.h"

#include <algorithm>
#include <iostream>

namespace
{
constexpr double kDefaultMidiOnlySampleRateHz = 48000.0;

struct LoadedTake
{
    juce::String name;
    std::unique_ptr<AudioTake> audio;
    MidiTake midi;
    double sampleRateHz = kDefaultMidiOnlySampleRateHz;
    juce::int64 lengthInSamples = 0;
};

juce::String named (const juce::String& path, const juce::String& problem)
{
    return (path == "-" ? juce::String ("standard input") : path) + ": " + problem;
}

bool loadTake (const MeasureOptions& options, LoadedTake& take, juce::String& problem)
{
    if (options.takePath.isNotEmpty())
    {
        auto stream = openTakeInput (options.takePath, problem);
        if (stream != nullptr)
            take.audio = AudioTake::open (std::move (stream), problem);
        if (take.audio == nullptr)
        {
            problem = named (options.takePath, problem);
            return false;
        }
        take.name = takeInputName (options.takePath);
        take.sampleRateHz = take.audio->getSampleRateHz();
        take.lengthInSamples = take.audio->getLengthInSamples();
    }
    else
    {
        take.name = takeInputName (options.midiPath) + " (MIDI only)";
        take.sampleRateHz = options.sampleRateHz.value_or (kDefaultMidiOnlySampleRateHz);
    }

    if (options.midiPath.isNotEmpty())
    {
        auto stream = openTakeInput (options.midiPath, problem);
        if (stream == nullptr ||
            !readMidiTake (*stream, take.sampleRateHz, take.midi, problem, options.bpm.value_or (kMidiFileDefaultBpm)))
        {
            problem = named (options.midiPath, problem);
            return false;
        }
        if (!options.bpm.has_value() && !take.midi.hasQuarterNotes)
        {
            problem = named (options.midiPath, "counts time in SMPTE frames, not beats: give the tempo with --bpm");
            return false;
        }
        if (!options.bpm.has_value())
            for (const auto& change : take.midi.tempos)
                if (change.bpm < kSlowestBpm || change.bpm > kFastestBpm)
                {
                    problem = named (options.midiPath, "sets a tempo of " + printedNumber ("%.6g", change.bpm) +
                                                           " bpm; tempos from 1 to 999 bpm are played");
                    return false;
                }
    }

    // Without a recording the take runs on for one second after the last note.
    if (take.audio == nullptr)
    {
        const auto oneSecond = (juce::int64)std::llround (take.sampleRateHz);
        const auto lastSample = take.midi.notes.empty() ? juce::int64 (0) : take.midi.notes.back().sample;
        if ((double)lastSample / take.sampleRateHz > kLongestTakeSeconds)
        {
            problem = named (options.midiPath, "has notes more than 6 hours into the take");
            return false;
        }
        take.lengthInSamples = lastSample + std::max (oneSecond, juce::int64 (1));
    }
    return true;
}

juce::String tempoText (const MeasureOptions& options, const MidiTake& midi)
{
    if (options.bpm.has_value())
        return printedNumber ("%.6g bpm", *options.bpm);
    if (midi.tempos.size() == 1)
        return printedNumber ("%.6g bpm (the MIDI file's tempo)", midi.tempos.front().bpm);
    const auto [slowest, fastest] = std::minmax_element (midi.tempos.begin(), midi.tempos.end(),
                                                         [] (const auto& a, const auto& b) { return a.bpm < b.bpm; });
    return "the MIDI file's tempo map (" + printedNumber ("%.6g", slowest->bpm) +
           printedNumber (" to %.6g bpm)", fastest->bpm);
}

int fail (const juce::String& problem)
{
    std::cerr << "gridtruth-measure: " << problem.toStdString() << std::endl;
    return kExitError;
}

// Output that did not reach its file is a failure, not a success.
int finishOutput (int status)
{
    std::cout.flush();
    if (!std::cout.good() || std::fflush (stdout) != 0)
        return fail ("cannot write the output");
    return status;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseMeasureCommandLine (args);
    switch (parsed.action)
    {
        case ParsedCommandLine::Action::refuse:
            return fail (parsed.problem);
        case ParsedCommandLine::Action::showHelp:
            std::cout << measureHelpText();
            return finishOutput (kExitReading);
        case ParsedCommandLine::Action::showVersion:
            std::cout << measureVersionText();
            return finishOutput (kExitReading);
        case ParsedCommandLine::Action::measure:
            break;
    }
    const auto& options = parsed.options;

    LoadedTake take;
    juce::String problem;
    if (!loadTake (options, take, problem))
        return fail (problem);

    const auto tempoMap = options.bpm.has_value()
                              ? TempoMap::steady (*options.bpm, options.startPpq, take.sampleRateHz)
                              : TempoMap::fromChanges (take.midi.tempos, options.startPpq, take.sampleRateHz);

    TakeToPlay toPlay;
    toPlay.audio = take.audio.get();
    toPlay.notes = &take.midi.notes;
    toPlay.lengthInSamples = take.lengthInSamples;
    toPlay.sampleRateHz = take.sampleRateHz;
    toPlay.numChannels = take.audio != nullptr ? take.audio->getNumChannels() : 0;

    RunSettings settings;
    settings.detectMode = options.detectMode;
    settings.threshold = options.threshold;
    settings.gridDivision = options.gridDivision;
    settings.usage = options.usage;
    settings.blockSize = options.blockSize;
    settings.trace = options.trace;

    HitLog hitLog (tempoMap, options.gridDivision);
    MeasureReport report;
    if (!playTake (toPlay, tempoMap, settings, &hitLog, report.reading, report.trace, problem))
        return fail (named (options.takePath, problem));
    hitLog.finish();

    report.takeName = take.name;
    report.formatName = take.audio != nullptr ? take.audio->getFormatName() : juce::String();
    report.sampleRateHz = take.sampleRateHz;
    report.numChannels = toPlay.numChannels;
    report.lengthInSamples = take.lengthInSamples;
    report.tempoText = tempoText (options, take.midi);
    report.options = &options;
    report.hits = &hitLog.getHits();
    report.wholeTake = trimmedStatistics (hitLog.storedOffsets());
    report.advice = adviceFor (report.reading, options.usage, take.sampleRateHz);

    WarningFacts facts;
    facts.hits = &hitLog.getHits();
    facts.tempoMap = &tempoMap;
    facts.reading = { report.reading.meanOffsetMs, report.reading.spreadMs, report.reading.standardErrorMs,
                      report.reading.count };
    facts.wholeTake = report.wholeTake;
    facts.detectMode = options.detectMode;
    facts.hasAudio = take.audio != nullptr;
    facts.threshold = options.threshold;
    facts.gridDivision = options.gridDivision;
    facts.givenBpm = options.bpm;
    if (take.midi.setsTempo)
        for (const auto& change : take.midi.tempos)
            facts.midiFileTempos.push_back (change.bpm);
    report.warnings = findWarnings (facts);

    if (options.plotPath.isNotEmpty())
    {
        PlotFacts plot;
        plot.title =
            take.name + "  \xc2\xb7  " + report.tempoText + "  \xc2\xb7  grid " + wordFor (options.gridDivision);
        plot.subtitle = report.advice.isNotEmpty() ? report.advice : juce::String ("No reading: no hit was stored");
        plot.sampleRateHz = take.sampleRateHz;
        plot.lengthInSamples = take.lengthInSamples;
        plot.hits = &hitLog.getHits();
        plot.hasReading = report.reading.count > 0;
        plot.readingMeanMs = report.reading.meanOffsetMs;
        plot.readingStandardErrorMs = report.reading.standardErrorMs;
        plot.acceptanceWindowMs = acceptanceWindowMs (options.gridDivision, tempoMap.bpmAt (0));
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.plotPath);
        if (!writePlot (drawTakePlot (plot), file, problem))
            return fail (problem);
    }

    if (options.csv)
        writeHitsAsCsv (report, std::cout);
    else if (options.json)
        writeReportAsJson (report, std::cout);
    else
        writeReportAsText (report, std::cout);

    return finishOutput (report.reading.count > 0 ? kExitReading : kExitNoReading);
}
