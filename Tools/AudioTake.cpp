/*
 * Opens the bytes of an audio file or stream through libsndfile and hands the sound out as blocks
 * of float samples, one row per channel. Opening checks the header, format, channels, rate and
 * length in turn and decodes a first run of frames; a refusal gives no take and a text that says
 * why. Reading hands out that first run before it decodes more, so no frame is lost or given
 * twice. All state sits in one Reader, which owns the bytes, the libsndfile handle and the
 * interleaved buffer. A last function looks through a decoded buffer for samples that are infinite
 * or not a number.
 */
#include "AudioTake.h"

#include "GRTHProcessor.h"
#include "MeasureOptions.h"
#include "Mp3GaplessRecord.h"
#include "TakeHeader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Frames read from libsndfile at a time: the first at opening, so that a header without audio is
// refused before anything is measured; then in runs longer than a block, since each call costs.
constexpr int kFramesPerRead = 8192;

// An empty name means that the encoding is not accepted, and opening refuses the take on it. Ogg
// is therefore named only for Vorbis and Opus, and MPEG only for layer III.
juce::String formatNameOf (int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
            return "WAV";
        case SF_FORMAT_RF64:
            return "RF64";
        case SF_FORMAT_W64:
            return "W64";
        case SF_FORMAT_AIFF:
            return "AIFF";
        case SF_FORMAT_FLAC:
            return "FLAC";
        case SF_FORMAT_CAF:
            return "CAF";
        case SF_FORMAT_OGG:
            if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS)
                return "Ogg Vorbis";
            if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS)
                return "Opus";
            return {};
        case SF_FORMAT_MPEG:
            return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III ? juce::String ("MP3") : juce::String();
        case SF_FORMAT_AU:
            return "AU";
        default:
        {
            // The other formats libsndfile reads, by its own name: "VOC (Creative Labs)".
            SF_FORMAT_INFO major { format & SF_FORMAT_TYPEMASK, nullptr, nullptr };
            if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &major, sizeof (major)) != 0 || major.name == nullptr)
                return {};
            return juce::String::fromUTF8 (major.name);
        }
    }
}

// libmpg123 prints its warnings on standard error, in among what scripts read of the tool's own:
// while libsndfile decodes MP3, standard error goes into a pipe, read afterwards for what it says
// about the take.
class CaughtStandardError
{
public:
    CaughtStandardError()
    {
        // Nothing reads the pipe while the library writes, so both ends are non-blocking: a full
        // pipe loses text instead of hanging the decoder, and reading an empty one returns at
        // once. If no pipe can be made, both ends stay -1 and standard error is left alone.
        if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
            ends[0] = ends[1] = -1;
    }
    ~CaughtStandardError()
    {
        for (const int end : ends)
            if (end >= 0)
                ::close (end);
    }
    CaughtStandardError (const CaughtStandardError&) = delete;
    CaughtStandardError& operator= (const CaughtStandardError&) = delete;

    // Redirects standard error for as long as it lives; a null pointer makes it do nothing, which
    // is how formats other than MP3 pass through the same code. The descriptor belongs to the
    // whole process, so keep the scope tight: text from other threads lands in the pipe too.
    class During
    {
    public:
        explicit During (CaughtStandardError* toCatch) : caught (toCatch)
        {
            if (caught == nullptr || caught->ends[1] < 0)
                return;
            // Text buffered before this point belongs on the real standard error and must leave
            // before the swap. The destructor flushes for the opposite reason: what was buffered
            // during the swap must still go into the pipe.
            std::fflush (stderr);
            saved = ::fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
            if (saved >= 0)
                ::dup2 (caught->ends[1], STDERR_FILENO);
        }
        ~During()
        {
            // A negative value means that nothing was redirected, so there is nothing to restore
            // or to read.
            if (saved < 0)
                return;
            std::fflush (stderr);
            ::dup2 (saved, STDERR_FILENO);
            ::close (saved);
            caught->drain();
        }
        During (const During&) = delete;
        During& operator= (const During&) = delete;

    private:
        CaughtStandardError* caught;
        int saved = -1;
    };

    // Searches everything caught so far, from opening and from each later read, since the text is
    // added to and not cleared.
    bool said (const char* words) const { return text.find (words) != std::string::npos; }

private:
    void drain()
    {
        // Reading goes on past this limit so that the pipe is emptied for the next use, but the
        // text is dropped. The check comes before the append, so the text can exceed the limit by
        // less than one chunk.
        constexpr size_t kMostKept = 1 << 16;
        char chunk[4096];
        for (ssize_t got; (got = ::read (ends[0], chunk, sizeof (chunk))) > 0;)
            if (text.size() < kMostKept)
                text.append (chunk, (size_t)got);
    }

    int ends[2] = { -1, -1 };
    std::string text;
};

juce::String secondsText (juce::int64 frames, double sampleRateHz)
{
    return juce::String ((double)frames / sampleRateHz, 3) + " s";
}
} // namespace

struct AudioTake::Reader
{
    std::unique_ptr<TakeBytes> bytes;
    SNDFILE* file = nullptr;
    SF_INFO info {};
    juce::String formatName;
    bool mp3WithoutGaplessRecord = false;
    // Stays at -1 when no length was claimed, which differs from a claim of 0.
    juce::int64 claimedFrames = -1;
    juce::int64 framesRead = 0;
    std::vector<float> interleaved;
    // The first block, read at opening and handed out first.
    int pendingFrames = 0;
    int pendingOffset = 0;
    std::unique_ptr<CaughtStandardError> libraryChatter; // while MP3 is decoded
    TakeHeader header;
    // Frames decoded so far, after trimming to the bytes present. It runs ahead of framesRead,
    // which counts only what readNext has handed out.
    juce::int64 framesDecoded = 0;

    // Frames of the blocks the bytes reach, counted as libsndfile counts them in a file.
    int framesTheBytesReach (int decoded) const
    {
        const auto length = bytes->getSourceLength();
        if (header.framesPerBlock <= 1 || length < 0)
            return decoded;
        // A negative audioEnd means that the header sets no end. Say a block is 1000 bytes and
        // 2000 frames, and 2500 bytes follow audioStart: 2500 / 1000 gives 2 blocks, or 4000
        // frames. If a cut block counts, 3499 / 1000 gives 3 blocks, or 6000. Frames already
        // decoded are taken off, so after 4000 of 4000 the next call yields 0.
        const auto end = header.audioEnd >= 0 ? std::min (length, header.audioEnd) : length;
        const auto cutBlock = header.cutBlockCounts ? header.bytesPerBlock - 1 : 0;
        const auto blocks = (std::max<juce::int64> (0, end - header.audioStart) + cutBlock) / header.bytesPerBlock;
        return (int)std::clamp<juce::int64> (blocks * header.framesPerBlock - framesDecoded, 0, decoded);
    }

    ~Reader()
    {
        // The handle is closed here, in the destructor's body, while the bytes that its callbacks
        // read from still exist; members are destroyed only afterwards.
        if (file != nullptr)
            sf_close (file);
    }

    // Overwrites the buffer from its start, so the pending frames must be used up first. It calls
    // libsndfile until the request is filled or a call yields nothing, then returns the trimmed
    // count; 0 means the end or a failed read.
    int readInterleaved (int frames)
    {
        interleaved.resize ((size_t)frames * (size_t)info.channels);
        const CaughtStandardError::During chatter (libraryChatter.get());
        int done = 0;
        while (done < frames)
        {
            const auto got =
                (int)sf_readf_float (file, interleaved.data() + (size_t)done * (size_t)info.channels, frames - done);
            if (got <= 0)
                break;
            done += got;
        }
        done = framesTheBytesReach (done);
        framesDecoded += done;
        return done;
    }
};

std::unique_ptr<AudioTake> AudioTake::open (std::unique_ptr<TakeBytes> bytes, juce::String& problem)
{
    if (bytes == nullptr)
    {
        problem = "cannot be read";
        return {};
    }

    const auto header = inspectTakeHeader (*bytes);
    if (header.problem.isNotEmpty())
    {
        problem = header.problem;
        return {};
    }

    auto reader = std::make_unique<Reader>();
    // The gapless record is looked for here, while this function still holds the bytes and before
    // libsndfile starts to read them.
    reader->mp3WithoutGaplessRecord = header.formatName == "MP3" && !hasMp3GaplessRecord (*bytes);
    reader->header = header;
    if (header.formatName == "MP3")
        reader->libraryChatter = std::make_unique<CaughtStandardError>();
    {
        const CaughtStandardError::During chatter (reader->libraryChatter.get());
        // libsndfile keeps this raw pointer for its callbacks. Moving the unique_ptr into the
        // reader afterwards leaves the object at the same address, so the pointer stays valid.
        reader->file = sf_open_virtual (&TakeBytes::callbacks(), SFM_READ, &reader->info, bytes.get());
    }
    reader->bytes = std::move (bytes);
    if (reader->file == nullptr)
    {
        // A failed read is reported first, since it can make a sound file look damaged. With no
        // handle to ask, sf_strerror takes null and tells why the last open failed.
        const auto readError = reader->bytes->getReadError();
        if (readError.isNotEmpty())
            problem = "cannot be read (" + readError + ")";
        else if (header.unknownToTheTool)
            problem = juce::String ("is not an audio file; ") + kReadableFormatsText;
        else
            problem =
                "is a damaged " + header.formatName + " file (" + juce::String::fromUTF8 (sf_strerror (nullptr)) + ")";
        return {};
    }

    const auto& info = reader->info;
    // A WAV or RF64 file is shown to libsndfile as a plain WAV file.
    reader->formatName = header.formatName == "RF64" ? header.formatName : formatNameOf (info.format);
    if (reader->formatName.isEmpty())
    {
        problem = juce::String ("holds audio in an encoding that is not read; ") + kReadableFormatsText;
        return {};
    }
    if (info.channels < 1)
    {
        problem = "has no channels";
        return {};
    }
    if (info.channels > kMostChannels)
    {
        problem = "has too many channels (" + juce::String (info.channels) + ")";
        return {};
    }
    const auto rate = (double)info.samplerate;
    if (!(rate >= kLowestSampleRateHz && rate <= GRTHProcessor::kHighestSampleRateHz))
    {
        problem = "has a sample rate of " + juce::String (info.samplerate) + " Hz; " +
                  juce::String (kLowestSampleRateHz, 0) + " to " +
                  juce::String (GRTHProcessor::kHighestSampleRateHz, 0) + " Hz are read";
        return {};
    }

    const bool knownLength = reader->bytes->canSeek();
    // A length found in the header goes first. For FLAC, libsndfile's count serves as the claim,
    // unless it is SF_COUNT_MAX, which stands for an unknown length.
    if (header.claimedFrames >= 0)
        reader->claimedFrames = header.claimedFrames;
    else if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && info.frames < SF_COUNT_MAX)
        reader->claimedFrames = info.frames;

    // What a file holds is known before it is read; a stream, and a file whose length libsndfile
    // could not find (an Ogg file cut short), is stopped when it gets there.
    if (knownLength && info.frames < SF_COUNT_MAX && (double)info.frames / rate > kLongestTakeSeconds)
    {
        // The 6 hours are written out in this text, so it must change together with
        // kLongestTakeSeconds.
        problem = "lasts longer than 6 hours";
        return {};
    }

    // This must come before the search of the caught text, which is filled only when a redirection
    // ends. It also shows whether any audio can be decoded at all.
    reader->pendingFrames = reader->readInterleaved (kFramesPerRead);
    // The frame count of an MP3 file's Xing header, which libmpg123 finds more than the file holds.
    if (reader->libraryChatter != nullptr && reader->libraryChatter->said ("Xing stream size off") &&
        info.frames < SF_COUNT_MAX)
        reader->claimedFrames = info.frames;
    if (reader->pendingFrames == 0)
    {
        const auto readError = reader->bytes->getReadError();
        if (readError.isNotEmpty())
            problem = "cannot be read (" + readError + ")";
        else if (reader->claimedFrames > 0)
            problem = "holds no audio, though its header claims " + secondsText (reader->claimedFrames, rate);
        else
            problem = "has no audio data";
        return {};
    }

    return std::unique_ptr<AudioTake> (new AudioTake (std::move (reader)));
}

AudioTake::AudioTake (std::unique_ptr<Reader> opened) : reader (std::move (opened)) {}
AudioTake::~AudioTake() = default;

int AudioTake::getNumChannels() const
{
    return reader->info.channels;
}
double AudioTake::getSampleRateHz() const
{
    return (double)reader->info.samplerate;
}
juce::String AudioTake::getFormatName() const
{
    return reader->formatName;
}
bool AudioTake::isMp3WithoutGaplessRecord() const
{
    return reader->mp3WithoutGaplessRecord;
}
juce::int64 AudioTake::getClaimedLengthInSamples() const
{
    return reader->claimedFrames;
}
juce::int64 AudioTake::getSamplesRead() const
{
    return reader->framesRead;
}
// readNext returns a short count both at the end of the take and after a failed read; this text
// tells the two apart.
juce::String AudioTake::getReadError() const
{
    return reader->bytes->getReadError();
}
// Only Ogg is examined; for other formats the answer is false, whatever state their end is in.
bool AudioTake::endsCutShort() const
{
    const bool isOgg = (reader->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
    return isOgg && !oggEndsWhole (*reader->bytes);
}

// Fills the destination from its first sample and returns fewer than numSamples only when no more
// can be decoded. The destination needs room for numSamples in every channel of the take.
int AudioTake::readNext (juce::AudioBuffer<float>& destination, int numSamples)
{
    const int channels = reader->info.channels;
    int done = 0;
    while (done < numSamples)
    {
        if (reader->pendingFrames == 0)
        {
            reader->pendingOffset = 0;
            // Small requests still decode 8192 frames, so blocks of 512 cost one decoding run in
            // 16 calls. With 5000 a call, the first leaves 3192 pending; the second takes those,
            // decodes 8192 more, uses 1808 and leaves 6384.
            reader->pendingFrames = reader->readInterleaved (std::max (numSamples - done, kFramesPerRead));
            if (reader->pendingFrames == 0)
                break;
        }
        const auto available = std::min (reader->pendingFrames, numSamples - done);

        // Samples lie frame by frame: in stereo, frame 3 of channel 1 is at index 3 * 2 + 1 = 7,
        // counted from the first pending frame.
        const auto* source = reader->interleaved.data() + (size_t)reader->pendingOffset * (size_t)channels;
        for (int channel = 0; channel < channels; ++channel)
        {
            auto* out = destination.getWritePointer (channel, done);
            for (int i = 0; i < available; ++i)
                out[i] = source[(size_t)i * (size_t)channels + (size_t)channel];
        }
        reader->pendingOffset += available;
        reader->pendingFrames -= available;
        done += available;
    }
    reader->framesRead += done;
    return done;
}

// Returns the index and channel of the earliest bad sample, or -1 for both. With one at 40 in
// channel 0 and one at 12 in channel 1 the result is 12 and 1; at equal indices the lower channel
// wins.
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
        // A sum that has become not-a-number stays so and is unequal to zero. This relies on
        // strict IEEE arithmetic; a build with fast-math options may drop the multiplication and
        // with it the check.
        if (probe == 0.0f)
            continue;
        // Looks only at samples before the earliest one found so far, as a later one could not
        // change the result.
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
