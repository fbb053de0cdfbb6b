// Command lines whose options contradict each other or the take are refused in one line that names
// the options in conflict; the ones that only look alike are measured.
#include "MeasureOptions.h"

#include <gtest/gtest.h>

namespace
{
// Passes the words on in the given order with no program name in front, so each row begins with
// the first real argument.
ParsedCommandLine parse (const std::vector<const char*>& args)
{
    juce::StringArray words;
    for (const auto* arg : args)
        words.add (arg);
    return parseMeasureCommandLine (words);
}
} // namespace

TEST (OptionContradictions, AreRefusedNamingBothSides)
{
    struct Row
    {
        const char* name;
        std::vector<const char*> args;
        // Only the start of the message, checked with startsWith, so a row may stop early:
        // ChannelNotANumber leaves out the range that the rows for 0 and 17 spell out.
        const char* problem;
    };
    // Both sides of a conflict may be implied. A recording without --midi has no notes to detect
    // or to pick a channel from, and --csv followed by another option or by "-" means standard
    // output. In PlotAndCsvIntoOneFile, "out" and "./out" differ as text but must count as one
    // file.
    const Row rows[] = {
        { "AudioFromNotesAlone",
          { "--midi", "x.mid", "--detect", "audio" },
          "--detect audio conflicts with --midi alone" },
        { "NotesFromARecordingAlone",
          { "take.wav", "--bpm", "120", "--detect", "midi" },
          "--detect midi conflicts with a recording without --midi" },
        { "ThresholdForNotesAlone",
          { "--midi", "x.mid", "--threshold", "0.3" },
          "--threshold conflicts with --midi alone" },
        { "ThresholdWithoutAudio",
          { "take.wav", "--midi", "x.mid", "--detect", "midi", "--threshold", "0.3" },
          "--threshold conflicts with --detect midi" },
        { "JsonAndCsvOnStandardOutput",
          { "take.wav", "--bpm", "120", "--csv", "--json" },
          "--json and --csv cannot be combined on standard output" },
        { "TraceAndCsvOnStandardOutput",
          { "take.wav", "--bpm", "120", "--trace", "--csv", "-" },
          "--trace cannot be combined with --csv on standard output" },
        { "PlotAndCsvIntoOneFile",
          { "take.wav", "--bpm", "120", "--plot", "out", "--csv", "./out" },
          "--plot and --csv name the same file" },
        { "CsvWithAnEmptyName", { "take.wav", "--bpm", "120", "--csv=" }, "--csv needs a file name" },
        { "ChannelWithoutNotes",
          { "take.wav", "--bpm", "120", "--channel", "10" },
          "--channel conflicts with a recording without --midi" },
        { "ChannelWithoutNotesDetected",
          { "take.wav", "--midi", "x.mid", "--detect", "audio", "--channel", "10" },
          "--channel conflicts with --detect audio" },
        { "ChannelZero", { "--midi", "x.mid", "--channel", "0" }, "--channel must be a MIDI channel from 1 to 16" },
        { "ChannelSeventeen", { "--midi", "x.mid", "--channel=17" }, "--channel must be a MIDI channel from 1 to 16" },
        { "ChannelNotANumber", { "--midi", "x.mid", "--channel", "1.5" }, "--channel must be a MIDI channel" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto parsed = parse (row.args);
        EXPECT_EQ (parsed.action, ParsedCommandLine::Action::refuse);
        EXPECT_TRUE (parsed.problem.startsWith (row.problem)) << parsed.problem;
        // The tool reports a refusal in one line, so the text must not break anywhere, including
        // past the part compared above.
        EXPECT_FALSE (parsed.problem.containsChar ('\n'));
    }
}

TEST (OptionContradictions, SettingsThatFitTogetherAreMeasured)
{
    struct Row
    {
        const char* name;
        std::vector<const char*> args;
        // Expected destination of the hits: empty when --csv is absent, "-" for standard output,
        // otherwise the file name.
        const char* csvPath;
    };
    // Near neighbours of the refused rows. Channel 16 is the last valid one, where 17 is refused;
    // --json and --trace go with --csv once the CSV has its own file. In CsvBeforeAnOption the
    // word after --csv is --bpm, which must stay an option and not be taken as the file name, so
    // the path is "-".
    const Row rows[] = {
        { "NotesAloneDetectedAsMidi", { "--midi", "x.mid", "--detect", "midi" }, "" },
        { "RecordingAndNotesAsMidi", { "take.wav", "--midi", "x.mid", "--detect", "midi" }, "" },
        { "ThresholdForARecording", { "take.wav", "--bpm", "120", "--threshold", "0.3" }, "" },
        { "ChannelOfNotesBesideARecording", { "take.wav", "--midi", "x.mid", "--channel", "16" }, "" },
        { "CsvAtTheEnd", { "take.wav", "--bpm", "120", "--hits", "--csv" }, "-" },
        { "CsvBeforeAnOption", { "take.wav", "--csv", "--bpm", "120" }, "-" },
        { "CsvIntoAFileBesideJson",
          { "take.wav", "--bpm", "120", "--csv", "hits.csv", "--json", "--trace" },
          "hits.csv" },
        { "CsvWithEquals", { "take.wav", "--bpm", "120", "--csv=hits.csv" }, "hits.csv" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto parsed = parse (row.args);
        // Streams the refusal text, so a row that is wrongly refused shows which conflict was
        // reported.
        EXPECT_EQ (parsed.action, ParsedCommandLine::Action::measure) << parsed.problem;
        EXPECT_EQ (parsed.options.csvPath, juce::String (row.csvPath));
    }
}
