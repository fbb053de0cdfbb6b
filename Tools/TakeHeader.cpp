#include "TakeHeader.h"

#include <cstring>
#include <optional>

const char* const kReadableFormatsText = "WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Opus, MP3 and CAF are read";

namespace
{
constexpr juce::uint32 kUnfinishedSize = 0xffffffff;
// A header rewritten for libsndfile is copied whole; real ones are a few kilobytes.
constexpr juce::int64 kLargestRewrittenHeader = 1 << 20;
constexpr juce::uint32 kLargestFormatChunk = 4096;

struct Bytes
{
    TakeBytes& take;

    std::optional<std::vector<char>> at (juce::int64 position, juce::int64 size) const
    {
        std::vector<char> out ((size_t)size);
        if (take.readSource (position, out.data(), size) != size)
            return {};
        return out;
    }
};

juce::uint32 littleEndian32 (const char* p)
{
    return juce::ByteOrder::littleEndianInt (p);
}
juce::uint16 littleEndian16 (const char* p)
{
    return juce::ByteOrder::littleEndianShort (p);
}
juce::uint32 bigEndian32 (const char* p)
{
    return juce::ByteOrder::bigEndianInt (p);
}
juce::uint16 bigEndian16 (const char* p)
{
    return juce::ByteOrder::bigEndianShort (p);
}
bool isType (const char* p, const char* type)
{
    return std::memcmp (p, type, 4) == 0;
}

void putLittleEndian32 (char* p, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (char)((value >> (8 * i)) & 0xff);
}
void putBigEndian32 (char* p, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (char)((value >> (8 * (3 - i))) & 0xff);
}

// Shows libsndfile the take's own header with one big-endian field changed.
void rewriteBigEndianField (TakeBytes& take, juce::int64 position, juce::uint32 value)
{
    const auto end = position + 4;
    if (end > kLargestRewrittenHeader)
        return;
    auto front = Bytes { take }.at (0, end);
    if (!front.has_value())
        return;
    putBigEndian32 (front->data() + position, value);
    take.replaceFront (std::move (*front), end);
}

struct WavFormat
{
    juce::int64 chunkPosition;
    juce::uint32 size;
    int tag;
    int channels;
    int blockAlign;
    int bits;
};

TakeHeader inspectWav (TakeBytes& take, bool isRf64)
{
    const Bytes bytes { take };
    TakeHeader header;
    header.formatName = isRf64 ? "RF64" : "WAV";

    std::optional<WavFormat> format;
    std::optional<juce::int64> dataBody;
    juce::uint64 dataSize = 0;
    juce::uint64 rf64DataSize = 0;
    bool dataFirst = false;

    // Each step moves on by at least a chunk header, so the walk ends.
    juce::int64 position = 12;
    while (auto chunk = bytes.at (position, 8))
    {
        const auto* type = chunk->data();
        const auto size = littleEndian32 (chunk->data() + 4);
        const auto body = position + 8;
        juce::uint64 length = size;

        if (isType (type, "ds64") && isRf64 && size >= 28)
        {
            if (auto sizes = bytes.at (body + 8, 8))
                rf64DataSize = juce::ByteOrder::littleEndianInt64 (sizes->data());
        }
        else if (isType (type, "fmt ") && !format.has_value())
        {
            if (size < 16 || size > kLargestFormatChunk)
            {
                header.problem = "is a damaged WAV file: its format chunk is " + juce::String (size) + " bytes long";
                return header;
            }
            const auto fields = bytes.at (body, std::min<juce::uint32> (size, 26));
            if (!fields.has_value())
                break;
            const auto* f = fields->data();
            int tag = littleEndian16 (f);
            // An extensible format chunk names the encoding in the first two bytes of its sub-format.
            if (tag == 0xfffe && size >= 26)
                tag = littleEndian16 (f + 24);
            format = WavFormat {
                position, size, tag, littleEndian16 (f + 2), littleEndian16 (f + 12), littleEndian16 (f + 14)
            };
            if (dataBody.has_value())
                break;
        }
        else if (isType (type, "data") && !dataBody.has_value())
        {
            dataBody = body;
            dataSize = isRf64 && size == kUnfinishedSize ? rf64DataSize : size;
            length = dataSize;
            dataFirst = !format.has_value();
            // Nothing after unfinished audio can be found, nor after the audio of a stream.
            if (format.has_value() || size == 0 || size == kUnfinishedSize || !take.canSeek())
                break;
        }
        position = body + (juce::int64)length + (juce::int64) (length & 1);
    }

    if (!format.has_value())
    {
        header.problem = dataFirst && !take.canSeek()
                             ? "is a WAV file with no format chunk before its audio; a pipe cannot go back to the "
                               "audio after one: save it to a file and name that"
                             : "has no format chunk";
        return header;
    }
    if (format->channels < 1)
    {
        header.problem = "has no channels";
        return header;
    }
    if (format->channels > kMostChannels)
    {
        header.problem = "has too many channels (" + juce::String (format->channels) + ")";
        return header;
    }
    if (format->tag == 3 && format->bits != 32 && format->bits != 64)
    {
        header.problem = "is a damaged WAV file: its format chunk says " + juce::String (format->bits) +
                         "-bit float samples, which do not exist";
        return header;
    }
    if (!dataBody.has_value())
    {
        header.problem = "has no audio data";
        return header;
    }

    const bool unfinished = !isRf64 && (dataSize == 0 || dataSize == kUnfinishedSize);
    if (!unfinished && format->blockAlign > 0)
        header.claimedFrames = (juce::int64) (dataSize / (juce::uint64)format->blockAlign);

    // libsndfile is shown RIFF, WAVE, the format chunk and the audio chunk, in that order, and
    // nothing else: the format chunk may come after the audio, and the notes other chunks hold are
    // not needed (libsndfile misreads some, such as a fact chunk shorter than its field).
    const auto audioSize = unfinished ? juce::uint64 (kUnfinishedSize) : dataSize;
    if (audioSize > kUnfinishedSize)
        return header; // an RF64 file of more than 4 GiB is shown as it is
    auto formatChunk = bytes.at (format->chunkPosition, 8 + (juce::int64)format->size);
    if (!formatChunk.has_value())
    {
        header.problem = "has no format chunk";
        return header;
    }
    if (format->size & 1)
        formatChunk->push_back (0);
    std::vector<char> front (12);
    std::memcpy (front.data(), "RIFFsizeWAVE", 12);
    front.insert (front.end(), formatChunk->begin(), formatChunk->end());
    const char dataHeader[8] = { 'd', 'a', 't', 'a' };
    front.insert (front.end(), dataHeader, dataHeader + 8);
    putLittleEndian32 (front.data() + front.size() - 4, (juce::uint32)audioSize);
    putLittleEndian32 (front.data() + 4,
                       (juce::uint32)std::min<juce::uint64> (kUnfinishedSize, front.size() - 8 + audioSize));
    take.replaceFront (std::move (front), *dataBody, unfinished ? -1 : *dataBody + (juce::int64)dataSize);
    return header;
}

TakeHeader inspectAiff (TakeBytes& take)
{
    const Bytes bytes { take };
    TakeHeader header;
    header.formatName = "AIFF";

    std::optional<juce::int64> framesField;
    juce::uint32 frames = 0;
    std::optional<juce::uint32> soundSize;

    juce::int64 position = 12;
    while (auto chunk = bytes.at (position, 8))
    {
        const auto size = bigEndian32 (chunk->data() + 4);
        const auto body = position + 8;
        if (isType (chunk->data(), "COMM") && !framesField.has_value())
        {
            const auto fields = bytes.at (body, 6);
            if (!fields.has_value())
                break;
            if (bigEndian16 (fields->data()) == 0)
            {
                header.problem = "has no channels";
                return header;
            }
            framesField = body + 2;
            frames = bigEndian32 (fields->data() + 2);
        }
        else if (isType (chunk->data(), "SSND") && !soundSize.has_value())
        {
            soundSize = size;
            if (size == 0 || size == kUnfinishedSize || !take.canSeek())
                break;
        }
        if (framesField.has_value() && soundSize.has_value())
            break;
        position = body + (juce::int64)size + (juce::int64) (size & 1);
    }

    if (!framesField.has_value() || !soundSize.has_value())
        return header; // libsndfile names what is missing

    const bool unfinished = frames == 0 || *soundSize == 0 || *soundSize == kUnfinishedSize;
    if (!unfinished)
        header.claimedFrames = frames;
    else if (frames == 0)
        // libsndfile reads no more frames than the format chunk claims, and the audio chunk's size of
        // 0 or the largest value to the end.
        rewriteBigEndianField (take, *framesField, kUnfinishedSize);
    return header;
}

bool isMpegFrameSync (const unsigned char* head, int size)
{
    // Eleven set bits, then a version and a layer that exist.
    return size >= 2 && head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && (head[1] & 0x18) != 0x08 &&
           (head[1] & 0x06) != 0;
}
} // namespace

juce::String recordingHeldIn (const char* text, int size)
{
    const auto* head = reinterpret_cast<const unsigned char*> (text);
    const auto at = [&] (int offset, const char* type)
    { return offset + (int)std::strlen (type) <= size && std::memcmp (text + offset, type, std::strlen (type)) == 0; };

    if ((at (0, "RIFF") || at (0, "RIFX")) && at (8, "WAVE"))
        return "WAV audio";
    if (at (0, "RF64") || at (0, "BW64"))
        return "RF64 audio";
    if (at (0, "riff") && size >= 16 && head[4] == 0x2e && head[5] == 0x91)
        return "W64 audio";
    if (at (0, "FORM") && (at (8, "AIFF") || at (8, "AIFC")))
        return "AIFF audio";
    if (at (0, "fLaC"))
        return "FLAC audio";
    if (at (0, "OggS"))
        return "Ogg audio";
    if (at (0, "caff"))
        return "CAF audio";
    if (at (0, ".snd") || at (0, "dns."))
        return "Sun/NeXT audio";
    if (at (0, "ID3") || isMpegFrameSync (head, size))
        return "MP3 audio";
    if (at (4, "ftyp"))
        return "MP4 audio or video";
    if (at (0, "MThd") || (at (0, "RIFF") && at (8, "RMID")))
        return "a MIDI file";
    return {};
}

TakeHeader inspectTakeHeader (TakeBytes& take)
{
    char text[16] = {};
    const auto size = (int)take.readSource (0, text, (juce::int64)sizeof (text));
    const auto* head = reinterpret_cast<const unsigned char*> (text);
    const auto at = [&] (int offset, const char* type)
    { return offset + (int)std::strlen (type) <= size && std::memcmp (text + offset, type, std::strlen (type)) == 0; };

    TakeHeader header;
    const auto notRead = [&] (const juce::String& what)
    {
        header.problem = "is " + what + "; " + kReadableFormatsText;
        return header;
    };

    if (size == 0)
    {
        header.problem = take.getReadError().isNotEmpty() ? "cannot be read (" + take.getReadError() + ")"
                                                          : juce::String ("is empty");
        return header;
    }
    if ((at (0, "RIFF") || at (0, "RIFX")) && at (8, "WAVE"))
        return inspectWav (take, false);
    if (at (0, "RF64") && at (8, "WAVE"))
        return inspectWav (take, true);
    if (at (0, "FORM") && (at (8, "AIFF") || at (8, "AIFC")))
        return inspectAiff (take);

    if (at (0, "riff") && size >= 16 && head[4] == 0x2e && head[5] == 0x91)
        header.formatName = "W64";
    else if (at (0, "fLaC"))
        header.formatName = "FLAC";
    else if (at (0, "OggS"))
        header.formatName = "Ogg";
    else if (at (0, "caff"))
        header.formatName = "CAF";
    else if (at (0, "ID3") || isMpegFrameSync (head, size))
        header.formatName = "MP3";
    else if (at (4, "ftyp"))
        header.problem = "is an MP4 file (AAC or ALAC audio, as in .m4a), which is not read: convert it to WAV or "
                         "FLAC first, for example with: ffmpeg -i take.m4a take.wav";
    else if (at (0, "MThd") || (at (0, "RIFF") && at (8, "RMID")))
        return notRead ("a MIDI file (give it with --midi)");
    else if (at (0, "RIFF"))
        return notRead ("a RIFF file but not a WAV file");
    else
        return notRead ("not an audio file");
    return header;
}
