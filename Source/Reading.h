#pragma once

class GRTHProcessor;

// The measurement as the processor publishes it: the latest offset, the trimmed mean with its spread
// and standard error, how many offsets it holds, whether the transport runs and how many hits were
// detected. Offsets are milliseconds, positive when the hit came after the grid line.
struct Reading
{
    double lastOffsetMs = 0.0;
    double meanOffsetMs = 0.0;
    double spreadMs = 0.0;
    double standardErrorMs = 0.0;
    int count = 0;
    bool measuring = false;
    int hitsDetected = 0;

    bool operator== (const Reading& other) const
    {
        return lastOffsetMs == other.lastOffsetMs && meanOffsetMs == other.meanOffsetMs && spreadMs == other.spreadMs &&
               standardErrorMs == other.standardErrorMs && count == other.count && measuring == other.measuring &&
               hitsDetected == other.hitsDetected;
    }
    bool operator!= (const Reading& other) const { return !(*this == other); }
};

// One load per atomic: a reading taken while the audio thread publishes may mix two blocks, and the
// next one catches up. [thread-safe]
Reading publishedReading (const GRTHProcessor& processor);

// Stores a reading as the audio thread would publish it, for tools and tests that show a window a
// reading of their choosing. [main-thread]
void publishReading (GRTHProcessor& processor, const Reading& reading);
