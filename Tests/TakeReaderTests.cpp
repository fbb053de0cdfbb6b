// The measure tool's readers in-process: every audio format from memory and from a pipe, headers a
// recorder left unfinished, damaged and foreign files, and damaged MIDI files.
#include "AudioTake.h"
#include "MidiTake.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace
{
using Bytes = std::vector<char>;

// A quarter second is 12000 frames at this rate, the distance between two clicks.
constexpr int kRate = 48000;

// Stereo, a click of 0.5 on the left channel every quarter second.
std::vector<float> clicks (int frames)
{
    // Samples are interleaved, so frame i has its left sample at 2 * i and its right one, left
    // silent, just after it.
    std::vector<float> samples ((size_t)frames * 2, 0.0f);
    for (int i = 0; i < frames; i += kRate / 4)
        samples[(size_t)i * 2] = 0.5f;
    return samples;
}

// The clicks over noise, which a lossy encoder cannot squeeze into its first pages.
std::vector<float> clicksOverNoise (int frames, int channels)
{
    // The fixed seed gives the same noise on each run, so encoded sizes and cut points repeat.
    juce::Random random (7);
    std::vector<float> samples ((size_t)frames * (size_t)channels);
    // The noise stays within 0.05 to either side of zero, a tenth of the click's level.
    for (auto& sample : samples)
        sample = random.nextFloat() * 0.1f - 0.05f;
    for (int i = 0; i < frames; i += kRate / 4)
        samples[(size_t)i * (size_t)channels] = 0.5f;
    return samples;
}

// The bytes libsndfile writes for the format.
Bytes encoded (int format, const std::vector<float>& samples, int channels = 2, int rate = kRate)
{
    // The file is deleted when this object goes out of scope, so its bytes are copied out before
    // the return.
    const juce::TemporaryFile file;
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    // A libsndfile built without a codec returns null here. The test then records the failure and
    // goes on with no bytes.
    auto* out = sf_open (file.getFile().getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    EXPECT_NE (out, nullptr) << sf_strerror (nullptr);
    if (out == nullptr)
        return {};
    const auto frames = (int)samples.size() / channels;
    // Counts in frames, not samples, so each offset is multiplied by the channel count. The last
    // block holds what is left.
    for (int done = 0; done < frames; done += 4800)
        sf_writef_float (out, samples.data() + (size_t)done * (size_t)channels, std::min (4800, frames - done));
    // Closing writes out buffered audio and completes the header's sizes, so it has to come before
    // the file is loaded.
    sf_close (out);
    juce::MemoryBlock block;
    file.getFile().loadFileAsData (block);
    return Bytes (static_cast<const char*> (block.getData()),
                  static_cast<const char*> (block.getData()) + block.getSize());
}

Bytes encoded (int format, int frames)
{
    return encoded (format, clicks (frames));
}

// The bytes through a pipe that a thread fills, as a program piping its output would.
class PipedBytes
{
public:
    explicit PipedBytes (Bytes toSend) : bytes (std::move (toSend))
    {
        // A reader may give up early, as with a damaged file. Writing to its closed pipe would
        // then kill the test program; with the signal ignored, write returns an error and the loop
        // ends.
        std::signal (SIGPIPE, SIG_IGN);
        int ends[2];
        EXPECT_EQ (::pipe (ends), 0);
        readEnd = ends[0];
        // A pipe holds a limited number of bytes, so writing a whole take from this thread would
        // block before anyone could read. The write end is copied into the thread, which closes it
        // when done; without that close the reader would never see the end.
        writer = std::thread (
            [this, writeEnd = ends[1]]
            {
                size_t done = 0;
                while (done < bytes.size())
                {
                    // write may accept part of what it is given, so the loop goes on from the
                    // first byte not yet sent.
                    const auto wrote = ::write (writeEnd, bytes.data() + done, bytes.size() - done);
                    if (wrote <= 0)
                        break;
                    done += (size_t)wrote;
                }
                ::close (writeEnd);
            });
    }
    // Waits until all bytes are sent or a write fails, so the reader has to drain or close its end
    // first. Joining here also keeps bytes alive for as long as the thread reads them.
    ~PipedBytes() { writer.join(); }

    // Each call wraps the same descriptor, so an object serves one reading.
    std::unique_ptr<TakeBytes> take() { return TakeBytes::fromDescriptor (readEnd); }

private:
    Bytes bytes;
    int readEnd = -1;
    std::thread writer;
};

// What a reading gave, gathered so that the memory and pipe results can be compared. When the take
// could not be opened, problem holds the reason and the other fields keep these defaults.
struct ReadTake
{
    juce::String problem;
    juce::String formatName;
    int channels = 0;
    juce::int64 claimed = -1;
    bool endsCutShort = false;
    std::vector<float> left; // the first channel, whole
};

ReadTake readAll (std::unique_ptr<TakeBytes> bytes)
{
    ReadTake result;
    auto take = AudioTake::open (std::move (bytes), result.problem);
    if (take == nullptr)
        return result;
    result.formatName = take->getFormatName();
    result.channels = take->getNumChannels();
    result.claimed = take->getClaimedLengthInSamples();
    // Far smaller than the takes, so a reading crosses many block borders, where a lost or
    // repeated frame would show in left.
    juce::AudioBuffer<float> block (take->getNumChannels(), 1000);
    for (;;)
    {
        const auto got = take->readNext (block, 1000);
        result.left.insert (result.left.end(), block.getReadPointer (0), block.getReadPointer (0) + got);
        // A short block marks the end. A take of 144000 frames fills 144 blocks, and the next
        // call, which gets 0, ends the loop.
        if (got < 1000)
            break;
    }
    EXPECT_EQ ((juce::int64)result.left.size(), take->getSamplesRead());
    // Asked after the last block, since a format with no length in its header shows a cut when its
    // stream stops.
    result.endsCutShort = take->endsCutShort();
    return result;
}

ReadTake readFromMemory (const Bytes& bytes)
{
    return readAll (TakeBytes::fromMemory (bytes.data(), bytes.size()));
}

ReadTake readFromPipe (const Bytes& bytes)
{
    // piped is destroyed after readAll has returned and let go of its reader, so the join in its
    // destructor does not wait for a reader that is still to come.
    PipedBytes piped (bytes);
    return readAll (piped.take());
}

// Overwrites four bytes in place, lowest byte first, as RIFF sizes are stored: 0x80000024 becomes
// 24 00 00 80. The caller has to leave four bytes from at on.
void putLittleEndian32 (Bytes& bytes, size_t at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t)i] = (char)((value >> (8 * i)) & 0xff);
}
// The same with the highest byte first, for AIFF.
void putBigEndian32 (Bytes& bytes, size_t at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t)i] = (char)((value >> (8 * (3 - i))) & 0xff);
}
// Finds the first place where the four letters stand, without walking the chunks, so it suits
// files whose earlier bytes cannot contain them by chance. A missing type fails the test and gives
// the size of the file.
size_t find (const Bytes& bytes, const char* type)
{
    const auto at = std::search (bytes.begin(), bytes.end(), type, type + 4);
    EXPECT_NE (at, bytes.end()) << type;
    return (size_t)(at - bytes.begin());
}

std::string riffChunk (const char* type, const std::string& body)
{
    std::string chunk (type, 4);
    const auto size = (juce::uint32)body.size();
    for (int i = 0; i < 4; ++i)
        chunk += (char)((size >> (8 * i)) & 0xff);
    // RIFF chunks start at even offsets, so an odd body gets a zero byte after it, which the size
    // field leaves out.
    return chunk + body + (body.size() % 2 == 1 ? std::string (1, '\0') : std::string());
}
Bytes riffWave (const std::string& chunks)
{
    Bytes bytes = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' };
    bytes.insert (bytes.end(), chunks.begin(), chunks.end());
    // The RIFF size leaves out the first eight bytes, its own tag and size field.
    putLittleEndian32 (bytes, 4, (juce::uint32)bytes.size() - 8);
    return bytes;
}
} // namespace

TEST (AudioTake, EveryFormatReadsTheSameFromMemoryAndFromAPipe)
{
    struct Row
    {
        const char* name;
        int format;
        bool lossless;
    };
    // Names repeat where one container holds several encodings, so the trace adds the format
    // number to tell the rows apart.
    const Row rows[] = {
        { "WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true },
        { "WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, true }, // RIFX
        { "WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true },
        { "WAV", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, true },
        { "WAV", SF_FORMAT_WAV | SF_FORMAT_ULAW, false },
        { "WAV", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, true },
        { "RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, true },
        { "W64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, true },
        { "AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true },
        { "AIFF", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, true },
        { "FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true },
        { "CAF", SF_FORMAT_CAF | SF_FORMAT_PCM_16, true },
        { "Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false },
        { "Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false },
        { "MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false },
        { "AU", SF_FORMAT_AU | SF_FORMAT_PCM_16, true },
        { "AU", SF_FORMAT_AU | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE, true },
        { "SF (Berkeley/IRCAM/CARL)", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, true },
        { "WAV (NIST Sphere)", SF_FORMAT_NIST | SF_FORMAT_PCM_16, true },
    };
    // Longer than the head and the window a stream keeps.
    constexpr int frames = 12 * kRate;
    const auto expected = clicks (frames);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.name) + " 0x" + juce::String::toHexString (row.format));
        const auto bytes = encoded (row.format, frames);
        const auto fromMemory = readFromMemory (bytes);
        // The loop below indexes left, so an unreadable take has to stop here.
        ASSERT_EQ (fromMemory.problem, "");
        EXPECT_EQ (fromMemory.formatName, row.name);
        EXPECT_EQ (fromMemory.channels, 2);
        EXPECT_EQ ((int)fromMemory.left.size(), frames);
        // A lossy encoding changes the level of a click, so those rows check the frame count and
        // the agreement of the two readings. The tolerance of 1e-4 leaves room for a 16-bit step,
        // about 3e-5.
        if (row.lossless)
            for (int i = 0; i < frames; i += kRate / 4)
                EXPECT_NEAR (fromMemory.left[(size_t)i], expected[(size_t)i * 2], 1e-4) << i;

        const auto fromPipe = readFromPipe (bytes);
        EXPECT_EQ (fromPipe.problem, "");
        EXPECT_EQ (fromPipe.formatName, row.name);
        // Both ways decode the same bytes, so every sample has to be equal, for lossy formats as
        // well.
        EXPECT_TRUE (fromPipe.left == fromMemory.left);
    }
}

// What a recorder leaves when it dies, or writes to a pipe: sizes of 0 or the largest value, and a
// WAV file whose format chunk follows its audio. All of it is read, to the end.
TEST (AudioTake, UnfinishedHeadersAreReadToTheEnd)
{
    constexpr int frames = 3 * kRate;
    const auto wav = encoded (SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames);
    const auto aiff = encoded (SF_FORMAT_AIFF | SF_FORMAT_PCM_16, frames);
    const auto data = find (wav, "data");
    // The audio starts eight bytes after the data tag, past the tag and its size.
    const auto audio = std::string (wav.begin() + (long)data + 8, wav.end());
    // This piece still has its own chunk header, so it is joined below without riffChunk.
    const auto format = std::string (wav.begin() + (long)find (wav, "fmt "), wav.begin() + (long)data);

    auto zeroSizes = wav;
    // Offset 4 holds the size of the whole RIFF form and data + 4 that of the audio; both are
    // spoiled together in each variant.
    putLittleEndian32 (zeroSizes, 4, 0);
    putLittleEndian32 (zeroSizes, data + 4, 0);
    auto largestSizes = wav;
    putLittleEndian32 (largestSizes, 4, 0xffffffff);
    putLittleEndian32 (largestSizes, data + 4, 0xffffffff);
    // As arecord writes to a pipe.
    auto arecordSizes = wav;
    // The form's size is the audio's plus 36 (0x24): 4 bytes for WAVE, 24 for the format chunk and
    // 8 for the data chunk's header.
    putLittleEndian32 (arecordSizes, 4, 0x80000024);
    putLittleEndian32 (arecordSizes, data + 4, 0x80000000);
    // Field recorders put notes of megabytes (LIST, iXML, bext) before and between the chunks.
    const std::string notes (3 << 20, 'n');
    // The three extra letters make the iXML body odd, so a reader that forgets the padding byte
    // looks for the data chunk one byte too early.
    const auto bigNotesAround = riffWave (riffChunk ("LIST", notes) + format + riffChunk ("iXML", notes + "odd") +
                                          riffChunk ("data", audio) + riffChunk ("LIST", "INFO"));
    const auto comm = find (aiff, "COMM");
    // The new chunk goes in where COMM stood, so comm is now the offset of APPL, and comm + 4 that
    // of its length.
    auto aiffWithBigNotes = Bytes (aiff.begin(), aiff.begin() + (long)comm);
    const auto application = riffChunk ("APPL", notes);
    aiffWithBigNotes.insert (aiffWithBigNotes.end(), application.begin(), application.end());
    aiffWithBigNotes.insert (aiffWithBigNotes.end(), aiff.begin() + (long)comm, aiff.end());
    putBigEndian32 (aiffWithBigNotes, 4, (juce::uint32)aiffWithBigNotes.size() - 8);
    // riffChunk wrote this length lowest byte first, which an AIFF reader would take for another
    // number.
    putBigEndian32 (aiffWithBigNotes, comm + 4, (juce::uint32)notes.size()); // the chunk's length, big-endian
    const auto audioFirst = riffWave (riffChunk ("data", audio) + format);
    // As ffmpeg writes AIFF to a pipe: the form, the frame count and the sound size all 0.
    auto aiffToAPipe = aiff;
    putBigEndian32 (aiffToAPipe, 4, 0);
    // In COMM the frame count comes after the tag, the size and the two-byte channel count: 4 + 4
    // + 2 = 10.
    putBigEndian32 (aiffToAPipe, find (aiff, "COMM") + 10, 0);
    putBigEndian32 (aiffToAPipe, find (aiff, "SSND") + 4, 0);

    struct Row
    {
        const char* name;
        Bytes bytes;
        bool readsFromAPipe;
    };
    const Row rows[] = {
        { "WavSizesZero", zeroSizes, true },
        { "WavSizesLargest", largestSizes, true },
        { "WavSizesOfArecordToAPipe", arecordSizes, true },
        { "WavWithNotesOfMegabytes", bigNotesAround, true },
        { "AiffWithNotesOfMegabytes", aiffWithBigNotes, true },
        { "WavAudioBeforeFormat", audioFirst, false },
        { "AiffFromFfmpegToAPipe", aiffToAPipe, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto fromMemory = readFromMemory (row.bytes);
        ASSERT_EQ (fromMemory.problem, "");
        EXPECT_EQ ((int)fromMemory.left.size(), frames);
        // Frame 12000 is the second click. Finding it there shows that the audio begins at the
        // right byte and that no note was read as sound.
        EXPECT_FLOAT_EQ (fromMemory.left[(size_t)kRate / 4], 0.5f);
        // Taken at its word, the largest size would claim 0xffffffff / 4, over a thousand million
        // frames, and a complete recording would look cut short.
        EXPECT_LE (fromMemory.claimed, frames); // no truncation made up from an unfinished size

        const auto fromPipe = readFromPipe (row.bytes);
        // The file with its audio first can be read from memory, where the reader can go back once
        // it knows the format.
        if (row.readsFromAPipe)
            EXPECT_TRUE (fromPipe.left == fromMemory.left);
        else
            EXPECT_EQ (fromPipe.problem, "is a WAV file with no format chunk before its audio; a pipe cannot go "
                                         "back to the audio after one: save it to a file and name that");
    }
}

// A file cut short in any format is read as far as its audio goes, from a file and from a pipe, and
// says that it was cut: by the length its header claims, or by a stream that stops before its end.
TEST (AudioTake, FilesCutShortReadWhatIsThereAndSayTheyWereCut)
{
    struct Row
    {
        const char* name;
        int format;
        int channels;
        int rate;
        bool claimsLength; // or, without a length in its header, is seen to end too soon
        bool cutSeenFromAPipe = true;
    };
    const Row rows[] = {
        { "WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, true },
        { "RIFX", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, kRate, true },
        { "WavImaAdpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, kRate, true },
        { "WavMsAdpcm", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, kRate, true },
        { "WavGsm", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, true },
        { "RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, kRate, true },
        { "W64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2, kRate, true },
        { "W64ImaAdpcm", SF_FORMAT_W64 | SF_FORMAT_IMA_ADPCM, 2, kRate, true },
        { "AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, kRate, true },
        { "FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, kRate, true },
        { "AU", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, kRate, true },
        { "AuLittleEndianFloat", SF_FORMAT_AU | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE, 2, kRate, true },
        { "CAF", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, kRate, true },
        { "OggVorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, kRate, false },
        { "Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, kRate, false },
        // libmpg123 compares the Xing header's byte count with the file's length, which a pipe lacks,
        // and ends the last frames of a file by that header.
        { "MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, kRate, true, false },
    };
    constexpr int seconds = 6;
    for (const auto& row : rows)
    {
        // The noise matters for the cuts: were the audio packed into a few bytes, a share of the
        // file's bytes would say little about a share of its frames.
        const auto whole =
            encoded (row.format, clicksOverNoise (seconds * row.rate, row.channels), row.channels, row.rate);
        const auto wholeRead = readFromMemory (whole);
        ASSERT_EQ (wholeRead.problem, "") << row.name;
        EXPECT_FALSE (wholeRead.endsCutShort) << row.name;
        // A whole file must not claim more than it gives, or it would be reported as cut.
        EXPECT_LE (wholeRead.claimed, (juce::int64)wholeRead.left.size()) << row.name;
        // Takes the length as read, not as encoded, because block encodings such as ADPCM can
        // round it to whole blocks.
        const auto frames = (juce::int64)wholeRead.left.size();

        for (const double kept : { 0.5, 0.9 })
        {
            SCOPED_TRACE (juce::String (row.name) + " cut to " + juce::String (kept));
            // The share is of the bytes, header included, so the cut may fall inside a frame or a
            // block.
            const auto cut = Bytes (whole.begin(), whole.begin() + (long)((double)whole.size() * kept));
            const auto fromMemory = readFromMemory (cut);
            const auto fromPipe = readFromPipe (cut);
            for (const auto* read : { &fromMemory, &fromPipe })
            {
                const bool fromAPipe = read == &fromPipe;
                SCOPED_TRACE (fromAPipe ? "from a pipe" : "from memory");
                ASSERT_EQ (read->problem, "");
                // Lossy encoders spend their bytes unevenly.
                EXPECT_GT ((double)read->left.size(), (double)frames * (kept - 0.25));
                // For a 48 kHz take of 288000 frames cut to half, between 72000 and 158400 frames
                // have to come out. The upper bound catches silence added to make up the claimed
                // length.
                EXPECT_LT ((double)read->left.size(), (double)frames * (kept + 0.05));
                // Such a row still has to read without a problem and within the bounds above; just
                // the report of the cut is left out.
                if (fromAPipe && !row.cutSeenFromAPipe)
                    continue;
                // The header survives the cut, so the claim has to equal the whole take's length
                // although fewer frames were read.
                if (row.claimsLength)
                    EXPECT_EQ (read->claimed, frames);
                else
                    EXPECT_TRUE (read->endsCutShort);
            }
            if (row.cutSeenFromAPipe)
                EXPECT_TRUE (fromPipe.left == fromMemory.left);
        }
    }
}

// A header with no audio after it claims what its blocks would hold, whatever the encoding packs in them.
TEST (AudioTake, AHeaderWithoutAudioClaimsItsLengthInFrames)
{
    struct Row
    {
        const char* name;
        int format;
        int channels;
        int rate;
    };
    const Row rows[] = { { "Pcm", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate },
                         { "ImaAdpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, kRate },
                         { "Gsm", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto whole = encoded (row.format, clicksOverNoise (12 * row.rate, row.channels), row.channels, row.rate);
        const auto frames = readFromMemory (whole).left.size();
        // Keeps the data chunk's tag and size and drops all that follows, so the size still speaks
        // of the full audio.
        const auto headerOnly = Bytes (whole.begin(), whole.begin() + (long)find (whole, "data") + 8);
        // The length comes from what the whole file gave, so padding in the last block counts too.
        // The PCM row has 576000 frames at 48000 Hz, which reads as 12.000 s.
        const auto expected =
            "holds no audio, though its header claims " + juce::String ((double)frames / row.rate, 3) + " s";
        EXPECT_EQ (readFromMemory (headerOnly).problem, expected);
        EXPECT_EQ (readFromPipe (headerOnly).problem, expected);
    }
}

TEST (AudioTake, WhatIsNotATakeIsNamed)
{
    const auto wav = encoded (SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate);
    const auto flac = encoded (SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate);
    const auto wavHeaderOnly = Bytes (wav.begin(), wav.begin() + (long)find (wav, "data") + 8);
    // The FLAC marker and its metadata blocks, up to the last one.
    size_t flacHeaderEnd = 4;
    // Each metadata block starts with a byte whose top bit marks the last block, then a three-byte
    // length that leaves out these four bytes. A block of 34 bytes thus moves the position on by
    // 38.
    for (bool last = false; !last;)
    {
        last = (flac[flacHeaderEnd] & 0x80) != 0;
        flacHeaderEnd += 4 + (size_t)juce::ByteOrder::bigEndian24Bit (flac.data() + flacHeaderEnd + 1);
    }
    const auto flacHeaderOnly = Bytes (flac.begin(), flac.begin() + (long)flacHeaderEnd);
    // The length is given because the text contains zero bytes. The literal is split after \x20
    // since the f of ftyp would otherwise be read as another hexadecimal digit.
    const std::string m4aStart ("\0\0\0\x20"
                                "ftypM4A \0\0\x02\0M4A isommp42\0\0\0\0",
                                32);
    const auto text = [] (const std::string& s) { return Bytes (s.begin(), s.end()); };
    const auto aiff = encoded (SF_FORMAT_AIFF | SF_FORMAT_PCM_16, kRate);
    const auto caf = encoded (SF_FORMAT_CAF | SF_FORMAT_PCM_16, kRate);
    // The first page of an Ogg stream whose first packet is a FLAC or Speex header.
    const auto oggFirstPage = [&] (const std::string& packet)
    {
        // The flag 2 marks the first page of a stream. The 20 zero bytes cover its position,
        // serial number, page number and checksum, and then come one segment and its length. A
        // packet has to stay under 255 bytes to fit in that one segment.
        std::string page ("OggS\0\2", 6);
        page += std::string (20, '\0');
        page += (char)1;
        page += (char)packet.size();
        return text (page + packet);
    };
    // The fields are format 3 (float), 2 channels, 48000 Hz, 192000 bytes per second, 4 bytes per
    // frame and 16 bits per sample. They agree with each other, so the sample width is what the
    // reader has to object to.
    const auto floatWithSixteenBits =
        riffWave (riffChunk ("fmt ", std::string ("\3\0\2\0\x80\xbb\0\0\0\xee\2\0\4\0\x10\0", 16)) +
                  riffChunk ("data", std::string (4000, '\0')));

    struct Row
    {
        const char* name;
        Bytes bytes;
        const char* problem;
        const char* problemFromAPipe = nullptr; // when it differs
    };
    // The cut rows end at different depths: byte 30 is ten bytes into the format chunk's body, and
    // five bytes past the data tag's start leaves one byte of its size. Neither may be taken for a
    // foreign file or for a take without audio.
    const Row rows[] = {
        { "Empty", {}, "is empty" },
        { "Text", text ("just some text"),
          "is not an audio file; WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Opus, MP3, CAF, AU and libsndfile's other "
          "formats are read" },
        { "WavCutInsideItsFormatChunk", Bytes (wav.begin(), wav.begin() + 30),
          "ends inside its header, before any audio" },
        { "WavCutInsideItsDataChunkHeader", Bytes (wav.begin(), wav.begin() + (long)find (wav, "data") + 5),
          "ends inside its header, before any audio" },
        { "AiffCutInsideItsHeader", Bytes (aiff.begin(), aiff.begin() + (long)find (aiff, "COMM") + 4),
          "ends inside its header, before any audio" },
        { "CafCutInsideItsHeader", Bytes (caf.begin(), caf.begin() + 14), "ends inside its header, before any audio" },
        { "OggFlac",
          oggFirstPage (std::string ("\x7f"
                                     "FLAC\1\0\0\1fLaC",
                                     13)),
          "is an Ogg FLAC file, which libsndfile does not read: convert it to WAV or FLAC first, for example with: "
          "flac -d take.oga -o take.wav" },
        { "OggSpeex", oggFirstPage ("Speex   1.2"), "is an Ogg Speex file, which libsndfile does not read" },
        { "Midi", text ("MThd\0\0\0\6\0\0\0\1\1\xe0"), "is a MIDI file (give it with --midi)" },
        { "M4a", text (m4aStart + std::string (200, '\0')),
          "is an MP4 file (AAC or ALAC audio, as in .m4a), which is not read: convert it to WAV or FLAC first, for "
          "example with: ffmpeg -i take.m4a take.wav" },
        { "WavFloatOfSixteenBits", floatWithSixteenBits,
          "is a damaged WAV file: its format chunk says 16-bit float samples, which do not exist" },
        { "WavHeaderOnly", wavHeaderOnly, "holds no audio, though its header claims 1.000 s" },
        { "FlacHeaderOnly", flacHeaderOnly, "holds no audio, though its header claims 1.000 s" },
        { "WavWithoutFormat", riffWave (riffChunk ("data", std::string (400, '\0')) + riffChunk ("LIST", "INFO")),
          "has no format chunk", "is a WAV file with no format chunk before its audio" },
        { "WavWithoutAudio", riffWave (riffChunk ("fmt ", std::string (wav.begin() + 20, wav.begin() + 36))),
          "has no audio data" },
        { "Mp3TagWithoutFrames", text (std::string ("ID3\4\0\0\0\0\0\0 and frames", 21)), "is a damaged MP3 file" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Compares the beginning, so a message may go on after the words given in the row.
        EXPECT_EQ (readFromMemory (row.bytes).problem.toStdString().rfind (row.problem, 0), 0u)
            << readFromMemory (row.bytes).problem.toStdString();
        // A pipe cannot be searched again from its start, so a WAV file without a format chunk is
        // refused at its audio, with other words.
        const auto* fromAPipe = row.problemFromAPipe != nullptr ? row.problemFromAPipe : row.problem;
        EXPECT_EQ (readFromPipe (row.bytes).problem.toStdString().rfind (fromAPipe, 0), 0u);
    }
}

namespace
{
// Splits the number into groups of seven bits, highest first, with the top bit set on all but the
// last byte. 470 is 3 * 128 + 86 and becomes 83 56 in hexadecimal; 0 still gives one byte.
std::string variableLength (juce::uint32 value)
{
    std::string out (1, (char)(value & 0x7f));
    while ((value >>= 7) > 0)
        out.insert (out.begin(), (char)(0x80 | (value & 0x7f)));
    return out;
}

// A type-0 file at 480 ticks per quarter note: a snare note every quarter note.
std::string midiNotes (int count)
{
    std::string events;
    // A note sounds for 10 ticks and the next comes 470 later, which makes the 480 of a quarter
    // note. The first note takes 8 bytes and each later one 9, as its delta time needs two; the
    // byte positions in the damage test rest on this.
    for (int i = 0; i < count; ++i)
        events +=
            variableLength (i == 0 ? 0 : 470) + "\x99\x26\x64" + variableLength (10) + std::string ("\x89\x26\0", 3);
    return events;
}

std::string midiFile (const std::vector<std::string>& tracks, int announced)
{
    std::string out ("MThd\0\0\0\6\0\1\0\0\x01\xe0", 14);
    // Written apart from the number of tracks that follow, so a test can announce a track that is
    // not there. It sets the low byte alone, so it has to stay under 256.
    out[11] = (char)announced;
    for (const auto& track : tracks)
    {
        out += "MTrk";
        for (int i = 3; i >= 0; --i)
            out += (char)((track.size() >> (8 * i)) & 0xff);
        out += track;
    }
    return out;
}

// A delta time of 0 and the end-of-track event. Its length is given because it begins with a zero
// byte.
const std::string kEndOfTrack ("\0\xff\x2f\0", 4);
} // namespace

TEST (MidiTake, DamageIsNamedWithItsByte)
{
    // The file header takes 14 bytes and the track header 8, so events start at byte 22. With 8 +
    // 31 * 9 bytes of notes and 4 for the end, the file has 313 bytes.
    const auto whole = midiFile ({ midiNotes (32) + kEndOfTrack }, 1);
    // Four bytes with the top bit set ask for a fifth, one more than a MIDI delta time may have.
    const auto tooLongDelta = std::string ("\x81\x81\x81\x81\x01\x99\x26\x64");
    // After the delta time comes a data byte where the track's first status byte belongs, so the
    // fault lies at byte 23, not at 22.
    const auto runningStatusFirst = std::string ("\0\x26\x64", 3);

    struct Row
    {
        const char* name;
        std::string bytes;
        const char* problem; // an error, or else
        int notes;           // the notes read
        const char* damage;  // and the warning
    };
    // Half of 313 is 156, which is 22 + 8 + 14 * 9: the cut falls just after the 15th note. Four
    // notes take 35 bytes, so a fault after them is at byte 57, and with the end of the track the
    // file stops at byte 61.
    const Row rows[] = {
        { "Whole", whole, "", 32, "" },
        { "CutInHalf", whole.substr (0, whole.size() / 2), "", 15,
          "the MIDI file is damaged at byte 156 (a track cut off before its end): the 15 notes that could be read "
          "were measured" },
        { "CutInsideItsFirstNote", whole.substr (0, 25), "is damaged at byte 25 (a track cut off before its end)", 0,
          "" },
        { "RunningStatusWithoutStatus", midiFile ({ runningStatusFirst + midiNotes (4) + kEndOfTrack }, 1),
          "is damaged at byte 23 (a running status without a status byte before it)", 0, "" },
        { "DeltaTimeOfFiveBytes", midiFile ({ tooLongDelta + midiNotes (4) + kEndOfTrack }, 1),
          "is damaged at byte 22 (a delta time longer than four bytes)", 0, "" },
        { "DeltaTimeOfFiveBytesAfterNotes", midiFile ({ midiNotes (4) + tooLongDelta + kEndOfTrack }, 1), "", 4,
          "the MIDI file is damaged at byte 57 (a delta time longer than four bytes): the 4 notes that could be "
          "read were measured" },
        { "TrackMissing", midiFile ({ midiNotes (4) + kEndOfTrack }, 2), "", 4,
          "the MIDI file is damaged at byte 61 (a file that ends after 1 of its 2 tracks): the 4 notes that could "
          "be read were measured" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The false keeps the stream from copying the bytes, so the row has to outlive it.
        juce::MemoryInputStream stream (row.bytes.data(), row.bytes.size(), false);
        MidiTake take;
        juce::String problem;
        const bool read = readMidiTake (stream, 48000.0, take, problem);
        EXPECT_EQ (problem, juce::String (row.problem));
        // Damage after at least one note still counts as read and gives a warning; damage before
        // the first note is an error. A row therefore fills problem or damage, not both.
        EXPECT_EQ (read, std::string (row.problem).empty());
        EXPECT_EQ ((int)take.notes.size(), row.notes);
        EXPECT_EQ (take.damage, juce::String (row.damage));
    }
}
