#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

// The plug-in's four settings, and the one place that says what each one is: its values, range,
// default and texts, the numbers the processor's atomics, the saved state and captures.json hold,
// and the 16 bytes a host keeps in its project. A new grid division or setting goes here first;
// the tables in Tests/SettingsTests.cpp check it. Plain C++ without JUCE, so the host tests that
// only load the built modules can write and read a state as well.

// Each value is the number the processor's atomic, the saved state and captures.json hold.
enum class DetectMode
{
    audio = 0,
    midi = 1,
    both = 2
};

enum class GridDivision
{
    quarter = 0,
    eighth = 1,
    sixteenth = 2
};

enum class Usage
{
    recording = 0,
    onTrack = 1
};

namespace Settings
{
// The values of a setting chosen from a box: the box's items in order (a value's text is at its
// number), and the value a fresh instance starts with.
template <typename Setting> struct Choices;

template <> struct Choices<DetectMode>
{
    static constexpr std::array<const char*, 3> texts { "Audio", "MIDI", "Both" };
    static constexpr DetectMode defaultValue = DetectMode::both;
};

template <> struct Choices<GridDivision>
{
    static constexpr std::array<const char*, 3> texts { "1/4", "1/8", "1/16" };
    // Grid lines in one quarter note, the host's beat; GridMath turns them into lengths.
    static constexpr std::array<int, 3> linesPerQuarter { 1, 2, 4 };
    static constexpr GridDivision defaultValue = GridDivision::quarter;
};

template <> struct Choices<Usage>
{
    static constexpr std::array<const char*, 2> texts { "Recording", "On a Track" };
    static constexpr Usage defaultValue = Usage::recording;
};

template <typename Setting> constexpr int numberOf (Setting value)
{
    return static_cast<int> (value);
}

template <typename Setting> constexpr int countOf()
{
    return static_cast<int> (Choices<Setting>::texts.size());
}

// A new enumerator needs its text (and a grid its lines) beside it, or the build stops here.
static_assert (countOf<DetectMode>() == numberOf (DetectMode::both) + 1);
static_assert (countOf<GridDivision>() == numberOf (GridDivision::sixteenth) + 1);
static_assert (Choices<GridDivision>::linesPerQuarter.size() == Choices<GridDivision>::texts.size());
static_assert (countOf<Usage>() == numberOf (Usage::onTrack) + 1);

template <typename Setting> constexpr bool isChoiceNumber (int number)
{
    return number >= 0 && number < countOf<Setting>();
}

// From a saved state: a number out of range becomes the nearest value.
template <typename Setting> constexpr Setting nearestChoice (int number)
{
    return static_cast<Setting> (std::clamp (number, 0, countOf<Setting>() - 1));
}

// From a capture slot or an atomic: a number out of range becomes the default.
template <typename Setting> constexpr Setting choiceOrDefault (int number)
{
    return isChoiceNumber<Setting> (number) ? static_cast<Setting> (number) : Choices<Setting>::defaultValue;
}

// Only for values of the enumerators or from the conversions above.
template <typename Setting> constexpr const char* textOf (Setting value)
{
    return Choices<Setting>::texts[static_cast<std::size_t> (numberOf (value))];
}

constexpr int gridLinesPerQuarter (GridDivision division)
{
    return Choices<GridDivision>::linesPerQuarter[static_cast<std::size_t> (numberOf (division))];
}

inline constexpr const auto& kDetectModeTexts = Choices<DetectMode>::texts;
inline constexpr const auto& kGridDivisionTexts = Choices<GridDivision>::texts;
inline constexpr const auto& kUsageTexts = Choices<Usage>::texts;

inline constexpr DetectMode kDefaultDetectMode = Choices<DetectMode>::defaultValue;
inline constexpr GridDivision kDefaultGridDivision = Choices<GridDivision>::defaultValue;
inline constexpr Usage kDefaultUsage = Choices<Usage>::defaultValue;

constexpr DetectMode detectModeFrom (int number)
{
    return nearestChoice<DetectMode> (number);
}

constexpr GridDivision gridDivisionFrom (int number)
{
    return nearestChoice<GridDivision> (number);
}

constexpr Usage usageFrom (int number)
{
    return nearestChoice<Usage> (number);
}

// A box's item id for a stored number; a number out of range has no item, so the box shows none.
constexpr int comboIdOfNumber (int number)
{
    return number + 1;
}

template <typename Setting> constexpr int comboIdOf (Setting value)
{
    return comboIdOfNumber (numberOf (value));
}

constexpr int numberFromComboId (int itemId)
{
    return itemId - 1;
}

template <typename Setting> constexpr Setting choiceFromComboId (int itemId)
{
    return nearestChoice<Setting> (numberFromComboId (itemId));
}

//==============================================================================
// The threshold: linear peak amplitude, full scale 1.0, set on a slider in steps of 0.01.
inline constexpr float kMinThreshold = 0.01f;
inline constexpr float kMaxThreshold = 1.0f;
inline constexpr float kDefaultThreshold = 0.1f;
inline constexpr double kThresholdStep = 0.01;

// Clamped into the slider's range; a NaN, which no clamp can place, becomes the default.
inline float thresholdFrom (float value)
{
    return std::isnan (value) ? kDefaultThreshold : std::clamp (value, kMinThreshold, kMaxThreshold);
}

// A capture slot's threshold as a recall applies it: one that is not finite becomes the default.
inline float recalledThreshold (float value)
{
    return std::isfinite (value) ? thresholdFrom (value) : kDefaultThreshold;
}

//==============================================================================
// The saved state: threshold as a float, then detection mode, usage and grid as signed 32-bit
// integers, all little-endian; no header and no version.
inline constexpr std::size_t kSavedStateSize = 16;
using SavedStateBytes = std::array<std::uint8_t, kSavedStateSize>;

struct SavedSettings
{
    float threshold = kDefaultThreshold;
    DetectMode detectMode = kDefaultDetectMode;
    Usage usage = kDefaultUsage;
    GridDivision gridDivision = kDefaultGridDivision;
};

// Writes each value as it is, in range or not.
inline SavedStateBytes writeSavedState (const SavedSettings& settings)
{
    SavedStateBytes bytes {};
    const auto put = [&bytes] (std::size_t offset, std::uint32_t word)
    {
        for (std::size_t i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<std::uint8_t> (word >> (8 * i));
    };

    std::uint32_t thresholdBits = 0;
    std::memcpy (&thresholdBits, &settings.threshold, 4);
    put (0, thresholdBits);
    put (4, static_cast<std::uint32_t> (numberOf (settings.detectMode)));
    put (8, static_cast<std::uint32_t> (numberOf (settings.usage)));
    put (12, static_cast<std::uint32_t> (numberOf (settings.gridDivision)));
    return bytes;
}

// The settings a blob reaches, each clamped into range. A blob shorter than 8 bytes holds none; one of
// 8 holds threshold and detection mode, 12 adds usage, 16 adds the grid; bytes after 16 are ignored.
struct RestoredSettings
{
    std::optional<float> threshold;
    std::optional<DetectMode> detectMode;
    std::optional<Usage> usage;
    std::optional<GridDivision> gridDivision;
};

inline RestoredSettings readSavedState (const void* data, std::size_t size)
{
    RestoredSettings restored;
    if (data == nullptr || size < 8)
        return restored;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto word = [bytes] (std::size_t offset)
    {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t> (bytes[offset + i]) << (8 * i);
        return value;
    };
    const auto number = [&word] (std::size_t offset) { return static_cast<std::int32_t> (word (offset)); };

    const auto thresholdBits = word (0);
    float threshold = 0.0f;
    std::memcpy (&threshold, &thresholdBits, 4);
    restored.threshold = thresholdFrom (threshold);
    restored.detectMode = detectModeFrom (number (4));
    if (size >= 12)
        restored.usage = usageFrom (number (8));
    if (size >= 16)
        restored.gridDivision = gridDivisionFrom (number (12));
    return restored;
}
} // namespace Settings
