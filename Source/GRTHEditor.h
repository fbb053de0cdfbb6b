#pragma once

#include "CaptureRow.h"
#include "GRTHProcessor.h"
#include "Reading.h"
#include "ReadingPanel.h"
#include "Settings.h"
#include "UpdateService.h"

#include <functional>
#include <memory>

// The plug-in window: settings controls, the capture row, and a 30 Hz copy of the processor's
// reading drawn as the offset meter and the reading panel. Everything here runs on the message thread.
class GRTHEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    using LinkOpener = std::function<bool (const juce::String& url)>;

    // A window without an update service (tools, tests, a build without network) never offers an update.
    explicit GRTHEditor (GRTHProcessor& p, std::unique_ptr<UpdateService> updateService = nullptr); // [main-thread]
    ~GRTHEditor() override;                                                                         // [main-thread]

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void mouseUp (const juce::MouseEvent& e) override;
    void timerCallback() override; // [main-thread]

    // Shows or hides the "Update available" button and lays the control row out again. [main-thread]
    void setUpdateAvailable (bool available);

    // Shows a banner at the top of the window; a click on it opens `url`. [main-thread]
    void showNotice (const juce::String& text, const juce::String& url);

    // How links are opened; the browser through xdg-open unless replaced. [main-thread]
    void setLinkOpener (LinkOpener opener);

    CaptureRow& getCaptureRow() { return captureRow; }

private:
    void drawMeter (juce::Graphics& g, juce::Rectangle<float> area, float latestMs, float averageMs);
    void drawWonkleOverlay (juce::Graphics& g);
    void drawNoticeBanner (juce::Graphics& g);
    void drawReadingPanel (juce::Graphics& g, const ReadingPanel::PanelLayout& layout);
    void openLink (const juce::String& url);

    GRTHProcessor& audioProcessor;
    // The maker's web site, opened by the logo corner and the update button; empty in a build
    // without the network, which knows no address of the maker's.
    const juce::String siteUrl;
    std::unique_ptr<UpdateService> updates;

    Reading shown;
    Usage shownUsage = Usage::recording;

    bool overlayVisible = false;
    bool celebrating = false;
    int blinkTicks = 0;

    juce::String noticeText;
    juce::String noticeUrl;
    juce::Rectangle<int> noticeBounds;

    juce::Image backplate;

    juce::TextButton resetButton { "Reset" };
    juce::Slider thresholdSlider;
    juce::Label thresholdLabel;
    juce::ComboBox detectBox;
    juce::Label detectLabel;
    juce::ComboBox usageBox;
    juce::Label usageLabel;
    juce::ComboBox gridBox;
    juce::Label gridLabel;
    juce::TextButton updateButton { "Update available" };
    CaptureRow captureRow;

    LinkOpener linkOpener;
    juce::TooltipWindow tooltipWindow { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GRTHEditor)
};
