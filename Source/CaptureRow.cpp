/*
 * Shows the capture slots as a row of buttons under a warning line, and turns clicks into changes
 * to the store and the processor. Clicks and menu results first bring the store up to date with
 * its file, then act, then redraw the buttons from the store. The slot marked as loaded goes with
 * a snapshot of its contents, which shows whether the file has changed beneath it. Names are asked
 * for in dialogs that finish later through callbacks, and tick drives the flash, the dialog's
 * focus and the regular file check. All of this belongs on the message thread.
 */
#include "CaptureRow.h"

#include "Reading.h"

CaptureRow::CaptureRow (GRTHProcessor& processor, SettingsShower settingsShower)
    : audioProcessor (processor), showLoadedSettings (std::move (settingsShower))
{
    // Clicks between the buttons go on to the window, as if the row were not there.
    setInterceptsMouseClicks (false, true);

    for (int i = 0; i < CaptureStore::numSlots; ++i)
    {
        auto& button = captureButtons[(size_t)i];
        button.setColour (juce::TextButton::buttonColourId, kCaptureButtonColour);
        button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
        button.onClick = [this, i] { handleCaptureClick (i); };
        button.onRightClick = [this, i] { handleCaptureContextMenu (i); };
        addAndMakeVisible (button);
    }
    // Texts, tooltips and any file warning come from the store, so they are filled in once the
    // buttons are set up.
    refreshCaptureButtonLabels();
}

CaptureRow::~CaptureRow()
{
    closeOpenDialog();
}

// A host may run no messages once it has hidden or destroyed the window, so the dialog is hidden at
// once rather than when its callback deletes it: it would stay on screen, dead, until then.
void CaptureRow::closeOpenDialog()
{
    if (openCaptureDialog == nullptr)
        return;

    // Result 0 is the same as Cancel, so a half-typed name is not saved. The pointer is tested
    // again afterwards because ending the modal state can lead to the callback that deletes the
    // dialog.
    openCaptureDialog->exitModalState (0);
    if (openCaptureDialog != nullptr)
        openCaptureDialog->setVisible (false);
}

void CaptureRow::resized()
{
    auto row = getLocalBounds();
    problemLine = row.removeFromTop (kProblemLineHeight);
    row.removeFromTop (kProblemLineGap);
    // The width kept for gaps is a fixed 40, so a change to numSlots or to the 8-pixel step below
    // has to be matched here. The division rounds down, and spare pixels stay at the right.
    const int buttonWidth = (row.getWidth() - 40) / CaptureStore::numSlots;
    for (auto& button : captureButtons)
    {
        button.setBounds (row.removeFromLeft (buttonWidth));
        row.removeFromLeft (8);
    }
}

void CaptureRow::paint (juce::Graphics& g)
{
    if (shownProblem.isEmpty())
        return;

    g.setColour (juce::Colour (0xcc000000));
    g.fillRoundedRectangle (problemLine.toFloat(), 4.0f);
    g.setColour (juce::Colour (0xffffd54f));
    g.setFont (juce::Font (13.0f));
    g.drawText (shownProblem, problemLine.reduced (8, 0), juce::Justification::centredLeft, true);
}

// Clicks reach the row only on the problem line; everywhere else they go to the buttons or the window.
bool CaptureRow::hitTest (int x, int y)
{
    // The row itself takes no clicks, so the base class answers only for its buttons. The warning
    // line has to be added here, and only while it shows something.
    return (shownProblem.isNotEmpty() && problemLine.contains (x, y)) || juce::Component::hitTest (x, y);
}

void CaptureRow::mouseUp (const juce::MouseEvent& e)
{
    if (shownProblem.isEmpty() || !problemLine.contains (e.getPosition()))
        return;

    // Remembering the text is what hides it: the refresh compares the store's current problem with
    // it.
    dismissedProblem = shownProblem;
    refreshCaptureButtonLabels();
}

void CaptureRow::tick()
{
    focusDialogNameField();

    // The labels are redrawn once, on the tick that brings the count to zero. Testing for above
    // zero first keeps an idle count from going negative.
    if (savedFlashTicks > 0 && --savedFlashTicks == 0)
    {
        savedFlashSlot = -1;
        refreshCaptureButtonLabels();
    }

    if (++ticksSinceFileCheck >= kFileCheckTicks)
        showFileAsItIs();
}

// Every call restarts the wait for the regular check, so a click that has just looked at the file
// also puts off the next one.
void CaptureRow::showFileAsItIs()
{
    ticksSinceFileCheck = 0;
    if (!captureStore.reloadIfChanged())
        return;

    // A click on the loaded slot overwrites it. Once the file holds something else there, the mark
    // is dropped, so the next click loads the new contents instead of replacing them.
    if (loadedCaptureSlot >= 0 && !sameCaptureInFile (captureStore.slots[(size_t)loadedCaptureSlot], loadedContents))
        loadedCaptureSlot = -1;
    refreshCaptureButtonLabels();
}

// The slot must be a valid index, and the store must already hold its final contents, as the
// snapshot is taken here.
void CaptureRow::setLoadedSlot (int slot)
{
    loadedCaptureSlot = slot;
    loadedContents = captureStore.slots[(size_t)slot];
}

// Without this, the next file check would take the user's own rename or overwrite for a change
// from elsewhere and drop the loaded mark.
void CaptureRow::rememberOwnChange (int slot)
{
    if (slot == loadedCaptureSlot)
        loadedContents = captureStore.slots[(size_t)slot];
}

void CaptureRow::refreshCaptureButtonLabels()
{
    JUCE_ASSERT_MESSAGE_THREAD
    for (int i = 0; i < CaptureStore::numSlots; ++i)
    {
        const auto look =
            captureButtonLook (captureStore.slots[(size_t)i], i, loadedCaptureSlot, savedFlashSlot, savedFlashTicks);
        auto& button = captureButtons[(size_t)i];
        button.setButtonText (look.text);
        button.subLabel = look.subLabel;
        if (look.tooltip.has_value())
            button.setTooltip (*look.tooltip);
        button.setColour (juce::TextButton::buttonColourId, look.colour);
        // The second line is a plain field that the button does not watch, so a change to it alone
        // would not be drawn without this.
        button.repaint();
    }

    // A dismissed problem stays hidden only while its text is the same. Once the text changes or
    // the problem goes away, the dismissal is forgotten, and the same problem would show again if
    // it came back.
    auto problem = captureFileProblemText (captureStore);
    if (problem == dismissedProblem)
        problem = {};
    else
        dismissedProblem = {};
    if (problem != shownProblem)
    {
        shownProblem = problem;
        setTooltip (problem);
        repaint (problemLine);
    }
}

void CaptureRow::handleCaptureClick (int slot)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!CaptureStore::isValidIndex (slot))
        return;

    // Done before the slot is read, so the click acts on what the file holds now and not on what
    // the button last showed.
    showFileAsItIs();
    const auto& captured = captureStore.slots[(size_t)slot];
    if (!captured.isSet)
    {
        promptSaveCapture (slot, {});
        return;
    }

    // A second click on the same slot saves over it without asking for a name. This is reached
    // only if the check above kept the loaded mark.
    if (slot == loadedCaptureSlot)
    {
        overwriteCapture (slot);
        return;
    }

    // The slot keeps what the file says; the processor gets values it can work with. The saved
    // reading is only shown: loading a setup leaves the processor's measurement alone.
    const auto threshold = Settings::recalledThreshold (captured.threshold);
    const auto mode = Settings::choiceOrDefault<DetectMode> (captured.mode);
    audioProcessor.setThreshold (threshold);
    audioProcessor.setDetectMode (mode);
    if (showLoadedSettings != nullptr)
        showLoadedSettings (threshold, mode);
    setLoadedSlot (slot);
    refreshCaptureButtonLabels();
}

void CaptureRow::handleCaptureContextMenu (int slot)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!CaptureStore::isValidIndex (slot))
        return;

    showFileAsItIs();
    // The menu answers later, when the row may be gone, so the callback holds a pointer that turns
    // null with the row.
    captureMenu (captureStore.slots[(size_t)slot])
        .showMenuAsync (juce::PopupMenu::Options(),
                        [row = juce::Component::SafePointer<CaptureRow> (this), slot] (int result)
                        {
                            if (row != nullptr)
                                row->handleCaptureMenuResult (slot, result);
                        });
}

void CaptureRow::handleCaptureMenuResult (int slot, int result)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!CaptureStore::isValidIndex (slot))
        return;

    // The menu may have been open for a while, so the file is looked at again and the result is
    // judged against the slot's present state.
    showFileAsItIs();
    const auto& captured = captureStore.slots[(size_t)slot];
    switch (captureMenuAction (captured, result))
    {
        case CaptureMenuAction::nothing:
            return;
        case CaptureMenuAction::clickSlot:
            handleCaptureClick (slot);
            return;
        case CaptureMenuAction::promptSaveWithCurrentName:
            promptSaveCapture (slot, captured.name);
            return;
        case CaptureMenuAction::promptRename:
            promptRenameCapture (slot);
            return;
        case CaptureMenuAction::clear:
            captureStore.clear (slot);
            rememberOwnChange (slot);
            refreshCaptureButtonLabels();
            return;
        case CaptureMenuAction::promptSaveNew:
            promptSaveCapture (slot, {});
            return;
    }
}

// The callback uses a bare this, which holds only because showCaptureNameDialog calls it while the
// row still exists.
void CaptureRow::promptSaveCapture (int slot, const juce::String& suggestedName)
{
    showCaptureNameDialog ("Save Capture", "Name this setup (e.g. \"Desk\", \"From couch\"):",
                           suggestedName.isEmpty() ? defaultCaptureName (slot) : suggestedName, "Save",
                           [this, slot] (const juce::String& typed)
                           {
                               saveCurrentSetup (slot, captureSaveName (typed, slot));
                               // The slot now matches the current settings, so it counts as
                               // loaded. This follows the save because it takes a snapshot of the
                               // slot.
                               setLoadedSlot (slot);
                               refreshCaptureButtonLabels();
                           });
}

void CaptureRow::promptRenameCapture (int slot)
{
    if (!CaptureStore::isValidIndex (slot))
        return;

    showCaptureNameDialog ("Rename Capture", "New name:", captureStore.slots[(size_t)slot].name, "Rename",
                           [this, slot] (const juce::String& typed)
                           {
                               const auto name = typed.trim();
                               // An empty name leaves the old one in place; saving falls back to
                               // the default name instead.
                               if (name.isEmpty())
                                   return;
                               captureStore.rename (slot, name);
                               rememberOwnChange (slot);
                               refreshCaptureButtonLabels();
                           });
}

void CaptureRow::overwriteCapture (int slot)
{
    if (!CaptureStore::isValidIndex (slot))
        return;

    // A copy, since the save is about to rewrite the slot that holds this name.
    const auto name = captureStore.slots[(size_t)slot].name;
    saveCurrentSetup (slot, name);
    rememberOwnChange (slot);
    savedFlashSlot = slot;
    savedFlashTicks = kSavedFlashTicks;
    refreshCaptureButtonLabels();
}

void CaptureRow::saveCurrentSetup (int slot, const juce::String& name)
{
    // One reading supplies all the saved figures, so the mean, spread and count belong together. A
    // count of zero saves the slot as having no measurement.
    const auto reading = publishedReading (audioProcessor);
    captureStore.save (slot, name, audioProcessor.threshold.load(), audioProcessor.detectMode.load(), reading.count > 0,
                       reading.meanOffsetMs, reading.spreadMs, reading.count);
}

void CaptureRow::showCaptureNameDialog (const juce::String& title, const juce::String& message,
                                        const juce::String& name, const juce::String& confirmButton,
                                        std::function<void (const juce::String&)> onConfirm)
{
    // Centred over this window rather than over whichever window was active, and kept above the host's.
    auto* dialog = new juce::AlertWindow (title, message, juce::MessageBoxIconType::NoIcon, getTopLevelComponent());
    dialog->addTextEditor ("name", name);
    dialog->addButton (confirmButton, 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    dialog->setAlwaysOnTop (true);
    // Kept so that the row can close the dialog and give its name field the focus; the dialog's
    // own callback deletes it.
    openCaptureDialog = dialog;
    dialogFocusTicksLeft = kDialogFocusTicks;

    // The last argument tells JUCE not to delete the dialog itself, because the callback still has
    // to read the name from it. The callback then deletes it for every result, even when the row
    // is gone, but confirms only on 1.
    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [row = juce::Component::SafePointer<CaptureRow> (this), dialog,
                                  onConfirm = std::move (onConfirm)] (int result)
                                 {
                                     if (result == 1 && row != nullptr)
                                         onConfirm (dialog->getTextEditorContents ("name"));
                                     delete dialog;
                                 }),
                             false);
    focusDialogNameField();
}

// The window system maps a new window some time after JUCE asks, and JUCE gives a window the keyboard
// focus only once it is mapped, so the name field asks again on the next ticks until it has it.
void CaptureRow::focusDialogNameField()
{
    if (openCaptureDialog == nullptr || dialogFocusTicksLeft <= 0)
        return;

    // Each try uses up one tick, so a dialog that never gets the focus stops pulling itself to the
    // front after kDialogFocusTicks tries.
    --dialogFocusTicksLeft;
    auto* field = openCaptureDialog->getTextEditor ("name");
    if (field == nullptr)
        return;

    if (!field->hasKeyboardFocus (false))
    {
        openCaptureDialog->toFront (true);
        field->grabKeyboardFocus();
    }
    // Once the field has had the focus the tries end, and the user can move it elsewhere without
    // it being pulled back.
    if (field->hasKeyboardFocus (false))
        dialogFocusTicksLeft = 0;
}
