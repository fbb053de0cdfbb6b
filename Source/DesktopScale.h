#pragma once

#include <juce_core/juce_core.h>

// The scale the Linux desktop asks of windows. JUCE 7 reads none inside a plug-in (it keeps plug-in
// windows at 1), so a window that a host sized for a HiDPI desktop would be drawn in its top-left
// quarter. The format layers use this where the host gives no scale of its own.
namespace DesktopScale
{
inline constexpr double kMinScale = 1.0;
inline constexpr double kMaxScale = 4.0;

// GDK_SCALE when it holds a whole number of 1 or more, else Xft.dpi / 96 from the X resources, else 1;
// within kMinScale to kMaxScale.
double fromSettings (const juce::String& gdkScale, const juce::String& xResources);

// The same from this process's environment and the X server's RESOURCE_MANAGER. [main-thread]
double current();
} // namespace DesktopScale
