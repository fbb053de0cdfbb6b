#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// What a WAV file's chunk chain holds, found the way JUCE 7.0.5's WAV reader walks it, and the view
// of the file that reader is given.

struct WavChunkWalk
{
    // Where JUCE reads each format chunk's channel count.
    std::vector<juce::int64> channelCountPositions;
    // A chunk other than the audio that claims more than the file holds (what follows it is lost),
    // or an RF64 audio length no file can have.
    bool hasDamagedHeader = false;
    // Stream positions of the type fields to show as "JUNK", in increasing order.
    std::vector<juce::int64> hiddenChunkTypes;
    // Whether an audio chunk with audio in it lies on the chain JUCE follows.
    bool hasDataChunk = false;
};

// Walks the chunks step for step as JUCE 7.0.5's reader will, so that the positions found are the
// ones it reads, then rewinds the stream.
WavChunkWalk walkWavChunks (juce::InputStream& stream);

// JUCE 7.0.5 reads a WAV's metadata chunks with faults that outside bytes can reach: text that is not
// valid UTF-8 is read past its end, and a chunk's declared length is allocated before it is read.
// The measure tool needs only the format and the audio, so JUCE is shown every other chunk as
// "JUNK", which it skips by its length.
class FormatAndAudioOnlyStream final : public juce::InputStream
{
public:
    FormatAndAudioOnlyStream (std::unique_ptr<juce::InputStream> sourceStream, std::vector<juce::int64> hidden)
        : source (std::move (sourceStream)), hiddenChunkTypes (std::move (hidden))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    int read (void* destination, int maxBytes) override;

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<juce::int64> hiddenChunkTypes;
};

// The stream positions of the type fields of an AIFF file's chunks other than its format, version
// and audio, in increasing order: JUCE 7.0.5 reads AIFF metadata (markers, comments, instrument,
// category) past the end of its buffers, so those chunks are shown to it as "JUNK" too, which it skips.
std::vector<juce::int64> aiffMetadataChunkTypes (juce::InputStream& stream);

// The most channels any format chunk declares, read through the same view JUCE reads, since a
// format chunk too short to hold its fields has them read from the chunk header after it.
int mostDeclaredChannels (juce::InputStream& stream, const std::vector<juce::int64>& channelCountPositions);

// What the first format chunk says the samples are, in words, when it is an encoding JUCE cannot
// read ("a 64-bit float WAV file", "an A-law WAV file"); empty for PCM and 32-bit float.
juce::String describeUnreadableWavEncoding (juce::InputStream& stream, const WavChunkWalk& walk);
