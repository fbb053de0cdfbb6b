#include "TakePlot.h"

#include "OutputFile.h"
#include "ReadingPanel.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Rectangle<int> kPlotArea { 90, 92, 860, 440 };
const juce::Rectangle<int> kHistogramArea { 990, 92, 180, 440 };
constexpr float kDotRadius = 4.0f;
const juce::Colour kInk { 0xff202020 };
const juce::Colour kFaintInk { 0xff8a8a8a };
const juce::Colour kOutsideShade { 0xffececec };
const juce::Colour kReadingBand { 0x40000000 };
constexpr double kNarrowestRangeMs = 5.0;

// Maps offsets (ms, late above) and times (s) into the plot area.
struct Axes
{
    double rangeMs;
    double lengthSeconds;

    float yFor (double ms) const
    {
        const auto clamped = juce::jlimit (-rangeMs, rangeMs, ms);
        return (float)(kPlotArea.getCentreY() - clamped / rangeMs * kPlotArea.getHeight() / 2.0);
    }
    float xFor (double seconds) const
    {
        return (float)(kPlotArea.getX() + seconds / lengthSeconds * kPlotArea.getWidth());
    }
};

bool isStoredInTake (const LoggedHit& hit)
{
    return hit.fate == HitFate::stored || hit.fate == HitFate::droppedLater;
}

juce::String numberText (double value, double step)
{
    const int decimals = step >= 1.0 ? 0 : (int)std::ceil (-std::log10 (step) - 1e-9);
    return juce::String (value, decimals);
}

// Close enough around the hits to tell them apart, wide enough to hold them all; the acceptance
// window is shown when the hits come near it.
double chartRangeMs (const PlotFacts& facts)
{
    double furthestMs = facts.hasReading ? std::abs (facts.readingMeanMs) + facts.readingStandardErrorMs : 0.0;
    for (const auto& hit : *facts.hits)
        if (std::isfinite (hit.offsetMs))
            furthestMs = std::max (furthestMs, std::abs (hit.offsetMs));
    const auto step = niceStep (furthestMs * 1.25, 4);
    const auto range = std::max (kNarrowestRangeMs, std::ceil (furthestMs * 1.25 / step) * step);
    return std::min (range, facts.acceptanceWindowMs * 1.1);
}

void drawAxes (juce::Graphics& g, const Axes& axes)
{
    g.setFont (13.0f);
    const auto stepMs = niceStep (axes.rangeMs, 8);
    for (double ms = -std::floor (axes.rangeMs / stepMs) * stepMs; ms <= axes.rangeMs + 1e-9; ms += stepMs)
    {
        const auto y = axes.yFor (ms);
        g.setColour (kOutsideShade.darker (0.05f));
        g.drawHorizontalLine ((int)y, (float)kPlotArea.getX(), (float)kPlotArea.getRight());
        g.setColour (kInk);
        g.drawText ((ms > 0 ? "+" : "") + numberText (ms, stepMs), kPlotArea.getX() - 60, (int)y - 8, 52, 16,
                    juce::Justification::centredRight);
    }

    const auto stepSeconds = niceStep (axes.lengthSeconds, 10);
    for (double s = 0.0; s <= axes.lengthSeconds + 1e-9; s += stepSeconds)
    {
        const auto x = axes.xFor (s);
        g.setColour (kInk);
        g.drawVerticalLine ((int)x, (float)kPlotArea.getBottom(), (float)kPlotArea.getBottom() + 5.0f);
        g.drawText (numberText (s, stepSeconds), (int)x - 40, kPlotArea.getBottom() + 6, 80, 16,
                    juce::Justification::centred);
    }

    g.drawText ("time in the take (s)", kPlotArea.getX(), kPlotArea.getBottom() + 26, kPlotArea.getWidth(), 18,
                juce::Justification::centred);
    g.saveState();
    g.addTransform (
        juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 18.0f, (float)kPlotArea.getCentreY()));
    g.drawText ("offset from the grid (ms), late above", 18 - 200, kPlotArea.getCentreY() - 9, 400, 18,
                juce::Justification::centred);
    g.restoreState();
    g.drawRect (kPlotArea);
}

void drawWindowAndReading (juce::Graphics& g, const Axes& axes, const PlotFacts& facts)
{
    const auto window = facts.acceptanceWindowMs;
    const auto top = axes.yFor (window);
    const auto bottom = axes.yFor (-window);
    const bool windowShows = window < axes.rangeMs;
    g.setColour (kOutsideShade);
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom ((float)kPlotArea.getX(), (float)kPlotArea.getY(),
                                                            (float)kPlotArea.getRight(), top));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom ((float)kPlotArea.getX(), bottom,
                                                            (float)kPlotArea.getRight(), (float)kPlotArea.getBottom()));

    const float dashes[] = { 6.0f, 4.0f };
    g.setColour (kFaintInk);
    if (windowShows)
        for (const auto y : { top, bottom })
            g.drawDashedLine ({ (float)kPlotArea.getX(), y, (float)kPlotArea.getRight(), y }, dashes, 2, 1.5f);
    g.setFont (12.0f);
    g.drawText ("acceptance window " + juce::String::fromUTF8 ("\xc2\xb1") + juce::String (window, 1) + " ms" +
                    (windowShows ? "" : ", beyond the chart"),
                kPlotArea.getX() + 6, windowShows ? (int)top - 17 : kPlotArea.getY() + 2, 300, 15,
                juce::Justification::left);

    g.setColour (kInk);
    g.drawHorizontalLine ((int)axes.yFor (0.0), (float)kPlotArea.getX(), (float)kPlotArea.getRight());
    g.drawText ("grid line", kPlotArea.getX() + 6, (int)axes.yFor (0.0) + 2, 64, 15, juce::Justification::left);

    if (!facts.hasReading)
        return;
    const auto mean = facts.readingMeanMs;
    const auto error = std::max (facts.readingStandardErrorMs, 0.0);
    const auto bandTop = axes.yFor (mean + error);
    const auto bandBottom = axes.yFor (mean - error);
    g.setColour (kReadingBand);
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (
        (float)kPlotArea.getX(), bandTop, (float)kPlotArea.getRight(), std::max (bandBottom, bandTop + 1.0f)));
    g.setColour (kInk);
    g.drawLine ((float)kPlotArea.getX(), axes.yFor (mean), (float)kPlotArea.getRight(), axes.yFor (mean), 2.0f);
    g.drawText ("reading " + juce::String (mean >= 0.0 ? "+" : "") + juce::String (mean, 2) + " ms " +
                    juce::String::fromUTF8 ("\xc2\xb1 ") + juce::String (error, 2) + " ms",
                kPlotArea.getRight() - 300, (int)bandTop - 17, 294, 15, juce::Justification::right);
}

// Stored hits filled, the rest hollow; each outlined in ink so that grey print keeps them apart.
void drawHits (juce::Graphics& g, const Axes& axes, const PlotFacts& facts)
{
    for (const auto& hit : *facts.hits)
    {
        if (!std::isfinite (hit.offsetMs))
            continue;
        const auto centre =
            juce::Point<float> (axes.xFor ((double)hit.sample / facts.sampleRateHz), axes.yFor (hit.offsetMs));
        const auto dot = juce::Rectangle<float> (2.0f * kDotRadius, 2.0f * kDotRadius).withCentre (centre);
        const auto colour = ReadingPanel::valueColour (hit.offsetMs);
        if (isStoredInTake (hit))
        {
            g.setColour (colour);
            g.fillEllipse (dot);
            g.setColour (kInk);
            g.drawEllipse (dot, 1.0f);
        }
        else
        {
            g.setColour (colour.darker (0.3f));
            g.drawEllipse (dot, 1.5f);
        }
    }
}

void drawHistogram (juce::Graphics& g, const Axes& axes, const PlotFacts& facts)
{
    const auto binMs = niceStep (axes.rangeMs, 24);
    const int bins = (int)std::ceil (2.0 * axes.rangeMs / binMs);
    std::vector<int> stored ((size_t)bins, 0), others ((size_t)bins, 0);
    for (const auto& hit : *facts.hits)
    {
        if (!std::isfinite (hit.offsetMs))
            continue;
        const auto ms = juce::jlimit (-axes.rangeMs, axes.rangeMs - 1e-9, hit.offsetMs);
        const auto bin = juce::jlimit (0, bins - 1, (int)std::floor ((ms + axes.rangeMs) / binMs));
        ++(isStoredInTake (hit) ? stored : others)[(size_t)bin];
    }
    int most = 1;
    for (int i = 0; i < bins; ++i)
        most = std::max (most, stored[(size_t)i] + others[(size_t)i]);

    const auto scale = (float)kHistogramArea.getWidth() / (float)most;
    for (int i = 0; i < bins; ++i)
    {
        const auto low = -axes.rangeMs + i * binMs;
        const auto top = axes.yFor (low + binMs);
        const auto height = std::max (1.0f, axes.yFor (low) - top - 1.0f);
        const auto storedWidth = scale * (float)stored[(size_t)i];
        const auto allWidth = scale * (float)(stored[(size_t)i] + others[(size_t)i]);
        const auto middle = low + binMs / 2.0;
        g.setColour (ReadingPanel::valueColour (middle));
        g.fillRect ((float)kHistogramArea.getX(), top, storedWidth, height);
        if (allWidth > storedWidth)
        {
            g.setColour (kInk);
            g.drawRect ((float)kHistogramArea.getX() + storedWidth, top, allWidth - storedWidth, height, 1.0f);
        }
    }
    g.setColour (kInk);
    g.drawVerticalLine (kHistogramArea.getX(), (float)kHistogramArea.getY(), (float)kHistogramArea.getBottom());
    g.setFont (13.0f);
    g.drawText ("hits per " + juce::String (binMs, binMs >= 1.0 ? 0 : 1) + " ms", kHistogramArea.getX(),
                kHistogramArea.getBottom() + 6, kHistogramArea.getWidth(), 16, juce::Justification::centred);
}

void drawLegend (juce::Graphics& g)
{
    const auto y = (float)kPlotHeight - 22.0f;
    const auto dot = [&] (float x, bool filled)
    {
        const auto area = juce::Rectangle<float> (2.0f * kDotRadius, 2.0f * kDotRadius).withCentre ({ x, y });
        g.setColour (kFaintInk);
        if (filled)
            g.fillEllipse (area);
        g.setColour (kInk);
        g.drawEllipse (area, filled ? 1.0f : 1.5f);
    };
    g.setFont (13.0f);
    dot (96.0f, true);
    g.drawText ("stored", 106, (int)y - 8, 60, 16, juce::Justification::left);
    dot (170.0f, false);
    g.drawText ("held off or outside the acceptance window", 180, (int)y - 8, 300, 16, juce::Justification::left);
    g.setColour (kReadingBand);
    g.fillRect (470.0f, y - 5.0f, 26.0f, 10.0f);
    g.setColour (kInk);
    g.drawLine (470.0f, y, 496.0f, y, 2.0f);
    g.drawText (juce::String::fromUTF8 ("reading \xc2\xb1 standard error (last 64 stored)"), 504, (int)y - 8, 320, 16,
                juce::Justification::left);
    g.drawText ("blue early, red late", 840, (int)y - 8, 150, 16, juce::Justification::left);
}
} // namespace

double niceStep (double range, int ticks)
{
    const double raw = std::max (range, 1e-9) / ticks;
    const double power = std::pow (10.0, std::floor (std::log10 (raw)));
    for (const double factor : { 1.0, 2.0, 5.0 })
        if (raw <= factor * power)
            return factor * power;
    return 10.0 * power;
}

juce::Image drawTakePlot (const PlotFacts& facts)
{
    juce::Image image (juce::Image::RGB, kPlotWidth, kPlotHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    const Axes axes { chartRangeMs (facts), std::max ((double)facts.lengthInSamples / facts.sampleRateHz, 1e-3) };

    g.setColour (kInk);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawText (facts.title, 20, 12, kPlotWidth - 40, 26, juce::Justification::left);
    g.setFont (16.0f);
    g.drawText (facts.subtitle, 20, 44, kPlotWidth - 40, 22, juce::Justification::left);

    drawWindowAndReading (g, axes, facts);
    drawAxes (g, axes);
    drawHits (g, axes, facts);
    drawHistogram (g, axes, facts);
    drawLegend (g);
    return image;
}

bool writePlot (const juce::Image& image, const juce::String& path, juce::String& problem)
{
    juce::MemoryOutputStream png;
    if (!juce::PNGImageFormat().writeImageToStream (image, png))
    {
        problem = "cannot draw the plot";
        return false;
    }
    return writeFileWhole (path, png.getData(), png.getDataSize(), problem);
}
