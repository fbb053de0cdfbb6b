#include "TakeReader.h"

#include <algorithm>
#include <cmath>

namespace
{
// JUCE 7.0.5's WAV reader converts through a 5760-byte scratch buffer and never advances when one
// frame is larger than that, so such a file would hang the reader instead of being read.
constexpr int kMaxWavFrameBytes = 480 * 3 * 4;

// Beyond this a sample position no longer fits the processor's 64-bit counters.
constexpr double kLastPlaceableSample = 4.0e18;

// JUCE 7.0.5 gives each channel past the known speakers of an extensible WAV an enum value the
// type cannot hold (undefined behaviour) once a header declares more than 128 channels.
constexpr int kMaxWavChannels = 128;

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

struct WavChunkWalk
{
    // Where JUCE reads each format chunk's channel count.
    std::vector<juce::int64> channelCountPositions;
    // A chunk other than the audio that claims more than the file holds (what follows it is lost),
    // or an RF64 audio length no file can have.
    bool hasDamagedHeader = false;
    // Stream positions of the type fields to show as "JUNK", in increasing order.
    std::vector<juce::int64> hiddenChunkTypes;
};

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

    int read (void* destination, int maxBytes) override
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

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<juce::int64> hiddenChunkTypes;
};

// Read through the same view JUCE reads, since a format chunk too short to hold its fields has
// them read from the chunk header after it.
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

bool isReadableSampleFormat (const juce::AudioFormatReader& reader)
{
    const auto bits = reader.bitsPerSample;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool hasUsableTimeDivision (const juce::MidiFile& file)
{
    const int timeFormat = file.getTimeFormat();
    if (timeFormat == 0)
        return false;
    // Negative: SMPTE frames per second and ticks per frame; zero ticks per frame has no length.
    return timeFormat > 0 || (timeFormat & 0xff) != 0;
}
} // namespace

std::unique_ptr<juce::FileInputStream> openTakeFile (const juce::File& file, juce::String& problem)
{
    if (file.isDirectory())
    {
        problem = "is a folder";
        return {};
    }
    if (!file.existsAsFile())
    {
        problem = "file not found";
        return {};
    }

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
    {
        const auto reason = stream->getStatus().getErrorMessage();
        problem = "cannot be read" + (reason.isEmpty() ? juce::String() : " (" + reason + ")");
        return {};
    }
    return stream;
}

std::unique_ptr<WavTake> WavTake::open (std::unique_ptr<juce::InputStream> stream, juce::String& problem)
{
    if (stream == nullptr)
    {
        problem = "cannot be read";
        return {};
    }

    const auto streamBytes = stream->getTotalLength();
    auto walk = walkWavChunks (*stream);
    auto formatAndAudio =
        std::make_unique<FormatAndAudioOnlyStream> (std::move (stream), std::move (walk.hiddenChunkTypes));

    const auto channels = mostDeclaredChannels (*formatAndAudio, walk.channelCountPositions);
    if (channels > kMaxWavChannels)
    {
        problem = "has too many channels (" + juce::String (channels) + ")";
        return {};
    }
    if (walk.hasDamagedHeader)
    {
        problem = "has a damaged header";
        return {};
    }

    std::unique_ptr<juce::AudioFormatReader> reader (
        juce::WavAudioFormat().createReaderFor (formatAndAudio.release(), true));
    if (reader == nullptr)
    {
        problem = "is not a WAV file";
        return {};
    }

    if (!isReadableSampleFormat (*reader))
    {
        problem = "has an unsupported sample format (" + juce::String (reader->bitsPerSample) + "-bit)";
        return {};
    }

    const auto frameBytes = (juce::int64)reader->numChannels * (juce::int64) (reader->bitsPerSample / 8);
    if (frameBytes > kMaxWavFrameBytes)
    {
        problem = "has too many channels (" + juce::String (reader->numChannels) + ")";
        return {};
    }

    // A recorder that stopped before fixing its header claims more audio than the file holds.
    auto lengthInSamples = reader->lengthInSamples;
    if (streamBytes >= 0)
        lengthInSamples = std::min (lengthInSamples, streamBytes / frameBytes);

    return std::unique_ptr<WavTake> (new WavTake (std::move (reader), lengthInSamples));
}

WavTake::WavTake (std::unique_ptr<juce::AudioFormatReader> formatReader, juce::int64 length)
    : reader (std::move (formatReader)), lengthInSamples (length)
{
}

int WavTake::getNumChannels() const
{
    return (int)reader->numChannels;
}
double WavTake::getSampleRateHz() const
{
    return reader->sampleRate;
}
juce::int64 WavTake::getLengthInSamples() const
{
    return lengthInSamples;
}

void WavTake::readBlock (juce::AudioBuffer<float>& destination, juce::int64 firstSample, int numSamples)
{
    reader->read (&destination, 0, numSamples, firstSample, true, true);
}

bool readMidiTakeEvents (juce::InputStream& stream, double sampleRateHz, std::vector<MidiTakeEvent>& events,
                         juce::String& problem)
{
    events.clear();

    juce::MidiFile file;
    if (!file.readFrom (stream, false))
    {
        problem = "is not a standard MIDI file";
        return false;
    }
    if (!hasUsableTimeDivision (file))
    {
        problem = "has no usable time division";
        return false;
    }

    file.convertTimestampTicksToSeconds();

    std::vector<std::pair<double, juce::MidiMessage>> notes;
    for (int track = 0; track < file.getNumTracks(); ++track)
        for (const auto* event : *file.getTrack (track))
            if (event->message.isNoteOnOrOff())
                notes.emplace_back (event->message.getTimeStamp(), event->message);

    // Stable, so notes at the same moment keep the file's order.
    std::stable_sort (notes.begin(), notes.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [seconds, message] : notes)
    {
        const double position = std::floor (std::max (0.0, seconds) * sampleRateHz + 0.5);
        if (!(position <= kLastPlaceableSample))
            continue;
        events.push_back ({ (juce::int64)position, message });
    }
    return true;
}
