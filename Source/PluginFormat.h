#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// JUCE 7 has no wrapper type for CLAP. Our CLAP layer gives the processors it makes the first value
// after JUCE's own, so a processor can still tell which format hosts it.
inline constexpr auto kClapWrapperType =
    static_cast<juce::AudioProcessor::WrapperType> (juce::AudioProcessor::wrapperType_LV2 + 1);

// "VST3", "LV2", "CLAP", or JUCE's name for any other wrapper type.
inline const char* pluginFormatName (juce::AudioProcessor::WrapperType type)
{
    if (type == kClapWrapperType)
        return "CLAP";
    return juce::AudioProcessor::getWrapperTypeDescription (type);
}
