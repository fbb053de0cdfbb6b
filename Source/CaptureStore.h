#pragma once

#include <juce_core/juce_core.h>

#include <array>

// One saved setup. The field names are the keys of captures.json.
struct CaptureSlot
{
    juce::String name;
    float threshold = 0.1f;
    int mode = 2;
    bool isSet = false;
    bool hasMeasurement = false;
    double offsetMs = 0.0;
    double stddevMs = 0.0;
    int hitCount = 0;
};

// The six capture slots, mirrored into one file that every instance of the user shares.
// Message thread only; failures are silent and leave the in-memory slots as they are.
class CaptureStore
{
public:
    static constexpr int numSlots = 6;
    using Slots = std::array<CaptureSlot, numSlots>;

    CaptureStore(); // [main-thread]

    // ~/.config/Quorvane/Gridtruth/captures.json; creates the folder on every call.
    juce::File getFile() const; // [main-thread]

    void load();          // [main-thread]
    void persist() const; // [main-thread]

    void save (int index, const juce::String& name, float threshold, int mode, bool hasMeasurement, double offsetMs,
               double stddevMs, int hitCount);            // [main-thread]
    void rename (int index, const juce::String& newName); // [main-thread]
    void clear (int index);                               // [main-thread]

    static bool isValidIndex (int index)
    {
        return static_cast<unsigned int> (index) < static_cast<unsigned int> (numSlots);
    }

    Slots slots;
};

// The file's text as JUCE 8's JSON writer lays it out (JUCE 7's writer differs in numbers and non-ASCII text).
juce::String captureFileText (const CaptureStore::Slots& slots);
