/*
 * Lets libsndfile read a take from a regular file, a block of memory or a stream that cannot go
 * back. Each source answers readSource for an absolute position; readView puts a view on top, in
 * which replacement bytes may stand for the source's beginning. The callbacks move one position
 * within that view, shared by seeking and reading, while readSource leaves it alone. A read that
 * comes back short means the end, a failure or bytes out of reach, and readError holds the
 * system's reason when a read failed.
 */
#include "TakeBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// What a stream of unknown length is said to hold: more than any take, and far from overflowing
// the sums libsndfile makes with it.
constexpr juce::int64 kUnknownLength = juce::int64 (1) << 60;

// A stream keeps its first bytes, where every header lies, and the last bytes it read, so that a
// reader may look at the start of the audio and go back to it.
constexpr juce::int64 kKeptHeadBytes = 1 << 20;
constexpr juce::int64 kKeptRecentBytes = 1 << 20;
// How far a reader may ask to jump ahead of what a stream has read: a parser that looks for chunks
// behind the audio is told that the stream ends there, so the audio is not read and lost.
constexpr juce::int64 kLongestStreamSkip = 1 << 20;

juce::String reasonText (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

// Owns the descriptor and closes it at the end. The length is the one measured at opening.
class FileBytes final : public TakeBytes
{
public:
    FileBytes (int fileDescriptor, juce::int64 fileLength) : descriptor (fileDescriptor), length (fileLength) {}
    ~FileBytes() override { ::close (descriptor); }

    juce::int64 getSourceLength() const override { return length; }
    bool canSeek() const override { return true; }

    juce::int64 readSource (juce::int64 at, void* destination, juce::int64 size) override
    {
        juce::int64 done = 0;
        while (done < size)
        {
            // pread takes its own offset and leaves the descriptor's alone, so reads may come in
            // any order. It may return less than asked, hence the loop; after an error the bytes
            // read so far still count.
            const auto got = ::pread (descriptor, static_cast<char*> (destination) + done, (size_t)(size - done),
                                      (off_t)(at + done));
            if (got == 0)
                break;
            if (got < 0)
            {
                if (errno == EINTR)
                    continue;
                readError = reasonText (errno);
                break;
            }
            done += got;
        }
        return done;
    }

private:
    int descriptor;
    juce::int64 length;
};

// Keeps only a pointer to the bytes, so the memory must outlive this object.
class MemoryBytes final : public TakeBytes
{
public:
    MemoryBytes (const void* bytes, size_t size) : data (static_cast<const char*> (bytes)), length ((juce::int64)size)
    {
    }

    juce::int64 getSourceLength() const override { return length; }
    bool canSeek() const override { return true; }

    juce::int64 readSource (juce::int64 at, void* destination, juce::int64 size) override
    {
        if (at < 0 || at >= length)
            return 0;
        const auto count = std::min (size, length - at);
        std::memcpy (destination, data + at, (size_t)count);
        return count;
    }

private:
    const char* data;
    juce::int64 length;
};

// Holds two ranges of what was read: head, from the first byte up to 1 MiB, and recent, from
// recentStart to consumed. Bytes between the two are gone, and a read that reaches them comes back
// short. Like FileBytes, it owns its descriptor.
class StreamBytes final : public TakeBytes
{
public:
    explicit StreamBytes (int fileDescriptor) : descriptor (fileDescriptor) {}
    ~StreamBytes() override { ::close (descriptor); }

    // Unknown, as -1, until the stream has ended; then all that was read is its length.
    juce::int64 getSourceLength() const override { return ended ? consumed : -1; }
    bool canSeek() const override { return false; }

    juce::int64 readSource (juce::int64 at, void* destination, juce::int64 size) override
    {
        auto* out = static_cast<char*> (destination);
        juce::int64 done = 0;
        while (done < size)
        {
            const auto here = at + done;
            const auto wanted = size - done;
            juce::int64 count = 0;
            if (here < (juce::int64)head.size())
            {
                count = std::min (wanted, (juce::int64)head.size() - here);
                std::memcpy (out + done, head.data() + here, (size_t)count);
            }
            else if (here >= recentStart && here < consumed)
            {
                count = std::min (wanted, consumed - here);
                std::memcpy (out + done, recent.data() + (here - recentStart), (size_t)count);
            }
            else if (here >= consumed && !ended && here - consumed <= kLongestStreamSkip)
            {
                // Nothing is copied here: the new piece goes into the kept bytes, and the next
                // turn finds it there or reads on. With 3 MiB consumed, a read at 4 MiB reads on
                // up to it, while one at 5 MiB gets nothing and leaves the stream where it was.
                if (!readMore())
                    break;
                continue;
            }
            else
            {
                break;
            }
            done += count;
        }
        return done;
    }

    // Not bound by the limit on jumps that readSource keeps. The bytes passed over still go
    // through the kept ranges, and a stream that ends early stops it short of the target.
    void skipTo (juce::int64 target) override
    {
        while (consumed < target && readMore())
        {
        }
    }

private:
    // Reads the next piece of the stream into the kept bytes; false at its end.
    bool readMore()
    {
        char chunk[1 << 16];
        for (;;)
        {
            const auto got = ::read (descriptor, chunk, sizeof (chunk));
            if (got == 0)
            {
                ended = true;
                return false;
            }
            if (got < 0)
            {
                if (errno == EINTR)
                    continue;
                // A failure ends the stream just as its real end does; only readError tells them
                // apart.
                readError = reasonText (errno);
                ended = true;
                return false;
            }
            keep (chunk, got);
            return true;
        }
    }

    void keep (const char* bytes, juce::int64 count)
    {
        // Head takes only what it still lacks: with 1,048,000 bytes consumed and 65,536 arriving,
        // the first 576 go there, and later pieces add nothing.
        const auto toHead = std::clamp<juce::int64> (kKeptHeadBytes - consumed, 0, count);
        head.insert (head.end(), bytes, bytes + toHead);
        // Must be set before consumed moves on, as it is the position of the first byte in recent.
        if (recent.empty())
            recentStart = consumed;
        recent.insert (recent.end(), bytes, bytes + count);
        consumed += count;
        // Dropped in halves, so that each byte is moved at most once.
        if ((juce::int64)recent.size() > 2 * kKeptRecentBytes)
        {
            // Past 2 MiB, recent is cut back to its last 1 MiB, and recentStart moves by the same
            // amount so that positions still match.
            const auto drop = (juce::int64)recent.size() - kKeptRecentBytes;
            recent.erase (recent.begin(), recent.begin() + drop);
            recentStart += drop;
        }
    }

    int descriptor;
    std::vector<char> head;
    std::vector<char> recent;
    juce::int64 recentStart = 0;
    juce::int64 consumed = 0;
    bool ended = false;
};

// The cast is only valid if the user pointer given to libsndfile was made from a TakeBytes
// pointer.
TakeBytes& bytesOf (void* userData)
{
    return *static_cast<TakeBytes*> (userData);
}
} // namespace

std::unique_ptr<TakeBytes> TakeBytes::fromDescriptor (int descriptor)
{
    struct stat info;
    // Pipes, terminals and anything fstat cannot describe are read as streams. Either way the
    // returned object takes over the descriptor.
    if (::fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode))
        return std::make_unique<FileBytes> (descriptor, (juce::int64)info.st_size);
    return std::make_unique<StreamBytes> (descriptor);
}

std::unique_ptr<TakeBytes> TakeBytes::fromMemory (const void* data, size_t size)
{
    return std::make_unique<MemoryBytes> (data, size);
}

// From here on the view is these bytes followed by the source from sourceStart to sourceEnd, where
// a negative end sets no limit. Reading starts again at the view's beginning.
void TakeBytes::replaceFront (std::vector<char> bytes, juce::int64 sourceStart, juce::int64 sourceEnd)
{
    front = std::move (bytes);
    frontReplaces = sourceStart;
    shownEnd = sourceEnd;
    position = 0;
}

juce::int64 TakeBytes::viewLength() const
{
    auto source = getSourceLength();
    if (shownEnd >= 0)
        source = source < 0 ? shownEnd : std::min (source, shownEnd);
    if (source < 0)
        return kUnknownLength;
    // With 44 bytes in front of source bytes 100 to 1100, the view is 1044 bytes long. A source
    // that ends before sourceStart adds nothing.
    return std::max<juce::int64> (0, source - frontReplaces) + (juce::int64)front.size();
}

juce::int64 TakeBytes::readView (void* destination, juce::int64 size)
{
    auto* out = static_cast<char*> (destination);
    juce::int64 done = 0;
    if (position < 0)
        return 0;
    if (position < (juce::int64)front.size())
    {
        done = std::min (size, (juce::int64)front.size() - position);
        std::memcpy (out, front.data() + position, (size_t)done);
    }
    if (done < size)
    {
        // Turns a view position into a source position: with the same 44 bytes in front and a
        // sourceStart of 100, view position 50 is source byte 106. A read that crosses the end of
        // the front takes its first part from there and the rest from the source.
        const auto from = position + done - (juce::int64)front.size() + frontReplaces;
        const auto wanted =
            shownEnd >= 0 ? std::min (size - done, std::max<juce::int64> (0, shownEnd - from)) : size - done;
        done += readSource (from, out + done, wanted);
    }
    position += done;
    return done;
}

SF_VIRTUAL_IO& TakeBytes::callbacks()
{
    // One table serves every take, since the lambdas capture nothing and reach their object
    // through the user pointer.
    static SF_VIRTUAL_IO io {
        [] (void* user) -> sf_count_t { return bytesOf (user).viewLength(); },
        [] (sf_count_t offset, int whence, void* user) -> sf_count_t
        {
            auto& bytes = bytesOf (user);
            // The end of a stream is not known before it is read: readers then take it as a stream.
            if (whence == SEEK_END && bytes.getSourceLength() < 0)
                return -1;
            const auto base = whence == SEEK_CUR ? bytes.position : whence == SEEK_END ? bytes.viewLength() : 0;
            // Seeking before the start lands on 0. Seeking past the end is allowed, and a read
            // there returns nothing.
            bytes.position = std::clamp<juce::int64> (base + offset, 0, kUnknownLength);
            return bytes.position;
        },
        [] (void* destination, sf_count_t count, void* user) -> sf_count_t
        { return count <= 0 ? 0 : bytesOf (user).readView (destination, count); },
        [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; },
        [] (void* user) -> sf_count_t { return bytesOf (user).position; },
    };
    return io;
}
