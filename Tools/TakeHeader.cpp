#include "TakeHeader.h"

#include <algorithm>
#include <cstring>
#include <optional>

const char* const kReadableFormatsText =
    "WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Opus, MP3, CAF, AU and libsndfile's other formats are read";

namespace
{
constexpr juce::uint32 kUnfinishedSize = 0xffffffff;
// A header rewritten for libsndfile is copied whole; real ones are a few kilobytes.
constexpr juce::int64 kLargestRewrittenHeader = 1 << 20;
constexpr juce::uint32 kLargestFormatChunk = 4096;
constexpr juce::uint32 kLargestKeptChunk = 1 << 16;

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

bool isType (const char* p, const char* type)
{
    return std::memcmp (p, type, 4) == 0;
}

// A RIFF file's sizes are little-endian; RIFX, AIFF and CAF are big-endian throughout.
struct Endian
{
    bool big;

    juce::uint32 read32 (const char* p) const
    {
        return big ? juce::ByteOrder::bigEndianInt (p) : juce::ByteOrder::littleEndianInt (p);
    }
    juce::uint16 read16 (const char* p) const
    {
        return big ? juce::ByteOrder::bigEndianShort (p) : juce::ByteOrder::littleEndianShort (p);
    }
    void put32 (char* p, juce::uint32 value) const
    {
        for (int i = 0; i < 4; ++i)
            p[big ? 3 - i : i] = (char)((value >> (8 * i)) & 0xff);
    }
};
constexpr Endian kLittleEndian { false };
constexpr Endian kBigEndian { true };

// Shows libsndfile the take's own header with one field changed.
void rewriteField (TakeBytes& take, juce::int64 position, const std::vector<char>& value)
{
    const auto end = position + (juce::int64)value.size();
    if (end > kLargestRewrittenHeader)
        return;
    auto front = Bytes { take }.at (0, end);
    if (!front.has_value())
        return;
    std::copy (value.begin(), value.end(), front->begin() + position);
    take.replaceFront (std::move (*front), end);
}

std::vector<char> bigEndianBytes (juce::uint64 value, int size)
{
    std::vector<char> out ((size_t)size);
    for (int i = 0; i < size; ++i)
        out[(size_t)(size - 1 - i)] = (char)((value >> (8 * i)) & 0xff);
    return out;
}

// Where a walk over a header's chunks stopped without finding what it looked for: at the end of the
// bytes (the header lacks it), or inside a chunk (the bytes were cut off inside the header).
bool endsInsideChunk (TakeBytes& take, juce::int64 position)
{
    return take.getReadError().isEmpty() && position != take.getSourceLength();
}

// A chunk's type is four printable characters; anything else is a walk gone astray in damage, whose
// last size says nothing about where the bytes end.
bool isChunkType (const char* type)
{
    return std::all_of (type, type + 4, [] (char c) { return c >= 0x20 && c < 0x7f; });
}

// The frames of whole blocks, or -1 where a damaged size would claim more than any take holds.
juce::int64 framesOfBlocks (juce::uint64 blocks, juce::uint64 framesPerBlock)
{
    constexpr juce::uint64 mostFrames = juce::uint64 (1) << 48;
    if (framesPerBlock == 0 || blocks > mostFrames / framesPerBlock)
        return -1;
    return (juce::int64) (blocks * framesPerBlock);
}

// Sizes past this are damage, and would overflow the sums made with them.
constexpr juce::uint64 kLargestChunk = juce::uint64 (1) << 56;

const char* const kEndsInsideItsHeader = "ends inside its header, before any audio";

struct WavFormat
{
    std::vector<char> chunk; // header and body, as the file holds it
    int tag;
    int channels;
    int blockAlign;
    int bits;
    int framesPerBlock; // 0 where the encoding does not say
};

WavFormat parseWavFormat (std::vector<char> chunk, const Endian& endian)
{
    const auto* f = chunk.data() + 8;
    const auto size = chunk.size() - 8;
    int tag = endian.read16 (f);
    // An extensible format chunk names the encoding in the first two bytes of its sub-format.
    if (tag == 0xfffe && size >= 26)
        tag = endian.read16 (f + 24);
    const bool oneFramePerBlock = tag == 1 || tag == 3 || tag == 6 || tag == 7;
    // ADPCM and GSM formats say how many frames each block of bytes holds.
    const int framesPerBlock = oneFramePerBlock ? 1 : size >= 20 ? endian.read16 (f + 18) : 0;
    return { std::move (chunk),      tag,           endian.read16 (f + 2), endian.read16 (f + 12),
             endian.read16 (f + 14), framesPerBlock };
}

// A data size a recorder leaves before it knows the length: 0, the largest value, or arecord's
// 0x80000000 when it writes to a pipe.
bool isUnfinishedSize (juce::uint64 size)
{
    return size == 0 || size == kUnfinishedSize || size == 0x80000000u;
}

TakeHeader inspectWav (TakeBytes& take, bool isRf64, const Endian& endian)
{
    const Bytes bytes { take };
    TakeHeader header;
    header.formatName = isRf64 ? "RF64" : "WAV";

    std::optional<WavFormat> format;
    std::optional<juce::int64> dataBody;
    juce::uint64 dataSize = 0;
    juce::uint64 rf64DataSize = 0;
    bool dataFirst = false;
    bool cut = false;
    bool followsRealChunk = true;

    // Each step moves on by at least a chunk header, so the walk ends.
    juce::int64 position = 12;
    for (;;)
    {
        take.skipTo (position);
        const auto chunk = bytes.at (position, 8);
        if (!chunk.has_value())
        {
            cut = followsRealChunk && endsInsideChunk (take, position);
            break;
        }
        const auto* type = chunk->data();
        followsRealChunk = isChunkType (type);
        const auto size = endian.read32 (chunk->data() + 4);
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
            auto whole = bytes.at (position, 8 + (juce::int64)size);
            if (!whole.has_value())
            {
                cut = true;
                break;
            }
            format = parseWavFormat (std::move (*whole), endian);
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
            if (format.has_value() || isUnfinishedSize (size) || !take.canSeek())
                break;
        }
        if (length > kLargestChunk)
            break;
        position = body + (juce::int64)length + (juce::int64) (length & 1);
    }

    if (!format.has_value())
    {
        header.problem = dataFirst && !take.canSeek()
                             ? "is a WAV file with no format chunk before its audio; a pipe cannot go back to the "
                               "audio after one: save it to a file and name that"
                         : cut ? kEndsInsideItsHeader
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
        header.problem = cut ? kEndsInsideItsHeader : "has no audio data";
        return header;
    }

    const bool unfinished = !isRf64 && isUnfinishedSize (dataSize);
    if (!unfinished && format->blockAlign > 0)
        header.claimedFrames =
            framesOfBlocks (dataSize / (juce::uint64)format->blockAlign, (juce::uint64)format->framesPerBlock);
    if (format->framesPerBlock > 1 && format->blockAlign > 0)
    {
        header.audioStart = *dataBody;
        header.audioEnd = unfinished || dataSize > kLargestChunk ? -1 : *dataBody + (juce::int64)dataSize;
        header.bytesPerBlock = format->blockAlign;
        header.framesPerBlock = format->framesPerBlock;
        header.cutBlockCounts = format->tag != 2;
    }

    // libsndfile is shown RIFF, WAVE, the format chunk and the audio chunk, in that order, and
    // nothing else: the format chunk may come after the audio, and the notes other chunks hold are
    // not needed (libsndfile misreads some, such as a fact chunk shorter than its field).
    const auto audioSize = unfinished ? juce::uint64 (kUnfinishedSize) : dataSize;
    if (audioSize > kUnfinishedSize)
        return header; // an RF64 file of more than 4 GiB is shown as it is
    auto formatChunk = std::move (format->chunk);
    if (formatChunk.size() & 1)
        formatChunk.push_back (0);
    std::vector<char> front (12);
    std::memcpy (front.data(), endian.big ? "RIFXsizeWAVE" : "RIFFsizeWAVE", 12);
    front.insert (front.end(), formatChunk.begin(), formatChunk.end());
    const char dataHeader[8] = { 'd', 'a', 't', 'a' };
    front.insert (front.end(), dataHeader, dataHeader + 8);
    endian.put32 (front.data() + front.size() - 4, (juce::uint32)audioSize);
    endian.put32 (front.data() + 4,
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
    juce::int64 soundChunk = 0;
    bool cut = false;
    bool followsRealChunk = true;
    // A stream is shown the chunks before its audio that are small enough to keep: libsndfile would
    // jump over the others, further than a stream can.
    std::vector<char> keptChunks;
    std::optional<juce::int64> framesFieldInKept;

    juce::int64 position = 12;
    for (;;)
    {
        take.skipTo (position);
        const auto chunk = bytes.at (position, 8);
        if (!chunk.has_value())
        {
            cut = followsRealChunk && endsInsideChunk (take, position);
            break;
        }
        followsRealChunk = isChunkType (chunk->data());
        const auto size = kBigEndian.read32 (chunk->data() + 4);
        const auto body = position + 8;
        const bool isSound = isType (chunk->data(), "SSND");
        if (isType (chunk->data(), "COMM") && !framesField.has_value())
        {
            const auto fields = bytes.at (body, 6);
            if (!fields.has_value())
            {
                cut = true;
                break;
            }
            if (kBigEndian.read16 (fields->data()) == 0)
            {
                header.problem = "has no channels";
                return header;
            }
            framesField = body + 2;
            frames = kBigEndian.read32 (fields->data() + 2);
        }
        else if (isSound && !soundSize.has_value())
        {
            soundSize = size;
            soundChunk = position;
            if (size == 0 || size == kUnfinishedSize || !take.canSeek())
                break;
        }
        if (!take.canSeek() && !isSound && size <= kLargestKeptChunk)
            if (const auto whole = bytes.at (position, 8 + (juce::int64)size + (juce::int64) (size & 1)))
            {
                if (framesField == body + 2)
                    framesFieldInKept = (juce::int64)keptChunks.size() + 10;
                keptChunks.insert (keptChunks.end(), whole->begin(), whole->end());
            }
        if (framesField.has_value() && soundSize.has_value())
            break;
        position = body + (juce::int64)size + (juce::int64) (size & 1);
    }

    if (!framesField.has_value() || !soundSize.has_value())
    {
        if (cut)
            header.problem = kEndsInsideItsHeader;
        return header; // otherwise libsndfile names what is missing
    }

    const bool unfinished = frames == 0 || *soundSize == 0 || *soundSize == kUnfinishedSize;
    if (!unfinished)
        header.claimedFrames = frames;
    // libsndfile reads no more frames than the format chunk claims, and the audio chunk's size of 0
    // or the largest value to the end.
    const auto unfinishedFrames = bigEndianBytes (kUnfinishedSize, 4);
    if (take.canSeek())
    {
        if (frames == 0)
            rewriteField (take, *framesField, unfinishedFrames);
        return header;
    }
    auto front = bytes.at (0, 12);
    const auto soundHeader = bytes.at (soundChunk, 8);
    if (!front.has_value() || !soundHeader.has_value() || !framesFieldInKept.has_value() ||
        *framesFieldInKept + 4 > (juce::int64)keptChunks.size())
        return header;
    if (frames == 0)
        std::copy (unfinishedFrames.begin(), unfinishedFrames.end(), keptChunks.begin() + *framesFieldInKept);
    front->insert (front->end(), keptChunks.begin(), keptChunks.end());
    front->insert (front->end(), soundHeader->begin(), soundHeader->end());
    kBigEndian.put32 (front->data() + 4, kUnfinishedSize);
    take.replaceFront (std::move (*front), soundChunk + 8);
    return header;
}

// A CAF file's chunk sizes are 64-bit; its audio chunk starts with a 4-byte edit count.
TakeHeader inspectCaf (TakeBytes& take)
{
    const Bytes bytes { take };
    TakeHeader header;
    header.formatName = "CAF";

    juce::uint32 bytesPerPacket = 0;
    juce::uint32 framesPerPacket = 0;
    juce::int64 position = 8;
    for (;;)
    {
        take.skipTo (position);
        const auto chunk = bytes.at (position, 12);
        if (!chunk.has_value())
        {
            if (endsInsideChunk (take, position))
                header.problem = kEndsInsideItsHeader;
            return header;
        }
        const auto size = (juce::int64)juce::ByteOrder::bigEndianInt64 (chunk->data() + 4);
        const auto body = position + 12;
        if (isType (chunk->data(), "desc"))
        {
            if (const auto fields = bytes.at (body, 32))
            {
                bytesPerPacket = kBigEndian.read32 (fields->data() + 16);
                framesPerPacket = kBigEndian.read32 (fields->data() + 20);
            }
        }
        else if (isType (chunk->data(), "data"))
        {
            // -1: audio to the end of the file.
            if (size < 4)
                return header;
            if (bytesPerPacket > 0)
                header.claimedFrames = framesOfBlocks ((juce::uint64) (size - 4) / bytesPerPacket, framesPerPacket);
            // libsndfile refuses an audio chunk longer than the file: it is shown what is there.
            const auto length = take.getSourceLength();
            if (take.canSeek() && size > length - body)
                rewriteField (take, position + 4, bigEndianBytes ((juce::uint64) (length - body), 8));
            return header;
        }
        if (size < 0 || (juce::uint64)size > kLargestChunk)
            return header;
        position = body + size;
    }
}

// A Wave64 file's chunks are named by GUIDs whose first four bytes read as a WAV chunk's type, and
// their 64-bit sizes count their own 24-byte header; each is padded to 8 bytes.
TakeHeader inspectW64 (TakeBytes& take)
{
    const Bytes bytes { take };
    TakeHeader header;
    header.formatName = "W64";

    std::optional<WavFormat> format;
    juce::int64 position = 40;
    for (;;)
    {
        take.skipTo (position);
        const auto chunk = bytes.at (position, 24);
        if (!chunk.has_value())
            return header;
        const auto size = juce::ByteOrder::littleEndianInt64 (chunk->data() + 16);
        if (size < 24 || (juce::uint64)size > kLargestChunk)
            return header;
        const auto body = position + 24;
        const auto bodySize = (juce::int64)size - 24;
        if (isType (chunk->data(), "fmt ") && bodySize >= 16 && bodySize <= kLargestFormatChunk)
        {
            auto whole = bytes.at (position + 16, 8 + bodySize);
            if (!whole.has_value())
                return header;
            format = parseWavFormat (std::move (*whole), kLittleEndian);
        }
        else if (isType (chunk->data(), "data"))
        {
            if (format.has_value() && format->blockAlign > 0)
            {
                header.claimedFrames = framesOfBlocks ((juce::uint64)bodySize / (juce::uint64)format->blockAlign,
                                                       (juce::uint64)format->framesPerBlock);
                if (format->framesPerBlock > 1)
                {
                    header.audioStart = body;
                    header.audioEnd = body + bodySize;
                    header.bytesPerBlock = format->blockAlign;
                    header.framesPerBlock = format->framesPerBlock;
                    header.cutBlockCounts = format->tag != 2;
                }
            }
            return header;
        }
        position = body + ((bodySize + 7) & ~juce::int64 (7));
    }
}

// A Sun/NeXT header: its audio's offset and size, encoding, rate and channels, in the byte order
// its magic number is written in.
TakeHeader inspectAu (TakeBytes& take, const Endian& endian)
{
    TakeHeader header;
    header.formatName = "AU";
    const auto fields = Bytes { take }.at (0, 24);
    if (!fields.has_value())
        return header;
    const auto dataSize = endian.read32 (fields->data() + 8);
    const auto encoding = endian.read32 (fields->data() + 12);
    const auto channels = endian.read32 (fields->data() + 20);
    // Bytes per sample of the encodings that have a fixed size: mu-law, 8 to 32-bit PCM, float,
    // double, A-law.
    const int bytesPerSample = encoding == 1 || encoding == 27  ? 1
                               : encoding >= 2 && encoding <= 5 ? (int)encoding - 1
                               : encoding == 6                  ? 4
                               : encoding == 7                  ? 8
                                                                : 0;
    if (dataSize != kUnfinishedSize && bytesPerSample > 0 && channels > 0 && channels <= kMostChannels)
        header.claimedFrames = dataSize / (juce::uint32) (bytesPerSample * (int)channels);
    return header;
}

// What an Ogg stream holds, from the first packet of its first page.
TakeHeader inspectOgg (TakeBytes& take)
{
    TakeHeader header;
    header.formatName = "Ogg";
    const Bytes bytes { take };
    const auto page = bytes.at (0, 27);
    if (!page.has_value())
        return header;
    const auto packet = bytes.at (27 + (unsigned char)(*page)[26], 8);
    if (!packet.has_value())
        return header;
    const auto startsWith = [&] (const char* text, size_t size)
    { return std::memcmp (packet->data(), text, size) == 0; };
    if (startsWith ("\x7f"
                    "FLAC",
                    5))
        header.problem = "is an Ogg FLAC file, which libsndfile does not read: convert it to WAV or FLAC first, for "
                         "example with: flac -d take.oga -o take.wav";
    else if (startsWith ("Speex   ", 8))
        header.problem = "is an Ogg Speex file, which libsndfile does not read: convert it to WAV first, for "
                         "example with: ffmpeg -i take.spx take.wav";
    return header;
}
} // namespace

bool oggEndsWhole (TakeBytes& take)
{
    // The largest page: its header, 255 lacing values and 255 segments of 255 bytes.
    constexpr juce::int64 largestPage = 27 + 255 + 255 * 255;
    const auto length = take.getSourceLength();
    if (length < 0)
        return true;
    const auto tailSize = std::min (length, 2 * largestPage);
    std::vector<unsigned char> tail ((size_t)tailSize);
    if (take.readSource (length - tailSize, tail.data(), tailSize) != tailSize)
        return true;
    for (auto at = tailSize - 27; at >= 0; --at)
    {
        if (std::memcmp (tail.data() + at, "OggS", 4) != 0)
            continue;
        const int segments = tail[(size_t)at + 26];
        if (at + 27 + segments > tailSize)
            continue;
        juce::int64 end = at + 27 + segments;
        for (int i = 0; i < segments; ++i)
            end += tail[(size_t)(at + 27 + i)];
        if (end == tailSize)
            return (tail[(size_t)at + 5] & 0x04) != 0;
    }
    return false;
}

namespace
{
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
    if (at (0, "RIFF") && at (8, "WAVE"))
        return inspectWav (take, false, kLittleEndian);
    if (at (0, "RIFX") && at (8, "WAVE"))
        return inspectWav (take, false, kBigEndian);
    if (at (0, "RF64") && at (8, "WAVE"))
        return inspectWav (take, true, kLittleEndian);
    if (at (0, "FORM") && (at (8, "AIFF") || at (8, "AIFC")))
        return inspectAiff (take);
    if (at (0, "caff"))
        return inspectCaf (take);
    if (at (0, "OggS"))
        return inspectOgg (take);

    if (at (0, "riff") && size >= 16 && head[4] == 0x2e && head[5] == 0x91)
        return inspectW64 (take);
    if (at (0, ".snd"))
        return inspectAu (take, kBigEndian);
    if (at (0, "dns."))
        return inspectAu (take, kLittleEndian);

    if (at (0, "fLaC"))
        header.formatName = "FLAC";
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
        header.unknownToTheTool = true;
    return header;
}
