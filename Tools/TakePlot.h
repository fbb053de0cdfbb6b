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

constexpr int kPlotWidth = 1200;
constexpr int kPlotHeight = 600;

juce::Image drawTakePlot (const PlotFacts& facts);

// Writes the picture as a PNG file, whole; false, with the problem set, when it cannot.
bool writePlot (const juce::Image& image, const juce::String& path, juce::String& problem);

// A round step for about this many ticks over the range: 1, 2 or 5 times a power of ten.
double niceStep (double range, int ticks);
