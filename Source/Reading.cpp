/*
 * Copies a measurement between the processor's atomics and a plain Reading, one function for each
 * direction. The fields must stay paired in both, so a field added to Reading needs a load and a
 * store here, or it silently keeps its default when read.
 */
#include "Reading.h"

#include "GRTHProcessor.h"

Reading publishedReading (const GRTHProcessor& processor)
{
    Reading reading;
    reading.lastOffsetMs = processor.lastOffsetMs.load();
    reading.meanOffsetMs = processor.meanOffsetMs.load();
    reading.spreadMs = processor.spreadMs.load();
    reading.standardErrorMs = processor.standardErrorMs.load();
    reading.count = processor.measurementCount.load();
    reading.measuring = processor.isMeasuring.load();
    reading.hitsDetected = processor.hitsDetected.load();
    return reading;
}

void publishReading (GRTHProcessor& processor, const Reading& reading)
{
    processor.lastOffsetMs.store (reading.lastOffsetMs);
    processor.meanOffsetMs.store (reading.meanOffsetMs);
    processor.spreadMs.store (reading.spreadMs);
    processor.standardErrorMs.store (reading.standardErrorMs);
    processor.measurementCount.store (reading.count);
    processor.isMeasuring.store (reading.measuring);
    processor.hitsDetected.store (reading.hitsDetected);
}
