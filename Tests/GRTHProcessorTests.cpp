#include "Helpers.h"

#include <gtest/gtest.h>

TEST (GRTHProcessor, AnswersTheHostsFixedQuestions)
{
    GRTHProcessor processor;
    EXPECT_EQ (processor.getName(), "Gridtruth");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    EXPECT_TRUE (processor.hasEditor());
}
