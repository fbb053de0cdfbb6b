// The picture of a take: every mark and colour it draws is in its legend, hits beyond the chart are
// counted at its edges, and the reading stays visible over any number of hits.
#include "TakePlot.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
LoggedHit hitAt (double offsetMs, HitFate fate = HitFate::stored)
{
    return { 48000, 2.0, offsetMs, fate, 0 };
}

PlotFacts factsFor (const std::vector<LoggedHit>& hits, bool hasReading)
{
    PlotFacts facts;
    facts.hits = &hits;
    facts.lengthInSamples = 10 * 48000;
    facts.hasReading = hasReading;
    facts.readingMeanMs = 5.0;
    facts.readingStandardErrorMs = 0.5;
    facts.acceptanceWindowMs = 50.0;
    return facts;
}
} // namespace

TEST (PlotLegend, EveryMarkOfAHitsFate)
{
    EXPECT_EQ (markFor (HitFate::stored), PlotMark::filledDot);
    EXPECT_EQ (markFor (HitFate::droppedLater), PlotMark::filledDot);
    EXPECT_EQ (markFor (HitFate::heldOff), PlotMark::hollowDot);
    EXPECT_EQ (markFor (HitFate::outsideWindow), PlotMark::hollowSquare);
    EXPECT_EQ (markFor (HitFate::noRise), PlotMark::cross);
}

TEST (PlotLegend, ExplainsWhatThePictureShows)
{
    using L = LegendItem;
    struct Row
    {
        const char* name;
        std::vector<LoggedHit> hits;
        bool hasReading;
        double rangeMs;
        std::vector<LegendItem> items;
    };
    const Row rows[] = {
        { "NoHits", {}, false, 5.0, { L::early, L::onTime, L::late } },
        { "StoredWithAReading",
          { hitAt (4.0), hitAt (6.0, HitFate::droppedLater) },
          true,
          10.0,
          { L::stored, L::early, L::onTime, L::late, L::reading } },
        { "EveryFateTheWindowAndTheEdge",
          { hitAt (-3.0, HitFate::noRise), hitAt (4.0), hitAt (40.0, HitFate::heldOff),
            hitAt (52.0, HitFate::outsideWindow), hitAt (-70.0, HitFate::outsideWindow) },
          true,
          55.0,
          { L::stored, L::heldOff, L::outsideWindow, L::noRise, L::early, L::onTime, L::late, L::reading,
            L::acceptanceWindow, L::beyondChart } },
        // A mark drawn only beyond the chart is an edge mark, not its own.
        { "OnlyBeyondTheChart",
          { hitAt (4.0), hitAt (70.0, HitFate::outsideWindow) },
          true,
          10.0,
          { L::stored, L::early, L::onTime, L::late, L::reading, L::beyondChart } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (legendItems (factsFor (row.hits, row.hasReading), row.rangeMs), row.items);
        for (const auto item : row.items)
            EXPECT_TRUE (legendText (item).isNotEmpty());
    }
}

TEST (PlotLegend, CountsHitsBeyondEachEdge)
{
    const std::vector<LoggedHit> hits {
        hitAt (10.0),  hitAt (10.5),  hitAt (-10.5),
        hitAt (-30.0), hitAt (-10.0), hitAt (std::numeric_limits<double>::quiet_NaN())
    };
    const auto beyond = hitsBeyondChart (hits, 10.0);
    EXPECT_EQ (beyond.above, 1);
    EXPECT_EQ (beyond.below, 2);
}

// Hits right on the reading, about ten pixels apart: its line still runs the whole width of the chart.
TEST (PlotLegend, TheReadingIsDrawnOverTheHits)
{
    std::vector<LoggedHit> hits;
    for (int i = 0; i < 86; ++i)
        hits.push_back ({ (juce::int64)i * 5580, 0.0, 5.0, HitFate::stored, i });
    auto facts = factsFor (hits, true);
    facts.readingStandardErrorMs = 0.0;
    const auto image = drawTakePlot (facts);

    const auto isInk = [] (juce::Colour c) { return c.getRed() < 60 && c.getGreen() < 60 && c.getBlue() < 60; };
    int bestRowInk = 0;
    for (int y = 100; y < 500; ++y)
    {
        int ink = 0;
        for (int x = 100; x < 700; ++x)
            ink += isInk (image.getPixelAt (x, y)) ? 1 : 0;
        bestRowInk = std::max (bestRowInk, ink);
    }
    EXPECT_GT (bestRowInk, 590);
}

// Offsets that print as one value share one bar, even where sums of a long take leave them a last
// bit either side of a bar's edge; beyond the chart they count at its edge.
TEST (PlotLegend, EqualOffsetsShareAHistogramBar)
{
    constexpr double rangeMs = 25.0;
    constexpr double barMs = 2.5;
    constexpr int bars = 20;
    const int fiveMs = histogramBarFor (5.0, rangeMs, barMs, bars);
    EXPECT_EQ (fiveMs, 12);
    double sum = 0.0;
    for (int i = 0; i < 7199; ++i)
    {
        sum += 0.1; // each sum's last bits differ from the exact tenth
        const auto offset = 5.0 + (sum - 0.1 * (i + 1));
        ASSERT_EQ (histogramBarFor (offset, rangeMs, barMs, bars), fiveMs) << i << " " << offset;
    }
    struct Row
    {
        double offsetMs;
        int bar;
    };
    const Row rows[] = { { -25.0, 0 }, { -24.9999, 0 }, { 4.9994, 11 }, { 7.4994, 12 }, { 7.4999, 13 },
                         { 7.5, 13 },  { 24.9999, 19 }, { 25.0, 19 },   { 80.0, 19 },   { -80.0, 0 } };
    for (const auto& row : rows)
        EXPECT_EQ (histogramBarFor (row.offsetMs, rangeMs, barMs, bars), row.bar) << row.offsetMs;
}
