// gridtruth-measure: plays a recorded take through GRTHProcessor, block by block, as a host would
// with its transport running, and prints the reading the plug-in arrives at, every hit on request,
// warnings when the reading cannot be trusted, and a picture of the take.
#include "MeasureCommand.h"

#include <iostream>

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return runMeasureCommand (args, std::cout, std::cerr);
}
