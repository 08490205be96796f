/*
 * Creates images for drawing tests and compares the results at three levels of strictness.
 * sameBytes compares raw rows, imagesEqual compares colours pixel by pixel, and coloursNear
 * accepts small rounding differences in a single colour. Test images are software images, which
 * keeps their pixels in ordinary memory. Random backgrounds are drawn from a generator that the
 * caller passes in, so its seed decides the content.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/ui_display.h"

#include <cstdlib>
#include <cstring>

namespace Dorveko::uiBaseTest
{
inline void saveSnapshotIfAsked(const juce::Image& image, const juce::String& name)
{
    UlmosUiTest::saveSnapshot(image, name);
}

inline juce::Image makeCanvas(int width, int height, juce::Colour background = juce::Colours::transparentBlack)
{
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    // The image is created cleared, so a fully transparent background needs no fill. The temporary
    // Graphics ends with the statement, before the image is returned.
    if (! background.isTransparent())
        juce::Graphics(image).fillAll(background);
    return image;
}

// A premultiplied pixel, opaque half of the time.
inline juce::PixelARGB randomPremultiplied(juce::Random& random)
{
    // In a premultiplied pixel no colour channel may exceed alpha. nextInt excludes its upper
    // bound, so alpha + 1 gives 0 to alpha: an alpha of 100 allows channels from 0 to 100, and an
    // alpha of 0 forces all of them to 0.
    const int alpha = random.nextBool() ? 255 : random.nextInt(256);
    juce::PixelARGB p;
    p.setARGB(juce::uint8(alpha), juce::uint8(random.nextInt(alpha + 1)), juce::uint8(random.nextInt(alpha + 1)),
              juce::uint8(random.nextInt(alpha + 1)));
    return p;
}

// Every pixel a random one of randomPremultiplied's.
inline juce::Image randomBackground(juce::Random& random, juce::Image::PixelFormat format, int width, int height)
{
    // Left uncleared, because the loop writes every pixel. setPixelAt takes an unpremultiplied
    // colour and premultiplies it itself, hence the conversion below.
    juce::Image image(format, width, height, false, juce::SoftwareImageType());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(x, y, juce::Colour(randomPremultiplied(random).getUnpremultiplied()));
    return image;
}

// Same pixel format and size assumed: the bytes of every row equal.
inline bool sameBytes(const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly), db(b, juce::Image::BitmapData::readOnly);
    // Compares just the bytes that hold pixels: 10 pixels at a stride of 3 make 30 bytes, and any
    // padding up to the next row is left out because its content means nothing.
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(da.getLinePointer(y), db.getLinePointer(y), size_t(a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

inline bool imagesEqual(const juce::Image& a, const juce::Image& b)
{
    // Checked first, so images of different sizes are unequal instead of being read out of bounds.
    // Pixel formats may differ, as colours are compared.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Colours equal within a few steps per channel (anti-aliasing and blending round differently).
inline ::testing::AssertionResult coloursNear(juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    // The limit is inclusive and applies to each channel alone, alpha included: with a tolerance
    // of 3, 100 against 103 passes and 100 against 104 fails.
    const auto close = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (close(actual.getAlpha(), expected.getAlpha()) && close(actual.getRed(), expected.getRed())
        && close(actual.getGreen(), expected.getGreen()) && close(actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toString() << " is not near " << expected.toString();
}

// Number of pixels in the area whose colour differs from the given one.
inline int countPixelsDifferentFrom(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;
    // Reading outside an image yields transparent black, which would count as different from most
    // colours. Clipping prevents that: an area from x = -5 with width 10 is counted from 0 to 4,
    // and one wholly outside gives 0.
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y) != colour)
                ++count;
    return count;
}
} // namespace Dorveko::uiBaseTest
