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
const juce::Colour kGridWordTop { 0xff2a9fd0 };
const juce::Colour kGridWordBottom { 0xff146f96 };
const juce::Colour kTruthWordTop { 0xff2d2d4a };
const juce::Colour kTruthWordBottom { 0xff101020 };
const juce::Colour kShadow { 0xffb21a1a };
const juce::Colour kMarkFaceTop { 0xff2f3466 };
const juce::Colour kMarkFaceBottom { 0xff1a1c38 };
const juce::Colour kMarkEarly { 0xff42a5f5 };
const juce::Colour kMarkLate { 0xffef5350 };
const juce::Colour kMarkOk { 0xff66bb6a };

// Where the logotype's ink must stay (the title overlay covers it) and where the mark sits.
const juce::Rectangle<float> kLogotypeArea { 18.0f, 31.0f, 435.0f, 54.0f };
const juce::Rectangle<float> kMarkArea { 863.0f, 20.0f, 76.0f, 76.0f };
constexpr float kShadowOffset = 2.0f;

// The baseline lies at y = 0, so the ink is mostly at negative y until the caller moves it.
juce::Path textOutline (const juce::String& text, const juce::Font& font, float x)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, x, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    return path;
}

// Both ends share one x, so the colour varies only with height; the last argument makes it linear,
// not radial.
juce::ColourGradient verticalGradient (juce::Colour top, juce::Colour bottom, juce::Rectangle<float> area)
{
    return { top, area.getX(), area.getY(), bottom, area.getX(), area.getBottom(), false };
}

void drawLogotype (juce::Graphics& g)
{
    // The height of 100 only sets the proportions, as the outlines are scaled to the area
    // afterwards.
    auto font = juce::Font (100.0f, juce::Font::bold).withExtraKerningFactor (-0.02f);
    auto grid = textOutline ("Grid", font, 0.0f);
    // Starts where the advance width of the first word ends. The words stay separate paths so that
    // each gets its own gradient.
    auto truth = textOutline ("truth", font, font.getStringWidthFloat ("Grid"));

    // Measured as one shape, so both words share one scale and keep their spacing.
    juce::Path both (grid);
    both.addPath (truth);

    // The largest size at which the ink, shadow included, fits the area; baseline at its bottom.
    const auto inkArea = kLogotypeArea.withTrimmedRight (kShadowOffset).withTrimmedBottom (kShadowOffset);
    const auto ink = both.getBounds();
    // The tighter side decides. The area left for ink is 433 by 52, so ink of 400 by 75 would
    // scale by 52 / 75, about 0.69, not by 433 / 400.
    const auto scale = juce::jmin (inkArea.getWidth() / ink.getWidth(), inkArea.getHeight() / ink.getHeight());
    // The ink's top left corner goes to the origin first, because scaling about the origin would
    // otherwise shift it. The last step puts its left and bottom edges on the area's; spare height
    // stays above.
    const auto fit = juce::AffineTransform::translation (-ink.getX(), -ink.getY())
                         .scaled (scale)
                         .translated (inkArea.getX(), inkArea.getBottom() - ink.getHeight() * scale);
    grid.applyTransform (fit);
    truth.applyTransform (fit);
    both.applyTransform (fit);

    // The shadow goes first so that the words cover it. It is shifted by the same offset that was
    // trimmed from the area, so it ends inside it.
    g.setColour (kShadow);
    g.fillPath (both, juce::AffineTransform::translation (kShadowOffset, kShadowOffset));
    // The bounds are taken after the transform, so the gradient spans the word as drawn.
    g.setGradientFill (verticalGradient (kGridWordTop, kGridWordBottom, grid.getBounds()));
    g.fillPath (grid);
    g.setGradientFill (verticalGradient (kTruthWordTop, kTruthWordBottom, truth.getBounds()));
    g.fillPath (truth);
}

void drawMark (juce::Graphics& g)
{
    constexpr float cornerSize = 16.0f;
    g.setGradientFill (verticalGradient (kMarkFaceTop, kMarkFaceBottom, kMarkArea));
    g.fillRoundedRectangle (kMarkArea, cornerSize);
    g.setColour (juce::Colours::white.withAlpha (0.18f));
    // Inset by 1 with a corner smaller by 1, the outline runs parallel to the face's edge and
    // stays within it.
    g.drawRoundedRectangle (kMarkArea.reduced (1.0f), cornerSize - 1.0f, 1.0f);

    const auto centre = kMarkArea.getCentre();
    constexpr float radius = 18.0f;
    constexpr float spacing = 10.0f;
    const juce::Rectangle<float> circle { radius * 2.0f, radius * 2.0f };
    // The centres lie 20 apart and the radii are 18, so the circles overlap. Around the centre x
    // of 901, early spans 873 to 909 and late 893 to 929, which leaves a shared lens 16 wide.
    const auto early = circle.withCentre ({ centre.x - spacing, centre.y });
    const auto late = circle.withCentre ({ centre.x + spacing, centre.y });

    g.setColour (kMarkEarly);
    g.fillEllipse (early);
    g.setColour (kMarkLate);
    g.fillEllipse (late);

    // Where early and late overlap, the hit is on the grid.
    juce::Path earlyPath;
    earlyPath.addEllipse (early);
    {
        // The clip must end with this scope, or the grid line drawn later would be cut to the
        // early circle.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (earlyPath);
        g.setColour (kMarkOk);
        g.fillEllipse (late);
    }

    // The grid line the overlap sits on.
    g.setColour (juce::Colours::white.withAlpha (0.45f));
    // Drawn last so that it shows over the circles; it is 60 high against their 36 and stands out
    // above and below them.
    g.fillRect (juce::Rectangle<float> (centre.x - 1.0f, kMarkArea.getY() + 8.0f, 2.0f, kMarkArea.getHeight() - 16.0f));
}
} // namespace

// Exits with 2 on wrong usage, 1 when the picture cannot be written and 0 on success.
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
        // The scope ends the drawing context before the image is encoded.
        juce::Graphics g (image);
        g.fillAll (kBackground);
        drawLogotype (g);
        drawMark (g);
    }

    // A relative path is resolved against the working directory; an absolute one is taken as it
    // is.
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1]));
    // A JUCE file stream appends to an existing file, so an old picture would stay in front of the
    // new one.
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
