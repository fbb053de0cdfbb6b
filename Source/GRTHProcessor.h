#pragma once

#include "Settings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <limits>
#include <vector>

// The analyser in the effect slot: passes audio and MIDI through untouched, detects hits while the
// host transport plays and publishes their distance from the grid as a set of atomics.
// Everything that runs on the audio thread lives in this class and nowhere else.
class GRTHProcessor : public juce::AudioProcessor
{
public:
    static constexpr int kOffsetCapacity = 64;
    // No audio interface runs faster; a host rate above it (or not finite) is not a real one.
    static constexpr double kHighestSampleRateHz = 768000.0;
    static constexpr bool isUsableSampleRate (double hz) { return hz > 0.0 && hz <= kHighestSampleRateHz; }
    // The envelope's decay time constant: how soon after a hit the detector can hear the next one.
    static constexpr double kReleaseTimeMs = 80.0;
    // A hit's rise begins where its envelope passes this share of the threshold; over a sound that
    // never fell that low, this share of the way from that sound's lowest level to the threshold.
    static constexpr float kOnsetLevelOfThreshold = 0.15f;

    // Told of every hit as the audio thread handles it, for tools that list a take's hits. Set it
    // before playing starts; the plug-in itself never sets one.
    struct HitObserver
    {
        virtual ~HitObserver() = default;
        // A hit counted in hitsDetected at this sample (from prepareToPlay); held off: not measured.
        virtual void hitDetected (long long sample, bool heldOff) = 0;
        // A measured hit at this position in quarter notes, stored in the ring or not.
        virtual void offsetMeasured (double ppq, double offsetMs, bool stored) = 0;
    };

    GRTHProcessor();
    ~GRTHProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double hostSampleRate, int maximumBlockSize) override; // [main-thread]
    void releaseResources() override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override; // [audio-thread]

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override; // [main-thread]
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;       // [thread-safe]
    void setStateInformation (const void* data, int sizeInBytes) override; // [thread-safe]
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double gridUnitPpq() const;          // [thread-safe]
    void stopMeasuring (int numSamples); // [audio-thread]
    void resetDetectorState();           // [audio-thread]
    void resetMeasurements();            // [thread-safe]

    // A note-on at this sample of the block.
    void tryRecordMidiOnset (int sampleInBlock, double blockStartPpq, double ppqPerSample, double bpm,
                             long long holdOffSamples); // [audio-thread]
    // The block's samples from fromSample up to, not including, toSample.
    void tryDetectAudioTransient (const juce::AudioBuffer<float>& buffer, int fromSample, int toSample,
                                  double blockStartPpq, double ppqPerSample, double bpm,
                                  long long holdOffSamples); // [audio-thread]
    void recordOffset (double ppq, double bpm);              // [audio-thread]
    void setHitObserver (HitObserver* observer);             // [main-thread], not playing

    // The measurement snapshot: stored by the audio thread, polled by the window.
    std::atomic<double> lastOffsetMs { 0.0 };
    std::atomic<double> meanOffsetMs { 0.0 };
    std::atomic<double> spreadMs { 0.0 };
    std::atomic<double> standardErrorMs { 0.0 };
    std::atomic<int> measurementCount { 0 };
    std::atomic<bool> isMeasuring { false };
    std::atomic<int> hitsDetected { 0 };

    // The one way a setting changes, from any thread: the value is brought into its range
    // (Settings.h) and stored. The audio thread picks it up at its next block.
    void setThreshold (float value);              // [thread-safe]
    void setDetectMode (DetectMode mode);         // [thread-safe]
    void setUsage (Usage usage);                  // [thread-safe]
    void setGridDivision (GridDivision division); // [thread-safe]

    // The settings, read by the audio thread once per block; written only by the setters above.
    std::atomic<float> threshold { Settings::kDefaultThreshold };
    std::atomic<int> detectMode { Settings::numberOf (Settings::kDefaultDetectMode) };
    std::atomic<int> usageMode { Settings::numberOf (Settings::kDefaultUsage) };
    std::atomic<int> gridDivision { Settings::numberOf (Settings::kDefaultGridDivision) };

private:
    void updateStatistics(); // [audio-thread], offsetsLock held
    void forgetEnvelope();   // [audio-thread]

    double sampleRate = 44100.0;
    float envelope = 0.0f;
    float previousEnvelope = 0.0f;
    float releaseCoefficient = 0.0f;
    float blockThreshold = Settings::kDefaultThreshold; // threshold, as read for the current block
    std::vector<float> envelopeHistory;
    long long samplePosition = 0;
    long long holdOffUntil = 0;
    long long onsetSearchFloor = 0;

    // A crossing over a sound that was already there waits until the envelope reaches this level.
    static constexpr float kNoPendingHit = std::numeric_limits<float>::infinity();
    float pendingHitLevel = kNoPendingHit;
    double pendingHitPpq = 0.0;
    long long pendingHitCrossing = 0;

    juce::CriticalSection offsetsLock;
    std::array<double, kOffsetCapacity> offsets {};
    int writeIndex = 0;
    int storedCount = 0;

    HitObserver* hitObserver = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GRTHProcessor)
};
