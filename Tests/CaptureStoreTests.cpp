// Guards the capture file: its exact text (which other versions of the product read and write), what a damaged
// or foreign file loads as, that operations which must not write leave the file alone, that a failed write
// never replaces a good file with a broken one and says why, and that a file that cannot be read is kept
// aside before anything replaces it: a damaged file used to be replaced by one holding only the next slot saved.
#include "CaptureStore.h"
#include "FileLock.h"
#include "JsonText.h"
#include "ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{
// Points XDG_CONFIG_HOME at an empty folder of its own for one test, so no file leaks between cases.
class FreshConfigFolder
{
public:
    // Needs XDG_CONFIG_HOME to hold the full path of a folder already, because the case folder
    // goes inside it. Only a free name is picked here: "case" at first, and the same word with a
    // number while an earlier folder still exists.
    FreshConfigFolder()
        : previous (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {})),
          root (juce::File (previous).getNonexistentChildFile ("case", {}, false))
    {
        // Picking a name creates nothing on disk, so the folder has to be made before a store
        // looks for it.
        root.createDirectory();
        // The final 1 lets setenv overwrite the present value. A store must be constructed after
        // this object, or its file would not be the one captureFile() names.
        setenv ("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
    }

    // Tests declare this object before their stores. Locals are destroyed in reverse order, so the
    // stores are gone by the time their folder is deleted.
    ~FreshConfigFolder()
    {
        // The next instance takes its parent folder from this variable. Left as it was, it would
        // name a folder that is about to be deleted.
        setenv ("XDG_CONFIG_HOME", previous.toRawUTF8(), 1);
        root.deleteRecursively();
    }

    // Only a path: the constructor makes just the root. Tests can therefore check that the store
    // itself creates the levels below it, or can put something in their way.
    juce::File gridtruthFolder() const { return root.getChildFile ("Quorvane").getChildFile ("Gridtruth"); }
    juce::File captureFile() const { return gridtruthFolder().getChildFile ("captures.json"); }

private:
    // Declared before root because members are initialised in this order and root is built from
    // previous.
    juce::String previous;
    juce::File root;
};

// Reads raw bytes with no decoding, so a changed line ending or encoding shows up in a comparison.
// The load result is not checked: a file that is not there gives an empty string.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}

// Puts a file in place behind the store's back, as a hand edit or another program would. The
// parent folder is created first because tests call this before a store has made it.
void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
}

// Puts a break between lines and none after the last one: "[" and "]" give "[\r\n]". An expected
// file text therefore ends right after its closing bracket.
std::string joinedWithCrLf (const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : "\r\n") + lines[i];
    return text;
}

// Each member is JSON text, not a value, so a name carries its own quotes and a broken name can be
// written on purpose. The defaults spell out an empty slot. Order matters, as tests fill the
// members by position: { "\"Desk\"", "0.25", "1", "true" } sets the first four and leaves no
// measurement, zero offsets and no hits.
struct ObjectValues
{
    std::string name = "\"\"", threshold = "0.100000001490116", mode = "2", isSet = "false", hasMeasurement = "false",
                offsetMs = "0.0", stddevMs = "0.0", hitCount = "0";
};

// Adds ten lines: the opening brace, eight keys in the file's fixed order and the closing brace.
// JSON allows no comma after the last element, hence isLast.
void appendObjectLines (std::vector<std::string>& lines, const ObjectValues& v, bool isLast)
{
    lines.insert (lines.end(), {
                                   "  {",
                                   "    \"name\": " + v.name + ",",
                                   "    \"threshold\": " + v.threshold + ",",
                                   "    \"mode\": " + v.mode + ",",
                                   "    \"isSet\": " + v.isSet + ",",
                                   "    \"hasMeasurement\": " + v.hasMeasurement + ",",
                                   "    \"offsetMs\": " + v.offsetMs + ",",
                                   "    \"stddevMs\": " + v.stddevMs + ",",
                                   "    \"hitCount\": " + v.hitCount,
                                   isLast ? "  }" : "  },",
                               });
}

// Six objects give 1 + 6 * 10 + 1 = 62 lines. The lines stay separate so that a test can check
// their number before joining them.
std::vector<std::string> fileLines (const std::vector<ObjectValues>& objects)
{
    std::vector<std::string> lines { "[" };
    for (size_t i = 0; i < objects.size(); ++i)
        appendObjectLines (lines, objects[i], i + 1 == objects.size());
    lines.push_back ("]");
    return lines;
}

// Built from the literals above and not by the store's own writer, so a change in the written
// layout cannot change the expectation along with it.
const std::string kSixEmptySlotsText = joinedWithCrLf (fileLines (std::vector<ObjectValues> (6)));

// Compares numbers exactly, with no tolerance, because a value must come back from the file as the
// test states it. EXPECT rather than ASSERT lets one run report each field that differs.
void expectSameSlot (const CaptureSlot& actual, const CaptureSlot& expected)
{
    EXPECT_EQ (actual.name, expected.name);
    EXPECT_EQ (actual.threshold, expected.threshold);
    EXPECT_EQ (actual.mode, expected.mode);
    EXPECT_EQ (actual.isSet, expected.isSet);
    EXPECT_EQ (actual.hasMeasurement, expected.hasMeasurement);
    EXPECT_EQ (actual.offsetMs, expected.offsetMs);
    EXPECT_EQ (actual.stddevMs, expected.stddevMs);
    EXPECT_EQ (actual.hitCount, expected.hitCount);
}

// Slots beyond the given list must equal a default CaptureSlot, so a change that leaks into a
// neighbour fails too. An empty list demands that every slot is empty.
void expectSlots (const CaptureStore::Slots& actual, const std::vector<CaptureSlot>& expectedFirstSlots)
{
    for (size_t i = 0; i < actual.size(); ++i)
    {
        // The comparison fails inside a helper shared by all slots, so the trace is what tells
        // which slot was wrong.
        SCOPED_TRACE ("slot " + std::to_string (i));
        expectSameSlot (actual[i], i < expectedFirstSlots.size() ? expectedFirstSlots[i] : CaptureSlot {});
    }
}

// The names of a folder's files, hidden ones too, sorted.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (child.getFileName());
    names.sort (false);
    return names;
}

// A plain char pointer given to juce::String is meant for ASCII. Bytes above 127 have to be marked
// as UTF-8 or they would be read as separate characters.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}
} // namespace

//==============================================================================
TEST (CaptureStore, WritesTheWholeFileByteForByte)
{
    // Slot 1 is used so that the text covers an empty slot before the set one as well as empty
    // ones after it.
    FreshConfigFolder config;
    CaptureStore store;
    store.save (1, "Desk", 0.25f, 1, true, -12.5, 1.96, 16);

    std::vector<ObjectValues> objects (6);
    objects[1] = { "\"Desk\"", "0.25", "1", "true", "true", "-12.5", "1.96", "16" };
    const auto lines = fileLines (objects);

    // Checks the helper before its result is trusted as an expectation: with a wrong number of
    // lines the byte comparison below would say little.
    ASSERT_EQ (lines.size(), 62u);
    EXPECT_EQ (bytesOf (config.captureFile()), joinedWithCrLf (lines));
}

// Clearing differs from renaming here: a rename of an empty slot leaves the file alone, while a
// clear writes all six objects even if nothing changed in the slot. The short "[]" makes the
// rewrite visible.
TEST (CaptureStore, ClearOfAnEmptySlotStillRewritesTheFile)
{
    FreshConfigFolder config;
    writeBytes (config.captureFile(), "[]");

    CaptureStore store;
    store.clear (3);

    EXPECT_EQ (bytesOf (config.captureFile()), kSixEmptySlotsText);
}

TEST (CaptureStore, FolderExistsAfterConstructionButNoFileUntilTheFirstSaveOrClear)
{
    FreshConfigFolder config;
    // Shows that the folder is absent beforehand, so the check after construction proves that the
    // store made it.
    ASSERT_FALSE (config.gridtruthFolder().exists());

    CaptureStore store;
    EXPECT_TRUE (config.gridtruthFolder().isDirectory());
    EXPECT_FALSE (config.captureFile().exists());
    expectSlots (store.slots, {});

    // Slot 0 is not set, so there is nothing to rename and no reason to create the file.
    store.rename (0, "Desk");
    EXPECT_FALSE (config.captureFile().exists());

    store.clear (0);
    EXPECT_TRUE (config.captureFile().existsAsFile());
}

//==============================================================================
struct NumberCase
{
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters and digits.
    const char* name;
    double value;
    const char* expectedText;
};

// The rows sit on both sides of each rule. Sizes strictly between 1.0e-5 and 1.0e6 are written in
// fixed form, the limits themselves and what lies beyond in scientific form. Both forms round to
// at most 15 decimals and drop trailing zeros but keep one decimal: 0.1f widened to double is
// 0.10000000149011612, which gives 0.100000001490116, while 192000 gives 192000.0. Zero is fixed
// too, and what JSON has no number for becomes null.
const NumberCase kNumberCases[] = {
    { "QuarterIsExact", 0.25, "0.25" },
    { "FloatTenthIsWidenedAndCutAt15Places", static_cast<double> (0.1f), "0.100000001490116" },
    { "DoubleTenthLosesItsTrailingZeros", 0.1, "0.1" },
    { "ZeroKeepsOneDecimal", 0.0, "0.0" },
    { "NegativeZeroKeepsItsSign", -0.0, "-0.0" },
    { "WholeNumberKeepsOneDecimal", 192000.0, "192000.0" },
    { "NegativeWholeNumber", -4.0, "-4.0" },
    { "HalfStep", 12.5, "12.5" },
    { "BinaryNoiseShowsWithin15Places", 123456.789, "123456.789000000004307" },
    { "JustBelowAMillionStaysFixed", 999999.9999999999, "999999.999999999883585" },
    { "TenThousandthStaysFixed", 1.0e-4, "0.0001" },
    { "SixHundredThousandthStaysFixed", 0.00006, "0.00006" },
    { "JustAboveTheLowLimitStaysFixed", 1.0000000000000009e-5, "0.00001" },
    { "OneMillionIsScientific", 1.0e6, "1.0e6" },
    { "NegativeMillionsAreScientific", -1234567.0, "-1.234567e6" },
    { "HugeKeepsFifteenDecimalsOfMantissa", -12345678901234567.0, "-1.234567890123457e16" },
    { "LargeExponent", 1.0e40, "1.0e40" },
    { "LowLimitIsScientific", 1.0e-5, "1.0e-5" },
    { "SmallerIsScientific", 0.000006, "6.0e-6" },
    { "TinyNegative", -3.7e-27, "-3.7e-27" },
    { "RepeatingFractionIsRounded", 2.0 / 3.0, "0.666666666666667" },
    { "NotANumberIsNull", std::numeric_limits<double>::quiet_NaN(), "null" },
    { "InfinityIsNull", std::numeric_limits<double>::infinity(), "null" },
    { "NegativeInfinityIsNull", -std::numeric_limits<double>::infinity(), "null" },
};

// Carries a table row and no state. The number text is checked by a direct call, so no folder or
// store is needed.
class CaptureFileNumbers : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P (CaptureFileNumbers, MatchTheTable)
{
    EXPECT_EQ (jsonNumberText (GetParam().value), juce::String (GetParam().expectedText));
}

// Naming each test after its row makes a failure read as the rule it broke instead of as an index.
INSTANTIATE_TEST_SUITE_P (Rows, CaptureFileNumbers, ::testing::ValuesIn (kNumberCases),
                          [] (const ::testing::TestParamInfo<NumberCase>& row)
                          { return std::string (row.param.name); });

// Follows values through both directions, text and back. A float survives the limit of 15 decimals
// here: 0.1f is written as 0.100000001490116, and the float nearest to that is 0.1f again. A
// double may lose its last digits, so 2.0 / 3.0 is expected back as 0.666666666666667.
TEST (CaptureStore, NumbersReadBackAsTheyWereSaved)
{
    FreshConfigFolder config;
    {
        // The inner block ends this store before the next one is built, so the values compared
        // below can only have come from the file.
        CaptureStore store;
        store.save (0, "Tenth", 0.1f, 0, true, 1.0e6, 1.0e-5, 64);
        store.save (1, "Odd", 0.012345679f, 2, true, -123456.789, 2.0 / 3.0, 1);
        store.save (2, "Broken", 0.5f, 1, true, std::numeric_limits<double>::quiet_NaN(), 3.0, 8);
    }

    CaptureStore reloaded;
    expectSlots (reloaded.slots, {
                                     { "Tenth", 0.1f, 0, true, true, 1.0e6, 1.0e-5, 64 },
                                     { "Odd", 0.012345679f, 2, true, true, -123456.789, 0.666666666666667, 1 },
                                     // JSON has no NaN: it is written as null, which reads back as 0.
                                     { "Broken", 0.5f, 1, true, true, 0.0, 3.0, 8 },
                                 });
}

//==============================================================================
struct NameCase
{
    const char* name;
    // The name as a user would type it; expectedText is its JSON form with the surrounding quotes.
    juce::String value;
    juce::String expectedText;
};

const NameCase kNameCases[] = {
    { "PlainAscii", "Desk 2/B", "\"Desk 2/B\"" },
    { "QuotesAndBackslashes", "say \"hi\" C:\\dir", "\"say \\\"hi\\\" C:\\\\dir\"" },
    { "NamedControlCharacters", "a\tb\nc\rd\be\ff", "\"a\\tb\\nc\\rd\\be\\ff\"" },
    { "OtherControlCharacters", "x\x01y\x1fz", "\"x\\u0001y\\u001fz\"" },
    { "NonAsciiStaysUtf8", utf8 ("Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5"),
      utf8 ("\"Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5\"") },
};

class CaptureFileNames : public ::testing::TestWithParam<NameCase>
{
};

// Checks each name at three points: the escaping function alone, the bytes that reach the file,
// and the name a new store reads back. An error made the same way in writing and reading would
// still fail the first two.
TEST_P (CaptureFileNames, AreEscapedAsTheTableSaysAndReadBackUnchanged)
{
    EXPECT_EQ (jsonStringText (GetParam().value), GetParam().expectedText);

    FreshConfigFolder config;
    {
        CaptureStore store;
        store.save (4, GetParam().value, 0.3f, 1, false, 0.0, 0.0, 0);
    }
    // Searches the raw bytes, so the name must be stored as UTF-8 with the escapes of the table
    // and not merely in a form that parses to the same name.
    EXPECT_NE (bytesOf (config.captureFile()).find (GetParam().expectedText.toStdString()), std::string::npos);

    CaptureStore reloaded;
    EXPECT_EQ (reloaded.slots[4].name, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P (Rows, CaptureFileNames, ::testing::ValuesIn (kNameCases),
                          [] (const ::testing::TestParamInfo<NameCase>& row) { return std::string (row.param.name); });

//==============================================================================
struct LoadCase
{
    const char* name;
    // No value means that no file is written at all, which a string could not express.
    std::optional<std::string> fileText;
    // Only the leading slots are listed; expectSlots requires the rest to be empty.
    std::vector<CaptureSlot> expectedFirstSlots;
    // True where the text as a whole cannot be used, so that the store must set a copy aside. It
    // defaults to false, which lets most rows leave it out.
    bool keptAsDamaged = false;
};

// Two objects more than there are slots, to show that the surplus is ignored on loading and gone
// after the next write.
const std::string kEightObjectsText =
    R"([{"name": "S1", "isSet": true}, {"name": "S2", "isSet": true}, {"name": "S3", "isSet": true},
        {"name": "S4", "isSet": true}, {"name": "S5", "isSet": true}, {"name": "S6", "isSet": true},
        {"name": "S7", "isSet": true}, {"name": "S8", "isSet": true}])";

// Damage is judged on the whole text: anything but blank text or a JSON array counts, so "{}" is
// damaged although it is valid JSON. Inside an array a bad element costs only its own slot, and
// later elements keep their places: in the row with 5, "Desk", [1, 2] and null, the object after
// them lands in slot 4. A bad value costs only its field, being converted, limited or replaced by
// the default: mode 1.9 is cut to 1, a hit count of 1e12 becomes the largest int, and a threshold
// of 1e300 becomes 0.1.
const LoadCase kLoadCases[] = {
    { "MissingFileGivesEmptySlots", std::nullopt, {} },
    { "EmptyFileGivesEmptySlots", "", {} },
    { "BlankFileGivesEmptySlots", " \r\n", {} },
    { "ObjectAtTopLevelGivesEmptySlots", "{}", {}, true },
    { "EmptyArrayGivesEmptySlots", "[]", {} },
    { "StringAtTopLevelGivesEmptySlots", "\"Desk\"", {}, true },
    { "TextThatIsNotJsonGivesEmptySlots", "Desk, Couch", {}, true },
    { "CutOffJsonGivesEmptySlots", "[\r\n  {\r\n    \"name\": \"Desk\",\r\n    \"isSet\": true", {}, true },
    { "TwoObjectsFillTheFirstTwoSlots",
      R"([{"name": "Desk", "threshold": 0.25, "mode": 1, "isSet": true, "hasMeasurement": true,
           "offsetMs": -12.5, "stddevMs": 1.96, "hitCount": 16, "colour": "red"},
          {"isSet": true, "name": "Couch"}])",
      { { "Desk", 0.25f, 1, true, true, -12.5, 1.96, 16 }, { "Couch", 0.1f, 2, true } } },
    { "EightObjectsFillSixSlots",
      kEightObjectsText,
      { { "S1", 0.1f, 2, true },
        { "S2", 0.1f, 2, true },
        { "S3", 0.1f, 2, true },
        { "S4", 0.1f, 2, true },
        { "S5", 0.1f, 2, true },
        { "S6", 0.1f, 2, true } } },
    { "ElementsThatAreNotObjectsGiveEmptySlots",
      R"([5, "Desk", [1, 2], null, {"name": "Fifth", "isSet": true}])",
      { {}, {}, {}, {}, { "Fifth", 0.1f, 2, true } } },
    { "MissingKeysTakeTheirDefaults",
      R"([{"name": "NoThreshold", "mode": 0, "isSet": true},
          {"name": "NoMode", "threshold": 0.5, "isSet": true},
          {"name": "NoIsSet", "threshold": 0.5, "mode": 1, "hitCount": 9}])",
      { { "NoThreshold", 0.1f, 0, true },
        { "NoMode", 0.5f, 2, true },
        { "NoIsSet", 0.5f, 1, false, false, 0, 0, 9 } } },
    { "WrongTypesPassThroughTheVarConversions",
      R"([{"name": 42, "threshold": "0.5", "mode": 1.9, "isSet": 1, "hasMeasurement": "yes",
           "offsetMs": "late", "stddevMs": true, "hitCount": 7.8}])",
      { { "42", 0.5f, 1, true, true, 0.0, 1.0, 7 } } },
    { "ValuesOutsideTheControlsRangesStayAsRead",
      R"([{"name": "Loud", "threshold": 5.0, "mode": 7, "isSet": true, "hitCount": 1000}])",
      { { "Loud", 5.0f, 7, true, false, 0.0, 0.0, 1000 } } },
    // Found by fuzzing: converting 1e12 to an int was undefined behaviour, and an infinite offset
    // was written as null, which read back as 0.
    { "NumbersBeyondTheirTypesTakeTheNearestValueOrTheDefault",
      R"([{"name": "Huge", "threshold": 1e300, "mode": -1e12, "isSet": true, "offsetMs": 1e999,
           "stddevMs": -1e999, "hitCount": 1e12}])",
      { { "Huge", 0.1f, std::numeric_limits<int>::min(), true, false, 0.0, 0.0, std::numeric_limits<int>::max() } } },
    // Found by fuzzing: JUCE's parser overflowed on a number of 19 or more digits.
    { "NumberTooLongForTheParserReadsAsMalformed",
      R"([{"name": "Long", "isSet": true, "hitCount": 7777777777777777777}])",
      {},
      true },
    { "LongDigitRunsInsideNamesAreJustText",
      R"([{"name": "7777777777777777777777", "isSet": true}])",
      { { "7777777777777777777777", 0.1f, 2, true } } },
    { "ScientificNumbersAreRead",
      R"([{"name": "Far", "threshold": 1.0e-5, "isSet": true, "offsetMs": 1.0e6, "stddevMs": -2.5e-7}])",
      { { "Far", 1.0e-5f, 2, true, false, 1.0e6, -2.5e-7, 0 } } },
};

class CaptureFileLoading : public ::testing::TestWithParam<LoadCase>
{
};

// Loading must leave the file's bytes alone even when they are damaged. What it may add is the
// copy beside the file, and only in the rows that ask for one.
TEST_P (CaptureFileLoading, FillsTheSlotsAsTheTableSaysAndWritesNothing)
{
    FreshConfigFolder config;
    if (GetParam().fileText.has_value())
        writeBytes (config.captureFile(), *GetParam().fileText);

    CaptureStore store;
    expectSlots (store.slots, GetParam().expectedFirstSlots);
    EXPECT_EQ (store.fileWasDamaged(), GetParam().keptAsDamaged);

    if (GetParam().fileText.has_value())
        EXPECT_EQ (bytesOf (config.captureFile()), *GetParam().fileText);
    else
        EXPECT_FALSE (config.captureFile().exists());

    // The copy is expected in the same folder, under the full file name plus a suffix.
    const auto copy = config.captureFile().getSiblingFile ("captures.json.damaged");
    if (GetParam().keptAsDamaged)
    {
        EXPECT_EQ (store.getDamagedCopy(), copy);
        // The copy must hold the exact bytes, since it is all that is left to mend once a save has
        // replaced the original.
        EXPECT_EQ (bytesOf (copy), *GetParam().fileText);
    }
    else
    {
        // A default juce::File stands for "no copy was made".
        EXPECT_EQ (store.getDamagedCopy(), juce::File());
        EXPECT_FALSE (copy.exists());
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, CaptureFileLoading, ::testing::ValuesIn (kLoadCases),
                          [] (const ::testing::TestParamInfo<LoadCase>& row) { return std::string (row.param.name); });

TEST (CaptureStore, NextWriteAfterAForeignFileHoldsSixObjects)
{
    for (const std::string foreign : { "{}", "Desk, Couch" })
    {
        SCOPED_TRACE (foreign);
        // Declared inside the loop, so each text gets an empty folder and the variable is restored
        // before the next pass. Otherwise the second text would meet the first one's damaged copy.
        FreshConfigFolder config;
        writeBytes (config.captureFile(), foreign);

        CaptureStore store;
        store.clear (0);
        EXPECT_EQ (bytesOf (config.captureFile()), kSixEmptySlotsText);
    }

    FreshConfigFolder config;
    writeBytes (config.captureFile(), kEightObjectsText);
    CaptureStore store;
    // Renaming a set slot is enough to rewrite the whole file from the six slots in memory, which
    // drops S7 and S8.
    store.rename (0, "Renamed");

    const auto written = juce::JSON::parse (config.captureFile());
    ASSERT_TRUE (written.isArray());
    ASSERT_EQ (written.size(), 6);
    EXPECT_EQ (written[0]["name"].toString(), "Renamed");
    EXPECT_EQ (written[5]["name"].toString(), "S6");
}

//==============================================================================
TEST (CaptureStore, SaveFillsEveryFieldAndMarksTheSlotSet)
{
    FreshConfigFolder config;
    CaptureStore store;
    // Each argument differs from the one in the next save, so a field that the second save failed
    // to replace would show. There is no argument for isSet: saving is what sets it.
    store.save (2, "Desk", 0.4f, 0, false, 3.5, 0.5, 0);
    store.save (2, "Couch", 0.2f, 1, true, -7.25, 1.5, 12);

    expectSlots (store.slots, { {}, {}, { "Couch", 0.2f, 1, true, true, -7.25, 1.5, 12 } });
    // A temporary store reads the file afresh, which checks what was written and not just what the
    // first store holds in memory.
    expectSlots (CaptureStore().slots, { {}, {}, { "Couch", 0.2f, 1, true, true, -7.25, 1.5, 12 } });
}

TEST (CaptureStore, RenameChangesOnlyTheNameOfASetSlot)
{
    FreshConfigFolder config;
    CaptureStore store;
    store.save (0, "Desk", 0.25f, 1, true, -12.5, 1.96, 16);
    // The spaces at both ends are deliberate: the name must be stored as given, not trimmed.
    store.rename (0, "  Desk by the window ");

    expectSlots (CaptureStore().slots, { { "  Desk by the window ", 0.25f, 1, true, true, -12.5, 1.96, 16 } });
}

// Whether a slot can be renamed depends on isSet and not on its name: slot 0 has a name but is not
// set, and slot 1 has no object in the file at all. The existing text is not in the store's own
// layout, so any rewrite would change its bytes.
TEST (CaptureStore, RenameOfAnEmptySlotWritesNothing)
{
    FreshConfigFolder config;
    const std::string existing = R"([{"name": "Kept", "isSet": false}])";
    writeBytes (config.captureFile(), existing);

    CaptureStore store;
    store.rename (0, "Desk");
    store.rename (1, "Couch");

    EXPECT_EQ (store.slots[0].name, "Kept");
    EXPECT_TRUE (store.slots[1].name.isEmpty());
    EXPECT_EQ (bytesOf (config.captureFile()), existing);
}

// Uses the last valid index. The file must end up the same as one that never held a capture, with
// no trace of the old name or numbers.
TEST (CaptureStore, ClearResetsASetSlotToTheDefaults)
{
    FreshConfigFolder config;
    CaptureStore store;
    store.save (5, "Desk", 0.9f, 0, true, 4.0, 1.0, 30);
    store.clear (5);

    expectSlots (store.slots, {});
    EXPECT_EQ (bytesOf (config.captureFile()), kSixEmptySlotsText);
}

TEST (CaptureStore, InvalidIndicesDoNothingAndWriteNothing)
{
    FreshConfigFolder config;
    const std::string existing = R"([{"name": "Desk", "isSet": true}, {"name": "Couch", "isSet": true}])";
    writeBytes (config.captureFile(), existing);

    CaptureStore store;
    // -1 and 6 lie just outside the valid range of 0 to 5. The extreme ints catch a check that
    // does arithmetic on the index first and overflows.
    for (const int index : { -1, 6, INT_MIN, INT_MAX })
    {
        SCOPED_TRACE (index);
        store.save (index, "Bad", 0.5f, 1, true, 1.0, 1.0, 1);
        store.rename (index, "Bad");
        store.clear (index);
    }

    expectSlots (store.slots, { { "Desk", 0.1f, 2, true }, { "Couch", 0.1f, 2, true } });
    EXPECT_EQ (bytesOf (config.captureFile()), existing);
}

//==============================================================================
// Six setups with one quote missing: a hand edit gone wrong that one character mends.
const std::string kOneQuoteMissingText = []
{
    // Filled by a lambda that runs once, during static initialisation, because the text needs a
    // loop and the constant should stay const.
    std::vector<ObjectValues> objects (6);
    for (size_t i = 0; i < objects.size(); ++i)
        objects[i] = { "\"Setup " + std::to_string (i + 1) + "\"", "0.25", "1", "true" };
    // Without its closing quote the string runs on past the end of its line, which makes the whole
    // text malformed and not just the third object.
    objects[2].name = "\"Setup 3";
    return joinedWithCrLf (fileLines (objects));
}();

// Both stores load the damaged file before either writes. Each must point to the same copy,
// because the bytes are the same, while later damage with other bytes needs a second name.
// Comparing the first copy again at the end shows that it was not reused.
TEST (CaptureStore, ADamagedFileIsKeptAsideBeforeASaveReplacesItAndNoCopyIsEverOverwritten)
{
    FreshConfigFolder config;
    const auto first = config.gridtruthFolder().getChildFile ("captures.json.damaged");
    const auto second = config.gridtruthFolder().getChildFile ("captures.json.damaged-2");
    writeBytes (config.captureFile(), kOneQuoteMissingText);

    CaptureStore window;
    CaptureStore other;
    EXPECT_TRUE (window.fileWasDamaged());
    expectSlots (window.slots, {});
    EXPECT_EQ (window.getDamagedCopy(), first);
    EXPECT_EQ (other.getDamagedCopy(), first) << "a second window reading the same file makes no second copy";

    // Allowed to replace the damaged file because its bytes already lie in the copy.
    window.save (0, "Desk", 0.5f, 2, false, 0.0, 0.0, 0);
    EXPECT_EQ (window.getWriteError(), "");
    EXPECT_EQ (bytesOf (first), kOneQuoteMissingText);
    // The damaged file loaded as no slots, so the new file holds the saved slot and nothing from
    // the six setups.
    expectSlots (CaptureStore().slots, { { "Desk", 0.5f, 2, true } });
    EXPECT_FALSE (window.fileWasDamaged());
    EXPECT_EQ (window.getDamagedCopy(), first) << "the window still knows where the copy is";

    writeBytes (config.captureFile(), "[{\"name\": \"Cut");
    // The other store last read the original damaged file, so it sees both the save and the new
    // damage as one change.
    EXPECT_TRUE (other.reloadIfChanged());
    EXPECT_EQ (other.getDamagedCopy(), second);
    EXPECT_EQ (bytesOf (first), kOneQuoteMissingText);
    EXPECT_EQ (bytesOf (second), "[{\"name\": \"Cut");
}

// Takes away each name the store would use for a copy. Losing the new save on disk is then the
// lesser harm: the damaged text could not be recovered once replaced.
TEST (CaptureStore, ADamagedFileThatCannotBeKeptAsideIsNeverReplaced)
{
    FreshConfigFolder config;
    writeBytes (config.captureFile(), kOneQuoteMissingText);
    writeBytes (config.gridtruthFolder().getChildFile ("captures.json.damaged"), "an older copy");
    // Together with the name without a number this fills 100 names. Their contents differ from the
    // damaged text, so none can pass as a copy already made.
    for (int n = 2; n <= 100; ++n)
        writeBytes (config.gridtruthFolder().getChildFile ("captures.json.damaged-" + juce::String (n)), "older");

    CaptureStore window;
    EXPECT_TRUE (window.fileWasDamaged());
    EXPECT_NE (window.getDamagedCopyError(), "");
    window.save (0, "Desk", 0.5f, 2, false, 0.0, 0.0, 0);

    EXPECT_EQ (bytesOf (config.captureFile()), kOneQuoteMissingText);
    EXPECT_TRUE (window.getWriteError().startsWith ("the damaged file could not be kept aside"))
        << window.getWriteError();
    EXPECT_EQ (bytesOf (config.gridtruthFolder().getChildFile ("captures.json.damaged")), "an older copy");
}

TEST (CaptureStore, AFolderThatCannotBeCreatedKeepsTheChangeInMemoryUntilAWriteSucceeds)
{
    FreshConfigFolder config;
    const auto blocker = config.gridtruthFolder();
    // Puts a plain file where the folder should be, so the store can create neither the folder nor
    // anything in it.
    writeBytes (blocker, "in the way");

    CaptureStore store;
    store.save (0, "Desk", 0.25f, 1, true, -12.5, 1.96, 16);

    // A failed write does not undo the change: the slot stays set in memory and is still owed to
    // the file.
    EXPECT_TRUE (store.slots[0].isSet);
    EXPECT_EQ (bytesOf (blocker), "in the way");
    EXPECT_EQ (store.getWriteError(), "Not a directory") << "the reason, not a window that kept the file busy";

    ASSERT_TRUE (blocker.deleteFile());
    // Saves only slot 1, yet the reload below must also find slot 0: the first write that succeeds
    // carries the changes that failed before it.
    store.save (1, "Couch", 0.5f, 2, false, 0.0, 0.0, 0);
    EXPECT_EQ (store.getWriteError(), "");

    expectSlots (CaptureStore().slots,
                 { { "Desk", 0.25f, 1, true, true, -12.5, 1.96, 16 }, { "Couch", 0.5f, 2, true, false, 0.0, 0.0, 0 } });
}

TEST (CaptureStore, AWriteCutShortKeepsTheOldFileWhole)
{
    FreshConfigFolder config;
    CaptureStore store;
    store.save (0, "Desk", 0.25f, 1, true, -12.5, 1.96, 16);
    const auto before = bytesOf (config.captureFile());

    {
        // A file of six slots is far longer than 64 bytes, so the write stops part way. The block
        // lifts the limit again before the rename, which has to succeed.
        ScopedFileSizeLimit limit (64);
        store.save (1, "Couch", 0.5f, 2, true, 3.0, 1.0, 8);
    }

    EXPECT_TRUE (store.slots[1].isSet);
    EXPECT_EQ (bytesOf (config.captureFile()), before);
    EXPECT_EQ (store.getWriteError(), "the disk is full or the file too large");
    // The lock file is expected to stay beside the captures. Any other name here would be a
    // leftover of the failed write.
    EXPECT_EQ (namesIn (config.gridtruthFolder()), juce::StringArray ({ "captures.json", "captures.json.lock" }))
        << "the partial temporary file is removed";

    // Touches slot 0 only, so finding Couch in the file proves that the unwritten save was kept
    // and written along with it.
    store.rename (0, "Desk 2");
    expectSlots (CaptureStore().slots, { { "Desk 2", 0.25f, 1, true, true, -12.5, 1.96, 16 },
                                         { "Couch", 0.5f, 2, true, true, 3.0, 1.0, 8 } });
}

//==============================================================================
// Two windows, in one host process or in two, share the file: each change is made to the file as it
// is, so neither loses what the other saved, renamed or cleared.
TEST (CaptureStore, TwoStoresChangingDifferentSlotsInTurnKeepEveryChange)
{
    FreshConfigFolder config;
    // Both stores are built while there is no file, so each starts with empty slots. Writing back
    // only what it remembers would erase the other's changes.
    CaptureStore first;
    CaptureStore second;

    first.save (0, "Desk", 0.25f, 1, true, -12.5, 1.96, 16);
    second.save (1, "Couch", 0.5f, 0, false, 0.0, 0.0, 0);
    first.save (2, "Kitchen", 0.3f, 2, true, 3.0, 1.0, 8);
    second.rename (0, "Desk by the window");
    first.rename (1, "Sofa");
    second.save (5, "Spare", 0.7f, 1, false, 0.0, 0.0, 0);
    // Clears a slot that the other store filled after this one's last write, so the clear must
    // work on the file's state and not on its own older view.
    first.clear (5);
    second.save (3, "Porch", 0.9f, 0, true, -1.5, 0.5, 64);

    const std::vector<CaptureSlot> expected { { "Desk by the window", 0.25f, 1, true, true, -12.5, 1.96, 16 },
                                              { "Sofa", 0.5f, 0, true },
                                              { "Kitchen", 0.3f, 2, true, true, 3.0, 1.0, 8 },
                                              { "Porch", 0.9f, 0, true, true, -1.5, 0.5, 64 } };
    expectSlots (CaptureStore().slots, expected);
    // The second store made the last change and so has just taken in the whole file. The first has
    // not seen Porch yet and needs the reload below.
    expectSlots (second.slots, expected);

    EXPECT_TRUE (first.reloadIfChanged());
    expectSlots (first.slots, expected);
}

// The first store still has slot 4 set in memory when it renames. Going by that memory would bring
// back a capture that the user cleared in the other window, so the file decides, and the rename
// finds nothing to do.
TEST (CaptureStore, AChangeActsOnTheSlotAsTheFileHoldsIt)
{
    FreshConfigFolder config;
    CaptureStore first;
    CaptureStore second;
    first.save (4, "Desk", 0.25f, 1, true, -12.5, 1.96, 16);
    second.clear (4);

    const auto cleared = bytesOf (config.captureFile());
    first.rename (4, "Renamed");
    EXPECT_FALSE (first.slots[4].isSet) << "the slot another window cleared stays empty";
    EXPECT_EQ (bytesOf (config.captureFile()), cleared);
}

TEST (CaptureStore, ReloadsOnlyWhenAnotherStoreChangedTheFile)
{
    FreshConfigFolder config;
    CaptureStore window;
    CaptureStore other;
    // No file existed at construction and none exists now, so nothing counts as changed.
    EXPECT_FALSE (window.reloadIfChanged());

    window.save (0, "Desk", 0.25f, 1, true, -12.5, 1.96, 16);
    EXPECT_FALSE (window.reloadIfChanged()) << "its own write is no change";

    other.save (1, "Couch", 0.5f, 0, false, 0.0, 0.0, 0);
    EXPECT_TRUE (window.reloadIfChanged());
    EXPECT_EQ (window.slots[1].name, "Couch");
    EXPECT_FALSE (window.reloadIfChanged());

    // The same length, written within the same second: still another file.
    other.rename (1, "Sofa!");
    // Neither length nor a time in whole seconds tells these two files apart, so detection must
    // not rest on those alone.
    EXPECT_TRUE (window.reloadIfChanged());
    EXPECT_EQ (window.slots[1].name, "Sofa!");

    // Damaged by hand: the window shows what the file holds, which is no slot at all.
    writeBytes (config.captureFile(), "[{\"name\": \"Cut");
    // Becoming unreadable is a change like any other. Keeping the old slots on show would hide
    // that the file no longer holds them.
    EXPECT_TRUE (window.reloadIfChanged());
    expectSlots (window.slots, {});
}

// The window's slots are the file's slots with its own unwritten changes laid on top. A reload
// must renew the first part without dropping the second.
TEST (CaptureStore, AChangeThatCouldNotBeWrittenStaysOverWhatOthersWrite)
{
    FreshConfigFolder config;
    CaptureStore window;
    CaptureStore other;
    other.save (0, "Desk", 0.25f, 1, true, -12.5, 1.96, 16);

    {
        ScopedFileSizeLimit limit (64);
        window.save (1, "Couch", 0.5f, 2, true, 3.0, 1.0, 8);
    }
    // The other store knows nothing of Couch, so the file it writes has Desk and Kitchen only.
    other.save (2, "Kitchen", 0.3f, 0, false, 0.0, 0.0, 0);

    EXPECT_TRUE (window.reloadIfChanged());
    EXPECT_EQ (window.slots[1].name, "Couch") << "the window keeps showing its unwritten change";
    EXPECT_EQ (window.slots[2].name, "Kitchen");

    // The next successful write ends the wait: it stores the rename, the pending Couch and the
    // other window's Kitchen in one file.
    window.rename (0, "Desk 2");
    expectSlots (CaptureStore().slots, { { "Desk 2", 0.25f, 1, true, true, -12.5, 1.96, 16 },
                                         { "Couch", 0.5f, 2, true, true, 3.0, 1.0, 8 },
                                         { "Kitchen", 0.3f, 0, true } });
}

TEST (CaptureStore, AChangeWaitsForTheLockAndGivesUpWithoutWriting)
{
    FreshConfigFolder config;
    CaptureStore window;
    window.save (0, "Desk", 0.25f, 1, true, -12.5, 1.96, 16);
    const auto before = bytesOf (config.captureFile());

    const auto started = juce::Time::getMillisecondCounter();
    {
        // Takes the lock with no waiting time, as nobody else should hold it, and keeps it to the
        // end of the block. The save inside therefore has to run into its full timeout.
        const FileLock held (window.getLockFile(), 0);
        ASSERT_TRUE (held.isLocked());
        window.save (1, "Couch", 0.5f, 2, true, 3.0, 1.0, 8);
    }
    // Unsigned subtraction gives the right span even if the millisecond counter wraps in between.
    // Only the lower bound is checked, since a busy machine may take longer.
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, (juce::uint32)CaptureStore::kLockTimeoutMs);
    EXPECT_EQ (bytesOf (config.captureFile()), before);
    EXPECT_EQ (window.getWriteError(), "another window kept the file busy for over 2 seconds");
    EXPECT_TRUE (window.slots[1].isSet);

    // The lock is free again, so this write goes through and takes the save that gave up with it.
    window.rename (0, "Desk 2");
    expectSlots (CaptureStore().slots, { { "Desk 2", 0.25f, 1, true, true, -12.5, 1.96, 16 },
                                         { "Couch", 0.5f, 2, true, true, 3.0, 1.0, 8 } });
}

// Values a hand edit left outside the settings' ranges stay as read: the store is no place to mend
// them (a recall brings them into range for the processor), and they go back into the file unchanged.
TEST (CaptureStore, KeepsValuesOutOfRangeAndWritesThemBackUnchanged)
{
    FreshConfigFolder config;
    writeBytes (config.captureFile(), R"([{"name": "Loud", "threshold": 1e30, "mode": 7, "isSet": true},
                                          {"name": "Negative", "threshold": -1, "mode": -4, "isSet": true}])");

    CaptureStore store;
    // Saving another slot forces the file to be rewritten, which sends the two odd slots through
    // reading and writing.
    store.save (2, "Desk", 0.25f, 1, false, 0.0, 0.0, 0);

    std::vector<ObjectValues> objects (6);
    // The threshold is kept as a float, and the float nearest to 1e30 is 1.000000015047466e30 when
    // widened to double. The value is unchanged as a float although its text differs from the hand
    // edit.
    objects[0] = { "\"Loud\"", "1.000000015047466e30", "7", "true" };
    // The text -1 comes back as -1.0 because thresholds are written with a decimal, while the mode
    // is an integer and stays -4.
    objects[1] = { "\"Negative\"", "-1.0", "-4", "true" };
    objects[2] = { "\"Desk\"", "0.25", "1", "true" };
    EXPECT_EQ (bytesOf (config.captureFile()), joinedWithCrLf (fileLines (objects)));
}

// Each writer is a program of its own, as a window in another host's process is: each one changes its
// three slots in turn, hundreds of times, with the hit count counting its rounds. A lost change shows
// as a count that goes back; a torn file as text that is not six slots in the file's own layout.
TEST (CaptureStore, TwoProcessesChangingSlotsKeepEveryChangeAndTheFileIsWholeAtEveryMoment)
{
    // Must exist before the writers start, because they inherit XDG_CONFIG_HOME from this process
    // and so find the same file.
    FreshConfigFolder config;
    constexpr int kRounds = 300;
    const auto file = config.captureFile();

    juce::ChildProcess writers[2];
    // The arguments are first slot, slot count and rounds, so this writer owns slots 0 to 2 and
    // the next one slots 3 to 5. The final 0 asks for no output to be captured, so no pipe can
    // fill up and stall a writer.
    ASSERT_TRUE (
        writers[0].start (juce::StringArray { GRIDTRUTH_CAPTURE_SLOT_WRITER, "0", "3", juce::String (kRounds) }, 0));
    ASSERT_TRUE (
        writers[1].start (juce::StringArray { GRIDTRUTH_CAPTURE_SLOT_WRITER, "3", "3", juce::String (kRounds) }, 0));

    std::array<int, CaptureStore::numSlots> lastCounts {};
    int wholeReads = 0;
    bool allWhole = true;
    bool noneWentBack = true;
    while (writers[0].isRunning() || writers[1].isRunning())
    {
        // Before the first save there is no file yet, which is not an error and must not count as
        // a read.
        if (!file.existsAsFile())
            continue;

        // Reads without taking the lock, on purpose as strict as possible: the file must be whole
        // for a reader that takes no part in the locking.
        const auto text = file.loadFileAsString();
        const auto slots = captureSlotsFromText (text);
        // Parsing and writing again must give the same text. A torn file would parse to something
        // else, at best to empty slots, whose text differs from what was read.
        allWhole = allWhole && captureFileText (slots) == text;
        for (size_t i = 0; i < slots.size(); ++i)
        {
            // A writer's rounds only grow, so a slot's count may stay or rise between reads. It
            // falls only if an older state, or an empty slot with count 0, was written over a
            // newer one.
            noneWentBack = noneWentBack && slots[i].hitCount >= lastCounts[i];
            lastCounts[i] = slots[i].hitCount;
        }
        ++wholeReads;
    }

    EXPECT_EQ (writers[0].getExitCode(), 0u);
    EXPECT_EQ (writers[1].getExitCode(), 0u);
    EXPECT_TRUE (allWhole);
    EXPECT_TRUE (noneWentBack);
    // Without at least one read, the two flags above would still be true from the start and prove
    // nothing.
    EXPECT_GT (wholeReads, 0);

    // Each slot holds its writer's last round for it: the last round r with r % 3 the slot's place.
    const auto slots = CaptureStore().slots;
    // The writer picks slot first + round % 3. With 300 rounds, slots 0 and 3 end on round 300,
    // slots 1 and 4 on 298, and slots 2 and 5 on 299.
    for (int i = 0; i < CaptureStore::numSlots; ++i)
    {
        SCOPED_TRACE (i);
        int lastRound = kRounds;
        // Stops after two steps at the latest, as three rounds in a row cover each remainder of 3.
        while (lastRound % 3 != i % 3)
            --lastRound;
        const auto& slot = slots[(size_t)i];
        EXPECT_TRUE (slot.isSet);
        EXPECT_EQ (slot.hitCount, lastRound);
        // The name holds the writer's first slot, 0 or 3, so this also shows that neither writer
        // touched the other's slots at the end.
        EXPECT_EQ (slot.name, "Writer " + juce::String (i < 3 ? 0 : 3) + " round " + juce::String (lastRound));
    }
}
