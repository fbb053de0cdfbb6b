/*
 * Turns the facts gathered about a played take into warnings, each a short key and a sentence that
 * says what is doubtful and often what to try. findWarnings hands the same read-only facts to one
 * check after another; a check returns nothing when its condition does not hold, and none relies
 * on another's result. weakestStoredPeak and summariseRingLosses condense hits and strokes into
 * figures of the kind the checks read, and suggestedThreshold finds the value the noise warning
 * proposes. Hits are expected in time order, and facts.hits and facts.tempoMap must be set.
 */
#include "TakeWarnings.h"

#include "Mp3GaplessRecord.h"
#include "PrintedNumber.h"
#include "Settings.h"
#include "TakeAdvice.h"

#include <algorithm>
#include <cmath>

namespace
{
// The few-hits text writes this 8 out, so the two have to change together.
constexpr int kHitsForAdvice = 8;
constexpr double kSmallestDriftMs = 2.0;
constexpr double kEdgeShareOfWindow = 0.75;
constexpr double kEdgeShareOfHits = 0.25;
// Half a unit of the second decimal, the precision take-differs prints its means with.
constexpr double kDisplayRoundingMs = 0.005;
// Two runs of 4 make up the 8 hits drift asks for, so fitStep has a split to offer there. A larger
// value would leave short takes without the step test.
constexpr size_t kShortestRun = 4;
constexpr double kStepShareOfLine = 0.5;
constexpr double kMaxHoldOffMs = 250.0;

// A recording can be present while only notes are listened to; what the coder, the noise or the
// ringing does to the sound then cannot move a hit, so the checks on sound stay silent.
bool listensToRecording (const WarningFacts& facts)
{
    return facts.hasAudio && facts.detectMode != DetectMode::midi;
}

std::optional<TakeWarning> mp3Start (const WarningFacts& facts)
{
    // Asks the same public test a caller can use, so this warning and any decision to hold back
    // advice rest on one condition.
    if (!startOfAudioIsUnknown (facts))
        return {};
    return TakeWarning { "mp3-start",
                         "the MP3 file does not say where its audio starts (it has no LAME or Xing header: sox, "
                         "lame -t and an encoder writing into a pipe leave it out), so it is read with the coder's "
                         "delay and every hit reads " +
                             juce::String (kMp3DelayWithoutRecord) + " samples (about " +
                             printedNumber ("%.0f ms", kMp3DelayWithoutRecord * 1000.0 / facts.sampleRateHz) +
                             printedNumber (" at %.0f Hz", facts.sampleRateHz) +
                             ") late; no advice is given: measure the lossless original, or an MP3 that lame "
                             "wrote into a file" };
}

// Measured on clicks and drum hits, the codec's smear of the attack puts the onset early.
std::optional<TakeWarning> lossy (const WarningFacts& facts)
{
    const auto& format = facts.formatName;
    if (!listensToRecording (facts) || (format != "MP3" && format != "Ogg Vorbis" && format != "Opus"))
        return {};
    return TakeWarning { "lossy", format + " is lossy: its coder smears each attack, so hits read about 0.6 to "
                                           "2.9 ms early; measure the lossless original (WAV or FLAC) if you have it" };
}

// "1", "1 and 10", "1, 2 and 10".
juce::String listText (const std::vector<int>& numbers)
{
    juce::String text;
    // The first place is tested before the last, so a single number, which is both, gets no "and"
    // in front.
    for (size_t i = 0; i < numbers.size(); ++i)
        text << (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") << numbers[i];
    return text;
}

// Notes of one part hold off the other part's within the hold-off, so a reading of two parts
// follows whichever plays first.
std::optional<TakeWarning> midiParts (const WarningFacts& facts)
{
    if (facts.detectMode == DetectMode::audio)
        return {};
    const auto tracks = (facts.noteTracks.size() == 1 ? "track " : "tracks ") + listText (facts.noteTracks);
    // Channels are looked at before tracks because --channel can pull them apart. Tracks that
    // share one channel cannot be separated that way, so the second text asks for a file of its
    // own.
    if (facts.noteChannels.size() > 1)
        return TakeWarning { "midi-parts", "the notes come from channels " + listText (facts.noteChannels) + " (" +
                                               tracks +
                                               "), and one part's notes hold off the other's; measure one "
                                               "part with --channel N" };
    if (facts.noteTracks.size() > 1)
        return TakeWarning { "midi-parts", "the notes come from " + tracks + ", all on channel " +
                                               listText (facts.noteChannels) +
                                               ": if they are separate parts, one part's notes hold off the "
                                               "other's; measure one part from a file of its own" };
    return {};
}

// A hit that was stored and dropped later still counts, so drift and the weakest peak cover the
// whole take and not just the hits still held at its end.
bool isStoredInTake (const LoggedHit& hit)
{
    return hit.fate == HitFate::stored || hit.fate == HitFate::droppedLater;
}

std::optional<TakeWarning> fewHits (const WarningFacts& facts)
{
    if (facts.reading.count >= kHitsForAdvice)
        return {};
    if (facts.reading.count == 0)
        return TakeWarning { "few-hits", "no hit was stored, so there is no reading" };
    return TakeWarning { "few-hits", "only " + juce::String (facts.reading.count) +
                                         (facts.reading.count == 1 ? " hit was" : " hits were") +
                                         " stored: too few to trust, and the advice needs 8" };
}

std::optional<TakeWarning> lostHits (const WarningFacts& facts)
{
    const auto& strokes = facts.lostStrokes;
    // Speaks up only when the lost strokes exceed a tenth of the counted ones: against 20 counted,
    // 2 lost stay silent and 3 are reported. With nothing lost it is silent even when nothing was
    // counted.
    if (!listensToRecording (facts) || strokes.lost * 10 <= strokes.counted)
        return {};
    const auto threshold = printedNumber ("%.6g", facts.threshold);
    // soundStillRang picks the cause: either the note itself was still loud, or only the envelope
    // was still falling. The advice at the end follows the same flag, since shorter notes help
    // only in the first case.
    auto text = juce::String (strokes.lost) + (strokes.lost == 1 ? " stroke was" : " strokes were") +
                " not counted, against " + juce::String (strokes.counted) + " counted: " +
                (strokes.soundStillRang
                     ? "each came while the hit before it still rang above the threshold " + threshold
                     : "each came while the detector's envelope, falling with its 80 ms release, still stood above "
                       "the threshold " +
                           threshold + " after the hit before, though the sound itself had fallen below it");
    if (strokes.catchingThreshold.has_value())
        text << "; --threshold " << printedNumber ("%.2f", *strokes.catchingThreshold) << " would catch "
             << (strokes.caught == strokes.lost ? juce::String ("them") : juce::String (strokes.caught) + " of them")
             << " and keep every stored hit";
    else
        text << "; no threshold catches them and keeps every stored hit, so play "
             << (strokes.soundStillRang ? "fewer or shorter notes" : "fewer notes in a row");
    return TakeWarning { "lost-hits", text };
}

// Fits a line through the offsets of the stored hits against their time in seconds, then asks
// whether a single jump explains them better. Time comes from the sample position, so the slope
// stays in ms per second when the tempo changes.
std::optional<TakeWarning> drift (const WarningFacts& facts)
{
    std::vector<double> seconds, offsets;
    for (const auto& hit : *facts.hits)
        if (isStoredInTake (hit))
        {
            seconds.push_back ((double)hit.sample / facts.tempoMap->getSampleRateHz());
            offsets.push_back (hit.offsetMs);
        }
    if (seconds.size() < (size_t)kHitsForAdvice)
        return {};

    const auto trend = fitTrend (seconds, offsets);
    const double driftMs = trend.msPerSecond * trend.spanSeconds;
    // The drift has to be both large enough to matter and clear of the scatter. A slope of 0.05 ms
    // per second over 60 s makes 3 ms, which passes the 2 ms limit, but it is reported only if its
    // standard error is below about 0.017 ms per second.
    if (std::abs (driftMs) < kSmallestDriftMs || std::abs (trend.msPerSecond) <= 3.0 * trend.standardErrorMsPerSecond)
        return {};

    // A latency that jumped once also tilts a line; two flat runs tell it from a wrong tempo.
    const auto step = fitStep (offsets, kShortestRun);
    // The step must leave less than half of what the line leaves: against 40 ms² for the line, 19
    // is reported as a step and 21 as a steady drift. Index firstAfter fits seconds as well,
    // because both lists were filled together.
    if (step.firstAfter > 0 && step.residualSquaresMs2 < kStepShareOfLine * trend.residualSquaresMs2)
        return TakeWarning { "drift", "the offsets step by " + printedNumber ("%+.1f", step.afterMs - step.beforeMs) +
                                          printedNumber (" ms at %.2f s", seconds[step.firstAfter]) +
                                          printedNumber (" (from %+.1f ms", step.beforeMs) +
                                          printedNumber (" to %+.1f ms)", step.afterMs) +
                                          ": the latency changed during the take; measure each part on its own" };
    return TakeWarning { "drift", "the offsets drift steadily by " + printedNumber ("%+.1f", driftMs) +
                                      " ms from the first stored hit to the last: is " +
                                      (facts.givenBpm.has_value() ? "--bpm" : "the MIDI file's tempo") +
                                      " the tempo the take was played at?" };
}

std::optional<TakeWarning> windowEdge (const WarningFacts& facts)
{
    int measured = 0;
    int atEdge = 0;
    double windowMs = 0.0;
    for (const auto& hit : *facts.hits)
    {
        // These two fates count neither as measured nor as at the edge, so they cannot water down
        // the share.
        if (hit.fate == HitFate::heldOff || hit.fate == HitFate::noRise)
            continue;
        ++measured;
        // The window is worked out anew from the tempo at each hit. The text below shows the one
        // that applied to the last measured hit.
        windowMs = acceptanceWindowMs (facts.gridDivision, facts.tempoMap->bpmAt (hit.sample));
        if (hit.fate == HitFate::outsideWindow || std::abs (hit.offsetMs) > kEdgeShareOfWindow * windowMs)
            ++atEdge;
    }
    // With 8 measured hits, 2 at the edge are enough to warn and 1 is not. Below 4 measured hits a
    // single one would already make up a quarter or more.
    if (measured < 4 || atEdge < kEdgeShareOfHits * measured)
        return {};
    const auto where = juce::String (atEdge) + " of " + juce::String (measured) +
                       " measured hits lie at the edge of the acceptance window (" +
                       printedNumber ("\xc2\xb1%.1f", windowMs) + " ms) or beyond it: ";
    // Quarter notes are the coarsest grid: hits this far from a beat mean a wrong tempo or start.
    if (facts.gridDivision == GridDivision::quarter)
        return TakeWarning { "window-edge", where + "check " + tempoAndStartOptions (facts.givenBpm.has_value()) };
    return TakeWarning { "window-edge", where + "a latency beyond 40 % of a grid step reads as its alias (at 1/16 and "
                                                "120 bpm, +100 ms reads as -25 ms); measure on a coarser --grid" };
}

std::optional<TakeWarning> midiTempo (const WarningFacts& facts)
{
    if (!facts.givenBpm.has_value() || facts.midiFileTempos.empty())
        return {};
    const auto [slowest, fastest] = std::minmax_element (facts.midiFileTempos.begin(), facts.midiFileTempos.end());
    const double given = *facts.givenBpm;
    // When the slowest and the fastest both match --bpm to within 0.005, every tempo between them
    // does too, and there is nothing to report.
    if (std::abs (*slowest - given) < 0.005 && std::abs (*fastest - given) < 0.005)
        return {};
    const auto fileTempo = *slowest == *fastest
                               ? printedNumber ("%.6g bpm", *slowest)
                               : printedNumber ("%.6g", *slowest) + printedNumber (" to %.6g bpm", *fastest);
    // Getting here means at least one tempo differs from --bpm. If another one matches, the file
    // must change tempo: 120 and 140 in the file with --bpm 120 gives the first text, with --bpm
    // 100 the second.
    const bool givenIsOneOfThem = std::any_of (facts.midiFileTempos.begin(), facts.midiFileTempos.end(),
                                               [given] (double bpm) { return std::abs (bpm - given) < 0.005; });
    if (givenIsOneOfThem)
        return TakeWarning { "midi-tempo", "the MIDI file changes tempo (" + fileTempo +
                                               "), but --bpm plays the whole "
                                               "take at " +
                                               printedNumber ("%.6g", given) +
                                               " bpm; leave --bpm out to play the take by the file's tempo map" };
    return TakeWarning { "midi-tempo", "the MIDI file plays at " + fileTempo + ", not at the " +
                                           printedNumber ("%.6g", given) +
                                           " bpm of --bpm; leave --bpm out to play the take by the file's tempo" };
}

std::optional<TakeWarning> takeDiffers (const WarningFacts& facts)
{
    const auto& whole = facts.wholeTake;
    const auto& ring = facts.reading;
    // With no more hits in the whole take than in the ring, both averages describe the same hits,
    // so there is nothing to compare.
    if (whole.count <= ring.count || ring.count == 0)
        return {};
    // Twice the standard error: the ring is a part of the whole take, and chance alone moves a part
    // by one standard error about a third of the time.
    if (std::abs (whole.meanMs - ring.meanMs) <= 2.0 * ring.standardErrorMs + kDisplayRoundingMs)
        return {};
    return TakeWarning { "take-differs", "the whole take averages " + printedNumber ("%+.2f", whole.meanMs) +
                                             " ms over " + juce::String (whole.count) + " stored hits, the last " +
                                             juce::String (ring.count) + " " + printedNumber ("%+.2f", ring.meanMs) +
                                             printedNumber (" ms \xc2\xb1 %.2f ms", ring.standardErrorMs) +
                                             ": the timing changed during the take" };
}
// The take never falls quiet, so every onset search walks over the noise instead of out of silence.
// Over a floor the search places a hit where the envelope rose 15 % of the way from the floor to the
// threshold: a floor whose envelope never rises that far on its own (an offset, a decaying tail)
// places every hit right.
std::optional<TakeWarning> noiseFloor (const WarningFacts& facts)
{
    if (!listensToRecording (facts) || !facts.noise.has_value())
        return {};
    const auto& quiet = facts.noise->level;
    const float onsetShare = GRTHProcessor::kOnsetLevelOfThreshold;
    // Both conditions must hold. At threshold 0.2 the onset level is 0.03, so a peak up to 0.03 is
    // silent; with an envelope floor of 0.05 a rise up to 0.15 * (0.2 - 0.05) = 0.0225 is silent
    // as well, however high the peak.
    if (!(quiet.peak > onsetShare * facts.threshold) ||
        quiet.largestRise <= onsetShare * (facts.threshold - quiet.envelopeFloor))
        return {};

    const auto suggested = suggestedThreshold (quiet, facts.weakestStoredPeak);
    juce::String advice;
    if (suggested.has_value())
        advice = "; try --threshold " + printedNumber ("%.2f", *suggested) +
                 ", which every stored hit still reaches and over which the noise no longer misleads the search";
    else if (std::isfinite (facts.weakestStoredPeak))
        advice = "; no threshold over which the noise no longer misleads the search is still reached by every "
                 "stored hit (the weakest peaks at " +
                 printedNumber ("%.2f", facts.weakestStoredPeak) + "): measure with less noise";
    else
        advice = "; no threshold lies so high above it: measure with less noise";

    const auto where =
        facts.numChannels > 1 ? " (channel " + juce::String (facts.noise->channel + 1) + ")" : juce::String();
    return TakeWarning { "noise-floor",
                         "the take never falls quiet: its quietest " + printedNumber ("%.0f", kQuietStretchMs) + " ms" +
                             where + " peaks at " +
                             printedNumber ("%.1f dBFS", juce::Decibels::gainToDecibels (quiet.peak, -200.0f)) +
                             printedNumber (" (%.1f dBFS RMS)", juce::Decibels::gainToDecibels (quiet.rms, -200.0)) +
                             printedNumber (", above 15 %% of threshold %.6g", facts.threshold) +
                             ", and wavers more than the onset search allows for, so a hit may be placed early in "
                             "that noise" +
                             advice };
}
} // namespace

// Solves the two conditions of the noise check for the threshold, with the noise scaled up by the
// margin. Meeting either one silences the check, so the lower result is enough. With a 15 % share,
// peak 0.04, floor 0.03 and rise 0.005, the first asks for 0.4 and the second for 0.03 + 0.05 =
// 0.08, so 0.08 is moved up to the slider's next step.
std::optional<double> suggestedThreshold (const QuietestStretch::Level& quiet, float weakestStoredPeak)
{
    // The quietest stretch is the noise at its lowest: elsewhere it peaks and wavers more.
    constexpr double kNoiseMargin = 1.5;
    const double onsetShare = GRTHProcessor::kOnsetLevelOfThreshold;
    const auto onSlider = [] (double level)
    { return (std::floor (level / Settings::kThresholdStep) + 1.0) * Settings::kThresholdStep; };
    // Either the noise stays under the onset level, or the floor rule's step above it clears its wavering.
    const double threshold =
        std::max (std::min (onSlider (kNoiseMargin * quiet.peak / onsetShare),
                            onSlider (quiet.envelopeFloor + kNoiseMargin * quiet.largestRise / onsetShare)),
                  (double)Settings::kMinThreshold);
    // The small allowance keeps a multiple of the step that rounding lifted just over the maximum.
    // A threshold above the weakest stored peak would lose that hit, so nothing is suggested then.
    if (threshold > Settings::kMaxThreshold + 1e-9 || threshold > weakestStoredPeak)
        return {};
    return threshold;
}

// Pairs each stored hit with the first threshold crossing at or after it and keeps the lowest peak
// among them. The binary search needs heard sorted by sample. With a reach of 480, a hit at 1000
// takes the crossing at 1300 but not one at 1500; a hit without a crossing in reach is left out,
// and if none has one the result is infinity.
float weakestStoredPeak (const std::vector<HeardStroke>& heard, const std::vector<LoggedHit>& hits, juce::int64 reach)
{
    float weakest = std::numeric_limits<float>::infinity();
    for (const auto& hit : hits)
    {
        if (!isStoredInTake (hit))
            continue;
        const auto crossing =
            std::lower_bound (heard.begin(), heard.end(), hit.sample,
                              [] (const HeardStroke& stroke, juce::int64 sample) { return stroke.sample < sample; });
        if (crossing != heard.end() && crossing->sample - hit.sample <= reach)
            weakest = std::min (weakest, crossing->peakLevel);
    }
    return weakest;
}

// Keeps only the strokes that came after the hold-off had run out, as a closer one would be held
// off however fast the sound died away. The counted strokes are passed on unfiltered.
LostStrokeSummary summariseRingLosses (const LostStrokeFinder& finder, const TempoMap& tempoMap,
                                       GridDivision gridDivision, float weakestPeak)
{
    std::vector<LostStroke> beyondHoldOff;
    for (const auto& stroke : finder.getLostStrokes())
    {
        const double stepMs = gridUnitQuarters (gridDivision) * 60000.0 / tempoMap.bpmAt (stroke.sample);
        // Half a grid step, capped: a step of 125 ms gives 62.5 ms, which is 3000 samples at 48
        // kHz, while a step of 600 ms gives 250 ms and not 300.
        const double holdOffMs = std::min (0.5 * stepMs, kMaxHoldOffMs);
        if ((double)stroke.samplesAfterStrokeBefore >= holdOffMs * tempoMap.getSampleRateHz() / 1000.0)
            beyondHoldOff.push_back (stroke);
    }
    return summariseLostStrokes (beyondHoldOff, finder.getCountedStrokes(), weakestPeak);
}

bool startOfAudioIsUnknown (const WarningFacts& facts)
{
    return listensToRecording (facts) && facts.mp3WithoutGaplessRecord;
}

std::vector<TakeWarning> findWarnings (const WarningFacts& facts)
{
    std::vector<TakeWarning> warnings;
    // The list sets the order in which warnings appear. Its entries must share one signature, or
    // the loop has no common type to deduce.
    for (const auto& check :
         { mp3Start, lossy, midiParts, fewHits, lostHits, drift, windowEdge, midiTempo, takeDiffers, noiseFloor })
        if (auto warning = check (facts))
            warnings.push_back (*warning);
    return warnings;
}
