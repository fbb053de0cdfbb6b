// Works out the window scale from two desktop settings. current() gathers the GDK_SCALE variable
// and the resource text held by the X server, and fromSettings() picks between them from the
// strings alone. A lookup that fails at any step gives empty text, so a process with no display
// still gets an answer.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "DesktopScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace DesktopScale
{
namespace
{
// The X resources as xrdb wrote them into the root window, the text XResourceManagerString gives.
juce::String xResourcesOfTheDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return {};

    auto* x11 = juce::X11Symbols::getInstance();
    // True asks only for an atom that exists already, so None means that no client has named such
    // a property.
    const auto property = x11->xInternAtom (display, "RESOURCE_MANAGER", True);
    if (property == None)
        return {};

    const juce::XWindowSystemUtilities::GetXProperty resources (display, x11->xDefaultRootWindow (display), property, 0,
                                                                65536, false, XA_STRING);
    if (!resources.success || resources.data == nullptr || resources.actualFormat != 8)
        return {};

    return juce::String::fromUTF8 (reinterpret_cast<const char*> (resources.data), (int)resources.numItems);
}
} // namespace

double fromSettings (const juce::String& gdkScale, const juce::String& xResources)
{
    const auto gdk = gdkScale.trim();
    // "1.5" and "-2" fail the character test and fall through to Xft.dpi; "8" passes and is held
    // to 4.
    if (gdk.containsOnly ("0123456789") && gdk.getIntValue() >= 1)
        return juce::jlimit (kMinScale, kMaxScale, (double)gdk.getIntValue());

    for (const auto& line : juce::StringArray::fromLines (xResources))
    {
        if (!line.trimStart().startsWith ("Xft.dpi:"))
            continue;

        const auto dpi = line.fromFirstOccurrenceOf (":", false, false).trim();
        // A dpi of 144 gives 1.5, and 72 gives 0.75, which is raised to 1. A line with an unusable
        // value is passed over, so a later Xft.dpi line can still count.
        if (dpi.containsOnly ("0123456789.") && dpi.getDoubleValue() > 0.0)
            return juce::jlimit (kMinScale, kMaxScale, dpi.getDoubleValue() / 96.0);
    }
    return 1.0;
}

double current()
{
    return fromSettings (juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {}), xResourcesOfTheDisplay());
}
} // namespace DesktopScale
