// Guards the transport that reaches the processor in LV2 hosts. Ardour, Carla and Jalv send
// time:Position only when the transport changes, and Ardour sends bar and barBeat without
// time:beat; JUCE 7.0.5's LV2 client would then give the processor no transport after the first
// block, or none at all. Each block must carry a complete position, carried forward in time.
// Ardour sends no position to an input that takes MIDI on an audio track, so the position may
// also come alone on the position-only input.

#include "Lv2Atoms.h"
#include "Lv2TransportFill.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kSampleRateHz = 48000.0;
constexpr uint32_t kBlockFrames = 512;
constexpr double kTolerance = 1e-9;

// Beats that pass in whole blocks: frames times beats per minute, over the frames in a minute.
// Three blocks at 120 bpm give 1536 * 120 / 2880000 = 0.064 beats.
double beatsIn (int blocks, double beatsPerMinute, double speed = 1.0)
{
    return blocks * (double)kBlockFrames * speed * beatsPerMinute / (60.0 * kSampleRateHz);
}

// Stands in for the plug-in host: a test fills the two inputs, calls runBlock, then reads back
// what the fill handed on. The fill lives as long as the Host, so what it learned in one block
// carries into the next.
struct Host
{
    // Declared first because the two builders and the fill are initialised from it, and members
    // are initialised in the order of declaration.
    UridMap urids;
    SequenceBuilder input { urids };
    SequenceBuilder positionInput { urids };
    Lv2TransportFill fill { urids.map, kSampleRateHz, 65536 };
    bool hostInputConnected = true;

    // Runs one block with whatever the test put into the inputs, then empties them for the next.
    const LV2_Atom_Sequence* runBlock()
    {
        // An unconnected host input reaches the fill as a null pointer, which differs from a
        // connected input holding no events.
        const auto* handedOn =
            fill.fill (hostInputConnected ? input.sequence() : nullptr, kBlockFrames, positionInput.sequence());
        // The bytes are copied before the inputs are cleared, because the sequence handed on may
        // be the input itself. The size in an LV2 atom leaves out its own header, hence the added
        // sizeof. When the result is null, the copy of the earlier block stays, so a test that
        // could get null must check the return value first.
        if (handedOn != nullptr)
            lastHandedOn.assign (reinterpret_cast<const uint8_t*> (handedOn),
                                 reinterpret_cast<const uint8_t*> (handedOn) + sizeof (LV2_Atom) + handedOn->atom.size);
        wasHostSequence = handedOn == input.sequence();
        input.clear();
        positionInput.clear();
        return handedOn;
    }

    std::vector<ReadPosition> positionsHandedOn()
    {
        return readPositions (urids, *reinterpret_cast<const LV2_Atom_Sequence*> (lastHandedOn.data()));
    }

    std::vector<MidiEvent> midiHandedOn()
    {
        return readMidi (urids, *reinterpret_cast<const LV2_Atom_Sequence*> (lastHandedOn.data()));
    }

    std::vector<uint8_t> lastHandedOn;
    bool wasHostSequence = false;
};

// The ASSERT macros leave only this helper, not the calling test, which runs on after a failure
// here. Only the beat gets a tolerance, since it is computed; speed and tempo must come through
// exactly. An absent tempo is unequal to any number and fails too.
void expectOnePositionAtFrameZero (Host& host, double beat, double speed, double beatsPerMinute)
{
    const auto positions = host.positionsHandedOn();
    ASSERT_EQ (positions.size(), 1u);
    EXPECT_EQ (positions[0].eventFrame, 0);
    ASSERT_TRUE (positions[0].beat.has_value());
    EXPECT_NEAR (*positions[0].beat, beat, kTolerance);
    EXPECT_EQ (positions[0].speed, speed);
    EXPECT_EQ (positions[0].beatsPerMinute, beatsPerMinute);
}

// One message in the first block, then silentBlocks blocks with empty inputs. The expected beat
// and frame are those at the start of the last silent block.
struct CarryCase
{
    const char* name;
    PositionMessage message;
    int silentBlocks;
    double beatAfterSilentBlocks;
    double frameAfterSilentBlocks;
};

const CarryCase kCarryCases[] = {
    { "ArdourBarAndBarBeatBecomeTheBeat",
      { 96000, 1.0f, 2, 1.5f, std::nullopt, 4, 4.0f, 120.0f },
      3,
      2 * 4 + 1.5 + beatsIn (3, 120.0),
      96000 + 3 * kBlockFrames },
    { "CarlaBeatIsCarriedOn",
      { 0, 1.0f, std::nullopt, std::nullopt, 17.25, 4, 4.0f, 90.0f },
      2,
      17.25 + beatsIn (2, 90.0),
      2 * kBlockFrames },
    { "ThreeFourBarsCountThreeBeats",
      { 0, 1.0f, 5, 2.0f, std::nullopt, 4, 3.0f, 100.0f },
      1,
      5 * 3 + 2.0 + beatsIn (1, 100.0),
      kBlockFrames },
    { "AStoppedTransportStaysWhereItIs", { 1000, 0.0f, 1, 0.0f, std::nullopt, 4, 3.0f, 100.0f }, 5, 3.0, 1000 },
};

// GoogleTest finds this overload through the namespace of the type and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo (const CarryCase& row, std::ostream* out)
{
    *out << row.name;
}

class CarriedPosition : public ::testing::TestWithParam<CarryCase>
{
};

TEST_P (CarriedPosition, EveryLaterBlockGetsTheExtrapolatedPosition)
{
    const auto& row = GetParam();
    Host host;
    host.input.position (0, row.message);
    host.runBlock();

    // Counting starts at 1 because the block with the message has already run, and its position
    // holds for its own first frame. Each pass therefore adds exactly one block of time.
    for (int block = 1; block <= row.silentBlocks; ++block)
        host.runBlock();

    // The inputs of a silent block are empty, so handing on the host's own sequence would leave
    // the processor without a position.
    EXPECT_FALSE (host.wasHostSequence);
    const auto positions = host.positionsHandedOn();
    ASSERT_EQ (positions.size(), 1u);
    EXPECT_EQ (positions[0].eventFrame, 0);
    ASSERT_TRUE (positions[0].beat.has_value());
    EXPECT_NEAR (*positions[0].beat, row.beatAfterSilentBlocks, kTolerance);
    EXPECT_EQ (positions[0].frame, row.frameAfterSilentBlocks);
    EXPECT_EQ (positions[0].speed, *row.message.speed);
    EXPECT_EQ (positions[0].beatsPerMinute, *row.message.beatsPerMinute);
    EXPECT_EQ (positions[0].beatsPerBar, *row.message.beatsPerBar);
    EXPECT_EQ (positions[0].beatUnit, *row.message.beatUnit);
}

// The case name becomes part of the test name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Hosts, CarriedPosition, ::testing::ValuesIn (kCarryCases),
                          [] (const ::testing::TestParamInfo<CarryCase>& info)
                          { return std::string (info.param.name); });

// Ardour on an audio track: nothing on the MIDI input, the position alone on the other input. On a
// MIDI track it sends the same position to both. Either way one position leads the block, and the
// host input's MIDI follows it untouched.
struct SecondInputCase
{
    const char* name;
    bool hostInputConnected;
    bool hostInputHasMidi;
    bool hostInputHasPosition;
};

const SecondInputCase kSecondInputCases[] = {
    { "AudioTrackWithAnEmptyMidiInput", true, false, false },
    { "HostInputNotConnected", false, false, false },
    { "MidiOnTheHostInput", true, true, false },
    { "TheSamePositionOnBothInputs", true, true, true },
};

void PrintTo (const SecondInputCase& row, std::ostream* out)
{
    *out << row.name;
}

class PositionInput : public ::testing::TestWithParam<SecondInputCase>
{
};

TEST_P (PositionInput, APositionThatCameOnlyThereReachesEveryBlock)
{
    const auto& row = GetParam();
    // Bar 2 in 4/4 is beat 8, which agrees with frame 192000: 4 seconds at 120 bpm.
    const PositionMessage ardourAtBarThree { 192000, 1.0f, 2, 0.0f, std::nullopt, 4, 4.0f, 120.0f };
    Host host;
    host.hostInputConnected = row.hostInputConnected;

    host.positionInput.position (0, ardourAtBarThree);
    // The position is added before the note because the events of an LV2 sequence must stand in
    // ascending frame order.
    if (row.hostInputHasPosition)
        host.input.position (0, ardourAtBarThree);
    if (row.hostInputHasMidi)
        host.input.midi (100, { 0x90, 38, 127 });
    ASSERT_NE (host.runBlock(), nullptr);

    expectOnePositionAtFrameZero (host, 8.0, 1.0, 120.0);
    const auto midi = host.midiHandedOn();
    ASSERT_EQ (midi.size(), row.hostInputHasMidi ? 1u : 0u);
    if (row.hostInputHasMidi)
    {
        EXPECT_EQ (midi[0].frame, 100);
        EXPECT_EQ (midi[0].bytes, (std::vector<uint8_t> { 0x90, 38, 127 }));
    }

    // Both inputs are empty now, so this position can only come from the transport learned in the
    // block before, moved on by 0.02133 beats.
    ASSERT_NE (host.runBlock(), nullptr);
    expectOnePositionAtFrameZero (host, 8.0 + beatsIn (1, 120.0), 1.0, 120.0);
}

INSTANTIATE_TEST_SUITE_P (Hosts, PositionInput, ::testing::ValuesIn (kSecondInputCases),
                          [] (const ::testing::TestParamInfo<SecondInputCase>& info)
                          { return std::string (info.param.name); });

// The second message differs from the carried transport in both beat and tempo: 4.0 at 97 bpm
// against 0.02133 at 120 bpm. Passing therefore proves that the new position won even though the
// host input carries MIDI in the same block.
TEST (Lv2TransportFill, ALocateOnThePositionInputMovesTheTransportOfTheHostInput)
{
    Host host;
    host.input.position (0, { 0, 1.0f, 0, 0.0f, std::nullopt, 4, 4.0f, 120.0f });
    host.runBlock();
    host.positionInput.position (0, { 96000, 1.0f, 1, 0.0f, std::nullopt, 4, 4.0f, 97.0f });
    host.input.midi (3, { 0x90, 40, 90 });
    host.runBlock();

    expectOnePositionAtFrameZero (host, 4.0, 1.0, 97.0);
    EXPECT_EQ (host.midiHandedOn().size(), 1u);
}

TEST (Lv2TransportFill, HandsOnTheHostSequenceUntilATransportIsKnown)
{
    Host host;
    // With no input and no known transport there is nothing to hand on, so null comes back.
    EXPECT_EQ (host.fill.fill (nullptr, kBlockFrames), nullptr);

    host.input.midi (10, { 0x90, 60, 100 });
    host.runBlock();
    EXPECT_TRUE (host.wasHostSequence);

    // Speed and tempo alone say nothing about where the grid is.
    host.input.position (0, { std::nullopt, 1.0f, std::nullopt, std::nullopt, std::nullopt, 4, 4.0f, 120.0f });
    host.runBlock();
    EXPECT_TRUE (host.wasHostSequence);
    EXPECT_FALSE (host.fill.knowsTransport());
}

TEST (Lv2TransportFill, MidiKeepsItsFramesAndBytesBehindOnePosition)
{
    Host host;
    host.input.position (0, { 0, 1.0f, 0, 0.0f, std::nullopt, 4, 4.0f, 120.0f })
        .midi (100, { 0x90, 38, 127 })
        .midi (300, { 0x80, 38, 0 });
    host.runBlock();

    expectOnePositionAtFrameZero (host, 0.0, 1.0, 120.0);
    const auto midi = host.midiHandedOn();
    ASSERT_EQ (midi.size(), 2u);
    EXPECT_EQ (midi[0].frame, 100);
    EXPECT_EQ (midi[0].bytes, (std::vector<uint8_t> { 0x90, 38, 127 }));
    EXPECT_EQ (midi[1].frame, 300);
    EXPECT_EQ (midi[1].bytes, (std::vector<uint8_t> { 0x80, 38, 0 }));
}

// The message holds for frame 256, but the block must lead with a position for frame 0. The 256
// frames before it are 0.01067 beats at 120 bpm, so the expected beat is 3.98933.
TEST (Lv2TransportFill, APositionInsideTheBlockIsTakenBackToTheBlockStart)
{
    Host host;
    host.input.position (256, { std::nullopt, 1.0f, std::nullopt, std::nullopt, 4.0, 4, 4.0f, 120.0f });
    host.runBlock();

    expectOnePositionAtFrameZero (host, 4.0 - 256.0 * 120.0 / (60.0 * kSampleRateHz), 1.0, 120.0);
}

TEST (Lv2TransportFill, ARelocationReplacesTheCarriedPosition)
{
    Host host;
    host.input.position (0, { 0, 1.0f, std::nullopt, std::nullopt, 0.0, 4, 4.0f, 120.0f });
    host.runBlock();
    host.runBlock();
    // Frame 480000 is 10 seconds, or 20 beats at a steady 120 bpm, while the message says 32. The
    // two disagree, so the check fails if the beat is worked out from the frame.
    host.input.position (0, { 480000, 1.0f, std::nullopt, std::nullopt, 32.0, 4, 4.0f, 120.0f });
    host.runBlock();

    expectOnePositionAtFrameZero (host, 32.0, 1.0, 120.0);
    EXPECT_EQ (host.positionsHandedOn()[0].frame, 480000);
}

// The stop gives only a speed of 0. Beat and tempo must come from what was carried: two blocks
// have passed since beat 8, so the transport halts at 8.04267 and is still there a block later.
TEST (Lv2TransportFill, AStopWithoutABeatKeepsThePlace)
{
    Host host;
    host.input.position (0, { 0, 1.0f, std::nullopt, std::nullopt, 8.0, 4, 4.0f, 120.0f });
    host.runBlock();
    host.runBlock();
    host.input.position (
        0, { std::nullopt, 0.0f, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt });
    host.runBlock();
    expectOnePositionAtFrameZero (host, 8.0 + beatsIn (2, 120.0), 0.0, 120.0);

    host.runBlock();
    expectOnePositionAtFrameZero (host, 8.0 + beatsIn (2, 120.0), 0.0, 120.0);
}

// With room for only 64 bytes the input cannot be copied behind a new position, so the same
// pointer must come back. The transport is still learned from it: the next block is due at beat
// 0.02133.
TEST (Lv2TransportFill, AnInputTooLargeForTheCopyIsHandedOnUnchanged)
{
    UridMap urids;
    SequenceBuilder input { urids };
    Lv2TransportFill fill { urids.map, kSampleRateHz, 64 };
    input.position (0, { 0, 1.0f, std::nullopt, std::nullopt, 0.0, 4, 4.0f, 120.0f }).midi (5, { 0x90, 60, 1 });

    EXPECT_EQ (fill.fill (input.sequence(), kBlockFrames), input.sequence());
    EXPECT_TRUE (fill.knowsTransport());
    EXPECT_NEAR (fill.transportAtNextBlock().beat, beatsIn (1, 120.0), kTolerance);
}

//==============================================================================
// Jalv on a JACK transport that no timebase master drives sends frames and speed only, and a host
// may send a musical position without a tempo. The fill used to add 120 bpm, so the plug-in measured
// against a grid the host never had. A tempo reaches JUCE only when the host gave one.
struct NoTempoCase
{
    const char* name;
    std::vector<PositionMessage> messages; // one per block, then two blocks without any
    bool handsOnAPosition;
    std::optional<double> beatAfterwards;
};

// Without a tempo the beat cannot be moved on, so it stays as sent: bar 2 and beat 1 in 4/4 remain
// 9.0 after two silent blocks. The relocation to 16.0 must not go on at the earlier 120 bpm. A
// rolling message with a frame but no beat makes the earlier beat worthless, unlike the bare stop
// tested above, which keeps it.
const NoTempoCase kNoTempoCases[] = {
    { "BarAndBeatWithoutATempoStayWhereTheyAre",
      { { 0, 1.0f, 2, 1.0f, std::nullopt, 4, 4.0f, std::nullopt } },
      true,
      9.0 },
    { "ATempoOfZeroIsNoTempo", { { 0, 1.0f, std::nullopt, std::nullopt, 4.0, 4, 4.0f, 0.0f } }, true, 4.0 },
    { "ARelocationWithoutATempoDropsTheOldOne",
      { { 0, 1.0f, std::nullopt, std::nullopt, 0.0, 4, 4.0f, 120.0f },
        { 96000, 1.0f, std::nullopt, std::nullopt, 16.0, 4, 4.0f, std::nullopt } },
      true,
      16.0 },
    { "RollingWithFramesAloneForgetsThePosition",
      { { 0, 1.0f, std::nullopt, std::nullopt, 0.0, 4, 4.0f, 120.0f },
        { 96000, 1.0f, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt } },
      false,
      std::nullopt },
    { "FramesAndSpeedAloneNeverMakeAPosition",
      { { 0, 1.0f, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt } },
      false,
      std::nullopt },
};

void PrintTo (const NoTempoCase& row, std::ostream* out)
{
    *out << row.name;
}

class NoTempo : public ::testing::TestWithParam<NoTempoCase>
{
};

TEST_P (NoTempo, NoBlockGetsATempoTheHostDidNotGive)
{
    const auto& row = GetParam();
    Host host;
    for (const auto& message : row.messages)
    {
        host.input.position (0, message);
        host.runBlock();
    }
    host.runBlock();
    host.runBlock();

    // Knowing a transport and handing on a sequence of the fill's own go together. Without one,
    // the host's sequence passes through, and there is no position left to check.
    EXPECT_EQ (host.fill.knowsTransport(), row.handsOnAPosition);
    EXPECT_EQ (host.wasHostSequence, !row.handsOnAPosition);
    if (!row.handsOnAPosition)
        return;

    const auto positions = host.positionsHandedOn();
    ASSERT_EQ (positions.size(), 1u);
    EXPECT_FALSE (positions[0].beatsPerMinute.has_value());
    ASSERT_TRUE (positions[0].beat.has_value());
    EXPECT_NEAR (*positions[0].beat, *row.beatAfterwards, kTolerance);
}

INSTANTIATE_TEST_SUITE_P (Hosts, NoTempo, ::testing::ValuesIn (kNoTempoCases),
                          [] (const ::testing::TestParamInfo<NoTempoCase>& info)
                          { return std::string (info.param.name); });

// The first block has a beat but no tempo, the second repeats the beat with 90 bpm. Only the third
// block is moved on, by 512 frames or 0.016 beats; counting from the first message would give
// twice that.
TEST (Lv2TransportFill, ATempoThatArrivesLaterIsCarriedFromThen)
{
    Host host;
    host.input.position (0, { 0, 1.0f, std::nullopt, std::nullopt, 8.0, 4, 4.0f, std::nullopt });
    host.runBlock();
    host.input.position (0, { std::nullopt, 1.0f, std::nullopt, std::nullopt, 8.0, 4, 4.0f, 90.0f });
    host.runBlock();
    host.runBlock();

    expectOnePositionAtFrameZero (host, 8.0 + beatsIn (1, 90.0), 1.0, 90.0);
}
} // namespace
