#pragma once

#include "Reading.h"
#include "Settings.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

// Colours shared by the reading panel and the offset meter.
inline const juce::Colour kColourOk { 0xff66bb6a };
inline const juce::Colour kColourEarly { 0xff42a5f5 };
inline const juce::Colour kColourLate { 0xffef5350 };
inline const juce::Colour kWindowColour { 0xffb0b3dd };

// What the window shows for a reading: which screen, which words, which colours and where.
// Nothing here draws or needs a window, so the measure tool and the tests call it directly.
namespace ReadingPanel
{
inline constexpr int kHitsBeforeAdvice = 8;

inline constexpr const char* kTransportPromptText = "Press play to start measuring...";
inline constexpr const char* kInputPromptText = "Waiting for audio / MIDI input...";
inline constexpr const char* kOffGridHintText =
    "Check that Grid matches what you are playing, and that you are playing to the click.";
inline constexpr const char* kLatestLabelText = "Latest:";
inline constexpr const char* kOnGridText = "You're on the grid!";
inline constexpr const char* kSettlingHintText = "still settling - keep playing to tighten it";

enum class Screen
{
    transportPrompt,
    offGridWarning,
    inputPrompt,
    progress,
    onGrid,
    advice
};

bool isSettled (double standardErrorMs);
bool isOnGrid (int count, double standardErrorMs, bool measuring, double meanOffsetMs);
Screen chooseScreen (const ::Reading& reading);
bool showsReadingRows (Screen screen);
bool showsSettlingHint (const ::Reading& reading);

// One decimal, C-library rounding, a minus sign on every negative value.
juce::String formatMs (double valueMs);

juce::String offGridWarningText (int hitsDetected);
juce::String averageLabelText (int count);
juce::String latestValueText (double lastOffsetMs);
juce::String averageValueText (double meanOffsetMs, double standardErrorMs, int count);
juce::String progressText (int count);

// The advice sentence: the recording latency to set, or the shift of a recorded track.
juce::String adviceText (double meanOffsetMs, Usage usage, double sampleRateHz);

juce::Colour valueColour (double valueMs);

struct AdviceBoxStyle
{
    juce::Colour fill;
    juce::Colour outline;
    juce::Colour text;
};
AdviceBoxStyle adviceBoxStyle (double meanOffsetMs, double standardErrorMs);

juce::Font promptFont();
juce::Font rowLabelFont();
juce::Font rowValueFont();

struct PanelLayout
{
    juce::Rectangle<float> meterArea;
    juce::Rectangle<int> content;
    juce::Rectangle<int> offGridFirstLine;
    juce::Rectangle<int> offGridSecondLine;
    juce::Rectangle<int> latestLabel;
    juce::Rectangle<int> latestValue;
    juce::Rectangle<int> averageLabel;
    juce::Rectangle<int> averageValue;
    juce::Rectangle<int> box;
    juce::Rectangle<int> hint;
};
PanelLayout layoutPanel (int windowHeight);

// The notice banner: centred at the top, never closer than 100 pixels to either side.
struct NoticeBanner
{
    juce::Rectangle<int> bounds;
    int underlineStartX = 0;
    int underlineEndX = 0;
};
inline constexpr int kNoticeUnderlineY = 27;
juce::Font noticeFont();
NoticeBanner noticeBanner (int textWidth, int windowWidth);

// The offset meter spans -50 ms at the left edge to +50 ms at the right edge of its area.
std::array<int, 8> meterScaleColumns (juce::Rectangle<float> area);
int meterCentreColumn (juce::Rectangle<float> area);

struct MeterBar
{
    float left = 0.0f;
    float width = 0.0f;
    juce::Colour colour;
};
MeterBar meterBar (juce::Rectangle<float> area, float averageMs);

struct MeterDot
{
    float centreX = 0.0f;
    juce::Colour colour;
};
MeterDot meterDot (juce::Rectangle<float> area, float latestMs);

struct MeterLabels
{
    juce::Rectangle<int> minus;
    juce::Rectangle<int> plus;
    juce::Rectangle<int> zero;
};
MeterLabels meterLabelBounds (juce::Rectangle<float> area);
} // namespace ReadingPanel
