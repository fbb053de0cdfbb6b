#include "AudioTake.h"

#include "GRTHProcessor.h"
#include "MeasureOptions.h"
#include "WavChunks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const char* const kReadableFormatsText = "WAV (PCM or 32-bit float), FLAC, AIFF and Ogg Vorbis are read";

namespace
{
// JUCE 7.0.5's WAV and AIFF readers convert through a 5760-byte scratch buffer and never advance
// when one frame is larger than that, so such a file would hang the reader instead of being read.
constexpr int kMaxFrameBytes = 480 * 3 * 4;

// JUCE 7.0.5 gives each channel past the known speakers of an extensible WAV an enum value the
// type cannot hold (undefined behaviour) once a header declares more than 128 channels.
constexpr int kMaxChannels = 128;

enum class Container
{
    wav,
    flac,
    aiff,
    oggVorbis,
    other
};

struct Sniffed
{
    Container container = Container::other;
    juce::String description; // for a container that is not read: what it is
};

bool startsWith (const char* bytes, int size, const char* text)
{
    const auto length = (int)std::strlen (text);
    return size >= length && std::memcmp (bytes, text, (size_t)length) == 0;
}

// What the first bytes say the file is.
Sniffed sniff (juce::InputStream& stream)
{
    char head[16] = {};
    const auto start = stream.getPosition();
    const int size = stream.read (head, (int)sizeof (head));
    stream.setPosition (start);

    const auto at = [&] (int offset, const char* text)
    { return offset <= size && startsWith (head + offset, size - offset, text); };

    if ((at (0, "RIFF") || at (0, "RF64")) && at (8, "WAVE"))
        return { Container::wav, {} };
    if (at (0, "fLaC"))
        return { Container::flac, {} };
    if (at (0, "FORM") && (at (8, "AIFF") || at (8, "AIFC")))
        return { Container::aiff, {} };
    if (at (0, "OggS"))
        return { Container::oggVorbis, {} };
    if (at (0, "riff") && size >= 16 && (unsigned char)head[4] == 0x2e && (unsigned char)head[5] == 0x91)
        return { Container::other, "a Wave64 (W64) file" };
    if (at (0, "ID3") || (size >= 2 && (unsigned char)head[0] == 0xff && ((unsigned char)head[1] & 0xe0) == 0xe0))
        return { Container::other, "an MP3 file" };
    if (at (0, "MThd"))
        return { Container::other, "a MIDI file (give it with --midi)" };
    if (at (0, "RIFF"))
        return { Container::other, "a RIFF file but not a WAV file" };
    return { Container::other, "not an audio file" };
}

bool isReadablePcmWidth (const juce::AudioFormatReader& reader)
{
    const auto bits = reader.bitsPerSample;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

juce::String notRead (const juce::String& what)
{
    return "is " + what + "; " + kReadableFormatsText;
}

std::unique_ptr<juce::AudioFormatReader> openWav (std::unique_ptr<juce::InputStream> stream, juce::String& problem)
{
    auto walk = walkWavChunks (*stream);
    const auto channels = mostDeclaredChannels (*stream, walk.channelCountPositions);
    if (channels > kMaxChannels)
    {
        problem = "has too many channels (" + juce::String (channels) + ")";
        return {};
    }
    if (walk.channelCountPositions.empty())
    {
        problem = "has no format chunk";
        return {};
    }
    if (const auto encoding = describeUnreadableWavEncoding (*stream, walk); encoding.isNotEmpty())
    {
        problem = notRead (encoding);
        return {};
    }
    if (!walk.hasDataChunk)
    {
        problem = "has no audio data";
        return {};
    }
    if (walk.hasDamagedHeader)
    {
        problem = "has a damaged header";
        return {};
    }

    auto view = std::make_unique<FormatAndAudioOnlyStream> (std::move (stream), std::move (walk.hiddenChunkTypes));
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (view.release(), true));
    if (reader == nullptr)
        problem = "has a damaged format chunk";
    return reader;
}

std::unique_ptr<juce::AudioFormatReader> openWithJuce (juce::AudioFormat&& format,
                                                       std::unique_ptr<juce::InputStream> stream,
                                                       const juce::String& damaged, juce::String& problem)
{
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        problem = damaged;
    return reader;
}

juce::String checkReader (const juce::AudioFormatReader& reader, Container container)
{
    if (reader.numChannels < 1)
        return "has no channels";
    if ((int)reader.numChannels > kMaxChannels)
        return "has too many channels (" + juce::String (reader.numChannels) + ")";
    if ((container == Container::wav || container == Container::aiff) && !isReadablePcmWidth (reader))
        return "has an unsupported sample format (" + juce::String (reader.bitsPerSample) + "-bit)";
    if ((container == Container::wav || container == Container::aiff) &&
        (juce::int64)reader.numChannels * (reader.bitsPerSample / 8) > kMaxFrameBytes)
        return "has too many channels (" + juce::String (reader.numChannels) + ")";
    if (!(reader.sampleRate >= kLowestSampleRateHz && reader.sampleRate <= GRTHProcessor::kHighestSampleRateHz))
        return "has a sample rate of " + juce::String (reader.sampleRate) + " Hz; " +
               juce::String (kLowestSampleRateHz, 0) + " to " + juce::String (GRTHProcessor::kHighestSampleRateHz, 0) +
               " Hz are read";
    return {};
}
} // namespace

std::unique_ptr<AudioTake> AudioTake::open (std::unique_ptr<juce::InputStream> stream, juce::String& problem)
{
    if (stream == nullptr)
    {
        problem = "cannot be read";
        return {};
    }

    const auto streamBytes = stream->getTotalLength();
    const auto sniffed = sniff (*stream);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String formatName;
    switch (sniffed.container)
    {
        case Container::wav:
            formatName = "WAV";
            reader = openWav (std::move (stream), problem);
            break;
        case Container::flac:
            formatName = "FLAC";
            reader = openWithJuce (juce::FlacAudioFormat(), std::move (stream), "is a damaged FLAC file", problem);
            break;
        case Container::aiff:
            formatName = "AIFF";
            {
                auto hidden = aiffMetadataChunkTypes (*stream);
                reader =
                    openWithJuce (juce::AiffAudioFormat(),
                                  std::make_unique<FormatAndAudioOnlyStream> (std::move (stream), std::move (hidden)),
                                  notRead ("an AIFF file that is damaged or compressed"), problem);
            }
            break;
        case Container::oggVorbis:
            formatName = "Ogg Vorbis";
            reader = openWithJuce (juce::OggVorbisAudioFormat(), std::move (stream),
                                   notRead ("an Ogg file that is damaged or not Ogg Vorbis"), problem);
            break;
        case Container::other:
            problem = notRead (sniffed.description);
            break;
    }
    if (reader == nullptr)
        return {};

    if (const auto wrong = checkReader (*reader, sniffed.container); wrong.isNotEmpty())
    {
        problem = wrong;
        return {};
    }

    // A recorder that stopped before fixing its header claims more audio than the file holds.
    auto lengthInSamples = reader->lengthInSamples;
    const bool isPcm = sniffed.container == Container::wav || sniffed.container == Container::aiff;
    if (isPcm && streamBytes >= 0)
        lengthInSamples =
            std::min (lengthInSamples, streamBytes / ((juce::int64)reader->numChannels * (reader->bitsPerSample / 8)));

    if (lengthInSamples <= 0)
    {
        problem = "has no audio data";
        return {};
    }
    if ((double)lengthInSamples / reader->sampleRate > kLongestTakeSeconds)
    {
        problem = "lasts longer than 6 hours";
        return {};
    }

    return std::unique_ptr<AudioTake> (new AudioTake (std::move (reader), lengthInSamples, formatName));
}

AudioTake::AudioTake (std::unique_ptr<juce::AudioFormatReader> formatReader, juce::int64 length, juce::String name)
    : reader (std::move (formatReader)), lengthInSamples (length), formatName (std::move (name))
{
}

int AudioTake::getNumChannels() const
{
    return (int)reader->numChannels;
}
double AudioTake::getSampleRateHz() const
{
    return reader->sampleRate;
}
juce::int64 AudioTake::getLengthInSamples() const
{
    return lengthInSamples;
}
juce::String AudioTake::getFormatName() const
{
    return formatName;
}

void AudioTake::readBlock (juce::AudioBuffer<float>& destination, juce::int64 firstSample, int numSamples)
{
    reader->read (&destination, 0, numSamples, firstSample, true, true);
}

std::pair<int, int> findNonFiniteSample (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    int first = -1;
    int firstChannel = -1;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        // Anything times zero is zero unless it is infinite or not a number: one pass, no branch.
        float probe = 0.0f;
        for (int i = 0; i < numSamples; ++i)
            probe += samples[i] * 0.0f;
        if (probe == 0.0f)
            continue;
        for (int i = 0; i < numSamples && (first < 0 || i < first); ++i)
            if (!std::isfinite (samples[i]))
            {
                first = i;
                firstChannel = channel;
                break;
            }
    }
    return { first, firstChannel };
}
