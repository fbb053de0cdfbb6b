// File names given on the command line: every byte kept, whatever the locale that wrote them, and
// shown readably where they are not UTF-8.
#include "CommandLinePath.h"

#include <gtest/gtest.h>

TEST (CommandLinePath, KeepsEveryByteAndShowsTheStrayOnes)
{
    struct Row
    {
        const char* name;
        std::string bytes;
        juce::String readable;
    };
    const Row rows[] = {
        { "Ascii", "takes/take 1.wav", "takes/take 1.wav" },
        { "Utf8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa5\x81.wav",
          juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa5\x81.wav") },
        { "Latin1", "caf\xe9.csv", "caf\\xe9.csv" },
        { "StrayContinuation", "a\x80z", "a\\x80z" },
        { "Overlong", "\xc0\xaf", "\\xc0\\xaf" },
        { "Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80" },
        { "CutOffAtTheEnd", "take\xe2\x82", "take\\xe2\\x82" },
        { "BeyondUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80" },
        { "Ff", "\xff", "\\xff" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto path = pathFromArgument (row.bytes.c_str());
        EXPECT_EQ (systemPath (path), row.bytes);
        EXPECT_EQ (readablePath (path), row.readable);
    }
}
