#pragma once

#include "HitLog.h"

#include <juce_graphics/juce_graphics.h>

// A picture of a take for a musician to read at a glance: every hit's offset against its time,
// the reading with its standard error, the acceptance window, and a histogram of the offsets.
struct PlotFacts
{
    juce::String title;    // the file name, tempo and grid
    juce::String subtitle; // the advice line
    double sampleRateHz = 48000.0;
    juce::int64 lengthInSamples = 0;
    const std::vector<LoggedHit>* hits = nullptr;
    bool hasReading = false;
    double readingMeanMs = 0.0;
    double readingStandardErrorMs = 0.0;
    double acceptanceWindowMs = 50.0;
};

// How a hit is marked: what became of it in the shape, early or late in the colour.
enum class PlotMark
{
    filledDot,    // stored
    hollowDot,    // held off
    hollowSquare, // outside the acceptance window
    cross,        // a crossing that never rose: no hit
};

PlotMark markFor (HitFate fate);

// What the legend explains, in the order it shows them: the marks the take has, the three colours,
// the lines and bands drawn, and the edge marks when hits lie beyond the chart.
enum class LegendItem
{
    stored,
    heldOff,
    outsideWindow,
    noRise,
    early,
    onTime,
    late,
    reading,
    acceptanceWindow,
    beyondChart,
};

struct BeyondChart
{
    int above = 0; // later than the top of the chart
    int below = 0; // earlier than its bottom
};

// Hits further from the grid than the chart reaches, which the chart marks at its edges.
BeyondChart hitsBeyondChart (const std::vector<LoggedHit>& hits, double rangeMs);

// The offsets the chart spans, plus and minus: close around the hits, never past the acceptance
// window by more than a tenth.
double chartRangeMs (const PlotFacts& facts);

std::vector<LegendItem> legendItems (const PlotFacts& facts, double rangeMs);
juce::String legendText (LegendItem item);

constexpr int kPlotWidth = 1200;
constexpr int kPlotHeight = 600;

juce::Image drawTakePlot (const PlotFacts& facts);

// Writes the picture as a PNG file, whole; false, with the problem set, when it cannot.
bool writePlot (const juce::Image& image, const juce::String& path, juce::String& problem);

// The histogram bar, from 0 at -rangeMs, of bars barMs wide, that counts the offset; one beyond the
// chart counts in the bar at its edge.
int histogramBarFor (double offsetMs, double rangeMs, double barMs, int bars);

// A round step for about this many ticks over the range: 1, 2 or 5 times a power of ten.
double niceStep (double range, int ticks);
