/*
 * Builds and draws the plug-in window and carries settings between its controls and the processor.
 * Control callbacks call the processor's setters directly; in the other direction the timer copies
 * the published reading into `shown` and `shownUsage`, and the painting methods draw from that
 * copy. The timer also runs the on-grid blink and asks for a repaint only when there is something
 * new to draw. Painting the notice banner records its bounds for mouseUp(), so a notice can be
 * clicked only once it has been painted.
 */
#include "GRTHEditor.h"

#include "BinaryData.h"
#include "LinkLauncher.h"
#include "MakerAddresses.h"

namespace
{
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 366;
// At the timer's 30 ticks a second, 15 ticks flip the overlay every half second.
constexpr int kBlinkFlipTicks = 15;
constexpr int kLogoCornerSize = 90;

#if GRIDTRUTH_NETWORK
const char* const kSiteUrl = GRIDTRUTH_SITE_URL;
#else
const char* const kSiteUrl = "";
#endif

// A live reading holds the whole round trip, which a DAW that knows its latency already takes off:
// the setting must come from a recorded take.
const char* const kUsageTooltip =
    "Recording: play back a take you recorded to the click, with input monitoring off, and enter the advice "
    "as your DAW's recording latency. A live reading of a monitored input holds the whole round trip: never "
    "enter it. On a Track: how far to shift a recorded track.";

juce::String updateButtonTooltip (const juce::String& siteUrl)
{
    return "A newer version of Gridtruth is available. Click to open " + juce::URL (siteUrl).getDomain() + ".";
}

void styleLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (16.0f));
    label.setColour (juce::Label::textColourId, juce::Colour (0xff000000));
}

// The box lists a setting's texts and shows the stored number's item, without telling anyone.
template <size_t numItems>
void fillBox (juce::ComboBox& box, const std::array<const char*, numItems>& texts, int storedNumber)
{
    // A ComboBox keeps id 0 for "nothing selected", so the setting numbers, which start at 0, are
    // turned into item ids instead of being used as they are.
    for (size_t i = 0; i < numItems; ++i)
        box.addItem (texts[i], Settings::comboIdOfNumber ((int)i));
    box.setSelectedId (Settings::comboIdOfNumber (storedNumber), juce::dontSendNotification);
}

void styleComboBox (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x99000000));
    box.setColour (juce::ComboBox::textColourId, juce::Colour (0xffffffff));
    box.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    box.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff000000));
}
} // namespace

// The capture row's callback touches the threshold slider and the detect box. Both are declared
// before `captureRow`, so they are built before it and destroyed after it; keep that order in the
// class.
GRTHEditor::GRTHEditor (GRTHProcessor& p, std::unique_ptr<UpdateService> updateService)
    : juce::AudioProcessorEditor (p), audioProcessor (p), siteUrl (kSiteUrl), updates (std::move (updateService)),
      captureRow (p,
                  [this] (float threshold, DetectMode detectMode)
                  {
                      // Without a notification the slider's onValueChange stays quiet, so showing
                      // a value here does not store it in the processor again.
                      thresholdSlider.setValue ((double)threshold, juce::dontSendNotification);
                      detectBox.setSelectedId (Settings::comboIdOf (detectMode), juce::dontSendNotification);
                  }),
      linkOpener ([] (const juce::String& url) { return LinkLauncher::openInBrowser (url); })
{
    // This calls resized() at once, while the update button is still hidden, so the first layout
    // leaves that button without bounds.
    setSize (kWindowWidth, kWindowHeight);

    backplate = juce::ImageCache::getFromMemory (BinaryData::grth_backplate_png, BinaryData::grth_backplate_pngSize);

    resetButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x99000000));
    resetButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
    resetButton.onClick = [this] { audioProcessor.resetMeasurements(); };
    addAndMakeVisible (resetButton);

    thresholdSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    thresholdSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 20);
    // The range comes before the value because a slider forces each value into the range it has at
    // that moment.
    thresholdSlider.setRange (Settings::kMinThreshold, Settings::kMaxThreshold, Settings::kThresholdStep);
    // The stored value is shown before onValueChange is attached, and silently, so opening a
    // window changes no setting.
    thresholdSlider.setValue (audioProcessor.threshold.load(), juce::dontSendNotification);
    thresholdSlider.onValueChange = [this] { audioProcessor.setThreshold ((float)thresholdSlider.getValue()); };
    thresholdSlider.setColour (juce::Slider::thumbColourId, juce::Colour (0xff000000));
    thresholdSlider.setColour (juce::Slider::trackColourId, juce::Colour (0x66ffffff));
    thresholdSlider.setColour (juce::Slider::backgroundColourId, juce::Colour (0x33000000));
    thresholdSlider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xff000000));
    thresholdSlider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    thresholdSlider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    addAndMakeVisible (thresholdSlider);

    styleLabel (thresholdLabel, "Threshold");
    addAndMakeVisible (thresholdLabel);

    fillBox (detectBox, Settings::kDetectModeTexts, audioProcessor.detectMode.load());
    detectBox.onChange = [this]
    { audioProcessor.setDetectMode (Settings::choiceFromComboId<DetectMode> (detectBox.getSelectedId())); };
    styleComboBox (detectBox);
    addAndMakeVisible (detectBox);
    styleLabel (detectLabel, "Detect");
    addAndMakeVisible (detectLabel);

    fillBox (usageBox, Settings::kUsageTexts, audioProcessor.usageMode.load());
    usageBox.onChange = [this]
    { audioProcessor.setUsage (Settings::choiceFromComboId<Usage> (usageBox.getSelectedId())); };
    styleComboBox (usageBox);
    addAndMakeVisible (usageBox);
    styleLabel (usageLabel, "Usage");
    addAndMakeVisible (usageLabel);
    usageBox.setTooltip (kUsageTooltip);
    usageLabel.setTooltip (kUsageTooltip);

    fillBox (gridBox, Settings::kGridDivisionTexts, audioProcessor.gridDivision.load());
    gridBox.onChange = [this]
    {
        // The new grid is stored before the reset. The other way round, a hit landing between the
        // two calls would put an offset from the old grid into the fresh average.
        audioProcessor.setGridDivision (Settings::choiceFromComboId<GridDivision> (gridBox.getSelectedId()));
        audioProcessor.resetMeasurements();
    };
    styleComboBox (gridBox);
    addAndMakeVisible (gridBox);
    styleLabel (gridLabel, "Grid");
    addAndMakeVisible (gridLabel);

    updateButton.setTooltip (updateButtonTooltip (siteUrl));
    updateButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffffb300));
    updateButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff000000));
    updateButton.onClick = [this] { openLink (siteUrl); };
    // Added without being made visible; setUpdateAvailable() shows it when the update service
    // reports a newer version.
    addChildComponent (updateButton);

    addAndMakeVisible (captureRow);

    if (updates != nullptr)
    {
        // The callbacks hold a SafePointer instead of `this`, so an answer that comes after the
        // window is gone finds null and does nothing.
        const juce::Component::SafePointer<GRTHEditor> window (this);
        updates->start ({ [window] (bool available)
                          {
                              if (auto* editor = window.getComponent())
                                  editor->setUpdateAvailable (available);
                          },
                          [window] (const juce::String& text, const juce::String& url)
                          {
                              if (auto* editor = window.getComponent())
                                  editor->showNotice (text, url);
                          } });
    }
    startTimerHz (30);
}

GRTHEditor::~GRTHEditor()
{
    // No tick may run once members start to go, as timerCallback() uses the capture row and the
    // processor.
    stopTimer();
    // `updates` is declared ahead of the notice texts and the controls, so member order alone
    // would destroy it after them. Resetting it here ends the service while everything its
    // callbacks reach still exists.
    updates.reset();
}

void GRTHEditor::setUpdateAvailable (bool available)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (updateButton.isVisible() == available)
        return;

    updateButton.setVisible (available);
    // Hidden, the button gets no bounds from resized(), so the layout has to run again after the
    // visibility changes.
    resized();
}

// A new notice replaces the one before it, and an empty text takes the banner away, since paint()
// then skips it. The clickable area follows with the next paint.
void GRTHEditor::showNotice (const juce::String& text, const juce::String& url)
{
    JUCE_ASSERT_MESSAGE_THREAD
    noticeText = text;
    noticeUrl = url;
    repaint();
}

void GRTHEditor::setLinkOpener (LinkOpener opener)
{
    linkOpener = std::move (opener);
}

void GRTHEditor::openLink (const juce::String& url)
{
    // An empty opener turns each link into a no-op. The opener's result is dropped, so a link that
    // fails to open is not reported in the window.
    if (linkOpener != nullptr)
        linkOpener (url);
}

void GRTHEditor::resized()
{
    // Each removeFrom call cuts a strip off what is left, so the order of the calls is the order
    // on screen, counted inwards from both edges. Changing one width moves every later item on the
    // same side.
    auto bounds = getLocalBounds();
    auto controlRow = bounds.removeFromBottom (36).reduced (16, 6);

    detectLabel.setBounds (controlRow.removeFromLeft (44));
    detectBox.setBounds (controlRow.removeFromLeft (80));
    controlRow.removeFromLeft (16);
    thresholdLabel.setBounds (controlRow.removeFromLeft (64));
    thresholdSlider.setBounds (controlRow.removeFromLeft (180));
    controlRow.removeFromLeft (16);
    gridLabel.setBounds (controlRow.removeFromLeft (36));
    gridBox.setBounds (controlRow.removeFromLeft (72));

    resetButton.setBounds (controlRow.removeFromRight (60));
    controlRow.removeFromRight (12);
    usageBox.setBounds (controlRow.removeFromRight (120));
    controlRow.removeFromRight (8);
    usageLabel.setBounds (controlRow.removeFromRight (60));

    // The button takes what the two sides leave. At a width of 960 the row is 928 wide; the left
    // group uses 508 and the right 260, which leaves 160, or 140 after the margins. Widening
    // another control shrinks this one.
    if (updateButton.isVisible())
        updateButton.setBounds (controlRow.reduced (10, 0));

    // The capture row's problem line sits over the bottom of the reading panel, above the buttons.
    const auto captureButtons = bounds.removeFromBottom (52).reduced (16, 6);
    // withTop() moves only the top edge, so the buttons keep their place at the bottom of the row.
    // In a window 366 high they span 284 to 324, and the problem line with its gap is added above
    // 284.
    captureRow.setBounds (
        captureButtons.withTop (captureButtons.getY() - CaptureRow::kProblemLineHeight - CaptureRow::kProblemLineGap));
}

// A CLAP host hides the window instead of closing it, and may run no messages until it shows it again.
void GRTHEditor::visibilityChanged()
{
    if (!isVisible())
        captureRow.closeOpenDialog();
}

void GRTHEditor::timerCallback()
{
    const auto reading = publishedReading (audioProcessor);
    const auto usage = static_cast<Usage> (audioProcessor.usageMode.load());

    // This stays ahead of the early returns below, which would otherwise skip the capture row on
    // ticks that start, flip or end the overlay.
    captureRow.tick();

    // The comparison has to come before the copies are overwritten, or no change would ever be
    // seen.
    const bool changed = reading != shown || usage != shownUsage;
    shown = reading;
    shownUsage = usage;

    const bool onGrid =
        ReadingPanel::isOnGrid (reading.count, reading.standardErrorMs, reading.measuring, reading.meanOffsetMs);
    // First tick on the grid: the overlay appears at once and the count starts from 0. Returning
    // early loses no change in the reading, as the repaint draws the new copy as well.
    if (onGrid && !celebrating)
    {
        celebrating = true;
        overlayVisible = true;
        blinkTicks = 0;
        repaint();
        return;
    }

    if (onGrid)
    {
        // After the start or a flip, 14 ticks raise the count from 0 to 14, and the 15th flips the
        // overlay and starts over.
        if (blinkTicks + 1 >= kBlinkFlipTicks)
        {
            overlayVisible = !overlayVisible;
            blinkTicks = 0;
            repaint();
            return;
        }
        ++blinkTicks;
    }
    else if (celebrating || overlayVisible)
    {
        // Off the grid again: both flags are cleared, so the overlay goes even in the middle of a
        // blink and the next on-grid reading starts a new one.
        celebrating = false;
        overlayVisible = false;
        repaint();
        return;
    }

    // Reached when the overlay stayed as it was; a still reading then costs no drawing.
    if (changed)
        repaint();
}

void GRTHEditor::mouseUp (const juce::MouseEvent& e)
{
    // The banner bounds and the logo corner are both in window coordinates, so the click is
    // converted to them first.
    const auto position = e.getEventRelativeTo (this).getPosition();

    // The banner is tested first and returns, so one click opens one link even where a wide banner
    // reaches the logo corner. A notice whose address does not start with "http" has no link of
    // its own, and the click goes on to the logo test.
    if (noticeText.isNotEmpty() && noticeBounds.contains (position) && noticeUrl.startsWithIgnoreCase ("http"))
    {
        openLink (noticeUrl);
        return;
    }

    const int width = getWidth();
    // The logo corner is a square at the top right: in a window 960 wide, x from 870 to 959 and y
    // from 0 to 89. The outer limits matter because a drag that began inside the window can be
    // released outside it. An empty address switches the corner off.
    if (siteUrl.isNotEmpty() && position.y >= 0 && position.y < kLogoCornerSize &&
        position.x >= width - kLogoCornerSize && position.x < width)
        openLink (siteUrl);
}

void GRTHEditor::paint (juce::Graphics& g)
{
    // Later layers cover earlier ones: backplate, overlay, banner, then meter and readings, so the
    // blink never hides a reading.
    g.fillAll (kWindowColour);

    // The target has the image's own size, so the backplate is drawn unscaled from the top left
    // corner and does not stretch with the window.
    if (backplate.isValid())
        g.drawImage (backplate, { 0.0f, 0.0f, (float)backplate.getWidth(), (float)backplate.getHeight() },
                     juce::RectanglePlacement::stretchToFit, false);

    if (overlayVisible)
        drawWonkleOverlay (g);

    // Cleared on each paint, so a notice that has been taken away leaves no clickable area behind.
    noticeBounds = {};
    if (noticeText.isNotEmpty())
        drawNoticeBanner (g);

    const auto layout = ReadingPanel::layoutPanel (getHeight());
    drawMeter (g, layout.meterArea, (float)shown.lastOffsetMs, (float)shown.meanOffsetMs);
    drawReadingPanel (g, layout);
}

void GRTHEditor::drawNoticeBanner (juce::Graphics& g)
{
    const auto font = ReadingPanel::noticeFont();
    const auto banner = ReadingPanel::noticeBanner (font.getStringWidth (noticeText), getWidth());
    // Kept for mouseUp(), so the area that reacts to a click is the one drawn here.
    noticeBounds = banner.bounds;

    g.setColour (juce::Colour (0xcc000000));
    g.fillRoundedRectangle (banner.bounds.toFloat(), 6.0f);

    g.setFont (font);
    g.setColour (juce::Colour (0xffffd54f));
    g.drawText (noticeText, banner.bounds, juce::Justification::centred, true);
    g.drawLine ((float)banner.underlineStartX, (float)ReadingPanel::kNoticeUnderlineY, (float)banner.underlineEndX,
                (float)ReadingPanel::kNoticeUnderlineY, 1.0f);
}

void GRTHEditor::drawReadingPanel (juce::Graphics& g, const ReadingPanel::PanelLayout& layout)
{
    using namespace ReadingPanel;

    // The two prompts and the off-grid warning fill the panel alone and return from the switch.
    // The other three screens share the two value rows and differ only in the box below them.
    const auto screen = chooseScreen (shown);

    const juce::Colour black (0xff000000);
    switch (screen)
    {
        case Screen::transportPrompt:
        case Screen::inputPrompt:
            g.setColour (black);
            g.setFont (promptFont());
            g.drawText (screen == Screen::transportPrompt ? kTransportPromptText : kInputPromptText, layout.content,
                        juce::Justification::centred, true);
            return;

        case Screen::offGridWarning:
            g.setColour (black);
            g.setFont (juce::Font (16.0f));
            g.drawText (offGridWarningText (shown.hitsDetected), layout.offGridFirstLine, juce::Justification::centred,
                        true);
            g.setFont (juce::Font (14.0f));
            g.drawText (kOffGridHintText, layout.offGridSecondLine, juce::Justification::centred, true);
            return;

        case Screen::progress:
        case Screen::onGrid:
        case Screen::advice:
            break;
    }

    const auto drawRow = [&] (const juce::String& label, juce::Rectangle<int> labelBounds, const juce::String& value,
                              juce::Colour valueColourToUse, juce::Rectangle<int> valueBounds)
    {
        g.setColour (black);
        g.setFont (rowLabelFont());
        g.drawText (label, labelBounds, juce::Justification::centredRight, true);
        g.setColour (valueColourToUse);
        g.setFont (rowValueFont());
        g.drawText (value, valueBounds, juce::Justification::centredLeft, true);
    };
    drawRow (kLatestLabelText, layout.latestLabel, latestValueText (shown.lastOffsetMs),
             valueColour (shown.lastOffsetMs), layout.latestValue);
    drawRow (averageLabelText (shown.count), layout.averageLabel,
             averageValueText (shown.meanOffsetMs, shown.standardErrorMs, shown.count),
             valueColour (shown.meanOffsetMs), layout.averageValue);

    const auto box = layout.box.toFloat();
    if (screen == Screen::progress)
    {
        g.setColour (black);
        g.setFont (juce::Font (16.0f));
        g.drawText (progressText (shown.count), layout.box, juce::Justification::centred, true);
        return;
    }

    if (screen == Screen::onGrid)
    {
        g.setColour (kColourOk.withAlpha (0.2f));
        g.fillRoundedRectangle (box, 5.0f);
        g.setColour (kColourOk);
        g.drawRoundedRectangle (box, 5.0f, 1.0f);
        g.setFont (juce::Font (18.0f, juce::Font::bold));
        g.drawText (kOnGridText, layout.box, juce::Justification::centred, true);
        return;
    }

    // Only the advice screen gets this far, since progress and on-grid have returned above.
    const auto style = adviceBoxStyle (shown.meanOffsetMs, shown.standardErrorMs);
    g.setColour (style.fill);
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (style.outline);
    g.drawRoundedRectangle (box, 5.0f, 1.0f);
    g.setColour (style.text);
    g.setFont (juce::Font (17.0f, juce::Font::bold));
    // The sample rate is asked for at paint time, while the offset and the usage come from the
    // timer's last copy.
    g.drawText (adviceText (shown.meanOffsetMs, shownUsage, audioProcessor.getSampleRate()), layout.box,
                juce::Justification::centred, true);

    if (showsSettlingHint (shown))
    {
        g.setColour (black.withAlpha (0.7f));
        g.setFont (juce::Font (13.0f));
        g.drawText (kSettlingHintText, layout.hint, juce::Justification::centred, true);
    }
}

void GRTHEditor::drawMeter (juce::Graphics& g, juce::Rectangle<float> area, float latestMs, float averageMs)
{
    using namespace ReadingPanel;

    const float top = area.getY();
    const float bottom = area.getY() + area.getHeight();

    g.setColour (juce::Colour (0x66000000));
    g.fillRoundedRectangle (area, 4.0f);

    g.setColour (juce::Colour (0x33ffffff));
    for (const int column : meterScaleColumns (area))
        g.drawVerticalLine (column, top, bottom);

    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.drawVerticalLine (meterCentreColumn (area), top, bottom);

    // With no measurement both offsets are 0, and a bar and dot at the centre would look like
    // perfect timing, so neither is drawn before the first one.
    if (shown.count > 0)
    {
        const auto bar = meterBar (area, averageMs);
        g.setColour (bar.colour);
        g.fillRoundedRectangle (bar.left, top + 2.0f, bar.width, area.getHeight() - 4.0f, 2.0f);

        // The dot goes on after the bar, so the latest hit stays visible where the average covers
        // the same spot.
        const auto dot = meterDot (area, latestMs);
        g.setColour (dot.colour);
        g.fillEllipse (dot.centreX - 5.0f, top + 0.5f * area.getHeight() - 5.0f, 10.0f, 10.0f);
    }

    const auto labels = meterLabelBounds (area);
    g.setFont (10.0f);
    g.setColour (juce::Colour (0xff000000));
    g.drawText ("-50ms", labels.minus, juce::Justification::centredLeft, true);
    g.drawText ("+50ms", labels.plus, juce::Justification::centredRight, true);
    g.drawText ("0", labels.zero, juce::Justification::centred, true);
}

void GRTHEditor::drawWonkleOverlay (juce::Graphics& g)
{
    static const juce::Colour background (0xffb0b3dd);
    static const juce::Colour firstWord (0xff1a86b2);
    static const juce::Colour secondWord (0xfffce83a);
    static const juce::Colour thirdWord (0xff000000);
    static const juce::Colour thirdWordShadow (0xffb21a1a);

    g.setColour (background);
    // The box spans x 14 to 460 and y 24 to 92 and hides the backplate beneath it. The text
    // positions below are fixed to match, so move them together with it.
    g.fillRect (14, 24, 446, 68);

    const juce::Font font (46.0f, juce::Font::bold);
    g.setFont (font);

    g.setColour (firstWord);
    g.drawSingleLineText ("You", 18, 82);
    // Each word starts where the one before it ends. The position is summed in fractions and
    // rounded only for drawing, so rounding errors do not add up along the line.
    float position = 18.0f + font.getStringWidthFloat ("You");

    g.setColour (secondWord);
    g.drawSingleLineText ("Are", juce::roundToInt (position), 82);
    position += font.getStringWidthFloat ("Are");

    const int third = juce::roundToInt (position);
    // The shadow is drawn first, 2 pixels right and down, so that the word itself lies on top.
    g.setColour (thirdWordShadow);
    g.drawSingleLineText ("Wonkle", third + 2, 84);
    g.setColour (thirdWord);
    g.drawSingleLineText ("Wonkle", third, 82);
}
