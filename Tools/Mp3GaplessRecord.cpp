#include "Mp3GaplessRecord.h"

#include <cstring>
#include <vector>

namespace
{
// Past an ID3v2 tag, the first frame lies at once; a little slack covers padding before it.
constexpr int kFrameSearchBytes = 4096;
// The Xing or Info tag, its fields, the LAME extension and its delay lie within a frame's first bytes.
constexpr int kRecordBytes = 256;

int syncSafeSize (const unsigned char* bytes)
{
    return (bytes[0] & 0x7f) << 21 | (bytes[1] & 0x7f) << 14 | (bytes[2] & 0x7f) << 7 | (bytes[3] & 0x7f);
}

bool isLayerThreeFrameHeader (const unsigned char* bytes)
{
    const int version = (bytes[1] >> 3) & 3;
    const int layer = (bytes[1] >> 1) & 3;
    const int bitrateIndex = bytes[2] >> 4;
    const int rateIndex = (bytes[2] >> 2) & 3;
    return bytes[0] == 0xff && (bytes[1] & 0xe0) == 0xe0 && version != 1 && layer == 1 && bitrateIndex != 0 &&
           bitrateIndex != 15 && rateIndex != 3;
}

// Where the Xing or Info tag sits in a frame: after the header, its checksum and its side information.
int tagOffsetInFrame (const unsigned char* header)
{
    const bool mpegOne = ((header[1] >> 3) & 3) == 3;
    const bool mono = (header[3] >> 6) == 3;
    const bool checksum = (header[1] & 1) == 0;
    const int sideInformation = mpegOne ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return 4 + (checksum ? 2 : 0) + sideInformation;
}

bool holdsRecord (const unsigned char* frame, int size)
{
    int at = tagOffsetInFrame (frame);
    if (at + 8 > size || (std::memcmp (frame + at, "Xing", 4) != 0 && std::memcmp (frame + at, "Info", 4) != 0))
        return false;

    const int flags = frame[at + 7];
    at += 8;
    at += (flags & 1) != 0 ? 4 : 0;   // frame count
    at += (flags & 2) != 0 ? 4 : 0;   // byte count
    at += (flags & 4) != 0 ? 100 : 0; // seek table
    at += (flags & 8) != 0 ? 4 : 0;   // quality
    // The LAME extension: its encoder's name, then fields, then 12 bits of delay and 12 of padding.
    const int delayAt = at + 21;
    if (delayAt + 3 > size)
        return false;
    const int delay = frame[delayAt] << 4 | frame[delayAt + 1] >> 4;
    return delay > 0;
}
} // namespace

bool hasMp3GaplessRecord (TakeBytes& bytes)
{
    unsigned char tagHeader[10] = {};
    juce::int64 frameSearchStart = 0;
    if (bytes.readSource (0, tagHeader, sizeof (tagHeader)) == (juce::int64)sizeof (tagHeader) &&
        std::memcmp (tagHeader, "ID3", 3) == 0)
        frameSearchStart = 10 + syncSafeSize (tagHeader + 6) + ((tagHeader[5] & 0x10) != 0 ? 10 : 0);

    std::vector<unsigned char> head ((size_t)(kFrameSearchBytes + kRecordBytes));
    const auto size = (int)bytes.readSource (frameSearchStart, head.data(), (juce::int64)head.size());
    for (int at = 0; at + 4 <= size && at < kFrameSearchBytes; ++at)
        if (isLayerThreeFrameHeader (head.data() + at))
            return holdsRecord (head.data() + at, size - at);
    return false;
}
