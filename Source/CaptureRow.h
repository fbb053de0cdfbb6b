#pragma once

#include "CaptureButton.h"
#include "CaptureStore.h"
#include "GRTHProcessor.h"

#include <array>
#include <functional>

// The six capture buttons under the reading, with the slots' file, the name dialogs and the
// right-click menu. The row shows the file as it is: it looks at it once a second and before every
// click and menu, so it acts on each slot as the file holds it, whichever window saved it; a loaded
// slot that another window changed is no longer the loaded one here. Loading a slot sets the
// processor's threshold and detection mode, brought into their ranges, and hands what was set to
// `showLoadedSettings`, so the window moves its controls without firing them. Above the buttons a
// line says when the file could not be read or a change could not be written; a click hides it. The
// name dialogs open over this window, on top, with the name selected in a field that has the keyboard
// focus, and close unsaved when the window is hidden or goes. Message thread only.
class CaptureRow : public juce::Component, public juce::SettableTooltipClient
{
public:
    using SettingsShower = std::function<void (float threshold, DetectMode detectMode)>;

    // How often the row looks for changes that other windows made to the file: once a second.
    static constexpr int kFileCheckTicks = 30;
    // The line above the buttons for what went wrong with the file, and the gap under it.
    static constexpr int kProblemLineHeight = 20;
    static constexpr int kProblemLineGap = 2;

    CaptureRow (GRTHProcessor& processor, SettingsShower showLoadedSettings); // [main-thread]
    ~CaptureRow() override;                                                   // [main-thread]

    void resized() override;
    void paint (juce::Graphics& g) override;
    bool hitTest (int x, int y) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // One tick of the window's 30 Hz timer: counts the "Saved!" flash down and, once a second,
    // relabels the buttons if the file changed. [main-thread]
    void tick();

    // What each button shows, a left click, a right click and a choice in a slot's menu. [main-thread]
    void refreshCaptureButtonLabels();
    void handleCaptureClick (int slot);
    void handleCaptureContextMenu (int slot);
    void handleCaptureMenuResult (int slot, int result);

    // What the line above the buttons says now; empty while it is hidden. [main-thread]
    const juce::String& getProblemText() const { return shownProblem; }

    // Closes a name dialog that is open, without saving: the window is going away or out of sight. [main-thread]
    void closeOpenDialog();

    // How many ticks a new dialog keeps asking for the keyboard focus for its name field: one second.
    static constexpr int kDialogFocusTicks = 30;

private:
    void showFileAsItIs();
    // The loaded slot stays loaded only while it holds what this window loaded or saved there.
    void setLoadedSlot (int slot);
    void rememberOwnChange (int slot);
    void focusDialogNameField();
    void promptSaveCapture (int slot, const juce::String& suggestedName);
    void promptRenameCapture (int slot);
    void overwriteCapture (int slot);
    // Stores the processor's settings and reading in the slot under `name`.
    void saveCurrentSetup (int slot, const juce::String& name);
    // A dialog with a "name" field, a confirm button and "Cancel". `onConfirm` gets the typed text, and
    // only while this row exists; the dialog deletes itself when dismissed.
    void showCaptureNameDialog (const juce::String& title, const juce::String& message, const juce::String& name,
                                const juce::String& confirmButton, std::function<void (const juce::String&)> onConfirm);

    GRTHProcessor& audioProcessor;
    SettingsShower showLoadedSettings;
    CaptureStore captureStore;
    std::array<CaptureButton, CaptureStore::numSlots> captureButtons;
    int loadedCaptureSlot = -1;
    CaptureSlot loadedContents;
    int savedFlashSlot = -1;
    int savedFlashTicks = 0;
    int ticksSinceFileCheck = 0;
    juce::Component::SafePointer<juce::AlertWindow> openCaptureDialog;
    int dialogFocusTicksLeft = 0;
    juce::Rectangle<int> problemLine;
    juce::String shownProblem;
    juce::String dismissedProblem;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureRow)
};
