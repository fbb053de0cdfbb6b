#include "MidiTake.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
// Beyond this a sample position no longer fits the processor's 64-bit counters.
constexpr double kLastPlaceableSample = 4.0e18;

// Reads the bytes of one track chunk; every read is checked against its end.
class TrackReader
{
public:
    TrackReader (const juce::uint8* begin, const juce::uint8* finish) : position (begin), end (finish) {}

    bool atEnd() const { return position >= end; }
    bool readByte (juce::uint8& value)
    {
        if (position >= end)
            return false;
        value = *position++;
        return true;
    }
    // A variable-length quantity of at most four bytes; false when it runs on past four or past the end.
    bool readVariableLength (juce::uint32& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            juce::uint8 byte = 0;
            if (!readByte (byte))
                return false;
            value = (value << 7) | (byte & 0x7f);
            if ((byte & 0x80) == 0)
                return true;
        }
        tooLong = true;
        return false;
    }
    bool ranTooLong() const { return tooLong; }
    bool skip (juce::uint32 count)
    {
        if ((size_t)(end - position) < count)
            return false;
        position += count;
        return true;
    }
    const juce::uint8* here() const { return position; }

private:
    const juce::uint8* position;
    const juce::uint8* end;
    bool tooLong = false;
};

// Where and how a track stopped before its end-of-track event; kind is empty when it did not.
struct TrackDamage
{
    const juce::uint8* at = nullptr;
    juce::String kind;
};

struct TrackEvent
{
    juce::uint64 tick;
    juce::uint8 bytes[3];
    juce::uint32 tempo; // microseconds per quarter note of a tempo event, else 0
};

// Calls onEvent for each note-on with a velocity and each tempo event of the track, in order.
// A damaged track keeps what was read before the damage, and says where it lies.
template <typename OnEvent> TrackDamage readTrack (TrackReader track, OnEvent&& onEvent)
{
    juce::uint64 tick = 0;
    juce::uint8 runningStatus = 0;
    const juce::uint8* eventStart = track.here();
    const auto cut = [&]() -> TrackDamage
    {
        if (track.ranTooLong())
            return { eventStart, "a number longer than four bytes" };
        return { track.here(), "a track that ends inside an event" };
    };
    while (!track.atEnd())
    {
        eventStart = track.here();
        juce::uint32 delta = 0;
        juce::uint8 status = 0;
        if (!track.readVariableLength (delta))
            return track.ranTooLong() ? TrackDamage { eventStart, "a delta time longer than four bytes" } : cut();
        const auto* statusByte = track.here();
        if (!track.readByte (status))
            return cut();
        tick += delta;

        juce::uint8 first = 0;
        if (status < 0x80)
        {
            if (runningStatus == 0)
                return { statusByte, "a running status without a status byte before it" };
            first = status;
            status = runningStatus;
        }
        else if (status < 0xf0)
        {
            runningStatus = status;
            if (!track.readByte (first))
                return cut();
        }

        if (status == 0xff)
        {
            juce::uint8 type = 0;
            juce::uint32 length = 0;
            if (!track.readByte (type) || !track.readVariableLength (length))
                return cut();
            const auto* data = track.here();
            if (!track.skip (length))
                return cut();
            if (type == 0x51 && length == 3)
            {
                const auto tempo = (juce::uint32) ((data[0] << 16) | (data[1] << 8) | data[2]);
                if (tempo > 0)
                    onEvent (TrackEvent { tick, { 0, 0, 0 }, tempo });
            }
            if (type == 0x2f)
                return {};
            continue;
        }
        if (status == 0xf0 || status == 0xf7)
        {
            juce::uint32 length = 0;
            if (!track.readVariableLength (length) || !track.skip (length))
                return cut();
            continue;
        }
        if (status >= 0xf0)
            continue; // system common and real-time bytes carry no notes

        const auto kind = status & 0xf0;
        if (kind == 0xc0 || kind == 0xd0)
            continue;
        juce::uint8 second = 0;
        if (!track.readByte (second))
            return cut();
        // A damaged data byte keeps only its low seven bits, so a velocity byte of 0x80 is 0: no hit.
        const auto velocity = (juce::uint8) (second & 0x7f);
        if (kind == 0x90 && velocity != 0)
            onEvent (TrackEvent { tick, { status, (juce::uint8) (first & 0x7f), velocity }, 0 });
    }
    return {};
}

struct Chunk
{
    const juce::uint8* body;
    juce::uint32 length;
    bool cutShort; // the file ends before the length the chunk declares
};

// The track chunks after the header, as many as the header announces and the bytes hold.
std::vector<Chunk> findTracks (const juce::uint8* data, size_t size, size_t after, int trackCount)
{
    std::vector<Chunk> tracks;
    size_t position = after;
    while ((int)tracks.size() < trackCount && position + 8 <= size)
    {
        const auto* header = data + position;
        const auto length = (juce::uint32)juce::ByteOrder::bigEndianInt (header + 4);
        position += 8;
        const auto available = (juce::uint32)std::min<size_t> (length, size - position);
        if (std::equal (header, header + 4, "MTrk"))
            tracks.push_back ({ data + position, available, length > available });
        if (length > size - position)
            break;
        position += length;
    }
    return tracks;
}

// Where "MThd" starts: at the beginning, or inside the data chunk of an RMID (RIFF) file.
std::optional<size_t> findHeader (const juce::uint8* data, size_t size)
{
    if (size >= 4 && std::equal (data, data + 4, "MThd"))
        return 0;
    if (size >= 12 && std::equal (data, data + 4, "RIFF") && std::equal (data + 8, data + 12, "RMID"))
        for (size_t position = 12; position + 8 <= size;)
        {
            const auto length = (size_t)juce::ByteOrder::littleEndianInt (data + position + 4);
            if (std::equal (data + position, data + position + 4, "data"))
                return position + 8;
            position += 8 + length + (length & 1);
        }
    return {};
}
} // namespace

bool readMidiTake (juce::InputStream& stream, double sampleRateHz, MidiTake& take, juce::String& problem,
                   double bpmWithoutTempo)
{
    take = {};

    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes);
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    const auto size = bytes.getSize();

    const auto header = findHeader (data, size);
    if (!header.has_value() || *header + 14 > size)
    {
        problem = "is not a standard MIDI file";
        return false;
    }
    const auto headerLength = (juce::uint32)juce::ByteOrder::bigEndianInt (data + *header + 4);
    const auto format = juce::ByteOrder::bigEndianShort (data + *header + 8);
    if (headerLength < 6 || headerLength > size - *header - 8 || format > 2)
    {
        problem = "is not a standard MIDI file";
        return false;
    }
    // Its tracks are patterns a sequencer plays one after another in an order the file does not keep.
    if (format == 2)
    {
        problem = "is a format 2 MIDI file, whose tracks are separate patterns without one timeline to measure; "
                  "export the take as a format 0 or 1 file";
        return false;
    }
    const int trackCount = (int)juce::ByteOrder::bigEndianShort (data + *header + 10);
    const auto division = (juce::int16)juce::ByteOrder::bigEndianShort (data + *header + 12);

    // Negative: SMPTE frames per second and ticks per frame; zero of either has no length.
    if (division == 0 || (division < 0 && (division & 0xff) == 0))
    {
        problem = "has no usable time division";
        return false;
    }

    const auto tracks = findTracks (data, size, *header + 8 + (size_t)headerLength, trackCount);

    // The first damage, in the file's order: where it lies and what it is.
    std::optional<std::pair<size_t, juce::String>> damage;
    const auto noteDamage = [&] (size_t at, const juce::String& kind)
    {
        if (!damage.has_value() || at < damage->first)
            damage = { at, kind };
    };

    std::vector<TrackEvent> tempoEvents;
    for (const auto& chunk : tracks)
    {
        auto trackDamage = readTrack (TrackReader (chunk.body, chunk.body + chunk.length),
                                      [&] (const TrackEvent& event)
                                      {
                                          if (event.tempo != 0)
                                              tempoEvents.push_back (event);
                                      });
        // A track cut off by the end of the file ends early wherever its reading stopped.
        if (chunk.cutShort && trackDamage.kind.isEmpty())
            trackDamage = { chunk.body + chunk.length, "a track cut off before its end" };
        if (chunk.cutShort && trackDamage.kind == "a track that ends inside an event")
            trackDamage.kind = "a track cut off before its end";
        if (trackDamage.kind.isNotEmpty())
            noteDamage ((size_t)(trackDamage.at - data), trackDamage.kind);
    }
    if ((int)tracks.size() < trackCount)
        noteDamage (size, "a file that ends after " + juce::String (tracks.size()) + " of its " +
                              juce::String (trackCount) + " tracks");
    std::stable_sort (tempoEvents.begin(), tempoEvents.end(),
                      [] (const auto& a, const auto& b) { return a.tick < b.tick; });

    take.hasQuarterNotes = division > 0;
    take.setsTempo = !tempoEvents.empty();

    // Seconds of a tick: by the tempo map with ticks per quarter note, or by SMPTE frames.
    double secondsPerTick = 0.0;
    if (division > 0)
    {
        // Before a file's first tempo event the standard's 120 bpm holds.
        const double startBpm = take.setsTempo ? kMidiFileDefaultBpm : bpmWithoutTempo;
        take.tempos.push_back ({ 0.0, 0.0, startBpm });
        juce::uint64 tick = 0;
        double seconds = 0.0;
        double microsecondsPerQuarter = 60.0e6 / startBpm;
        for (const auto& event : tempoEvents)
        {
            seconds += (double)(event.tick - tick) * microsecondsPerQuarter / (1.0e6 * division);
            tick = event.tick;
            microsecondsPerQuarter = event.tempo;
            const MidiTempoChange change { seconds, (double)tick / division, 60.0e6 / event.tempo };
            if (take.tempos.back().seconds == seconds)
                take.tempos.back() = change;
            else
                take.tempos.push_back (change);
        }
    }
    else
    {
        const int framesPerSecond = -(division >> 8);
        const double rate = framesPerSecond == 29 ? 30000.0 / 1001.0 : (double)framesPerSecond;
        secondsPerTick = 1.0 / (rate * (division & 0xff));
    }

    const auto secondsAt = [&] (juce::uint64 tick)
    {
        if (division < 0)
            return (double)tick * secondsPerTick;
        const auto quarters = (double)tick / division;
        auto change = std::upper_bound (take.tempos.begin(), take.tempos.end(), quarters,
                                        [] (double q, const MidiTempoChange& c) { return q < c.quarterNotes; });
        --change;
        return change->seconds + (quarters - change->quarterNotes) * 60.0 / change->bpm;
    };

    for (size_t track = 0; track < tracks.size(); ++track)
        readTrack (TrackReader (tracks[track].body, tracks[track].body + tracks[track].length),
                   [&] (const TrackEvent& event)
                   {
                       if (event.tempo != 0)
                           return;
                       const double position = std::floor (secondsAt (event.tick) * sampleRateHz + 0.5);
                       if (!(position <= kLastPlaceableSample))
                           return;
                       take.notes.push_back (
                           { (juce::int64)position, { event.bytes[0], event.bytes[1], event.bytes[2] }, (int)track });
                   });

    if (damage.has_value())
    {
        if (take.notes.empty())
        {
            take = {};
            problem = "is damaged at byte " + juce::String (damage->first) + " (" + damage->second + ")";
            return false;
        }
        take.damage = "the MIDI file is damaged at byte " + juce::String (damage->first) + " (" + damage->second +
                      "): the " + juce::String (take.notes.size()) + " notes that could be read were measured";
    }

    // Stable, so notes at the same moment keep the file's order.
    const auto earlier = [] (const MidiNoteOn& a, const MidiNoteOn& b) { return a.sample < b.sample; };
    if (!std::is_sorted (take.notes.begin(), take.notes.end(), earlier))
        std::stable_sort (take.notes.begin(), take.notes.end(), earlier);
    take.notes.shrink_to_fit();
    return true;
}

void keepOnlyChannel (MidiTake& take, int channel)
{
    take.notes.erase (std::remove_if (take.notes.begin(), take.notes.end(),
                                      [channel] (const MidiNoteOn& note)
                                      { return (note.bytes[0] & 0x0f) != channel - 1; }),
                      take.notes.end());
}
