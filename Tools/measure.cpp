// gridtruth-measure: plays a recorded take through GRTHProcessor, block by block, as a host would
// with its transport running at a steady tempo, and prints the reading the plug-in arrives at.
#include "GRTHProcessor.h"
#include "ReadingPanel.h"
#include "TakeReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

namespace
{
constexpr const char* kToolName = "gridtruth-measure";
constexpr double kDefaultMidiOnlySampleRateHz = 48000.0;
constexpr juce::int64 kMaxBlockValues = juce::int64 (1) << 28; // 1 GiB of float samples

const char* const kUsage =
    "Usage: gridtruth-measure TAKE.wav [--midi TAKE.mid] --bpm T [options]\n"
    "       gridtruth-measure --midi TAKE.mid --bpm T [--sample-rate R] [options]\n"
    "Plays a recorded take through Gridtruth, as a host playing at tempo T would, and prints the reading.\n"
    "\n"
    "  --start-ppq P              position of the take's first sample in quarter notes (default 0)\n"
    "  --grid 1/4|1/8|1/16        grid the hits are measured against (default 1/4)\n"
    "  --detect audio|midi|both   which hits count (default both)\n"
    "  --threshold X              audio detection level, 0.01 to 1.0 (default 0.1)\n"
    "  --block N                  samples per processing block (default 512)\n"
    "  --usage recording|track    what the reading is for (default recording)\n"
    "  --sample-rate R            sample rate of a take without WAV file (default 48000)\n"
    "  --json                     print the reading as one JSON object\n"
    "  --trace                    also list the reading after every block that changed it\n"
    "  --help                     show this text\n";

struct Choice
{
    const char* text;
    int value;
};

const Choice kGridChoices[] = { { "1/4", 0 }, { "1/8", 1 }, { "1/16", 2 } };
const Choice kDetectChoices[] = { { "audio", 0 }, { "midi", 1 }, { "both", 2 } };
const Choice kUsageChoices[] = { { "recording", 0 }, { "track", 1 } };

struct Options
{
    juce::String wavPath;
    juce::String midiPath;
    std::optional<double> bpm;
    double startPpq = 0.0;
    int gridDivision = 0;
    int detectMode = 2;
    float threshold = 0.1f;
    int blockSize = 512;
    int usageMode = 0;
    std::optional<double> sampleRateHz;
    bool json = false;
    bool trace = false;
    bool help = false;
};

struct Reading
{
    double lastOffsetMs = 0.0;
    double meanOffsetMs = 0.0;
    double spreadMs = 0.0;
    double standardErrorMs = 0.0;
    int measurementCount = 0;
    int hitsDetected = 0;

    bool operator== (const Reading& other) const
    {
        return lastOffsetMs == other.lastOffsetMs && meanOffsetMs == other.meanOffsetMs && spreadMs == other.spreadMs &&
               standardErrorMs == other.standardErrorMs && measurementCount == other.measurementCount &&
               hitsDetected == other.hitsDetected;
    }
    bool operator!= (const Reading& other) const { return !(*this == other); }
};

struct TraceEntry
{
    juce::int64 block;
    Reading reading;
};

struct Take
{
    juce::String name;
    std::unique_ptr<WavTake> wav;
    std::vector<MidiTakeEvent> midiEvents;
    double sampleRateHz = kDefaultMidiOnlySampleRateHz;
    int numChannels = 2;
    juce::int64 lengthInSamples = 0;
};

// A finite number and nothing else: no trailing text, no "nan", no "inf".
std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    if (utf8.empty())
        return {};
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);
    if (end != utf8.c_str() + utf8.size() || errno == ERANGE || !std::isfinite (value))
        return {};
    return value;
}

std::optional<int> parsePositiveWholeNumber (const juce::String& text)
{
    if (text.isEmpty() || !text.containsOnly ("0123456789"))
        return {};
    const auto utf8 = text.toStdString();
    errno = 0;
    const long long value = std::strtoll (utf8.c_str(), nullptr, 10);
    if (errno == ERANGE || value <= 0 || value > INT_MAX)
        return {};
    return (int)value;
}

template <size_t N> std::optional<int> parseChoice (const juce::String& text, const Choice (&choices)[N])
{
    for (const auto& choice : choices)
        if (text == choice.text)
            return choice.value;
    return {};
}

template <size_t N> juce::String choiceText (int value, const Choice (&choices)[N])
{
    for (const auto& choice : choices)
        if (choice.value == value)
            return choice.text;
    return {};
}

template <size_t N> juce::String listChoices (const Choice (&choices)[N])
{
    juce::StringArray texts;
    for (const auto& choice : choices)
        texts.add (choice.text);
    return texts.joinIntoString (", ");
}

bool parseOptions (const juce::StringArray& args, Options& options, juce::String& problem)
{
    const auto takesValue = [] (const juce::String& name)
    {
        return name == "--midi" || name == "--bpm" || name == "--start-ppq" || name == "--grid" || name == "--detect" ||
               name == "--threshold" || name == "--block" || name == "--usage" || name == "--sample-rate";
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (arg == "--help" || arg == "-h")
        {
            options.help = true;
            return true;
        }
        if (arg == "--json")
        {
            options.json = true;
            continue;
        }
        if (arg == "--trace")
        {
            options.trace = true;
            continue;
        }
        if (!takesValue (arg))
        {
            if (arg.startsWith ("-") && arg != "-")
            {
                problem = "unknown option " + arg;
                return false;
            }
            if (options.wavPath.isNotEmpty())
            {
                problem = "more than one WAV file given (" + options.wavPath + ", " + arg + ")";
                return false;
            }
            options.wavPath = arg;
            continue;
        }

        if (i + 1 >= args.size() || args[i + 1].startsWith ("--"))
        {
            problem = arg + " needs a value";
            return false;
        }
        const auto value = args[++i];
        const auto quoted = "\"" + value + "\"";

        if (arg == "--midi")
        {
            options.midiPath = value;
        }
        else if (arg == "--bpm")
        {
            const auto bpm = parseNumber (value);
            if (!bpm.has_value() || *bpm <= 0.0)
            {
                problem = "--bpm must be a tempo above 0, not " + quoted;
                return false;
            }
            options.bpm = *bpm;
        }
        else if (arg == "--start-ppq")
        {
            const auto ppq = parseNumber (value);
            if (!ppq.has_value())
            {
                problem = "--start-ppq must be a number, not " + quoted;
                return false;
            }
            options.startPpq = *ppq;
        }
        else if (arg == "--threshold")
        {
            const auto level = parseNumber (value);
            if (!level.has_value() || *level < 0.01 || *level > 1.0)
            {
                problem = "--threshold must be between 0.01 and 1.0, not " + quoted;
                return false;
            }
            options.threshold = (float)*level;
        }
        else if (arg == "--block")
        {
            const auto block = parsePositiveWholeNumber (value);
            if (!block.has_value())
            {
                problem = "--block must be a whole number of samples above 0, not " + quoted;
                return false;
            }
            options.blockSize = *block;
        }
        else if (arg == "--sample-rate")
        {
            const auto rate = parseNumber (value);
            if (!rate.has_value() || !GRTHProcessor::isUsableSampleRate (*rate))
            {
                problem = "--sample-rate must be above 0 and at most 768000, not " + quoted;
                return false;
            }
            options.sampleRateHz = *rate;
        }
        else if (arg == "--grid")
        {
            const auto grid = parseChoice (value, kGridChoices);
            if (!grid.has_value())
            {
                problem = "unknown grid " + quoted + " (use " + listChoices (kGridChoices) + ")";
                return false;
            }
            options.gridDivision = *grid;
        }
        else if (arg == "--detect")
        {
            const auto mode = parseChoice (value, kDetectChoices);
            if (!mode.has_value())
            {
                problem = "unknown detection mode " + quoted + " (use " + listChoices (kDetectChoices) + ")";
                return false;
            }
            options.detectMode = *mode;
        }
        else if (arg == "--usage")
        {
            const auto usage = parseChoice (value, kUsageChoices);
            if (!usage.has_value())
            {
                problem = "unknown usage " + quoted + " (use " + listChoices (kUsageChoices) + ")";
                return false;
            }
            options.usageMode = *usage;
        }
    }

    if (options.wavPath.isEmpty() && options.midiPath.isEmpty())
    {
        problem = "no take given: name a WAV file, a MIDI file with --midi, or both";
        return false;
    }
    if (!options.bpm.has_value())
    {
        problem = "--bpm is required: the tempo the take was played at";
        return false;
    }
    if (options.wavPath.isNotEmpty() && options.sampleRateHz.has_value())
    {
        problem = "--sample-rate is only for a take without WAV file; the WAV file's rate is used";
        return false;
    }
    return true;
}

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// One block, or the whole take when it is shorter; never empty.
int bufferSamplesFor (const Options& options, const Take& take)
{
    return (int)std::max<juce::int64> (1, std::min<juce::int64> (options.blockSize, take.lengthInSamples));
}

bool loadTake (const Options& options, Take& take, juce::String& problem)
{
    if (options.wavPath.isNotEmpty())
    {
        const auto file = fileFromArgument (options.wavPath);
        auto stream = openTakeFile (file, problem);
        if (stream != nullptr)
            take.wav = WavTake::open (std::move (stream), problem);
        if (take.wav == nullptr)
        {
            problem = options.wavPath + ": " + problem;
            return false;
        }
        take.name = file.getFileName();
        take.sampleRateHz = take.wav->getSampleRateHz();
        take.numChannels = take.wav->getNumChannels();
        take.lengthInSamples = take.wav->getLengthInSamples();
    }
    else
    {
        take.name = fileFromArgument (options.midiPath).getFileName() + " (MIDI only)";
        take.sampleRateHz = options.sampleRateHz.value_or (kDefaultMidiOnlySampleRateHz);
    }

    if (options.midiPath.isNotEmpty())
    {
        auto stream = openTakeFile (fileFromArgument (options.midiPath), problem);
        if (stream == nullptr || !readMidiTakeEvents (*stream, take.sampleRateHz, take.midiEvents, problem))
        {
            problem = options.midiPath + ": " + problem;
            return false;
        }
    }

    // Without a recording the take runs on for one second after the last note.
    if (take.wav == nullptr)
    {
        const auto oneSecond = (juce::int64)std::llround (take.sampleRateHz);
        const auto lastSample = take.midiEvents.empty() ? juce::int64 (0) : take.midiEvents.back().sample;
        take.lengthInSamples = lastSample + std::max (oneSecond, juce::int64 (1));
    }

    const auto blockSamples = bufferSamplesFor (options, take);
    if ((juce::int64)blockSamples * take.numChannels > kMaxBlockValues)
    {
        problem = "a block of " + juce::String (blockSamples) + " samples over " + juce::String (take.numChannels) +
                  " channels is too large to hold; choose a smaller --block";
        return false;
    }
    return true;
}

// A host whose transport plays from the take's first sample at one steady tempo.
class SteadyPlayHead : public juce::AudioPlayHead
{
public:
    SteadyPlayHead (double bpmToPlay, double ppqAtFirstSample, double sampleRateHzToUse)
        : bpm (bpmToPlay), startPpq (ppqAtFirstSample), sampleRateHz (sampleRateHzToUse)
    {
    }

    void moveTo (juce::int64 firstSampleOfBlock) { firstSample = firstSampleOfBlock; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (bpm);
        info.setTimeInSamples (firstSample);
        info.setTimeInSeconds ((double)firstSample / sampleRateHz);
        info.setPpqPosition (startPpq + (double)firstSample * bpm / (60.0 * sampleRateHz));
        return info;
    }

private:
    double bpm;
    double startPpq;
    double sampleRateHz;
    juce::int64 firstSample = 0;
};

Reading readReading (const GRTHProcessor& processor)
{
    Reading reading;
    reading.lastOffsetMs = processor.lastOffsetMs.load();
    reading.meanOffsetMs = processor.meanOffsetMs.load();
    reading.spreadMs = processor.spreadMs.load();
    reading.standardErrorMs = processor.standardErrorMs.load();
    reading.measurementCount = processor.measurementCount.load();
    reading.hitsDetected = processor.hitsDetected.load();
    return reading;
}

Reading measureTake (Take& take, const Options& options, std::vector<TraceEntry>& trace)
{
    GRTHProcessor processor;

    if (take.wav != nullptr)
    {
        const auto channels = juce::AudioChannelSet::canonicalChannelSet (take.numChannels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channels);
        layout.outputBuses.add (channels);
        processor.setBusesLayout (layout);
    }

    const auto blockSize = options.blockSize;
    juce::AudioBuffer<float> buffer (take.numChannels, bufferSamplesFor (options, take));
    juce::MidiBuffer midi;

    processor.setRateAndBufferSizeDetails (take.sampleRateHz, blockSize);
    processor.prepareToPlay (take.sampleRateHz, blockSize);
    processor.threshold.store (options.threshold);
    processor.detectMode.store (options.detectMode);
    processor.usageMode.store (options.usageMode);
    processor.gridDivision.store (options.gridDivision);

    SteadyPlayHead playHead (*options.bpm, options.startPpq, take.sampleRateHz);
    processor.setPlayHead (&playHead);

    Reading before;
    size_t nextEvent = 0;
    juce::int64 blockIndex = 0;
    for (juce::int64 firstSample = 0; firstSample < take.lengthInSamples; firstSample += blockSize, ++blockIndex)
    {
        const auto numSamples = (int)std::min<juce::int64> (blockSize, take.lengthInSamples - firstSample);
        buffer.setSize (take.numChannels, numSamples, false, false, true);
        if (take.wav != nullptr)
            take.wav->readBlock (buffer, firstSample, numSamples);
        else
            buffer.clear();

        midi.clear();
        for (; nextEvent < take.midiEvents.size() && take.midiEvents[nextEvent].sample < firstSample + numSamples;
             ++nextEvent)
        {
            const auto& event = take.midiEvents[nextEvent];
            midi.addEvent (event.message, (int)(event.sample - firstSample));
        }

        playHead.moveTo (firstSample);
        processor.processBlock (buffer, midi);

        const auto after = readReading (processor);
        if (options.trace && after != before)
            trace.push_back ({ blockIndex, after });
        before = after;
    }

    processor.setPlayHead (nullptr);
    processor.releaseResources();
    return before;
}

// Seventeen significant digits: every double reads back as exactly the same value.
juce::String exactNumber (double value)
{
    char text[40];
    std::snprintf (text, sizeof (text), "%.17g", value);
    return text;
}

juce::String readingFields (const Reading& reading)
{
    return "\"lastOffsetMs\": " + exactNumber (reading.lastOffsetMs) +
           ", \"meanOffsetMs\": " + exactNumber (reading.meanOffsetMs) +
           ", \"spreadMs\": " + exactNumber (reading.spreadMs) +
           ", \"standardErrorMs\": " + exactNumber (reading.standardErrorMs) +
           ", \"measurementCount\": " + juce::String (reading.measurementCount) +
           ", \"hitsDetected\": " + juce::String (reading.hitsDetected);
}

juce::String readingAsJson (const Reading& reading, const std::vector<TraceEntry>* trace)
{
    auto json = "{\"reading\": {" + readingFields (reading) + "}";
    if (trace != nullptr)
    {
        json << ",\n \"trace\": [";
        for (size_t i = 0; i < trace->size(); ++i)
        {
            const auto& entry = (*trace)[i];
            json << (i == 0 ? "\n  " : ",\n  ") << "{\"block\": " << juce::String (entry.block) << ", "
                 << readingFields (entry.reading) << "}";
        }
        json << (trace->empty() ? "]" : "\n ]");
    }
    return json + "}\n";
}

juce::String formatted (const char* format, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), format, value);
    return text;
}

juce::String offsetText (double ms)
{
    return formatted ("%+.2f ms", ms);
}
juce::String amountText (double ms)
{
    return formatted ("%.2f ms", ms);
}

// With nothing stored the offsets are placeholders, not measurements, so they are not shown as 0.
juce::StringArray readingLines (const Reading& reading)
{
    const bool hasOffsets = reading.measurementCount > 0;
    juce::StringArray lines;
    lines.add ("Hits detected:  " + juce::String (reading.hitsDetected));
    lines.add ("Stored:         " + juce::String (reading.measurementCount) + " of " +
               juce::String (GRTHProcessor::kOffsetCapacity));
    lines.add ("Latest:         " + (hasOffsets ? offsetText (reading.lastOffsetMs) : "none"));
    lines.add ("Average:        " + (hasOffsets ? offsetText (reading.meanOffsetMs) + " \xc2\xb1 " +
                                                      amountText (reading.standardErrorMs) + " (standard error)"
                                                : juce::String ("none")));
    lines.add ("Spread:         " + (hasOffsets ? amountText (reading.spreadMs) : "none"));
    return lines;
}

juce::String traceLine (const TraceEntry& entry)
{
    const auto& reading = entry.reading;
    return "  block " + juce::String (entry.block) + ": hits " + juce::String (reading.hitsDetected) + ", stored " +
           juce::String (reading.measurementCount) + ", latest " + offsetText (reading.lastOffsetMs) + ", average " +
           offsetText (reading.meanOffsetMs) + " \xc2\xb1 " + amountText (reading.standardErrorMs) + ", spread " +
           amountText (reading.spreadMs);
}

juce::String takeLine (const Take& take)
{
    juce::String channels;
    if (take.wav != nullptr)
        channels = juce::String (take.numChannels) + (take.numChannels == 1 ? " channel, " : " channels, ");
    return "Take:           " + take.name + ", " + formatted ("%.6g Hz", take.sampleRateHz) + ", " + channels +
           formatted ("%.3f s", (double)take.lengthInSamples / take.sampleRateHz);
}

juce::String settingsLine (const Options& options)
{
    return "Played at:      " + formatted ("%.6g bpm", *options.bpm) + formatted (" from PPQ %.6g", options.startPpq) +
           ", grid " + choiceText (options.gridDivision, kGridChoices) + ", detect " +
           choiceText (options.detectMode, kDetectChoices) + formatted (", threshold %.6g", options.threshold) +
           ", usage " + choiceText (options.usageMode, kUsageChoices);
}

// What the window would say about this reading, in the words of its panel; empty when nothing was hit.
juce::String adviceLine (const Reading& reading, int usageMode, double sampleRateHz)
{
    ReadingPanel::Reading shown;
    shown.lastOffsetMs = reading.lastOffsetMs;
    shown.meanOffsetMs = reading.meanOffsetMs;
    shown.standardErrorMs = reading.standardErrorMs;
    shown.count = reading.measurementCount;
    shown.measuring = true;
    shown.usageMode = usageMode;
    shown.hitsDetected = reading.hitsDetected;

    switch (ReadingPanel::chooseScreen (shown))
    {
        case ReadingPanel::Screen::progress:
            return ReadingPanel::progressText (shown.count);
        case ReadingPanel::Screen::onGrid:
            return ReadingPanel::kOnGridText;
        case ReadingPanel::Screen::advice:
        {
            const auto advice = ReadingPanel::adviceText (shown.meanOffsetMs, usageMode, sampleRateHz);
            if (ReadingPanel::showsSettlingHint (shown))
                return advice + " (" + ReadingPanel::kSettlingHintText + ")";
            return advice;
        }
        case ReadingPanel::Screen::offGridWarning:
            return ReadingPanel::offGridWarningText (shown.hitsDetected) + " " + ReadingPanel::kOffGridHintText;
        case ReadingPanel::Screen::transportPrompt:
        case ReadingPanel::Screen::inputPrompt:
            break;
    }
    return {};
}

juce::String readingAsText (const Take& take, const Options& options, const Reading& reading,
                            const std::vector<TraceEntry>& trace)
{
    juce::StringArray lines;
    lines.add (takeLine (take));
    lines.add (settingsLine (options));
    if (options.trace)
    {
        lines.add ("Changes:        " + juce::String ((int)trace.size()) + " blocks");
        for (const auto& entry : trace)
            lines.add (traceLine (entry));
    }
    lines.addArray (readingLines (reading));
    const auto advice = adviceLine (reading, options.usageMode, take.sampleRateHz);
    if (advice.isNotEmpty())
        lines.add ("Advice:         " + advice);
    return lines.joinIntoString ("\n") + "\n";
}

int fail (const juce::String& problem)
{
    std::cerr << kToolName << ": " << problem.toStdString() << std::endl;
    return 1;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;
    juce::String problem;
    if (!parseOptions (args, options, problem))
        return fail (problem);
    if (options.help)
    {
        std::cout << kUsage;
        return 0;
    }

    Take take;
    if (!loadTake (options, take, problem))
        return fail (problem);

    std::vector<TraceEntry> trace;
    const auto reading = measureTake (take, options, trace);

    const auto output = options.json ? readingAsJson (reading, options.trace ? &trace : nullptr)
                                     : readingAsText (take, options, reading, trace);
    std::cout << output.toStdString() << std::flush;
    return std::cout.good() ? 0 : 1;
}
