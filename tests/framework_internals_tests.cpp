/*
 * Compares what SoftwareRenderer reads out of a graphics context with what was set through the
 * public calls, and checks how pending messages are dispatched. Each entry of a table pairs a
 * setting with its expectations, and one test runs the whole table, giving every entry a new 40 x
 * 30 image. Clip shapes are compared by turning an edge table and a drawn alpha image into the
 * same row-by-row list of levels.
 */
#include "ui/UlmosFrameworkInternals.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using Dorveko::FrameworkInternals::dispatchPendingMessage;
using Dorveko::FrameworkInternals::SoftwareRenderer;

namespace
{
// The coverage of each pixel of a 40 x 30 area.
using Coverage = std::vector<int>;

// The receiver that EdgeTable::iterate calls. A row is announced first and the pixels and runs
// after it belong to that row, so y must keep its value between calls. The table has to lie within
// 40 x 30, because the index is used as it comes.
struct CoverageCollector
{
    Coverage& levels;
    int y = 0;
    void setEdgeTableYPos(int row) { y = row; }
    // Rows follow each other in the list: x 2 in row 3 is entry 3 * 40 + 2 = 122.
    void handleEdgeTablePixel(int x, int level) { levels[size_t(y * 40 + x)] = level; }
    void handleEdgeTablePixelFull(int x) { handleEdgeTablePixel(x, 255); }
    void handleEdgeTableLine(int x, int width, int level)
    {
        for (int i = x; i < x + width; ++i)
            handleEdgeTablePixel(i, level);
    }
    void handleEdgeTableLineFull(int x, int width) { handleEdgeTableLine(x, width, 255); }
};

Coverage coverageOf(const juce::EdgeTable& edges)
{
    // Pixels without coverage are not reported by the table, so they have to be 0 from the start.
    Coverage levels(40 * 30, 0);
    CoverageCollector collector { levels };
    edges.iterate(collector);
    return levels;
}

Coverage coverageOf(const juce::Image& alpha)
{
    Coverage levels(40 * 30, 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            levels[size_t(y * 40 + x)] = alpha.getPixelAt(x, y).getAlpha();
    return levels;
}

struct StateCase
{
    const char* name;
    std::function<void(juce::Graphics&)> set;
    std::function<void(const SoftwareRenderer&, const juce::Image&)> check;
};

// What the renderer's private state shows after each public setting.
const StateCase stateCases[] {
    { "fresh", [](juce::Graphics&) {},
      [](const SoftwareRenderer& r, const juce::Image& image) {
          // Compares pointers: the renderer must draw into this very image, not into a copy with
          // equal pixels.
          EXPECT_EQ(r.target().getPixelData(), image.getPixelData());
          EXPECT_EQ(r.maximumBounds(), image.getBounds());
          EXPECT_TRUE(r.isOnlyTranslated());
          EXPECT_EQ(r.translation(), juce::Point<int>());
          EXPECT_TRUE(r.hasClip());
          EXPECT_EQ(r.resamplingQuality(), juce::Graphics::mediumResamplingQuality);
          EXPECT_EQ(r.fillColour(), juce::Colours::black);
      } },
    { "origin", [](juce::Graphics& g) { g.setOrigin(3, -4); },
      [](const SoftwareRenderer& r, const juce::Image&) {
          EXPECT_TRUE(r.isOnlyTranslated());
          EXPECT_EQ(r.translation(), juce::Point<int>(3, -4));
          // The given transform is applied first and the origin is added unscaled: the point 1, 1
          // becomes 2, 2 and then 5, -2.
          EXPECT_EQ(r.transformWith(juce::AffineTransform::scale(2.0f)),
                    juce::AffineTransform::scale(2.0f).translated(3.0f, -4.0f));
      } },
    { "scaled", [](juce::Graphics& g) { g.addTransform(juce::AffineTransform::scale(1.5f).translated(0.25f, 0.0f)); },
      [](const SoftwareRenderer& r, const juce::Image&) {
          EXPECT_FALSE(r.isOnlyTranslated());
          // An identity as argument yields the context's own transform.
          EXPECT_EQ(r.transformWith({}), juce::AffineTransform::scale(1.5f).translated(0.25f, 0.0f));
      } },
    { "quality and colour",
      [](juce::Graphics& g) {
          g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
          g.setColour(juce::Colour(0x80123456u));
      },
      [](const SoftwareRenderer& r, const juce::Image&) {
          EXPECT_EQ(r.resamplingQuality(), juce::Graphics::highResamplingQuality);
          EXPECT_EQ(r.fillColour(), juce::Colour(0x80123456u));
      } },
    { "clipped away", [](juce::Graphics& g) { g.reduceClipRegion(juce::Rectangle<int>(50, 50, 10, 10)); },
      [](const SoftwareRenderer& r, const juce::Image&) {
          // The rectangle starts at 50, 50, beyond the 40 x 30 image, so nothing of the clip
          // remains.
          EXPECT_FALSE(r.hasClip());
          EXPECT_TRUE(r.clipTo({ 0, 0, 10, 10 }).isEmpty());
      } },
    { "clip regions",
      [](juce::Graphics& g) {
          g.reduceClipRegion(juce::Rectangle<int>(2, 3, 20, 10));
          g.excludeClipRegion({ 5, 5, 2, 2 });
      },
      [](const SoftwareRenderer& r, const juce::Image&) {
          // Within the area 0, 0, 10, 10: the clip's rectangle without the excluded square.
          juce::Image expected(juce::Image::SingleChannel, 40, 30, true, juce::SoftwareImageType());
          {
              juce::Graphics cover(expected);
              cover.excludeClipRegion({ 5, 5, 2, 2 });
              // The clip 2, 3, 20, 10 cut to the area 0, 0, 10, 10 leaves x 2 to 9 and y 3 to 9,
              // which is 8 x 7 pixels.
              cover.fillRect(2, 3, 8, 7);
          }
          const auto region = r.clipTo({ 0, 0, 10, 10 });
          // Has to stop the check on failure, because the pointer is dereferenced next.
          ASSERT_NE(region.edgeTable(), nullptr);
          EXPECT_TRUE(coverageOf(*region.edgeTable()) == coverageOf(expected));
          // A 4 x 4 image drawn 2.5 times as large covers the same.
          const auto transformed = r.clipToImage({ 0, 0, 4, 4 }, juce::AffineTransform::scale(2.5f));
          ASSERT_NE(transformed.edgeTable(), nullptr);
          EXPECT_TRUE(coverageOf(*transformed.edgeTable()) == coverageOf(expected));
      } },
};

TEST(FrameworkInternals, TheSoftwareRenderersStateIsWhatItsGraphicsWasGiven)
{
    for (const auto& c : stateCases)
    {
        SCOPED_TRACE(c.name);
        juce::Image image(juce::Image::ARGB, 40, 30, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        c.set(g);
        const auto renderer = SoftwareRenderer::of(g);
        ASSERT_TRUE(renderer.has_value());
        c.check(*renderer, image);
    }
}

TEST(FrameworkInternals, OtherRenderersHaveNoSoftwareState)
{
    juce::MemoryOutputStream out;
    juce::LowLevelGraphicsPostScriptRenderer postScript(out, "", 40, 30);
    juce::Graphics g(postScript);
    EXPECT_FALSE(SoftwareRenderer::of(g).has_value());
}

TEST(FrameworkInternals, DispatchRunsTheWaitingMessagesAndSaysWhenNoneIsLeft)
{
    int delivered = 0;
    juce::MessageManager::callAsync([&delivered] { ++delivered; });
    juce::MessageManager::callAsync([&delivered] { ++delivered; });

    int dispatched = 0;
    // The limit ends the loop even if the dispatcher reports a message each time; the check for
    // fewer than 10000 then fails instead of the test hanging.
    while (dispatched < 10000 && dispatchPendingMessage())
        ++dispatched;
    EXPECT_EQ(delivered, 2);
    // One call may deliver more than one message, so two callbacks do not imply two dispatches.
    EXPECT_GE(dispatched, 1);
    EXPECT_LT(dispatched, 10000);
    EXPECT_FALSE(dispatchPendingMessage());
}
} // namespace
