/*
 * Turns a Reading into what the window shows. chooseScreen picks one screen, the text and colour
 * functions supply words and tints, and layoutPanel, noticeBanner and the meter functions supply
 * geometry. Results depend only on the arguments and fixed constants, so the calls may come in any
 * order. Hit count and standard error decide how firmly a result is presented: too few hits show
 * progress, and an unsettled average gets a hint and a paler advice box.
 */
#include "ReadingPanel.h"

#include <cmath>

namespace ReadingPanel
{
namespace
{
constexpr double kSettledStandardErrorMs = 2.5;
constexpr double kOnGridMeanMs = 2.0;
constexpr double kOnTimeBandMs = 3.0;
constexpr float kMeterHalfRangeMs = 50.0f;
constexpr int kPanelX = 20;
constexpr int kPanelY = 100;
constexpr int kPanelWidth = 900;
constexpr int kRowLabelWidth = 130;
constexpr int kRowValueInset = 138;

juce::String samplePart (double absoluteMeanMs, double sampleRateHz)
{
    // The negated comparison also rejects a NaN rate, which `sampleRateHz <= 0.0` would let
    // through. Without a usable rate the advice simply ends after the milliseconds.
    if (!(sampleRateHz > 0.0))
        return {};

    const double samples = std::round (absoluteMeanMs / 1000.0 * sampleRateHz);
    // Converting an infinity or NaN to an integer is undefined, so such a mean yields no sample
    // count.
    if (!std::isfinite (samples))
        return {};

    return "  (" + juce::String ((juce::int64)samples) + " samples)";
}

// Expects a proportion from -1 to 1, which meterBar and meterDot ensure by handling values beyond
// the ends first. At -0.5 the colour is halfway between kColourOk and kColourEarly.
juce::Colour towardsEdge (float proportion)
{
    const auto target = proportion < 0.0f ? kColourEarly : kColourLate;
    return kColourOk.interpolatedWith (target, std::abs (proportion));
}
} // namespace

bool isSettled (double standardErrorMs)
{
    // Strictly below the limit: 2.5 ms itself is still unsettled, and so is a NaN, since the
    // comparison is false.
    return standardErrorMs < kSettledStandardErrorMs;
}

bool isOnGrid (int count, double standardErrorMs, bool measuring, double meanOffsetMs)
{
    return count >= kHitsBeforeAdvice && isSettled (standardErrorMs) && measuring &&
           std::abs (meanOffsetMs) < kOnGridMeanMs;
}

// The order of the tests matters, since each relies on the earlier ones having failed. A stopped
// transport hides any earlier result. Zero offsets with detected hits must be caught before the
// general empty case, or the user would be told to wait for input that is already arriving. With 7
// offsets the screen is progress; from 8 on it is onGrid or advice.
Screen chooseScreen (const ::Reading& reading)
{
    if (!reading.measuring)
        return Screen::transportPrompt;
    if (reading.count == 0 && reading.hitsDetected > 0)
        return Screen::offGridWarning;
    if (reading.count <= 0)
        return Screen::inputPrompt;
    if (reading.count < kHitsBeforeAdvice)
        return Screen::progress;
    if (isOnGrid (reading.count, reading.standardErrorMs, reading.measuring, reading.meanOffsetMs))
        return Screen::onGrid;
    return Screen::advice;
}

bool showsReadingRows (Screen screen)
{
    return screen == Screen::progress || screen == Screen::onGrid || screen == Screen::advice;
}

bool showsSettlingHint (const ::Reading& reading)
{
    // Only the advice screen needs the hint, because onGrid already requires a settled average.
    return chooseScreen (reading) == Screen::advice && !isSettled (reading.standardErrorMs);
}

juce::String formatMs (double valueMs)
{
    return juce::String (valueMs, 1);
}

juce::String offGridWarningText (int hitsDetected)
{
    return juce::String (hitsDetected) + " hits detected, but none landed near the grid.";
}

juce::String averageLabelText (int count)
{
    return "Average (" + juce::String (count) + " hits):";
}

juce::String latestValueText (double lastOffsetMs)
{
    return formatMs (lastOffsetMs) + " ms";
}

juce::String averageValueText (double meanOffsetMs, double standardErrorMs, int count)
{
    auto text = formatMs (meanOffsetMs) + " ms";
    // The standard error appears from the same count as the advice, so the progress screen shows
    // the bare mean.
    if (count >= kHitsBeforeAdvice)
        text << "  " << juce::String::charToString ((juce::juce_wchar)0x00b1) << formatMs (standardErrorMs) << " ms";
    return text;
}

juce::String progressText (int count)
{
    return "Collecting measurements...  (" + juce::String (count) + " of " + juce::String (kHitsBeforeAdvice) + ")";
}

juce::String adviceText (double meanOffsetMs, Usage usage, double sampleRateHz)
{
    if (usage == Usage::onTrack)
    {
        // A positive mean is a late hit, so the track has to move left to meet the grid.
        const auto direction = meanOffsetMs > 0.0 ? "left (earlier)" : "right (later)";
        const double absoluteMeanMs = std::abs (meanOffsetMs);
        // Samples come from the unrounded mean: 5.04 ms at 48000 Hz reads "5.0 ms  (242 samples)",
        // whereas the rounded 5.0 would give 240.
        return juce::String ("Shift this track ") + direction + "  " + formatMs (absoluteMeanMs) + " ms" +
               samplePart (absoluteMeanMs, sampleRateHz);
    }

    // formatMs writes the minus sign itself, so only the plus has to be added.
    const auto sign = meanOffsetMs > 0.0 ? "+" : "";
    return juce::String ("Set your DAW recording latency to  ") + sign + formatMs (meanOffsetMs) + " ms";
}

juce::Colour valueColour (double valueMs)
{
    if (std::abs (valueMs) < kOnTimeBandMs)
        return kColourOk;
    return valueMs < 0.0 ? kColourEarly : kColourLate;
}

AdviceBoxStyle adviceBoxStyle (double meanOffsetMs, double standardErrorMs)
{
    const auto colour = meanOffsetMs < 0.0 ? kColourEarly : kColourLate;
    const bool settled = isSettled (standardErrorMs);
    // An unsettled average halves the opacity of fill and outline, while the text keeps its full
    // colour and stays readable.
    return { colour.withAlpha (settled ? 0.2f : 0.1f), colour.withAlpha (settled ? 1.0f : 0.5f), colour };
}

juce::Font promptFont()
{
    return juce::Font (17.0f);
}

juce::Font rowLabelFont()
{
    return juce::Font (16.0f);
}

juce::Font rowValueFont()
{
    return juce::Font (17.0f, juce::Font::bold);
}

// Slices the panel from the top; every removeFromTop shrinks `panel`, so the order of the calls is
// the order on screen. For a window height of 400 the panel runs from y 100 to 312, the meter from
// 104 to 140, the content starts at 162, the value rows at 162 and 190, the box at 226 and the
// hint at 262. In a short window the later slices shrink to nothing.
PanelLayout layoutPanel (int windowHeight)
{
    PanelLayout layout;
    auto panel = juce::Rectangle<int> (kPanelX, kPanelY, kPanelWidth, juce::jmax (0, windowHeight - 188));

    const auto meterSlot = panel.removeFromTop (44);
    layout.meterArea =
        juce::Rectangle<float> ((float)meterSlot.getX(), (float)meterSlot.getY() + 4.0f, (float)meterSlot.getWidth(),
                                (float)juce::jmax (0, meterSlot.getHeight() - 8));
    // This gap holds the labels from meterLabelBounds, which hang 14 pixels below the meter area
    // and would otherwise run into the content.
    panel.removeFromTop (18);
    layout.content = panel;

    // The off-grid warning and the value rows belong to different screens and share the same
    // space, so the warning is cut from a copy that leaves `panel` untouched.
    auto warning = panel;
    layout.offGridFirstLine = warning.removeFromTop (24);
    layout.offGridSecondLine = warning.removeFromTop (20);

    const auto labelAndValue = [] (juce::Rectangle<int> row, juce::Rectangle<int>& label, juce::Rectangle<int>& value)
    {
        label = row.withWidth (kRowLabelWidth);
        value = row.withTrimmedLeft (kRowValueInset);
    };
    labelAndValue (panel.removeFromTop (28), layout.latestLabel, layout.latestValue);
    labelAndValue (panel.removeFromTop (28), layout.averageLabel, layout.averageValue);
    panel.removeFromTop (8);
    layout.box = panel.removeFromTop (36);
    layout.hint = panel.removeFromTop (18);
    return layout;
}

juce::Font noticeFont()
{
    return juce::Font (15.0f, juce::Font::bold);
}

NoticeBanner noticeBanner (int textWidth, int windowWidth)
{
    NoticeBanner banner;
    const int width = juce::jmin (textWidth + 32, windowWidth - 200);
    banner.bounds = { (windowWidth - width) / 2, 6, width, 26 };

    // The underline matches the text until the banner reaches its limit, then stays 8 pixels
    // inside each end. A 200 pixel text in a 900 pixel window gives a banner of 232 at x 334,
    // underlined from 350 to 550.
    const int underlineLength = juce::jmin (width - 16, textWidth);
    banner.underlineStartX = banner.bounds.getX() + width / 2 - underlineLength / 2;
    banner.underlineEndX = banner.underlineStartX + underlineLength;
    return banner;
}

std::array<int, 8> meterScaleColumns (juce::Rectangle<float> area)
{
    // Zero is left out because meterCentreColumn gives its column.
    constexpr float scaleMs[] = { -40.0f, -30.0f, -20.0f, -10.0f, 10.0f, 20.0f, 30.0f, 40.0f };
    std::array<int, 8> columns {};
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i] = (int)((scaleMs[i] / (2.0f * kMeterHalfRangeMs) + 0.5f) * area.getWidth() + area.getX());
    return columns;
}

int meterCentreColumn (juce::Rectangle<float> area)
{
    return (int)(area.getX() + 0.5f * area.getWidth());
}

// The bar grows from the centre towards the average and its width is never negative: in an area at
// x 20 that is 900 wide, -25 ms gives t = -0.5, so the bar starts at 245 and is 225 wide. Averages
// beyond 50 ms fill their half.
MeterBar meterBar (juce::Rectangle<float> area, float averageMs)
{
    const float half = 0.5f * area.getWidth();
    const float centre = area.getX() + half;
    const float t = averageMs / kMeterHalfRangeMs;

    if (t < -1.0f)
        return { centre - half, half, kColourEarly.withAlpha (0.5f) };
    if (t > 1.0f)
        return { centre, half, kColourLate.withAlpha (0.5f) };

    const float length = half * t;
    const auto colour = towardsEdge (t).withAlpha (0.5f);
    if (t < 0.0f)
        return { centre + length, -length, colour };
    return { centre, length, colour };
}

MeterDot meterDot (juce::Rectangle<float> area, float latestMs)
{
    const float half = 0.5f * area.getWidth();
    const float centre = area.getX() + half;
    const float u = latestMs / kMeterHalfRangeMs;

    // Offsets beyond the scale pin the dot to the edge, so it stays on the meter.
    if (u < -1.0f)
        return { centre - half, kColourEarly };
    if (u > 1.0f)
        return { centre + half, kColourLate };
    return { centre + half * u, towardsEdge (u) };
}

MeterLabels meterLabelBounds (juce::Rectangle<float> area)
{
    const int top = (int)(area.getY() + area.getHeight());
    const float centre = area.getX() + 0.5f * area.getWidth();
    return { { (int)area.getX(), top, 40, 14 },
             { (int)(area.getX() + area.getWidth() - 40.0f), top, 40, 14 },
             { (int)(centre - 10.0f), top, 20, 14 } };
}
} // namespace ReadingPanel
