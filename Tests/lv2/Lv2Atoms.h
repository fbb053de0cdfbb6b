/*
 * Writes and reads the LV2 atom sequences that carry transport positions and MIDI between a host
 * and a plug-in. A builder appends timed events to a buffer through the LV2 forge, and the read
 * functions walk a finished sequence and copy the matching events into plain structs. Types and
 * keys are numbers handed out by a URI map, so a sequence must be read with the same map that it
 * was written with. Events must be added in time order, since nothing here sorts them.
 */
#pragma once

// What an LV2 host keeps for a plug-in's atom ports: a URID map, the sequences it writes (transport
// and MIDI) and a reader for the sequences that come back.

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class UridMap
{
public:
    LV2_URID operator() (const char* uri)
    {
        // Ids start at 1 because LV2 reserves 0 for "no URID". The first URI gets 1 and sits at
        // uris[0], the second gets 2; a URI seen before keeps its id, as emplace then inserts
        // nothing.
        const auto [it, isNew] = ids.emplace (uri, (LV2_URID)(uris.size() + 1));
        if (isNew)
            uris.push_back (uri);
        return it->second;
    }

    const char* uriOf (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    // The C callbacks get this object back through the handle. A copied or moved UridMap would
    // still point at the original, so it has to stay where it was built.
    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle self, const char* uri)
                       { return (*static_cast<UridMap*> (self)) (uri); } };
    LV2_URID_Unmap unmap { this, [] (LV2_URID_Unmap_Handle self, LV2_URID id)
                           { return static_cast<UridMap*> (self)->uriOf (id); } };

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

// One time:Position message; fields left empty are not sent. Types follow what Ardour writes,
// with time:beat as a double as Carla and Jalv send it.
struct PositionMessage
{
    // The transport's place on the timeline, not the event's offset in the block; that is passed
    // separately as eventFrame.
    std::optional<int64_t> frame;
    std::optional<float> speed;
    std::optional<int64_t> bar;
    std::optional<float> barBeat;
    std::optional<double> beat;
    std::optional<int32_t> beatUnit;
    std::optional<float> beatsPerBar;
    std::optional<float> beatsPerMinute;
};

// A position as the plug-in receives it, read field by field whatever the numeric type.
struct ReadPosition
{
    int64_t eventFrame = 0;
    // Empty when the property was absent or not a number, which keeps "not sent" distinct from a
    // sent 0.
    std::optional<double> frame, speed, bar, barBeat, beat, beatUnit, beatsPerBar, beatsPerMinute;
};

struct MidiEvent
{
    int64_t frame = 0;
    std::vector<uint8_t> bytes;
};

// The sequence stays open for as long as the builder lives: the forge grows its size with every
// write, so sequence() can be handed out at any point. The forge holds pointers into this object,
// which therefore must not be copied, and the map must outlive it.
class SequenceBuilder
{
public:
    // Capacity is rounded up to whole 8-byte words, which also gives the alignment atoms need: 100
    // bytes become 13 words, or 104 bytes.
    explicit SequenceBuilder (UridMap& uridsIn, uint32_t capacityBytes = 8192)
        : urids (uridsIn), words ((capacityBytes + 7) / 8)
    {
        lv2_atom_forge_init (&forge, &urids.map);
        clear();
    }

    void clear()
    {
        // Rewinds the forge over the same memory, so a port connected to sequence() stays
        // connected after a clear.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (words.data()), words.size() * 8);
        // Unit 0 means that event times are counted in audio frames.
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
    }

    SequenceBuilder& position (int64_t eventFrame, const PositionMessage& message)
    {
        LV2_Atom_Forge_Frame objectFrame;
        lv2_atom_forge_frame_time (&forge, eventFrame);
        lv2_atom_forge_object (&forge, &objectFrame, 0, urids (LV2_TIME__Position));
        property (LV2_TIME__frame, message.frame, lv2_atom_forge_long);
        property (LV2_TIME__speed, message.speed, lv2_atom_forge_float);
        property (LV2_TIME__bar, message.bar, lv2_atom_forge_long);
        property (LV2_TIME__barBeat, message.barBeat, lv2_atom_forge_float);
        property (LV2_TIME__beat, message.beat, lv2_atom_forge_double);
        property (LV2_TIME__beatUnit, message.beatUnit, lv2_atom_forge_int);
        property (LV2_TIME__beatsPerBar, message.beatsPerBar, lv2_atom_forge_float);
        property (LV2_TIME__beatsPerMinute, message.beatsPerMinute, lv2_atom_forge_float);
        // Closes the object but not the sequence around it; without this the next event would be
        // counted as part of this object.
        lv2_atom_forge_pop (&forge, &objectFrame);
        return *this;
    }

    SequenceBuilder& midi (int64_t eventFrame, std::vector<uint8_t> bytes)
    {
        lv2_atom_forge_frame_time (&forge, eventFrame);
        lv2_atom_forge_atom (&forge, (uint32_t)bytes.size(), urids (LV2_MIDI__MidiEvent));
        // The forge pads the body to 8 bytes, but the size in the atom header stays the real one,
        // such as 3 for a note-on.
        lv2_atom_forge_write (&forge, bytes.data(), (uint32_t)bytes.size());
        return *this;
    }

    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (words.data()); }

private:
    template <typename Value, typename Write>
    void property (const char* key, const std::optional<Value>& value, Write write)
    {
        // Leaves the key out altogether, so the receiver sees a missing property instead of a
        // zero.
        if (!value.has_value())
            return;
        lv2_atom_forge_key (&forge, urids (key));
        write (&forge, *value);
    }

    UridMap& urids;
    std::vector<uint64_t> words;
    LV2_Atom_Forge forge {};
    // A member because the forge keeps a pointer to the open frame between calls.
    LV2_Atom_Forge_Frame sequenceFrame {};
};

// Picks the conversion by the atom's own type, so a beat sent as float or as double reads the
// same. A null atom or a type that is not one of these four numbers gives an empty result.
inline std::optional<double> readNumber (UridMap& urids, const LV2_Atom* atom)
{
    if (atom == nullptr)
        return std::nullopt;
    const void* body = atom + 1;
    if (atom->type == urids (LV2_ATOM__Int))
        return *static_cast<const int32_t*> (body);
    if (atom->type == urids (LV2_ATOM__Long))
        return (double)*static_cast<const int64_t*> (body);
    if (atom->type == urids (LV2_ATOM__Float))
        return *static_cast<const float*> (body);
    if (atom->type == urids (LV2_ATOM__Double))
        return *static_cast<const double*> (body);
    return std::nullopt;
}

inline std::vector<ReadPosition> readPositions (UridMap& urids, const LV2_Atom_Sequence& sequence)
{
    std::vector<ReadPosition> positions;
    for (auto* event = lv2_atom_sequence_begin (&sequence.body);
         !lv2_atom_sequence_is_end (&sequence.body, sequence.atom.size, event); event = lv2_atom_sequence_next (event))
    {
        if (event->body.type != urids (LV2_ATOM__Object))
            continue;
        const auto& object = reinterpret_cast<const LV2_Atom_Object&> (event->body);
        if (object.body.otype != urids (LV2_TIME__Position))
            continue;

        // Must start out null: the lookup fills in what it finds and leaves the rest, and
        // readNumber turns null into an empty field.
        const LV2_Atom* atoms[8] = {};
        // The final 0 ends the variable argument list.
        lv2_atom_object_get (&object, urids (LV2_TIME__frame), &atoms[0], urids (LV2_TIME__speed), &atoms[1],
                             urids (LV2_TIME__bar), &atoms[2], urids (LV2_TIME__barBeat), &atoms[3],
                             urids (LV2_TIME__beat), &atoms[4], urids (LV2_TIME__beatUnit), &atoms[5],
                             urids (LV2_TIME__beatsPerBar), &atoms[6], urids (LV2_TIME__beatsPerMinute), &atoms[7], 0);
        // The values go in by position, so this order must match the fields of ReadPosition.
        positions.push_back ({ event->time.frames, readNumber (urids, atoms[0]), readNumber (urids, atoms[1]),
                               readNumber (urids, atoms[2]), readNumber (urids, atoms[3]), readNumber (urids, atoms[4]),
                               readNumber (urids, atoms[5]), readNumber (urids, atoms[6]),
                               readNumber (urids, atoms[7]) });
    }
    return positions;
}

inline std::vector<MidiEvent> readMidi (UridMap& urids, const LV2_Atom_Sequence& sequence)
{
    std::vector<MidiEvent> events;
    for (auto* event = lv2_atom_sequence_begin (&sequence.body);
         !lv2_atom_sequence_is_end (&sequence.body, sequence.atom.size, event); event = lv2_atom_sequence_next (event))
    {
        if (event->body.type != urids (LV2_MIDI__MidiEvent))
            continue;
        // The MIDI bytes follow the event's time stamp and atom header directly.
        const auto* bytes = reinterpret_cast<const uint8_t*> (event + 1);
        events.push_back ({ event->time.frames, std::vector<uint8_t> (bytes, bytes + event->body.size) });
    }
    return events;
}
