#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

// gridtruth-measure from its arguments to its exit status: the report goes to out, a failure to err
// as one line.
int runMeasureCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err);
