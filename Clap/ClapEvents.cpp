/*
 * Turns CLAP's transport and event structures into JUCE values, keeping no state between calls.
 * What the host marks as present decides what is read: flags for the transport, type and size for
 * an event. A timeline, tempo or time signature the host does not supply stays unset in the
 * result, and an event that does not fit comes back with length 0.
 */
#include "ClapEvents.h"

#include <algorithm>

namespace
{
// Fixed-point beats, with the factor standing for one beat: three halves of the factor give 1.5.
// Casting before the division keeps the fraction.
double beatsFromClap (clap_beattime value)
{
    return (double)value / (double)CLAP_BEATTIME_FACTOR;
}

double secondsFromClap (clap_sectime value)
{
    return (double)value / (double)CLAP_SECTIME_FACTOR;
}
} // namespace

juce::AudioPlayHead::PositionInfo positionFromClapTransport (const clap_event_transport_t& transport)
{
    juce::AudioPlayHead::PositionInfo info;
    const auto flags = transport.flags;

    info.setIsPlaying ((flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
    info.setIsRecording ((flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
    info.setIsLooping ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0);

    if ((flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
        info.setBpm (transport.tempo);

    // Loop points are read in beats, so an active loop without this timeline sets the looping flag
    // but no points.
    if ((flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
    {
        info.setPpqPosition (beatsFromClap (transport.song_pos_beats));
        info.setPpqPositionOfLastBarStart (beatsFromClap (transport.bar_start));
        info.setBarCount (transport.bar_number);

        if ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0)
            info.setLoopPoints (juce::AudioPlayHead::LoopPoints { beatsFromClap (transport.loop_start_beats),
                                                                  beatsFromClap (transport.loop_end_beats) });
    }

    if ((flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0)
        info.setTimeInSeconds (secondsFromClap (transport.song_pos_seconds));

    if ((flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0)
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { transport.tsig_num, transport.tsig_denom });

    return info;
}

ShortMidiMessage shortMidiFromClapEvent (const clap_event_header_t& header)
{
    ShortMidiMessage message;

    // The header is only the front of a larger struct, so the size is checked before the cast
    // reads past it.
    if ((header.type == CLAP_EVENT_NOTE_ON || header.type == CLAP_EVENT_NOTE_OFF) &&
        header.size >= sizeof (clap_event_note_t))
    {
        const auto& note = reinterpret_cast<const clap_event_note_t&> (header);

        // CLAP uses -1 as a wildcard. It passes for the port, but a channel or key of -1 has no
        // MIDI byte and yields the empty message.
        if (note.port_index > 0 || note.channel < 0 || note.channel > 15 || note.key < 0 || note.key > 127)
            return message;

        // Velocity runs from 0 to 1 in CLAP: 1.0 gives 127, while 0.003 rounds to 0 and a note-on
        // then goes out as 1.
        const auto velocity = juce::jlimit (0, 127, juce::roundToInt (note.velocity * 127.0));
        const bool isNoteOn = header.type == CLAP_EVENT_NOTE_ON;

        // A CLAP note-on with velocity 0 is still a note-on; in MIDI it would read as a note-off.
        message.bytes[0] = (juce::uint8) ((isNoteOn ? 0x90 : 0x80) | note.channel);
        message.bytes[1] = (juce::uint8)note.key;
        message.bytes[2] = (juce::uint8) (isNoteOn ? std::max (velocity, 1) : velocity);
        message.numBytes = 3;
    }
    else if (header.type == CLAP_EVENT_MIDI && header.size >= sizeof (clap_event_midi_t))
    {
        const auto& midi = reinterpret_cast<const clap_event_midi_t&> (header);
        const auto status = midi.data[0];

        // Refuses data bytes without a status, and SysEx, which has no fixed length to fit three
        // bytes.
        if (midi.port_index != 0 || status < 0x80 || status == 0xf0 || status == 0xf7)
            return message;

        // The length is 1 to 3, so the copy stays inside bytes; a program change (0xc0) copies
        // two.
        message.numBytes = juce::MidiMessage::getMessageLengthFromFirstByte (status);
        std::copy (midi.data, midi.data + message.numBytes, message.bytes);
    }

    return message;
}
