#include "ReadingProbe.h"

#include "GRTHProcessor.h"
#include "PluginFormat.h"
#include "ReadingPanel.h"

#include <cstdio>
#include <cstdlib>

void ReadingProbe::appendReading (const GRTHProcessor& processor, double sampleRate)
{
    const char* path = std::getenv ("GRIDTRUTH_READING_PROBE");
    if (path == nullptr || *path == '\0')
        return;

    // The advice box's words for this reading, so a host check can follow the advice as a user would.
    const auto advice = ReadingPanel::adviceText (processor.meanOffsetMs.load(),
                                                  Settings::usageFrom (processor.usageMode.load()), sampleRate);

    char line[1024];
    const int length = std::snprintf (
        line, sizeof (line),
        "{\"format\":\"%s\",\"sampleRate\":%.17g,\"meanOffsetMs\":%.17g,\"spreadMs\":%.17g,"
        "\"standardErrorMs\":%.17g,\"lastOffsetMs\":%.17g,\"measurementCount\":%d,\"hitsDetected\":%d,"
        "\"detectMode\":%d,\"gridDivision\":%d,\"threshold\":%.9g,\"usageMode\":%d,\"advice\":\"%s\"}\n",
        pluginFormatName (processor.wrapperType), sampleRate, processor.meanOffsetMs.load(), processor.spreadMs.load(),
        processor.standardErrorMs.load(), processor.lastOffsetMs.load(), processor.measurementCount.load(),
        processor.hitsDetected.load(), processor.detectMode.load(), processor.gridDivision.load(),
        (double)processor.threshold.load(), processor.usageMode.load(), advice.toRawUTF8());
    if (length <= 0 || length >= (int)sizeof (line))
        return;

    // One write of the whole line, so instances closing in other processes never interleave.
    if (auto* file = std::fopen (path, "a"))
    {
        std::fwrite (line, 1, (size_t)length, file);
        std::fclose (file);
    }
}
