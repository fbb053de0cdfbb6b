// Lossy takes run through the built tool: an MP3 that does not say where its audio starts is read
// about 23 ms late and must give no advice, and every lossy take must say that its coder moves the
// hits. Guards against a confident reading of a take that cannot be trusted, and against warnings
// on takes that are read right.
#include "MeasureToolRun.h"

#include <sndfile.h>

#include <cmath>

namespace
{
constexpr double kRateHz = 48000.0;
constexpr int kLateSamples = 288; // 6.00 ms
constexpr double kLateMs = kLateSamples * 1000.0 / kRateHz;

// 16 drum-like hits, one per beat at 120 bpm, each 6 ms late: a full-scale burst that decays in 4 ms.
juce::AudioBuffer<float> lateDrumHits()
{
    juce::AudioBuffer<float> audio (1, 18 * 24000);
    audio.clear();
    for (int beat = 1; beat <= 16; ++beat)
        for (int i = 0; i < 400; ++i)
            audio.setSample (0, beat * 24000 + kLateSamples + i, (i % 2 == 0 ? 0.8f : -0.8f) * std::exp (-i / 40.0f));
    return audio;
}

juce::File writeWithLibsndfile (const juce::String& name, int format, const juce::AudioBuffer<float>& audio)
{
    const auto file = scratchFolder().getChildFile (name);
    file.deleteFile();
    SF_INFO info {};
    info.samplerate = (int)kRateHz;
    info.channels = 1;
    info.format = format;
    auto* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    EXPECT_NE (out, nullptr) << sf_strerror (nullptr);
    if (out != nullptr)
    {
        sf_writef_float (out, audio.getReadPointer (0), audio.getNumSamples());
        sf_close (out);
    }
    return file;
}

// libsndfile writes its MP3 with lame's record of the delay in a first frame of its own, an MPEG-1
// frame of 144 × bitrate / rate bytes; without that frame the file is what sox or a pipe writes.
juce::MemoryBlock withoutFirstFrame (const juce::MemoryBlock& mp3)
{
    const auto* bytes = static_cast<const unsigned char*> (mp3.getData());
    static const int kBitratesKbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    const auto frameBytes = (size_t)(144 * kBitratesKbps[bytes[2] >> 4] * 1000 / (int)kRateHz + ((bytes[2] >> 1) & 1));
    EXPECT_EQ (std::string ((const char*)bytes + 21, 4), "Xing");
    return juce::MemoryBlock (bytes + frameBytes, mp3.getSize() - frameBytes);
}

// An ID3v2 tag of a title in front, as taggers add it.
juce::MemoryBlock withTagInFront (const juce::MemoryBlock& mp3)
{
    const std::string frame = std::string ("TIT2") + std::string ("\0\0\0\x06\0\0", 6) + std::string ("\0Take", 5);
    const auto padded = frame + std::string (1000, '\0');
    const auto size = (juce::uint32)padded.size();
    std::string tag = std::string ("ID3\x03\0\0", 6) + (char)((size >> 21) & 0x7f) + (char)((size >> 14) & 0x7f) +
                      (char)((size >> 7) & 0x7f) + (char)(size & 0x7f) + padded;
    juce::MemoryBlock result (tag.data(), tag.size());
    result.append (mp3.getData(), mp3.getSize());
    return result;
}
} // namespace

TEST (LossyTake, SaysWhatItsCoderDidAndGivesNoAdviceWithoutAStart)
{
    const auto audio = lateDrumHits();
    juce::WavAudioFormat wav;
    const auto wavFile = writeAudio (wav, "lossy-original.wav", audio, kRateHz, 24);
    const auto mp3File = writeWithLibsndfile ("with-record.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, audio);
    juce::MemoryBlock mp3;
    mp3File.loadFileAsData (mp3);
    const auto withoutRecord = withoutFirstFrame (mp3);

    struct Row
    {
        const char* name;
        juce::File file;
        std::vector<std::string> codes;
        bool advice;
        double lowestMs;
        double highestMs;
    };
    const double delayMs = 1105 * 1000.0 / kRateHz;
    const Row rows[] = {
        { "Wav", wavFile, {}, true, kLateMs - 0.01, kLateMs + 0.01 },
        { "Mp3WithItsRecord", mp3File, { "lossy" }, true, kLateMs - 3.0, kLateMs + 0.1 },
        { "Mp3WithItsRecordBehindATag",
          writeBytes ("tagged-with-record.mp3", withTagInFront (mp3)),
          { "lossy" },
          true,
          kLateMs - 3.0,
          kLateMs + 0.1 },
        { "Mp3WithoutARecord",
          writeBytes ("without-record.mp3", withoutRecord),
          { "mp3-start", "lossy" },
          false,
          kLateMs + delayMs - 3.0,
          kLateMs + delayMs + 0.1 },
        { "Mp3WithoutARecordBehindATag",
          writeBytes ("tagged-without-record.mp3", withTagInFront (withoutRecord)),
          { "mp3-start", "lossy" },
          false,
          kLateMs + delayMs - 3.0,
          kLateMs + delayMs + 0.1 },
        { "OggVorbis",
          writeWithLibsndfile ("lossy.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, audio),
          { "lossy" },
          true,
          kLateMs - 3.0,
          kLateMs + 0.1 },
        { "Opus",
          writeWithLibsndfile ("lossy.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, audio),
          { "lossy" },
          true,
          kLateMs - 3.0,
          kLateMs + 0.1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto parsed = runForJson ({ path (row.file), "--bpm", "120", "--detect", "audio" });
        EXPECT_EQ (warningCodes (parsed), row.codes) << juce::JSON::toString (parsed["warnings"]);
        EXPECT_EQ (parsed["advice"].isString(), row.advice) << juce::JSON::toString (parsed["advice"]);
        const auto reading = readingFrom (parsed["reading"]);
        EXPECT_EQ (reading.count, 16);
        EXPECT_GE (reading.meanOffsetMs, row.lowestMs);
        EXPECT_LE (reading.meanOffsetMs, row.highestMs);
    }

    // Notes alone beside the recording: its coder does not matter.
    std::vector<int> ticks;
    for (int beat = 1; beat <= 16; ++beat)
        ticks.push_back (beat * 1000 + 12);
    const auto notes = writeMidiTake ("beside-the-mp3.mid", 1000, { { 0, 120.0 } }, ticks);
    const auto parsed = runForJson ({ path (writeBytes ("midi-beside.mp3", withoutRecord)), "--midi", path (notes),
                                      "--bpm", "120", "--detect", "midi" });
    EXPECT_TRUE (warningCodes (parsed).empty()) << juce::JSON::toString (parsed["warnings"]);
    EXPECT_TRUE (parsed["advice"].isString());
}
