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
// type cannot hold (undefined behaviour) once a header declares more than 128 channels. Its chunks
// are walked here first, as JUCE's reader walks them, and the stream is rewound.
constexpr int kMaxWavChannels = 128;

// It also allocates a metadata chunk's declared length before reading it, so a short file that
// declares a 2 GB chunk would take 2 GB; only the audio chunk may claim more than the file holds
// (a recorder that stopped before fixing its header).
struct WavHeaderCheck
{
    int mostChannels = 0;
    bool hasOversizedChunk = false;
};

WavHeaderCheck checkWavHeader (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    const auto total = stream.getTotalLength();
    WavHeaderCheck check;

    stream.setPosition (start + 12); // "RIFF" or "RF64", the size, "WAVE"
    // Each pass moves on by at least the 8 bytes of a chunk header, so the walk ends.
    while (!stream.isExhausted())
    {
        const auto type = stream.readInt();
        const auto length = (juce::uint32)stream.readInt();
        const auto chunkEnd = stream.getPosition() + length + (length & 1);

        if (type != (int)juce::ByteOrder::littleEndianInt ("data") && total >= 0 && chunkEnd > total + 1)
            check.hasOversizedChunk = true;

        if (type == (int)juce::ByteOrder::littleEndianInt ("fmt "))
        {
            stream.readShort();
            check.mostChannels = std::max (check.mostChannels, (int)(juce::uint16)stream.readShort());
        }
        if (!stream.setPosition (chunkEnd))
            break;
    }

    stream.setPosition (start);
    return check;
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
    const auto header = checkWavHeader (*stream);
    if (header.mostChannels > kMaxWavChannels)
    {
        problem = "has too many channels (" + juce::String (header.mostChannels) + ")";
        return {};
    }
    if (header.hasOversizedChunk)
    {
        problem = "has a damaged header";
        return {};
    }

    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (stream.release(), true));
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
