#pragma once

#include "CaptureButton.h"
#include "CaptureStore.h"
#include "GRTHProcessor.h"
#include "Reading.h"
#include "ReadingPanel.h"
#include "Settings.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// The plug-in window: settings controls, and a 30 Hz copy of the processor's reading drawn as the
// offset meter and the reading panel. Everything here runs on the message thread.
class GRTHEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    using LinkOpener = std::function<bool (const juce::String& url)>;

    // The maker's web site, version file and ping endpoint; the build's addresses unless a test
    // points a window at its own server.
    struct Endpoints
    {
        juce::String siteUrl, versionUrl, pingUrl;

        static Endpoints fromBuild();
    };

    explicit GRTHEditor (GRTHProcessor& p, Endpoints endpointsToUse = Endpoints::fromBuild()); // [main-thread]
    ~GRTHEditor() override;                                                                    // [main-thread]

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent& e) override;
    void timerCallback() override; // [main-thread]

    // Shows or hides the "Update available" button and lays the control row out again. [main-thread]
    void setUpdateAvailable (bool available);

    // Shows a banner at the top of the window; a click on it opens `url`. [main-thread]
    void showNotice (const juce::String& text, const juce::String& url);

    // How links are opened; the browser through xdg-open unless replaced. [main-thread]
    void setLinkOpener (LinkOpener opener);

    // The capture buttons: what each shows, a left click, a right click and a choice in its menu. [main-thread]
    void refreshCaptureButtonLabels();
    void handleCaptureClick (int slot);
    void handleCaptureContextMenu (int slot);
    void handleCaptureMenuResult (int slot, int result);

private:
    struct FetchResult
    {
        bool ok = false;
        juce::String body;
    };

    // Starts the worker unless this window has already started it. [main-thread]
    void startBackgroundTasks();
    // Version request, settings write and usage ping, each once; then the thread ends. [worker]
    void runBackgroundTasks();
    void sendUsagePingUnlessSent(); // [worker]
    // One request; ok only when a response came back, whatever its status. [worker]
    FetchResult fetchUrl (const juce::URL& url, bool usePost, const juce::String& extraHeaders);

    void drawMeter (juce::Graphics& g, juce::Rectangle<float> area, float latestMs, float averageMs);
    void drawWonkleOverlay (juce::Graphics& g);
    void drawNoticeBanner (juce::Graphics& g);
    void drawReadingPanel (juce::Graphics& g, const ReadingPanel::PanelLayout& layout);
    void openLink (const juce::String& url);

    void promptSaveCapture (int slot, const juce::String& suggestedName); // [main-thread]
    void promptRenameCapture (int slot);                                  // [main-thread]
    void overwriteCapture (int slot);                                     // [main-thread]
    // Stores the processor's settings and reading in the slot under `name`. [main-thread]
    void saveCurrentSetup (int slot, const juce::String& name);
    // A dialog with a "name" field, a confirm button and "Cancel". `onConfirm` gets the typed text, and
    // only while this window exists; the dialog deletes itself when dismissed. [main-thread]
    void showCaptureNameDialog (const juce::String& title, const juce::String& message, const juce::String& name,
                                const juce::String& confirmButton, std::function<void (const juce::String&)> onConfirm);

    GRTHProcessor& audioProcessor;
    const Endpoints endpoints;

    Reading shown;
    Usage shownUsage = Usage::recording;

    bool overlayVisible = false;
    bool celebrating = false;
    int blinkTicks = 0;

    juce::String noticeText;
    juce::String noticeUrl;
    juce::Rectangle<int> noticeBounds;

    std::thread backgroundThread;
    std::atomic<bool> backgroundStarted { false };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    juce::CriticalSection requestLock;
    juce::WebInputStream* activeRequest = nullptr;
    // Taken on the message thread before the worker starts: creating a weak reference is not
    // thread-safe, copying one is.
    juce::Component::SafePointer<GRTHEditor> windowForWorker;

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
    CaptureStore captureStore;
    std::array<CaptureButton, CaptureStore::numSlots> captureButtons;
    int loadedCaptureSlot = -1;
    int savedFlashSlot = -1;
    int savedFlashTicks = 0;

    LinkOpener linkOpener;
    juce::Component::SafePointer<juce::AlertWindow> openCaptureDialog;
    juce::TooltipWindow tooltipWindow { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GRTHEditor)
};
