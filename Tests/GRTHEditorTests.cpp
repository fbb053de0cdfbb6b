// The window: control layout, the 30 Hz copy of the reading with its blink and its repaints, the
// texts and colours of the reading panel, the meter's geometry, link clicks and the update button.
#include "GRTHEditor.h"
#include "MakerAddresses.h"
#include "ReadingPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
using ReadingPanel::Screen;

// Looks through the direct children in order, not through their own children, and returns the
// first of the type that `matches` accepts, or null. The type has to be named in the call, since
// it cannot be deduced from a lambda.
template <typename ComponentType>
ComponentType* findChild (juce::Component& parent, const std::function<bool (ComponentType&)>& matches)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            if (matches (*typed))
                return typed;
    return nullptr;
}

juce::Label* labelWithText (juce::Component& editor, const juce::String& text)
{
    return findChild<juce::Label> (editor, [&] (juce::Label& l) { return l.getText() == text; });
}

// The boxes carry no caption of their own, so the first item tells them apart: "Audio", "1/4" or
// "Recording".
juce::ComboBox* boxWithFirstItem (juce::Component& editor, const juce::String& item)
{
    return findChild<juce::ComboBox> (editor, [&] (juce::ComboBox& b) { return b.getItemText (0) == item; });
}

juce::TextButton* buttonWithText (juce::Component& editor, const juce::String& text)
{
    return findChild<juce::TextButton> (editor, [&] (juce::TextButton& b) { return b.getButtonText() == text; });
}

// Accepts the first slider it meets, which holds as long as no other slider comes before the
// threshold's among the children.
juce::Slider* thresholdSlider (juce::Component& editor)
{
    return findChild<juce::Slider> (editor, [] (juce::Slider&) { return true; });
}

// Writes a reading that passes the on-grid conditions straight into the processor: 8 measurements,
// a standard error of 1.0 (below 2.5) and a mean of 0.5 ms (below 2). Nothing reaches the window
// until its next timerCallback().
void putOnGrid (GRTHProcessor& processor)
{
    processor.measurementCount = 8;
    processor.standardErrorMs = 1.0;
    processor.isMeasuring = true;
    processor.meanOffsetMs = 0.5;
    processor.lastOffsetMs = 0.4;
}

// Hands mouseUp() a single click whose press and release share one point, with no drag. The call
// goes straight to the editor, so no child lying over that point can take the click first.
void releaseMouseAt (GRTHEditor& editor, int x, int y)
{
    const juce::Point<float> position ((float)x, (float)y);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f,
                                  0.0f, 0.0f, &editor, &editor, now, position, now, 1, false);
    editor.mouseUp (event);
}

// Counts whole-window repaints as the component itself reports them to its cached image.
struct RepaintCounter : juce::CachedComponentImage
{
    explicit RepaintCounter (int& countToRaise) : count (countToRaise) {}
    void paint (juce::Graphics&) override {}
    // Returning true lets JUCE carry on with the repaint as it would without a cached image.
    bool invalidateAll() override
    {
        ++count;
        return true;
    }
    // Repaints of a part of the window are let through uncounted.
    bool invalidate (const juce::Rectangle<int>&) override { return true; }
    void releaseResources() override {}
    int& count;
};

// Exact comparison, pixel by pixel. The bounds are compared first, so the loops read positions
// that exist in both images.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

#if GRIDTRUTH_NETWORK
const juce::String kSiteUrl (GRIDTRUTH_SITE_URL);
#else
// A build without the network knows no address of the maker's: the logo corner opens nothing.
const juce::String kSiteUrl;
#endif

// What a click on the logo corner opens, `clicks` times over.
juce::StringArray siteOpened (int clicks)
{
    // Without a known address the loop body never runs and the list stays empty, so one
    // expectation serves builds with and without the network.
    juce::StringArray opened;
    for (int i = 0; i < clicks && kSiteUrl.isNotEmpty(); ++i)
        opened.add (kSiteUrl);
    return opened;
}

// GoogleTest builds a new fixture for each test, so no reading or setting held in the processor
// carries over. An editor local to a test is destroyed before the processor it refers to.
class EditorTest : public ::testing::Test
{
protected:
    GRTHProcessor processor;
};

//==============================================================================
TEST_F (EditorTest, ProcessorCreatesTheFixedSizeWindow)
{
    // createEditor() passes ownership to the caller, hence the unique_ptr.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (dynamic_cast<GRTHEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 366);
    EXPECT_FALSE (editor->isResizable());
}

// A stored newer version shows the update button as the window opens, in a build with the network;
// a build without it never shows the button, whatever the settings file says.
TEST_F (EditorTest, ProcessorsWindowOffersAStoredUpdateOnlyWithTheNetwork)
{
    // The file must be in place before createEditor(), because the button's state is checked right
    // after the window opens, with no timer tick between.
    const auto settings = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                              .getChildFile ("Quorvane")
                              .getChildFile ("Gridtruth.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    ASSERT_TRUE (settings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                           "  <VALUE name=\"latestKnownVersion\" val=\"9.0.0\"/>\n</PROPERTIES>\n"));

    {
        // The button exists in both builds and only its visibility differs. The inner scope closes
        // the window before the settings file is deleted.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto* updateButton = buttonWithText (*editor, "Update available");
        ASSERT_NE (updateButton, nullptr);
        EXPECT_EQ (updateButton->isVisible(), GRIDTRUTH_NETWORK == 1);
    }
    settings.deleteFile();
}

struct BoundsRow
{
    const char* name;
    // A lookup instead of a pointer, so the control is searched for again on each pass and a
    // missing one is reported under its row's name.
    std::function<juce::Component*(juce::Component&)> find;
    juce::Rectangle<int> expected;
};

TEST_F (EditorTest, ControlRowMatchesTheLayoutTableWithAndWithoutTheUpdateButton)
{
    GRTHEditor editor (processor);
    const BoundsRow rows[] = {
        { "detectLabel", [] (juce::Component& e) { return labelWithText (e, "Detect"); }, { 16, 336, 44, 24 } },
        { "detectBox", [] (juce::Component& e) { return boxWithFirstItem (e, "Audio"); }, { 60, 336, 80, 24 } },
        { "thresholdLabel", [] (juce::Component& e) { return labelWithText (e, "Threshold"); }, { 156, 336, 64, 24 } },
        { "thresholdSlider", [] (juce::Component& e) { return thresholdSlider (e); }, { 220, 336, 180, 24 } },
        { "gridLabel", [] (juce::Component& e) { return labelWithText (e, "Grid"); }, { 416, 336, 36, 24 } },
        { "gridBox", [] (juce::Component& e) { return boxWithFirstItem (e, "1/4"); }, { 452, 336, 72, 24 } },
        { "usageLabel", [] (juce::Component& e) { return labelWithText (e, "Usage"); }, { 684, 336, 60, 24 } },
        { "usageBox", [] (juce::Component& e) { return boxWithFirstItem (e, "Recording"); }, { 752, 336, 120, 24 } },
        { "resetButton", [] (juce::Component& e) { return buttonWithText (e, "Reset"); }, { 884, 336, 60, 24 } },
    };

    auto* updateButton = buttonWithText (editor, "Update available");
    ASSERT_NE (updateButton, nullptr);

    // Hidden, shown and hidden again: the other controls must keep their places when the button
    // appears and also after it has gone.
    for (const bool updateShown : { false, true, false })
    {
        editor.setUpdateAvailable (updateShown);
        EXPECT_EQ (updateButton->isVisible(), updateShown);
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + (updateShown ? " with update button" : " without update button"));
            auto* component = row.find (editor);
            ASSERT_NE (component, nullptr);
            EXPECT_TRUE (component->isVisible());
            EXPECT_EQ (component->getBounds(), row.expected);
        }
        // The button fits the gap in the row: the grid box ends at 452 + 72 = 524 and the usage
        // label starts at 684, so 534 to 674 leaves 10 pixels on either side.
        if (updateShown)
            EXPECT_EQ (updateButton->getBounds(), juce::Rectangle<int> (534, 336, 140, 24));
    }
}

TEST_F (EditorTest, HiddenUpdateButtonIsNeverPlaced)
{
    GRTHEditor editor (processor);
    auto* updateButton = buttonWithText (editor, "Update available");
    ASSERT_NE (updateButton, nullptr);
    EXPECT_FALSE (updateButton->isVisible());
    // The button has no bounds until it is first shown, so layout code must not count on it having
    // a place.
    EXPECT_TRUE (updateButton->getBounds().isEmpty());
}

//==============================================================================
TEST_F (EditorTest, ControlsStartFromTheProcessorSettingsWithoutResettingTheReading)
{
    processor.setThreshold (0.37f);
    processor.setDetectMode (DetectMode::audio);
    processor.setUsage (Usage::onTrack);
    processor.setGridDivision (GridDivision::sixteenth);
    // At 120 BPM a beat lasts 500 ms, so 1.01 is a hit 5 ms late. It is recorded after the
    // settings, so a count other than 1 below would come from building the window.
    processor.recordOffset (1.01, 120.0);

    GRTHEditor editor (processor);
    // 0.37f widened to double is about 4.8e-9 above 0.37, which this tolerance would refuse; the
    // slider has to hold the value rounded to its own step. The last check makes sure that
    // rounding leaves the processor's threshold as it was.
    EXPECT_NEAR (thresholdSlider (editor)->getValue(), 0.37, 1e-9);
    // Item ids are the enum value plus one, because JUCE keeps id 0 for "nothing selected":
    // sixteenth is 2 in the processor and 3 in the box.
    EXPECT_EQ (boxWithFirstItem (editor, "Audio")->getSelectedId(), 1);
    EXPECT_EQ (boxWithFirstItem (editor, "Recording")->getSelectedId(), 2);
    EXPECT_EQ (boxWithFirstItem (editor, "1/4")->getSelectedId(), 3);
    EXPECT_EQ (processor.measurementCount.load(), 1);
    EXPECT_FLOAT_EQ (processor.threshold.load(), 0.37f);
}

TEST_F (EditorTest, GridChangeAndResetClearTheReadingWhileModeAndUsageKeepIt)
{
    GRTHEditor editor (processor);
    // At 120 BPM the three hits lie 5 ms late, on the beat and 5 ms early. The detected count is
    // written by hand so that clearing it can be seen as well.
    const auto recordThreeHits = [this]
    {
        for (const double ppq : { 1.01, 2.0, 2.99 })
            processor.recordOffset (ppq, 120.0);
        processor.hitsDetected = 3;
    };
    recordThreeHits();
    ASSERT_EQ (processor.measurementCount.load(), 3);

    // A synchronous notification runs the box's handler before the call returns, so the processor
    // can be checked on the next line without a message loop.
    boxWithFirstItem (editor, "Audio")->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (processor.detectMode.load(), 1);
    boxWithFirstItem (editor, "Recording")->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (processor.usageMode.load(), 1);
    thresholdSlider (editor)->setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.threshold.load(), 0.5f);
    EXPECT_EQ (processor.measurementCount.load(), 3);
    EXPECT_EQ (processor.hitsDetected.load(), 3);

    // The grid comes after the settings that keep the reading, since changing it empties both
    // counters. Offsets measured against the old grid would mean nothing on the new one.
    boxWithFirstItem (editor, "1/4")->setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor.gridDivision.load(), 2);
    EXPECT_EQ (processor.measurementCount.load(), 0);
    EXPECT_EQ (processor.hitsDetected.load(), 0);

    // Records again so that Reset has something to clear; the grid change has already emptied the
    // counters.
    recordThreeHits();
    ASSERT_GT (processor.measurementCount.load(), 0);
    buttonWithText (editor, "Reset")->onClick();
    EXPECT_EQ (processor.measurementCount.load(), 0);
    EXPECT_EQ (processor.hitsDetected.load(), 0);
    // Reset clears the reading but leaves the chosen grid alone.
    EXPECT_EQ (processor.gridDivision.load(), 2);
}

//==============================================================================
TEST_F (EditorTest, IdleWindowDoesNotRepaintAndAChangedValueRepaintsOnce)
{
    GRTHEditor editor (processor);
    // JUCE ignores repaint() on a hidden component, so without this the counter would stay at zero
    // whatever the window did.
    editor.setVisible (true);
    int repaints = 0;
    editor.setCachedComponentImage (new RepaintCounter (repaints));
    // Installing the cached image triggers a repaint of its own, which must not count.
    repaints = 0;

    // Thirty ticks are one second at 30 Hz, long enough to show a blink running when it should
    // not.
    for (int tick = 0; tick < 30; ++tick)
        editor.timerCallback();
    EXPECT_EQ (repaints, 0);

    processor.hitsDetected = 1;
    editor.timerCallback();
    EXPECT_EQ (repaints, 1);

    // The second tick sees the same values as the first, so the two together add a single repaint.
    processor.isMeasuring = true;
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ (repaints, 2);

    // The setting is changed in the processor, not through the box, so the window has to notice it
    // during its tick.
    processor.setUsage (Usage::onTrack);
    editor.timerCallback();
    EXPECT_EQ (repaints, 3);
}

TEST_F (EditorTest, OnGridBlinkRepaintsOnlyWhenItFlips)
{
    GRTHEditor editor (processor);
    editor.setVisible (true);
    int repaints = 0;
    editor.setCachedComponentImage (new RepaintCounter (repaints));
    repaints = 0;

    // Set after the counter was cleared, so the first tick both copies the new reading and shows
    // the title.
    putOnGrid (processor);
    std::vector<int> repaintTicks;
    for (int tick = 1; tick <= 50; ++tick)
    {
        const int before = repaints;
        editor.timerCallback();
        if (repaints != before)
            repaintTicks.push_back (tick);
    }
    // The title appears on tick 1 and flips every 15 ticks, half a second at 30 Hz: shown from 1,
    // hidden from 16, shown from 31, hidden from 46. The ticks between change nothing and must not
    // repaint.
    EXPECT_EQ (repaintTicks, (std::vector<int> { 1, 16, 31, 46 }));

    // A mean of exactly 2.0 is no longer on the grid. The change costs one repaint, and the ticks
    // after it cost none because the blink has stopped.
    processor.meanOffsetMs = 2.0;
    const int before = repaints;
    editor.timerCallback();
    EXPECT_EQ (repaints, before + 1);
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ (repaints, before + 1);
}

TEST_F (EditorTest, TitleOverlayShowsHidesAndShowsAgainThenVanishesOffGrid)
{
    GRTHEditor editor (processor);
    const juce::Rectangle<int> overlayArea (14, 24, 446, 68);
    // Renders just the area of the title into an image, so changes elsewhere in the window do not
    // disturb the comparison.
    const auto overlayPixels = [&] { return editor.createComponentSnapshot (overlayArea, true, 1.0f); };

    const auto logotype = overlayPixels();
    putOnGrid (processor);
    editor.timerCallback();
    const auto title = overlayPixels();
    // If the two pictures were equal, the comparisons in the loop would prove nothing.
    ASSERT_FALSE (sameImage (logotype, title));

    // Tick 1 was spent above, so the loop starts at 2. It stops at 40, inside the shown phase from
    // 31 to 45, so that the title's disappearance below comes from the reading and not from the
    // blink.
    for (int tick = 2; tick <= 40; ++tick)
    {
        editor.timerCallback();
        const bool shown = tick < 16 || tick >= 31;
        EXPECT_TRUE (sameImage (overlayPixels(), shown ? title : logotype)) << "tick " << tick;
    }

    // A standard error of exactly 2.5 already counts as not settled, so the reading leaves the
    // on-grid screen although its mean is still 0.5 ms.
    processor.standardErrorMs = 2.5;
    editor.timerCallback();
    EXPECT_TRUE (sameImage (overlayPixels(), logotype));
}

//==============================================================================
TEST_F (EditorTest, ReleasesOpenTheSiteFromTheLogoCornerOnly)
{
    GRTHEditor editor (processor);
    juce::StringArray opened;
    // Stands in for opening a browser: the address is recorded, and true reports that it was
    // opened.
    editor.setLinkOpener (
        [&] (const juce::String& url)
        {
            opened.add (url);
            return true;
        });

    // The corner is the 90 by 90 pixel square at the top right of the 960 wide window: x from 870
    // to 959 and y from 0 to 89. These releases hit its inside, its top left pixel and its bottom
    // right pixel.
    releaseMouseAt (editor, 900, 50);
    releaseMouseAt (editor, 870, 0);
    releaseMouseAt (editor, 959, 89);
    EXPECT_EQ (opened, siteOpened (3));

    opened.clear();
    releaseMouseAt (editor, 860, 50);
    // Column 869 is the last one left of the corner and row 90 in the next release the first one
    // below it.
    releaseMouseAt (editor, 869, 10);
    releaseMouseAt (editor, 900, 90);
    releaseMouseAt (editor, 480, 200);
    EXPECT_TRUE (opened.isEmpty());
}

TEST_F (EditorTest, BannerReleaseOpensItsHttpLinkInAnyCase)
{
    GRTHEditor editor (processor);
    juce::StringArray opened;
    editor.setLinkOpener (
        [&] (const juce::String& url)
        {
            opened.add (url);
            return true;
        });

    editor.showNotice ("New drum maps are out", "HTTPS://quorvane.example/maps");
    releaseMouseAt (editor, 480, 18);
    EXPECT_TRUE (opened.isEmpty()) << "the banner takes clicks only once it has been drawn";

    // Drawing the window, here into an unused image, is what gives the banner an area that takes
    // clicks.
    editor.createComponentSnapshot (editor.getLocalBounds());
    // The banner is 26 pixels high from y = 6, so it covers rows 6 to 31. The releases at 18 and 6
    // open the link, the one at 32 falls just below, which makes two entries. The link is passed
    // on with its capitals unchanged.
    releaseMouseAt (editor, 480, 18);
    releaseMouseAt (editor, 480, 6);
    releaseMouseAt (editor, 480, 32);
    EXPECT_EQ (opened, juce::StringArray ({ "HTTPS://quorvane.example/maps", "HTTPS://quorvane.example/maps" }));
}

TEST_F (EditorTest, BannerWithANonWebLinkOpensNothingButTheCornerStillWorks)
{
    GRTHEditor editor (processor);
    juce::StringArray opened;
    editor.setLinkOpener (
        [&] (const juce::String& url)
        {
            opened.add (url);
            return true;
        });

    // The text is long enough to push the banner to its widest, from x = 100 up to but not
    // including 860, so the release at 859 lands on its last column.
    editor.showNotice (juce::String::repeatedString ("A very long notice ", 80), "ftp://quorvane.example/");
    editor.createComponentSnapshot (editor.getLocalBounds());
    releaseMouseAt (editor, 480, 18);
    releaseMouseAt (editor, 859, 18);
    EXPECT_TRUE (opened.isEmpty());

    // The corner is outside even the widest banner, so a release at the same height opens the site
    // and not the notice's link.
    releaseMouseAt (editor, 900, 18);
    EXPECT_EQ (opened, siteOpened (1));
}

//==============================================================================
#if GRIDTRUTH_NETWORK
// The usage box is where a musician chooses "Recording": hovering it or its label says where the
// latency to enter comes from, and that a live reading is not it.
TEST_F (EditorTest, UsageBoxAndItsLabelSayToTakeTheLatencyFromARecordedTake)
{
    GRTHEditor editor (processor);
    auto* usageBox = boxWithFirstItem (editor, "Recording");
    auto* usageLabel = labelWithText (editor, "Usage");
    ASSERT_NE (usageBox, nullptr);
    ASSERT_NE (usageLabel, nullptr);

    // Checks for phrases, not the whole text, so the rest of the tip can be reworded freely.
    const auto tip = usageBox->getTooltip();
    EXPECT_TRUE (tip.contains ("play back a take you recorded")) << tip;
    EXPECT_TRUE (tip.contains ("input monitoring off")) << tip;
    EXPECT_TRUE (tip.contains ("A live reading of a monitored input holds the whole round trip: never enter it."))
        << tip;
    EXPECT_EQ (usageLabel->getTooltip(), tip);
}

TEST_F (EditorTest, UpdateButtonNamesTheSiteHostAndOpensTheSite)
{
    GRTHEditor editor (processor);
    juce::StringArray opened;
    editor.setLinkOpener (
        [&] (const juce::String& url)
        {
            opened.add (url);
            return true;
        });

    const auto& site = kSiteUrl;
    // Cuts the address down to its host: first everything up to the scheme's "://", then the path
    // from the first slash, then a port from the colon. The scheme has to go first, as its own
    // colon and slashes would end the later cuts too early.
    const auto host = site.fromFirstOccurrenceOf ("://", false, false)
                          .upToFirstOccurrenceOf ("/", false, false)
                          .upToFirstOccurrenceOf (":", false, false);
    auto* updateButton = buttonWithText (editor, "Update available");
    EXPECT_EQ (updateButton->getTooltip(), "A newer version of Gridtruth is available. Click to open " + host + ".");

    // A notice with a link of its own is put up first, to show that the button opens the site and
    // does not pick up the notice's link.
    editor.showNotice ("Notice", "https://elsewhere.example/");
    updateButton->onClick();
    EXPECT_EQ (opened, juce::StringArray ({ site }));
}
#endif

//==============================================================================
struct ScreenRow
{
    const char* name;
    ::Reading reading;
    Screen screen;
    // False unless a row says otherwise; the rows with a standard error of 2.5 or more on the
    // advice screen set it.
    bool settlingHint = false;
};

::Reading reading (double last, double mean, double standardError, int count, bool measuring = true, int hits = 0)
{
    // Zero hits stands for "as many as were measured": count 7 gives 7 hits. A row gives its own
    // number when hits missed the grid, as with count 0 and 5 hits, which leads to the off-grid
    // warning.
    return { last, mean, 0.0, standardError, count, measuring, hits == 0 ? count : hits };
}

// The rows fix the order of the choice. A stopped transport wins over any count, then come no
// hits, hits without a measurement and fewer than 8 measurements. From 8 on, the grid screen needs
// a mean nearer than 2 ms to zero on either side and a standard error below 2.5. Both limits are
// strict, so 2.0 and 2.5 themselves lead to advice.
const ScreenRow kScreenRows[] = {
    { "StoppedTransportWhateverTheCount", reading (1.0, 1.0, 1.0, 20, false), Screen::transportPrompt },
    { "StoppedTransportWithNothing", reading (0.0, 0.0, 0.0, 0, false), Screen::transportPrompt },
    { "RunningWithoutHits", reading (0.0, 0.0, 0.0, 0), Screen::inputPrompt },
    { "HitsThatAllMissedTheGrid", reading (0.0, 0.0, 0.0, 0, true, 5), Screen::offGridWarning },
    { "OneHit", reading (7.0, 7.0, 0.0, 1), Screen::progress },
    { "SevenHits", reading (1.0, 1.0, 0.5, 7), Screen::progress },
    { "EightSettledOnGrid", reading (-1.9, -1.9, 1.0, 8), Screen::onGrid },
    { "EightNotSettled", reading (4.27, 4.27, 3.1, 8), Screen::advice, true },
    { "SettledButLate", reading (2.5, 2.5, 1.0, 8), Screen::advice },
    { "MeanOfExactlyTwoIsNotOnGrid", reading (2.0, 2.0, 1.0, 64), Screen::advice },
    { "StandardErrorOfExactlyTwoPointFiveIsNotSettled", reading (0.0, 0.0, 2.5, 64), Screen::advice, true },
    { "ZeroMeanNotSettled", reading (0.0, 0.0, 3.0, 8), Screen::advice, true },
};

class ReadingPanelScreens : public ::testing::TestWithParam<ScreenRow>
{
};

TEST_P (ReadingPanelScreens, ChooseTheScreenAndTheSettlingHint)
{
    const auto& row = GetParam();
    EXPECT_EQ (ReadingPanel::chooseScreen (row.reading), row.screen);
    EXPECT_EQ (ReadingPanel::showsSettlingHint (row.reading), row.settlingHint);
}

INSTANTIATE_TEST_SUITE_P (Rows, ReadingPanelScreens, ::testing::ValuesIn (kScreenRows),
                          [] (const ::testing::TestParamInfo<ScreenRow>& info)
                          { return std::string (info.param.name); });

TEST (ReadingPanelTexts, RowsProgressAndWarningReadAsTheMusicianSeesThem)
{
    EXPECT_EQ (ReadingPanel::offGridWarningText (5), "5 hits detected, but none landed near the grid.");
    EXPECT_EQ (ReadingPanel::averageLabelText (3), "Average (3 hits):");
    // -12.25 is exact in binary and lies halfway between two tenths; the tie goes to the even
    // digit, so it reads -12.2.
    EXPECT_EQ (ReadingPanel::latestValueText (-12.25), "-12.2 ms");
    // The spread is left out below 8 measurements, the count at which the progress screen ends
    // too; with 8 it follows the average.
    EXPECT_EQ (ReadingPanel::averageValueText (1.26, 0.4, 3), "1.3 ms");
    EXPECT_EQ (ReadingPanel::averageValueText (1.26, 0.4, 7), "1.3 ms");
    // The bytes c2 b1 are the plus-minus sign in UTF-8. The literal is split after them because a
    // hex escape takes in every hex digit that follows, so the 3 of "3.1" would become part of the
    // escape.
    EXPECT_EQ (ReadingPanel::averageValueText (4.27, 3.1, 8), juce::String (juce::CharPointer_UTF8 ("4.3 ms  \xc2\xb1"
                                                                                                    "3.1 ms")));
    EXPECT_EQ (ReadingPanel::progressText (3), "Collecting measurements...  (3 of 8)");
}

struct AdviceRow
{
    const char* name;
    // Positive is late, negative is early.
    double meanMs;
    Usage usage;
    // Zero stands for a rate not yet known; the advice then gives milliseconds without a sample
    // count.
    double sampleRateHz;
    const char* text;
};

// Samples are the offset times the rate: 4.27 ms at 48000 Hz is 204.96, shown as 205, and 2.5 ms
// at 44100 Hz is 110.25, shown as 110. Half a sample becomes 1. Recording advice keeps the sign,
// with a plus only above zero; track advice puts the direction into words and drops the sign. A
// mean of zero takes the "right" wording.
const AdviceRow kAdviceRows[] = {
    { "RecordingLate", 4.27, Usage::recording, 48000.0, "Set your DAW recording latency to  +4.3 ms" },
    { "RecordingEarlyKeepsItsMinus", -2.5, Usage::recording, 48000.0, "Set your DAW recording latency to  -2.5 ms" },
    { "RecordingZeroHasNoPlus", 0.0, Usage::recording, 48000.0, "Set your DAW recording latency to  0.0 ms" },
    { "RecordingTinyNegativeShowsMinusZero", -0.04, Usage::recording, 48000.0,
      "Set your DAW recording latency to  -0.0 ms" },
    { "TrackLateAt48k", 4.27, Usage::onTrack, 48000.0, "Shift this track left (earlier)  4.3 ms  (205 samples)" },
    { "TrackEarlyAt44k1", -2.5, Usage::onTrack, 44100.0, "Shift this track right (later)  2.5 ms  (110 samples)" },
    { "TrackZeroGoesRight", 0.0, Usage::onTrack, 48000.0, "Shift this track right (later)  0.0 ms  (0 samples)" },
    { "TrackSampleHalfRoundsAwayFromZero", -0.5, Usage::onTrack, 1000.0,
      "Shift this track right (later)  0.5 ms  (1 samples)" },
    { "TrackBeforeTheHostPrepared", 4.27, Usage::onTrack, 0.0, "Shift this track left (earlier)  4.3 ms" },
};

class ReadingPanelAdvice : public ::testing::TestWithParam<AdviceRow>
{
};

TEST_P (ReadingPanelAdvice, SaysWhatToSetOrHowFarToShift)
{
    const auto& row = GetParam();
    EXPECT_EQ (ReadingPanel::adviceText (row.meanMs, row.usage, row.sampleRateHz), juce::String (row.text));
}

INSTANTIATE_TEST_SUITE_P (Rows, ReadingPanelAdvice, ::testing::ValuesIn (kAdviceRows),
                          [] (const ::testing::TestParamInfo<AdviceRow>& info)
                          { return std::string (info.param.name); });

TEST (ReadingPanelNumbers, OneDecimalFromTheExactBinaryValue)
{
    // Rounding works on the value the double really holds. 1.25, 2.25 and -12.75 are exact ties
    // and go to the even digit: 1.2, 2.2 and -12.8. 0.15 and 1.95 are stored slightly low and go
    // down to 0.1 and 1.9, while 2.35 is stored slightly high and goes up to 2.4. Rounding by
    // scaling by ten first could give other digits.
    const std::pair<double, const char*> rows[] = {
        { 1.25, "1.2" }, { 1.26, "1.3" }, { -0.04, "-0.0" }, { 0.0, "0.0" },     { 2.25, "2.2" },
        { 2.35, "2.4" }, { 0.15, "0.1" }, { -1.95, "-1.9" }, { 450.0, "450.0" }, { -12.75, "-12.8" },
    };
    for (const auto& [value, text] : rows)
        EXPECT_EQ (ReadingPanel::formatMs (value), juce::String (text)) << value;
}

TEST (ReadingPanelColours, ValuesAndAdviceBoxFollowDirectionAndSettling)
{
    // A value is in the good colour while it is less than 3 ms from zero; 3.0 itself already takes
    // the colour of its side.
    EXPECT_EQ (ReadingPanel::valueColour (2.99), kColourOk);
    EXPECT_EQ (ReadingPanel::valueColour (-2.99), kColourOk);
    EXPECT_EQ (ReadingPanel::valueColour (3.0), kColourLate);
    EXPECT_EQ (ReadingPanel::valueColour (-3.0), kColourEarly);

    // A standard error of 3.1 is not settled, so the box is drawn fainter: fill at 0.1 and outline
    // at 0.5, against 0.2 and a full outline for the settled box below.
    const auto lateUnsettled = ReadingPanel::adviceBoxStyle (4.27, 3.1);
    EXPECT_EQ (lateUnsettled.text, kColourLate);
    EXPECT_EQ (lateUnsettled.fill, kColourLate.withAlpha (0.1f));
    EXPECT_EQ (lateUnsettled.outline, kColourLate.withAlpha (0.5f));

    const auto earlySettled = ReadingPanel::adviceBoxStyle (-2.5, 1.0);
    EXPECT_EQ (earlySettled.text, kColourEarly);
    EXPECT_EQ (earlySettled.fill, kColourEarly.withAlpha (0.2f));
    EXPECT_EQ (earlySettled.outline, kColourEarly);

    // A mean of exactly zero falls on the late side. The box uses the two direction colours alone,
    // so 0.5 ms is not shown in the good colour here, although valueColour() would give it.
    EXPECT_EQ (ReadingPanel::adviceBoxStyle (0.0, 3.0).text, kColourLate);
    EXPECT_EQ (ReadingPanel::adviceBoxStyle (0.5, 3.0).text, kColourLate) << "never green, even close to the grid";
}

//==============================================================================
TEST (ReadingPanelLayout, PiecesOfThePanelAtTheFixedSize)
{
    // The pieces stack without overlap. The two value rows of 28 start at 162 and end at 218, a
    // gap of 8 leads to the box at 226, and its 36 rows lead to the hint at 262, which ends at 278
    // with the content. The off-grid lines reuse the top of the same area, since that warning and
    // the values belong to different screens.
    const auto layout = ReadingPanel::layoutPanel (366);
    EXPECT_EQ (layout.meterArea, juce::Rectangle<float> (20.0f, 104.0f, 900.0f, 36.0f));
    EXPECT_EQ (layout.content, juce::Rectangle<int> (20, 162, 900, 116));
    EXPECT_EQ (layout.offGridFirstLine, juce::Rectangle<int> (20, 162, 900, 24));
    EXPECT_EQ (layout.offGridSecondLine, juce::Rectangle<int> (20, 186, 900, 20));
    EXPECT_EQ (layout.latestLabel, juce::Rectangle<int> (20, 162, 130, 28));
    // The value column begins 8 pixels after the label, 20 + 130 + 8 = 158, and runs to the
    // content's right edge at 920.
    EXPECT_EQ (layout.latestValue, juce::Rectangle<int> (158, 162, 762, 28));
    EXPECT_EQ (layout.averageLabel, juce::Rectangle<int> (20, 190, 130, 28));
    EXPECT_EQ (layout.averageValue, juce::Rectangle<int> (158, 190, 762, 28));
    EXPECT_EQ (layout.box, juce::Rectangle<int> (20, 226, 900, 36));
    EXPECT_EQ (layout.hint, juce::Rectangle<int> (20, 262, 900, 16));
}

TEST (ReadingPanelMeter, ScaleCentreAndLabelColumnsAtWidth900)
{
    const juce::Rectangle<float> area (20.0f, 104.0f, 900.0f, 36.0f);
    // The marks lie about 90 pixels apart on both sides of the centre at 470. The two leftmost are
    // expected at 109 and 199, one pixel short of even spacing, so the sums behind them cannot be
    // rearranged freely without moving a mark.
    EXPECT_EQ (ReadingPanel::meterScaleColumns (area), (std::array<int, 8> { 109, 199, 290, 380, 560, 650, 740, 830 }));
    EXPECT_EQ (ReadingPanel::meterCentreColumn (area), 470);

    // The labels sit directly below the meter, which ends at y = 140. The outer two are flush with
    // its edges at 20 and 920, and the zero is centred on 470.
    const auto labels = ReadingPanel::meterLabelBounds (area);
    EXPECT_EQ (labels.minus, juce::Rectangle<int> (20, 140, 40, 14));
    EXPECT_EQ (labels.plus, juce::Rectangle<int> (880, 140, 40, 14));
    EXPECT_EQ (labels.zero, juce::Rectangle<int> (460, 140, 20, 14));
}

// Allows a difference of one per channel, because mixing colours and scaling alpha round to whole
// steps.
void expectColourNear (juce::Colour actual, int red, int green, int blue, int alpha)
{
    EXPECT_NEAR (actual.getRed(), red, 1);
    EXPECT_NEAR (actual.getGreen(), green, 1);
    EXPECT_NEAR (actual.getBlue(), blue, 1);
    EXPECT_NEAR (actual.getAlpha(), alpha, 1);
}

TEST (ReadingPanelMeter, BarAndDotAreClampedAndColouredTowardsTheirSide)
{
    const juce::Rectangle<float> area (20.0f, 104.0f, 900.0f, 36.0f);

    // The meter spans 50 ms to either side over 450 pixels, so 9 pixels are 1 ms. At -25 ms the
    // bar is 225 wide and starts at 470 - 225 = 245. Its colour is mixed halfway between the
    // centre's and the early one, at about half opacity.
    const auto earlyBar = ReadingPanel::meterBar (area, -25.0f);
    EXPECT_FLOAT_EQ (earlyBar.left, 245.0f);
    EXPECT_FLOAT_EQ (earlyBar.width, 225.0f);
    expectColourNear (earlyBar.colour, (0x66 + 0x42) / 2, (0xbb + 0xa5) / 2, (0x6a + 0xf5) / 2, 128);

    // At zero the bar has no width but still starts on the centre line.
    const auto zeroBar = ReadingPanel::meterBar (area, 0.0f);
    EXPECT_FLOAT_EQ (zeroBar.left, 470.0f);
    EXPECT_FLOAT_EQ (zeroBar.width, 0.0f);

    // 80 ms is beyond the scale, so the bar stops at the right edge, 470 + 450 = 920, in the full
    // late colour.
    const auto clampedLateBar = ReadingPanel::meterBar (area, 80.0f);
    EXPECT_FLOAT_EQ (clampedLateBar.left, 470.0f);
    EXPECT_FLOAT_EQ (clampedLateBar.width, 450.0f);
    expectColourNear (clampedLateBar.colour, 0xef, 0x53, 0x50, 128);

    // An early bar grows to the left: its left edge moves and its right end stays on the centre.
    const auto clampedEarlyBar = ReadingPanel::meterBar (area, -60.0f);
    EXPECT_FLOAT_EQ (clampedEarlyBar.left, 20.0f);
    EXPECT_FLOAT_EQ (clampedEarlyBar.width, 450.0f);

    const auto clampedEarlyDot = ReadingPanel::meterDot (area, -60.0f);
    EXPECT_FLOAT_EQ (clampedEarlyDot.centreX, 20.0f);
    EXPECT_EQ (clampedEarlyDot.colour, kColourEarly);

    const auto centredDot = ReadingPanel::meterDot (area, 0.0f);
    EXPECT_FLOAT_EQ (centredDot.centreX, 470.0f);
    EXPECT_EQ (centredDot.colour, kColourOk);

    // Half of the scale to the right: 470 + 225 = 695. The dot uses the same halfway mix as the
    // bar but is opaque.
    const auto lateDot = ReadingPanel::meterDot (area, 25.0f);
    EXPECT_FLOAT_EQ (lateDot.centreX, 695.0f);
    expectColourNear (lateDot.colour, (0x66 + 0xef) / 2, (0xbb + 0x53) / 2, (0x6a + 0x50) / 2, 255);

    EXPECT_FLOAT_EQ (ReadingPanel::meterDot (area, 80.0f).centreX, 920.0f);
    EXPECT_EQ (ReadingPanel::meterDot (area, 80.0f).colour, kColourLate);
}

//==============================================================================
TEST (ReadingPanelBanner, ShortTextIsCentredWithItsUnderline)
{
    // A short text gets 16 pixels on either side: 40 + 32 = 72 wide, centred at (960 - 72) / 2 =
    // 444. The underline matches the text exactly, from 460 to 500.
    const auto banner = ReadingPanel::noticeBanner (40, 960);
    EXPECT_EQ (banner.bounds, juce::Rectangle<int> (444, 6, 72, 26));
    EXPECT_EQ (banner.underlineStartX, 460);
    EXPECT_EQ (banner.underlineEndX, 500);

    // An odd width cannot be centred exactly: (960 - 59) / 2 is 450.5, and the half pixel is
    // dropped.
    const auto odd = ReadingPanel::noticeBanner (27, 960);
    EXPECT_EQ (odd.bounds, juce::Rectangle<int> (450, 6, 59, 26));
    EXPECT_EQ (odd.underlineStartX, 466);
    EXPECT_EQ (odd.underlineEndX, 493);
}

TEST (ReadingPanelBanner, AnyTextKeepsClearOfTheSidesAndTheLogoCorner)
{
    const auto longest = ReadingPanel::noticeBanner (5000, 960);
    // The width stops at 760, which leaves 100 pixels on both sides and ends 10 pixels before the
    // logo corner at 870. The underline then keeps 8 pixels from each end instead of 16.
    EXPECT_EQ (longest.bounds, juce::Rectangle<int> (100, 6, 760, 26));
    EXPECT_EQ (longest.underlineStartX, 108);
    EXPECT_EQ (longest.underlineEndX, 852);

    // Steps through the widths one pixel at a time, from no text to wider than the window, so odd
    // widths and the change from growing to capped are covered too. ASSERT stops at the first
    // width that fails instead of reporting hundreds.
    for (int textWidth = 0; textWidth <= 1200; ++textWidth)
    {
        const auto banner = ReadingPanel::noticeBanner (textWidth, 960);
        ASSERT_GE (banner.bounds.getX(), 100) << textWidth;
        ASSERT_LE (banner.bounds.getRight(), 860) << textWidth;
        ASSERT_GE (banner.underlineStartX, banner.bounds.getX() + 8) << textWidth;
        ASSERT_LE (banner.underlineEndX, banner.bounds.getRight() - 8) << textWidth;
    }
}
} // namespace
