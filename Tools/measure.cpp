// gridtruth-measure: plays a recorded take through GRTHProcessor, block by block, as a host would
// with its transport running, and prints the reading the plug-in arrives at, every hit on request,
// warnings when the reading cannot be trusted, and a picture of the take.
#include "CommandLinePath.h"
#include "MeasureCommand.h"

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::optional<FileIdentity> regularFileOnStandardOutput()
{
    struct stat status;
    if (fstat (STDOUT_FILENO, &status) != 0 || !S_ISREG (status.st_mode))
        return {};
    return FileIdentity { status.st_dev, status.st_ino };
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (pathFromArgument (argv[i]));
    return runMeasureCommand (args, std::cout, std::cerr, regularFileOnStandardOutput());
}
