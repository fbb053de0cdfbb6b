#include "UpdateCheck.h"

namespace UpdateCheck
{
namespace
{
juce::StringArray versionComponents (const juce::String& version)
{
    if (version.isEmpty())
        return {};

    juce::StringArray components;
    components.addTokens (version, ".", {});
    return components;
}
} // namespace

bool isNewerVersion (const juce::String& candidate, const juce::String& current)
{
    const auto candidateComponents = versionComponents (candidate);
    const auto currentComponents = versionComponents (current);
    const int compared = juce::jmin (candidateComponents.size(), currentComponents.size());

    for (int i = 0; i < compared; ++i)
    {
        const int candidateNumber = candidateComponents[i].getIntValue();
        const int currentNumber = currentComponents[i].getIntValue();
        if (candidateNumber != currentNumber)
            return candidateNumber > currentNumber;
    }

    return candidateComponents.size() > currentComponents.size();
}
} // namespace UpdateCheck
