// Writes a qtractor session that plays known material through Gridtruth.clap, and checks what the
// reading probe wrote when qtractor closed it against what qtractor really played.
//   qtractor-session write DIR MODULE RATE BPM NOTES_OFFSET_MS CLICKS_OFFSET_MS
//     writes DIR/readings.qtr with its MIDI file and click take, and prints the frame of the last hit
//     and the frame where the material ends, two beats later
//   qtractor-session check PROBE_FILE RATE BPM NOTES_OFFSET_MS CLICKS_OFFSET_MS
//     prints "ok ..." or "FAILED ..." per instance and "readings checked: N, M failed", and writes
//     the line each track's instance wrote to PROBE_FILE.notes and PROBE_FILE.clicks
// A MIDI track holds a note-on near every beat of bars 2 to 5 and an audio track a click take near
// the same beats, each with Gridtruth.clap. qtractor puts notes on its tick grid (960 per beat here)
// and plays them on the frames it rounds from their ticks; clicks lie on whole frames.
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace
{
// Used for the MIDI file as well as the session's ticks-per-beat, so a tick means the same in
// both. Beats are counted from zero, so the material covers beats 4 to 19.
constexpr int kTicksPerBeat = 960;
constexpr int kFirstBeat = 4; // bar 2 in 4/4
constexpr int kBeats = 16;
// A quarter of a beat, so each note ends well before the next begins.
constexpr int kNoteLengthTicks = 240;
// Finer than the tick grid: at 120 bpm a tick lasts 60000 / (120 * 960) = 0.52 ms. Expected values
// must therefore come from the frames really played, not from the offsets that were asked for.
constexpr double kToleranceMs = 0.2;
// Upper limit for the stored measurements that checkInstance expects. With 16 hits it does not
// take effect.
constexpr int kRingSize = 64;

// The four numbers from the command line and every position derived from them. Both modes compute
// from this struct, so check must get the same numbers that write got.
struct Session
{
    double rate = 0.0;
    double bpm = 0.0;
    double notesOffsetMs = 0.0;
    double clicksOffsetMs = 0.0;

    // Unrounded position of a beat. At 48000 Hz and 120 bpm, beat 4 lies at 4 * 60 * 48000 / 120 =
    // 96000.
    double exactFrameOfBeat (double beat) const { return beat * 60.0 * rate / bpm; }
    // Distance of a frame from its beat in milliseconds, positive when the hit is late.
    double msFromBeat (double frame, int beat) const { return (frame - exactFrameOfBeat (beat)) * 1000.0 / rate; }

    // Rounds to the tick grid, so the played offset can differ from the requested one. With 5 ms
    // at 120 bpm, beat 4 falls on 3840 + 9.6 ticks, which becomes 3850.
    int64_t noteTick (int beat) const
    {
        return (int64_t)std::llround (beat * kTicksPerBeat + notesOffsetMs * bpm * kTicksPerBeat / 60000.0);
    }

    // qtractor's time scale: frame = round (frame rate * ticks / tick rate), in its own float arithmetic.
    int64_t noteFrame (int beat) const
    {
        // The float types matter. The product below is usually far above 2^24, where a float no
        // longer holds every whole number, so the same sum in double could round to another frame.
        // Tick 3850 at 48000 Hz and 120 bpm gives frame 96250.
        const float frameRate = (float)(60.0 * rate);
        const float tickRate = (float)(bpm * kTicksPerBeat);
        return (int64_t)std::lround ((frameRate * (float)noteTick (beat)) / tickRate);
    }

    // Clicks skip the tick grid and are off by at most half a frame. 5 ms at 48000 Hz is 240
    // frames, so the click near beat 4 starts at 96240.
    int64_t clickFrame (int beat) const
    {
        return (int64_t)std::llround (exactFrameOfBeat (beat) + clicksOffsetMs * rate / 1000.0);
    }

    // The two offsets are independent, so either track can have the later hit on the last beat,
    // 19.
    int64_t lastHitFrame() const
    {
        const auto lastBeat = kFirstBeat + kBeats - 1;
        return std::max (noteFrame (lastBeat), clickFrame (lastBeat));
    }

    // Material runs until two beats after the last beat with a hit.
    int64_t lengthFrames() const { return (int64_t)std::ceil (exactFrameOfBeat (kFirstBeat + kBeats + 1)); }

    // The offsets a correct reading should show, in beat order, so that back() is the last hit.
    // For 5 ms at 48000 Hz and 120 bpm, beat 4 gives (96250 - 96000) / 48 = 5.208 ms.
    std::vector<double> playedNotesMs() const
    {
        std::vector<double> offsets;
        for (int beat = kFirstBeat; beat < kFirstBeat + kBeats; ++beat)
            offsets.push_back (msFromBeat ((double)noteFrame (beat), beat));
        return offsets;
    }

    // The same for the click take, from whole frames instead of ticks.
    std::vector<double> playedClicksMs() const
    {
        std::vector<double> offsets;
        for (int beat = kFirstBeat; beat < kFirstBeat + kBeats; ++beat)
            offsets.push_back (msFromBeat ((double)clickFrame (beat), beat));
        return offsets;
    }
};

// Reads exactly four arguments, so the caller must have checked argc. Rate and tempo must be above
// zero because positions are divided by them; offsets may be negative. After a failure the session
// may be partly filled.
bool parseSession (char** args, Session& session)
{
    const auto number = [] (const char* text, double& value)
    {
        char* end = nullptr;
        value = std::strtod (text, &end);
        // Rejects empty text, trailing characters, and the "inf" and "nan" that strtod would
        // accept.
        return end != text && *end == '\0' && std::isfinite (value);
    };
    return number (args[0], session.rate) && session.rate > 0.0 && number (args[1], session.bpm) && session.bpm > 0.0 &&
           number (args[2], session.notesOffsetMs) && number (args[3], session.clicksOffsetMs);
}

bool writeNotes (const Session& session, const juce::File& file)
{
    juce::MidiMessageSequence track;
    for (int beat = kFirstBeat; beat < kFirstBeat + kBeats; ++beat)
    {
        // Timestamps are absolute ticks, which the file's ticks per quarter note turn into beats.
        // The MIDI file itself gets no tempo event; the tempo stands in the session.
        const auto tick = (double)session.noteTick (beat);
        track.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8)110), tick);
        track.addEvent (juce::MidiMessage::noteOff (1, 38), tick + kNoteLengthTicks);
    }
    track.updateMatchedPairs();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (kTicksPerBeat);
    midi.addTrack (track);

    // A JUCE FileOutputStream continues at the end of an existing file, so an earlier take has to
    // be deleted first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && midi.writeTo (out, 0);
}

bool writeClicks (const Session& session, const juce::File& file)
{
    // The take starts at frame 0 of the session and lasts as long as the clip, so an index in this
    // buffer is also a session frame.
    juce::AudioBuffer<float> take (2, (int)session.lengthFrames());
    take.clear();
    for (int beat = kFirstBeat; beat < kFirstBeat + kBeats; ++beat)
    {
        const auto start = (int)session.clickFrame (beat);
        // At most 48 samples per click, cut short at the end of the buffer.
        for (int n = 0; n < 48 && start + n < take.getNumSamples(); ++n)
        {
            // A decaying cosine with a period of 16 samples. It starts at its peak of 0.8 for n =
            // 0, so the onset lies exactly on clickFrame; by n = 16 it has fallen to about 0.21.
            const auto sample =
                (float)(0.8 * std::exp (-n / 12.0) * std::cos (2.0 * juce::MathConstants<double>::pi * n / 16.0));
            take.setSample (0, start + n, sample);
            take.setSample (1, start + n, sample);
        }
    }

    file.deleteFile();
    auto out = std::make_unique<juce::FileOutputStream> (file);
    if (!out->openedOk())
        return false;
    juce::WavAudioFormat wav;
    // At 32 bits JUCE writes floating-point WAV samples.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), session.rate, 2, 32, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream only once it has been created. Releasing earlier would leak the
    // stream when createWriterFor fails, and not releasing at all would delete it twice.
    out.release();
    return writer->writeFromAudioSampleBuffer (take, 0, take.getNumSamples());
}

// Places the clip at frame 0 with no offset, fades or gain change, so file positions equal session
// positions. name and kindXml go in as they are, so paths inside kindXml must already be escaped.
juce::String clipXml (const juce::String& name, int64_t length, const juce::String& kindXml)
{
    return "    <clip name=\"" + name + "\">\n      <properties><name>" + name +
           "</name><start>0</start><offset>0</offset><length>" + juce::String (length) +
           "</length><gain>1</gain><panning>0</panning><mute>0</mute><fade-in type=\"Linear\">0</fade-in>"
           "<fade-out type=\"Linear\">0</fade-out></properties>\n      " +
           kindXml + "\n    </clip>\n";
}

// The ampersand has to be replaced first, or the "&lt;" made from "<" would turn into "&amp;lt;".
// Quotes are left alone, so the result suits element text but not attributes.
juce::String escaped (const juce::String& text)
{
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;");
}

// Written into both tracks, so each gets its own instance. No plug-in state is included, which is
// why checkInstance expects default settings.
juce::String pluginXml (const juce::File& module)
{
    return "    <plugin type=\"CLAP\"><filename>" + escaped (module.getFullPathName()) +
           "</filename><index>0</index><label>Gridtruth</label><activated>1</activated></plugin>\n";
}

bool writeSession (const Session& session, const juce::File& folder, const juce::File& module)
{
    const auto notes = folder.getChildFile ("notes.mid");
    const auto clicks = folder.getChildFile ("clicks.wav");
    // The order counts: the folder must exist before the two files can be written into it, and the
    // first failure skips the rest.
    if (!folder.createDirectory() || !writeNotes (session, notes) || !writeClicks (session, clicks))
        return false;

    const auto length = session.lengthFrames();
    const juce::String trackState = "   <state><mute>0</mute><solo>0</solo><record>0</record><monitor>0</monitor>"
                                    "<gain>1</gain><panning>0</panning></state>\n";
    juce::String xml;
    // Rate, tempo and ticks per beat must agree with the Session, because noteFrame predicts
    // qtractor's rounding from those values.
    xml << "<!DOCTYPE qtractorSession>\n<session version=\"0.9.31\" name=\"readings\">\n"
        << " <properties>\n  <directory>" << escaped (folder.getFullPathName()) << "</directory>\n"
        << "  <sample-rate>" << juce::String ((int)session.rate) << "</sample-rate>\n"
        << "  <tempo>" << juce::String (session.bpm, 6) << "</tempo>\n"
        << "  <ticks-per-beat>" << kTicksPerBeat << "</ticks-per-beat>\n"
        << "  <beats-per-bar>4</beats-per-bar>\n  <beat-divisor>2</beat-divisor>\n </properties>\n"
        << " <state><loop-start>0</loop-start><loop-end>0</loop-end><punch-in>0</punch-in>"
        << "<punch-out>0</punch-out></state>\n <tracks>\n"
        << "  <track name=\"Notes\" type=\"midi\">\n"
        << "   <properties><input-bus>Master</input-bus><output-bus>Master</output-bus>"
        << "<midi-omni>1</midi-omni><midi-channel>0</midi-channel></properties>\n"
        << trackState << "   <clips>\n"
        << clipXml ("notes", length,
                    "<midi-clip><filename>" + escaped (notes.getFullPathName()) +
                        "</filename><track-channel>0</track-channel></midi-clip>")
        << "   </clips>\n   <plugins>\n"
        << pluginXml (module)
        << "    <audio-output-bus>0</audio-output-bus><audio-output-auto-connect>1</audio-output-auto-connect>\n"
        << "   </plugins>\n  </track>\n"
        << "  <track name=\"Clicks\" type=\"audio\">\n"
        << "   <properties><input-bus>Master</input-bus><output-bus>Master</output-bus></properties>\n"
        << trackState << "   <clips>\n"
        << clipXml ("clicks", length,
                    "<audio-clip><filename>" + escaped (clicks.getFullPathName()) +
                        "</filename><time-stretch>1</time-stretch><pitch-shift>1</pitch-shift></audio-clip>")
        << "   </clips>\n   <plugins>\n"
        << pluginXml (module) << "   </plugins>\n  </track>\n </tracks>\n</session>\n";

    return folder.getChildFile ("readings.qtr").replaceWithText (xml);
}

// One line of the probe file. The original text is kept so it can be copied out unchanged; line is
// its parsed JSON. isUsed stops one instance from answering for both tracks.
struct Probed
{
    juce::String text;
    juce::var line;
    bool isUsed = false;
};

// Shared by both checkInstance calls; check turns it into the summary and the exit code.
int failures = 0;

void fail (const juce::String& label, const juce::String& what)
{
    ++failures;
    std::cout << "FAILED " << label << ": " << what << "\n";
}

// Divides by the size, so the list must not be empty. The played lists hold kBeats values.
double mean (const std::vector<double>& values)
{
    double sum = 0.0;
    for (auto value : values)
        sum += value;
    return sum / (double)values.size();
}

// The instance that read this material: of the lines with hits, the one whose average lies nearest.
// qtractor also makes and destroys a never-activated instance per plug-in type; its line has no hits.
void checkInstance (const juce::String& label, const std::vector<double>& played, std::vector<Probed>& lines,
                    double rate, const juce::File& lineFile)
{
    const auto expectedMean = mean (played);
    Probed* best = nullptr;
    for (auto& probed : lines)
        if (!probed.isUsed && (int)probed.line["hitsDetected"] > 0 &&
            (best == nullptr || std::abs ((double)probed.line["meanOffsetMs"] - expectedMean) <
                                    std::abs ((double)best->line["meanOffsetMs"] - expectedMean)))
            best = &probed;

    if (best == nullptr)
    {
        fail (label, "no instance wrote a reading with hits");
        return;
    }
    // Claims the line before the other track searches.
    best->isUsed = true;
    // Written before the checks, so the line can be read even when they fail.
    lineFile.replaceWithText (best->text + "\n");
    const auto& line = best->line;
    const double readMean = line["meanOffsetMs"], readLast = line["lastOffsetMs"];
    const int count = line["measurementCount"], hits = line["hitsDetected"];
    std::printf ("%s: read mean %.3f ms (expected %.3f), last %.3f ms (expected %.3f), spread %.3f ms, "
                 "%d stored of %d hits (expected %d)\n",
                 label.toRawUTF8(), readMean, expectedMean, readLast, played.back(), (double)line["spreadMs"], count,
                 hits, (int)played.size());
    std::fflush (stdout);

    // Remembers the count so far, so that "ok" depends on this instance alone and not on an
    // earlier track's failures.
    const auto before = failures;
    if (line["format"].toString() != "CLAP")
        fail (label, "the reading came from " + line["format"].toString() + ", not CLAP");
    if ((double)line["sampleRate"] != rate)
        fail (label, "the plug-in ran at " + line["sampleRate"].toString() + " Hz");
    if (std::abs (readMean - expectedMean) > kToleranceMs)
        fail (label, "mean offset " + juce::String (readMean, 3) + " ms");
    if (std::abs (readLast - played.back()) > kToleranceMs)
        fail (label, "last offset " + juce::String (readLast, 3) + " ms");
    // Missed hits and double triggers both fail, since hits must equal the number played. The
    // stored count may stop at kRingSize.
    if (count != std::min ((int)played.size(), kRingSize) || hits != (int)played.size())
        fail (label, "not every hit was stored");
    // The threshold needs a margin because 0.1 held as a float becomes about 0.1000000015 when
    // widened to double.
    if ((int)line["detectMode"] != 2 || (int)line["gridDivision"] != 0 || (int)line["usageMode"] != 0 ||
        std::abs ((double)line["threshold"] - 0.1) > 1e-6)
        fail (label, "the settings are not the defaults: " + juce::JSON::toString (line, true));
    if (failures == before)
        std::cout << "ok " << label << "\n";
}

int check (const juce::File& probeFile, const Session& session)
{
    juce::StringArray texts;
    // A missing or empty file yields no lines, so both tracks are then reported as having no
    // instance with hits.
    probeFile.readLines (texts);
    std::vector<Probed> lines;
    for (const auto& text : texts)
        if (text.trim().isNotEmpty())
            lines.push_back ({ text, juce::JSON::parse (text) });

    const auto where = juce::String ((int)session.rate) + " Hz, " + juce::String (session.bpm) + " bpm";
    // Notes choose first and clicks pick from what is left. The choice goes by average offset, so
    // the two offsets should differ enough to tell the instances apart.
    checkInstance ("notes " + juce::String (session.notesOffsetMs) + " ms at " + where, session.playedNotesMs(), lines,
                   session.rate, probeFile.getSiblingFile (probeFile.getFileName() + ".notes"));
    checkInstance ("clicks " + juce::String (session.clicksOffsetMs) + " ms at " + where, session.playedClicksMs(),
                   lines, session.rate, probeFile.getSiblingFile (probeFile.getFileName() + ".clicks"));
    std::cout << "readings checked: 2, " << failures << " failed\n";
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    Session session;
    // Relative paths are resolved against the working directory; absolute ones are taken as they
    // are.
    const auto here = juce::File::getCurrentWorkingDirectory();
    // argc is tested before parseSession reads its four arguments. They start at argv[4] here,
    // after DIR and MODULE, and at argv[3] for check, which takes a single path.
    if (mode == "write" && argc == 8 && parseSession (argv + 4, session))
    {
        if (!writeSession (session, here.getChildFile (argv[2]), here.getChildFile (argv[3])))
        {
            std::cerr << "qtractor-session: could not write the session in " << argv[2] << "\n";
            return 1;
        }
        // On success these two numbers are all that goes to standard output, so a calling script
        // can read them directly.
        std::cout << session.lastHitFrame() << " " << session.lengthFrames() << "\n";
        return 0;
    }
    if (mode == "check" && argc == 7 && parseSession (argv + 3, session))
        return check (here.getChildFile (argv[2]), session);

    std::cerr << "usage: qtractor-session write DIR MODULE RATE BPM NOTES_OFFSET_MS CLICKS_OFFSET_MS\n"
                 "       qtractor-session check PROBE_FILE RATE BPM NOTES_OFFSET_MS CLICKS_OFFSET_MS\n";
    // Wrong usage returns 2, apart from the 1 that stands for a failed write or failed readings.
    return 2;
}
