#pragma once

#include <juce_core/juce_core.h>

namespace HttpLibrary
{
// Whether libcurl, which JUCE opens on the first request, can be loaded on this machine. JUCE
// dereferences its missing functions when it cannot, so no request may be made without it.
bool isAvailable();
} // namespace HttpLibrary
