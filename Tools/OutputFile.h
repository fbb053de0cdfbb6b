#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>
#include <vector>

// Which file a name or an open descriptor reaches: every name of one file (a hard link, a symbolic
// link, /dev/stdin) reaches the same device and inode.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator== (const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

std::optional<FileIdentity> identityOfPath (const juce::String& path); // follows symbolic links
std::optional<FileIdentity> identityOfDescriptor (int descriptor);

// A file an output must never replace: the take, the MIDI file, standard output.
struct ProtectedFile
{
    juce::String what; // "the take"
    FileIdentity identity;
};

// Why the option may not write its file at this path, in one line; empty when it may. Only a
// regular file, or a name not yet taken in a folder that takes new files, is written; never a
// protected file, under any of its names, nor a file whose first bytes are a recording or notes.
juce::String outputPathProblem (const juce::String& option, const juce::String& path,
                                const std::vector<ProtectedFile>& protectedFiles);

// The file that writing to the path replaces: a symbolic link's target, so the link stays a link.
juce::String outputTarget (const juce::String& path);

// Writes the bytes into a new file beside the target and renames it over the target only when
// every byte got there, so the target is either the old file or the whole new one. A folder that
// takes no new file (a shared folder) has an existing target written in place. False, with the
// problem in one line that says why (the system's words), when it cannot.
bool writeFileWhole (const juce::String& path, const void* data, size_t numBytes, juce::String& problem);
