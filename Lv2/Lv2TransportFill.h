#pragma once

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

// The plug-in build finds JUCE's copy of the LV2 headers first, and it is not a system header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop

#include <cstdint>
#include <vector>

// The host's transport as last heard, carried forward from block to block. Beats count the
// meter's beat unit from the start of the timeline, as time:beat does. There is no default tempo:
// a grid the host never had would be measured against.
struct Lv2Transport
{
    double speed = 0.0;
    bool hasTempo = false;
    double beatsPerMinute = 0.0;
    double beat = 0.0;
    double beatsPerBar = 4.0;
    int beatUnit = 4;
    double frame = 0.0;
};

// Hosts send time:Position only when the transport changes (Ardour, Carla, Jalv), and Ardour sends
// time:bar and time:barBeat without time:beat. JUCE 7.0.5's LV2 client forgets the position after
// every block and takes its PPQ position from time:beat alone, so the processor would see no
// transport in those hosts. This gives each block's input one complete position at frame 0,
// carried forward from the host's last one; every other event passes on unchanged. A tempo comes
// only from the host: a musical position sent without one (Jalv on a JACK transport that no
// timebase master drives) reaches JUCE without a tempo, and a rolling transport sent without a
// musical position forgets the last one.
class Lv2TransportFill
{
public:
    Lv2TransportFill (LV2_URID_Map& map, double sampleRateHz, uint32_t capacityBytes); // [main-thread]

    // The sequence to hand to JUCE for this block: the host's own until a position has arrived, or
    // when the filled copy would not fit; otherwise the filled copy, valid until the next call.
    // A position may come in the host's input or in the position-only input; hosts differ.
    const LV2_Atom_Sequence* fill (const LV2_Atom_Sequence* hostInput, uint32_t numFrames,
                                   const LV2_Atom_Sequence* positionInput = nullptr); // [audio-thread]

    bool knowsTransport() const { return hasPosition; }
    const Lv2Transport& transportAtNextBlock() const { return transport; }

private:
    bool isSequence (const LV2_Atom_Sequence* sequence) const;
    bool isPosition (const LV2_Atom& atom) const;
    void readPositions (const LV2_Atom_Sequence& sequence);
    void readPosition (const LV2_Atom_Object& position, int64_t eventFrame);
    bool writeFilledSequence (const LV2_Atom_Sequence* hostInput);
    double beatsPerFrame() const;

    bool readNumber (const LV2_Atom* atom, double& value) const;

    LV2_Atom_Forge forge {}; // also holds the atom type URIDs
    LV2_URID atomBlank, timePosition, timeFrame, timeSpeed, timeBar, timeBarBeat, timeBeat, timeBeatUnit,
        timeBeatsPerBar, timeBeatsPerMinute;

    double sampleRate;
    Lv2Transport transport;
    bool hasPosition = false;
    std::vector<uint64_t> filled; // 64-bit words keep the atoms 8-byte aligned
};
