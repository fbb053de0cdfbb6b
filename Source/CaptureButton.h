#pragma once

#include "CaptureStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

inline const juce::Colour kCaptureButtonColour { 0x99000000 };
inline const juce::Colour kLoadedCaptureColour { 0xcc1a86b2 };

// How long a button says "Saved!" after an overwrite: one second of the window's 30 Hz timer.
inline constexpr int kSavedFlashTicks = 30;

// One capture slot's button: a name over an optional second line, and a right-click callback.
class CaptureButton : public juce::TextButton
{
public:
    ~CaptureButton() override;

    // A right press calls onRightClick and nothing else; other presses behave as any button's.
    void mouseDown (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    std::function<void()> onRightClick;
    juce::String subLabel;
};

// What one capture button shows. Without a tooltip the button keeps the one it has.
struct CaptureButtonLook
{
    juce::String text;
    juce::String subLabel;
    std::optional<juce::String> tooltip;
    juce::Colour colour;
};

CaptureButtonLook captureButtonLook (const CaptureSlot& slot, int index, int loadedSlot, int flashSlot, int flashTicks);

// "Setup 3" for index 2: the name a slot gets when the user gives none.
juce::String defaultCaptureName (int index);

// The name typed into the Save dialog, trimmed, or the default name when nothing is left.
juce::String captureSaveName (const juce::String& typed, int index);

// The right-click menu of a slot, and what each of its results does for the slot as it is now.
juce::PopupMenu captureMenu (const CaptureSlot& slot);

enum class CaptureMenuAction
{
    nothing,
    clickSlot,
    promptSaveWithCurrentName,
    promptRename,
    clear,
    promptSaveNew
};

CaptureMenuAction captureMenuAction (const CaptureSlot& slot, int result);

// What the row says about the capture file: a change that could not be written, or a file that could
// not be read and where it is kept. Empty when all is well.
juce::String captureFileProblemText (const CaptureStore& store);
