/*
 * Computes the interface's rectangles from the given bounds in one pass, keeping no state between
 * calls. The chassis and the header's height stretch with each axis separately, while the cards
 * and their contents use one uniform factor, so square dial slots stay square. Positions inside
 * the cards are design units measured from the content's top left corner.
 */
#include "UlmosLayout.h"

#include <algorithm>
#include <cmath>

namespace Dorveko
{
namespace
{
// The NaN test is needed because std::max would return a NaN first argument unchanged.
float atLeastOne(float v) { return std::isnan(v) ? 1.0f : std::max(v, 1.0f); }
} // namespace

UlmosLayout::Metrics UlmosLayout::computeMetrics(juce::Rectangle<float> bounds)
{
    using Rect = juce::Rectangle<float>;

    Metrics m;
    m.bounds = bounds;

    const float x0 = bounds.getX(), y0 = bounds.getY();
    const float w = atLeastOne(bounds.getWidth()), h = atLeastOne(bounds.getHeight());
    const float sx = w / 1600.0f, sy = h / 900.0f;
    const float fit = std::min(sx, sy);
    // Margins come off before the division by the design extent, and the tighter axis wins: 1600
    // by 900 gives 1544 / 1634 = 0.945 against 860 / 865 = 0.994, so u is 0.945. The floor keeps
    // the factor positive for tiny bounds.
    const float u = std::max(std::min((w - 56.0f * fit) / 1634.0f, (h - 40.0f * fit) / 865.0f), 0.01f);

    m.contentScale = u;
    m.fitScale = std::max(fit, 0.01f);
    m.scaleX = sx;
    m.scaleY = sy;

    // The origin follows the axes rather than u, so in very wide bounds the cards stay at the left
    // and the spare width falls to their right.
    const float cx = x0 + 28.0f * sx;
    const float ct = y0 + 115.0f * sy;

    const auto content = [&](float a, float b, float c, float d) { return Rect(cx + a * u, ct + b * u, c * u, d * u); };
    // Horizontal positions follow the cards and vertical ones the header, which centres the
    // controls on headerCentreY: 35 + 42 / 2 = 56.
    const auto headerControl = [&](float a, float c) { return Rect(cx + a * u, y0 + 35.0f * sy, c * u, 42.0f * sy); };
    const auto atX = [&](float a) { return cx + a * u; };
    const auto atY = [&](float b) { return ct + b * u; };

    m.chassis = Rect(cx, y0 + 20.0f * sy, 1544.0f * sx, 852.0f * sy);
    m.headerSeparatorY = y0 + 88.0f * sy;
    m.headerCentreY = y0 + 56.0f * sy;
    m.contentTop = ct;
    m.header = Rect(cx, y0 + 15.0f * sy, 1544.0f * sx, 73.0f * sy);

    m.topCard = content(14, 0, 1609, 422);
    m.middleCard = content(14, 442, 1609, 137);
    m.bottomCard = content(14, 602, 1609, 153);

    m.logo = Rect(cx + 44.0f * u, y0 + 34.0f * sy, 175.0f * u, 44.0f * sy);
    m.presetSelector = headerControl(568, 498);
    m.undoButton = headerControl(1150, 42);
    m.redoButton = headerControl(1196, 42);
    m.snapshotAButton = headerControl(1266, 36);
    m.snapshotBButton = headerControl(1308, 36);
    m.linkButton = headerControl(1372, 48);
    m.optionsButton = headerControl(1448, 42);
    m.powerButton = headerControl(1518, 42);

    m.midSection = content(15, 1, 550, 420);
    // Sections keep one unit clear of each divider: 15 + 550 = 565, the divider is at 566 and the
    // next section starts at 567. Moving a divider means changing both neighbours.
    m.sideSection = content(567, 1, 551, 420);
    m.scopeSection = content(1120, 1, 502, 420);
    m.topDividerXs = { atX(566), atX(1119) };
    m.topDividerTop = atY(25);
    m.topDividerBottom = atY(398);

    m.midTitle = content(150, 32, 260, 40);
    // Dial and value share a centre line, 108 + 110 = 138 + 80 = 218; the pan slots line up
    // likewise at 424, and both dials are centred at height 195.
    m.midGainDial = content(108, 85, 220, 220);
    m.midGainValue = content(138, 296, 160, 34);
    m.midPanDial = content(371.5f, 142.5f, 105, 105);
    m.midPanValue = content(374, 255, 100, 28);
    m.midPanLabel = content(374, 281, 100, 26);
    m.midMuteButton = content(158, 346, 147, 48);
    m.sideTitle = content(712, 32, 260, 40);
    m.sideGainDial = content(667, 85, 220, 220);
    m.sideGainValue = content(697, 296, 160, 34);
    m.sidePanDial = content(931.5f, 142.5f, 105, 105);
    m.sidePanValue = content(934, 255, 100, 28);
    m.sidePanLabel = content(934, 281, 100, 26);
    m.sideMuteButton = content(719, 346, 146, 48);

    m.scopePlot = content(1149, 25, 456, 378);

    m.middleDividerXs = { atX(347), atX(520), atX(676), atX(848), atX(1247) };
    m.middleDividerTop = atY(465);
    m.middleDividerBottom = atY(556);
    m.modePanel = content(15, 443, 331, 135);
    m.modeSelector = content(52, 502, 242, 47);
    m.swapButton = content(348, 443, 171, 135);
    m.flipButton = content(521, 443, 154, 135);
    m.side180Button = content(677, 443, 170, 135);
    m.correlationPanel = content(849, 443, 397, 135);
    // Bar and text are centred at the same height, 512 + 11 = 508 + 15 = 523, as in the balance
    // panel.
    m.correlationBar = content(890, 512, 224, 22);
    m.correlationText = content(1126, 508, 88, 30);
    m.balancePanel = content(1248, 443, 374, 135);
    m.balanceBar = content(1295, 512, 198, 22);
    m.balanceText = content(1504, 508, 92, 30);

    m.bottomDividerXs = { atX(536), atX(1065), atX(1345) };
    m.bottomDividerTop = atY(625);
    m.bottomDividerBottom = atY(732);
    m.inputMeterPanel = content(15, 603, 520, 151);
    m.inputTitle = content(50, 660, 54, 36);
    m.inputMeters = content(130, 643, 366, 73);
    m.outputMeterPanel = content(537, 603, 527, 151);
    m.outputTitle = content(572, 660, 70, 36);
    m.outputMeters = content(677, 643, 366, 73);
    m.widthPanel = content(1066, 603, 278, 151);
    // Dial and text are both centred at height 676, as are those of the output gain: 628 + 48 and
    // 638 + 38.
    m.widthDial = content(1090, 628, 96, 96);
    m.widthText = content(1206, 638, 126, 76);
    m.outputGainPanel = content(1346, 603, 277, 151);
    m.outputGainDial = content(1370, 628, 96, 96);
    m.outputGainText = content(1486, 638, 126, 76);

    return m;
}
} // namespace Dorveko
