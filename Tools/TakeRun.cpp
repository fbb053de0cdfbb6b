#include "TakeRun.h"

#include "LoudestChannel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
// Runs of blocks without notes or audio go to the processor as one call of at most this many samples.
constexpr juce::int64 kLongestSilentCall = juce::int64 (1) << 30;

// A host whose transport plays from the take's first sample along the tempo map.
class TakePlayHead final : public juce::AudioPlayHead
{
public:
    TakePlayHead (const TempoMap& map) : tempoMap (map) {}

    void moveTo (juce::int64 firstSampleOfBlock) { firstSample = firstSampleOfBlock; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (tempoMap.bpmAt (firstSample));
        info.setTimeInSamples (firstSample);
        info.setTimeInSeconds ((double)firstSample / tempoMap.getSampleRateHz());
        info.setPpqPosition (tempoMap.ppqAt (firstSample));
        return info;
    }

private:
    const TempoMap& tempoMap;
    juce::int64 firstSample = 0;
};

juce::String timeText (juce::int64 sample, double sampleRateHz)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.6f s", (double)sample / sampleRateHz);
    return juce::String::fromUTF8 (text);
}
} // namespace

bool playTake (const TakeToPlay& take, const TempoMap& tempoMap, const RunSettings& settings,
               GRTHProcessor::HitObserver* observer, Reading& reading, std::vector<TraceEntry>& trace,
               juce::String& problem)
{
    GRTHProcessor processor;
    if (take.audio != nullptr)
    {
        const auto channels = juce::AudioChannelSet::canonicalChannelSet (take.numChannels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channels);
        layout.outputBuses.add (channels);
        processor.setBusesLayout (layout);
    }

    // A recording is read to its end even when only notes are listened to, since only reading it
    // tells how long it is. Without one, the blocks between notes do nothing but move the transport
    // on, so a run of them is handed over as one call, still starting where its first block starts;
    // a take without a recording has no sound to detect, so "both" hears only its notes.
    const bool readsAudio = take.audio != nullptr;
    const auto longestTake = (juce::int64)std::ceil (kLongestTakeSeconds * take.sampleRateHz);
    const auto processorMode =
        take.audio == nullptr && settings.detectMode == DetectMode::both ? DetectMode::midi : settings.detectMode;

    const int blockSize = settings.blockSize;
    const auto bufferSamples = (int)std::max<juce::int64> (1, std::min<juce::int64> (blockSize, take.lengthInSamples));
    juce::AudioBuffer<float> audio (readsAudio ? take.numChannels : 0, readsAudio ? bufferSamples : 0);
    std::vector<float> levels; // of the loudest channel, for the listeners
    std::vector<const float*> noiseChannels;
    float* noChannels[1] = { nullptr };
    juce::MidiBuffer midi;
    static const std::vector<MidiNoteOn> noNotes;
    const auto& notes = take.notes != nullptr ? *take.notes : noNotes;

    processor.setRateAndBufferSizeDetails (take.sampleRateHz, blockSize);
    processor.prepareToPlay (take.sampleRateHz, blockSize);
    processor.setThreshold (settings.threshold);
    processor.setDetectMode (processorMode);
    processor.setUsage (settings.usage);
    processor.setGridDivision (settings.gridDivision);
    processor.setHitObserver (observer);

    TakePlayHead playHead (tempoMap);
    processor.setPlayHead (&playHead);

    // The transport plays from the first block on: only the measurement itself makes a change.
    Reading before;
    before.measuring = true;
    size_t nextNote = 0;
    bool failed = false;
    juce::int64 firstSample = 0;
    while (firstSample < take.lengthInSamples)
    {
        // Blocks start on multiples of the block size, and where the tempo changes.
        const auto blockIndex = firstSample / blockSize;
        auto blockEnd =
            std::min ({ (blockIndex + 1) * blockSize, take.lengthInSamples, tempoMap.nextChangeAfter (firstSample) });

        const bool noteInBlock = nextNote < notes.size() && notes[nextNote].sample < blockEnd;
        if (!readsAudio && !noteInBlock)
        {
            // Up to the block that holds the next note, in whole blocks.
            auto quietEnd = std::min ({ take.lengthInSamples, tempoMap.nextChangeAfter (firstSample),
                                        (firstSample + kLongestSilentCall) / blockSize * blockSize });
            if (nextNote < notes.size())
                quietEnd = std::min (quietEnd, notes[nextNote].sample / blockSize * blockSize);
            blockEnd = std::max (blockEnd, quietEnd);
        }
        const auto numSamples = (int)(blockEnd - firstSample);

        if (readsAudio)
        {
            audio.setSize (take.numChannels, numSamples, false, false, true);
            const auto got = take.audio->readNext (audio, numSamples);
            if (got == 0)
                break;
            if (firstSample + got > longestTake)
            {
                problem = "lasts longer than 6 hours";
                failed = true;
                break;
            }
            if (got < numSamples)
            {
                blockEnd = firstSample + got;
                audio.setSize (take.numChannels, got, true, false, true);
            }
            const auto [bad, channel] = findNonFiniteSample (audio, got);
            if (bad >= 0)
            {
                problem = "holds a sample that is not a finite number at " +
                          timeText (firstSample + bad, take.sampleRateHz) + " (sample " +
                          juce::String (firstSample + bad) + ", channel " + juce::String (channel + 1) + ")";
                failed = true;
                break;
            }
            if (take.lostStrokes != nullptr)
            {
                loudestChannelLevels (audio.getArrayOfReadPointers(), take.numChannels, got, levels);
                take.lostStrokes->listen (levels.data(), got);
            }
            // The noise is what the hits are heard over: a silent lead-in before the first of them
            // is not a quiet stretch of the take.
            if (take.noiseFloor != nullptr && take.lostStrokes != nullptr &&
                !take.lostStrokes->getHeardStrokes().empty())
            {
                const auto from = (int)std::clamp<juce::int64> (
                    take.lostStrokes->getHeardStrokes().front().sample - firstSample, 0, got);
                noiseChannels.clear();
                for (int channel = 0; channel < take.numChannels; ++channel)
                    noiseChannels.push_back (audio.getReadPointer (channel, from));
                take.noiseFloor->add (noiseChannels.data(), got - from);
            }
        }

        juce::AudioBuffer<float> noAudio (noChannels, 0, (int)(blockEnd - firstSample));
        auto& buffer = readsAudio ? audio : noAudio;
        midi.clear();
        for (; nextNote < notes.size() && notes[nextNote].sample < blockEnd; ++nextNote)
        {
            const auto& note = notes[(size_t)nextNote];
            midi.addEvent (note.bytes, 3, (int)(note.sample - firstSample));
        }

        playHead.moveTo (firstSample);
        processor.processBlock (buffer, midi);

        const auto after = publishedReading (processor);
        if (settings.trace && after != before)
            trace.push_back ({ (blockEnd - 1) / blockSize, after });
        before = after;
        firstSample = blockEnd;
    }

    processor.setHitObserver (nullptr);
    processor.setPlayHead (nullptr);
    processor.releaseResources();
    reading = before;
    return !failed;
}
