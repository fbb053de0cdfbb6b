#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

// The plug-in's four settings: the numbers the processor's atomics hold, the items of the window's
// boxes, and the 16 bytes a host keeps in its project. Plain C++ without JUCE, so the host tests
// that only load the built modules can write and read a state as well.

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
inline constexpr float kMinThreshold = 0.01f;
inline constexpr float kMaxThreshold = 1.0f;
inline constexpr float kDefaultThreshold = 0.1f;
inline constexpr double kThresholdStep = 0.01; // of the window's slider

// The items of each box, in order: a value's text is at its number, its item id is its number + 1.
inline constexpr std::array<const char*, 3> kDetectModeTexts { "Audio", "MIDI", "Both" };
inline constexpr std::array<const char*, 3> kGridDivisionTexts { "1/4", "1/8", "1/16" };
inline constexpr std::array<const char*, 2> kUsageTexts { "Recording", "On a Track" };

template <typename Setting> constexpr int numberOf (Setting value)
{
    return static_cast<int> (value);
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

// From a stored number: one out of range becomes the nearest valid value.
constexpr DetectMode detectModeFrom (int number)
{
    return static_cast<DetectMode> (std::clamp (number, 0, 2));
}

constexpr GridDivision gridDivisionFrom (int number)
{
    return static_cast<GridDivision> (std::clamp (number, 0, 2));
}

constexpr Usage usageFrom (int number)
{
    return static_cast<Usage> (std::clamp (number, 0, 1));
}

// Clamped into the slider's range; a NaN, which no clamp can place, becomes the default.
inline float thresholdFrom (float value)
{
    return std::isnan (value) ? kDefaultThreshold : std::clamp (value, kMinThreshold, kMaxThreshold);
}

//==============================================================================
// The saved state: threshold as a float, then detection mode, usage and grid as signed 32-bit
// integers, all little-endian; no header and no version.
inline constexpr std::size_t kSavedStateSize = 16;
using SavedStateBytes = std::array<std::uint8_t, kSavedStateSize>;

struct SavedSettings
{
    float threshold = kDefaultThreshold;
    DetectMode detectMode = DetectMode::both;
    Usage usage = Usage::recording;
    GridDivision gridDivision = GridDivision::quarter;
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
