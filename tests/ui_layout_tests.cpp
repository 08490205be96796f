/*
 * Compares the rectangles and scales from UlmosLayout::computeMetrics with values worked out
 * separately in double precision. Tables hold each area in design units, and the parameterized
 * test converts them through scalesFor for a range of window sizes. The plain tests after it use
 * literal numbers, so an error shared by scalesFor and the layout code would still show. They also
 * cover floored sizes, the record before any layout, and rounding to integer bounds.
 */
#include "ui/UlmosLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Dorveko::UlmosLayout;
using Metrics = UlmosLayout::Metrics;
using Rect = juce::Rectangle<float>;

namespace
{
// The scales of a window, worked out in double precision on their own.
struct Scales
{
    // x0 and y0 are the window origin; sx and sy its size relative to 1600 by 900, and fit the
    // smaller of them. u is the pixels per design unit of the content, and cx and ct the content
    // origin.
    double x0, y0, sx, sy, fit, u, cx, ct;
};

Scales scalesFor(Rect bounds)
{
    // NaN needs its own test: std::max(NaN, 1.0) compares false and returns the NaN, which would
    // spread to every value below.
    const double w = std::isnan(bounds.getWidth()) ? 1.0 : std::max(double(bounds.getWidth()), 1.0);
    const double h = std::isnan(bounds.getHeight()) ? 1.0 : std::max(double(bounds.getHeight()), 1.0);
    Scales s {};
    s.x0 = bounds.getX();
    s.y0 = bounds.getY();
    s.sx = w / 1600.0;
    s.sy = h / 900.0;
    s.fit = std::min(s.sx, s.sy);
    // Content keeps its proportions, so the tighter direction decides. At 1600 by 900 the width
    // gives 1544 / 1634 = 0.945 and the height 860 / 865 = 0.994, so 0.945 is used. The floor of
    // 0.01 keeps sizes positive in a tiny window.
    s.u = std::max(std::min((w - 56.0 * s.fit) / 1634.0, (h - 40.0 * s.fit) / 865.0), 0.01);
    // The origin moves with the separate window scales, not with u, so it shifts when the window
    // is stretched even if the content size stays the same.
    s.cx = s.x0 + 28.0 * s.sx;
    s.ct = s.y0 + 115.0 * s.sy;
    return s;
}

void expectRect(const Rect& actual, double x, double y, double w, double h, const char* name)
{
    // The layout stores floats, which are about 0.00024 apart near 3000, so exact equality with
    // the double results cannot be expected.
    constexpr double tolerance = 2e-3;
    EXPECT_NEAR(actual.getX(), x, tolerance) << name;
    EXPECT_NEAR(actual.getY(), y, tolerance) << name;
    EXPECT_NEAR(actual.getWidth(), w, tolerance) << name;
    EXPECT_NEAR(actual.getHeight(), h, tolerance) << name;
}

// Content rectangles in design units from the content origin.
struct ContentRow
{
    const char* name;
    // A pointer to member lets one loop check many fields. The four numbers are left, top, width
    // and height: topCard at the design size starts at 28 + 14 * 0.9449 = 41.23 and is 1609 *
    // 0.9449 = 1520.4 wide.
    Rect Metrics::*field;
    double a, b, c, d;
};

// The numbers depend on each other. Gain and pan texts are centred under their dials: midGainDial
// has its centre at 108 + 110 = 218, as does midGainValue at 138 + 80. Move a dial and its text
// rows have to follow.
const ContentRow kContentRows[] = {
    { "topCard", &Metrics::topCard, 14, 0, 1609, 422 },
    { "middleCard", &Metrics::middleCard, 14, 442, 1609, 137 },
    { "bottomCard", &Metrics::bottomCard, 14, 602, 1609, 153 },
    { "midSection", &Metrics::midSection, 15, 1, 550, 420 },
    { "sideSection", &Metrics::sideSection, 567, 1, 551, 420 },
    { "scopeSection", &Metrics::scopeSection, 1120, 1, 502, 420 },
    { "midTitle", &Metrics::midTitle, 150, 32, 260, 40 },
    { "midGainDial", &Metrics::midGainDial, 108, 85, 220, 220 },
    { "midGainValue", &Metrics::midGainValue, 138, 296, 160, 34 },
    { "midPanDial", &Metrics::midPanDial, 371.5, 142.5, 105, 105 },
    { "midPanValue", &Metrics::midPanValue, 374, 255, 100, 28 },
    { "midPanLabel", &Metrics::midPanLabel, 374, 281, 100, 26 },
    { "midMuteButton", &Metrics::midMuteButton, 158, 346, 147, 48 },
    { "sideTitle", &Metrics::sideTitle, 712, 32, 260, 40 },
    { "sideGainDial", &Metrics::sideGainDial, 667, 85, 220, 220 },
    { "sideGainValue", &Metrics::sideGainValue, 697, 296, 160, 34 },
    { "sidePanDial", &Metrics::sidePanDial, 931.5, 142.5, 105, 105 },
    { "sidePanValue", &Metrics::sidePanValue, 934, 255, 100, 28 },
    { "sidePanLabel", &Metrics::sidePanLabel, 934, 281, 100, 26 },
    { "sideMuteButton", &Metrics::sideMuteButton, 719, 346, 146, 48 },
    { "scopePlot", &Metrics::scopePlot, 1149, 25, 456, 378 },
    { "modePanel", &Metrics::modePanel, 15, 443, 331, 135 },
    { "modeSelector", &Metrics::modeSelector, 52, 502, 242, 47 },
    { "swapButton", &Metrics::swapButton, 348, 443, 171, 135 },
    { "flipButton", &Metrics::flipButton, 521, 443, 154, 135 },
    { "side180Button", &Metrics::side180Button, 677, 443, 170, 135 },
    { "correlationPanel", &Metrics::correlationPanel, 849, 443, 397, 135 },
    { "correlationBar", &Metrics::correlationBar, 890, 512, 224, 22 },
    { "correlationText", &Metrics::correlationText, 1126, 508, 88, 30 },
    { "balancePanel", &Metrics::balancePanel, 1248, 443, 374, 135 },
    { "balanceBar", &Metrics::balanceBar, 1295, 512, 198, 22 },
    { "balanceText", &Metrics::balanceText, 1504, 508, 92, 30 },
    { "inputMeterPanel", &Metrics::inputMeterPanel, 15, 603, 520, 151 },
    { "inputTitle", &Metrics::inputTitle, 50, 660, 54, 36 },
    { "inputMeters", &Metrics::inputMeters, 130, 643, 366, 73 },
    { "outputMeterPanel", &Metrics::outputMeterPanel, 537, 603, 527, 151 },
    { "outputTitle", &Metrics::outputTitle, 572, 660, 70, 36 },
    { "outputMeters", &Metrics::outputMeters, 677, 643, 366, 73 },
    { "widthPanel", &Metrics::widthPanel, 1066, 603, 278, 151 },
    { "widthDial", &Metrics::widthDial, 1090, 628, 96, 96 },
    { "widthText", &Metrics::widthText, 1206, 638, 126, 76 },
    { "outputGainPanel", &Metrics::outputGainPanel, 1346, 603, 277, 151 },
    { "outputGainDial", &Metrics::outputGainDial, 1370, 628, 96, 96 },
    { "outputGainText", &Metrics::outputGainText, 1486, 638, 126, 76 },
};

// Header controls: x and width by the content scale, y and height by the vertical scale.
struct HeaderRow
{
    const char* name;
    Rect Metrics::*field;
    // Only left and width vary; the test applies the same top of 35 and height of 42 to every row.
    double a, c;
};

// Because the two directions scale separately, these controls change shape with the window: at
// 1600 by 1800 the undo button is 42 * 0.945 = 39.7 wide but 84 high.
const HeaderRow kHeaderRows[] = {
    { "presetSelector", &Metrics::presetSelector, 568, 498 },
    { "undoButton", &Metrics::undoButton, 1150, 42 },
    { "redoButton", &Metrics::redoButton, 1196, 42 },
    { "snapshotAButton", &Metrics::snapshotAButton, 1266, 36 },
    { "snapshotBButton", &Metrics::snapshotBButton, 1308, 36 },
    { "linkButton", &Metrics::linkButton, 1372, 48 },
    { "optionsButton", &Metrics::optionsButton, 1448, 42 },
    { "powerButton", &Metrics::powerButton, 1518, 42 },
};

// A window's bounds as a test parameter, printed as its numbers.
struct Bounds : Rect
{
    using Rect::Rect;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to sit in the namespace
// of Bounds. That is also why Bounds is a type of its own and not another alias of the JUCE
// rectangle.
void PrintTo(const Bounds& bounds, std::ostream* os) { *os << bounds.toString().toStdString(); }

class LayoutAtSize : public ::testing::TestWithParam<Bounds>
{
};

TEST_P(LayoutAtSize, EveryFieldFollowsTheDesignCanvas)
{
    const Rect bounds = GetParam();
    const auto m = UlmosLayout::computeMetrics(bounds);
    const auto s = scalesFor(bounds);

    // The window bounds are handed back as given, even when empty; the floors apply only to the
    // derived scales. fitScale has a floor of 0.01, while scaleX and scaleY go down to 1 / 1600
    // and 1 / 900.
    EXPECT_EQ(m.bounds, bounds);
    EXPECT_NEAR(m.scaleX, s.sx, 1e-6);
    EXPECT_NEAR(m.scaleY, s.sy, 1e-6);
    EXPECT_NEAR(m.contentScale, s.u, 1e-6);
    EXPECT_NEAR(m.fitScale, std::max(s.fit, 0.01), 1e-6);
    EXPECT_NEAR(m.headerSeparatorY, s.y0 + 88 * s.sy, 1e-3);
    EXPECT_NEAR(m.headerCentreY, s.y0 + 56 * s.sy, 1e-3);
    EXPECT_NEAR(m.contentTop, s.ct, 1e-3);

    // Chassis and header stretch with the window in both directions. The logo mixes the scales:
    // its offset and width follow the content, its top and height the window.
    expectRect(m.chassis, s.cx, s.y0 + 20 * s.sy, 1544 * s.sx, 852 * s.sy, "chassis");
    expectRect(m.header, s.cx, s.y0 + 15 * s.sy, 1544 * s.sx, 73 * s.sy, "header");
    expectRect(m.logo, s.cx + 44 * s.u, s.y0 + 34 * s.sy, 175 * s.u, 44 * s.sy, "logo");

    for (const auto& row : kContentRows)
        expectRect(m.*(row.field), s.cx + row.a * s.u, s.ct + row.b * s.u, row.c * s.u, row.d * s.u, row.name);
    for (const auto& row : kHeaderRows)
        expectRect(m.*(row.field), s.cx + row.a * s.u, s.y0 + 35 * s.sy, row.c * s.u, 42 * s.sy, row.name);

    const auto x = [&](double a) { return s.cx + a * s.u; };
    const auto y = [&](double b) { return s.ct + b * s.u; };
    // Each divider lies in the middle of the two-unit gap between neighbouring panels: midSection
    // ends at 15 + 550 = 565 and sideSection starts at 567, which puts the divider at 566.
    // Changing a panel width in the table means changing these as well.
    const double topXs[] = { x(566), x(1119) };
    const double middleXs[] = { x(347), x(520), x(676), x(848), x(1247) };
    const double bottomXs[] = { x(536), x(1065), x(1345) };
    for (size_t i = 0; i < 2; ++i)
        EXPECT_NEAR(m.topDividerXs[i], topXs[i], 2e-3) << i;
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(m.middleDividerXs[i], middleXs[i], 2e-3) << i;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(m.bottomDividerXs[i], bottomXs[i], 2e-3) << i;
    EXPECT_NEAR(m.topDividerTop, y(25), 2e-3);
    EXPECT_NEAR(m.topDividerBottom, y(398), 2e-3);
    EXPECT_NEAR(m.middleDividerTop, y(465), 2e-3);
    EXPECT_NEAR(m.middleDividerBottom, y(556), 2e-3);
    EXPECT_NEAR(m.bottomDividerTop, y(625), 2e-3);
    EXPECT_NEAR(m.bottomDividerBottom, y(732), 2e-3);
}

// Covers the design size, its half, sizes with fractional scales, an origin away from zero, a
// window where the height limits the content, a tall one, and an empty one that reaches the
// floors.
INSTANTIATE_TEST_SUITE_P(Sizes, LayoutAtSize,
                         ::testing::Values(Bounds(0, 0, 1600, 900), Bounds(0, 0, 800, 450), Bounds(0, 0, 1111, 625),
                                           Bounds(7, 3, 1283, 721), Bounds(0, 0, 3200, 900), Bounds(0, 0, 1600, 1800),
                                           Bounds(0, 0, 0, 0)),
                         [](const ::testing::TestParamInfo<Bounds>& size) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so the numbers are cut to integers: (7, 3, 1283, 721)
                             // gives X7Y3W1283H721. Sizes that differ only in their fractions
                             // would clash, and a negative origin would bring in a minus sign.
                             const auto& r = size.param;
                             return "X" + std::to_string(int(r.getX())) + "Y" + std::to_string(int(r.getY())) + "W"
                                    + std::to_string(int(r.getWidth())) + "H" + std::to_string(int(r.getHeight()));
                         });

TEST(Layout, DesignSizeGivesTheReferenceValues)
{
    const auto m = UlmosLayout::computeMetrics({ 0, 0, 1600, 900 });
    EXPECT_FLOAT_EQ(m.scaleX, 1.0f);
    EXPECT_FLOAT_EQ(m.fitScale, 1.0f);
    EXPECT_NEAR(m.contentScale, 1544.0 / 1634.0, 1e-6); // the width term wins
    expectRect(m.chassis, 28, 20, 1544, 852, "chassis");
    expectRect(m.header, 28, 15, 1544, 73, "header");
    expectRect(m.topCard, 41.2289, 115, 1520.3770, 398.7564, "topCard");
}

TEST(Layout, SmallestEditorSize)
{
    const auto m = UlmosLayout::computeMetrics({ 0, 0, 800, 450 });
    EXPECT_FLOAT_EQ(m.scaleX, 0.5f);
    EXPECT_FLOAT_EQ(m.scaleY, 0.5f);
    // The margin of 56 shrinks with the window to 28, which leaves 800 - 28 = 772 for the 1634
    // units.
    EXPECT_NEAR(m.contentScale, 772.0 / 1634.0, 1e-6);
    expectRect(m.chassis, 14, 10, 772, 426, "chassis");
}

TEST(Layout, WideWindowKeepsTheContentAnchoredLeft)
{
    const auto m = UlmosLayout::computeMetrics({ 0, 0, 3200, 900 });
    EXPECT_NEAR(m.contentScale, 860.0 / 865.0, 1e-6); // the height term wins
    // The chassis stretches to 1544 * 2 = 3088 while the content ends near 1670, so the extra
    // width stays free on the right.
    EXPECT_NEAR(m.chassis.getWidth(), 3088.0f, 1e-3);
    EXPECT_NEAR(m.topCard.getX(), 56.0f + 14.0f * m.contentScale, 1e-3);
    EXPECT_NEAR(m.topCard.getRight(), 56.0 + 1623.0 * 860.0 / 865.0, 1e-2);
}

TEST(Layout, TallWindowMovesTheContentDownWithTheHeaderBand)
{
    const auto m = UlmosLayout::computeMetrics({ 0, 0, 1600, 1800 });
    EXPECT_NEAR(m.contentScale, 1544.0 / 1634.0, 1e-6);
    // The header band doubles with the height, 115 * 2 = 230, and topCard starts right at the
    // content origin. The content scale is still set by the width, so the cards do not grow.
    EXPECT_FLOAT_EQ(m.contentTop, 230.0f);
    EXPECT_FLOAT_EQ(m.topCard.getY(), 230.0f);
}

TEST(Layout, EmptyAndNonNumericSizesAreFloored)
{
    const auto empty = UlmosLayout::computeMetrics({ 0, 0, 0, 0 });
    EXPECT_FLOAT_EQ(empty.scaleX, 1.0f / 1600.0f);
    EXPECT_FLOAT_EQ(empty.scaleY, 1.0f / 900.0f);
    EXPECT_FLOAT_EQ(empty.contentScale, 0.01f);
    EXPECT_FLOAT_EQ(empty.fitScale, 0.01f);
    // 456 design units at the floor of 0.01.
    EXPECT_NEAR(empty.scopePlot.getWidth(), 4.56f, 1e-5);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN width counts as 1 and drives the content scale to its floor, while the valid height
    // keeps its scale of 1. The stored bounds still hold the NaN, so only derived values can be
    // relied on to be finite.
    const auto odd = UlmosLayout::computeMetrics({ 0, 0, nan, 900 });
    EXPECT_TRUE(std::isnan(odd.bounds.getWidth()));
    EXPECT_FLOAT_EQ(odd.scaleX, 1.0f / 1600.0f);
    EXPECT_FLOAT_EQ(odd.scaleY, 1.0f);
    EXPECT_FLOAT_EQ(odd.contentScale, 0.01f);
    EXPECT_TRUE(std::isfinite(odd.chassis.getWidth()));
}

TEST(Layout, DefaultRecordBeforeTheFirstLayout)
{
    const Metrics m;
    // 56 rectangles of four floats make 224; 10 divider positions, 6 divider ends and 7 single
    // values bring it to 247. A field added to Metrics fails here, a reminder to add it to the
    // tables and checks above.
    EXPECT_EQ(sizeof(Metrics), 247 * sizeof(float));
    EXPECT_FLOAT_EQ(m.contentScale, 1.0f);
    EXPECT_FLOAT_EQ(m.fitScale, 1.0f);
    EXPECT_FLOAT_EQ(m.scaleX, 1.0f);
    EXPECT_FLOAT_EQ(m.scaleY, 1.0f);
    EXPECT_FLOAT_EQ(m.headerSeparatorY, 88.0f);
    EXPECT_FLOAT_EQ(m.headerCentreY, 56.0f);
    EXPECT_FLOAT_EQ(m.contentTop, 115.0f);
    EXPECT_TRUE(m.scopePlot.isEmpty() && m.scopePlot.getPosition().isOrigin());
    EXPECT_FLOAT_EQ(m.middleDividerXs[4], 0.0f);
    EXPECT_FLOAT_EQ(m.bottomDividerBottom, 0.0f);
}

// Child bounds round x, y, width and height separately; at the smallest size
// that gives these integer rectangles for the main component's children.
TEST(Layout, ChildBoundsAtTheSmallestSize)
{
    const auto m = UlmosLayout::computeMetrics({ 0, 0, 800, 450 });
    // With 772 / 1634 = 0.4725 pixels per unit, midSection starts at 14 + 15 * 0.4725 = 21.09 and
    // 57.5 + 0.47 = 57.97 and measures 259.9 by 198.4, hence { 21, 58, 260, 198 }.
    const std::pair<Rect, juce::Rectangle<int>> expected[] = {
        { m.header, { 14, 8, 772, 36 } }, // y 7.5 and height 36.5 go to the even neighbour
        { m.midSection, { 21, 58, 260, 198 } },    { m.sideSection, { 282, 58, 260, 198 } },
        { m.scopeSection, { 543, 58, 237, 198 } }, { m.middleCard, { 21, 266, 760, 65 } },
        { m.bottomCard, { 21, 342, 760, 72 } },
    };
    for (const auto& [area, integer] : expected)
        EXPECT_EQ(area.toNearestInt(), integer) << area.toString();
}
} // namespace
