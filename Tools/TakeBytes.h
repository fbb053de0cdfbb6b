#pragma once

#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <memory>
#include <vector>

// The bytes of a recorded take as libsndfile reads them through its virtual I/O: a file is read
// where it lies; a pipe, a FIFO or standard input is read forward once, in constant memory, keeping
// its first bytes and a window behind the last read so that a header can be read twice.
// The front of the take can be replaced by other bytes (a header whose unfinished sizes are filled
// in, or the format and audio chunks put in the order the reader needs) without copying the rest.
class TakeBytes
{
public:
    virtual ~TakeBytes() = default;

    // Takes ownership of the descriptor. A regular file or block device is read in place.
    static std::unique_ptr<TakeBytes> fromDescriptor (int descriptor);
    static std::unique_ptr<TakeBytes> fromMemory (const void* data, size_t size);

    // The number of bytes of the take, or -1 when it is a stream whose end is not known yet.
    virtual juce::int64 getSourceLength() const = 0;
    // Whether the take can be read at any position (a file or memory), or only forward.
    virtual bool canSeek() const = 0;
    // Reads the take's own bytes at a position; fewer bytes at its end. A stream gives back only
    // what it keeps and what lies a little ahead of what it has read.
    virtual juce::int64 readSource (juce::int64 position, void* destination, juce::int64 size) = 0;
    // Reads a stream forward to the position, dropping what it passes, so that a chunk of any size
    // before the audio can be stepped over; a file or memory needs nothing.
    virtual void skipTo (juce::int64) {}
    // A read error of the source, in words; empty when there was none.
    juce::String getReadError() const { return readError; }

    // What libsndfile sees from now on: these bytes, then the take's own bytes from sourceStart on,
    // up to sourceEnd when it is not -1.
    void replaceFront (std::vector<char> bytes, juce::int64 sourceStart, juce::int64 sourceEnd = -1);

    // The virtual I/O callbacks, with this object as their user data.
    static SF_VIRTUAL_IO& callbacks();

protected:
    juce::String readError;

private:
    juce::int64 viewLength() const;
    juce::int64 readView (void* destination, juce::int64 size);

    std::vector<char> front;
    juce::int64 frontReplaces = 0;
    juce::int64 shownEnd = -1;
    juce::int64 position = 0;
};
