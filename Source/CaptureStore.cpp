/*
 * Turns the six slots into JSON text and back, and carries each change to the shared file without
 * losing what others saved there. A change takes the lock, reads the file again, edits one slot in
 * memory, then writes all six. A slot whose change could not be written is flagged in `unwritten`;
 * later reads leave it alone until a write succeeds. `readStamp` tells which version of the file
 * the memory reflects, so an unchanged file is not parsed again. Text that does not parse is first
 * kept under another name, and no write happens until that has worked.
 */
#include "CaptureStore.h"

#include "FileLock.h"
#include "JsonText.h"
#include "UserFolders.h"
#include "WholeFileWrite.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace
{
const char* const kNewLine = "\r\n";

// More damaged copies than this are never made: the folder would fill with copies of hand edits.
constexpr int kMaxDamagedCopies = 100;

// `value` goes in as it stands, so it must already be JSON: text needs its quotes and escapes
// before it comes here.
juce::String memberLine (const char* key, const juce::String& value)
{
    return juce::String ("    \"") + key + "\": " + value;
}

// The file and `sameCaptureInFile` both rest on this text. A field added here must also be read in
// `slotFromJson`, or the next change to any slot writes its default over the saved value.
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
    // `jlimit` lets a NaN through, since each comparison with it is false, and casting a NaN to
    // int is undefined.
    if (std::isnan (number))
        return 0;
    // The limits are applied as doubles, before the cast: 3e10 becomes 2147483647, while 2.7 is
    // within range and is cut to 2.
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
    // Finite as a double is not enough: 1e39 passes the first check but is beyond the largest
    // float, about 3.4e38, so the narrowed value is checked again.
    const auto threshold = static_cast<float> (finiteFromJson (value, fallback));
    return std::isfinite (threshold) ? threshold : fallback;
}

// JUCE 7.0.5's JSON parser overflows a 64-bit integer (undefined behaviour) on a number with 19 or
// more digits before its point. Our writer never writes one; a file that holds one reads as malformed.
bool hasNumberTooLongForTheParser (const juce::String& text)
{
    // Any run of 18 digits fits in 64 bits; the 19th in a row makes the text refused. A point ends
    // a run, so digits after it are counted afresh and held to the same limit.
    constexpr int kMaxDigits = 18;
    bool inString = false;
    int digitsInARow = 0;

    for (auto t = text.getCharPointer(); !t.isEmpty();)
    {
        const auto c = t.getAndAdvance();
        if (inString)
        {
            // The character after a backslash is skipped, so an escaped quote in a name does not
            // end the string and leave the name's own digits to be counted.
            if (c == '\\' && !t.isEmpty())
                t.getAndAdvance();
            else if (c == '"')
                inString = false;
            continue;
        }

        inString = c == '"';
        // An opening quote is no digit, so the count is back at 0 before a string begins and
        // digits on either side of it never add up.
        digitsInARow = juce::CharacterFunctions::isDigit (c) ? digitsInARow + 1 : 0;
        if (digitsInARow > kMaxDigits)
            return true;
    }
    return false;
}

// A missing key takes its default, and an element that is not an object gives a wholly default
// slot. `mode` is only made to fit an int here; whether it names a real mode is left to the
// caller.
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

// A slot is known only by its place in the array, so empty slots are written too; leaving one out
// would shift those after it.
juce::String captureFileText (const CaptureStore::Slots& slots)
{
    juce::StringArray objects;
    for (const auto& slot : slots)
        objects.add (slotObjectText (slot));

    return juce::String ("[") + kNewLine + objects.joinIntoString (juce::String (",") + kNewLine) + kNewLine + "]";
}

std::optional<CaptureStore::Slots> parseCaptureFileText (const juce::String& text)
{
    // This has to come before the parse, which is where the overflow would happen.
    if (hasNumberTooLongForTheParser (text))
        return std::nullopt;

    const auto parsed = juce::JSON::parse (text);
    const auto* elements = parsed.getArray();
    if (elements == nullptr)
        return std::nullopt;

    CaptureStore::Slots slots;
    // An array of four fills slots 0 to 3 and leaves 4 and 5 at their defaults; of eight elements
    // the last two are ignored, and the next write drops them.
    const auto count = juce::jmin (elements->size(), CaptureStore::numSlots);
    for (int i = 0; i < count; ++i)
        slots[static_cast<size_t> (i)] = slotFromJson (elements->getReference (i));
    return slots;
}

CaptureStore::Slots captureSlotsFromText (const juce::String& text)
{
    return parseCaptureFileText (text).value_or (CaptureStore::Slots {});
}

// Comparing the written text means a number held in memory matches the same number read back, even
// if writing it dropped some digits.
bool sameCaptureInFile (const CaptureSlot& a, const CaptureSlot& b)
{
    return slotObjectText (a) == slotObjectText (b);
}

// Walks the numbered names until one already holds this file or is free. A free name gets a hard
// link, or failing that a new file with `bytes`.
juce::Result keepDamagedCopy (const juce::File& file, const juce::MemoryBlock& bytes, juce::File& copy)
{
    const auto fileStamp = stampOf (file);
    const auto holdsTheBytes = [&bytes] (const juce::File& candidate)
    {
        juce::MemoryBlock candidateBytes;
        return candidate.getSize() == (juce::int64)bytes.getSize() && candidate.loadFileAsData (candidateBytes) &&
               candidateBytes == bytes;
    };

    for (int n = 1; n <= kMaxDamagedCopies; ++n)
    {
        const auto candidate =
            file.getSiblingFile (file.getFileName() + ".damaged" + (n == 1 ? juce::String() : "-" + juce::String (n)));
        const auto candidateStamp = stampOf (candidate);
        if (candidateStamp.exists)
        {
            // The same device and inode mean an earlier call linked this very file and nothing has
            // replaced it since. Without this check, each store that reads an unreadable file
            // would use up another name.
            const bool sameFile = fileStamp.exists && candidateStamp.device == fileStamp.device &&
                                  candidateStamp.inode == fileStamp.inode;
            if (sameFile || holdsTheBytes (candidate))
            {
                copy = candidate;
                return juce::Result::ok();
            }
            continue;
        }

        // A hard link keeps the very file, even one this user cannot read, and never replaces a name.
        if (::link (file.getFullPathName().toRawUTF8(), candidate.getFullPathName().toRawUTF8()) == 0)
        {
            copy = candidate;
            return juce::Result::ok();
        }
        // Another process took the name after the stamp was taken, so the next one is tried.
        if (errno == EEXIST)
            continue;
        const juce::String linkError (std::strerror (errno));

        // A file system without hard links gets a copy of the bytes that were read.
        if (bytes.isEmpty() && fileStamp.size > 0)
            return juce::Result::fail (linkError);

        // `O_EXCL` makes the open fail on a name that exists, so two processes copying at once
        // cannot write into one file.
        const auto descriptor =
            ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptor < 0)
        {
            if (errno == EEXIST)
                continue;
            return juce::Result::fail (std::strerror (errno));
        }
        const bool written = ::write (descriptor, bytes.getData(), bytes.getSize()) == (ssize_t)bytes.getSize();
        // Saved before `close`, which may set `errno` itself.
        const auto writeErrno = errno;
        ::close (descriptor);
        if (!written)
        {
            // A partial copy would occupy the name while holding only some of the bytes.
            candidate.deleteFile();
            return juce::Result::fail (writeErrno != 0 ? std::strerror (writeErrno) : "the disk is full");
        }
        copy = candidate;
        return juce::Result::ok();
    }
    return juce::Result::fail ("there are " + juce::String (kMaxDamagedCopies) + " damaged copies already");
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
    // The file's own write also updates `readStamp`, so a store does not take its own change for
    // someone else's.
    if (stamp == readStamp)
        return false;

    takeFile (file, stamp, false);
    return true;
}

// The stamp is taken before the text is read: a write in between is then read again next time.
void CaptureStore::takeFile (const juce::File& file, const FileStamp& stamp, bool holdsLock)
{
    // The flags describe just the version being read now; `damagedKept` turns true again only once
    // `keepDamagedFile` succeeds for it.
    readStamp = stamp;
    damaged = false;
    damagedKept = false;

    // A file that does not exist counts as six empty slots, not as damaged.
    std::optional<Slots> fileSlots = Slots {};
    if (stamp.exists)
    {
        juce::MemoryBlock bytes;
        const bool readable = file.loadFileAsData (bytes);
        const auto text = juce::String::createStringFromData (bytes.getData(), (int)bytes.getSize());
        fileSlots = parseCaptureFileText (text);
        // An empty or blank file holds nothing to lose.
        damaged = !fileSlots.has_value() && !(readable && text.trim().isEmpty());
        if (damaged)
            keepDamagedFile (file, stamp, bytes, holdsLock);
    }

    // Damaged text gives empty slots here, yet slots with a pending change keep what is in memory.
    const auto taken = fileSlots.value_or (Slots {});
    for (size_t i = 0; i < slots.size(); ++i)
        if (!unwritten[i])
            slots[i] = taken[i];
}

void CaptureStore::keepDamagedFile (const juce::File& file, const FileStamp& stamp, const juce::MemoryBlock& bytes,
                                    bool holdsLock)
{
    // Held until the function returns, so the file cannot be replaced by another store between the
    // stamp check and the copy. `changeSlot` already holds this lock and says so, as taking it
    // twice could wait on itself.
    std::optional<FileLock> lock;
    if (!holdsLock)
    {
        lock.emplace (getLockFile(), kLockTimeoutMs);
        if (!lock->isLocked())
        {
            // `damagedKept` stays false, which blocks writing; the next change reads the file
            // again under its own lock and retries the copy.
            damagedCopyError = lock->getError();
            return;
        }
        // Whoever replaced it meanwhile kept it aside first, under this lock.
        if (stampOf (file) != stamp)
            return;
    }

    juce::File copy;
    const auto kept = keepDamagedCopy (file, bytes, copy);
    damagedKept = kept.wasOk();
    // The message is empty on success, which also clears the reason left by an earlier failure.
    damagedCopyError = kept.getErrorMessage();
    if (damagedKept)
        damagedCopy = copy;
}

void CaptureStore::changeSlot (int index, const std::function<bool (CaptureSlot&)>& change)
{
    const auto file = getFile();
    const FileLock lock (getLockFile(), kLockTimeoutMs);
    if (lock.isLocked())
    {
        // Under the lock no other instance writes, so the stamp and the text are of one version.
        takeFile (file, stampOf (file), true);
    }

    const auto slot = static_cast<size_t> (index);
    // A refused change is neither flagged nor written, though the slots may just have been
    // refreshed from the file.
    if (!change (slots[slot]))
        return;

    // Flagged before anything can fail, so each early return below leaves the change pending. If
    // saving slot 2 times out on the lock, a later save of slot 4 re-reads every slot but 2, then
    // writes both changes together.
    unwritten[slot] = true;
    if (!lock.isLocked())
    {
        writeError = lock.getError();
        return;
    }
    if (damaged && !damagedKept)
    {
        writeError = "the damaged file could not be kept aside: " + damagedCopyError;
        return;
    }

    const auto written = replaceFileWithTextWhole (file, captureFileText (slots));
    writeError = written.getErrorMessage();
    if (written.wasOk())
    {
        // The text held all six slots, so changes left over from earlier failures are in the file
        // now too.
        unwritten.fill (false);
        // Taken while the lock is still held, so it is the stamp of the version just written.
        readStamp = stampOf (file);
        damaged = false;
    }
}

void CaptureStore::save (int index, const juce::String& name, float threshold, int mode, bool hasMeasurement,
                         double offsetMs, double stddevMs, int hitCount)
{
    if (!isValidIndex (index))
        return;

    // Capturing by reference works because `changeSlot` runs the function before it returns and
    // does not store it.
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
                    // Judged after the re-read: if another window has cleared the slot meanwhile,
                    // the rename does nothing instead of bringing back an empty slot with a name.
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
                    // A default slot has `isSet` false, so name, settings and reading go together
                    // and a later rename is refused.
                    slot = CaptureSlot {};
                    return true;
                });
}
