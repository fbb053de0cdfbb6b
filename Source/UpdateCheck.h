#pragma once

#include <juce_core/juce_core.h>

// Pure functions of the update check: no state, no I/O, so tests call them directly.
namespace UpdateCheck
{
// True when `candidate` is a newer dot-separated version than `current`: integer components are
// compared in turn, and with all compared components equal the one with more components is newer.
bool isNewerVersion (const juce::String& candidate, const juce::String& current);

// The latest version a version file names: the last "Gridtruth-linux:" line when its value is not
// empty, else the last "Gridtruth:" line; empty when there is neither.
juce::String parseLatestVersion (const juce::String& body);

struct Notice
{
    juce::String text, link;
};

// The notice line of a version file and its link ("link:" or "url:", the last one wins); a notice
// without a link points at `siteUrl`. Empty text means there is no notice, and then no link either.
Notice parseNotice (const juce::String& body, const juce::String& siteUrl);

// Error and captive-portal pages come back as HTML; a version file never does.
bool looksLikeHtml (const juce::String& body);

// The JSON text of the usage ping, members in a fixed order, lines broken by CR LF.
juce::String pingBody (const juce::String& osName, const juce::String& fingerprint);
} // namespace UpdateCheck
