#include "GRTHProcessor.h"

#include "GRTHEditor.h"
#include "GridMath.h"
#include "MakerAddresses.h"
#include "Settings.h"

#if GRIDTRUTH_NETWORK
#include "UpdateWorker.h"
#endif

#if GRIDTRUTH_READING_PROBE
#include "ReadingProbe.h"
#endif

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
constexpr double kFallbackSampleRateHz = 44100.0;
constexpr double kHistoryMs = 50.0;
constexpr double kOnsetSearchMs = 15.0;
constexpr double kMaxHoldOffMs = 250.0;

// The grid a stored number measures; a number no setter stores measures the default grid.
GridMath::GridUnit gridUnitOfStored (int storedDivision)
{
    return GridMath::gridUnitFor (Settings::choiceOrDefault<GridDivision> (storedDivision));
}

// What a setter stores: an enum cast from a number out of range becomes the nearest value.
template <typename Setting> int storedNumberOf (Setting value)
{
    return Settings::numberOf (Settings::nearestChoice<Setting> (Settings::numberOf (value)));
}

// Where the rise of a crossing began, found by walking back through the envelope ring from the
// sample before the crossing. `capped`: every sample the walk may look at stayed above the onset
// level, so the walk went through a sound that was already there (a tail still ringing, a noise
// floor, a hum). That sound's lowest level is then its floor, and the rise is measured from it as a
// rise out of silence is measured from zero: it began where the envelope last came up through 15 %
// of the way from the floor to the threshold. Only a swell, rising through the whole walk, keeps
// the walk's full length. A crossing that is less than twice the floor may be the ring wobbling,
// not a hit.
struct OnsetSearch
{
    int samplesBack;
    bool capped;
    float lowestLevel;
};

int samplesAbove (const float* history, int historySize, int crossingIndex, float level, int searchLength)
{
    int samplesBack = 0;
    int index = crossingIndex;
    while (samplesBack < searchLength)
    {
        index = index == 0 ? historySize - 1 : index - 1;
        if (!(history[index] > level))
            break;
        ++samplesBack;
    }
    return samplesBack;
}

OnsetSearch searchOnset (const float* history, int historySize, int crossingIndex, float crossingLevel,
                         float thresholdLevel, int searchLength, long long samplesSinceFloor)
{
    const float onsetLevel = GRTHProcessor::kOnsetLevelOfThreshold * thresholdLevel;
    const auto reach = (int)std::min<long long> (searchLength, samplesSinceFloor);
    int samplesBack = 0;
    float lowestLevel = crossingLevel;
    bool lowestOnlyAtEarliest = false;
    int index = crossingIndex;
    while (samplesBack < reach)
    {
        index = index == 0 ? historySize - 1 : index - 1;
        const float level = history[index];
        if (!(level > onsetLevel))
            return { samplesBack, false, lowestLevel };

        ++samplesBack;
        lowestOnlyAtEarliest = level < lowestLevel;
        lowestLevel = std::min (lowestLevel, level);
    }

    if (samplesBack < searchLength)
        return { samplesBack, false, lowestLevel };
    if (lowestOnlyAtEarliest)
        return { searchLength, true, lowestLevel };

    const float floorLevel = lowestLevel + GRTHProcessor::kOnsetLevelOfThreshold * (thresholdLevel - lowestLevel);
    return { samplesAbove (history, historySize, crossingIndex, floorLevel, searchLength), true, lowestLevel };
}

// Read from the raw bytes: building a juce::MidiMessage would allocate for a long SysEx event.
bool isNoteOnWithVelocity (const juce::MidiMessageMetadata& event)
{
    return event.numBytes >= 3 && (event.data[0] & 0xf0) == 0x90 && event.data[2] != 0;
}

struct UsableTransport
{
    double bpm;
    double blockStartPpq;
};

// A block measures only while the host plays with a positive tempo and a musical position.
std::optional<UsableTransport> readUsableTransport (juce::AudioPlayHead* playHead)
{
    if (playHead == nullptr)
        return {};

    const auto position = playHead->getPosition();
    if (!position.hasValue() || !position->getIsPlaying())
        return {};

    const auto bpm = position->getBpm();
    const auto ppq = position->getPpqPosition();
    if (!bpm.hasValue() || !ppq.hasValue() || !(*bpm > 0.0))
        return {};

    return UsableTransport { *bpm, *ppq };
}
} // namespace

GRTHProcessor::GRTHProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

GRTHProcessor::~GRTHProcessor()
{
#if GRIDTRUTH_READING_PROBE
    ReadingProbe::appendReading (*this, sampleRate);
#endif
}

const juce::String GRTHProcessor::getName() const
{
    return "Gridtruth";
}

void GRTHProcessor::prepareToPlay (double hostSampleRate, int)
{
    sampleRate = isUsableSampleRate (hostSampleRate) ? hostSampleRate : kFallbackSampleRateHz;
    releaseCoefficient = (float)std::exp (-1.0 / (kReleaseTimeMs * sampleRate / 1000.0));
    envelopeHistory.assign ((size_t)(sampleRate * kHistoryMs / 1000.0) + 1, 0.0f);
    samplePosition = 0;
    resetDetectorState();
    resetMeasurements();
}

void GRTHProcessor::releaseResources() {}

void GRTHProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    const auto transport = readUsableTransport (getPlayHead());
    if (!transport.has_value())
    {
        stopMeasuring (numSamples);
        return;
    }

    isMeasuring.store (true);
    const double bpm = transport->bpm;
    const double ppqPerSample = bpm / (60.0 * sampleRate);
    const double unitMs = gridUnitOfStored (gridDivision.load()).msAtOneBpm / bpm;
    const auto holdOffSamples = (long long)(std::min (0.5 * unitMs, kMaxHoldOffMs) * sampleRate / 1000.0);

    const auto mode = static_cast<DetectMode> (detectMode.load());
    const bool detectsMidi = mode == DetectMode::midi || mode == DetectMode::both;
    const bool detectsAudio = mode == DetectMode::audio || mode == DetectMode::both;
    // One value for the block, however many pieces the notes cut its audio into.
    blockThreshold = threshold.load();

    // The hits of a block are taken in time order, whichever detector hears them, so that the one
    // that came first holds the other off whatever the host's block size; a note on the same sample
    // as a crossing comes first. The audio is heard up to each note, then the note.
    int audioHeardUpTo = 0;
    if (detectsMidi)
    {
        for (const auto event : midi)
        {
            if (!isNoteOnWithVelocity (event))
                continue;

            if (detectsAudio)
            {
                const int noteSample = std::clamp (event.samplePosition, audioHeardUpTo, numSamples);
                tryDetectAudioTransient (buffer, audioHeardUpTo, noteSample, transport->blockStartPpq, ppqPerSample,
                                         bpm, holdOffSamples);
                audioHeardUpTo = noteSample;
            }
            tryRecordMidiOnset (event.samplePosition, transport->blockStartPpq, ppqPerSample, bpm, holdOffSamples);
        }
    }

    if (detectsAudio)
        tryDetectAudioTransient (buffer, audioHeardUpTo, numSamples, transport->blockStartPpq, ppqPerSample, bpm,
                                 holdOffSamples);

    samplePosition += numSamples;

    // While audio detection is switched off the ring goes stale; a later switch back must neither
    // search it for an onset nor start from an envelope that was high before the switch.
    if (!detectsAudio)
        forgetEnvelope();
}

double GRTHProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool GRTHProcessor::acceptsMidi() const
{
    return true;
}
bool GRTHProcessor::producesMidi() const
{
    return false;
}
bool GRTHProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* GRTHProcessor::createEditor()
{
#if GRIDTRUTH_NETWORK
    return new GRTHEditor (*this, std::make_unique<UpdateWorker>());
#else
    return new GRTHEditor (*this);
#endif
}

bool GRTHProcessor::hasEditor() const
{
    return true;
}
int GRTHProcessor::getNumPrograms()
{
    return 1;
}
int GRTHProcessor::getCurrentProgram()
{
    return 0;
}
void GRTHProcessor::setCurrentProgram (int) {}
const juce::String GRTHProcessor::getProgramName (int)
{
    return {};
}
void GRTHProcessor::changeProgramName (int, const juce::String&) {}

void GRTHProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto bytes = Settings::writeSavedState ({ threshold.load(), static_cast<DetectMode> (detectMode.load()),
                                                    static_cast<Usage> (usageMode.load()),
                                                    static_cast<GridDivision> (gridDivision.load()) });
    destData.append (bytes.data(), bytes.size());
}

// Stores only what the blob reaches; the reading stays, whatever the restored grid.
void GRTHProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto restored = Settings::readSavedState (data, sizeInBytes > 0 ? (size_t)sizeInBytes : 0);
    if (restored.threshold.has_value())
        setThreshold (*restored.threshold);
    if (restored.detectMode.has_value())
        setDetectMode (*restored.detectMode);
    if (restored.usage.has_value())
        setUsage (*restored.usage);
    if (restored.gridDivision.has_value())
        setGridDivision (*restored.gridDivision);
}

void GRTHProcessor::setThreshold (float value)
{
    threshold.store (Settings::thresholdFrom (value));
}

void GRTHProcessor::setDetectMode (DetectMode mode)
{
    detectMode.store (storedNumberOf (mode));
}

void GRTHProcessor::setUsage (Usage usage)
{
    usageMode.store (storedNumberOf (usage));
}

void GRTHProcessor::setGridDivision (GridDivision division)
{
    gridDivision.store (storedNumberOf (division));
}

bool GRTHProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();
    const auto& input = layouts.getMainInputChannelSet();
    return output.size() > 0 && (input == output || input.isDisabled());
}

double GRTHProcessor::gridUnitPpq() const
{
    return gridUnitOfStored (gridDivision.load()).quarters;
}

void GRTHProcessor::stopMeasuring (int numSamples)
{
    isMeasuring.store (false);
    samplePosition += numSamples;
    resetDetectorState();
}

void GRTHProcessor::resetDetectorState()
{
    forgetEnvelope();
    holdOffUntil = samplePosition;
}

void GRTHProcessor::forgetEnvelope()
{
    envelope = 0.0f;
    previousEnvelope = 0.0f;
    onsetSearchFloor = samplePosition;
    pendingHitLevel = kNoPendingHit;
}

void GRTHProcessor::tryRecordMidiOnset (int sampleInBlock, double blockStartPpq, double ppqPerSample, double bpm,
                                        long long holdOffSamples)
{
    hitsDetected.fetch_add (1);

    const long long hitSample = samplePosition + sampleInBlock;
    if (hitObserver != nullptr)
        hitObserver->hitDetected (hitSample, hitSample < holdOffUntil);
    if (hitSample < holdOffUntil)
        return;

    recordOffset (blockStartPpq + sampleInBlock * ppqPerSample, bpm);
    holdOffUntil = hitSample + holdOffSamples;
}

void GRTHProcessor::tryDetectAudioTransient (const juce::AudioBuffer<float>& buffer, int fromSample, int toSample,
                                             double blockStartPpq, double ppqPerSample, double bpm,
                                             long long holdOffSamples)
{
    if (envelopeHistory.empty() || fromSample >= toSample)
        return;

    const float thresholdLevel = blockThreshold;
    const int historySize = (int)envelopeHistory.size();
    const int onsetSearchLength = std::min ((int)(kOnsetSearchMs * sampleRate / 1000.0), historySize - 1);

    const int numChannels = buffer.getNumChannels();
    const float* const* channels = buffer.getArrayOfReadPointers();
    float* const history = envelopeHistory.data();

    // The envelope lives in registers for the block: as members, every store into the ring would
    // force them back to memory and lengthen the chain from one sample to the next.
    const float coefficient = releaseCoefficient;
    float currentEnvelope = envelope;
    float lastEnvelope = previousEnvelope;
    float pendingLevel = pendingHitLevel;
    // A new crossing needs the threshold and a waiting one its doubled level: below the lower of
    // the two, a sample costs one compare.
    float wakeLevel = std::min (thresholdLevel, pendingLevel);

    // The ring slot of the current sample advances with it, so the loop never divides.
    long long absoluteSample = samplePosition + fromSample;
    int historyIndex = (int)(absoluteSample % historySize);

    for (int i = fromSample; i < toSample; ++i, ++absoluteSample)
    {
        float peak = 0.0f;
        for (int channel = 0; channel < numChannels; ++channel)
            peak = std::max (peak, std::abs (channels[channel][i]));

        currentEnvelope = std::max (currentEnvelope * coefficient, peak);
        history[historyIndex] = currentEnvelope;

        if (currentEnvelope >= wakeLevel)
        {
            // The waiting crossing becomes a hit once the envelope doubles the level it rose from, if
            // that happens within the search length and no other hit has held it off meanwhile.
            if (currentEnvelope >= pendingLevel)
            {
                if (pendingLevel < kNoPendingHit && absoluteSample - pendingHitCrossing <= onsetSearchLength &&
                    pendingHitCrossing >= holdOffUntil)
                {
                    recordOffset (pendingHitPpq, bpm);
                    holdOffUntil = pendingHitCrossing + holdOffSamples;
                }
                pendingLevel = kNoPendingHit;
            }

            if (lastEnvelope < thresholdLevel && currentEnvelope >= thresholdLevel)
            {
                hitsDetected.fetch_add (1);
                if (hitObserver != nullptr)
                    hitObserver->hitDetected (absoluteSample, absoluteSample < holdOffUntil);

                if (absoluteSample >= holdOffUntil)
                {
                    // Report where the rise began, not where it crossed the threshold.
                    const auto onset = searchOnset (history, historySize, historyIndex, currentEnvelope, thresholdLevel,
                                                    onsetSearchLength, absoluteSample - onsetSearchFloor);
                    const double onsetPpq = blockStartPpq + (i - onset.samplesBack) * ppqPerSample;
                    pendingLevel = kNoPendingHit;

                    if (onset.capped && currentEnvelope < 2.0f * onset.lowestLevel)
                    {
                        pendingLevel = 2.0f * onset.lowestLevel;
                        pendingHitPpq = onsetPpq;
                        pendingHitCrossing = absoluteSample;
                    }
                    else
                    {
                        recordOffset (onsetPpq, bpm);
                        holdOffUntil = absoluteSample + holdOffSamples;
                    }
                }
            }

            wakeLevel = std::min (thresholdLevel, pendingLevel);
        }

        lastEnvelope = currentEnvelope;
        if (++historyIndex == historySize)
            historyIndex = 0;
    }

    envelope = currentEnvelope;
    previousEnvelope = lastEnvelope;
    pendingHitLevel = pendingLevel;
}

void GRTHProcessor::recordOffset (double ppq, double bpm)
{
    const auto unit = gridUnitOfStored (gridDivision.load());
    const double offset = GridMath::offsetFromGridMs (ppq, unit, bpm);
    const double acceptanceMs = GridMath::acceptanceWindowMs (unit, bpm);

    // Written so that a non-finite offset (a host reporting NaN or infinite positions) is dropped too.
    const bool accepted = std::abs (offset) <= acceptanceMs;
    if (hitObserver != nullptr)
        hitObserver->offsetMeasured (ppq, offset, accepted);
    if (!accepted)
        return;

    const juce::ScopedLock lock (offsetsLock);
    offsets[(size_t)writeIndex] = offset;
    writeIndex = (writeIndex + 1) % kOffsetCapacity;
    if (storedCount < kOffsetCapacity)
        ++storedCount;
    lastOffsetMs.store (offset);
    updateStatistics();
}

void GRTHProcessor::setHitObserver (HitObserver* observer)
{
    hitObserver = observer;
}

void GRTHProcessor::updateStatistics()
{
    const int count = storedCount;
    if (count == 0)
    {
        meanOffsetMs.store (0.0);
        spreadMs.store (0.0);
        standardErrorMs.store (0.0);
        measurementCount.store (0);
        return;
    }

    std::array<double, kOffsetCapacity> sorted;
    std::copy_n (offsets.begin(), count, sorted.begin());
    std::sort (sorted.begin(), sorted.begin() + count);
    const auto statistics = GridMath::trimmedStatisticsOfSorted (sorted.data(), count);

    meanOffsetMs.store (statistics.meanMs);
    spreadMs.store (statistics.spreadMs);
    standardErrorMs.store (statistics.standardErrorMs);
    measurementCount.store (count);
}

void GRTHProcessor::resetMeasurements()
{
    const juce::ScopedLock lock (offsetsLock);
    offsets.fill (0.0);
    writeIndex = 0;
    storedCount = 0;
    lastOffsetMs.store (0.0);
    meanOffsetMs.store (0.0);
    spreadMs.store (0.0);
    standardErrorMs.store (0.0);
    measurementCount.store (0);
    hitsDetected.store (0);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GRTHProcessor();
}
