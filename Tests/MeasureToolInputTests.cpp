// Runs the built gridtruth-measure on input a user gets wrong, or that other programs hand it: every
// such input gets one line on standard error naming the problem and exit status 1, never a crash, a
// hang, or a reading made up from nothing.
#include "MeasureToolRun.h"

#include <sndfile.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A float WAV whose header announces 2000 channels: one frame is larger than JUCE's read buffer.
juce::File writeWavWithHugeFrames()
{
    // One frame is 2000 channels of 4 bytes, 8000 bytes, and the data chunk holds exactly that one
    // frame.
    constexpr int channels = 2000;
    constexpr int frameBytes = channels * 4;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts everything after itself: 4 for "WAVE", 8 + 16 for the format chunk, 8
    // for the data header and 8000 for the frame, 8036 in all. It has to follow any change to the
    // chunks below, or the file would be wrong in a second way and might be refused for that
    // instead.
    out.writeInt (4 + 8 + 16 + 8 + frameBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // Format tag 3 is IEEE float. MemoryOutputStream writes these numbers low byte first, as RIFF
    // wants them.
    out.writeShort (3);
    out.writeShort ((short)channels);
    out.writeInt (48000);
    out.writeInt (48000 * frameBytes);
    // The block size field is a signed 16-bit number here, so frameBytes has to stay at or below
    // 32767; 8000 fits.
    out.writeShort ((short)frameBytes);
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (frameBytes);
    out.writeRepeatedByte (0, frameBytes);
    return writeBytes ("huge-frames.wav", out.getMemoryBlock());
}

// A standard MIDI header whose time division is 0 ticks per quarter note.
juce::File writeMidiWithoutTimeDivision()
{
    juce::MemoryOutputStream out;
    out.write ("MThd", 4);
    // MIDI files keep their numbers high byte first, hence the BigEndian calls. The header's 6
    // bytes are format 0, one track and the time division.
    out.writeIntBigEndian (6);
    out.writeShortBigEndian (0);
    out.writeShortBigEndian (1);
    out.writeShortBigEndian (0);
    out.write ("MTrk", 4);
    // A snare note-on (0x99 is channel 10, note 38, velocity 100) at tick 0, then the end-of-track
    // event. The track is well formed, so the zero division is the only thing to complain about.
    const unsigned char track[] = { 0x00, 0x99, 38, 100, 0x00, 0xff, 0x2f, 0x00 };
    out.writeIntBigEndian ((int)sizeof (track));
    out.write (track, sizeof (track));
    return writeBytes ("no-time-division.mid", out.getMemoryBlock());
}

// A MIDI-only take of 40 bytes: at one tick per quarter note and the slowest tempo, its one note
// lies 142 years after the start.
juce::File writeFarOutMidi()
{
    // The division is 1 tick per quarter note, and ff 51 sets the tempo to 0xffffff microseconds,
    // 16.777215 s a quarter. The delta bytes 8f ff ff 7f carry seven bits each and give 33554431
    // ticks, about 563 million seconds at that tempo. At 120 bpm a tick is 0.5 s, which still puts
    // the note 16.8 million seconds in, so both rows that use this file pass the 6-hour limit.
    const unsigned char bytes[] = { 'M',  'T',  'h',  'd',  0,    0,    0,  6,   0,    0,    0,    1,   0,    1,
                                    'M',  'T',  'r',  'k',  0,    0,    0,  18,  0x00, 0xff, 0x51, 3,   0xff, 0xff,
                                    0xff, 0x8f, 0xff, 0xff, 0x7f, 0x99, 38, 100, 0x00, 0xff, 0x2f, 0x00 };
    // 14 bytes of header chunk, 8 of track header and 18 of track. The 18 is also written by hand
    // in the track header, so an event added or removed has to change both.
    static_assert (sizeof (bytes) == 40);
    return writeBytes ("far-out.mid", juce::MemoryBlock (bytes, sizeof (bytes)));
}

// Nine seconds of 16-bit mono noise, the body of a data chunk.
std::string nineSecondsOfAudio()
{
    // The fixed seed gives the same bytes in each run.
    juce::Random random (3);
    std::string audio;
    for (int i = 0; i < 9 * 8000; ++i)
    {
        // Values run from -10000 to 9999. The cast to unsigned keeps the two's complement bits, so
        // -2 becomes 0xfffe and is stored as fe ff, low byte first. 9 x 8000 samples make 144000
        // bytes, an even count that needs no RIFF padding byte.
        const auto value = (juce::uint16) (random.nextInt (20000) - 10000);
        audio += (char)(value & 0xff);
        audio += (char)(value >> 8);
    }
    return audio;
}

// Strokes 5 ms after beats 1 to 8 at 120 bpm over quiet noise, mono at 48 kHz, as libsndfile writes
// the format.
juce::File writeFiveMsLateTake (const juce::String& name, int format)
{
    const auto file = scratchFolder().getChildFile (name);
    file.deleteFile();
    juce::Random random (11);
    // 216000 samples, 4.5 s. The noise stays within 0.01 of zero. Each burst below replaces 480
    // samples of it, starts at 0.5 and has decayed to about 0.009 at its end (e to the power -4),
    // so it sinks back into the noise without a step. Nothing checks the index: a click has to lie
    // at least 480 samples before the end.
    std::vector<float> samples (4 * 48000 + 24000);
    for (auto& sample : samples)
        sample = random.nextFloat() * 0.02f - 0.01f;
    // A decaying burst, which ADPCM follows as it cannot follow a single sample.
    for (const auto click : fiveMsLateSamplesAt48k())
        for (int i = 0; i < 480; ++i)
            samples[(size_t)(click + i)] = (i % 2 == 0 ? 0.5f : -0.5f) * std::exp (-(float)i / 120.0f);
    // For writing, libsndfile takes the rate, channel count and format from this struct; the rest
    // starts at zero.
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = format;
    auto* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    // EXPECT and not ASSERT: GoogleTest's fatal checks return without a value, which does not
    // compile in a function that returns a file. The null test below therefore guards the writes
    // itself.
    EXPECT_NE (out, nullptr) << sf_strerror (nullptr);
    if (out != nullptr)
    {
        // The count is in frames, which equals the number of samples only because the take is
        // mono.
        sf_writef_float (out, samples.data(), (sf_count_t)samples.size());
        // Closing writes out what the encoder still holds and completes the header, so the file is
        // whole only after this call.
        sf_close (out);
    }
    return file;
}

// Puts one bad value into an otherwise ordinary two-channel take. The test that uses it expects
// the tool to name this exact place, so the position here and the message there have to change
// together.
juce::File writeFloatTakeWith (const juce::String& name, float badValue)
{
    auto audio = clickAudio (2, 0, 48000, { 12000 });
    // Channel index 1 is the second channel, and sample 24240 at 48000 Hz lies at 0.505 s.
    audio.setSample (1, 24240, badValue);
    juce::WavAudioFormat wav;
    // JUCE writes 32-bit WAV as floating point, which can hold an infinity or a NaN; an integer
    // format would lose the bad value on the way to disk.
    return writeAudio (wav, name, audio, 48000.0, 32);
}
} // namespace

// Makes one broken file for each kind of damage, then runs the tool once for each row of a table
// and holds every run to the same contract: status 1, nothing on standard output, and a single
// line on standard error that contains the row's text.
TEST (MeasureTool, BadInputGivesOneErrorLineAndFails)
{
    // The intact take behind the rows whose mistake lies in the options, so that the file gives
    // the tool no other reason to refuse.
    const auto wav = path (writeClickTake ("bad-input.wav", 16, 1, 0, 48000.0, 4800, {}));
    const auto folder = path (scratchFolder());
    const auto missing = path (scratchFolder().getChildFile ("missing.wav"));
    const auto textFile = path (writeBytes ("text.wav", juce::MemoryBlock ("just some text", 14)));
    const auto lowRate = path (writeClickTake ("low-rate.wav", 16, 1, 0, 4000.0, 4000, {}));
    // Plain PCM (tag 1), mono, 8000 Hz, 16 bits: the format chunk shared by the files whose fault
    // lies in a later chunk.
    const auto fmt16 = formatChunkBody (1, 1, 8000, 16);
    const auto audio = nineSecondsOfAudio();
    const auto onlyFormat = path (writeWav ("only-format.wav", riffChunk ("fmt ", fmt16)));
    // A stray zero byte after the format chunk. Its 16-byte body is even and needs no padding, so
    // a reader that follows the chunk sizes looks for the next header one byte early and does not
    // meet "data" there. The byte is built with std::string (1, '\0') because a "\0" literal would
    // convert to an empty string.
    const auto chainOffByOne = path (writeWav (
        "chain-off-by-one.wav", riffChunk ("fmt ", fmt16) + std::string (1, '\0') + riffChunk ("data", audio)));
    // Puts the same PCM noise under another format tag, so the header promises an encoding that
    // the bytes do not follow.
    const auto encoded = [&] (const char* name, int tag, int bits)
    {
        return path (
            writeWav (name, riffChunk ("fmt ", formatChunkBody (tag, 1, 8000, bits)) + riffChunk ("data", audio)));
    };
    // Tag 2 is Microsoft ADPCM, with 4 bits a sample.
    const auto adpcm = encoded ("adpcm.wav", 2, 4);
    // A 10-byte ID3v2.4 header that announces an empty tag, then 11 bytes of text where the first
    // MP3 frame should be. The length is passed because the zero bytes would end a C string early.
    const auto mp3 = path (writeBytes ("take.mp3", juce::MemoryBlock ("ID3\x04\0\0\0\0\0\0 and frames", 21)));
    // The 16-byte identifier that opens a Wave64 file, with nothing after it, not even the file
    // size.
    const unsigned char w64Header[] = { 'r',  'i',  'f',  'f',  0x2e, 0x91, 0xcf, 0x11,
                                        0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0,    0 };
    const auto w64 = path (writeBytes ("take.w64", juce::MemoryBlock (w64Header, sizeof (w64Header))));
    const auto farOut = path (writeFarOutMidi());
    const auto notMidi = path (writeBytes ("not-midi.mid", juce::MemoryBlock ("MThd but nothing more", 21)));
    const auto noDivision = path (writeMidiWithoutTimeDivision());
    const auto hugeFrames = path (writeWavWithHugeFrames());
    // The data header claims 0x0680 = 1664 bytes, low byte first, and none follow. At 2 bytes a
    // sample that is 832 samples, or 0.104 s at 8000 Hz, the figure the row below expects in the
    // message.
    const auto headerOnly =
        path (writeWav ("header-only.wav", riffChunk ("fmt ", fmt16) + std::string ("data\x80\x06\0\0", 8)));

    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        // A fragment that has to occur somewhere in the error line, not the whole line; rows may
        // stop before the part that varies.
        const char* problem;
    };
    // Many values sit just past a limit (65537, 768001, 1000) or are ones a lenient number parser
    // would let through: "nan", "inf", "0x78" (120 in hexadecimal), "120bpm", and 99999999999,
    // which overflows a 32-bit int. "-120" has to be taken as a value and judged by its range,
    // while "--json" after --bpm means the value is missing. Several rows pair a bad option with
    // the MIDI file that has no time division: they expect the option to be named, so options have
    // to be judged before that file's contents.
    const Row rows[] = {
        { "MissingFile", { missing, "--bpm", "120" }, "file not found" },
        { "Folder", { folder, "--bpm", "120" }, "is a folder" },
        { "NotAudio",
          { textFile, "--bpm", "120" },
          "is not an audio file; WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Opus, MP3, CAF, AU and libsndfile's other "
          "formats are read" },
        { "OnlyAFormatChunk", { onlyFormat, "--bpm", "120" }, "has no audio data" },
        { "ChunkChainOffByOne", { chainOffByOne, "--bpm", "120" }, "has no audio data" },
        { "AdpcmWavWithoutItsBlocks", { adpcm, "--bpm", "120" }, "is a damaged WAV file" },
        { "Mp3WithoutFrames", { mp3, "--bpm", "120" }, "is a damaged MP3 file" },
        { "Wave64HeaderOnly", { w64, "--bpm", "120" }, "is a damaged W64 file" },
        { "WavHeaderOnly", { headerOnly, "--bpm", "120" }, "holds no audio, though its header claims 0.104 s" },
        { "MidiGivenAsRecording", { farOut, "--bpm", "120" }, "is a MIDI file (give it with --midi)" },
        { "RateBelowAnyInterface", { lowRate, "--bpm", "120" }, "has a sample rate of 4000 Hz" },
        { "NoteHundredsOfYearsOut", { "--midi", farOut, "--bpm", "120" }, "has notes more than 6 hours into the take" },
        { "NoteFarOutAtTheFilesTempo", { "--midi", farOut }, "has notes more than 6 hours into the take" },
        { "FramesTooLargeToRead", { hugeFrames, "--bpm", "120" }, "too many channels" },
        { "MissingMidiFile", { "--midi", missing, "--bpm", "120" }, "file not found" },
        { "MidiThatDoesNotParse", { wav, "--midi", notMidi, "--bpm", "120" }, "is not a standard MIDI file" },
        { "WavGivenAsMidi", { "--midi", wav, "--bpm", "120" }, "is not a standard MIDI file" },
        { "MidiWithoutTimeDivision", { "--midi", noDivision, "--bpm", "120" }, "no usable time division" },
        { "NoTake", { "--bpm", "120" }, "no take given" },
        { "NoTempo", { wav }, "--bpm is required" },
        { "TempoZero", { wav, "--bpm", "0" }, "--bpm must be a number from 1 to 999" },
        { "TempoNegative", { wav, "--bpm", "-120" }, "--bpm must be a number from 1 to 999" },
        { "TempoNotANumber", { wav, "--bpm", "nan" }, "--bpm must be a number from 1 to 999" },
        { "TempoWithText", { wav, "--bpm", "120bpm" }, "--bpm must be a number from 1 to 999" },
        { "UnknownGrid", { wav, "--bpm", "120", "--grid", "1/3" }, "unknown grid \"1/3\"" },
        { "UnknownDetection", { wav, "--bpm", "120", "--detect", "drums" }, "unknown detection mode" },
        { "UnknownUsage", { wav, "--bpm", "120", "--usage", "live" }, "unknown usage" },
        { "BlockZero",
          { wav, "--bpm", "120", "--block", "0" },
          "--block must be a whole number of samples from 1 to 65536" },
        { "BlockNegative",
          { wav, "--bpm", "120", "--block", "-512" },
          "--block must be a whole number of samples from 1 to 65536" },
        { "BlockFraction",
          { wav, "--bpm", "120", "--block", "1.5" },
          "--block must be a whole number of samples from 1 to 65536" },
        { "BlockBeyondInt",
          { wav, "--bpm", "120", "--block", "99999999999" },
          "--block must be a whole number of samples from 1 to 65536" },
        { "ThresholdTooLow",
          { wav, "--bpm", "120", "--threshold", "0.005" },
          "--threshold must be a number from 0.01 to 1" },
        { "ThresholdTooHigh",
          { wav, "--bpm", "120", "--threshold", "1.5" },
          "--threshold must be a number from 0.01 to 1" },
        { "StartPpqNotANumber",
          { wav, "--bpm", "120", "--start-ppq", "one" },
          "--start-ppq must be a number from -1000000 to 1000000" },
        { "SampleRateZero",
          { "--midi", noDivision, "--bpm", "120", "--sample-rate", "0" },
          "--sample-rate must be a number from 8000 to 768000" },
        { "SampleRateWithWav", { wav, "--bpm", "120", "--sample-rate", "44100" }, "--sample-rate is only for" },
        { "UnknownOption", { wav, "--bpm", "120", "--latency", "5" }, "unknown option --latency (see --help)" },
        { "MissingValueAtTheEnd", { wav, "--bpm", "120", "--grid" }, "--grid needs a value" },
        { "OptionInPlaceOfAValue", { wav, "--bpm", "--json" }, "--bpm needs a value" },
        { "TwoWavFiles", { wav, wav, "--bpm", "120" }, "more than one recording given" },
        { "SampleRateEight", { "--midi", noDivision, "--bpm", "120", "--sample-rate", "8" }, "--sample-rate must be" },
        { "SampleRateTiny",
          { "--midi", noDivision, "--bpm", "120", "--sample-rate", "0.001" },
          "--sample-rate must be" },
        { "SampleRateAboveAnyInterface",
          { "--midi", noDivision, "--bpm", "120", "--sample-rate", "768001" },
          "--sample-rate must be" },
        { "StartPpqFarAway", { wav, "--bpm", "120", "--start-ppq", "1e15" }, "--start-ppq must be a number from" },
        { "TempoInHexadecimal", { wav, "--bpm", "0x78" }, "--bpm must be a number from 1 to 999, not \"0x78\"" },
        { "TempoTooFast", { wav, "--bpm", "1000" }, "--bpm must be a number from 1 to 999" },
        { "TempoInfinite", { wav, "--bpm", "inf" }, "--bpm must be a number from 1 to 999" },
        { "TempoAfterEquals", { wav, "--bpm=0x78" }, "--bpm must be a number from 1 to 999" },
        { "BlockTooLarge", { wav, "--bpm", "120", "--block", "65537" }, "--block must be a whole number" },
        { "OptionTwice", { wav, "--bpm", "120", "--grid", "1/8", "--grid", "1/4" }, "--grid is given more than once" },
        { "OptionTwiceOneWithEquals", { wav, "--bpm=120", "--bpm", "120" }, "--bpm is given more than once" },
        { "FlagWithAValue", { wav, "--bpm", "120", "--json=yes" }, "--json takes no value" },
        { "UnknownOptionWithEquals", { wav, "--bpm", "120", "--latency=5" }, "unknown option --latency" },
        { "CsvAndJson", { wav, "--bpm", "120", "--hits", "--csv", "--json" }, "--json and --csv cannot be combined" },
        { "AudioFromNotesAlone",
          { "--midi", noDivision, "--bpm", "120", "--detect", "audio" },
          "--detect audio conflicts" },
        { "NotesFromARecordingAlone", { wav, "--bpm", "120", "--detect", "midi" }, "--detect midi conflicts" },
        { "PlotToStandardOutput", { wav, "--bpm", "120", "--plot", "-" }, "--plot needs the name of a PNG file" },
    };

    for (const auto& row : rows)
    {
        // Names the row in each failure message, since all rows share the checks below.
        SCOPED_TRACE (row.name);
        const auto run = runMeasureTool (row.args);
        EXPECT_FALSE (run.crashed);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.out, "");
        // rfind with position 0 can match only at the very start, so this is a "begins with" test.
        EXPECT_EQ (run.err.rfind ("gridtruth-measure: ", 0), 0u) << run.err;
        EXPECT_NE (run.err.find (row.problem), std::string::npos) << run.err;
        // Has to come before the next check: on an empty string find gives npos and size() - 1
        // wraps round to the same number, so the two would compare equal and pass.
        ASSERT_FALSE (run.err.empty());
        // The first newline is also the last character, which means exactly one line, properly
        // ended.
        EXPECT_EQ (run.err.find ('\n'), run.err.size() - 1) << run.err;
    }
}

TEST (MeasureTool, OptionsAsOtherToolsWriteThem)
{
    const auto midi = path (writeFiveMsLateMidi());
    const auto plain = measure ({ "--midi", midi, "--bpm", "120", "--grid", "1/8" });
    // A fatal check, because the spellings below are only compared with this reading; if it were
    // empty, runs that all measured nothing would agree with it.
    ASSERT_EQ (plain.count, 8);

    // The same three options with "=" or a space, in another order, and with the tempo as 120.0
    // and 1.2e2, all meaning 120.
    const std::vector<std::string> spellings[] = {
        { "--midi=" + midi, "--bpm=120", "--grid=1/8" },
        { "--bpm", "120.0", "--grid=1/8", "--midi", midi },
        { "--bpm", "1.2e2", "--grid", "1/8", "--midi", midi },
    };
    for (const auto& args : spellings)
        EXPECT_TRUE (measure (args) == plain) << args[0];

    // After "--" a take may begin with "-".
    const auto dashed = scratchFolder().getChildFile ("-dashed.wav");
    writeClickTake ("-dashed.wav", 16, 1, 0, 48000.0, 4 * 48000 + 24000, fiveMsLateSamplesAt48k());
    const auto folder = scratchFolder().getFullPathName().toStdString();
    // The shell first enters the folder, because a full path would begin with "/" and never test
    // the dash. The word after the script becomes $0 (the tool) and the next $1 (the folder). The
    // tool's own path has to be absolute, or it would not be found after the cd.
    const auto run = runProgram (
        { "/bin/sh", "-c", "cd \"$1\" && \"$0\" --bpm 120 --json -- -dashed.wav", GRIDTRUTH_MEASURE_TOOL, folder });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ ((int)juce::JSON::parse (juce::String (run.out))["reading"]["measurementCount"], 8) << run.out;
}

// A take from another program: standard input, a pipe, a FIFO or a process substitution.
TEST (MeasureTool, TakesFromPipesReadLikeFiles)
{
    const auto example = examplePath ("example-take.wav");
    const auto fromFile = measure ({ example, "--bpm", "120" });
    // Only a name so far: the script that uses it removes any leftover and makes the FIFO itself.
    const auto fifo = path (scratchFolder().getChildFile ("take.fifo"));

    // In each line $0 is the tool, $1 the example take and $2 the FIFO. The FIFO's writer runs in
    // the background because opening a FIFO for writing waits for a reader; in the foreground the
    // tool would never start. The last line reads a pipe for CSV first and goes on to the JSON run
    // only if that succeeded.
    const char* const lines[] = {
        "cat \"$1\" | \"$0\" - --bpm 120 --json",
        "cat \"$1\" | \"$0\" /dev/stdin --bpm 120 --json",
        "\"$0\" <(cat \"$1\") --bpm 120 --json",
        "rm -f \"$2\" && mkfifo \"$2\" && (cat \"$1\" > \"$2\" &) && \"$0\" \"$2\" --bpm 120 --json",
        "cat \"$1\" | \"$0\" - --bpm 120 --hits --csv >/dev/null && cat \"$1\" | \"$0\" - --bpm 120 --json",
    };
    for (const auto* line : lines)
    {
        SCOPED_TRACE (line);
        // bash rather than sh, since <( ) is not part of the standard shell language.
        const auto run = runProgram ({ "/bin/bash", "-c", line, GRIDTRUTH_MEASURE_TOOL, example, fifo });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        const auto parsed = juce::JSON::parse (juce::String (run.out));
        // A pipe has to give the very reading that the same bytes gave as a file, not merely a
        // plausible one.
        EXPECT_TRUE (readingFrom (parsed["reading"]) == fromFile) << run.out;
    }

    const auto notWav = runProgram ({ "/bin/bash", "-c", "echo hello | \"$0\" - --bpm 120", GRIDTRUTH_MEASURE_TOOL });
    EXPECT_EQ (notWav.exitCode, 1);
    EXPECT_EQ (notWav.err, "gridtruth-measure: standard input: is not an audio file; WAV, RF64, W64, AIFF, FLAC, Ogg "
                           "Vorbis, Opus, MP3, CAF, AU and libsndfile's other formats are read\n");

    // A stream that never ends is turned away on its first bytes, not read to its end.
    const auto endless = runProgram ({ "/bin/bash", "-c", "yes | \"$0\" - --bpm 120", GRIDTRUTH_MEASURE_TOOL });
    // A pipeline's status is that of its last command, here the tool. Once the tool exits, yes is
    // stopped by the broken pipe; a tool that read on for the end of the stream would hang the
    // test instead.
    EXPECT_EQ (endless.exitCode, 1);
    EXPECT_NE (endless.err.find ("standard input: is not an audio file"), std::string::npos) << endless.err;
}

// A file cut short is measured as far as it goes, in every format, from a file and from a pipe, with
// the truncated warning and nothing else on standard error.
TEST (MeasureTool, TakesCutShortAreMeasuredAsFarAsTheyGo)
{
    struct Row
    {
        const char* name;
        juce::File whole;
        // When false, only the warning check on the piped run is skipped; its status and number of
        // measurements are still checked.
        bool cutSeenFromAPipe = true;
    };
    // All files are written here, before the loop. Those made through libsndfile need a build of
    // it that can encode the format, or writeFiveMsLateTake reports the failure.
    const Row rows[] = {
        { "Wav", writeClickTake ("whole.wav", 16, 1, 0, 48000.0, 4 * 48000 + 24000, fiveMsLateSamplesAt48k()) },
        { "WavImaAdpcm", writeFiveMsLateTake ("whole-ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM) },
        { "Caf", writeFiveMsLateTake ("whole.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16) },
        { "OggVorbis", writeFiveMsLateTake ("whole.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS) },
        { "Opus", writeFiveMsLateTake ("whole.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS) },
        // A pipe has no length to hold the MP3 file's Xing header against.
        { "Mp3", writeFiveMsLateTake ("whole.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III), false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::MemoryBlock bytes;
        row.whole.loadFileAsData (bytes);
        // Three quarters of the bytes. For the 4.5 s WAV that leaves about 3.4 s. The "cut-"
        // prefix keeps the whole file from being overwritten.
        const auto cut = writeBytes (juce::String ("cut-") + row.whole.getFileName(),
                                     juce::MemoryBlock (bytes.getData(), bytes.getSize() * 3 / 4));
        const auto fromFile = runMeasureTool ({ path (cut), "--bpm", "120", "--json" });
        const auto fromPipe = runProgram (
            { "/bin/sh", "-c", "cat \"$1\" | \"$0\" - --bpm 120 --json", GRIDTRUTH_MEASURE_TOOL, path (cut) });
        for (const auto* run : { &fromFile, &fromPipe })
        {
            // Both runs go through the same checks, so the address tells which one this is.
            const bool fromAPipe = run == &fromPipe;
            SCOPED_TRACE (fromAPipe ? "from a pipe" : "from the file");
            EXPECT_EQ (run->exitCode, 0) << run->err;
            // The warning belongs in the JSON, so standard error stays empty even though the take
            // is damaged.
            EXPECT_EQ (run->err, "");
            const auto parsed = juce::JSON::parse (juce::String (run->out));
            // Between 5 and 7 of the 8 strokes. A range and not one number, because in the
            // compressed formats three quarters of the bytes need not be three quarters of the
            // time.
            EXPECT_GT ((int)parsed["reading"]["measurementCount"], 4) << run->out;
            EXPECT_LT ((int)parsed["reading"]["measurementCount"], 8) << run->out;
            if (fromAPipe && !row.cutSeenFromAPipe)
                continue;
            const auto* warnings = parsed["warnings"].getArray();
            // getArray gives null when the value is not an array, so this has to stop the test
            // before the pointer is used.
            ASSERT_NE (warnings, nullptr) << run->out;
            ASSERT_FALSE (warnings->isEmpty()) << run->out;
            // The cut has to be the first warning; others may follow it.
            EXPECT_EQ (warnings->getFirst()["code"].toString(), "truncated");
        }
    }

    juce::MemoryBlock midiBytes;
    writeFiveMsLateMidi().loadFileAsData (midiBytes);
    // Cut inside the track's events, after the header, so that some notes can still be read.
    const auto cutMidi = writeBytes ("cut.mid", juce::MemoryBlock (midiBytes.getData(), midiBytes.getSize() * 2 / 3));
    const auto run = runMeasureTool ({ "--midi", path (cutMidi), "--bpm", "120", "--json" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    const auto parsed = juce::JSON::parse (juce::String (run.out));
    ASSERT_NE (parsed["warnings"].getArray(), nullptr) << run.out;
    EXPECT_EQ (parsed["warnings"][0]["code"].toString(), "truncated");
    EXPECT_LT ((int)parsed["reading"]["measurementCount"], 8);
}

// Writes one float take for each kind of non-finite value and expects the tool to refuse it and
// say where the value lies, with no partial report on standard output.
TEST (MeasureTool, SamplesThatAreNotNumbersAreRefused)
{
    struct Row
    {
        const char* name;
        float value;
    };
    // The row's name is also the file's name, so each value gets a file of its own.
    const Row rows[] = { { "infinite.wav", std::numeric_limits<float>::infinity() },
                         { "minus-infinite.wav", -std::numeric_limits<float>::infinity() },
                         { "not-a-number.wav", std::numeric_limits<float>::quiet_NaN() } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto run = runMeasureTool ({ path (writeFloatTakeWith (row.name, row.value)), "--bpm", "120" });
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.out, "");
        // The place set in writeFloatTakeWith: 24240 / 48000 = 0.505 s. The sample number counts
        // from 0 and the channel from 1.
        EXPECT_NE (run.err.find ("holds a sample that is not a finite number at 0.505000 s (sample 24240, channel 2)"),
                   std::string::npos)
            << run.err;
    }
}

// Covers three moments at which output can fail: standard output that takes nothing, a plot folder
// that does not exist, and a file whose write fails after the report is out.
TEST (MeasureTool, OutputThatCannotBeWrittenIsAFailure)
{
    const auto example = examplePath ("example-take.wav");
    for (const auto output : { StandardOutput::toFullDisk, StandardOutput::closed })
    {
        const auto run = runMeasureTool ({ example, "--bpm", "120" }, output);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.err, "gridtruth-measure: cannot write the output\n");
    }

    // A folder that cannot take the file is named before the take is read: a pipe cannot be read twice.
    const auto missingFolder = path (scratchFolder().getChildFile ("no-such-folder/plot.png"));
    const auto plotIntoNowhere = runMeasureTool ({ example, "--bpm", "120", "--plot", missingFolder });
    EXPECT_EQ (plotIntoNowhere.exitCode, 1);
    // The empty output shows that the refusal came before any report.
    EXPECT_EQ (plotIntoNowhere.out, "");
    EXPECT_EQ (plotIntoNowhere.err, "gridtruth-measure: --plot " + missingFolder + " cannot be written: its folder " +
                                        path (scratchFolder().getChildFile ("no-such-folder")) + " does not exist\n");

    // A write that still fails at the end comes after the report, which is not lost.
    const auto plot = path (scratchFolder().getChildFile ("too-large.png"));
    const auto csv = path (scratchFolder().getChildFile ("too-large.csv"));
    // Each pair is an option and its file; front() labels the failure and back() is the path
    // expected in the error.
    for (const auto& output : { std::vector<std::string> { "--plot", plot }, { "--csv", csv } })
    {
        SCOPED_TRACE (output.front());
        // No file may grow; the report and the error go through a pipe, in the order they are written.
        std::vector<std::string> argv { "/bin/bash",
                                        "-c",
                                        "set -o pipefail; (trap '' XFSZ; ulimit -f 0; exec \"$@\" 2>&1) | cat",
                                        "sh",
                                        GRIDTRUTH_MEASURE_TOOL,
                                        example,
                                        "--bpm",
                                        "120" };
        // The option pair goes last and reaches the tool through "$@", where "sh" only fills $0. A
        // file size limit of 0 makes writes to regular files fail but leaves pipes alone. Ignoring
        // XFSZ, which carries over through exec, lets the write return "File too large" instead of
        // killing the tool. With pipefail the status is the tool's and not that of cat.
        argv.insert (argv.end(), output.begin(), output.end());
        const auto tooLarge = runProgram (argv);
        EXPECT_EQ (tooLarge.exitCode, 1);
        const auto advice = tooLarge.out.find ("Advice:         Set your DAW recording latency to +12.0 ms\n");
        const auto error =
            tooLarge.out.find ("gridtruth-measure: cannot write " + output.back() + " (File too large)\n");
        // Both texts have to be found before their order means anything: a missing error would be
        // npos, which is larger than any position and would satisfy the comparison below.
        EXPECT_NE (advice, std::string::npos) << tooLarge.out;
        EXPECT_NE (error, std::string::npos) << tooLarge.out;
        EXPECT_LT (advice, error) << tooLarge.out;
    }
}

// In a shared folder a user may write a file but make none: the file is written in place.
TEST (MeasureTool, AFileInAFolderThatTakesNoNewFilesIsWrittenInPlace)
{
    // Under /tmp, which everyone may enter.
    const auto shared = juce::File ("/tmp").getNonexistentChildFile ("gridtruth-shared", "");
    ASSERT_TRUE (shared.createDirectory());
    const auto hits = shared.getChildFile ("hits.csv");
    ASSERT_TRUE (hits.replaceWithText ("an older list"));
    // Everyone may write the file, while the next line lets only the owner add files to the
    // folder. The modes are set outright so that the result does not depend on the umask.
    ASSERT_EQ (chmod (hits.getFullPathName().toRawUTF8(), 0666), 0);
    ASSERT_EQ (chmod (shared.getFullPathName().toRawUTF8(), 0755), 0);
    const auto take = shared.getChildFile ("take.wav");
    ASSERT_TRUE (juce::File (examplePath ("example-take.wav")).copyFileTo (take));
    // The other user has to be able to read the take, or the run would fail for a reason this test
    // is not about.
    ASSERT_EQ (chmod (take.getFullPathName().toRawUTF8(), 0644), 0);

    // The superuser writes into every folder: the tool runs as nobody instead.
    const auto asNobody = [] (std::vector<std::string> argv)
    {
        if (geteuid() == 0)
            argv.insert (argv.begin(), { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
        return runProgram (argv);
    };
    const auto written = asNobody ({ GRIDTRUTH_MEASURE_TOOL, path (take), "--bpm", "120", "--csv", path (hits) });
    // A message that begins with "setpriv:" comes from the launcher, so the tool never ran and
    // there is nothing to judge.
    if (written.err.rfind ("setpriv:", 0) == 0)
        GTEST_SKIP() << "the tool cannot run as nobody here: " << written.err;
    EXPECT_EQ (written.exitCode, 0) << written.err;
    // The CSV header at the very start shows that the older text was replaced and not appended to.
    EXPECT_TRUE (hits.loadFileAsString().startsWith ("time_s,sample,bar,beat")) << hits.loadFileAsString();

    // The same folder with a name that does not exist yet: now a new file would be needed, so the
    // tool has to refuse, and before it prints a report.
    const auto fresh = path (shared.getChildFile ("fresh.csv"));
    const auto refused = asNobody ({ GRIDTRUTH_MEASURE_TOOL, path (take), "--bpm", "120", "--csv", fresh });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_EQ (refused.out, "");
    EXPECT_EQ (refused.err, "gridtruth-measure: --csv " + fresh + " cannot be written: its folder " + path (shared) +
                                " takes no new files (Permission denied)\n");
    // The folder was made under /tmp and not in the scratch folder, so it is removed here.
    shared.deleteRecursively();
}

// No output replaces what it reads: the take keeps every byte, whichever name the output gives it.
TEST (MeasureTool, OutputsNeverReplaceTheTake)
{
    // A copy, so that a tool that does overwrite its input harms only this file and not the
    // example the other tests read.
    const auto take = scratchFolder().getChildFile ("kept-take.wav");
    ASSERT_TRUE (juce::File (examplePath ("example-take.wav")).copyFileTo (take));
    const auto link = scratchFolder().getChildFile ("kept-take-link.wav");
    link.deleteFile();
    // A second name for the same file. The row that plots to it passes only if the tool looks
    // beyond the spelling of the path.
    ASSERT_TRUE (take.createSymbolicLink (link, true));
    const auto notes = path (writeFiveMsLateMidi());
    juce::MemoryBlock before;
    take.loadFileAsData (before);

    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        // A std::string and not a const char*, because some rows build it from paths and the row
        // has to own the result.
        std::string error;
    };
    // In the last row the copied take is given as the CSV file and no recording is named, so it is
    // not an input of that run: what protects it is the audio it holds.
    const Row rows[] = {
        { "PlotOverTheTake",
          { path (take), "--bpm", "120", "--plot", path (take) },
          "--plot " + path (take) + " is the take; name another file" },
        { "PlotOverALinkToIt", { path (take), "--bpm", "120", "--plot", path (link) }, " is the take;" },
        { "CsvOverTheTake", { path (take), "--bpm", "120", "--csv", path (take) }, " is the take;" },
        { "CsvOverTheNotes",
          { path (take), "--midi", notes, "--bpm", "120", "--csv", notes },
          " is the MIDI file; name another file" },
        { "PlotIntoAFolder",
          { path (take), "--bpm", "120", "--plot", path (scratchFolder()) },
          " is a folder, not a regular file" },
        { "PlotIntoADevice", { path (take), "--bpm", "120", "--plot", "/dev/stdout" }, " is " },
        // --csv takes the next word as its file: here the recording the user meant to measure.
        { "CsvTakesTheNameOfARecording",
          { "--midi", notes, "--bpm", "120", "--csv", path (take) },
          "--csv " + path (take) + " holds WAV audio, which an output never replaces; name another file" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto run = runMeasureTool (row.args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.out, "");
        EXPECT_EQ (run.err.rfind ("gridtruth-measure: ", 0), 0u) << run.err;
        EXPECT_NE (run.err.find (row.error), std::string::npos) << run.err;
        EXPECT_EQ (run.err.find ('\n'), run.err.size() - 1) << run.err;
        // Compared after each row, so a failure points at the very command that changed the take.
        juce::MemoryBlock after;
        take.loadFileAsData (after);
        EXPECT_TRUE (after == before);
    }

    // The report appended to the take itself would write into the recording.
    const auto appended =
        runProgram ({ "/bin/sh", "-c", "\"$0\" \"$1\" --bpm 120 >> \"$1\"", GRIDTRUTH_MEASURE_TOOL, path (take) });
    // The shell opens the take for appending and hands it over as standard output, so no option
    // names it; the tool has to recognise the file behind the descriptor.
    EXPECT_EQ (appended.exitCode, 1);
    EXPECT_EQ (appended.err, "gridtruth-measure: standard output is the take; send the report elsewhere\n");
    juce::MemoryBlock after;
    take.loadFileAsData (after);
    EXPECT_TRUE (after == before);
}

// --csv FILE writes the hits whole beside the report; "-", or nothing, puts them on standard output.
TEST (MeasureTool, CsvGoesToItsFileOrStandardOutput)
{
    const auto example = examplePath ("example-take.wav");
    // --csv is the last word, so it has no file name and the hits go to standard output.
    const auto onStandardOutput = runMeasureTool ({ example, "--bpm", "120", "--csv" });
    ASSERT_EQ (onStandardOutput.exitCode, 0) << onStandardOutput.err;
    EXPECT_EQ (onStandardOutput.out.rfind ("time_s,sample,bar,beat,grid_bar,grid_beat,offset_ms,result\n", 0), 0u);

    const auto csv = scratchFolder().getChildFile ("hits.csv");
    // The file starts with other text, so the comparison below also shows that nothing of the old
    // content is left.
    ASSERT_TRUE (csv.replaceWithText ("an older list"));
    const auto beside = runMeasureTool ({ example, "--bpm", "120", "--json", "--csv", path (csv) });
    ASSERT_EQ (beside.exitCode, 0) << beside.err;
    // Byte for byte the same list in both places. The run beside it asked for --json, so standard
    // output has to hold the JSON alone, which the last check parses.
    EXPECT_EQ (csv.loadFileAsString().toStdString(), onStandardOutput.out);
    EXPECT_EQ ((int)juce::JSON::parse (juce::String (beside.out))["reading"]["measurementCount"], 16) << beside.out;
}

// Puts a readable take in a folder that nobody may enter and expects the tool to report the
// refused permission, not a missing file.
TEST (MeasureTool, AFileBehindAClosedFolderCannotBeRead)
{
    const auto locked = scratchFolder().getChildFile ("locked");
    locked.createDirectory();
    const auto take = locked.getChildFile ("take.wav");
    // The copy has to come before the chmod below, after which an ordinary user, this test
    // included, can no longer reach into the folder.
    ASSERT_TRUE (juce::File (examplePath ("example-take.wav")).copyFileTo (take));
    ASSERT_EQ (chmod (locked.getFullPathName().toRawUTF8(), 0), 0);

    // The superuser enters every folder: the tool runs as nobody instead.
    std::vector<std::string> argv { GRIDTRUTH_MEASURE_TOOL, path (take), "--bpm", "120" };
    if (geteuid() == 0)
        argv.insert (argv.begin(), { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
    const auto run = runProgram (argv);
    // Opened again straight after the run, before any check or skip can leave the test, so that
    // the folder can be entered and removed later.
    chmod (locked.getFullPathName().toRawUTF8(), 0755);
    if (run.err.rfind ("setpriv:", 0) == 0)
        GTEST_SKIP() << "the tool cannot run as nobody here: " << run.err;

    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.err, "gridtruth-measure: " + path (take) + ": cannot be read (Permission denied)\n");
}

// A name is the bytes the user gave, in whatever locale wrote it, and is shown readably; a take
// from a pipe or a descriptor is named as such.
TEST (MeasureTool, NamesAreKeptAsGivenAndShownReadably)
{
    const auto folder = path (scratchFolder());
    const auto example = examplePath ("example-take.wav");
    // 0xe9 is é in Latin-1 and not valid UTF-8 on its own. A hex escape takes in every hex digit
    // that follows, so the next letter in these names must not be one: ".", "s" and "t" end it.
    const auto take = folder + "/caf\xe9.wav";
    const auto notes = folder + "/not\xe9s.mid";
    const auto csv = folder + "/hits \xe9t\xe9.csv";
    // juce::String holds Unicode text, which a lone 0xe9 is not. The files are therefore made
    // under plain names and given their raw bytes by ::rename.
    ASSERT_TRUE (juce::File (example).copyFileTo (juce::File (scratchFolder().getChildFile ("latin1-take.wav"))));
    ASSERT_EQ (::rename (path (scratchFolder().getChildFile ("latin1-take.wav")).c_str(), take.c_str()), 0);
    ASSERT_EQ (::rename (path (writeFiveMsLateMidi()).c_str(), notes.c_str()), 0);
    ::unlink (csv.c_str());

    const auto written = runMeasureTool ({ take, "--bpm", "120", "--csv", csv });
    EXPECT_EQ (written.exitCode, 0) << written.err;
    // The expected text holds a backslash, an x, an e and a 9 as four characters: the report shows
    // the byte as an escape instead of sending it to the terminal.
    EXPECT_EQ (written.out.rfind ("Take:           caf\\xe9.wav, 24000 Hz", 0), 0u) << written.out;
    struct stat status;
    // Looks the file up by its raw bytes: the escape is for display only and must not get into the
    // name of a file the tool writes.
    EXPECT_EQ (::stat (csv.c_str(), &status), 0);
    // The header line alone is 59 bytes, so more than 100 means that hits were written too.
    EXPECT_GT (status.st_size, 100);

    const auto parsed = runForJson ({ "--midi", notes, "--bpm", "120" });
    // JSON text has to be valid Unicode, so the path carries the same escape there.
    EXPECT_EQ (parsed["input"]["midiFile"].toString().toStdString(), folder + "/not\\xe9s.mid");

    const auto missing = runMeasureTool ({ folder + "/gon\xe9.wav", "--bpm", "120" });
    EXPECT_EQ (missing.err, "gridtruth-measure: " + folder + "/gon\\xe9.wav: file not found\n");

    struct Row
    {
        const char* line;
        const char* takeLine;
    };
    // The descriptor number of a process substitution is the shell's choice, so the first row
    // stops before it. In the second the shell opens the take itself as descriptor 3, which makes
    // it a regular file and not a pipe.
    const Row rows[] = {
        { "\"$0\" <(cat \"$1\") --bpm 120", "Take:           a pipe (/dev/fd/" },
        { "\"$0\" /dev/fd/3 --bpm 120 3<\"$1\"", "Take:           a descriptor (/dev/fd/3), 24000 Hz" },
        { "cat \"$1\" | \"$0\" /dev/stdin --bpm 120", "Take:           standard input, 24000 Hz" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.line);
        const auto run = runProgram ({ "/bin/bash", "-c", row.line, GRIDTRUTH_MEASURE_TOOL, example });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        // Each expected text is the start of the report's first line; what follows it is left
        // open.
        EXPECT_EQ (run.out.rfind (row.takeLine, 0), 0u) << run.out;
    }
}
