/*
 * Carries file names between raw bytes and juce::String without losing a byte. A byte that does
 * not decode as UTF-8 becomes a code point in the surrogate range, which decodeUtf8 refuses as
 * input, so such a code point can only stand for a raw byte. On the way out isKeptByte finds them
 * again, for the system's bytes or for display.
 */
#include "CommandLinePath.h"

#include <vector>

namespace
{
constexpr juce::juce_wchar kFirstKeptByte = 0xdc80;

bool isKeptByte (juce::juce_wchar c)
{
    return c >= kFirstKeptByte && c < kFirstKeptByte + 0x80;
}

// The code point of a well-formed UTF-8 sequence at the bytes, and its length; 0 when it is not one
// (a stray byte, an overlong form, a surrogate, past U+10FFFF, or cut off).
int decodeUtf8 (const unsigned char* p, juce::juce_wchar& codePoint)
{
    const auto lead = p[0];
    int length = lead < 0x80             ? 1
                 : (lead & 0xe0) == 0xc0 ? 2
                 : (lead & 0xf0) == 0xe0 ? 3
                 : (lead & 0xf8) == 0xf0 ? 4
                                         : 0;
    if (length == 0)
        return 0;
    // Drops the length bits of a longer sequence's lead byte. For c3 a9 this leaves 3, and the
    // loop makes (3 << 6) | 0x29 = 0xe9.
    juce::juce_wchar value = length == 1 ? lead : lead & (0x7f >> length);
    for (int i = 1; i < length; ++i)
    {
        // The terminating zero fails this test too, so a sequence cut off by the end of the string
        // is not read past it.
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3f);
    }
    static const juce::juce_wchar smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value < 0xe000))
        return 0;
    codePoint = value;
    return length;
}
} // namespace

juce::String pathFromArgument (const char* bytes)
{
    std::vector<juce::juce_wchar> codePoints;
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    while (*p != 0)
    {
        juce::juce_wchar codePoint = 0;
        const int length = decodeUtf8 (p, codePoint);
        // A lone 0xe9 becomes 0xdc80 + 0x69 = U+DCE9; only that byte is consumed, so decoding
        // resumes at the next one.
        codePoints.push_back (length > 0 ? codePoint : kFirstKeptByte + (*p & 0x7f));
        p += length > 0 ? length : 1;
    }
    codePoints.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (codePoints.data()));
}

std::string systemPath (const juce::String& path)
{
    std::string bytes;
    for (auto p = path.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (isKeptByte (c))
            bytes += (char)(0x80 + (c - kFirstKeptByte));
        else
            bytes += juce::String::charToString (c).toStdString();
    }
    return bytes;
}

juce::String readablePath (const juce::String& path)
{
    juce::String readable;
    for (auto p = path.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (isKeptByte (c))
            readable << "\\x" << juce::String::toHexString ((int)(0x80 + (c - kFirstKeptByte)));
        else
            readable << juce::String::charToString (c);
    }
    return readable;
}
