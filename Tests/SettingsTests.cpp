// The four settings as Settings.h defines them: each value's number, text and box item, the ranges
// and defaults, the grid's units, and the processor's setters that bring every value into range.
// A new grid division or setting gets its rows here.
#include "GRTHProcessor.h"
#include "GridMath.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
template <typename Setting> struct ChoiceTable
{
    // A row's index is the number expected for its value, so reordering rows changes what is
    // tested.
    std::vector<std::pair<Setting, const char*>> rows; // in number order
    Setting defaultValue;
};

// Every value: its number is its place, its text is the box's item, the box's id leads back to it,
// and the two conversions from a stored number keep it. Numbers outside: the nearest value for a
// saved state, the default for a capture slot or an atomic.
template <typename Setting> void expectChoices (const ChoiceTable<Setting>& table)
{
    using namespace Settings;
    const auto count = (int)table.rows.size();
    // A value added to the enum without a row stops the check here, before the loop could pass
    // over it. ASSERT leaves this helper, not the whole test.
    ASSERT_EQ (countOf<Setting>(), count);
    EXPECT_EQ (Choices<Setting>::defaultValue, table.defaultValue);

    for (int number = 0; number < count; ++number)
    {
        const auto [value, text] = table.rows[(size_t)number];
        SCOPED_TRACE (text);
        EXPECT_EQ (numberOf (value), number);
        EXPECT_STREQ (textOf (value), text);
        // Box ids start at 1 because JUCE keeps id 0 for no selection, so number 0 has id 1.
        EXPECT_EQ (comboIdOf (value), number + 1);
        EXPECT_EQ (choiceFromComboId<Setting> (comboIdOf (value)), value);
        EXPECT_TRUE (isChoiceNumber<Setting> (number));
        EXPECT_EQ (nearestChoice<Setting> (number), value);
        EXPECT_EQ (choiceOrDefault<Setting> (number), value);
    }

    const auto lowest = table.rows.front().first;
    const auto highest = table.rows.back().first;
    // The numbers just past each end catch a bound that is off by one: with three choices, -1 and
    // 3. INT_MIN and INT_MAX catch arithmetic that overflows before the range is checked.
    const std::pair<int, Setting> outside[] = {
        { -1, lowest }, { INT_MIN, lowest }, { count, highest }, { INT_MAX, highest }
    };
    for (const auto& [number, nearest] : outside)
    {
        SCOPED_TRACE (number);
        EXPECT_FALSE (isChoiceNumber<Setting> (number));
        EXPECT_EQ (nearestChoice<Setting> (number), nearest);
        EXPECT_EQ (choiceOrDefault<Setting> (number), table.defaultValue);
    }
}
} // namespace

TEST (Settings, DetectModes)
{
    expectChoices<DetectMode> (
        { { { DetectMode::audio, "Audio" }, { DetectMode::midi, "MIDI" }, { DetectMode::both, "Both" } },
          DetectMode::both });
}

TEST (Settings, GridDivisions)
{
    expectChoices<GridDivision> (
        { { { GridDivision::quarter, "1/4" }, { GridDivision::eighth, "1/8" }, { GridDivision::sixteenth, "1/16" } },
          GridDivision::quarter });
}

TEST (Settings, Usages)
{
    expectChoices<Usage> (
        { { { Usage::recording, "Recording" }, { Usage::onTrack, "On a Track" } }, Usage::recording });
}

//==============================================================================
struct GridRow
{
    // The times follow from 120 bpm, where a quarter note lasts 60000 / 120 = 500 ms. A sixteenth
    // is a quarter of that, 125 ms, and the window accepts 0.4 of a unit to either side, here 50
    // ms.
    GridDivision division;
    int linesPerQuarter;
    double quarters;
    double unitMsAt120;
    double acceptanceMsAt120;
};

TEST (Settings, GridUnitsPerDivision)
{
    const GridRow rows[] = {
        { GridDivision::quarter, 1, 1.0, 500.0, 200.0 },
        { GridDivision::eighth, 2, 0.5, 250.0, 100.0 },
        { GridDivision::sixteenth, 4, 0.25, 125.0, 50.0 },
    };
    // Stops the test when a division has been added without its row.
    ASSERT_EQ (std::size (rows), (size_t)Settings::countOf<GridDivision>());

    for (const auto& row : rows)
    {
        SCOPED_TRACE (Settings::textOf (row.division));
        const auto unit = GridMath::gridUnitFor (row.division);
        EXPECT_EQ (Settings::gridLinesPerQuarter (row.division), row.linesPerQuarter);
        EXPECT_EQ (unit.unitsPerQuarter, (double)row.linesPerQuarter);
        EXPECT_EQ (unit.quarters, row.quarters);
        // Compared exactly, since these divisions come out whole: a sixteenth has 15000 ms at one
        // bpm, and 15000 / 120 is 125.
        EXPECT_EQ (unit.msAtOneBpm / 120.0, row.unitMsAt120);
        EXPECT_DOUBLE_EQ (GridMath::acceptanceWindowMs (unit, 120.0), row.acceptanceMsAt120);

        // A hit a tenth of a unit after a line of this grid, and the same before the next one.
        const double line = 8.0 + 3.0 * row.quarters;
        // For sixteenths the line is at 8.75 quarter notes and the hit at 8.775, which is 12.5 ms
        // late.
        EXPECT_NEAR (GridMath::offsetFromGridMs (line + 0.1 * row.quarters, unit, 120.0), 0.1 * row.unitMsAt120, 1e-9);
        // The early hit has to come out negative, measured to the line after it. Measured from the
        // line before, it would be nine tenths of a unit late.
        EXPECT_NEAR (GridMath::offsetFromGridMs (line - 0.1 * row.quarters, unit, 120.0), -0.1 * row.unitMsAt120, 1e-9);

        GRTHProcessor processor;
        processor.setGridDivision (row.division);
        // The processor's unit has to agree with the one GridMath gives, or hits would be measured
        // against another grid than the one chosen.
        EXPECT_EQ (processor.gridUnitPpq(), row.quarters);
    }
}

//==============================================================================
struct ThresholdRow
{
    const char* name;
    float value;
    // The two columns part at the infinities: the setter clamps them to the nearest end, 1.0 or
    // 0.01, while a recalled slot falls back to 0.1. Finite values outside the range are clamped
    // by both.
    float stored;   // by the setter, and so from a saved state or a control
    float recalled; // from a capture slot
};

TEST (Settings, ThresholdsAreBroughtIntoRange)
{
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    const ThresholdRow rows[] = {
        { "InRange", 0.5f, 0.5f, 0.5f },
        { "Lowest", 0.01f, 0.01f, 0.01f },
        { "Highest", 1.0f, 1.0f, 1.0f },
        { "Zero", 0.0f, 0.01f, 0.01f },
        { "Negative", -1.0f, 0.01f, 0.01f },
        { "Huge", 1e30f, 1.0f, 1.0f },
        { "Infinity", kInfinity, 1.0f, 0.1f },
        { "NegativeInfinity", -kInfinity, 0.01f, 0.1f },
        { "NotANumber", std::numeric_limits<float>::quiet_NaN(), 0.1f, 0.1f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (Settings::thresholdFrom (row.value), row.stored);
        EXPECT_EQ (Settings::recalledThreshold (row.value), row.recalled);

        GRTHProcessor processor;
        // Goes through the processor as well, so a setter that stored its argument without
        // thresholdFrom would fail here.
        processor.setThreshold (row.value);
        EXPECT_EQ (processor.threshold.load(), row.stored);
    }
}

TEST (Settings, ProcessorSettersStoreOnlyValuesInRange)
{
    GRTHProcessor processor;
    // The casts make enum values that have no name, as a damaged number would. The setter has to
    // store the nearest valid number: 7 becomes 2 and -3 becomes 0.
    const std::pair<int, int> modes[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 7, 2 }, { -3, 0 } };
    for (const auto& [given, stored] : modes)
    {
        processor.setDetectMode (static_cast<DetectMode> (given));
        EXPECT_EQ (processor.detectMode.load(), stored) << given;
    }

    const std::pair<int, int> usages[] = { { 0, 0 }, { 1, 1 }, { 9, 1 }, { -1, 0 } };
    for (const auto& [given, stored] : usages)
    {
        processor.setUsage (static_cast<Usage> (given));
        EXPECT_EQ (processor.usageMode.load(), stored) << given;
    }

    const std::pair<int, int> grids[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 2 }, { -1, 0 } };
    for (const auto& [given, stored] : grids)
    {
        processor.setGridDivision (static_cast<GridDivision> (given));
        EXPECT_EQ (processor.gridDivision.load(), stored) << given;
    }
}

TEST (Settings, AFreshProcessorHoldsTheDefaultsAndSavesThem)
{
    GRTHProcessor processor;
    // Read before any setter is called, so these are the values the constructor leaves.
    EXPECT_EQ (processor.threshold.load(), Settings::kDefaultThreshold);
    EXPECT_EQ (processor.detectMode.load(), Settings::numberOf (Settings::kDefaultDetectMode));
    EXPECT_EQ (processor.usageMode.load(), Settings::numberOf (Settings::kDefaultUsage));
    EXPECT_EQ (processor.gridDivision.load(), Settings::numberOf (Settings::kDefaultGridDivision));

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    // The empty braces stand for settings nobody has changed, so a default that differs between
    // the processor and the saved form shows up as differing bytes.
    const auto defaults = Settings::writeSavedState ({});
    // Has to hold before the comparison below, which would read past the end of a shorter block.
    ASSERT_EQ (saved.getSize(), Settings::kSavedStateSize);
    EXPECT_EQ (std::memcmp (saved.getData(), defaults.data(), defaults.size()), 0);
}
