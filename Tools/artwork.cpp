// Draws the window's backplate: gridtruth-artwork OUT.png
// The picture is committed under Resources/; the build never runs this program.
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
constexpr int kWidth = 960;
constexpr int kHeight = 270;

const juce::Colour kBackground { 0xffb0b3dd };
const juce::Colour kGridWord { 0xff1a86b2 };
const juce::Colour kTruthWord { 0xff16162a };
const juce::Colour kShadow { 0xffb21a1a };
const juce::Colour kMarkFace { 0xff23264a };
const juce::Colour kMarkEarly { 0xff42a5f5 };
const juce::Colour kMarkLate { 0xffef5350 };
const juce::Colour kMarkOk { 0xff66bb6a };

// Where the logotype's ink must stay (the title overlay covers it) and where the mark sits.
const juce::Rectangle<float> kLogotypeArea { 18.0f, 31.0f, 435.0f, 54.0f };
const juce::Rectangle<float> kMarkArea { 863.0f, 20.0f, 76.0f, 76.0f };
constexpr float kShadowOffset = 2.0f;

juce::Path textOutline (const juce::String& text, const juce::Font& font, float x)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, x, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    return path;
}

void drawLogotype (juce::Graphics& g)
{
    const juce::Font font (100.0f, juce::Font::bold);
    auto grid = textOutline ("Grid", font, 0.0f);
    auto truth = textOutline ("truth", font, font.getStringWidthFloat ("Grid"));

    juce::Path both (grid);
    both.addPath (truth);

    // Scale the ink, shadow included, to the largest size that fits the area, left-aligned.
    const auto inkArea = kLogotypeArea.withTrimmedRight (kShadowOffset).withTrimmedBottom (kShadowOffset);
    const auto ink = both.getBounds();
    const auto scale = juce::jmin (inkArea.getWidth() / ink.getWidth(), inkArea.getHeight() / ink.getHeight());
    const auto fit = juce::AffineTransform::translation (-ink.getX(), -ink.getY())
                         .scaled (scale)
                         .translated (inkArea.getX(), inkArea.getY() + (inkArea.getHeight() - ink.getHeight() * scale));

    g.setColour (kShadow);
    g.fillPath (both, fit.translated (kShadowOffset, kShadowOffset));
    g.setColour (kGridWord);
    g.fillPath (grid, fit);
    g.setColour (kTruthWord);
    g.fillPath (truth, fit);
}

void drawMark (juce::Graphics& g)
{
    g.setColour (kMarkFace);
    g.fillRoundedRectangle (kMarkArea, 16.0f);

    const auto centre = kMarkArea.getCentre();
    const float radius = 19.0f;
    const float spacing = 11.0f;
    const juce::Rectangle<float> circle { radius * 2.0f, radius * 2.0f };
    const auto early = circle.withCentre ({ centre.x - spacing, centre.y });
    const auto late = circle.withCentre ({ centre.x + spacing, centre.y });

    g.setColour (kMarkEarly);
    g.fillEllipse (early);
    g.setColour (kMarkLate);
    g.fillEllipse (late);

    // Where early and late overlap, the hit is on the grid.
    juce::Path earlyPath;
    earlyPath.addEllipse (early);
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (earlyPath);
    g.setColour (kMarkOk);
    g.fillEllipse (late);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: gridtruth-artwork OUT.png\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::Image image (juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.fillAll (kBackground);
        drawLogotype (g);
        drawMark (g);
    }

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1]));
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << out.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
