#include "CaptureStore.h"

#include "FileLock.h"
#include "JsonText.h"
#include "UserFolders.h"
#include "WholeFileWrite.h"

#include <cmath>
#include <limits>

namespace
{
const char* const kNewLine = "\r\n";

juce::String memberLine (const char* key, const juce::String& value)
{
    return juce::String ("    \"") + key + "\": " + value;
}

juce::String slotObjectText (const CaptureSlot& slot)
{
    const juce::StringArray members {
        memberLine ("name", jsonStringText (slot.name)),
        memberLine ("threshold", jsonNumberText (static_cast<double> (slot.threshold))),
        memberLine ("mode", juce::String (slot.mode)),
        memberLine ("isSet", slot.isSet ? "true" : "false"),
        memberLine ("hasMeasurement", slot.hasMeasurement ? "true" : "false"),
        memberLine ("offsetMs", jsonNumberText (slot.offsetMs)),
        memberLine ("stddevMs", jsonNumberText (slot.stddevMs)),
        memberLine ("hitCount", juce::String (slot.hitCount)),
    };

    return juce::String ("  {") + kNewLine + members.joinIntoString (juce::String (",") + kNewLine) + kNewLine + "  }";
}

// var's own conversion of a double outside the int range is undefined behaviour; such a number
// takes the nearest int instead.
int intFromJson (const juce::var& value)
{
    if (!value.isDouble())
        return static_cast<int> (value);

    const auto number = static_cast<double> (value);
    if (std::isnan (number))
        return 0;
    return static_cast<int> (juce::jlimit (static_cast<double> (std::numeric_limits<int>::min()),
                                           static_cast<double> (std::numeric_limits<int>::max()), number));
}

// The file cannot hold a non-finite number (it is written as null), so one read as such, or one
// too large for its type, takes the default: what is loaded is what the next write keeps.
double finiteFromJson (const juce::var& value, double fallback)
{
    const auto number = static_cast<double> (value);
    return std::isfinite (number) ? number : fallback;
}

float thresholdFromJson (const juce::var& value, float fallback)
{
    const auto threshold = static_cast<float> (finiteFromJson (value, fallback));
    return std::isfinite (threshold) ? threshold : fallback;
}

// JUCE 7.0.5's JSON parser overflows a 64-bit integer (undefined behaviour) on a number with 19 or
// more digits before its point. Our writer never writes one; a file that holds one reads as malformed.
bool hasNumberTooLongForTheParser (const juce::String& text)
{
    constexpr int kMaxDigits = 18;
    bool inString = false;
    int digitsInARow = 0;

    for (auto t = text.getCharPointer(); !t.isEmpty();)
    {
        const auto c = t.getAndAdvance();
        if (inString)
        {
            if (c == '\\' && !t.isEmpty())
                t.getAndAdvance();
            else if (c == '"')
                inString = false;
            continue;
        }

        inString = c == '"';
        digitsInARow = juce::CharacterFunctions::isDigit (c) ? digitsInARow + 1 : 0;
        if (digitsInARow > kMaxDigits)
            return true;
    }
    return false;
}

CaptureSlot slotFromJson (const juce::var& element)
{
    const CaptureSlot defaults;
    CaptureSlot slot;
    slot.name = element.getProperty ("name", defaults.name).toString();
    slot.threshold = thresholdFromJson (element.getProperty ("threshold", static_cast<double> (defaults.threshold)),
                                        defaults.threshold);
    slot.mode = intFromJson (element.getProperty ("mode", defaults.mode));
    slot.isSet = static_cast<bool> (element.getProperty ("isSet", defaults.isSet));
    slot.hasMeasurement = static_cast<bool> (element.getProperty ("hasMeasurement", defaults.hasMeasurement));
    slot.offsetMs = finiteFromJson (element.getProperty ("offsetMs", defaults.offsetMs), defaults.offsetMs);
    slot.stddevMs = finiteFromJson (element.getProperty ("stddevMs", defaults.stddevMs), defaults.stddevMs);
    slot.hitCount = intFromJson (element.getProperty ("hitCount", defaults.hitCount));
    return slot;
}
} // namespace

juce::String captureFileText (const CaptureStore::Slots& slots)
{
    juce::StringArray objects;
    for (const auto& slot : slots)
        objects.add (slotObjectText (slot));

    return juce::String ("[") + kNewLine + objects.joinIntoString (juce::String (",") + kNewLine) + kNewLine + "]";
}

CaptureStore::Slots captureSlotsFromText (const juce::String& text)
{
    CaptureStore::Slots slots;
    if (hasNumberTooLongForTheParser (text))
        return slots;

    const auto parsed = juce::JSON::parse (text);
    const auto* elements = parsed.getArray();
    if (elements == nullptr)
        return slots;

    const auto count = juce::jmin (elements->size(), CaptureStore::numSlots);
    for (int i = 0; i < count; ++i)
        slots[static_cast<size_t> (i)] = slotFromJson (elements->getReference (i));
    return slots;
}

CaptureStore::CaptureStore()
{
    reloadIfChanged();
}

juce::File CaptureStore::getFile() const
{
    const auto folder = UserFolders::makerConfigFolder().getChildFile ("Gridtruth");
    folder.createDirectory();
    return folder.getChildFile ("captures.json");
}

juce::File CaptureStore::getLockFile() const
{
    return getFile().getSiblingFile ("captures.json.lock");
}

bool CaptureStore::reloadIfChanged()
{
    const auto file = getFile();
    const auto stamp = stampOf (file);
    if (stamp == readStamp)
        return false;

    takeFile (file, stamp);
    return true;
}

// The stamp is taken before the text is read: a write in between is then read again next time.
void CaptureStore::takeFile (const juce::File& file, const FileStamp& stamp)
{
    readStamp = stamp;
    const auto fileSlots = stamp.exists ? captureSlotsFromText (file.loadFileAsString()) : Slots {};
    for (size_t i = 0; i < slots.size(); ++i)
        if (!unwritten[i])
            slots[i] = fileSlots[i];
}

void CaptureStore::changeSlot (int index, const std::function<bool (CaptureSlot&)>& change)
{
    const auto file = getFile();
    const FileLock lock (getLockFile(), kLockTimeoutMs);
    if (lock.isLocked())
    {
        // Under the lock no other instance writes, so the stamp and the text are of one version.
        takeFile (file, stampOf (file));
    }

    const auto slot = static_cast<size_t> (index);
    if (!change (slots[slot]))
        return;

    unwritten[slot] = true;
    if (lock.isLocked() && replaceFileWithTextWhole (file, captureFileText (slots)))
    {
        unwritten.fill (false);
        readStamp = stampOf (file);
    }
}

void CaptureStore::save (int index, const juce::String& name, float threshold, int mode, bool hasMeasurement,
                         double offsetMs, double stddevMs, int hitCount)
{
    if (!isValidIndex (index))
        return;

    changeSlot (index,
                [&] (CaptureSlot& slot)
                {
                    slot.name = name;
                    slot.threshold = threshold;
                    slot.mode = mode;
                    slot.isSet = true;
                    slot.hasMeasurement = hasMeasurement;
                    slot.offsetMs = offsetMs;
                    slot.stddevMs = stddevMs;
                    slot.hitCount = hitCount;
                    return true;
                });
}

void CaptureStore::rename (int index, const juce::String& newName)
{
    if (!isValidIndex (index))
        return;

    changeSlot (index,
                [&] (CaptureSlot& slot)
                {
                    if (!slot.isSet)
                        return false;
                    slot.name = newName;
                    return true;
                });
}

void CaptureStore::clear (int index)
{
    if (!isValidIndex (index))
        return;

    changeSlot (index,
                [] (CaptureSlot& slot)
                {
                    slot = CaptureSlot {};
                    return true;
                });
}
