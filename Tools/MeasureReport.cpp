/*
 * Turns a finished MeasureReport into text for a reader, JSON for a program, or CSV rows of its
 * hits. Small helpers format single values, the field and line builders join those into pieces,
 * and the three writers at the end send the pieces to the stream in order. All three take
 * positions from the same bar, beat and grid line helpers, so they agree on where a hit lies and
 * differ only in rounding. The report is only read: its options must be set before a writer is
 * called, and its hits whenever they are asked for or CSV is written.
 */
#include "MeasureReport.h"

#include "PrintedNumber.h"
#include "SettingChoices.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
// The plus in the format keeps a sign on positive values too, so early and late hits can be told
// apart: 2.5 gives "+2.50 ms".
juce::String offsetText (double ms)
{
    return printedNumber ("%+.2f ms", ms);
}
// For spreads and standard errors, which have a size but no direction, hence no forced sign.
juce::String amountText (double ms)
{
    return printedNumber ("%.2f ms", ms);
}

// Seventeen significant digits: every double reads back as exactly the same value.
juce::String exactNumber (double value)
{
    return printedNumber ("%.17g", value);
}

// Going through JUCE's JSON writer adds the quotes and escapes quotes, backslashes and control
// characters, which file names and warnings may contain.
juce::String jsonText (const juce::String& text)
{
    return juce::JSON::toString (juce::var (text), true);
}

// The codes are part of the CSV and JSON output, so changing one changes what programs reading it
// must match. They hold no comma, quote or backslash, which lets both writers print them without
// escaping.
const char* fateCode (HitFate fate)
{
    switch (fate)
    {
        case HitFate::stored:
            return "stored";
        case HitFate::droppedLater:
            return "dropped";
        case HitFate::heldOff:
            return "held-off";
        case HitFate::outsideWindow:
            return "outside-window";
        case HitFate::noRise:
            return "no-rise";
    }
    // Reached only by a value that no case names.
    return "";
}

// Both parts count from 1. The beat is in quarter notes and keeps its fraction, so it runs from 1
// to just below 5.
struct BarBeat
{
    juce::int64 bar;
    double beat;
};

// At ppq 9.024, floor (2.256) gives 2 whole bars, so the result is bar 3, beat 9.024 - 8 + 1 =
// 2.024. Floor rather than a plain cast keeps positions before 0 right: -0.5 falls in bar 0 at
// beat 4.5, where truncation would give bar 1 at beat 0.5.
BarBeat barAndBeat (double ppq)
{
    const auto bar = (juce::int64)std::floor (ppq / 4.0);
    return { bar + 1, ppq - 4.0 * (double)bar + 1.0 };
}

// The line nearest to the hit, in quarter notes. With a unit of 0.25, ppq 9.024 is 36.096 units,
// which rounds to 36 and gives 9.0. A hit exactly halfway goes to the line further from zero.
double gridLineOf (const LoggedHit& hit, GridDivision gridDivision)
{
    const double unit = gridUnitQuarters (gridDivision);
    return std::round (hit.ppq / unit) * unit;
}

// The fewest digits that read back as the same float.
juce::String shortestFloat (float value)
{
    // %g drops trailing zeros, so 0.1f comes out as "0.1" on the first pass. Nine digits are
    // enough for every float, and that bound also ends the loop for a NaN, which never equals
    // itself.
    for (int digits = 6;; ++digits)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.*g", digits, (double)value);
        if (std::strtof (text, nullptr) == value || digits >= 9)
            return juce::String::fromUTF8 (text);
    }
}

juce::String jsonTextOrNull (const juce::String& text)
{
    return text.isEmpty() ? juce::String ("null") : jsonText (text);
}

// Returns the members without their braces, which the caller adds. The sample rate must be above
// zero, because a division by zero would print a word that is not valid JSON.
juce::String inputFields (const MeasureReport& report)
{
    // Without a recording the format name is empty, so the format is given as "MIDI" instead.
    const bool hasRecording = report.numChannels > 0;
    return "\"file\": " + jsonText (report.inputFile) +
           ", \"format\": " + jsonText (hasRecording ? report.formatName : juce::String ("MIDI")) +
           ", \"midiFile\": " + jsonTextOrNull (report.midiFile) +
           ", \"sampleRateHz\": " + exactNumber (report.sampleRateHz) +
           ", \"channels\": " + juce::String (report.numChannels) +
           ", \"lengthSeconds\": " + exactNumber ((double)report.lengthInSamples / report.sampleRateHz) +
           ", \"frames\": " + juce::String (report.lengthInSamples);
}

// Exactly one of "bpm" and "tempoMap" is null. A take at 120 throughout gives "bpm": 120 and a
// null map; one between 90 and 140 gives a null bpm and a map with both ends. The threshold is a
// float, so it is printed by shortestFloat: seventeen digits would show 0.1 as
// 0.10000000149011612.
juce::String settingsFields (const MeasureReport& report)
{
    const auto& options = *report.options;
    const bool steady = report.slowestBpm == report.fastestBpm;
    return "\"bpm\": " + (steady ? exactNumber (report.slowestBpm) : juce::String ("null")) + ", \"tempoMap\": " +
           (steady ? juce::String ("null")
                   : "{\"slowestBpm\": " + exactNumber (report.slowestBpm) +
                         ", \"fastestBpm\": " + exactNumber (report.fastestBpm) + "}") +
           ", \"tempoFrom\": " + jsonText (report.tempoFromBpmOption ? "--bpm" : "MIDI file") +
           ", \"startPpq\": " + exactNumber (options.startPpq) +
           ", \"grid\": " + jsonText (wordFor (options.gridDivision)) +
           ", \"detect\": " + jsonText (wordFor (options.detectMode)) +
           ", \"threshold\": " + shortestFloat (options.threshold) +
           ", \"usage\": " + jsonText (wordFor (options.usage)) +
           ", \"blockSize\": " + juce::String (options.blockSize);
}

// Shared by the final reading and each trace entry, so both carry the same keys.
juce::String readingFields (const Reading& reading)
{
    // With nothing stored the offsets are placeholders, not measurements.
    const bool hasOffsets = reading.count > 0;
    // The keys stay in place with null as their value, so a program can tell "no measurement" from
    // an offset of 0.
    const auto value = [hasOffsets] (double ms) { return hasOffsets ? exactNumber (ms) : juce::String ("null"); };
    return "\"lastOffsetMs\": " + value (reading.lastOffsetMs) + ", \"meanOffsetMs\": " + value (reading.meanOffsetMs) +
           ", \"spreadMs\": " + value (reading.spreadMs) + ", \"standardErrorMs\": " + value (reading.standardErrorMs) +
           ", \"measurementCount\": " + juce::String (reading.count) +
           ", \"hitsDetected\": " + juce::String (reading.hitsDetected);
}

juce::String wholeTakeFields (const OffsetStatistics& whole)
{
    const bool hasOffsets = whole.count > 0;
    const auto value = [hasOffsets] (double ms) { return hasOffsets ? exactNumber (ms) : juce::String ("null"); };
    return "\"meanOffsetMs\": " + value (whole.meanMs) + ", \"spreadMs\": " + value (whole.spreadMs) +
           ", \"standardErrorMs\": " + value (whole.standardErrorMs) +
           ", \"storedCount\": " + juce::String (whole.count);
}

juce::StringArray readingLines (const Reading& reading)
{
    const bool hasOffsets = reading.count > 0;
    juce::StringArray lines;
    lines.add ("Hits detected:  " + juce::String (reading.hitsDetected));
    lines.add ("Stored:         " + juce::String (reading.count) + " of " +
               juce::String (GRTHProcessor::kOffsetCapacity));
    lines.add ("Latest:         " + (hasOffsets ? offsetText (reading.lastOffsetMs) : "none"));
    // The escaped bytes are the plus-minus sign in UTF-8. The space after them also ends the hex
    // escape, which would otherwise take in a following hex digit.
    lines.add ("Average:        " + (hasOffsets ? offsetText (reading.meanOffsetMs) + " \xc2\xb1 " +
                                                      amountText (reading.standardErrorMs) + " (standard error)"
                                                : juce::String ("none")));
    lines.add ("Spread:         " + (hasOffsets ? amountText (reading.spreadMs) : "none"));
    return lines;
}

juce::String wholeTakeLine (const OffsetStatistics& whole)
{
    if (whole.count == 0)
        return "Whole take:     none";
    return "Whole take:     " + offsetText (whole.meanMs) + " \xc2\xb1 " + amountText (whole.standardErrorMs) +
           " over " + juce::String (whole.count) + " stored hits, spread " + amountText (whole.spreadMs);
}

juce::String traceLine (const TraceEntry& entry)
{
    const auto& reading = entry.reading;
    return "  block " + juce::String (entry.block) + ": hits " + juce::String (reading.hitsDetected) + ", stored " +
           juce::String (reading.count) + ", latest " + offsetText (reading.lastOffsetMs) + ", average " +
           offsetText (reading.meanOffsetMs) + " \xc2\xb1 " + amountText (reading.standardErrorMs) + ", spread " +
           amountText (reading.spreadMs);
}

// The casts to long long match %lld whatever type juce::int64 is on the platform. The temporary
// strings behind toRawUTF8 live until the snprintf statement ends, so their pointers must not be
// kept beyond it. The fate's wording is appended afterwards and so is not bound by the buffer's
// size.
juce::String hitLine (const LoggedHit& hit, const MeasureReport& report)
{
    char text[160];
    std::snprintf (text, sizeof (text), "  %11.6f %11lld  %12s  %12s  %+9.2f ms  ",
                   (double)hit.sample / report.sampleRateHz, (long long)hit.sample,
                   barAndBeatText (hit.ppq).toRawUTF8(),
                   barAndBeatText (gridLineOf (hit, report.options->gridDivision)).toRawUTF8(), hit.offsetMs);
    return juce::String (text) + fateText (hit.fate);
}

juce::String takeLine (const MeasureReport& report)
{
    juce::String recording;
    // Left empty for a take without recording, so the line goes straight from the sample rate to
    // the length: 96000 samples at 48000 Hz read "48000 Hz, 2.000 s".
    if (report.numChannels > 0)
        recording = report.formatName + ", " + juce::String (report.numChannels) +
                    (report.numChannels == 1 ? " channel, " : " channels, ");
    return "Take:           " + report.takeName + ", " + printedNumber ("%.6g Hz", report.sampleRateHz) + ", " +
           recording + printedNumber ("%.3f s", (double)report.lengthInSamples / report.sampleRateHz);
}

juce::String settingsLine (const MeasureReport& report)
{
    const auto& options = *report.options;
    // Six significant digits hide the float's rounding error, so a threshold of 0.1 reads as 0.1.
    return "Played at:      " + report.tempoText + printedNumber (" from PPQ %.6g", options.startPpq) + ", grid " +
           wordFor (options.gridDivision) + ", detect " + wordFor (options.detectMode) +
           printedNumber (", threshold %.6g", options.threshold) + ", usage " + wordFor (options.usage);
}
} // namespace

juce::String barAndBeatText (double ppq)
{
    const auto position = barAndBeat (ppq);
    return juce::String (position.bar) + printedNumber (":%.3f", position.beat);
}

void writeReportAsText (const MeasureReport& report, std::ostream& out)
{
    const auto line = [&out] (const juce::String& text) { out << text.toRawUTF8() << '\n'; };
    line (takeLine (report));
    line (settingsLine (report));
    if (report.options->trace)
    {
        line ("Changes:        " + juce::String ((int)report.trace.size()) + " blocks");
        for (const auto& entry : report.trace)
            line (traceLine (entry));
    }
    // The hits pointer is followed only inside this branch, so it may stay null when the hits were
    // not asked for.
    if (report.options->hits)
    {
        line ("Hits:           " + juce::String ((int)report.hits->size()));
        line ("       time (s)      sample      position     grid line       offset  what became of it");
        for (const auto& hit : *report.hits)
            line (hitLine (hit, report));
    }
    for (const auto& text : readingLines (report.reading))
        line (text);
    line (wholeTakeLine (report.wholeTake));
    if (report.advice.isNotEmpty())
        line ("Advice:         " + report.advice);
    for (const auto& warning : report.warnings)
        line ("Warning:        " + warning.text + " [" + warning.code + "]");
}

// Unlike the other two writers, this one reads the hits without looking at the hits option, so the
// pointer must be set on every call. With no hits only the heading row is written.
void writeHitsAsCsv (const MeasureReport& report, std::ostream& out)
{
    out << "time_s,sample,bar,beat,grid_bar,grid_beat,offset_ms,result\n";
    // One buffer is reused for each row, so memory use does not grow with the number of hits.
    char text[200];
    for (const auto& hit : *report.hits)
    {
        const auto at = barAndBeat (hit.ppq);
        const auto line = barAndBeat (gridLineOf (hit, report.options->gridDivision));
        std::snprintf (text, sizeof (text), "%.6f,%lld,%lld,%.6f,%lld,%.6f,%.6f,%s\n",
                       (double)hit.sample / report.sampleRateHz, (long long)hit.sample, (long long)at.bar, at.beat,
                       (long long)line.bar, line.beat, hit.offsetMs, fateCode (hit.fate));
        out << text;
    }
}

// The layout is written by hand, so the commas need care: "warnings" ends without one, and the
// optional "hits" and "trace" each begin with their own. Either can then be left out without
// breaking the object. An option that is off leaves its key out, while one that is on but found
// nothing gives an empty array.
void writeReportAsJson (const MeasureReport& report, std::ostream& out)
{
    out << "{\"input\": {" << inputFields (report) << "},\n";
    out << " \"settings\": {" << settingsFields (report) << "},\n";
    out << " \"reading\": {" << readingFields (report.reading) << "},\n";
    out << " \"wholeTake\": {" << wholeTakeFields (report.wholeTake) << "},\n";
    out << " \"advice\": " << (report.advice.isEmpty() ? juce::String ("null") : jsonText (report.advice)) << ",\n";
    out << " \"warnings\": [";
    for (size_t i = 0; i < report.warnings.size(); ++i)
        out << (i == 0 ? "" : ", ") << "{\"code\": " << jsonText (report.warnings[i].code)
            << ", \"text\": " << jsonText (report.warnings[i].text) << "}";
    out << "]";

    if (report.options->hits)
    {
        out << ",\n \"hits\": [";
        bool first = true;
        for (const auto& hit : *report.hits)
        {
            const auto at = barAndBeat (hit.ppq);
            const auto line = barAndBeat (gridLineOf (hit, report.options->gridDivision));
            out << (first ? "\n  " : ",\n  ")
                << "{\"timeSeconds\": " << exactNumber ((double)hit.sample / report.sampleRateHz)
                << ", \"sample\": " << hit.sample << ", \"bar\": " << at.bar << ", \"beat\": " << exactNumber (at.beat)
                << ", \"gridBar\": " << line.bar << ", \"gridBeat\": " << exactNumber (line.beat)
                << ", \"offsetMs\": " << exactNumber (hit.offsetMs) << ", \"result\": \"" << fateCode (hit.fate)
                << "\"}";
            first = false;
        }
        // Still being first here means that no hit was written, so the bracket closes on the same
        // line as "[]".
        out << (first ? "]" : "\n ]");
    }

    if (report.options->trace)
    {
        out << ",\n \"trace\": [";
        for (size_t i = 0; i < report.trace.size(); ++i)
        {
            const auto& entry = report.trace[i];
            out << (i == 0 ? "\n  " : ",\n  ") << "{\"block\": " << entry.block << ", " << readingFields (entry.reading)
                << "}";
        }
        out << (report.trace.empty() ? "]" : "\n ]");
    }
    out << "}\n";
}
