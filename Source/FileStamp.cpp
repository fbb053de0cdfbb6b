/*
 * Fills a stamp from one stat() call and compares stamps field by field.
 */
#include "FileStamp.h"

#include <sys/stat.h>

bool FileStamp::operator== (const FileStamp& other) const
{
    // Two stamps of a missing file are equal, as their other fields all stay 0.
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

FileStamp stampOf (const juce::File& file)
{
    struct stat info
    {
    };
    // stat() follows symbolic links, so the stamp describes the target.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    // Seconds are widened before multiplying: 2 s and 5 ns become 2000000005.
    const auto nanoseconds = [] (const timespec& time)
    { return (std::int64_t)time.tv_sec * 1000000000 + (std::int64_t)time.tv_nsec; };

    FileStamp stamp;
    stamp.exists = true;
    stamp.device = (std::uint64_t)info.st_dev;
    stamp.inode = (std::uint64_t)info.st_ino;
    stamp.size = (std::int64_t)info.st_size;
    stamp.modifiedNs = nanoseconds (info.st_mtim);
    stamp.changedNs = nanoseconds (info.st_ctim);
    return stamp;
}
