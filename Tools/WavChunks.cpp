#include "WavChunks.h"

#include <algorithm>

namespace
{
constexpr juce::int64 kLongestRf64DataBytes = juce::int64 (1) << 62;

int chunkId (const char* name)
{
    return (int)juce::ByteOrder::littleEndianInt (name);
}

// The chunk types JUCE 7.0.5's WAV reader acts on; it stops its walk at an empty chunk of any other type.
bool juceActsOnChunk (int type)
{
    for (const auto* name :
         { "fmt ", "data", "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" })
        if (type == chunkId (name))
            return true;
    return false;
}

} // namespace

// Walks the chunks step for step as JUCE 7.0.5's reader will, so that the positions found are the
// ones it reads, then rewinds the stream.
WavChunkWalk walkWavChunks (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    const auto total = stream.getTotalLength();
    WavChunkWalk walk;

    const auto firstType = stream.readInt();
    const bool isRF64 = firstType == chunkId ("RF64");
    if (!isRF64 && firstType != chunkId ("RIFF"))
    {
        stream.setPosition (start);
        return walk;
    }

    juce::uint64 end = 0;
    if (isRF64)
    {
        stream.skipNextBytes (4);
    }
    else
    {
        const auto riffLength = (juce::uint64) (juce::uint32)stream.readInt();
        end = riffLength + (juce::uint64)stream.getPosition();
    }

    const auto startOfRiffChunk = stream.getPosition();
    if (stream.readInt() != chunkId ("WAVE"))
    {
        stream.setPosition (start);
        return walk;
    }

    juce::int64 rf64DataLength = 0;
    if (isRF64 && stream.readInt() == chunkId ("ds64"))
    {
        const auto length = (juce::uint32)stream.readInt();
        if (length >= 28)
        {
            const auto chunkEnd = stream.getPosition() + length + (length & 1);
            end = (juce::uint64)stream.readInt64() + (juce::uint64)startOfRiffChunk;
            rf64DataLength = stream.readInt64();
            // No file is that long; JUCE would overflow adding it to a position.
            if (rf64DataLength < 0 || rf64DataLength > kLongestRf64DataBytes)
                walk.hasDamagedHeader = true;
            stream.setPosition (chunkEnd);
        }
    }

    // Each pass moves on by at least the 8 bytes of a chunk header, so the walk ends.
    while ((juce::uint64)stream.getPosition() < end && !stream.isExhausted())
    {
        const auto typePosition = stream.getPosition();
        const auto type = stream.readInt();
        const auto length = (juce::uint32)stream.readInt();
        auto chunkEnd = stream.getPosition() + length + (length & 1);

        if (type == chunkId ("fmt "))
        {
            walk.channelCountPositions.push_back (stream.getPosition() + 2);
        }
        else if (type == chunkId ("data"))
        {
            if (isRF64 && rf64DataLength > 0)
                chunkEnd = stream.getPosition() + rf64DataLength + (rf64DataLength & 1);
            walk.hasDataChunk = walk.hasDataChunk || chunkEnd > stream.getPosition();
        }
        else if (length > 0)
        {
            walk.hiddenChunkTypes.push_back (typePosition);
            if (total >= 0 && chunkEnd > total + 1)
                walk.hasDamagedHeader = true;
        }
        else if (!juceActsOnChunk (type))
        {
            break;
        }
        stream.setPosition (chunkEnd);
    }

    stream.setPosition (start);
    return walk;
}

std::vector<juce::int64> aiffMetadataChunkTypes (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    std::vector<juce::int64> hidden;

    // After "FORM", its length and the form type, chunk by chunk as JUCE walks them: each starts on
    // an even position after the end of the one before.
    juce::int64 position = start + 12;
    const auto total = stream.getTotalLength();
    while (position + 8 <= total && stream.setPosition (position))
    {
        const auto type = stream.readInt();
        const auto length = (juce::uint32)stream.readIntBigEndian();
        if (type != (int)juce::ByteOrder::littleEndianInt ("COMM") &&
            type != (int)juce::ByteOrder::littleEndianInt ("SSND") &&
            type != (int)juce::ByteOrder::littleEndianInt ("FVER"))
            hidden.push_back (position);
        const auto chunkEnd = position + 8 + (juce::int64)length;
        position = chunkEnd + (chunkEnd & 1);
    }

    stream.setPosition (start);
    return hidden;
}

int FormatAndAudioOnlyStream::read (void* destination, int maxBytes)
{
    const auto first = source->getPosition();
    const int bytesRead = source->read (destination, maxBytes);
    auto* bytes = static_cast<char*> (destination);

    constexpr char junk[] = "JUNK";
    for (auto type = std::lower_bound (hiddenChunkTypes.begin(), hiddenChunkTypes.end(), first - 3);
         type != hiddenChunkTypes.end() && *type < first + bytesRead; ++type)
        for (int i = 0; i < 4; ++i)
            if (const auto at = *type + i - first; at >= 0 && at < bytesRead)
                bytes[at] = junk[i];

    return bytesRead;
}

int mostDeclaredChannels (juce::InputStream& stream, const std::vector<juce::int64>& channelCountPositions)
{
    const auto start = stream.getPosition();
    int most = 0;
    for (const auto position : channelCountPositions)
        if (stream.setPosition (position))
            most = std::max (most, (int)(juce::uint16)stream.readShort());
    stream.setPosition (start);
    return most;
}

juce::String describeUnreadableWavEncoding (juce::InputStream& stream, const WavChunkWalk& walk)
{
    if (walk.channelCountPositions.empty())
        return {};

    const auto start = stream.getPosition();
    const auto body = walk.channelCountPositions.front() - 2;
    stream.setPosition (body);
    auto tag = (int)(juce::uint16)stream.readShort();
    stream.setPosition (body + 14);
    const auto bits = (int)(juce::uint16)stream.readShort();
    if (tag == 0xfffe)
    {
        // An extensible format chunk names the encoding in the first two bytes of its sub-format.
        stream.setPosition (body + 24);
        tag = (int)(juce::uint16)stream.readShort();
    }
    stream.setPosition (start);

    switch (tag)
    {
        case 1:
            return {};
        case 3:
            return bits == 64 ? "a 64-bit float WAV file" : juce::String();
        case 2:
        case 0x11:
            return "an ADPCM WAV file";
        case 6:
            return "an A-law WAV file";
        case 7:
            return "a mu-law WAV file";
        case 0x50:
        case 0x55:
            return "a WAV file holding MPEG audio";
        default:
            return "a WAV file in an encoding it does not read (format 0x" +
                   juce::String::toHexString (tag).paddedLeft ('0', 4) + ")";
    }
}
