#pragma once

#include "Settings.h"

#include <juce_core/juce_core.h>

#include <optional>

// What the user asked gridtruth-measure for on its command line.
struct MeasureOptions
{
    juce::String takePath; // a recording; "-" is standard input
    juce::String midiPath;
    std::optional<double> bpm; // without it the MIDI file's tempo map plays the take
    double startPpq = 0.0;
    GridDivision gridDivision = Settings::kDefaultGridDivision;
    DetectMode detectMode = Settings::kDefaultDetectMode;
    float threshold = Settings::kDefaultThreshold;
    int blockSize = 512;
    Usage usage = Settings::kDefaultUsage;
    std::optional<double> sampleRateHz;
    std::optional<int> midiChannel; // 1 to 16: only that channel's notes are played
    bool json = false;
    juce::String csvPath; // where the hits go as CSV; "-" is standard output, instead of the report
    bool trace = false;
    bool hits = false;
    juce::String plotPath;

    bool csvToStandardOutput() const { return csvPath == "-"; }
};

// The exit statuses, as --help and docs/MEASURE-TOOL.md document them.
constexpr int kExitReading = 0;
constexpr int kExitError = 1;
constexpr int kExitNoReading = 3;

// The ranges a real session can have.
constexpr double kLowestSampleRateHz = 8000.0;
constexpr double kSlowestBpm = 1.0;
constexpr double kFastestBpm = 999.0;
constexpr double kFurthestStartPpq = 1.0e6;
constexpr int kLargestBlock = 65536;
// The threshold's range as typed: decimal, so that "0.01" itself is accepted and named as such.
constexpr double kLowestThreshold = 0.01;
constexpr double kHighestThreshold = 1.0;
static_assert ((float)kLowestThreshold == Settings::kMinThreshold &&
               (float)kHighestThreshold == Settings::kMaxThreshold);

struct ParsedCommandLine
{
    enum class Action
    {
        measure,
        showHelp,
        showVersion,
        refuse
    };
    Action action = Action::refuse;
    MeasureOptions options;
    juce::String problem; // one line, for Action::refuse
};

ParsedCommandLine parseMeasureCommandLine (const juce::StringArray& args);

juce::String measureHelpText();
juce::String measureVersionText();

// Decimal numbers only ("120", "-0.5", "1e3"): no hexadecimal, no "inf" or "nan", nothing after.
std::optional<double> parseDecimal (const juce::String& text);
