/*
 * Turns the argument words into settings for a measurement, a request for help or version, or a
 * refusal with its reason. Two tables map option names to small functions that check and store, so
 * the parsing loop knows no option by its meaning, apart from --csv, whose value may be left out.
 * The loop stops at the first problem. Once the words are read, the settings are checked together,
 * first for what is required or collides, then for what contradicts the kind of take. The action
 * becomes measure only after both checks pass.
 */
#include "MeasureOptions.h"

#include "GRTHProcessor.h"
#include "OutputFile.h"
#include "SettingChoices.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

namespace
{
using Action = ParsedCommandLine::Action;

// ASCII digits alone count, which are the ones strtod reads in parseDecimal.
bool isDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

// Ten significant digits keep large limits readable: 1000000 stays as it is, where %.6g would
// print 1e+06. Two such numbers and the word between them fit well within 64 characters.
juce::String rangeText (double low, double high)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.10g to %.10g", low, high);
    return juce::String::fromUTF8 (text);
}

// Each option that takes a value: it checks the value, stores it, or says what is wrong.
using ValueSetter = std::function<juce::String (const juce::String& value, MeasureOptions&)>;

// Builds a setter that accepts low and high themselves. The name is captured as a pointer, so it
// must outlive the setter, as the string literals in the table do.
ValueSetter numberIn (double low, double high, const char* name, std::function<void (double, MeasureOptions&)> store)
{
    // Captured by value, because the setter stays in a static table long after this call has
    // returned.
    return [=] (const juce::String& value, MeasureOptions& options) -> juce::String
    {
        // parseDecimal refuses text that is not a finite number. A NaN would otherwise pass the
        // range test, since both of its comparisons would be false.
        const auto number = parseDecimal (value);
        if (!number.has_value() || *number < low || *number > high)
            return juce::String (name) + " must be a number from " + rangeText (low, high) + ", not \"" + value + "\"";
        store (*number, options);
        return {};
    };
}

// Callers name Setting explicitly, because it cannot be deduced from a lambda passed as a
// std::function.
template <typename Setting>
ValueSetter choiceOf (std::optional<Setting> (*parse) (const juce::String&), juce::String (*words)(), const char* what,
                      std::function<void (Setting, MeasureOptions&)> store)
{
    return [parse, words, what, store] (const juce::String& value, MeasureOptions& options) -> juce::String
    {
        // The same pair of functions serves parsing and the error text: parse decides whether the
        // word is known, and words lists those to use instead.
        const auto choice = parse (value);
        if (!choice.has_value())
            return juce::String ("unknown ") + what + " \"" + value + "\" (use " + words() + ")";
        store (*choice, options);
        return {};
    };
}

// Built at the first call and shared from then on. Returning a reference matters: the parser
// compares find() from one call with end() from another, which is valid only within the same map.
// A setter returns an empty string for success, and stores nothing when it returns a problem.
const std::map<juce::String, ValueSetter>& valueOptions()
{
    static const std::map<juce::String, ValueSetter> options {
        { "--midi",
          [] (const juce::String& value, MeasureOptions& o) -> juce::String
          {
              // Reached by "--midi=" or an empty argument. An empty midiPath stands for no MIDI
              // file, so it cannot be accepted as a name.
              if (value.isEmpty())
                  return "--midi needs a file name";
              o.midiPath = value;
              return {};
          } },
        { "--plot",
          [] (const juce::String& value, MeasureOptions& o) -> juce::String
          {
              // "-" is refused here although --midi and --csv take it: the picture goes to a named
              // file.
              if (value.isEmpty() || value == "-")
                  return "--plot needs the name of a PNG file to write";
              o.plotPath = value;
              return {};
          } },
        { "--csv",
          [] (const juce::String& value, MeasureOptions& o) -> juce::String
          {
              if (value.isEmpty())
                  return "--csv needs a file name, or - for standard output";
              o.csvPath = value;
              return {};
          } },
        { "--bpm", numberIn (kSlowestBpm, kFastestBpm, "--bpm", [] (double v, MeasureOptions& o) { o.bpm = v; }) },
        { "--start-ppq", numberIn (-kFurthestStartPpq, kFurthestStartPpq, "--start-ppq",
                                   [] (double v, MeasureOptions& o) { o.startPpq = v; }) },
        { "--threshold", numberIn (kLowestThreshold, kHighestThreshold, "--threshold",
                                   [] (double v, MeasureOptions& o) { o.threshold = (float)v; }) },
        { "--sample-rate", numberIn (kLowestSampleRateHz, GRTHProcessor::kHighestSampleRateHz, "--sample-rate",
                                     [] (double v, MeasureOptions& o) { o.sampleRateHz = v; }) },
        { "--block",
          [] (const juce::String& value, MeasureOptions& o) -> juce::String
          {
              // Allowing digits alone rules out signs, spaces and fractions, and six of them
              // cannot overflow an int. "000512" is read as 512, while a seventh character is
              // refused.
              const bool whole = value.isNotEmpty() && value.length() <= 6 && value.containsOnly ("0123456789");
              // Malformed text becomes 0, which the range test below refuses, so both kinds of
              // mistake share one message.
              const int block = whole ? value.getIntValue() : 0;
              if (block < 1 || block > kLargestBlock)
                  return "--block must be a whole number of samples from 1 to " + juce::String (kLargestBlock) +
                         ", not \"" + value + "\"";
              o.blockSize = block;
              return {};
          } },
        { "--channel",
          [] (const juce::String& value, MeasureOptions& o) -> juce::String
          {
              // Two digits are enough for 16: "07" is channel 7, "007" is refused.
              const bool whole = value.isNotEmpty() && value.length() <= 2 && value.containsOnly ("0123456789");
              const int channel = whole ? value.getIntValue() : 0;
              if (channel < 1 || channel > 16)
                  return "--channel must be a MIDI channel from 1 to 16, not \"" + value + "\"";
              // Kept as the user counts, from 1, and not as the 0 to 15 of a MIDI status byte.
              o.midiChannel = channel;
              return {};
          } },
        { "--grid", choiceOf<GridDivision> (parseGridDivision, gridDivisionWords, "grid",
                                            [] (GridDivision v, MeasureOptions& o) { o.gridDivision = v; }) },
        { "--detect", choiceOf<DetectMode> (parseDetectMode, detectModeWords, "detection mode",
                                            [] (DetectMode v, MeasureOptions& o) { o.detectMode = v; }) },
        { "--usage",
          choiceOf<Usage> (parseUsage, usageWords, "usage", [] (Usage v, MeasureOptions& o) { o.usage = v; }) },
    };
    return options;
}

// Options without a value. They have nothing to check, so their functions return no problem. The
// map is shared between calls for the same reason as valueOptions.
const std::map<juce::String, std::function<void (MeasureOptions&)>>& flagOptions()
{
    static const std::map<juce::String, std::function<void (MeasureOptions&)>> flags {
        { "--json", [] (MeasureOptions& o) { o.json = true; } },
        { "--trace", [] (MeasureOptions& o) { o.trace = true; } },
        { "--hits", [] (MeasureOptions& o) { o.hits = true; } },
    };
    return flags;
}

// Sets the problem and leaves the action at its default. That default has to be refuse, or
// runMeasureCommand would not print the problem.
ParsedCommandLine refuse (const juce::String& problem)
{
    ParsedCommandLine parsed;
    parsed.problem = problem;
    return parsed;
}

// Settings that cannot both hold, or that ask for something the take cannot give.
juce::String checkContradiction (const MeasureOptions& options, const juce::StringArray& given)
{
    // Runs after checkCombination, so at least one of these two is true. The messages rely on it
    // when they say "--midi alone" or "without --midi".
    const bool hasRecording = options.takePath.isNotEmpty();
    const bool hasNotes = options.midiPath.isNotEmpty();
    if (!hasRecording && options.detectMode == DetectMode::audio)
        return "--detect audio conflicts with --midi alone: a take of notes has no sound to detect (name a "
               "recording too, or use --detect midi)";
    if (!hasNotes && options.detectMode == DetectMode::midi)
        return "--detect midi conflicts with a recording without --midi: it holds no notes (give its notes with "
               "--midi, or use --detect audio)";
    // Asks given and not the stored setting, so that an option typed on the line is told from one
    // left at its default. A typed --threshold 0.1 is thus refused below even though it equals the
    // default.
    if (given.contains ("--channel") && !hasNotes)
        return "--channel conflicts with a recording without --midi: it chooses the MIDI file's notes, and there "
               "are none";
    // Still possible when both files are named: a recording with --midi, --channel 2 and --detect
    // audio ends here.
    if (given.contains ("--channel") && options.detectMode == DetectMode::audio)
        return "--channel conflicts with --detect audio: it chooses notes, which --detect audio does not read";
    if (given.contains ("--threshold") && !hasRecording)
        return "--threshold conflicts with --midi alone: the threshold is for audio, and a take of notes has none";
    if (given.contains ("--threshold") && options.detectMode == DetectMode::midi)
        return "--threshold conflicts with --detect midi: the threshold is for audio, which --detect midi does not "
               "read";
    return {};
}

juce::String checkCombination (const MeasureOptions& options)
{
    // Comes first, so the tests after it can count on a recording, a MIDI file or both.
    if (options.takePath.isEmpty() && options.midiPath.isEmpty())
        return "no take given: name a recording, a MIDI file with --midi, or both";
    // Only a MIDI file can supply a tempo in place of --bpm; a recording alone carries none that
    // is used.
    if (!options.bpm.has_value() && options.midiPath.isEmpty())
        return "--bpm is required: the tempo the take was played at";
    if (options.takePath.isNotEmpty() && options.sampleRateHz.has_value())
        return "--sample-rate is only for a take without recording; the recording's rate is used";
    // Both would claim standard output, where runMeasureCommand writes a single form of the
    // result. With a file name for --csv the two go together.
    if (options.json && options.csvToStandardOutput())
        return "--json and --csv cannot be combined on standard output: give --csv a file name";
    if (options.trace && options.csvToStandardOutput())
        return "--trace cannot be combined with --csv on standard output: give --csv a file name";
    // The paths are compared through outputTarget and not as typed. Without this test the hits,
    // written after the plot, would go to the same place.
    if (options.plotPath.isNotEmpty() && options.csvPath.isNotEmpty() && !options.csvToStandardOutput() &&
        outputTarget (options.plotPath) == outputTarget (options.csvPath))
        return "--plot and --csv name the same file";
    // The first file read would leave nothing in standard input for the second.
    if (options.takePath == "-" && options.midiPath == "-")
        return "standard input can hold only one file";
    return {};
}
} // namespace

// Checks the whole text by hand before converting it, because strtod alone would also take "inf",
// "nan", hexadecimal and leading spaces, and would stop quietly at trailing text. "120", ".5",
// "5." and "-1e3" pass; an empty text, ".", "1e", "1,5" and "12x" give no value.
std::optional<double> parseDecimal (const juce::String& text)
{
    auto p = text.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;
    // Counts digits on both sides of the point together, so either side may be empty but not both.
    int digits = 0;
    for (; isDigit (*p); ++p)
        ++digits;
    if (*p == '.')
        for (++p; isDigit (*p); ++p)
            ++digits;
    if (digits == 0)
        return {};
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        // An exponent mark must be followed by a digit, or strtod would read "1e" as 1 and ignore
        // the rest.
        if (!isDigit (*p))
            return {};
        while (isDigit (*p))
            ++p;
    }
    // Anything left over at this point is not part of the number, so the whole text is refused.
    if (!p.isEmpty())
        return {};

    // strtod takes its decimal point from the C numeric locale, so that locale must use the dot
    // the check above accepts.
    const double value = std::strtod (text.toRawUTF8(), nullptr);
    // Well-formed text can still be too large: "1e999" overflows to infinity.
    if (!std::isfinite (value))
        return {};
    return value;
}

ParsedCommandLine parseMeasureCommandLine (const juce::StringArray& args)
{
    ParsedCommandLine parsed;

    // --help and --version win over anything else on the line.
    for (const auto& arg : args)
    {
        // Words after "--" are file names, so "-- --help" names a take called --help.
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h" || arg == "--version")
        {
            // Whichever of them comes first decides, and mistakes elsewhere on the line, such as
            // "--bpm abc", are not looked at.
            parsed.action = arg == "--version" ? Action::showVersion : Action::showHelp;
            return parsed;
        }
    }

    // A reference into parsed, so what the setters store is already in the result returned at the
    // end.
    auto& options = parsed.options;
    juce::StringArray given;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // A lone "-" is standard input and counts as a file name. A negative number after an
        // option does not arrive here, since the option takes it as its value.
        const bool isOption = !optionsEnded && arg.startsWith ("-") && arg != "-";

        if (!isOption)
        {
            if (options.takePath.isNotEmpty())
                return refuse ("more than one recording given (" + options.takePath + ", " + arg + ")");
            // An empty takePath means "no recording" to the checks, so storing one would hide the
            // mistake and let a second name through.
            if (arg.isEmpty())
                return refuse ("an empty file name was given");
            options.takePath = arg;
            continue;
        }
        // Only the first "--" gets here; after it isOption is false, and another "--" is taken as
        // a file name.
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // The first "=" separates name from value, so "--csv=a=b.csv" gives --csv and a=b.csv.
        // Without one, the name is the whole word.
        const auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        const bool hasInlineValue = arg.containsChar ('=');
        // Compares names without their values, so "--bpm 120 --bpm=90" is refused and neither
        // silently wins.
        if (given.contains (name))
            return refuse (name + " is given more than once");
        given.add (name);

        if (const auto flag = flagOptions().find (name); flag != flagOptions().end())
        {
            // Even "--json=" with nothing after it is refused, because the sign alone promises a
            // value.
            if (hasInlineValue)
                return refuse (name + " takes no value");
            flag->second (options);
            continue;
        }

        const auto setter = valueOptions().find (name);
        if (setter == valueOptions().end())
            return refuse ("unknown option " + name + " (see --help)");

        // The next word is the value unless it starts with "--", so "--start-ppq -2" and "--midi
        // -" work, while a file name such as --odd.mid needs the "=" form. Taking the word
        // advances i, so it is not read again as a take. A bare --csv therefore means standard
        // output only at the end of the line or before a word starting with "--"; in "--csv x.wav"
        // the name becomes the CSV file.
        juce::String value;
        if (hasInlineValue)
            value = arg.fromFirstOccurrenceOf ("=", false, false);
        else if (i + 1 < args.size() && !args[i + 1].startsWith ("--"))
            value = args[++i];
        else if (name == "--csv")
            value = "-"; // as before it took a file: the hits on standard output
        else
            return refuse (name + " needs a value");

        // An empty value after "=" is passed on too, and it is up to the setter to refuse it.
        if (const auto problem = setter->second (value, options); problem.isNotEmpty())
            return refuse (problem);
    }

    // This order matters: the contradictions are worded for a line that already names a take.
    if (const auto problem = checkCombination (options); problem.isNotEmpty())
        return refuse (problem);
    if (const auto problem = checkContradiction (options, given); problem.isNotEmpty())
        return refuse (problem);
    // Set last, so that no earlier return can hand out a half-checked line as ready to measure.
    parsed.action = Action::measure;
    return parsed;
}

// Ends with its own newline, as the help does, because runMeasureCommand prints both as they are.
juce::String measureVersionText()
{
    return juce::String ("gridtruth-measure ") + GRIDTRUTH_VERSION_STRING + "\n";
}

// Limits, defaults and exit statuses are written out here by hand and not taken from the
// constants. A change to the option tables, to a range or to a default has to be repeated in this
// text.
juce::String measureHelpText()
{
    return "Usage: gridtruth-measure TAKE [--midi TAKE.mid] [--bpm T] [options]\n"
           "       gridtruth-measure --midi TAKE.mid [--bpm T] [--sample-rate R] [options]\n"
           "Plays a recorded take through Gridtruth's measurement, as a host playing it would, and prints\n"
           "the reading: how far the hits land from the beat grid, and what to do about it.\n"
           "\n"
           "TAKE is a WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Opus, MP3, CAF or AU file, or any other\n"
           "format libsndfile reads; \"-\" (standard input), a pipe or a FIFO is read as it comes. A take\n"
           "cut short is measured as far as its audio goes. A take lasts at most 6 hours. A lossy take (MP3,\n"
           "Ogg Vorbis, Opus) reads 0.6 to 2.9 ms early; an MP3 without its LAME header about 23 ms late,\n"
           "without advice.\n"
           "\n"
           "Options:\n"
           "  --midi FILE                notes of the take from a standard MIDI file\n"
           "  --channel N                play only the notes of MIDI channel N, 1 to 16 (default: all)\n"
           "  --bpm T                    tempo the take was played at, 1 to 999, which also plays a MIDI file\n"
           "                             that sets no tempo; without it the MIDI file's tempo map plays the\n"
           "                             take (required without --midi)\n"
           "  --start-ppq P              position of the take's first sample in quarter notes, within\n"
           "                             +-1000000 (default 0)\n"
           "  --grid 1/4|1/8|1/16        grid the hits are measured against (default 1/4)\n"
           "  --detect audio|midi|both   which hits count (default both)\n"
           "  --threshold X              audio detection level, 0.01 to 1.0 (default 0.1)\n"
           "  --block N                  samples per processing block, 1 to 65536 (default 512)\n"
           "  --usage recording|track    what the reading is for (default recording)\n"
           "  --sample-rate R            rate of a take without recording, 8000 to 768000 (default 48000)\n"
           "  --hits                     list every detected hit and what became of it\n"
           "  --csv FILE                 write the hits as CSV with a header line into FILE; \"-\" (or no FILE\n"
           "                             at the end of the line) prints them instead of the report\n"
           "  --json                     print everything as one JSON object\n"
           "  --trace                    also list the reading after every block that changed it\n"
           "  --plot FILE.png            draw the take's hits, the reading and a histogram into a PNG\n"
           "                             (FILE and the CSV file are written whole, never over the take or\n"
           "                             any other recording or MIDI file)\n"
           "  --help                     show this text and exit\n"
           "  --version                  show the version and exit\n"
           "Options may also be written --option=value; \"--\" ends the options.\n"
           "\n"
           "Offsets are in milliseconds: negative when a hit came early (before its grid line), positive when\n"
           "late. A take exported as the DAW recorded it and placed it reads what the DAW left uncorrected:\n"
           "\"Set your DAW recording latency to +6.2 ms\" is the value to enter when the DAW's recording latency\n"
           "setting is 0 now; otherwise add it to the setting.\n"
           "\n"
           "Exit status:\n"
           "  0  a reading was made: at least one hit was stored\n"
           "  1  bad command line or options that contradict each other, unreadable take, or output that\n"
           "     could not be written (one line on standard error)\n"
           "  3  no reading: the take was read, but no hit was stored\n";
}
