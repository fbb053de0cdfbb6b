/*
 * Draws a take as a picture in memory and writes it out as a PNG. drawTakePlot first settles one
 * range in milliseconds with chartRangeMs, and the axes, hits, histogram and legend all work from
 * it, so a hit marked at the edge, its count beside the chart and its legend entry agree. The
 * layers are painted back to front, so the order of the draw calls decides what stays visible.
 * PlotFacts::hits must point to a list, even an empty one, and the sample rate and acceptance
 * window must be above zero, since positions are divided by values taken from them.
 */
#include "TakePlot.h"

#include "OutputFile.h"
#include "ReadingPanel.h"

#include <algorithm>
#include <cmath>

namespace
{
// The plot and the histogram share the same top and height, which lets Axes::yFor place the bars
// of the one level with the dots of the other.
const juce::Rectangle<int> kPlotArea { 90, 92, 860, 420 };
const juce::Rectangle<int> kHistogramArea { 990, 92, 180, 420 };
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

    // Later hits get smaller y values, as y grows downwards. With a range of 20 ms, +10 ms lies
    // half way from the centre at 302 to the top at 92, so at 197. Values beyond the range land on
    // the edge, which drawWindow and the histogram's outermost bar rely on.
    float yFor (double ms) const
    {
        const auto clamped = juce::jlimit (-rangeMs, rangeMs, ms);
        return (float)(kPlotArea.getCentreY() - clamped / rangeMs * kPlotArea.getHeight() / 2.0);
    }
    // Not held to the plot as yFor is: 30 s of a 60 s take gives 90 + 430 = 520, and a time past
    // the length would fall right of the plot.
    float xFor (double seconds) const
    {
        return (float)(kPlotArea.getX() + seconds / lengthSeconds * kPlotArea.getWidth());
    }
};

// A hit dropped later was stored at first, so it counts here as stored, just as markFor gives it
// the same filled dot.
bool isStoredInTake (const LoggedHit& hit)
{
    return hit.fate == HitFate::stored || hit.fate == HitFate::droppedLater;
}

juce::String numberText (double value, double step)
{
    // Just enough decimals to tell neighbouring ticks apart: a step of 0.5 or 0.1 needs one, 0.05
    // needs two. The small subtraction keeps a power of ten such as 0.1 from being rounded up to
    // one decimal too many.
    const int decimals = step >= 1.0 ? 0 : (int)std::ceil (-std::log10 (step) - 1e-9);
    return juce::String (value, decimals);
}

void drawAxes (juce::Graphics& g, const Axes& axes)
{
    g.setFont (13.0f);
    const auto stepMs = niceStep (axes.rangeMs, 8);
    // Starts at the lowest whole multiple of the step inside the range, so that zero is among the
    // ticks: a range of 22 ms with a step of 5 runs from -20 to +20. The tiny allowance keeps the
    // last tick when the repeated additions overshoot slightly.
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
    // A quarter turn anticlockwise about the point (18, centre of the plot). The text box below is
    // centred on that same point, so it turns in place and reads upwards along the left side. The
    // saved state ends the turn before the frame is drawn.
    g.addTransform (
        juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 18.0f, (float)kPlotArea.getCentreY()));
    g.drawText ("offset from the grid (ms), late above", 18 - 200, kPlotArea.getCentreY() - 9, 400, 18,
                juce::Justification::centred);
    g.restoreState();
    g.drawRect (kPlotArea);
}

void drawWindow (juce::Graphics& g, const Axes& axes, const PlotFacts& facts)
{
    const auto window = facts.acceptanceWindowMs;
    const auto top = axes.yFor (window);
    const auto bottom = axes.yFor (-window);
    // When the window is as wide as the chart or wider, yFor holds both limits at the edges, so
    // the two shaded strips have no height; the dashed lines are left out as well and the label
    // says why.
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
    // The two escaped bytes are the plus-minus sign in UTF-8. With the chart at its widest, 1.1
    // times the window, the upper line lies at about 111 and the label's top at 94, still inside
    // the plot.
    g.drawText ("acceptance window " + juce::String::fromUTF8 ("\xc2\xb1") + juce::String (window, 1) + " ms" +
                    (windowShows ? "" : ", beyond the chart"),
                kPlotArea.getX() + 6, windowShows ? (int)top - 17 : kPlotArea.getY() + 2, 300, 15,
                juce::Justification::left);

    g.setColour (kInk);
    g.drawHorizontalLine ((int)axes.yFor (0.0), (float)kPlotArea.getX(), (float)kPlotArea.getRight());
    g.drawText ("grid line", kPlotArea.getX() + 6, (int)axes.yFor (0.0) + 2, 64, 15, juce::Justification::left);
}

// Drawn after the hits, so a take of many hits never hides the reading; its label sits on white.
void drawReading (juce::Graphics& g, const Axes& axes, const PlotFacts& facts)
{
    if (!facts.hasReading)
        return;
    const auto mean = facts.readingMeanMs;
    // A negative standard error is taken as zero, so the band cannot turn upside down.
    const auto error = std::max (facts.readingStandardErrorMs, 0.0);
    const auto bandTop = axes.yFor (mean + error);
    const auto bandBottom = axes.yFor (mean - error);
    g.setColour (kReadingBand);
    // At least one pixel high, so a very small error still leaves a visible band.
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (
        (float)kPlotArea.getX(), bandTop, (float)kPlotArea.getRight(), std::max (bandBottom, bandTop + 1.0f)));
    g.setColour (kInk);
    g.drawLine ((float)kPlotArea.getX(), axes.yFor (mean), (float)kPlotArea.getRight(), axes.yFor (mean), 2.0f);

    g.setFont (12.0f);
    const auto label = "reading " + juce::String (mean >= 0.0 ? "+" : "") + juce::String (mean, 2) + " ms " +
                       juce::String::fromUTF8 ("\xc2\xb1 ") + juce::String (error, 2) + " ms";
    // Measured in the current font, so the font has to be set before this.
    const auto width = g.getCurrentFont().getStringWidth (label) + 8;
    // Sits just above the band, but is pushed down to stay inside the plot when the band is near
    // the top.
    const auto labelTop = juce::jmax (kPlotArea.getY() + 1, (int)bandTop - 17);
    const juce::Rectangle<int> area (kPlotArea.getRight() - width - 6, labelTop, width, 15);
    g.setColour (juce::Colours::white.withAlpha (0.9f));
    g.fillRect (area);
    g.setColour (kInk);
    g.drawText (label, area, juce::Justification::centred);
}

void drawMark (juce::Graphics& g, PlotMark mark, juce::Point<float> centre, juce::Colour colour)
{
    // Each shape is drawn in the same 8 by 8 pixel box, so no fate looks heavier for its size
    // alone.
    const auto area = juce::Rectangle<float> (2.0f * kDotRadius, 2.0f * kDotRadius).withCentre (centre);
    switch (mark)
    {
        case PlotMark::filledDot:
            g.setColour (colour);
            g.fillEllipse (area);
            g.setColour (kInk);
            g.drawEllipse (area, 1.0f);
            return;
        case PlotMark::hollowDot:
            g.setColour (colour.darker (0.3f));
            g.drawEllipse (area, 1.5f);
            return;
        case PlotMark::hollowSquare:
            g.setColour (colour.darker (0.3f));
            g.drawRect (area, 1.5f);
            return;
        case PlotMark::cross:
            g.setColour (colour.darker (0.3f));
            g.drawLine ({ area.getTopLeft(), area.getBottomRight() }, 1.5f);
            g.drawLine ({ area.getBottomLeft(), area.getTopRight() }, 1.5f);
            return;
    }
}

// A triangle at the chart's edge, pointing the way the hit lies beyond it.
void drawEdgeMark (juce::Graphics& g, float x, float edgeY, bool above, juce::Colour colour)
{
    // The tip is one pixel inside the edge and the base eight further in, so the triangle lies
    // within the chart and points outwards.
    const auto tip = above ? edgeY + 1.0f : edgeY - 1.0f;
    const auto base = above ? tip + 8.0f : tip - 8.0f;
    juce::Path triangle;
    triangle.addTriangle (x, tip, x - 5.0f, base, x + 5.0f, base);
    g.setColour (colour);
    g.fillPath (triangle);
    g.setColour (kInk);
    g.strokePath (triangle, juce::PathStrokeType (1.0f));
}

void drawHits (juce::Graphics& g, const Axes& axes, const PlotFacts& facts)
{
    for (const auto& hit : *facts.hits)
    {
        // An offset that is infinite or not a number has no place on the chart; the range, the
        // counts, the legend and the histogram pass over it too.
        if (!std::isfinite (hit.offsetMs))
            continue;
        const auto x = axes.xFor ((double)hit.sample / facts.sampleRateHz);
        const auto colour = ReadingPanel::valueColour (hit.offsetMs);
        // The same comparison as in hitsBeyondChart, so the triangles drawn match the numbers
        // written. A hit exactly at the range is still drawn as its own mark.
        if (std::abs (hit.offsetMs) > axes.rangeMs)
            drawEdgeMark (g, x, hit.offsetMs > 0.0 ? (float)kPlotArea.getY() : (float)kPlotArea.getBottom(),
                          hit.offsetMs > 0.0, colour);
        else
            drawMark (g, markFor (hit.fate), { x, axes.yFor (hit.offsetMs) }, colour);
    }

    const auto beyond = hitsBeyondChart (*facts.hits, axes.rangeMs);
    g.setFont (12.0f);
    g.setColour (kInk);
    const auto rangeText = juce::String (axes.rangeMs, 1) + " ms";
    // Above the chart for the top edge; inside its bottom right corner for the bottom one.
    if (beyond.above > 0)
        g.drawText (juce::String (beyond.above) + " beyond the top: later than +" + rangeText,
                    kPlotArea.getRight() - 400, kPlotArea.getY() - 17, 400, 15, juce::Justification::right);
    if (beyond.below > 0)
        g.drawText (juce::String (beyond.below) + " beyond the bottom: earlier than -" + rangeText,
                    kPlotArea.getRight() - 406, kPlotArea.getBottom() - 28, 400, 15, juce::Justification::right);
}

} // namespace

int histogramBarFor (double offsetMs, double rangeMs, double barMs, int bars)
{
    // Offsets that print alike (to the microsecond) are one value, whatever the last bits of their
    // sums: on a bar's edge they would otherwise fall either side of it.
    const auto printed = std::round (offsetMs * 1000.0) / 1000.0;
    const auto steps = (juce::jlimit (-rangeMs, rangeMs, printed) + rangeMs) / barMs;
    // With a range of 20 ms and 40 bars of 1 ms, an offset of 3.2 gives 23.2 and so bar 23. An
    // offset of 20 or more gives 40, one past the end, and is held to bar 39. The tiny allowance
    // keeps a division that comes out just under a whole number from falling one bar low.
    return juce::jlimit (0, bars - 1, (int)std::floor (steps + 1e-9));
}

namespace
{
void drawHistogram (juce::Graphics& g, const Axes& axes, const PlotFacts& facts)
{
    const auto binMs = niceStep (axes.rangeMs, 24);
    // Rounded up so the bars cover the whole range. At a range of 27.5 ms and bars of 2 ms, 27.5
    // becomes 28 bars; the last runs from 26.5 to 28.5, and yFor cuts its top off at the chart's
    // edge.
    const int bins = (int)std::ceil (2.0 * axes.rangeMs / binMs);
    std::vector<int> stored ((size_t)bins, 0), others ((size_t)bins, 0);
    for (const auto& hit : *facts.hits)
    {
        if (!std::isfinite (hit.offsetMs))
            continue;
        // Hits beyond the chart are counted as well, in the outermost bars, so the bars add up to
        // all hits with a finite offset.
        ++(isStoredInTake (hit) ? stored : others)[(size_t)histogramBarFor (hit.offsetMs, axes.rangeMs, binMs, bins)];
    }
    // Starts at one so that a take without hits does not divide by zero in the scale below.
    int most = 1;
    for (int i = 0; i < bins; ++i)
        most = std::max (most, stored[(size_t)i] + others[(size_t)i]);

    const auto scale = (float)kHistogramArea.getWidth() / (float)most;
    for (int i = 0; i < bins; ++i)
    {
        const auto low = -axes.rangeMs + i * binMs;
        const auto top = axes.yFor (low + binMs);
        // One pixel is taken off to leave a gap between neighbouring bars, but a bar never gets
        // thinner than one pixel.
        const auto height = std::max (1.0f, axes.yFor (low) - top - 1.0f);
        const auto storedWidth = scale * (float)stored[(size_t)i];
        const auto allWidth = scale * (float)(stored[(size_t)i] + others[(size_t)i]);
        // A bar has one colour, that of the offset at its middle, even where the hits within it
        // would differ.
        const auto middle = low + binMs / 2.0;
        g.setColour (ReadingPanel::valueColour (middle));
        g.fillRect ((float)kHistogramArea.getX(), top, storedWidth, height);
        // The hits that were not stored extend the same bar as an outline, so the filled part
        // shows the stored hits and the full length shows them all.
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

// Uses the chart's own drawing functions for the hit marks, so a change of shape there carries
// over to the legend. They are grey here because colour tells the offset, not the fate.
void drawLegendKey (juce::Graphics& g, LegendItem item, juce::Point<float> centre)
{
    switch (item)
    {
        case LegendItem::stored:
            return drawMark (g, PlotMark::filledDot, centre, kFaintInk);
        case LegendItem::heldOff:
            return drawMark (g, PlotMark::hollowDot, centre, kFaintInk);
        case LegendItem::outsideWindow:
            return drawMark (g, PlotMark::hollowSquare, centre, kFaintInk);
        case LegendItem::noRise:
            return drawMark (g, PlotMark::cross, centre, kFaintInk);
        case LegendItem::early:
        case LegendItem::onTime:
        case LegendItem::late:
        {
            // Stand for early, on time and late; the colours come from the same function that
            // colours the hits, so they cannot drift apart.
            const auto ms = item == LegendItem::early ? -10.0 : item == LegendItem::late ? 10.0 : 0.0;
            g.setColour (ReadingPanel::valueColour (ms));
            g.fillRect (juce::Rectangle<float> (16.0f, 10.0f).withCentre (centre));
            return;
        }
        case LegendItem::reading:
            g.setColour (kReadingBand);
            g.fillRect (juce::Rectangle<float> (26.0f, 10.0f).withCentre (centre));
            g.setColour (kInk);
            g.drawLine (centre.x - 13.0f, centre.y, centre.x + 13.0f, centre.y, 2.0f);
            return;
        case LegendItem::acceptanceWindow:
        {
            const float dashes[] = { 6.0f, 4.0f };
            g.setColour (kFaintInk);
            g.drawDashedLine ({ centre.x - 13.0f, centre.y, centre.x + 13.0f, centre.y }, dashes, 2, 1.5f);
            return;
        }
        case LegendItem::beyondChart:
            // The triangle reaches from 1 to 9 pixels below the edge it is given, so the edge is
            // set 4 pixels higher to bring it roughly level with the words.
            return drawEdgeMark (g, centre.x, centre.y - 4.0f, true, kFaintInk);
    }
}

// Rows of key and words under the chart, each item as wide as its words.
void drawLegend (juce::Graphics& g, const std::vector<LegendItem>& items)
{
    // Has to come before the loop, which measures each text in the current font to find its width.
    g.setFont (13.0f);
    constexpr float keyWidth = 30.0f;
    const auto left = (float)kPlotArea.getX();
    auto x = left;
    auto y = (float)kPlotHeight - 34.0f;
    for (const auto item : items)
    {
        const auto text = legendText (item);
        const auto width = keyWidth + (float)g.getCurrentFont().getStringWidth (text) + 18.0f;
        // An item that would run into the right margin, past 1180, starts a new row 20 pixels
        // lower instead of being split.
        if (x + width > (float)kPlotWidth - 20.0f)
        {
            x = left;
            y += 20.0f;
        }
        drawLegendKey (g, item, { x + keyWidth / 2.0f - 4.0f, y });
        g.setColour (kInk);
        g.drawText (text, (int)(x + keyWidth), (int)y - 8, (int)(width - keyWidth), 16, juce::Justification::left);
        x += width;
    }
}
} // namespace

double chartRangeMs (const PlotFacts& facts)
{
    // The reading's far end counts too, so its band fits in even where it reaches further than the
    // hits.
    double furthestMs = facts.hasReading ? std::abs (facts.readingMeanMs) + facts.readingStandardErrorMs : 0.0;
    for (const auto& hit : *facts.hits)
        if (std::isfinite (hit.offsetMs))
            furthestMs = std::max (furthestMs, std::abs (hit.offsetMs));
    // Leaves a quarter of headroom and rounds up to a whole step. A furthest hit at 13 ms gives
    // 16.25, a step of 5 and a range of 20. With nothing to show, the narrowest range of 5 ms
    // applies. A hit at 80 ms would ask for 100, but a window of 50 ms holds the range to 55, and
    // that hit becomes an edge mark.
    const auto step = niceStep (furthestMs * 1.25, 4);
    const auto range = std::max (kNarrowestRangeMs, std::ceil (furthestMs * 1.25 / step) * step);
    return std::min (range, facts.acceptanceWindowMs * 1.1);
}

PlotMark markFor (HitFate fate)
{
    switch (fate)
    {
        case HitFate::stored:
        case HitFate::droppedLater:
            return PlotMark::filledDot;
        case HitFate::heldOff:
            return PlotMark::hollowDot;
        case HitFate::outsideWindow:
            return PlotMark::hollowSquare;
        case HitFate::noRise:
            return PlotMark::cross;
    }
    // Reached only by a value that is none of the named fates.
    return PlotMark::cross;
}

BeyondChart hitsBeyondChart (const std::vector<LoggedHit>& hits, double rangeMs)
{
    BeyondChart beyond;
    // Exactly at the range is not beyond it, so the furthest hit that still fits keeps its own
    // mark.
    for (const auto& hit : hits)
        if (std::isfinite (hit.offsetMs) && std::abs (hit.offsetMs) > rangeMs)
            ++(hit.offsetMs > 0.0 ? beyond.above : beyond.below);
    return beyond;
}

std::vector<LegendItem> legendItems (const PlotFacts& facts, double rangeMs)
{
    // Indexed by the value of PlotMark, so markItems below must keep the order of that enum, and
    // both the array and the loop must grow if a mark is added.
    bool has[4] = {};
    for (const auto& hit : *facts.hits)
        if (std::isfinite (hit.offsetMs) && std::abs (hit.offsetMs) <= rangeMs)
            has[(int)markFor (hit.fate)] = true;

    std::vector<LegendItem> items;
    const LegendItem markItems[] = { LegendItem::stored, LegendItem::heldOff, LegendItem::outsideWindow,
                                     LegendItem::noRise };
    for (int mark = 0; mark < 4; ++mark)
        if (has[mark])
            items.push_back (markItems[mark]);
    // Listed even for a take without hits, in contrast to the marks above.
    items.insert (items.end(), { LegendItem::early, LegendItem::onTime, LegendItem::late });
    if (facts.hasReading)
        items.push_back (LegendItem::reading);
    // Matches the test in drawWindow, so the legend explains the dashed lines only when they are
    // drawn.
    if (facts.acceptanceWindowMs < rangeMs)
        items.push_back (LegendItem::acceptanceWindow);
    const auto beyond = hitsBeyondChart (*facts.hits, rangeMs);
    if (beyond.above + beyond.below > 0)
        items.push_back (LegendItem::beyondChart);
    return items;
}

juce::String legendText (LegendItem item)
{
    switch (item)
    {
        case LegendItem::stored:
            return "stored";
        case LegendItem::heldOff:
            return "held off";
        case LegendItem::outsideWindow:
            return "outside the acceptance window";
        case LegendItem::noRise:
            return "no hit: a ring that did not rise";
        case LegendItem::early:
            return "early";
        case LegendItem::onTime:
            return "within 3 ms";
        case LegendItem::late:
            return "late";
        case LegendItem::reading:
            return juce::String::fromUTF8 ("reading \xc2\xb1 standard error (last 64 stored)");
        case LegendItem::acceptanceWindow:
            return "acceptance window";
        case LegendItem::beyondChart:
            return "beyond the chart, at its edge";
    }
    return {};
}

double niceStep (double range, int ticks)
{
    // The lower bound keeps the logarithm finite when the range is zero.
    const double raw = std::max (range, 1e-9) / ticks;
    const double power = std::pow (10.0, std::floor (std::log10 (raw)));
    // Takes the first round step that is not smaller than the raw one, so there are no more steps
    // than asked for. A range of 15 over 4 ticks gives 3.75, which becomes 5 and makes three
    // steps.
    for (const double factor : { 1.0, 2.0, 5.0 })
        if (raw <= factor * power)
            return factor * power;
    // The raw step was over five times the power, so the next round value is the following power
    // of ten: 9.5 becomes 10.
    return 10.0 * power;
}

juce::Image drawTakePlot (const PlotFacts& facts)
{
    // Asks for JUCE's software image type by name, so the picture is drawn in plain memory and not
    // in the platform's native image type.
    juce::Image image (juce::Image::RGB, kPlotWidth, kPlotHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    // An empty take is treated as a millisecond long, so that xFor does not divide by zero.
    const Axes axes { chartRangeMs (facts), std::max ((double)facts.lengthInSamples / facts.sampleRateHz, 1e-3) };

    g.setColour (kInk);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawText (facts.title, 20, 12, kPlotWidth - 40, 26, juce::Justification::left);
    g.setFont (16.0f);
    g.drawText (facts.subtitle, 20, 44, kPlotWidth - 40, 22, juce::Justification::left);

    // The shading is filled in first, because it would otherwise cover the ticks' lines and the
    // frame. The hits go over those, and the reading over the hits.
    drawWindow (g, axes, facts);
    drawAxes (g, axes);
    drawHits (g, axes, facts);
    drawReading (g, axes, facts);
    drawHistogram (g, axes, facts);
    // Given the range the chart was drawn with, so that it lists the marks that were really used.
    drawLegend (g, legendItems (facts, axes.rangeMs));
    return image;
}

bool writePlot (const juce::Image& image, const juce::String& path, juce::String& problem)
{
    // Encoded completely in memory first, so a failed encoding returns before anything is done at
    // the path.
    juce::MemoryOutputStream png;
    if (!juce::PNGImageFormat().writeImageToStream (image, png))
    {
        problem = "cannot draw the plot";
        return false;
    }
    return writeFileWhole (path, png.getData(), png.getDataSize(), problem);
}
