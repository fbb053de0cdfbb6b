// Guards the embedded backplate against a redrawn picture that no longer fits the window: a wrong
// size, see-through pixels, or ink outside the two places the window expects it (the logotype must
// stay under the title overlay, the logo mark over the corner that opens the web site).
#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
const juce::Colour kBackground { 0xffb0b3dd };
const juce::Rectangle<int> kLogotypeArea { 18, 31, 436, 55 }; // x 18 to 453, y 31 to 85
const juce::Rectangle<int> kMarkArea { 862, 19, 79, 78 };     // x 862 to 940, y 19 to 96

juce::Image loadBackplate()
{
    juce::PNGImageFormat png;
    juce::MemoryInputStream stream (BinaryData::grth_backplate_png, (size_t)BinaryData::grth_backplate_pngSize, false);
    return png.decodeImage (stream);
}
} // namespace

TEST (Backplate, IsAnOpaquePictureOfTheWindowsTopPart)
{
    const auto image = loadBackplate();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 960);
    EXPECT_EQ (image.getHeight(), 270);

    int seeThrough = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0xff)
                ++seeThrough;
    EXPECT_EQ (seeThrough, 0);
}

TEST (Backplate, DrawsOnlyTheLogotypeAndTheMarkOnTheWindowColour)
{
    const auto image = loadBackplate();
    ASSERT_TRUE (image.isValid());

    juce::Rectangle<int> logotypeInk, markInk, strayInk;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            if (image.getPixelAt (x, y) == kBackground)
                continue;
            const juce::Rectangle<int> pixel { x, y, 1, 1 };
            auto& ink = kLogotypeArea.contains (pixel) ? logotypeInk : kMarkArea.contains (pixel) ? markInk : strayInk;
            ink = ink.isEmpty() ? pixel : ink.getUnion (pixel);
        }

    EXPECT_TRUE (strayInk.isEmpty()) << "ink outside the logotype and the mark: " << strayInk.toString();
    // Both pieces fill most of their place, so neither went missing nor shrank to a corner.
    EXPECT_GT (logotypeInk.getWidth(), kLogotypeArea.getWidth() / 2) << logotypeInk.toString();
    EXPECT_GT (logotypeInk.getHeight(), kLogotypeArea.getHeight() * 3 / 4) << logotypeInk.toString();
    EXPECT_GT (markInk.getWidth(), kMarkArea.getWidth() * 3 / 4) << markInk.toString();
    EXPECT_GT (markInk.getHeight(), kMarkArea.getHeight() * 3 / 4) << markInk.toString();
}
