// MIDI files that hold more than one part, run through the built tool: a guide on one channel must
// not hold off the drums on another unseen, --channel must measure one part alone, and a file of
// separate patterns must not be laid over itself.
#include "MeasureToolRun.h"

namespace
{
// One track per part: (channel, ticks of its note-ons), at 120 bpm, 1000 ticks per quarter note.
juce::File writeParts (const juce::String& name, const std::vector<std::pair<int, std::vector<int>>>& parts,
                       int format = 1)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (1000);
    juce::MidiMessageSequence tempoTrack;
    tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    file.addTrack (tempoTrack);
    for (const auto& [channel, ticks] : parts)
    {
        juce::MidiMessageSequence track;
        for (const auto tick : ticks)
        {
            track.addEvent (juce::MidiMessage::noteOn (channel, 38, (juce::uint8)100), tick);
            track.addEvent (juce::MidiMessage::noteOff (channel, 38, (juce::uint8)64), tick + 100);
        }
        track.sort();
        file.addTrack (track);
    }
    const auto target = scratchFolder().getChildFile (name);
    target.deleteFile();
    juce::FileOutputStream stream (target);
    EXPECT_TRUE (file.writeTo (stream, format));
    return target;
}

std::vector<int> beatsLateBy (int ticks)
{
    std::vector<int> result;
    for (int beat = 1; beat <= 16; ++beat)
        result.push_back (beat * 1000 + ticks);
    return result;
}
} // namespace

// A guide on the grid on channel 1 and drums 12 ms late (24 ticks) on channel 10.
TEST (MidiParts, AreNamedAndMeasuredOneAtATime)
{
    const auto guideAndDrums =
        path (writeParts ("guide-and-drums.mid", { { 1, beatsLateBy (0) }, { 10, beatsLateBy (24) } }));
    const auto twoDrumTracks =
        path (writeParts ("two-drum-tracks.mid", { { 10, beatsLateBy (0) }, { 10, beatsLateBy (24) } }));
    const auto drumsAlone = path (writeParts ("drums-alone.mid", { { 10, beatsLateBy (24) } }));

    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        double expectedMs;
        const char* warning; // empty: no midi-parts warning
    };
    const Row rows[] = {
        { "BothParts",
          { "--midi", guideAndDrums },
          0.0,
          "the notes come from channels 1 and 10 (tracks 2 and 3), and one part's notes hold off the other's; "
          "measure one part with --channel N" },
        { "TheDrums", { "--midi", guideAndDrums, "--channel", "10" }, 12.0, "" },
        { "TheGuide", { "--midi", guideAndDrums, "--channel", "1" }, 0.0, "" },
        { "TwoTracksOnOneChannel",
          { "--midi", twoDrumTracks },
          0.0,
          "the notes come from tracks 2 and 3, all on channel 10: if they are separate parts, one part's notes "
          "hold off the other's; measure one part from a file of its own" },
        { "OnePart", { "--midi", drumsAlone }, 12.0, "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto parsed = runForJson (row.args);
        EXPECT_NEAR ((double)parsed["reading"]["meanOffsetMs"], row.expectedMs, 1e-9);
        EXPECT_EQ (warningText (parsed, "midi-parts"), juce::String (row.warning));
    }

    // A channel without notes has nothing to measure.
    const auto run = runMeasureTool ({ "--midi", guideAndDrums, "--channel", "3" });
    EXPECT_EQ (run.exitCode, 3) << run.err;
}

TEST (MidiParts, AFileOfSeparatePatternsIsRefused)
{
    const auto patterns = path (writeParts ("patterns.mid", { { 10, beatsLateBy (0) }, { 10, beatsLateBy (24) } }, 2));
    const auto run = runMeasureTool ({ "--midi", patterns });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.err, "gridtruth-measure: " + patterns +
                            ": is a format 2 MIDI file, whose tracks are separate patterns without one timeline to "
                            "measure; export the take as a format 0 or 1 file\n");
}
