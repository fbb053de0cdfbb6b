#pragma once

#include "OutputFile.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <ostream>

// gridtruth-measure from its arguments to its exit status: the report goes to out, a failure to err
// as one line. standardOutput is the regular file that out writes into, if it is one: no output
// file may replace it, and it may not be the take.
int runMeasureCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err,
                       std::optional<FileIdentity> standardOutput = {});
