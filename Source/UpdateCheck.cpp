/*
 * Holds the text side of the update check: it parses the version file, compares versions and
 * builds the ping body. One version file serves both parseLatestVersion and parseNotice, which
 * each scan it line by line and ignore lines they do not know. The version found is then meant for
 * isNewerVersion.
 */
#include "UpdateCheck.h"

#include "JsonText.h"

namespace UpdateCheck
{
namespace
{
const char* const kProductName = "Gridtruth";
const char* const kPlatformKeys[] = { "linux" };
const char* const kLicenseMode = "free";

juce::StringArray versionComponents (const juce::String& version)
{
    // With no components, an empty candidate is never newer, while any non-empty candidate is
    // newer than an empty current version.
    if (version.isEmpty())
        return {};

    juce::StringArray components;
    components.addTokens (version, ".", {});
    return components;
}

juce::String valueAfterColon (const juce::String& line)
{
    // Cuts at the first colon only, so a link keeps the colon after its scheme.
    return line.fromFirstOccurrenceOf (":", false, false).trim();
}
} // namespace

bool isNewerVersion (const juce::String& candidate, const juce::String& current)
{
    const auto candidateComponents = versionComponents (candidate);
    const auto currentComponents = versionComponents (current);
    const int compared = juce::jmin (candidateComponents.size(), currentComponents.size());

    for (int i = 0; i < compared; ++i)
    {
        // Comparing numbers rather than text makes "1.10" newer than "1.9". A component that does
        // not start with a number counts as 0.
        const int candidateNumber = candidateComponents[i].getIntValue();
        const int currentNumber = currentComponents[i].getIntValue();
        if (candidateNumber != currentNumber)
            return candidateNumber > currentNumber;
    }

    return candidateComponents.size() > currentComponents.size();
}

juce::String parseLatestVersion (const juce::String& body)
{
    const auto genericPrefix = juce::String (kProductName) + ":";
    juce::String platformVersion, genericVersion;

    for (const auto& rawLine : juce::StringArray::fromLines (body))
    {
        const auto line = rawLine.trim();
        bool isPlatformLine = false;

        for (const auto* key : kPlatformKeys)
        {
            // The colon is part of the match, so a line for another platform fits neither this
            // prefix nor the generic one and is skipped.
            if (line.startsWith (juce::String (kProductName) + "-" + key + ":"))
            {
                platformVersion = valueAfterColon (line);
                isPlatformLine = true;
                break;
            }
        }

        if (!isPlatformLine && line.startsWith (genericPrefix))
            genericVersion = valueAfterColon (line);
    }

    return platformVersion.isNotEmpty() ? platformVersion : genericVersion;
}

Notice parseNotice (const juce::String& body, const juce::String& siteUrl)
{
    Notice notice;

    for (const auto& rawLine : juce::StringArray::fromLines (body))
    {
        const auto line = rawLine.trim();

        // Keys match in any letter case, unlike the product name above. The last message wins too,
        // so a later empty "msg:" withdraws an earlier one.
        if (line.startsWithIgnoreCase ("msg:"))
            notice.text = valueAfterColon (line);
        else if (line.startsWithIgnoreCase ("link:") || line.startsWithIgnoreCase ("url:"))
            notice.link = valueAfterColon (line);
    }

    // Returns a fresh Notice to drop a link that was found without a message.
    if (notice.text.isEmpty())
        return {};

    if (notice.link.isEmpty())
        notice.link = siteUrl;

    return notice;
}

bool looksLikeHtml (const juce::String& body)
{
    return body.containsIgnoreCase ("<html");
}

juce::String pingBody (const juce::String& osName, const juce::String& fingerprint)
{
    const std::pair<const char*, juce::String> members[] = {
        { "plugin", kProductName },     { "version", GRIDTRUTH_VERSION_STRING }, { "os", osName },
        { "fingerprint", fingerprint }, { "license_mode", kLicenseMode },
    };

    juce::StringArray lines;
    // Names and values both go through jsonStringText, and joining the lines puts no comma after
    // the last member.
    for (const auto& [name, value] : members)
        lines.add ("  " + jsonStringText (name) + ": " + jsonStringText (value));

    return "{\r\n" + lines.joinIntoString (",\r\n") + "\r\n}";
}
} // namespace UpdateCheck
