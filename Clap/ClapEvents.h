#pragma once

#include "ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

// CLAP's events in JUCE's terms: the host transport as a play-head position, and notes and MIDI on
// the plug-in's one note port as short MIDI messages.
juce::AudioPlayHead::PositionInfo positionFromClapTransport (const clap_event_transport_t& transport);

struct ShortMidiMessage
{
    juce::uint8 bytes[3] {};
    int numBytes = 0; // 0: the event is not one the plug-in takes
};

ShortMidiMessage shortMidiFromClapEvent (const clap_event_header_t& header);
