// Guards the scale read from the desktop for hosts that give none: JUCE 7 reads none inside a
// plug-in, and a window a host sized for a HiDPI desktop was drawn in its top-left quarter.
#include "DesktopScale.h"

#include <gtest/gtest.h>

namespace
{
struct DesktopScaleCase
{
    const char* name;
    const char* gdkScale;
    const char* xResources;
    double expected;
};

const DesktopScaleCase kDesktopScaleCases[] = {
    { "NothingSetIsOne", "", "", 1.0 },
    { "GdkScaleOfTwo", "2", "", 2.0 },
    { "GdkScaleWinsOverXftDpi", "2", "Xft.dpi:\t96\n", 2.0 },
    { "XftDpiOf192IsTwo", "", "Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0 },
    { "XftDpiOf144IsOneAndAHalf", "", "Xft.dpi: 144", 1.5 },
    { "GdkScaleThatIsNoWholeNumberFallsBackToXftDpi", "1.5", "Xft.dpi:\t120\n", 1.25 },
    { "GdkScaleOfZeroFallsBackToXftDpi", "0", "Xft.dpi:\t192\n", 2.0 },
    { "ALowDpiStaysAtOne", "", "Xft.dpi:\t72\n", 1.0 },
    { "AHugeScaleStopsAtFour", "9", "", 4.0 },
    { "AnXftDpiThatIsNoNumberIsOne", "", "Xft.dpi:\tlarge\n", 1.0 },
    { "AnotherResourceNamedLikeItIsNotRead", "", "Xft.dpiScale:\t3\n", 1.0 },
};

class DesktopScaleFromSettings : public ::testing::TestWithParam<DesktopScaleCase>
{
};

TEST_P (DesktopScaleFromSettings, MatchesTheTable)
{
    const auto& row = GetParam();
    EXPECT_DOUBLE_EQ (DesktopScale::fromSettings (row.gdkScale, row.xResources), row.expected);
}

INSTANTIATE_TEST_SUITE_P (Rows, DesktopScaleFromSettings, ::testing::ValuesIn (kDesktopScaleCases),
                          [] (const ::testing::TestParamInfo<DesktopScaleCase>& info)
                          { return std::string (info.param.name); });
} // namespace
