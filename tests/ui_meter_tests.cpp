/*
 * Checks the meter functions in three steps: decibels to a fraction of the bar, values to text,
 * and the painting of the three bars. The painting tests go through drawBar and its wrappers,
 * which place one bar at a fixed spot on the window background, and at() turns a fraction along
 * that bar into a pixel. Many of them compare whole images, so two inputs that should be treated
 * alike must give identical pictures. Not-a-number input counts as zero throughout, and values
 * past a limit are drawn as the limit.
 */
#include "support/ui_base_test_helpers.h"
#include "ui/UlmosLookAndFeel.h"
#include "ui/UlmosMeterRenderers.h"

#include <gtest/gtest.h>

#include <limits>

namespace meters = Dorveko::UlmosMeterRenderers;
namespace colours = Dorveko::UlmosColors;
using namespace Dorveko::uiBaseTest;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity is treated as an invalid reading, not as a very large one: it gives fraction 0 and the
// text for zero, where 3 dB gives a full bar.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The scale is linear between ticks that stand a sixth of the bar apart. From -60 to -12 a sixth
// is worth 12 dB, and above that 6 dB. So -18 lies halfway between -24 (3/6) and -12 (4/6) and
// gives 3.5/6, while -3 gives 5.5/6. The value just under -12 checks that the segments meet
// without a jump.
TEST(MeterScale, DecibelsMapOntoTheTickPositions)
{
    const std::pair<float, float> cases[] = {
        { -60.0f, 0.0f },
        { -48.0f, 1.0f / 6.0f },
        { -36.0f, 2.0f / 6.0f },
        { -24.0f, 3.0f / 6.0f },
        { -12.0f, 4.0f / 6.0f },
        { -6.0f, 5.0f / 6.0f },
        { 0.0f, 1.0f },
        { 3.0f, 1.0f },
        { -90.0f, 0.0f },
        { kNaN, 0.0f },
        { kInf, 0.0f },
        { -kInf, 0.0f },
        { -18.0f, 3.5f / 6.0f },
        { -3.0f, 5.5f / 6.0f },
        { -54.0f, 0.5f / 6.0f },
        { -9.0f, 4.5f / 6.0f },
        { -12.000001f, 4.0f / 6.0f },
    };
    for (const auto& [db, fraction] : cases)
        EXPECT_NEAR(meters::mapDbToMeterFraction(db), fraction, 1e-5) << db;
}

TEST(MeterScale, IsMonotonicOverTheWholeRange)
{
    // Lower than any fraction, so the first step passes.
    float previous = -1.0f;
    for (float db = -70.0f; db <= 5.0f; db += 0.05f)
    {
        const float f = meters::mapDbToMeterFraction(db);
        // Equality is allowed because the scale is flat below -60 and above 0 dB, and the loop
        // covers both ends.
        EXPECT_GE(f, previous) << db;
        previous = f;
    }
}

TEST(MeterText, Correlation)
{
    // Values are limited to -1 to 1 and rounded to two decimals with halves away from zero, so
    // 0.125 gives 0.13 where printf would give 0.12. What rounds to zero is shown with a plus
    // sign: -0.004 gives "+0.00".
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "+0.00" },    { 0.004f, "+0.00" },  { -0.004f, "+0.00" }, { kNaN, "+0.00" },  { kInf, "+0.00" },
        { 0.5f, "+0.50" },    { -0.256f, "-0.26" }, { 1.7f, "+1.00" },    { -1.7f, "-1.00" }, { 0.005f, "+0.01" },
        { -0.005f, "-0.01" }, { 0.125f, "+0.13" },  { -0.999f, "-1.00" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(meters::formatCorrelationText(value), juce::String(text)) << value;
}

TEST(MeterText, Balance)
{
    // Values are rounded to one decimal, halves away from zero, and zero carries no sign. The
    // limit of 24 goes by the rounded value: 24.04 still shows as "+24.0 dB", while 24.06 rounds
    // to 24.1 and shows as ">+24 dB".
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "0.0 dB" },    { -0.04f, "0.0 dB" },    { 0.049f, "0.0 dB" },   { kNaN, "0.0 dB" },
        { 3.14f, "+3.1 dB" },  { -12.36f, "-12.4 dB" }, { 24.04f, "+24.0 dB" }, { -24.04f, "-24.0 dB" },
        { 24.06f, ">+24 dB" }, { 30.0f, ">+24 dB" },    { -24.06f, "<-24 dB" }, { kInf, "0.0 dB" },
        { 0.05f, "+0.1 dB" },  { -0.05f, "-0.1 dB" },   { 1.25f, "+1.3 dB" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(meters::formatBalanceText(value), juce::String(text)) << value;
}

// Bars are drawn on the window background, into a 320 x 22 bar with a margin.
constexpr int kWidth = 340, kHeight = 40;
// The bar covers x = 10 to 310 and y = 9 to 31. The checks below rest on its width of 300 px: one
// hundredth of the bar is 3 px.
const juce::Rectangle<float> kBar(10.0f, 9.0f, 300.0f, 22.0f);

// The canvas starts out opaque, so the colours read back are already blended with the background
// and can be compared directly.
template <typename Draw>
juce::Image drawBar(Draw&& draw)
{
    auto image = makeCanvas(kWidth, kHeight, colours::windowBackground);
    juce::Graphics g(image);
    draw(g);
    return image;
}

// The last two arguments are the same in all three wrappers, so images of one kind differ only
// through the value, or here also through the clipped flag.
juce::Image peak(float fraction, bool clipped)
{
    return drawBar([&](juce::Graphics& g) { meters::drawPeakMeterBar(g, kBar, fraction, clipped, 1.0f, 1.15f); });
}
juce::Image correlation(float v)
{
    return drawBar([&](juce::Graphics& g) { meters::drawCorrelationMeterBar(g, kBar, v, 1.0f, 1.15f); });
}
juce::Image balance(float v)
{
    return drawBar([&](juce::Graphics& g) { meters::drawBalanceMeterBar(g, kBar, v, 1.0f, 1.15f); });
}

// A point inside the bar, away from the rounded ends, tick lines and outline.
juce::Colour at(const juce::Image& image, float fractionAlong)
{
    // A fraction of 0.75 gives x = 10 + 225 = 235 on the bar's middle row, y = 20. The centre,
    // which is zero for correlation and balance, lies at 0.5 or x = 160.
    return image.getPixelAt(int(kBar.getX() + fractionAlong * kBar.getWidth()), int(kBar.getCentreY()));
}

TEST(PeakMeterBar, FillsUpToTheFraction)
{
    const auto image = peak(0.5f, false);
    saveSnapshotIfAsked(image, "peak-0.5");
    // The fill ends at x = 160, so the point at three quarters shows the bare slot in its exact
    // colour.
    EXPECT_EQ(at(image, 0.75f), colours::pillBackground);
    EXPECT_NE(at(image, 0.25f), colours::pillBackground);
    EXPECT_GT(at(image, 0.25f).getBlue(), 200); // the deep blue start of the gradient
    EXPECT_LT(at(image, 0.25f).getRed(), 40);
}

TEST(PeakMeterBar, BelowThreeQuartersOfAPixelDrawsNoFill)
{
    // 0.001 of 300 px is 0.3 px, too little to draw, while the 0.01 below is 3 px and must show.
    EXPECT_TRUE(imagesEqual(peak(0.001f, false), peak(0.0f, false)));
    EXPECT_TRUE(imagesEqual(peak(kNaN, false), peak(0.0f, false)));
    EXPECT_TRUE(imagesEqual(peak(1.5f, false), peak(1.0f, false)));
    EXPECT_FALSE(imagesEqual(peak(0.01f, false), peak(0.0f, false)));
}

TEST(PeakMeterBar, ClippedBarShowsTheRedBlockAndOutline)
{
    const auto image = peak(1.0f, true);
    saveSnapshotIfAsked(image, "peak-clipped");
    // Six pixels in from the right end lies inside the block and clear of the rounded end.
    const auto block = image.getPixelAt(int(kBar.getRight() - 6.0f), int(kBar.getCentreY()));
    EXPECT_EQ(block, juce::Colour(0xffff3b5cu));
    // The top edge of the outline, midway along: red, not the slot outline.
    const auto edge = image.getPixelAt(int(kBar.getCentreX()) + 3, int(kBar.getY()));
    // The normal outline, slotOutline, has a red of only 13, so 120 tells the two apart. The
    // sample sits 3 px right of the centre to miss the tick line there.
    EXPECT_GT(edge.getRed(), 120);
    // Tick line at one sixth darkens the gradient.
    const int tickX = int(std::round(kBar.getX() + kBar.getWidth() / 6.0f));
    // The gradient hardly changes over 4 px, so the difference in brightness comes from the tick
    // line at x = 60.
    EXPECT_LT(image.getPixelAt(tickX, int(kBar.getCentreY())).getBrightness(),
              image.getPixelAt(tickX + 4, int(kBar.getCentreY())).getBrightness());
}

TEST(CorrelationMeterBar, ZeroTintsOnlyThePositiveHalf)
{
    const auto zero = correlation(0.0f);
    saveSnapshotIfAsked(zero, "correlation-0");
    EXPECT_EQ(at(zero, 0.25f), colours::pillBackground);
    // The expected colour is worked out by laying 8 % blue over the slot. The comparison has a
    // tolerance because blending rounds each channel.
    EXPECT_TRUE(
        coloursNear(at(zero, 0.75f), colours::pillBackground.overlaidWith(colours::bluePrimary.withAlpha(0.08f))));
    // A value this close to zero counts as zero and draws no sliver of fill.
    EXPECT_TRUE(imagesEqual(zero, correlation(0.00005f)));
    EXPECT_TRUE(imagesEqual(zero, correlation(kNaN)));
}

TEST(CorrelationMeterBar, NegativeFillsTheLeftHalfRedToOrange)
{
    const auto image = correlation(-1.0f);
    saveSnapshotIfAsked(image, "correlation-minus1");
    // The fill runs from the centre out to the left end, so 0.05 is near its tip and 0.45 near its
    // start.
    const auto tip = at(image, 0.05f), nearCentre = at(image, 0.45f);
    EXPECT_GT(tip.getRed(), 200);
    EXPECT_GT(nearCentre.getGreen(), tip.getGreen()); // orange towards the centre
    // The right half keeps its tint when the value is negative; only the fill changes sides.
    EXPECT_TRUE(
        coloursNear(at(image, 0.75f), colours::pillBackground.overlaidWith(colours::bluePrimary.withAlpha(0.08f))));
    EXPECT_TRUE(imagesEqual(image, correlation(-3.0f)));
}

TEST(CorrelationMeterBar, PositiveFillsTheRightHalfBlueToCyan)
{
    // The fill covers 0.6 of the right half, from 0.5 to 0.8 of the bar. The point at 0.75 is
    // therefore filled, and the one at 0.9 shows only the tint.
    const auto image = correlation(0.6f);
    saveSnapshotIfAsked(image, "correlation-0.6");
    EXPECT_GT(at(image, 0.75f).getBlue(), 200);
    EXPECT_GT(at(image, 0.75f).getGreen(), at(image, 0.55f).getGreen());
    EXPECT_TRUE(
        coloursNear(at(image, 0.9f), colours::pillBackground.overlaidWith(colours::bluePrimary.withAlpha(0.08f))));
}

TEST(BalanceMeterBar, TwentyFourDecibelsFillsAHalf)
{
    const auto full = balance(30.0f);
    saveSnapshotIfAsked(full, "balance-plus30");
    EXPECT_TRUE(imagesEqual(full, balance(24.0f)));
    EXPECT_EQ(at(full, 0.25f), colours::pillBackground);
    EXPECT_GT(at(full, 0.95f).getGreen(), at(full, 0.55f).getGreen()); // cyan at the tip

    // Half of 24 dB fills half of the left side, from 0.25 to 0.5 of the bar, so 0.35 is filled
    // and 0.2 is not.
    const auto left = balance(-12.0f);
    saveSnapshotIfAsked(left, "balance-minus12");
    EXPECT_NE(at(left, 0.35f), colours::pillBackground);
    EXPECT_EQ(at(left, 0.2f), colours::pillBackground);
    EXPECT_EQ(at(left, 0.75f), colours::pillBackground); // no tinted half
    EXPECT_TRUE(imagesEqual(balance(kNaN), balance(0.0f)));
}

TEST(MeterBars, EmptyAreasDrawNothingVisible)
{
    const auto blank = makeCanvas(kWidth, kHeight, colours::windowBackground);
    const auto image = drawBar([](juce::Graphics& g) {
        // The values are high and the bar is clipped, so anything that escaped the empty area
        // would show. The second call also tries a negative width.
        meters::drawPeakMeterBar(g, {}, 1.0f, true, 1.0f, 0.0f);
        meters::drawCorrelationMeterBar(g, { 5, 5, -10, 0 }, 1.0f, 1.0f, 0.0f);
        meters::drawBalanceMeterBar(g, {}, 10.0f, 1.0f, 0.0f);
    });
    EXPECT_TRUE(imagesEqual(image, blank));
}

TEST(MeterBars, LongerBarsForHigherLevels)
{
    const float levels[] = { -70.0f, -48.0f, -24.0f, -12.0f, -6.0f, -1.0f, 0.0f };
    // Twelve rows of 40 px: seven peak bars from the loop and five bars after it.
    auto sheet = makeCanvas(340, 40 * 12, colours::windowBackground);
    juce::Graphics g(sheet);
    // Starts below zero because the first level, -70 dB, has no fill, and its 0 must still count
    // as longer.
    int previousLit = -1;
    float y = 9.0f;
    for (float db : levels)
    {
        // With 300 px for the whole scale, -48 dB fills 50 px, -24 dB 150, -12 dB 200, -6 dB 250
        // and -1 dB about 292.
        meters::drawPeakMeterBar(g, { 10, y, 300, 22 }, meters::mapDbToMeterFraction(db), false, 1.0f, 1.15f);
        // The right end of the fill along the bar's middle row.
        int lit = 0;
        // Scans the whole row and keeps the last bright blue pixel, so a dark tick line inside the
        // fill doesn't end the measurement early.
        for (int x = 10; x < 310; ++x)
            if (sheet.getPixelAt(x, int(y) + 11).getBlue() > 150)
                lit = x + 1 - 10;
        EXPECT_GT(lit, previousLit) << db;
        previousLit = lit;
        y += 40.0f;
    }
    EXPECT_GE(previousLit, 299); // full, less the outline's anti-aliased edge
    meters::drawCorrelationMeterBar(g, { 10, y, 300, 22 }, 0.8f, 1.0f, 1.15f);
    meters::drawCorrelationMeterBar(g, { 10, y + 40, 300, 22 }, -0.4f, 1.0f, 1.15f);
    meters::drawBalanceMeterBar(g, { 10, y + 80, 300, 22 }, 6.0f, 1.0f, 1.15f);
    meters::drawBalanceMeterBar(g, { 10, y + 120, 300, 22 }, -18.0f, 1.0f, 1.15f);
    meters::drawPeakMeterBar(g, { 10, y + 160, 150, 8 }, 0.7f, true, 0.47f, 0.54f); // the smallest window's scale
    saveSnapshotIfAsked(sheet, "meter-sheet");
}
} // namespace
