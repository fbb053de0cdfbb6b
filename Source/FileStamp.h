#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// What tells one version of a file from the next without reading it: its inode, size and times to
// the nanosecond. A file replaced whole through a rename gets a new inode and change time even when
// its size and modification second stay the same.
struct FileStamp
{
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator== (const FileStamp& other) const;
    bool operator!= (const FileStamp& other) const { return !(*this == other); }
};

// The stamp of the file as it is now; one that is missing or cannot be looked at has exists false.
FileStamp stampOf (const juce::File& file);
