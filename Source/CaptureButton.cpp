/*
 * Draws a capture slot's button and works out what it says and offers. Apart from the button
 * class, these are functions without state: they turn a slot or the store, as it is at the call,
 * into a look, a name, a menu, an action or a warning, and the caller applies the result.
 * captureMenu and captureMenuAction share their item numbers, so they must change together.
 */
#include "CaptureButton.h"

#include "ReadingPanel.h"

namespace
{
// Only values above zero get a sign added here; the rest is left to formatMs.
juce::String signedMs (double valueMs)
{
    return (valueMs > 0.0 ? "+" : "") + ReadingPanel::formatMs (valueMs);
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

CaptureButton::~CaptureButton() = default;

void CaptureButton::mouseDown (const juce::MouseEvent& e)
{
    // Returning before the base class sees the press keeps a right press from putting the button
    // in its pressed state.
    if (e.mods.isRightButtonDown())
    {
        if (onRightClick != nullptr)
            onRightClick();
        return;
    }

    juce::Button::mouseDown (e);
}

void CaptureButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto background = findColour (juce::TextButton::buttonColourId);
    // Pressed is tested first, as a pressed button is usually highlighted too.
    if (shouldDrawButtonAsDown)
        background = background.brighter (0.25f);
    else if (shouldDrawButtonAsHighlighted)
        background = background.brighter (0.12f);

    g.setColour (background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    auto textArea = getLocalBounds().reduced (4, 2);
    g.setColour (juce::Colours::white);

    if (subLabel.isEmpty())
    {
        g.setFont (juce::Font (14.0f));
        g.drawText (getButtonText(), textArea, juce::Justification::centred, true);
        return;
    }

    // removeFromTop also shrinks textArea, which leaves the lower half for the second line. In a
    // button 40 high, the text area is 36 and each line gets 18.
    const auto upper = textArea.removeFromTop (textArea.getHeight() / 2);
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawText (getButtonText(), upper, juce::Justification::centredBottom, true);

    g.setColour (juce::Colours::white.withAlpha (0.8f));
    g.setFont (juce::Font (11.5f));
    g.drawText (subLabel, textArea, juce::Justification::centredTop, true);
}

// The cases run from most to least urgent: the flash hides the slot's contents, then come the
// empty slot, the slot with a reading and the one without. The colour is set before any of them
// returns.
CaptureButtonLook captureButtonLook (const CaptureSlot& slot, int index, int loadedSlot, int flashSlot, int flashTicks)
{
    const bool isLoaded = index == loadedSlot;
    CaptureButtonLook look;
    look.colour = isLoaded ? kLoadedCaptureColour : kCaptureButtonColour;

    if (index == flashSlot && flashTicks > 0)
    {
        // Neither second line nor tooltip is set, so the word stands alone in the middle of the
        // button.
        look.text = "Saved!";
        return look;
    }

    if (!slot.isSet)
    {
        look.text = "+ Save " + juce::String (index + 1);
        look.tooltip = "Click to save the current threshold, mode and reading here.";
        return look;
    }

    look.text = slot.name;

    if (slot.hasMeasurement)
    {
        const auto hits = juce::String (slot.hitCount);
        look.subLabel = signedMs (slot.offsetMs) + " ms  (" + hits + " hits)";
        look.tooltip = slot.name + ": " + signedMs (slot.offsetMs) + " ms average over " + hits + " hits, spread " +
                       ReadingPanel::formatMs (slot.stddevMs) + " ms." +
                       (isLoaded ? " Click again to overwrite with the current reading."
                                 : " Click to load. Right-click for more options.");
        return look;
    }

    look.subLabel = "no reading";
    look.tooltip =
        isLoaded ? "Loaded. Click again to overwrite " + quoted (slot.name) + " with the current settings and reading."
                 : "Click to load " + quoted (slot.name) + ". Right-click for more options.";
    return look;
}

juce::String defaultCaptureName (int index)
{
    return "Setup " + juce::String (index + 1);
}

// A name of spaces alone counts as empty: for index 0 it gives "Setup 1".
juce::String captureSaveName (const juce::String& typed, int index)
{
    const auto name = typed.trim();
    return name.isEmpty() ? defaultCaptureName (index) : name;
}

// Item 1 means save for an empty slot and load for a filled one, so a result makes sense only
// together with isSet.
juce::PopupMenu captureMenu (const CaptureSlot& slot)
{
    juce::PopupMenu menu;
    if (!slot.isSet)
    {
        menu.addItem (1, "Save current settings here...");
        return menu;
    }

    menu.addItem (1, "Load " + quoted (slot.name));
    menu.addItem (2, "Overwrite with current settings");
    menu.addItem (3, "Rename...");
    menu.addSeparator();
    menu.addItem (4, "Clear");
    return menu;
}

// Judges the slot as it is when the result arrives. If it was emptied while its menu was open, 1
// now asks to save and 2 to 4 do nothing. Dismissing the menu gives 0, which also does nothing.
CaptureMenuAction captureMenuAction (const CaptureSlot& slot, int result)
{
    if (!slot.isSet)
        return result == 1 ? CaptureMenuAction::promptSaveNew : CaptureMenuAction::nothing;

    switch (result)
    {
        case 1:
            return CaptureMenuAction::clickSlot;
        case 2:
            return CaptureMenuAction::promptSaveWithCurrentName;
        case 3:
            return CaptureMenuAction::promptRename;
        case 4:
            return CaptureMenuAction::clear;
        default:
            return CaptureMenuAction::nothing;
    }
}

// One message at a time: a failed write comes before a damaged file that could not be kept aside,
// and that before one that was.
juce::String captureFileProblemText (const CaptureStore& store)
{
    if (store.getWriteError().isNotEmpty())
        return "Not saved to captures.json (" + store.getWriteError() +
               "): the change shows in this window only until a later one is saved.";

    if (store.fileWasDamaged() && store.getDamagedCopyError().isNotEmpty())
        return "The capture slots could not be read from captures.json, and it could not be kept aside (" +
               store.getDamagedCopyError() + "), so nothing is saved over it.";

    if (store.getDamagedCopy() != juce::File())
        return "The capture slots could not be read from captures.json. It is kept as " +
               store.getDamagedCopy().getFullPathName() + ".";

    return {};
}
