// What a real host shows of the plug-in window, against the window's own snapshot of the same state.
//   window-picture find WIDTH HEIGHT
//     prints "WINDOW X Y PID" for the viewable window of that size on $DISPLAY that another window
//     holds: its position on the screen and the process id of the top-level window around it
//   window-picture watch WIDTH HEIGHT SECONDS
//     prints the time in milliseconds of every change of that window's picture, polled every 10 ms
//   window-picture compare SCREENSHOT X Y RATE OUT_PREFIX [--reading PROBE_LINE_FILE] [--playing] [--scale S]
//     draws the window at RATE with the reading, or with no reading at all, while the transport
//     plays or (without --playing) stands still, crops the
//     screenshot at X Y to its size, and compares them region by region; writes OUT_PREFIX-host.png
//     and OUT_PREFIX-own.png. With a reading, the regions where it draws must be among those compared.
// Regions, not pixels: a host may leave a pixel of its own frame or blend an edge differently.
#include "GRTHEditor.h"
#include "GRTHProcessor.h"
#include "Reading.h"
#include "ScratchHome.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace
{
constexpr int kRegionSize = 24;
constexpr double kRegionToleranceLevels = 4.0; // mean difference per channel, of 255
constexpr int kBlockSize = 512;

//==============================================================================
long windowPid (Display* display, Window window)
{
    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                            &data) == Success &&
        data != nullptr)
    {
        if (format == 32 && count == 1)
            pid = (long)*reinterpret_cast<unsigned long*> (data);
        XFree (data);
    }
    return pid;
}

// The first viewable window of that size held by another window: its id, position and top-level window.
struct HeldWindow
{
    Window window = None;
    int x = 0, y = 0;
    Window topLevel = None;
};

bool findHeldWindow (Display* display, Window window, Window topLevel, int width, int height, HeldWindow& found)
{
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree (display, window, &root, &parent, &children, &count))
        return false;

    bool isFound = false;
    for (unsigned int i = 0; i < count && !isFound; ++i)
    {
        const auto child = children[i];
        XWindowAttributes attributes;
        if (!XGetWindowAttributes (display, child, &attributes) || attributes.map_state != IsViewable)
            continue;
        const auto childTopLevel = topLevel == None ? child : topLevel;
        if (topLevel != None && attributes.width == width && attributes.height == height)
        {
            Window unused = None;
            XTranslateCoordinates (display, child, root, 0, 0, &found.x, &found.y, &unused);
            found.window = child;
            found.topLevel = topLevel;
            isFound = true;
        }
        else
        {
            isFound = findHeldWindow (display, child, childTopLevel, width, height, found);
        }
    }
    if (children != nullptr)
        XFree (children);
    return isFound;
}

int find (int width, int height)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::cerr << "window-picture: no display\n";
        return 2;
    }
    HeldWindow found;
    const auto isFound = findHeldWindow (display, DefaultRootWindow (display), None, width, height, found);
    if (isFound)
        std::printf ("0x%lx %d %d %ld\n", (unsigned long)found.window, found.x, found.y,
                     windowPid (display, found.topLevel));
    XCloseDisplay (display);
    return isFound ? 0 : 1;
}

// How soon the window shows what the plug-in read: the picture is taken from the X server every
// 10 ms and each change is printed with its time.
int watch (int width, int height, double seconds)
{
    auto* display = XOpenDisplay (nullptr);
    HeldWindow found;
    if (display == nullptr || !findHeldWindow (display, DefaultRootWindow (display), None, width, height, found))
    {
        std::cerr << "window-picture: no " << width << "x" << height << " window to watch\n";
        return 2;
    }

    std::vector<char> previous;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (auto now = start; now - start < seconds * 1000.0; now = juce::Time::getMillisecondCounterHiRes())
    {
        if (auto* image =
                XGetImage (display, found.window, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap))
        {
            const auto bytes = (size_t)image->bytes_per_line * (size_t)image->height;
            if (!previous.empty() && std::memcmp (previous.data(), image->data, bytes) != 0)
                std::printf ("%.0f\n", now - start);
            previous.assign (image->data, image->data + bytes);
            XDestroyImage (image);
        }
        std::fflush (stdout);
        juce::Thread::sleep (10);
    }
    XCloseDisplay (display);
    return 0;
}

//==============================================================================
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

juce::Image ownPicture (double rate, const Reading& reading, float scale)
{
    GRTHProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, kBlockSize);
    processor.prepareToPlay (rate, kBlockSize);
    publishReading (processor, reading);

    GRTHEditor editor (processor);
    editor.timerCallback();
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, scale).convertedToFormat (juce::Image::RGB);
}

double regionDifference (const juce::Image& a, const juce::Image& b, const juce::Rectangle<int>& region)
{
    double sum = 0.0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs ((int)p.getRed() - (int)q.getRed()) + std::abs ((int)p.getGreen() - (int)q.getGreen()) +
                   std::abs ((int)p.getBlue() - (int)q.getBlue());
        }
    return sum / (3.0 * region.getWidth() * region.getHeight());
}

struct Comparison
{
    juce::File screenshot;
    juce::Point<int> windowPosition;
    double rate = 0.0;
    juce::String outPrefix;
    juce::File readingFile; // none: the window before any hit
    bool isPlaying = false;
    float scale = 1.0f;
};

bool readReading (const juce::File& file, Reading& reading)
{
    const auto line = juce::JSON::parse (file.loadFileAsString().trim());
    if (!line.isObject())
        return false;
    reading.lastOffsetMs = line["lastOffsetMs"];
    reading.meanOffsetMs = line["meanOffsetMs"];
    reading.spreadMs = line["spreadMs"];
    reading.standardErrorMs = line["standardErrorMs"];
    reading.count = line["measurementCount"];
    reading.hitsDetected = line["hitsDetected"];
    return true;
}

int compare (const Comparison& comparison)
{
    const auto screenshot =
        juce::ImageFileFormat::loadFrom (comparison.screenshot).convertedToFormat (juce::Image::RGB);
    if (!screenshot.isValid())
    {
        std::cerr << "window-picture: cannot read " << comparison.screenshot.getFullPathName() << "\n";
        return 2;
    }

    const auto hasReading = comparison.readingFile != juce::File();
    Reading reading, noReading;
    if (hasReading && !readReading (comparison.readingFile, reading))
    {
        std::cerr << "window-picture: no reading in " << comparison.readingFile.getFullPathName() << "\n";
        return 2;
    }
    reading.measuring = noReading.measuring = comparison.isPlaying;

    const ScratchHome scratch ("window-picture");
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto own = ownPicture (comparison.rate, reading, comparison.scale);
    const auto withoutReading = ownPicture (comparison.rate, noReading, comparison.scale);

    const auto area = own.getBounds() + comparison.windowPosition;
    if (!screenshot.getBounds().contains (area))
    {
        std::cerr << "window-picture: the window at " << area.toString() << " does not fit the screenshot\n";
        return 1;
    }
    const auto host = screenshot.getClippedImage (area).createCopy();
    const auto prefix = juce::File::getCurrentWorkingDirectory().getChildFile (comparison.outPrefix).getFullPathName();
    writePng (host, juce::File (prefix + "-host.png"));
    writePng (own, juce::File (prefix + "-own.png"));

    int regions = 0, differing = 0, readingRegions = 0;
    for (int top = 0; top < own.getHeight(); top += kRegionSize)
        for (int left = 0; left < own.getWidth(); left += kRegionSize)
        {
            const auto region =
                juce::Rectangle<int> (left, top, kRegionSize, kRegionSize).getIntersection (own.getBounds());
            ++regions;
            if (regionDifference (own, withoutReading, region) > kRegionToleranceLevels)
                ++readingRegions;
            const auto difference = regionDifference (own, host, region);
            if (difference > kRegionToleranceLevels)
            {
                ++differing;
                std::printf ("region at %d,%d differs by %.1f levels\n", left, top, difference);
            }
        }

    std::printf ("%d of %d regions of %dx%d match the window's own picture; the reading draws in %d of them\n",
                 regions - differing, regions, own.getWidth(), own.getHeight(), readingRegions);
    if (hasReading && readingRegions == 0)
    {
        std::cout << "the reading draws nothing that the window without it does not: nothing to check it by\n";
        return 1;
    }
    return differing == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "find" && argc == 4)
        return find (std::atoi (argv[2]), std::atoi (argv[3]));
    if (mode == "watch" && argc == 5)
        return watch (std::atoi (argv[2]), std::atoi (argv[3]), std::atof (argv[4]));

    if (mode == "compare" && argc >= 7)
    {
        const auto here = juce::File::getCurrentWorkingDirectory();
        Comparison comparison {
            here.getChildFile (argv[2]), { std::atoi (argv[3]), std::atoi (argv[4]) }, std::atof (argv[5]), argv[6]
        };
        for (int i = 7; i < argc; ++i)
        {
            const std::string option = argv[i];
            if (option == "--reading" && i + 1 < argc)
                comparison.readingFile = here.getChildFile (argv[++i]);
            else if (option == "--playing")
                comparison.isPlaying = true;
            else if (option == "--scale" && i + 1 < argc)
                comparison.scale = (float)std::atof (argv[++i]);
            else
            {
                std::cerr << "window-picture: unknown option " << option << "\n";
                return 2;
            }
        }
        return compare (comparison);
    }

    std::cerr << "usage: window-picture find WIDTH HEIGHT\n"
                 "       window-picture watch WIDTH HEIGHT SECONDS\n"
                 "       window-picture compare SCREENSHOT X Y RATE OUT_PREFIX [--reading PROBE_LINE_FILE] [--playing] "
                 "[--scale S]\n";
    return 2;
}
