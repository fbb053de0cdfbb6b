/*
 * Opens what the options name and settles the sample rate, length and truncation notes of the
 * take. The recording comes first because its sample rate places the MIDI notes; with MIDI alone
 * the rate comes from the options or a default. A recording's length stays open until it has been
 * played, so finishRecording has to follow the reading, while a MIDI-only take has its length when
 * loadTake returns.
 */
#include "LoadedTake.h"

#include "CommandLinePath.h"
#include "PrintedNumber.h"
#include "TakeInput.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr double kDefaultMidiOnlySampleRateHz = 48000.0;
}

juce::String problemWith (const juce::String& path, const juce::String& problem)
{
    return (path == "-" ? juce::String ("standard input") : readablePath (path)) + ": " + problem;
}

bool loadTake (const MeasureOptions& options, LoadedTake& take, juce::String& problem)
{
    if (options.takePath.isNotEmpty())
    {
        auto bytes = openRecordingInput (options.takePath, problem);
        if (bytes != nullptr)
            take.audio = AudioTake::open (std::move (bytes), problem);
        // Covers both failures, bytes that would not open and bytes that are no usable take, as
        // either leaves audio null with the problem already set.
        if (take.audio == nullptr)
        {
            problem = problemWith (options.takePath, problem);
            return false;
        }
        take.name = takeInputName (options.takePath);
        take.sampleRateHz = take.audio->getSampleRateHz();
        take.lengthInSamples = std::numeric_limits<juce::int64>::max();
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
            problem = problemWith (options.midiPath, problem);
            return false;
        }
        // Damage does not stop the load: the notes that were read are used, and the loss is
        // reported as a truncation.
        if (take.midi.damage.isNotEmpty())
            take.truncations.push_back (take.midi.damage);
        if (options.midiChannel.has_value())
            keepOnlyChannel (take.midi, *options.midiChannel);
        // Without a tempo from the options the file's own must serve, which needs time counted in
        // quarter notes. A given tempo skips both this check and the range check below.
        if (!options.bpm.has_value() && !take.midi.hasQuarterNotes)
        {
            problem =
                problemWith (options.midiPath, "counts time in SMPTE frames, not beats: give the tempo with --bpm");
            return false;
        }
        if (!options.bpm.has_value())
            for (const auto& change : take.midi.tempos)
                if (change.bpm < kSlowestBpm || change.bpm > kFastestBpm)
                {
                    problem = problemWith (options.midiPath, "sets a tempo of " + printedNumber ("%.6g", change.bpm) +
                                                                 " bpm; tempos from 1 to 999 bpm are played");
                    return false;
                }
    }

    // Without a recording the take runs on for one second after the last note.
    if (take.audio == nullptr)
    {
        const auto oneSecond = (juce::int64)std::llround (take.sampleRateHz);
        // Relies on the last note in the list being the latest. The channel filter has already
        // run, so notes of other channels do not lengthen the take; with no notes left it lasts
        // one second.
        const auto lastSample = take.midi.notes.empty() ? juce::int64 (0) : take.midi.notes.back().sample;
        if ((double)lastSample / take.sampleRateHz > kLongestTakeSeconds)
        {
            problem = problemWith (options.midiPath, "has notes more than 6 hours into the take");
            return false;
        }
        // At 48000 Hz a last note at sample 96000 gives 144000 samples. The minimum of 1 keeps the
        // length above zero even if the rate rounds to 0.
        take.lengthInSamples = lastSample + std::max (oneSecond, juce::int64 (1));
    }
    return true;
}

bool finishRecording (const MeasureOptions& options, LoadedTake& take, juce::String& problem)
{
    if (take.audio == nullptr)
        return true;
    // Checked before the length is taken, so a failed read is an error and not reported as a short
    // recording.
    if (const auto error = take.audio->getReadError(); error.isNotEmpty())
    {
        problem = problemWith (options.takePath, "cannot be read (" + error + ")");
        return false;
    }
    const auto read = take.audio->getSamplesRead();
    take.lengthInSamples = read;
    const auto claimed = take.audio->getClaimedLengthInSamples();
    const auto seconds = [&] (juce::int64 samples)
    { return printedNumber ("%.3f s", (double)samples / take.sampleRateHz); };
    // An unknown length is -1 and never exceeds what was read, so those takes fall through to the
    // stream's own end mark. With 480000 samples claimed and 432000 read at 48000 Hz, the text
    // says 1.000 s (48000 samples) are lacking of 10.000 s. A recording longer than its claim gets
    // no note from this comparison.
    if (claimed > read)
        take.truncations.push_back ("the recording ends " + seconds (claimed - read) + " (" +
                                    juce::String (claimed - read) + " samples) before the " + seconds (claimed) +
                                    " its header claims: the " + seconds (read) + " that are there were measured");
    else if (take.audio->endsCutShort())
        take.truncations.push_back ("the recording is cut short before the end its stream marks: the " +
                                    seconds (read) + " that are there were measured");
    return true;
}
