#pragma once

#include "GRTHProcessor.h"

#include <optional>

// A play head whose every field a test can set; an empty `position` means the host gave none.
struct TestPlayHead : juce::AudioPlayHead
{
    std::optional<juce::AudioPlayHead::PositionInfo> position;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!position.has_value())
            return {};
        return *position;
    }

    static TestPlayHead playing (double bpm, double ppq)
    {
        TestPlayHead head;
        head.setPlaying (bpm, ppq);
        return head;
    }

    void setPlaying (double bpm, double ppq)
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        position = info;
    }
};
