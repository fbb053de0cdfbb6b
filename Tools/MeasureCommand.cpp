/*
 * Carries one measurement from the argument words to the exit status. The options are checked
 * against the files they name, then the take is loaded and played once, and that single pass
 * serves the hit log, the noise floor and the lost stroke finder. Their results fill the report
 * and the facts from which the warnings are found. The report is printed before the plot and the
 * hits file are written. Later steps read what earlier ones left behind, so the order matters, and
 * a failure on the way leaves through fail.
 */
#include "MeasureCommand.h"

#include "CommandLinePath.h"
#include "HitLog.h"
#include "LoadedTake.h"
#include "MeasureOptions.h"
#include "MeasureReport.h"
#include "PrintedNumber.h"
#include "SettingChoices.h"
#include "TakeAdvice.h"
#include "TakePlot.h"
#include "TakeRun.h"
#include "TakeStatistics.h"
#include "TakeWarnings.h"
#include "TempoMap.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace
{
// Without --bpm, midi.tempos must hold at least one tempo, because the last branch dereferences
// both iterators. Tempos of 90, 120 and 100 give "the MIDI file's tempo map (90 to 120 bpm)".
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

// Returns the error status so that a caller can report and leave in one statement.
int fail (std::ostream& err, const juce::String& problem)
{
    err << "gridtruth-measure: " << problem.toStdString() << std::endl;
    return kExitError;
}

// The files no output may replace: the take, its notes and the file standard output goes to.
// Refused: standard output into the take, which would write the report into the recording.
juce::String checkOutputs (const MeasureOptions& options, std::optional<FileIdentity> standardOutput)
{
    std::vector<ProtectedFile> protectedFiles;
    const auto protect = [&] (const juce::String& path, const juce::String& what)
    {
        // A take may come without a recording or without a MIDI file, and an empty path names
        // nothing to protect.
        if (path.isEmpty())
            return;
        // "-" means standard input, descriptor 0. A file redirected into it is thus known by its
        // identity although its name was never given. An input without an identity adds no entry.
        const auto identity = path == "-" ? identityOfDescriptor (0) : identityOfPath (path);
        if (identity.has_value())
            protectedFiles.push_back ({ what, *identity });
    };
    protect (options.takePath, "the take");
    protect (options.midiPath, "the MIDI file");
    if (standardOutput.has_value())
    {
        // This loop must run before standard output joins the list, or it would match itself. At
        // this point the list holds the inputs alone.
        for (const auto& file : protectedFiles)
            if (file.identity == *standardOutput)
                return "standard output is " + file.what + "; send the report elsewhere";
        protectedFiles.push_back ({ "standard output, where the report goes", *standardOutput });
    }

    // Both output paths are compared with the inputs and with standard output. A --csv of "-" is
    // no path and skips the check.
    if (options.plotPath.isNotEmpty())
        if (const auto problem = outputPathProblem ("--plot", options.plotPath, protectedFiles); problem.isNotEmpty())
            return problem;
    if (options.csvPath.isNotEmpty() && !options.csvToStandardOutput())
        if (const auto problem = outputPathProblem ("--csv", options.csvPath, protectedFiles); problem.isNotEmpty())
            return problem;
    return {};
}

bool writeHitsFile (const MeasureReport& report, const juce::String& path, juce::String& problem)
{
    // The text is built in memory first, so writeFileWhole receives it complete and with its size
    // known.
    std::ostringstream csv;
    writeHitsAsCsv (report, csv);
    const auto text = csv.str();
    return writeFileWhole (path, text.data(), text.size(), problem);
}

// Output that did not reach its file is a failure, not a success.
int finishOutput (std::ostream& out, std::ostream& err, int status)
{
    // Flushed before the test, because buffered text may fail only when it is handed on, and
    // good() would still be true until then.
    out.flush();
    if (!out.good())
        return fail (err, "cannot write the output");
    return status;
}
} // namespace

int runMeasureCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err,
                       std::optional<FileIdentity> standardOutput)
{
    const auto parsed = parseMeasureCommandLine (args);
    switch (parsed.action)
    {
        case ParsedCommandLine::Action::refuse:
            return fail (err, parsed.problem);
        case ParsedCommandLine::Action::showHelp:
            out << measureHelpText();
            // Help and version end with the status of a successful reading, unless printing them
            // fails.
            return finishOutput (out, err, kExitReading);
        case ParsedCommandLine::Action::showVersion:
            out << measureVersionText();
            return finishOutput (out, err, kExitReading);
        case ParsedCommandLine::Action::measure:
            break;
    }
    const auto& options = parsed.options;
    // Checked before the take is loaded, so a refused output costs no reading or playing.
    if (const auto problem = checkOutputs (options, standardOutput); problem.isNotEmpty())
        return fail (err, problem);

    LoadedTake take;
    juce::String problem;
    if (!loadTake (options, take, problem))
        return fail (err, problem);

    // --bpm wins over the MIDI file's own tempos. Both maps need the take's sample rate, so
    // neither can be built before loading.
    const auto tempoMap = options.bpm.has_value()
                              ? TempoMap::steady (*options.bpm, options.startPpq, take.sampleRateHz)
                              : TempoMap::fromChanges (take.midi.tempos, options.startPpq, take.sampleRateHz);

    // toPlay only borrows: the take, its notes, the noise floor and the stroke finder are held by
    // pointer and must outlive playTake.
    TakeToPlay toPlay;
    toPlay.audio = take.audio.get();
    toPlay.notes = &take.midi.notes;
    toPlay.lengthInSamples = take.lengthInSamples;
    toPlay.sampleRateHz = take.sampleRateHz;
    // A take of notes alone has no audio reader, so it counts as zero channels.
    toPlay.numChannels = take.audio != nullptr ? take.audio->getNumChannels() : 0;
    NoiseFloor noiseFloor (toPlay.numChannels, (juce::int64)std::llround (kQuietStretchMs * take.sampleRateHz / 1000.0),
                           take.sampleRateHz);
    toPlay.noiseFloor = &noiseFloor;

    RunSettings settings;
    settings.detectMode = options.detectMode;
    settings.threshold = options.threshold;
    settings.gridDivision = options.gridDivision;
    settings.usage = options.usage;
    settings.blockSize = options.blockSize;
    settings.trace = options.trace;

    HitLog hitLog (tempoMap, options.gridDivision);
    MeasureReport report;
    // Takes the same threshold as the run settings, so that its crossings are judged at the level
    // the detector was given.
    LostStrokeFinder lostStrokes (take.sampleRateHz, options.threshold);
    toPlay.lostStrokes = &lostStrokes;
    if (!playTake (toPlay, tempoMap, settings, &hitLog, report.reading, report.trace, problem))
        return fail (err, problemWith (options.takePath, problem));
    if (!finishRecording (options, take, problem))
        return fail (err, problem);
    // Closes the log before its hits and stored offsets are read below.
    hitLog.finish();

    report.takeName = take.name;
    report.formatName = take.audio != nullptr ? take.audio->getFormatName() : juce::String();
    report.sampleRateHz = take.sampleRateHz;
    report.numChannels = toPlay.numChannels;
    report.lengthInSamples = take.lengthInSamples;
    report.tempoText = tempoText (options, take.midi);
    report.inputFile = readablePath (options.takePath.isNotEmpty() ? options.takePath : options.midiPath);
    report.midiFile = readablePath (options.midiPath);
    report.tempoFromBpmOption = options.bpm.has_value();
    // A given tempo is steady, so the slowest and the fastest are the same number.
    if (options.bpm.has_value())
        report.slowestBpm = report.fastestBpm = *options.bpm;
    else
    {
        const auto [slowest, fastest] =
            std::minmax_element (take.midi.tempos.begin(), take.midi.tempos.end(),
                                 [] (const auto& a, const auto& b) { return a.bpm < b.bpm; });
        report.slowestBpm = slowest->bpm;
        report.fastestBpm = fastest->bpm;
    }
    // The report keeps pointers to the options and to the log's hits, so it may not outlive either
    // of them.
    report.options = &options;
    report.hits = &hitLog.getHits();
    report.wholeTake = trimmedStatistics (hitLog.storedOffsets());
    report.advice = adviceFor (report.reading, { options.usage, take.sampleRateHz, report.tempoFromBpmOption });

    WarningFacts facts;
    facts.hits = &hitLog.getHits();
    facts.tempoMap = &tempoMap;
    facts.reading = { report.reading.meanOffsetMs, report.reading.spreadMs, report.reading.standardErrorMs,
                      report.reading.count };
    facts.wholeTake = report.wholeTake;
    facts.detectMode = options.detectMode;
    facts.hasAudio = take.audio != nullptr;
    facts.formatName = report.formatName;
    facts.mp3WithoutGaplessRecord = take.audio != nullptr && take.audio->isMp3WithoutGaplessRecord();
    facts.sampleRateHz = take.sampleRateHz;
    facts.threshold = options.threshold;
    // The rise length is rounded up to whole samples: 15 ms is 720 samples at 48000 Hz, and 661.5
    // becomes 662 at 44100 Hz.
    facts.weakestStoredPeak = weakestStoredPeak (lostStrokes.getHeardStrokes(), hitLog.getHits(),
                                                 (juce::int64)std::ceil (kStrokeRiseMs * take.sampleRateHz / 1000.0));
    // Reads weakestStoredPeak, so it has to follow the line that sets it.
    facts.lostStrokes = summariseRingLosses (lostStrokes, tempoMap, options.gridDivision, facts.weakestStoredPeak);
    facts.gridDivision = options.gridDivision;
    facts.givenBpm = options.bpm;
    if (take.midi.setsTempo)
        for (const auto& change : take.midi.tempos)
            facts.midiFileTempos.push_back (change.bpm);
    facts.noise = noiseFloor.noisiestChannel();
    facts.numChannels = toPlay.numChannels;
    // Notes at or after the end of the take are left out, so their channels and tracks are not
    // listed.
    for (const auto& note : take.midi.notes)
        if (note.sample < take.lengthInSamples)
        {
            // The low four bits of a MIDI status byte hold the channel from 0: 0x93 gives 3,
            // listed as channel 4.
            facts.noteChannels.push_back ((note.bytes[0] & 0x0f) + 1);
            facts.noteTracks.push_back (note.track + 1);
        }
    for (auto* numbers : { &facts.noteChannels, &facts.noteTracks })
    {
        // std::unique drops only neighbouring duplicates, so the numbers are sorted first: 10, 1,
        // 10 becomes 1, 10.
        std::sort (numbers->begin(), numbers->end());
        numbers->erase (std::unique (numbers->begin(), numbers->end()), numbers->end());
    }
    report.warnings = findWarnings (facts);
    // Inserted at the front, so a truncation is listed ahead of whatever findWarnings returned.
    for (const auto& truncation : take.truncations)
        report.warnings.insert (report.warnings.begin(), { "truncated", truncation });
    // Cleared before anything is written, so that the report and the plot agree. The plot's
    // subtitle relies on this when it explains why advice is missing.
    if (startOfAudioIsUnknown (facts))
        report.advice = {};

    if (options.csvToStandardOutput())
        writeHitsAsCsv (report, out);
    else if (options.json)
        writeReportAsJson (report, out);
    else
        writeReportAsText (report, out);
    // The status is settled here but returned last, since a plot or hits file that cannot be
    // written turns it into an error.
    const auto status = finishOutput (out, err, report.reading.count > 0 ? kExitReading : kExitNoReading);

    // A take from a pipe cannot be read again: its report is printed before a file that fails.
    if (options.plotPath.isNotEmpty())
    {
        PlotFacts plot;
        plot.title =
            take.name + "  \xc2\xb7  " + report.tempoText + "  \xc2\xb7  grid " + wordFor (options.gridDivision);
        // Empty advice has two causes, told apart by the count: with no stored hit there is no
        // reading, otherwise the advice was withheld.
        plot.subtitle = report.advice.isNotEmpty()  ? report.advice
                        : report.reading.count == 0 ? juce::String ("No reading: no hit was stored")
                                                    : juce::String ("No advice: the take does not say where it starts");
        plot.sampleRateHz = take.sampleRateHz;
        plot.lengthInSamples = take.lengthInSamples;
        plot.hits = &hitLog.getHits();
        plot.hasReading = report.reading.count > 0;
        plot.readingMeanMs = report.reading.meanOffsetMs;
        plot.readingStandardErrorMs = report.reading.standardErrorMs;
        // One window serves the whole plot, taken from the tempo at position 0 even when the tempo
        // changes later.
        plot.acceptanceWindowMs = acceptanceWindowMs (options.gridDivision, tempoMap.bpmAt (0));
        if (!writePlot (drawTakePlot (plot), options.plotPath, problem))
            return fail (err, problem);
    }
    // Reached only after the plot succeeded or was not asked for; a failed plot returns first and
    // leaves the hits file unwritten.
    if (options.csvPath.isNotEmpty() && !options.csvToStandardOutput() &&
        !writeHitsFile (report, options.csvPath, problem))
        return fail (err, problem);
    return status;
}
