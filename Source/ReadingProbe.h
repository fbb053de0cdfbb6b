#pragma once

class GRTHProcessor;

// For end-to-end tests in real hosts only (the build option GRIDTRUTH_READING_PROBE, never in a
// package): when the environment variable GRIDTRUTH_READING_PROBE names a file, appends one line of
// JSON with the processor's format, reading and settings to it.
namespace ReadingProbe
{
void appendReading (const GRTHProcessor& processor, double sampleRate); // [main-thread]
}
