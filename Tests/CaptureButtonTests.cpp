// The six capture buttons: what each one says and in which colour, and what clicks, the right-click
// menu and the name dialogs do to the slots, the processor and the file. Guards against a load that
// resets the reading or fires the controls' own handlers, a right click that loads or saves, a flash
// that lasts the wrong number of ticks, dialogs that act for a window that has closed, a slot another
// window replaced that one click here would overwrite, and a damaged or unwritable file that loses setups
// without a word.
#include "CaptureButton.h"
#include "CaptureStore.h"
#include "GRTHEditor.h"
#include "ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace juce
{
// JUCE defines this in its events module without a public header. Declared here so the tests can
// pump the message queue by hand, since nothing in them runs a dispatch loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// ARGB: black at 0x99 of 0xff, which is 60 percent opacity. Both colours are compared exactly, so
// a restyled button needs the same change here.
const juce::Colour kPlain (0x99000000);
const juce::Colour kHighlight (0xcc1a86b2);
const char* const kSaveTooltip = "Click to save the current threshold, mode and reading here.";

// Leaves threshold and mode at the defaults of CaptureSlot, because none of the texts checked with
// these slots mention them.
CaptureSlot savedSlot (const juce::String& name, bool hasMeasurement, double offsetMs = 0.0, double stddevMs = 0.0,
                       int hitCount = 0)
{
    CaptureSlot slot;
    slot.name = name;
    slot.isSet = true;
    slot.hasMeasurement = hasMeasurement;
    slot.offsetMs = offsetMs;
    slot.stddevMs = stddevMs;
    slot.hitCount = hitCount;
    return slot;
}

//==============================================================================
struct LookCase
{
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores. The rows are filled by position, so the order of the fields
    // must stay as it is.
    const char* name;
    CaptureSlot slot;
    int index = 0;
    // Index of the loaded slot; -1 stands for none.
    int loadedSlot = -1;
    // The flash shows when this equals `index` and `flashTicks` is still above zero; a row that
    // meets just one of the two conditions must look like an ordinary slot.
    int flashSlot = -1;
    int flashTicks = 0;
    const char* text = "";
    const char* subLabel = "";
    // No value means that the button keeps the tooltip it already has, which is what a flash asks
    // for. That is different from an empty text, which would remove it.
    std::optional<juce::String> tooltip;
    juce::Colour colour = kPlain;
};

const LookCase kLookCases[] = {
    { "EmptySlotOffersToSave", {}, 2, -1, -1, 0, "+ Save 3", "", kSaveTooltip },
    { "EmptySlotThatWasLoadedKeepsTheHighlight", {}, 5, 5, -1, 0, "+ Save 6", "", kSaveTooltip, kHighlight },
    { "ReadingOfAnotherSlot", savedSlot ("Desk", true, -12.34, 1.96, 16), 0, -1, -1, 0, "Desk", "-12.3 ms  (16 hits)",
      "Desk: -12.3 ms average over 16 hits, spread 2.0 ms. Click to load. Right-click for more options." },
    { "ReadingOfTheLoadedSlot", savedSlot ("Desk", true, -12.34, 1.96, 16), 1, 1, -1, 0, "Desk", "-12.3 ms  (16 hits)",
      "Desk: -12.3 ms average over 16 hits, spread 2.0 ms. Click again to overwrite with the current reading.",
      kHighlight },
    { "LateReadingGetsAPlus", savedSlot ("Couch", true, 6.25, 0.04, 64), 0, -1, -1, 0, "Couch", "+6.2 ms  (64 hits)",
      "Couch: +6.2 ms average over 64 hits, spread 0.0 ms. Click to load. Right-click for more options." },
    { "TinyLateReadingRoundsToPlusZero", savedSlot ("A", true, 0.04, 1.0, 8), 0, -1, -1, 0, "A", "+0.0 ms  (8 hits)",
      "A: +0.0 ms average over 8 hits, spread 1.0 ms. Click to load. Right-click for more options." },
    { "TinyEarlyReadingKeepsItsMinus", savedSlot ("A", true, -0.04, 1.0, 8), 0, -1, -1, 0, "A", "-0.0 ms  (8 hits)",
      "A: -0.0 ms average over 8 hits, spread 1.0 ms. Click to load. Right-click for more options." },
    { "ExactZeroHasNoSign", savedSlot ("A", true, 0.0, 1.0, 8), 0, -1, -1, 0, "A", "0.0 ms  (8 hits)",
      "A: 0.0 ms average over 8 hits, spread 1.0 ms. Click to load. Right-click for more options." },
    { "EmptyNameLeavesTheFirstLineEmpty", savedSlot ("", true, 3.14, 1.0, 9), 3, -1, -1, 0, "", "+3.1 ms  (9 hits)",
      ": +3.1 ms average over 9 hits, spread 1.0 ms. Click to load. Right-click for more options." },
    { "NoReadingOfAnotherSlot", savedSlot ("Desk", false), 4, 1, -1, 0, "Desk", "no reading",
      "Click to load \"Desk\". Right-click for more options." },
    { "NoReadingOfTheLoadedSlot", savedSlot ("Desk", false), 4, 4, -1, 0, "Desk", "no reading",
      "Loaded. Click again to overwrite \"Desk\" with the current settings and reading.", kHighlight },
    { "FlashSaysSavedAndKeepsTheTooltip", savedSlot ("Desk", true, 1.0, 1.0, 8), 2, 2, 2, 30, "Saved!", "",
      std::nullopt, kHighlight },
    { "FlashOnTheLastTickStillSaysSaved", savedSlot ("Desk", false), 2, -1, 2, 1, "Saved!", "", std::nullopt },
    { "FlashWithNoTicksLeftIsOver", savedSlot ("Desk", false), 2, -1, 2, 0, "Desk", "no reading",
      "Click to load \"Desk\". Right-click for more options." },
    { "FlashOfAnotherSlotChangesNothingHere", {}, 0, -1, 2, 30, "+ Save 1", "", kSaveTooltip },
};

// Adds nothing to the base class; it ties the row type to the suite name that the instantiation
// below refers to.
class CaptureButtonLookTable : public ::testing::TestWithParam<LookCase>
{
};

TEST_P (CaptureButtonLookTable, MatchesTheTable)
{
    const auto& row = GetParam();
    // The function gets all its state as arguments, so a row needs neither a window nor a file. In
    // the flash rows the expected tooltip is nullopt, and a look that carried any text there would
    // fail the comparison.
    const auto look = captureButtonLook (row.slot, row.index, row.loadedSlot, row.flashSlot, row.flashTicks);
    EXPECT_EQ (look.text, juce::String (row.text));
    EXPECT_EQ (look.subLabel, juce::String (row.subLabel));
    EXPECT_EQ (look.tooltip, row.tooltip);
    EXPECT_EQ (look.colour, row.colour);
}

// Names each test after its row instead of its position, so a failure points at the row and
// inserting another one does not rename the rest.
INSTANTIATE_TEST_SUITE_P (Rows, CaptureButtonLookTable, ::testing::ValuesIn (kLookCases),
                          [] (const ::testing::TestParamInfo<LookCase>& info)
                          { return std::string (info.param.name); });

// The slot argument counts from 0, so 2 falls back to "Setup 3". A name of spaces and tabs is
// empty once trimmed and takes the same fallback as no name.
TEST (CaptureButtonLook, SaveDialogNameIsTrimmedAndFallsBackToTheSlotNumber)
{
    EXPECT_EQ (captureSaveName ("  Desk  ", 0), "Desk");
    EXPECT_EQ (captureSaveName ("", 2), "Setup 3");
    EXPECT_EQ (captureSaveName (" \t ", 5), "Setup 6");
}

// A plain copy of what the tests compare, so that entries can be indexed after the iterator has
// moved on.
struct MenuEntry
{
    int id;
    juce::String text;
    bool isSeparator;
};

// Checks on the way that each entry is enabled and unticked. These are EXPECT checks because
// ASSERT returns without a value, which a function that returns a vector cannot do.
std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    juce::PopupMenu::MenuItemIterator it (menu);
    while (it.next())
    {
        const auto& item = it.getItem();
        EXPECT_TRUE (item.isEnabled);
        EXPECT_FALSE (item.isTicked);
        entries.push_back ({ item.itemID, item.text, item.isSeparator });
    }
    return entries;
}

// The ids are a contract with handleCaptureMenuResult, to which later tests pass the same numbers
// directly. Id 1 has two meanings: load on a saved slot, save on an empty one. The separator
// counts as an entry, which makes five entries for four choices.
TEST (CaptureButtonLook, MenuOffersLoadOverwriteRenameAndClearForASavedSlotAndSaveForAnEmptyOne)
{
    const auto saved = entriesOf (captureMenu (savedSlot ("Desk", false)));
    ASSERT_EQ (saved.size(), 5u);
    EXPECT_EQ (saved[0].id, 1);
    EXPECT_EQ (saved[0].text, "Load \"Desk\"");
    EXPECT_EQ (saved[1].id, 2);
    EXPECT_EQ (saved[1].text, "Overwrite with current settings");
    EXPECT_EQ (saved[2].id, 3);
    EXPECT_EQ (saved[2].text, "Rename...");
    EXPECT_TRUE (saved[3].isSeparator);
    EXPECT_EQ (saved[4].id, 4);
    EXPECT_EQ (saved[4].text, "Clear");

    const auto empty = entriesOf (captureMenu ({}));
    ASSERT_EQ (empty.size(), 1u);
    EXPECT_EQ (empty[0].id, 1);
    EXPECT_EQ (empty[0].text, "Save current settings here...");
}

//==============================================================================
void deliverPendingMessages()
{
    // Passing true makes the call return when the queue is empty instead of waiting. The cap of
    // 1000 ends the loop even if handlers keep posting new messages. A timer's ticks can arrive
    // here too, so tests that count ticks must not pump the queue while counting.
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Null when nothing is modal, and also when the modal component is something other than an alert
// window.
juce::AlertWindow* openDialog()
{
    return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
}

// Types into the dialog's "name" field and presses one of its buttons, as a user would.
void answerDialog (const juce::String& typed, const juce::String& buttonText)
{
    // An ASSERT that fails here leaves this helper but not the test that called it. The button
    // click is posted as a message, so the dialog's answer takes effect during
    // deliverPendingMessages; a button text that matches no button shows up as a dialog that is
    // still open.
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr) << "no dialog is open";
    auto* field = dialog->getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    field->setText (typed);
    dialog->triggerButtonClick (buttonText);
    deliverPendingMessages();
    EXPECT_EQ (openDialog(), nullptr) << "the dialog is still open";
}

// Builds a single click at (10, 10) in the component's own coordinates, with press and event at
// the same place and time so that it does not count as a drag.
juce::MouseEvent pressOn (juce::Component& component, juce::ModifierKeys mods)
{
    const juce::Point<float> position (10.0f, 10.0f);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                             0.0f, &component, &component, now, position, now, 1, false);
}

// A missing file gets a text of its own, so comparing before and after also notices a file that
// was created or removed, not just changed contents.
juce::String fileText (const juce::File& file)
{
    return file.existsAsFile() ? file.loadFileAsString() : juce::String ("(no file)");
}

// Each test gets a configuration folder of its own, so slots never leak from one test to the next.
class CaptureEditorTest : public ::testing::Test
{
protected:
    // Points the configuration folder at a directory named after the running test. The variable
    // must already hold an absolute path when the tests start, because that directory is created
    // below it.
    void SetUp() override
    {
        originalConfig = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A slash in a test name would be taken as a path separator and nest the folder, hence the
        // replacement.
        const auto folder = juce::File (originalConfig)
                                .getChildFile ("captures-" + juce::String (info->test_suite_name()) + "-" +
                                               juce::String (info->name()).replaceCharacter ('/', '-'));
        // Clears what an earlier run of the same test left behind; otherwise its slots would show
        // up as saved.
        folder.deleteRecursively();
        folder.createDirectory();
        setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    // The window goes first, so callbacks still waiting in the queue meet the state after closing.
    // Then menus and dialogs are ended and their messages delivered, and the variable is restored
    // last, so that a late save would still land in this test's folder.
    void TearDown() override
    {
        editor.reset();
        juce::PopupMenu::dismissAllActiveMenus();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        deliverPendingMessages();
        setenv ("XDG_CONFIG_HOME", originalConfig.toRawUTF8(), 1);
    }

    // The new editor is built before the assignment destroys a previous one, so a test that needs
    // the old window gone first has to reset `editor` itself.
    GRTHEditor& openEditor()
    {
        editor = std::make_unique<GRTHEditor> (processor);
        return *editor;
    }

    // Collects the buttons among the row's children in child order, which must be slot order. The
    // count check reports a missing button, and at() throws for a slot out of range instead of
    // reading past the end.
    CaptureButton& button (int slot)
    {
        std::vector<CaptureButton*> buttons;
        for (auto* child : editor->getCaptureRow().getChildren())
            if (auto* captureButton = dynamic_cast<CaptureButton*> (child))
                buttons.push_back (captureButton);
        EXPECT_EQ (buttons.size(), 6u);
        return *buttons.at ((size_t)slot);
    }

    // Calls the handler directly and at once, with no mouse event and no message in between. The
    // right-click test has to go through mouseDown instead, because that is where the two buttons
    // are told apart.
    void click (int slot) { button (slot).onClick(); }

    juce::Colour colourOf (int slot) { return button (slot).findColour (juce::TextButton::buttonColourId); }

    // Gives the first slider among the editor's direct children, so one placed ahead of the
    // threshold slider would be picked up in its place.
    juce::Slider* slider()
    {
        for (auto* child : editor->getChildren())
            if (auto* found = dynamic_cast<juce::Slider*> (child))
                return found;
        return nullptr;
    }

    // Recognises the box by the text of its first item, so other combo boxes are passed over; with
    // a different first item this returns null and the ASSERTs in the tests fail.
    juce::ComboBox* detectBox()
    {
        for (auto* child : editor->getChildren())
            if (auto* box = dynamic_cast<juce::ComboBox*> (child))
                if (box->getItemText (0) == "Audio")
                    return box;
        return nullptr;
    }

    // A new CaptureStore reads the file each time, so this gives what is on disk and not what a
    // window holds in memory. The two differ after a failed write.
    static CaptureSlot storedSlot (int slot) { return CaptureStore().slots[(size_t)slot]; }
    static juce::File captureFile() { return CaptureStore().getFile(); }

    // Writes through a store of its own, as another window would. An open editor does not hear of
    // it until it looks at the file again.
    static void seedSlot (int slot, const juce::String& name, float threshold, int mode, bool hasMeasurement,
                          double offsetMs, double stddevMs, int hitCount)
    {
        CaptureStore store;
        store.save (slot, name, threshold, mode, hasMeasurement, offsetMs, stddevMs, hitCount);
    }

    // Sets the published values directly, without playing any hits through the processor. A count
    // of 0 means there is no reading, and a save then stores hasMeasurement as false.
    void publishReading (int count, double meanOffsetMs, double spreadMs)
    {
        processor.measurementCount = count;
        processor.meanOffsetMs = meanOffsetMs;
        processor.spreadMs = spreadMs;
    }

    juce::String originalConfig;
    // Built together with the fixture, before SetUp switches the configuration folder. It is
    // declared ahead of the editor, which refers to it, so it is also destroyed after it.
    GRTHProcessor processor;
    std::unique_ptr<GRTHEditor> editor;
};

TEST_F (CaptureEditorTest, NewWindowShowsSixEmptySlotsInARowWithTooltipsThatShow)
{
    auto& window = openEditor();
    // Opening a window must not create the file; the first write belongs to a user's change.
    EXPECT_FALSE (captureFile().existsAsFile());

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        auto& b = button (i);
        EXPECT_EQ (b.getButtonText(), "+ Save " + juce::String (i + 1));
        EXPECT_TRUE (b.subLabel.isEmpty());
        EXPECT_EQ (b.getTooltip(), kSaveTooltip);
        EXPECT_EQ (colourOf (i), kPlain);
        EXPECT_EQ (b.findColour (juce::TextButton::textColourOffId), juce::Colours::white);
        EXPECT_TRUE (b.isVisible());
        // Buttons are 148 wide and start 156 apart, which leaves gaps of 8. The last one starts at
        // 16 + 156 * 5 = 796 and ends at 944, so on a window 960 wide both margins are 16.
        EXPECT_EQ (window.getLocalArea (&b, b.getLocalBounds()), juce::Rectangle<int> (16 + 156 * i, 284, 148, 40));
    }

    // JUCE shows a component's tooltip only while a TooltipWindow exists, so setting the texts
    // would not be enough without one among the editor's children.
    bool hasTooltipWindow = false;
    for (auto* child : window.getChildren())
        hasTooltipWindow = hasTooltipWindow || dynamic_cast<juce::TooltipWindow*> (child) != nullptr;
    EXPECT_TRUE (hasTooltipWindow);
}

// The field is filled in with the same name that an empty answer falls back to, so clearing it and
// pressing Save gives "Setup 3" as well. No reading has been published here, hence no measurement
// and a hit count of 0.
TEST_F (CaptureEditorTest, ClickOnAnEmptySlotAsksForANameAndAnEmptyAnswerSavesUnderTheSlotNumber)
{
    processor.setThreshold (0.42f);
    processor.setDetectMode (DetectMode::audio);
    openEditor();

    click (2);
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save Capture");
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Setup 3");
    EXPECT_FALSE (captureFile().existsAsFile()) << "nothing is written before the user answers";

    answerDialog ("", "Save");

    const auto stored = storedSlot (2);
    EXPECT_TRUE (stored.isSet);
    EXPECT_EQ (stored.name, "Setup 3");
    EXPECT_EQ (stored.threshold, 0.42f);
    EXPECT_EQ (stored.mode, 0);
    EXPECT_FALSE (stored.hasMeasurement);
    EXPECT_EQ (stored.hitCount, 0);

    EXPECT_EQ (button (2).getButtonText(), "Setup 3");
    EXPECT_EQ (button (2).subLabel, "no reading");
    EXPECT_EQ (colourOf (2), kHighlight);
    EXPECT_EQ (colourOf (1), kPlain);

    click (2);
    EXPECT_EQ (openDialog(), nullptr) << "the slot just saved is the loaded one: a second click overwrites";
    EXPECT_EQ (button (2).getButtonText(), "Saved!");
}

// The cancelled round comes first on the same slot, so a name or highlight it left behind would be
// seen before the second round covers it. The stored offset keeps its full value, 4.56, and just
// the label rounds it to +4.6.
TEST_F (CaptureEditorTest, SaveDialogStoresTheReadingUnderTheTrimmedNameAndCancelStoresNothing)
{
    publishReading (12, 4.56, 2.1);
    openEditor();

    click (0);
    answerDialog ("Desk", "Cancel");
    EXPECT_FALSE (storedSlot (0).isSet);
    EXPECT_EQ (button (0).getButtonText(), "+ Save 1");
    EXPECT_EQ (colourOf (0), kPlain);

    click (0);
    answerDialog ("  Desk  ", "Save");
    const auto stored = storedSlot (0);
    EXPECT_EQ (stored.name, "Desk");
    EXPECT_TRUE (stored.hasMeasurement);
    EXPECT_DOUBLE_EQ (stored.offsetMs, 4.56);
    EXPECT_DOUBLE_EQ (stored.stddevMs, 2.1);
    EXPECT_EQ (stored.hitCount, 12);
    EXPECT_EQ (button (0).subLabel, "+4.6 ms  (12 hits)");
    EXPECT_EQ (colourOf (0), kHighlight);
}

TEST_F (CaptureEditorTest, LoadAppliesThresholdAndModeWithoutResettingOrFiringTheControls)
{
    // 0.355 is off the slider's 0.01 steps: had the slider notified, the processor would hold 0.35.
    seedSlot (1, "Desk", 0.355f, 1, true, -12.34, 1.96, 16);
    processor.setThreshold (0.2f);
    processor.setDetectMode (DetectMode::both);
    publishReading (10, 3.0, 1.0);
    openEditor();
    EXPECT_EQ (colourOf (1), kPlain) << "a new window has no loaded slot";

    click (1);

    EXPECT_EQ (processor.threshold.load(), 0.355f);
    EXPECT_EQ (processor.detectMode.load(), 1);
    ASSERT_NE (slider(), nullptr);
    ASSERT_NE (detectBox(), nullptr);
    // As a float, 0.355 lies slightly below the half step, so the slider snaps down to 0.35 while
    // the processor keeps the exact value.
    EXPECT_NEAR (slider()->getValue(), 0.35, 1e-9);
    // Combo box ids start at 1, because JUCE uses 0 for nothing selected; mode 1 is therefore id
    // 2.
    EXPECT_EQ (detectBox()->getSelectedId(), 2);
    EXPECT_EQ (processor.measurementCount.load(), 10) << "loading keeps the reading";
    EXPECT_DOUBLE_EQ (processor.meanOffsetMs.load(), 3.0) << "the saved reading is shown, never applied";
    EXPECT_EQ (colourOf (1), kHighlight);
    EXPECT_EQ (button (1).getTooltip(), "Desk: -12.3 ms average over 16 hits, spread 2.0 ms. Click again to "
                                        "overwrite with the current reading.");
    EXPECT_EQ (openDialog(), nullptr);
}

// The first click loads the slot and the second overwrites it. The ticks are made by calling
// timerCallback, and no messages are pumped in this test, so the window's own timer cannot add to
// the count.
TEST_F (CaptureEditorTest, SecondClickOverwritesKeepingTheNameAndSaysSavedForExactlyThirtyTicks)
{
    seedSlot (3, "Desk", 0.3f, 1, true, -12.34, 1.96, 16);
    openEditor();
    click (3);

    processor.setThreshold (0.5f);
    processor.setDetectMode (DetectMode::audio);
    publishReading (20, 5.55, 0.8);
    click (3);

    const auto stored = storedSlot (3);
    EXPECT_EQ (stored.name, "Desk");
    EXPECT_EQ (stored.threshold, 0.5f);
    EXPECT_EQ (stored.mode, 0);
    EXPECT_DOUBLE_EQ (stored.offsetMs, 5.55);
    EXPECT_EQ (stored.hitCount, 20);
    EXPECT_EQ (colourOf (3), kHighlight) << "overwriting keeps the slot loaded";

    // Taken while the flash is already showing: the flash must leave the tooltip alone on each of
    // its ticks.
    const auto tooltipBefore = button (3).getTooltip();
    for (int tick = 1; tick <= 29; ++tick)
    {
        editor->timerCallback();
        ASSERT_EQ (button (3).getButtonText(), "Saved!") << "after tick " << tick;
    }
    EXPECT_TRUE (button (3).subLabel.isEmpty());
    EXPECT_EQ (button (3).getTooltip(), tooltipBefore);

    // The thirtieth tick ends the flash. The label then reads +5.5 and not +5.6, because 5.55 is
    // held in binary as a number slightly below it.
    editor->timerCallback();
    EXPECT_EQ (button (3).getButtonText(), "Desk");
    EXPECT_EQ (button (3).subLabel, "+5.5 ms  (20 hits)");

    // With a count of 0, overwriting also removes the earlier reading instead of keeping the old
    // numbers beside new settings. The 30 ticks let the flash run out, as the second line stays
    // empty while it lasts.
    publishReading (0, 0.0, 0.0);
    click (3);
    EXPECT_FALSE (storedSlot (3).hasMeasurement);
    for (int tick = 0; tick < 30; ++tick)
        editor->timerCallback();
    EXPECT_EQ (button (3).subLabel, "no reading");
}

// After 20 ticks the first flash has 10 left. Had the second overwrite kept that count, slot 1
// would stop saying "Saved!" well before tick 29. There is one flash for the whole row, so slot 0
// gets its name back at once.
TEST_F (CaptureEditorTest, AnotherOverwriteDuringAFlashMovesItAndRestartsTheCount)
{
    seedSlot (0, "A", 0.3f, 1, false, 0.0, 0.0, 0);
    seedSlot (1, "B", 0.3f, 1, false, 0.0, 0.0, 0);
    openEditor();
    click (0);
    click (0);
    for (int tick = 0; tick < 20; ++tick)
        editor->timerCallback();

    click (1);
    click (1);
    EXPECT_EQ (button (0).getButtonText(), "A");
    for (int tick = 0; tick < 29; ++tick)
        editor->timerCallback();
    EXPECT_EQ (button (1).getButtonText(), "Saved!");
    editor->timerCallback();
    EXPECT_EQ (button (1).getButtonText(), "B");
}

// The slot stays the loaded one although it is now empty. A click must therefore check for an
// empty slot before it checks for the loaded one, or it would overwrite without asking for a name.
TEST_F (CaptureEditorTest, ClearingTheLoadedSlotKeepsTheHighlightAndAClickThenAsksForAName)
{
    seedSlot (4, "Desk", 0.3f, 1, true, 1.0, 1.0, 8);
    openEditor();
    click (4);

    editor->getCaptureRow().handleCaptureMenuResult (4, 4);

    EXPECT_FALSE (storedSlot (4).isSet);
    EXPECT_EQ (button (4).getButtonText(), "+ Save 5");
    EXPECT_TRUE (button (4).subLabel.isEmpty());
    EXPECT_EQ (colourOf (4), kHighlight);

    click (4);
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Setup 5");
    answerDialog ("Couch", "Save");
    EXPECT_EQ (storedSlot (4).name, "Couch");
}

// A blank name means something else here than in the save dialog: saving falls back to the slot
// number, while renaming gives up and leaves the file's text as it was.
TEST_F (CaptureEditorTest, RenameTrimsTheNameAndABlankNameChangesNothing)
{
    seedSlot (2, "Desk", 0.3f, 1, true, 1.0, 1.0, 8);
    openEditor();
    const auto before = fileText (captureFile());

    editor->getCaptureRow().handleCaptureMenuResult (2, 3);
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Rename Capture");
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Desk");
    answerDialog ("   ", "Rename");
    EXPECT_EQ (fileText (captureFile()), before);
    EXPECT_EQ (button (2).getButtonText(), "Desk");

    editor->getCaptureRow().handleCaptureMenuResult (2, 3);
    answerDialog ("  Studio  ", "Rename");
    const auto stored = storedSlot (2);
    EXPECT_EQ (stored.name, "Studio");
    EXPECT_DOUBLE_EQ (stored.offsetMs, 1.0) << "a rename keeps the setup and its reading";
    EXPECT_EQ (button (2).getButtonText(), "Studio");
    EXPECT_EQ (colourOf (2), kPlain) << "a rename loads nothing";
}

TEST_F (CaptureEditorTest, RightClickOpensTheMenuAndNeverLoadsSavesOrMovesTheHighlight)
{
    seedSlot (0, "Desk", 0.3f, 1, true, 1.0, 1.0, 8);
    seedSlot (1, "Couch", 0.7f, 0, false, 0.0, 0.0, 0);
    processor.setThreshold (0.2f);
    processor.setDetectMode (DetectMode::both);
    openEditor();
    click (0);
    // Loading slot 0 has just set the processor to 0.3, so it is moved away again. Any load caused
    // by the right clicks would then show as 0.3 or 0.7, and an overwrite of the loaded slot would
    // change the file.
    processor.setThreshold (0.2f);
    processor.setDetectMode (DetectMode::both);
    const auto before = fileText (captureFile());

    // Covers the loaded slot, another saved one and an empty one. A left click would act
    // differently on each: overwrite, load, or open the name dialog.
    for (const int slot : { 0, 1, 2 })
    {
        SCOPED_TRACE (slot);
        button (slot).mouseDown (pressOn (button (slot), juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
        // Returns true only if a menu was open, so it proves that the right click worked and
        // closes the menu in one go.
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "no menu opened";
        deliverPendingMessages();

        EXPECT_EQ (openDialog(), nullptr);
        EXPECT_EQ (processor.threshold.load(), 0.2f);
        EXPECT_EQ (processor.detectMode.load(), 2);
        EXPECT_EQ (fileText (captureFile()), before);
        EXPECT_EQ (colourOf (0), kHighlight);
        EXPECT_EQ (colourOf (1), kPlain);
        EXPECT_EQ (button (0).getButtonText(), "Desk");
    }
}

TEST_F (CaptureEditorTest, MenuChoicesOfASavedSlotActOnItsCurrentState)
{
    seedSlot (0, "Desk", 0.3f, 1, true, 1.0, 1.0, 8);
    seedSlot (1, "Couch", 0.7f, 0, false, 0.0, 0.0, 0);
    publishReading (9, -2.0, 1.5);
    openEditor();

    // 0 is the result a popup menu gives when it is dismissed without a choice.
    editor->getCaptureRow().handleCaptureMenuResult (1, 0);
    EXPECT_EQ (colourOf (1), kPlain) << "a dismissed menu does nothing";

    editor->getCaptureRow().handleCaptureMenuResult (1, 1);
    EXPECT_EQ (processor.threshold.load(), 0.7f) << "Load does what a left click does";
    EXPECT_EQ (colourOf (1), kHighlight);

    // The same id that loaded the slot a moment ago now overwrites it, because the choice is
    // judged by the state at that moment and not by the text the menu showed. The reading of 9
    // hits published above is what gives the slot a measurement.
    editor->getCaptureRow().handleCaptureMenuResult (1, 1);
    EXPECT_EQ (button (1).getButtonText(), "Saved!") << "Load on the loaded slot overwrites it";
    EXPECT_TRUE (storedSlot (1).hasMeasurement);

    // Overwriting from the menu goes through the save dialog with the current name filled in,
    // unlike the second click on a loaded slot, which writes at once.
    editor->getCaptureRow().handleCaptureMenuResult (0, 2);
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save Capture");
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Desk");
    answerDialog ("Desk", "Cancel");
    EXPECT_EQ (storedSlot (0).hitCount, 8) << "Cancel leaves the slot untouched";
    EXPECT_EQ (colourOf (1), kHighlight);

    editor->getCaptureRow().handleCaptureMenuResult (0, 2);
    answerDialog ("Desk 2", "Save");
    EXPECT_EQ (storedSlot (0).name, "Desk 2");
    // The published count of 9 has replaced the 8 that the slot was seeded with, so the dialog
    // stored the current reading and not just a new name.
    EXPECT_EQ (storedSlot (0).hitCount, 9);
    EXPECT_EQ (colourOf (0), kHighlight) << "saving through the dialog makes the slot the loaded one";
    EXPECT_EQ (colourOf (1), kPlain);

    editor->getCaptureRow().handleCaptureMenuResult (0, 4);
    EXPECT_FALSE (storedSlot (0).isSet);
}

TEST_F (CaptureEditorTest, MenuOfAnEmptySlotOnlySaves)
{
    openEditor();
    // Ids 2 to 4 belong to the menu of a saved slot and 0 is a dismissed menu; on an empty slot
    // none of them may open a dialog or create the file.
    for (const int result : { 0, 2, 3, 4 })
    {
        editor->getCaptureRow().handleCaptureMenuResult (5, result);
        EXPECT_EQ (openDialog(), nullptr) << "result " << result;
    }
    EXPECT_FALSE (captureFile().existsAsFile());

    editor->getCaptureRow().handleCaptureMenuResult (5, 1);
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Setup 6");
    answerDialog ("", "Save");
    EXPECT_EQ (storedSlot (5).name, "Setup 6");
}

// Reproduces an answer that is already given but not yet delivered when the window goes. The
// dialog's callback then runs without its window, and has to notice that before it touches the
// row.
TEST_F (CaptureEditorTest, DialogAnsweredAfterTheWindowClosedChangesNothingAndIsStillDeleted)
{
    openEditor();
    click (1);
    // A SafePointer turns null when its component is deleted, which is how the test can tell a
    // deleted dialog from one that is merely hidden.
    juce::Component::SafePointer<juce::AlertWindow> dialog (openDialog());
    ASSERT_NE (dialog, nullptr);

    dialog->getTextEditor ("name")->setText ("Desk");
    // Ends the modal state as the Save button would, but the callback waits in the message queue.
    // Resetting the editor before pumping is what puts the two events in the order under test.
    dialog->exitModalState (1);
    editor.reset();
    deliverPendingMessages();

    EXPECT_EQ (dialog, nullptr) << "the dialog window was not deleted";
    EXPECT_FALSE (CaptureStore().slots[1].isSet);
}

// Here nobody answers: the dialog is still modal when the editor is destroyed, so closing the
// window has to end it.
TEST_F (CaptureEditorTest, ClosingTheWindowClosesItsOpenDialogWithoutSaving)
{
    openEditor();
    editor->getCaptureRow().handleCaptureMenuResult (0, 1);
    juce::Component::SafePointer<juce::AlertWindow> dialog (openDialog());
    ASSERT_NE (dialog, nullptr);

    editor.reset();
    deliverPendingMessages();

    EXPECT_EQ (dialog, nullptr);
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_FALSE (storedSlot (0).isSet);
}

TEST_F (CaptureEditorTest, MenuChosenAfterTheWindowClosedDoesNothing)
{
    seedSlot (0, "Desk", 0.3f, 1, false, 0.0, 0.0, 0);
    openEditor();
    editor->getCaptureRow().handleCaptureContextMenu (0);
    editor.reset();

    // The menu outlives the editor that opened it. Dismissing it queues its callback, which runs
    // in the next line with the row already destroyed.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    deliverPendingMessages();
    EXPECT_EQ (openDialog(), nullptr);
    // 0.1 is the threshold a new processor starts with; the slot's 0.3 would mean that it had been
    // loaded.
    EXPECT_EQ (processor.threshold.load(), 0.1f);
}

//==============================================================================
// A hand-edited or damaged captures.json: a recall gives the processor values it can work with and
// the controls show them, while the slot keeps what the file says and the file keeps it too.
struct DamagedSlotRow
{
    // Threshold and mode are JSON source text that is pasted into the file, so a row can hold
    // things a float or an int could not, such as null or 1e39. The two stored values are what the
    // processor must hold after the recall, not what the file says.
    const char* name;
    const char* threshold;
    const char* mode;
    float storedThreshold;
    DetectMode storedMode;
};

TEST_F (CaptureEditorTest, RecallOfADamagedSlotStoresValuesInRangeAndTheControlsShowThem)
{
    // Thresholds end up between 0.01 and 1: -1 and null, which reads as 0, rise to 0.01, and 1e30
    // drops to 1. Modes 0 to 2 are known; 7, 3 and -2 all become `both`.
    const DamagedSlotRow rows[] = {
        { "NegativeThresholdAndModeSeven", "-1", "7", 0.01f, DetectMode::both },
        { "HugeThreshold", "1e30", "1", 1.0f, DetectMode::midi },
        // Beyond a float: the store reads it as not finite, which is the default.
        { "ThresholdBeyondAFloat", "1e39", "-2", 0.1f, DetectMode::both },
        { "NullThresholdReadsAsZero", "null", "3", 0.01f, DetectMode::both },
        { "InRange", "0.5", "0", 0.5f, DetectMode::audio },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto text = juce::String (R"([{"name": "Damaged", "threshold": )") + row.threshold + R"(, "mode": )" +
                          row.mode + R"(, "isSet": true}])";
        // The file has to be in place before openEditor, as the new window shows the slots it
        // reads then. 0.3, set just below, is no row's expected threshold, so a recall that did
        // nothing would fail.
        ASSERT_TRUE (captureFile().replaceWithText (text));
        // Read before the window exists, to compare with what is left after another slot's save.
        // Had the recall put its corrected values into the slot, that save would carry them into
        // the file.
        const auto asRead = storedSlot (0);
        processor.setThreshold (0.3f);
        processor.setDetectMode (DetectMode::audio);
        openEditor();

        click (0);
        EXPECT_EQ (processor.threshold.load(), row.storedThreshold);
        EXPECT_EQ (processor.detectMode.load(), Settings::numberOf (row.storedMode));
        ASSERT_NE (slider(), nullptr);
        ASSERT_NE (detectBox(), nullptr);
        EXPECT_NEAR (slider()->getValue(), row.storedThreshold, 1e-6);
        EXPECT_EQ (detectBox()->getSelectedId(), Settings::comboIdOf (row.storedMode));
        EXPECT_EQ (fileText (captureFile()), text) << "a recall writes nothing";

        // Another slot's save writes the damaged slot back as it was read.
        click (1);
        answerDialog ("Desk", "Save");
        const auto kept = storedSlot (0);
        EXPECT_EQ (kept.mode, asRead.mode);
        EXPECT_EQ (kept.threshold, asRead.threshold);
        EXPECT_EQ (kept.name, "Damaged");
        // Closes this row's window before the next row rewrites the file, so no window sees the
        // change as another instance's edit.
        editor.reset();
    }
}

//==============================================================================
// Two instances' windows, in one host process or in two, over the same file.
TEST_F (CaptureEditorTest, TwoWindowsKeepEachOthersSlotsAndEachShowsTheOthersWithinASecond)
{
    openEditor();
    GRTHProcessor otherProcessor;
    auto other = std::make_unique<GRTHEditor> (otherProcessor);
    // Takes the child at the slot's index, so the six buttons have to come first among the row's
    // children.
    const auto otherButton = [&other] (int slot) -> CaptureButton&
    { return *dynamic_cast<CaptureButton*> (other->getCaptureRow().getChildren()[slot]); };

    click (0);
    answerDialog ("Desk", "Save");
    // The other window was opened before slot 0 was saved. Its own save must take in what the file
    // holds now; writing back its six slots as it last saw them would erase "Desk".
    otherButton (1).onClick();
    answerDialog ("Couch", "Save");

    EXPECT_EQ (storedSlot (0).name, "Desk");
    EXPECT_EQ (storedSlot (1).name, "Couch");

    for (int tick = 0; tick < CaptureRow::kFileCheckTicks; ++tick)
        editor->timerCallback();
    EXPECT_EQ (button (1).getButtonText(), "Couch");
    EXPECT_EQ (button (1).subLabel, "no reading");
    for (int tick = 0; tick < CaptureRow::kFileCheckTicks; ++tick)
        other->timerCallback();
    EXPECT_EQ (otherButton (0).getButtonText(), "Desk");

    // The dialogs above deliver messages, the windows' own timer ticks among them. A click on a saved
    // slot looks at the file first; from then on only the ticks counted below reach the window.
    editor->getCaptureRow().handleCaptureClick (0);
    // Written after the click above has looked at the file, so the timer alone can find it. It
    // must stay unseen for one tick less than kFileCheckTicks and appear on the next.
    seedSlot (2, "Studio", 0.2f, 0, false, 0.0, 0.0, 0);
    for (int tick = 1; tick < CaptureRow::kFileCheckTicks; ++tick)
    {
        editor->timerCallback();
        ASSERT_EQ (button (2).getButtonText(), "+ Save 3") << "looked at the file before a second passed";
    }
    editor->timerCallback();
    EXPECT_EQ (button (2).getButtonText(), "Studio");

    other.reset();
}

TEST_F (CaptureEditorTest, AClickActsOnTheSlotAsTheFileHoldsItBeforeTheTimerLooked)
{
    openEditor();
    // A bare store stands in for the second window: it changes the file without sending this
    // editor any notice.
    CaptureStore otherWindow;
    otherWindow.save (1, "Couch", 0.7f, 0, false, 0.0, 0.0, 0);

    click (1);
    EXPECT_EQ (openDialog(), nullptr) << "the slot is saved in the file: a click loads it";
    EXPECT_EQ (processor.threshold.load(), 0.7f);
    EXPECT_EQ (button (1).getButtonText(), "Couch");
    EXPECT_EQ (colourOf (1), kHighlight);

    otherWindow.clear (1);
    click (1);
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr) << "the loaded slot was cleared elsewhere: a click asks for a name";
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Setup 2");
    answerDialog ("Desk", "Cancel");

    otherWindow.save (2, "Porch", 0.4f, 1, false, 0.0, 0.0, 0);
    // This window knew slot 2 as empty when it opened, and id 3 does nothing on an empty slot.
    // That the rename dialog opens shows that menu choices look at the file first, as clicks do.
    editor->getCaptureRow().handleCaptureMenuResult (2, 3);
    dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Rename Capture");
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Porch");
    answerDialog ("Porch 2", "Rename");
    EXPECT_EQ (storedSlot (2).name, "Porch 2");
}

//==============================================================================
TEST_F (CaptureEditorTest, ASlotAnotherWindowReplacedIsNoLongerLoadedHereAndTheNextClickLoadsIt)
{
    seedSlot (4, "Desk", 0.3f, 1, false, 0.0, 0.0, 0);
    openEditor();
    click (4);
    ASSERT_EQ (colourOf (4), kHighlight);

    // This window's own overwrite, with numbers the file rounds, keeps the slot loaded here.
    publishReading (16, -12.345678901234567, 1.2345678901234567);
    click (4);
    EXPECT_EQ (button (4).getButtonText(), "Saved!");
    CaptureStore otherWindow;
    // Changes a different slot, which makes the row read the file again and compare slot 4 with
    // its rounded numbers.
    otherWindow.save (0, "Couch", 0.7f, 0, false, 0.0, 0.0, 0);
    for (int tick = 0; tick < CaptureRow::kFileCheckTicks; ++tick)
        editor->timerCallback();
    EXPECT_EQ (colourOf (4), kHighlight);

    // Clearing and saving puts a different setup in the same slot. If it still counted as loaded
    // here, the next click would overwrite a setup this user has never seen.
    otherWindow.clear (4);
    otherWindow.save (4, "Other", 0.6f, 0, false, 0.0, 0.0, 0);
    for (int tick = 0; tick < CaptureRow::kFileCheckTicks; ++tick)
        editor->timerCallback();
    EXPECT_EQ (button (4).getButtonText(), "Other");
    EXPECT_EQ (colourOf (4), kPlain);

    click (4);
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_EQ (button (4).getButtonText(), "Other") << "a load, not an overwrite";
    EXPECT_EQ (processor.threshold.load(), 0.6f);
    // An overwrite would have stored this window's 0.3 and its reading of 16 hits. The slot still
    // has 0.6 and no measurement, so the click loaded it.
    EXPECT_EQ (storedSlot (4).threshold, 0.6f);
    EXPECT_FALSE (storedSlot (4).hasMeasurement);
    EXPECT_EQ (colourOf (4), kHighlight);

    // Renamed elsewhere: no longer loaded here either, even before the timer looked.
    otherWindow.rename (4, "Other 2");
    click (4);
    EXPECT_EQ (button (4).getButtonText(), "Other 2");
    // The 16 hits are still published, so a measurement in the slot would mean that the click had
    // overwritten it.
    EXPECT_FALSE (storedSlot (4).hasMeasurement);
}

TEST_F (CaptureEditorTest, ADamagedFileIsSaidInTheWindowWithWhereItIsKeptUntilClickedAway)
{
    // The quote after the second name is missing, so the text as a whole does not parse. The
    // well-formed first entry is lost with it, which is why button 1 offers to save below.
    const juce::String damaged = R"([{"name": "Desk", "isSet": true}, {"name": "Couch, "isSet": true}])";
    ASSERT_TRUE (captureFile().replaceWithText (damaged));
    const auto copy = captureFile().getSiblingFile ("captures.json.damaged");
    const auto said =
        "The capture slots could not be read from captures.json. It is kept as " + copy.getFullPathName() + ".";

    openEditor();
    auto& row = editor->getCaptureRow();
    EXPECT_EQ (row.getProblemText(), said);
    EXPECT_EQ (row.getTooltip(), said);
    EXPECT_EQ (button (0).getButtonText(), "+ Save 1");
    // The copy exists as soon as the window is open, before any save can replace the damaged file.
    EXPECT_EQ (fileText (copy), damaged);

    click (0);
    answerDialog ("Studio", "Save");
    EXPECT_EQ (storedSlot (0).name, "Studio");
    EXPECT_EQ (fileText (copy), damaged);
    EXPECT_EQ (row.getProblemText(), said) << "the window still says where the copy is";

    // (10, 10) lies in the strip with the message and (10, 30) on the first button. The strip
    // takes clicks just as long as there is a message to click away.
    EXPECT_TRUE (row.hitTest (10, 10));
    row.mouseUp (pressOn (row, {}));
    EXPECT_EQ (row.getProblemText(), "");
    EXPECT_FALSE (row.hitTest (10, 10)) << "clicks there reach the window again";
    EXPECT_TRUE (row.hitTest (10, 30)) << "the buttons still take clicks";
}

TEST_F (CaptureEditorTest, AChangeThatCannotBeWrittenIsSaidWithTheReasonAndTheNextChangeWritesIt)
{
    seedSlot (0, "Desk", 0.3f, 1, false, 0.0, 0.0, 0);
    openEditor();
    GRTHProcessor otherProcessor;
    GRTHEditor other (otherProcessor);

    // The dialog is opened outside the limited scope, so the limit covers the answer and the write
    // that follows from it, and is gone before the next save.
    editor->getCaptureRow().handleCaptureMenuResult (0, 3);
    {
        ScopedFileSizeLimit limit (64);
        answerDialog ("Couch", "Rename");
    }
    // The window keeps the new name although the file still has the old one. The message belongs
    // to the window whose change failed, so the other window shows none.
    EXPECT_EQ (button (0).getButtonText(), "Couch");
    EXPECT_TRUE (editor->getCaptureRow().getProblemText().startsWith (
        "Not saved to captures.json (the disk is full or the file too large)"))
        << editor->getCaptureRow().getProblemText();
    EXPECT_EQ (storedSlot (0).name, "Desk");
    EXPECT_EQ (other.getCaptureRow().getProblemText(), "");

    // A save writes the slots together, so storing "Porch" also brings the earlier rename to disk,
    // and with nothing left unsaved the message goes.
    click (1);
    answerDialog ("Porch", "Save");
    EXPECT_EQ (editor->getCaptureRow().getProblemText(), "");
    EXPECT_EQ (storedSlot (0).name, "Couch");
    EXPECT_EQ (storedSlot (1).name, "Porch");
}

//==============================================================================
// In hosts the dialogs opened without the keyboard focus (typing went nowhere and Enter saved "Setup 3"),
// centred over whichever window was active, and could slip behind the host's window.
TEST_F (CaptureEditorTest, DialogOpensOverItsOwnWindowOnTopWithTheNameSelectedAndTypingGoesIntoIt)
{
    GRTHProcessor otherProcessor;
    GRTHEditor other (otherProcessor);
    // A second window, shown and brought to the front first, is the wrong one to centre on. The
    // two stand at different places, so a dialog centred over it would miss the position checks.
    other.addToDesktop (0);
    other.setTopLeftPosition (10, 10);
    other.setVisible (true);
    other.toFront (true);

    auto& window = openEditor();
    window.addToDesktop (0);
    window.setTopLeftPosition (250, 600);
    window.setVisible (true);
    deliverPendingMessages();

    click (2);
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_TRUE (dialog->isAlwaysOnTop());
    const auto centre = dialog->getScreenBounds().getCentre();
    const auto windowCentre = window.getScreenBounds().getCentre();
    // One pixel of tolerance, because halving an odd width or height in whole pixels can land on
    // either side.
    EXPECT_NEAR (centre.x, windowCentre.x, 1);
    EXPECT_NEAR (centre.y, windowCentre.y, 1);

    auto* field = dialog->getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    // Focus is granted by the window system some time after the dialog appears. Each round waits
    // 20 ms, delivers what has arrived and makes one timer tick, and the loop gives up after
    // kDialogFocusTicks rounds.
    for (int tick = 0; tick < CaptureRow::kDialogFocusTicks && !field->hasKeyboardFocus (false); ++tick)
    {
        juce::Thread::sleep (20);
        deliverPendingMessages();
        window.timerCallback();
    }
    EXPECT_TRUE (field->hasKeyboardFocus (false));
    // "Setup 3" has seven characters, so the whole name is selected and the first key typed
    // replaces it.
    EXPECT_EQ (field->getHighlightedRegion(), juce::Range<int> (0, 7));
    deliverPendingMessages();

    auto* peer = dialog->getPeer();
    ASSERT_NE (peer, nullptr);
    // Keys go in at the window's peer, which passes them to the component that has the focus;
    // setting the field's text would not test that. Without the selection the stored name would
    // become "Setup 3Couch".
    for (const auto c : juce::String ("Couch"))
        peer->handleKeyPress (juce::KeyPress ((int)juce::CharacterFunctions::toUpperCase (c), {}, c));
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    deliverPendingMessages();

    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_EQ (storedSlot (2).name, "Couch");
}

// qtractor hides the window when its close button is pressed and then runs no messages for it: a
// dialog left open stayed on screen, never repainted and deaf to every key.
TEST_F (CaptureEditorTest, HidingTheWindowClosesItsDialogAtOnceWithoutSaving)
{
    auto& window = openEditor();
    window.addToDesktop (0);
    window.setVisible (true);
    click (1);
    juce::Component::SafePointer<juce::AlertWindow> dialog (openDialog());
    ASSERT_NE (dialog, nullptr);
    dialog->getTextEditor ("name")->setText ("Desk");

    // The checks that follow come before any message is pumped, because the dialog has to leave
    // the screen and stop being modal within this call. Deleting it may wait for the queue, which
    // is why the pointer is not required to be null until later.
    window.setVisible (false);
    EXPECT_TRUE (dialog == nullptr || !dialog->isVisible()) << "still on screen until messages run";
    EXPECT_EQ (openDialog(), nullptr);

    deliverPendingMessages();
    EXPECT_EQ (dialog, nullptr);
    EXPECT_FALSE (storedSlot (1).isSet);
}
} // namespace
