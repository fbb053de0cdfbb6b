#pragma once

#include "FileStamp.h"
#include "Settings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <optional>

// One saved setup. The field names are the keys of captures.json.
struct CaptureSlot
{
    juce::String name;
    float threshold = Settings::kDefaultThreshold;
    int mode = Settings::numberOf (Settings::kDefaultDetectMode);
    bool isSet = false;
    bool hasMeasurement = false;
    double offsetMs = 0.0;
    double stddevMs = 0.0;
    int hitCount = 0;
};

// The six capture slots, kept in one file that every instance of the user shares, in this process
// and in others. Each change re-reads the file under a lock beside it, changes its own slot only and
// writes the file whole, so what other windows saved stays. A change that could not be written stays
// in memory and goes into the file with the next change that can be; the store says why it failed. A
// file that cannot be read as slots is kept beside it as captures.json.damaged (or -2, -3 ...) before
// anything replaces it, and nothing replaces it while no such copy could be made. Message thread only.
class CaptureStore
{
public:
    static constexpr int numSlots = 6;
    using Slots = std::array<CaptureSlot, numSlots>;

    // How long a change waits for another instance to finish its own.
    static constexpr int kLockTimeoutMs = 2000;

    CaptureStore(); // [main-thread], reads the file

    // ~/.config/Quorvane/Gridtruth/captures.json; creates the folder on every call.
    juce::File getFile() const; // [main-thread]
    // captures.json.lock beside it, which every change holds.
    juce::File getLockFile() const; // [main-thread]

    // Reads the file again when it is no longer the one this store last read or wrote; true then.
    bool reloadIfChanged(); // [main-thread]

    // Whether the file last read held something that is not six slots (a hand edit gone wrong).
    bool fileWasDamaged() const { return damaged; }
    // Where this store kept the last damaged file it read; none when it never read one.
    const juce::File& getDamagedCopy() const { return damagedCopy; }
    // Why the damaged file could not be kept aside; empty when it was.
    const juce::String& getDamagedCopyError() const { return damagedCopyError; }
    // Why the last change could not be written to the file; empty when it was.
    const juce::String& getWriteError() const { return writeError; }

    void save (int index, const juce::String& name, float threshold, int mode, bool hasMeasurement, double offsetMs,
               double stddevMs, int hitCount);            // [main-thread]
    void rename (int index, const juce::String& newName); // [main-thread]
    void clear (int index);                               // [main-thread]

    static bool isValidIndex (int index)
    {
        return static_cast<unsigned int> (index) < static_cast<unsigned int> (numSlots);
    }

    // The file as this store last read or wrote it, with its own changes not yet written on top.
    Slots slots;

private:
    // Applies `change` to the slot as the file holds it; `change` returns false to leave it as it is.
    void changeSlot (int index, const std::function<bool (CaptureSlot&)>& change);
    // Takes the file's slots, except those with a change not yet written, and remembers its stamp.
    // A damaged file is kept aside; `holdsLock` says whether the caller already holds the file's lock.
    void takeFile (const juce::File& file, const FileStamp& stamp, bool holdsLock);
    void keepDamagedFile (const juce::File& file, const FileStamp& stamp, const juce::MemoryBlock& bytes,
                          bool holdsLock);

    std::array<bool, numSlots> unwritten {};
    FileStamp readStamp;
    bool damaged = false;
    bool damagedKept = false; // the damaged file last read has a copy
    juce::File damagedCopy;
    juce::String damagedCopyError;
    juce::String writeError;
};

// The file's text as JUCE 8's JSON writer lays it out (JUCE 7's writer differs in numbers and non-ASCII text).
juce::String captureFileText (const CaptureStore::Slots& slots);

// The slots a file's text holds; text that is not a JSON array holds six empty slots.
CaptureStore::Slots captureSlotsFromText (const juce::String& text);

// The slots a file's text holds, or nothing when it is not a JSON array.
std::optional<CaptureStore::Slots> parseCaptureFileText (const juce::String& text);

// Whether two slots are the same setup as the file would hold them.
bool sameCaptureInFile (const CaptureSlot& a, const CaptureSlot& b);

// Keeps `bytes`, the text of a file that could not be read, beside `file` under the first of
// NAME.damaged, NAME.damaged-2, ... that is free, never replacing an earlier copy; a copy that already
// holds the same bytes is used again. Returns the copy, or fails with the reason.
juce::Result keepDamagedCopy (const juce::File& file, const juce::MemoryBlock& bytes, juce::File& copy);
