/*
 * Keeps a running copy of the host's transport and writes, for each block, an atom sequence with
 * one full position at frame 0 ahead of the host's other events. Each call to fill reads new
 * positions into the transport, writes the sequence from it, then moves beat and frame on by the
 * block's length. That order matters: the written position describes the block's start, and the
 * state left behind describes the next one's. The forge, transport and buffer are shared by these
 * steps, so calls on one object must not overlap.
 */
#include "Lv2TransportFill.h"

#include <lv2/time/time.h>

#include <cmath>

// The capacity is rounded up to whole 8-byte words: 65537 bytes become 8193 words, or 65544 bytes.
Lv2TransportFill::Lv2TransportFill (LV2_URID_Map& map, double sampleRateHz, uint32_t capacityBytes)
    : sampleRate (sampleRateHz), filled ((capacityBytes + 7) / 8)
{
    lv2_atom_forge_init (&forge, &map);

    // The URIDs are looked up once, so the audio thread only compares numbers.
    const auto urid = [&map] (const char* uri) { return map.map (map.handle, uri); };
    atomBlank = urid (LV2_ATOM__Blank);
    timePosition = urid (LV2_TIME__Position);
    timeFrame = urid (LV2_TIME__frame);
    timeSpeed = urid (LV2_TIME__speed);
    timeBar = urid (LV2_TIME__bar);
    timeBarBeat = urid (LV2_TIME__barBeat);
    timeBeat = urid (LV2_TIME__beat);
    timeBeatUnit = urid (LV2_TIME__beatUnit);
    timeBeatsPerBar = urid (LV2_TIME__beatsPerBar);
    timeBeatsPerMinute = urid (LV2_TIME__beatsPerMinute);
}

const LV2_Atom_Sequence* Lv2TransportFill::fill (const LV2_Atom_Sequence* hostInput, uint32_t numFrames,
                                                 const LV2_Atom_Sequence* positionInput)
{
    const bool hostInputIsSequence = isSequence (hostInput);
    // The position input is read second, so where both inputs carry a field, its value wins.
    if (hostInputIsSequence)
        readPositions (*hostInput);
    if (isSequence (positionInput))
        readPositions (*positionInput);

    // Anything but a sequence or nothing from the host goes on to JUCE as it came.
    const LV2_Atom_Sequence* result = hostInput;
    // With no host input at all, a sequence holding just the position is written. If writing
    // fails, result still points to the host's input.
    if (hasPosition && (hostInputIsSequence || hostInput == nullptr) && writeFilledSequence (hostInput))
        result = reinterpret_cast<const LV2_Atom_Sequence*> (filled.data());

    // At speed 1, 120 beats per minute and 48000 Hz, a block of 512 frames adds about 0.0213 beats
    // and 512 frames. Stopped, it adds nothing.
    transport.beat += numFrames * beatsPerFrame();
    transport.frame += numFrames * transport.speed;
    return result;
}

bool Lv2TransportFill::isSequence (const LV2_Atom_Sequence* sequence) const
{
    return sequence != nullptr && sequence->atom.type == forge.Sequence;
}

// Events are applied in order, so a later position in the block overrides the fields it shares
// with an earlier one.
void Lv2TransportFill::readPositions (const LV2_Atom_Sequence& sequence)
{
    for (auto* event = lv2_atom_sequence_begin (&sequence.body);
         !lv2_atom_sequence_is_end (&sequence.body, sequence.atom.size, event); event = lv2_atom_sequence_next (event))
    {
        if (isPosition (event->body))
            readPosition (*reinterpret_cast<const LV2_Atom_Object*> (&event->body), event->time.frames);
    }
}

// Blank is the older atom type for objects, which some hosts still send. The type is tested first
// because otype exists only in an object's body.
bool Lv2TransportFill::isPosition (const LV2_Atom& atom) const
{
    return (atom.type == forge.Object || atom.type == atomBlank) &&
           reinterpret_cast<const LV2_Atom_Object&> (atom).body.otype == timePosition;
}

// Accepts the four numeric atom types, each only with its exact body size. The value may have been
// overwritten even when this returns false, as with an infinity, so callers use it only on true.
bool Lv2TransportFill::readNumber (const LV2_Atom* atom, double& value) const
{
    if (atom == nullptr)
        return false;

    const void* body = atom + 1;
    if (atom->type == forge.Int && atom->size == sizeof (int32_t))
        value = *static_cast<const int32_t*> (body);
    else if (atom->type == forge.Long && atom->size == sizeof (int64_t))
        value = (double)*static_cast<const int64_t*> (body);
    else if (atom->type == forge.Float && atom->size == sizeof (float))
        value = *static_cast<const float*> (body);
    else if (atom->type == forge.Double && atom->size == sizeof (double))
        value = *static_cast<const double*> (body);
    else
        return false;

    return std::isfinite (value);
}

void Lv2TransportFill::readPosition (const LV2_Atom_Object& position, int64_t eventFrame)
{
    const LV2_Atom* frameAtom = nullptr;
    const LV2_Atom* speedAtom = nullptr;
    const LV2_Atom* barAtom = nullptr;
    const LV2_Atom* barBeatAtom = nullptr;
    const LV2_Atom* beatAtom = nullptr;
    const LV2_Atom* beatUnitAtom = nullptr;
    const LV2_Atom* beatsPerBarAtom = nullptr;
    const LV2_Atom* beatsPerMinuteAtom = nullptr;
    // Keys the message lacks leave their pointers null, which readNumber turns into false. The
    // final 0 ends the list of queries.
    lv2_atom_object_get (&position, timeFrame, &frameAtom, timeSpeed, &speedAtom, timeBar, &barAtom, timeBarBeat,
                         &barBeatAtom, timeBeat, &beatAtom, timeBeatUnit, &beatUnitAtom, timeBeatsPerBar,
                         &beatsPerBarAtom, timeBeatsPerMinute, &beatsPerMinuteAtom, 0);

    // Speed and tempo are stored first because the frame and beat below are carried back to the
    // block's start with them. A frame of 48128 heard at event frame 128 and speed 1 becomes
    // 48000.
    double value = 0.0;
    const bool gaveSpeed = readNumber (speedAtom, value);
    if (gaveSpeed)
        transport.speed = value;
    const bool gaveTempo = readNumber (beatsPerMinuteAtom, value) && value > 0.0;
    if (gaveTempo)
    {
        transport.hasTempo = true;
        transport.beatsPerMinute = value;
    }
    // Kept above zero, since writeFilledSequence divides by it.
    if (readNumber (beatsPerBarAtom, value) && value > 0.0)
        transport.beatsPerBar = value;
    if (readNumber (beatUnitAtom, value) && value >= 1.0)
        transport.beatUnit = (int)value;

    // The message describes its own frame; the one position JUCE reads holds for the whole block.
    if (readNumber (frameAtom, value))
        transport.frame = value - (double)eventFrame * transport.speed;

    double bar = 0.0;
    double barBeat = 0.0;
    double beat = 0.0;
    // An absolute beat takes precedence; bar and barBeat count only when both are there.
    const bool gaveBeat = readNumber (beatAtom, beat);
    const bool gaveBarAndBeat = !gaveBeat && readNumber (barAtom, bar) && readNumber (barBeatAtom, barBeat);
    if (gaveBeat || gaveBarAndBeat)
    {
        // A position that comes without a tempo describes a transport that has none.
        if (!gaveTempo)
            transport.hasTempo = false;
        // With 4 beats per bar, bar 2 and barBeat 1.5 give beat 9.5. Heard at event frame 24000,
        // at speed 1, 120 beats per minute and 48000 Hz, that is 8.5 at the block's start. With
        // the tempo just cleared, no shift is made.
        transport.beat =
            (gaveBeat ? beat : bar * transport.beatsPerBar + barBeat) - (double)eventFrame * beatsPerFrame();
        hasPosition = true;
    }
    else if (gaveSpeed && transport.speed != 0.0)
    {
        // Rolling without a musical position: the host's grid is gone; a stop keeps the place.
        hasPosition = false;
    }
}

// Returns false as soon as the forge runs out of room. The buffer may then be half written, and
// fill falls back to the host's input.
bool Lv2TransportFill::writeFilledSequence (const LV2_Atom_Sequence* hostInput)
{
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (filled.data()), filled.size() * sizeof (uint64_t));

    // Rounding down keeps barBeat from going negative before the timeline's start: beat -1 with 4
    // beats per bar is bar -1, barBeat 3.
    const auto bar = std::floor (transport.beat / transport.beatsPerBar);
    LV2_Atom_Forge_Frame sequenceFrame;
    LV2_Atom_Forge_Frame positionFrame;
    const bool positionFits =
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0) != 0 && lv2_atom_forge_frame_time (&forge, 0) != 0 &&
        lv2_atom_forge_object (&forge, &positionFrame, 0, timePosition) != 0 &&
        lv2_atom_forge_key (&forge, timeFrame) != 0 &&
        lv2_atom_forge_long (&forge, (int64_t)std::llround (transport.frame)) != 0 &&
        lv2_atom_forge_key (&forge, timeSpeed) != 0 && lv2_atom_forge_float (&forge, (float)transport.speed) != 0 &&
        lv2_atom_forge_key (&forge, timeBar) != 0 && lv2_atom_forge_long (&forge, (int64_t)bar) != 0 &&
        lv2_atom_forge_key (&forge, timeBarBeat) != 0 &&
        lv2_atom_forge_float (&forge, (float)(transport.beat - bar * transport.beatsPerBar)) != 0 &&
        lv2_atom_forge_key (&forge, timeBeat) != 0 && lv2_atom_forge_double (&forge, transport.beat) != 0 &&
        lv2_atom_forge_key (&forge, timeBeatUnit) != 0 && lv2_atom_forge_int (&forge, transport.beatUnit) != 0 &&
        lv2_atom_forge_key (&forge, timeBeatsPerBar) != 0 &&
        lv2_atom_forge_float (&forge, (float)transport.beatsPerBar) != 0 &&
        (!transport.hasTempo || (lv2_atom_forge_key (&forge, timeBeatsPerMinute) != 0 &&
                                 lv2_atom_forge_float (&forge, (float)transport.beatsPerMinute) != 0));
    if (!positionFits)
        return false;
    // Closes the position, so that the events copied next count towards the sequence's size and
    // not the object's.
    lv2_atom_forge_pop (&forge, &positionFrame);

    if (hostInput == nullptr)
    {
        lv2_atom_forge_pop (&forge, &sequenceFrame);
        return true;
    }

    for (auto* event = lv2_atom_sequence_begin (&hostInput->body);
         !lv2_atom_sequence_is_end (&hostInput->body, hostInput->atom.size, event);
         event = lv2_atom_sequence_next (event))
    {
        // Already taken into the transport; passing it on would put a second position in the
        // block.
        if (isPosition (event->body))
            continue;
        // Copies header and body together; the forge pads each atom to 8 bytes.
        if (lv2_atom_forge_frame_time (&forge, event->time.frames) == 0 ||
            lv2_atom_forge_write (&forge, &event->body, (uint32_t)sizeof (LV2_Atom) + event->body.size) == 0)
            return false;
    }

    lv2_atom_forge_pop (&forge, &sequenceFrame);
    return true;
}

// Beats per frame, negative when the transport runs backwards, and zero when it is stopped or has
// no tempo.
double Lv2TransportFill::beatsPerFrame() const
{
    return transport.hasTempo ? transport.speed * transport.beatsPerMinute / (60.0 * sampleRate) : 0.0;
}
