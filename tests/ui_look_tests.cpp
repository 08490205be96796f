/*
 * Checks the values and drawing of UlmosLookAndFeel: its colour table, font sizes, menu and
 * tooltip geometry, and what it paints. The drawing tests paint into an off-screen image and then
 * read single pixels, count pixels that differ from a colour, or compare two images exactly. The
 * sample points depend on the layout, above all on the 22 px box at the right of a menu row that
 * holds the check mark or chevron, so a change in layout moves them too. The last test needs a
 * real window and skips itself when it can't get the keyboard focus.
 */
#include "support/ui_base_test_helpers.h"
#include "ui/UlmosLookAndFeel.h"

#include <gtest/gtest.h>

using Dorveko::UlmosLookAndFeel;
namespace colours = Dorveko::UlmosColors;
using namespace Dorveko::uiBaseTest;

namespace
{
// cardBackground and chassisEdgeDark hold the same value under two names. Each has its own row, so
// changing one of them fails that row and leaves the other alone.
TEST(Palette, ValuesAndSharedValuesStaySeparateConstants)
{
    // The numbers are packed as alpha, red, green, blue. blueGlow is bluePrimary's 015dff with
    // alpha 0x55, which is 85 of 255 or one third; the other entries are opaque.
    const std::pair<juce::Colour, juce::uint32> cases[] = {
        { colours::windowBackground, 0xff00101c }, { colours::panelBackground, 0xff031427 },
        { colours::cardBackground, 0xff010e19 },   { colours::chassisEdgeDark, 0xff010e19 },
        { colours::pillBorder, 0xff142c44 },       { colours::slotOutline, 0xff0d2b47 },
        { colours::bluePrimary, 0xff015dff },      { colours::blueBright, 0xff2979ff },
        { colours::blueGlow, 0x55015dff },         { colours::cyanHighlight, 0xff01cffa },
        { colours::textLight, 0xffe2e8f0 },        { colours::textMuted, 0xff7a92ab },
        { colours::textDim, 0xff3e556b },          { colours::gridLine, 0xff0b233a },
    };
    for (const auto& [colour, argb] : cases)
        EXPECT_EQ(colour.getARGB(), argb) << colour.toString();
    EXPECT_EQ(colours::blueGlow.getAlpha(), 0x55);
}

// Nothing is called between construction and lookup, so the constructor alone must have filled the
// table.
TEST(LookAndFeel, ColourTable)
{
    UlmosLookAndFeel look;
    const std::pair<int, juce::Colour> cases[] = {
        { juce::ResizableWindow::backgroundColourId, colours::windowBackground },
        { juce::ComboBox::backgroundColourId, colours::comboBackground },
        { juce::ComboBox::textColourId, colours::textLight },
        { juce::ComboBox::outlineColourId, colours::borderSubtle },
        { juce::PopupMenu::backgroundColourId, colours::panelBackground },
        { juce::PopupMenu::textColourId, colours::textWhite },
        { juce::PopupMenu::headerTextColourId, colours::textLight },
        { juce::PopupMenu::highlightedBackgroundColourId, colours::bluePrimary },
        { juce::PopupMenu::highlightedTextColourId, colours::textWhite },
        { juce::TextButton::textColourOffId, colours::textMuted },
        { juce::TextButton::textColourOnId, colours::textWhite },
        { juce::Label::textColourId, colours::textMuted },
        { juce::TooltipWindow::backgroundColourId, colours::panelBackground },
        { juce::TooltipWindow::textColourId, colours::textLight },
        { juce::TooltipWindow::outlineColourId, colours::borderHighlight },
    };
    // On failure the id is printed in hex, the form in which JUCE's headers define colour ids.
    for (const auto& [id, colour] : cases)
        EXPECT_EQ(look.findColour(id), colour) << juce::String::toHexString(id);

    // An id not in the table keeps the version-4 default.
    juce::LookAndFeel_V4 plain;
    // The expected value comes from a fresh base object instead of a literal, so the check doesn't
    // depend on what the default colour is.
    EXPECT_EQ(look.findColour(juce::Slider::thumbColourId), plain.findColour(juce::Slider::thumbColourId));
}

TEST(LookAndFeel, FontsUseInterWithAMinimumHeight)
{
    // The requested 4.0 lies under the minimum, so the font comes back at 6.0. The 13.5 below lies
    // above it and passes through unchanged.
    const auto small = UlmosLookAndFeel::makeFont(4.0f, true);
    EXPECT_EQ(small.getTypefaceName(), "Inter");
    EXPECT_FLOAT_EQ(small.getHeight(), 6.0f);
    EXPECT_TRUE(small.isBold());

    const auto normal = UlmosLookAndFeel::makeFont(13.5f, false);
    EXPECT_FLOAT_EQ(normal.getHeight(), 13.5f);
    EXPECT_FALSE(normal.isBold());

    UlmosLookAndFeel look;
    juce::TextButton button;
    // The height is an argument here, so the button needs no size. 21 of 50 is a ratio of 0.42; at
    // that ratio a height of 10 would give 4.2, which is under the minimum of 6.
    EXPECT_FLOAT_EQ(look.getTextButtonFont(button, 10).getHeight(), 6.0f);
    EXPECT_FLOAT_EQ(look.getTextButtonFont(button, 50).getHeight(), 21.0f);

    juce::ComboBox box;
    // getComboBoxFont takes no height, so the box must have its size before the call.
    box.setSize(120, 50);
    EXPECT_FLOAT_EQ(look.getComboBoxFont(box).getHeight(), 24.0f);

    EXPECT_FLOAT_EQ(look.getPopupMenuFont().getHeight(), 13.0f);
    EXPECT_EQ(look.getPopupMenuFont().getTypefaceName(), "Inter");

    juce::Label label;
    label.setFont(juce::Font(17.0f, juce::Font::italic));
    // A label keeps the font it was given: 17 px italic, not replaced by the look's own typeface.
    EXPECT_EQ(look.getLabelFont(label), label.getFont());
}

TEST(LookAndFeel, IdealPopupMenuItemSizes)
{
    UlmosLookAndFeel look;
    int w = 0, h = 0;
    // The arguments are text, separator flag and standard row height; width and height come back
    // through the last two. A separator takes half the standard height, so 28 gives 14, and with a
    // standard height of 0 it falls back to 10.
    look.getIdealPopupMenuItemSize({}, true, 28, w, h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 14);
    look.getIdealPopupMenuItemSize({}, true, 0, w, h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 10);
    // For a text item a standard height of 0 falls back to 28, while a positive one such as 31 is
    // used as it is.
    look.getIdealPopupMenuItemSize("Save Preset...", false, 0, w, h);
    EXPECT_EQ(h, 28);
    // The width is measured at run time because it depends on the font's glyphs. The 13.0 must
    // match getPopupMenuFont, and 48 px are added around the text.
    EXPECT_EQ(w, UlmosLookAndFeel::makeFont(13.0f, false).getStringWidth("Save Preset...") + 48);
    look.getIdealPopupMenuItemSize("Save Preset...", false, 31, w, h);
    EXPECT_EQ(h, 31);
    // The menu sheet test below places its rows with this same border of 4 px.
    EXPECT_EQ(look.getPopupMenuBorderSize(), 4);
}

// Returns a text at least as wide as asked, by appending the same words until the measured width
// reaches it. It can overshoot by about one repetition, so callers may rely only on the lower
// bound. A width of zero or less gives an empty text.
juce::String textMeasuring(float width)
{
    // The size must be the one the tooltip is measured with, 12.5, or the width asked for here
    // would not be the width getTooltipBounds sees.
    const auto font = UlmosLookAndFeel::makeFont(12.5f, false);
    juce::String text;
    while (font.getStringWidthFloat(text) < width)
        text << "Wide tooltip ";
    return text;
}

TEST(LookAndFeel, TooltipBounds)
{
    UlmosLookAndFeel look;
    const juce::Rectangle<int> screen(0, 0, 1920, 1080);

    // A text of 500 px or more is limited to a width of 360. The tooltip sits 8 px right of and 16
    // px below the given point, so (100, 100) gives (108, 116).
    const auto wide = look.getTooltipBounds(textMeasuring(500.0f), { 100, 100 }, screen);
    EXPECT_EQ(wide, juce::Rectangle<int>(108, 116, 360, 24));

    const auto font = UlmosLookAndFeel::makeFont(12.5f, false);
    const auto tip = look.getTooltipBounds("Undo", { 100, 100 }, screen);
    // A short text stays under the limit, so its width is the measured text plus 20 px.
    EXPECT_EQ(tip.getWidth(), font.getStringWidth("Undo") + 20);

    // Near the right and bottom edges it moves left and up to stay inside.
    const auto corner = look.getTooltipBounds(textMeasuring(500.0f), { 1900, 1075 }, screen);
    // The usual offset would put the tooltip at (1908, 1091), past both edges. It is pulled back
    // to 1920 - 360 = 1560 and 1080 - 24 = 1056.
    EXPECT_EQ(corner, juce::Rectangle<int>(1560, 1056, 360, 24));

    // A parent narrower and lower than the tooltip: its origin and size.
    const juce::Rectangle<int> narrow(50, 60, 200, 20);
    // The parent doesn't start at (0, 0), so a result that forgot to add its origin would fail.
    EXPECT_EQ(look.getTooltipBounds(textMeasuring(500.0f), { 120, 70 }, narrow), narrow);
}

// Paints one menu row that is not a separator and returns the image. The canvas reaches 4 px past
// the area on the right and at the bottom. There is no shortcut text, icon or text colour, so
// differences between two results come from the flags, the text and the area.
juce::Image drawItem(UlmosLookAndFeel& look, juce::Rectangle<int> area, bool active, bool highlighted, bool ticked,
                     bool subMenu, const juce::String& text = "Item")
{
    auto image = makeCanvas(area.getRight() + 4, area.getBottom() + 4);
    juce::Graphics g(image);
    look.drawPopupMenuItem(g, area, false, active, highlighted, ticked, subMenu, text, {}, nullptr, nullptr);
    return image;
}

// Covers the four states of an active row. A tick gives an opaque pill, which is brighter when the
// row is also highlighted; a highlight alone gives a faint one, and neither gives none.
TEST(PopupMenuItem, PillsByState)
{
    UlmosLookAndFeel look;
    const juce::Rectangle<int> area(0, 0, 200, 28);
    // The tick box starts at 200 - 22 = 178, and y = 14 is the middle of the 28 px row.
    const juce::Point<int> pillPoint(150, 14); // right of the text, left of the tick box

    EXPECT_EQ(drawItem(look, area, true, false, true, false).getPixelAt(pillPoint.x, pillPoint.y),
              colours::bluePrimary);
    EXPECT_EQ(drawItem(look, area, true, true, true, false).getPixelAt(pillPoint.x, pillPoint.y), colours::blueBright);
    const auto highlighted = drawItem(look, area, true, true, false, false).getPixelAt(pillPoint.x, pillPoint.y);
    // The canvas is transparent, so the alpha read back is the pill's own opacity. The tolerance
    // covers rounding to 8 bits: 64 of 255 is 0.251.
    EXPECT_NEAR(highlighted.getFloatAlpha(), 0.25f, 0.01f);
    EXPECT_TRUE(drawItem(look, area, true, false, false, false).getPixelAt(pillPoint.x, pillPoint.y).isTransparent());
}

TEST(PopupMenuItem, DisabledTickedItemHasNoPillButAWhiteCheckMark)
{
    UlmosLookAndFeel look;
    const juce::Rectangle<int> area(0, 0, 200, 28);
    const auto image = drawItem(look, area, false, true, true, false, "Disabled");
    saveSnapshotIfAsked(image, "menu-disabled-ticked");
    EXPECT_TRUE(image.getPixelAt(150, 14).isTransparent());
    // The 22 px box spans x = 178 to 199. Anything drawn there must be the mark, since no pill
    // lies under it.
    EXPECT_GT(countPixelsDifferentFrom(image, { 178, 0, 22, 28 }, juce::Colours::transparentBlack), 10);

    // Perceived brightness is worked out from red, green and blue without alpha, so a partly
    // covered white pixel at the mark's edge still reads close to 1.
    float brightest = 0.0f;
    for (int y = 0; y < 28; ++y)
        for (int x = 178; x < 200; ++x)
            brightest = std::max(brightest, image.getPixelAt(x, y).getPerceivedBrightness());
    EXPECT_GT(brightest, 0.9f); // the check mark is white while the text is dim
}

TEST(PopupMenuItem, SubmenuChevronOnlyWhenNotTicked)
{
    UlmosLookAndFeel look;
    const juce::Rectangle<int> area(0, 0, 200, 28);
    // The text is empty so that the box at the right holds nothing but the chevron or the check
    // mark.
    const auto chevron = drawItem(look, area, true, false, false, true, {});
    const auto tickedWithSub = drawItem(look, area, true, false, true, true, {});
    const auto tickedWithout = drawItem(look, area, true, false, true, false, {});
    EXPECT_GT(countPixelsDifferentFrom(chevron, { 178, 0, 22, 28 }, juce::Colours::transparentBlack), 4);
    // Exact equality shows that a tick suppresses the chevron completely instead of being drawn
    // over it.
    EXPECT_TRUE(imagesEqual(tickedWithSub, tickedWithout));

    // 30 px wide: no room for text, the chevron still sits in its 22 px box.
    const auto narrow = drawItem(look, { 0, 0, 30, 28 }, true, false, false, true, "Long text");
    // The same row with an empty text gives the same image, so not even part of a letter or an
    // ellipsis was drawn.
    EXPECT_TRUE(imagesEqual(narrow, drawItem(look, { 0, 0, 30, 28 }, true, false, false, true, {})));
    EXPECT_GT(countPixelsDifferentFrom(narrow, { 8, 0, 22, 28 }, juce::Colours::transparentBlack), 4);
}

TEST(PopupMenuItem, MenuOfEveryItemKind)
{
    UlmosLookAndFeel look;
    constexpr int width = 220, itemHeight = 28;
    // The flags stand in the order in which drawPopupMenuItem takes them.
    struct Row
    {
        const char* text;
        bool separator, active, highlighted, ticked, subMenu;
    };
    const Row rows[] = {
        { "Plain item", false, true, false, false, false },
        { "Highlighted", false, true, true, false, false },
        { "Ticked", false, true, false, true, false },
        { "Ticked, highlighted", false, true, true, true, false },
        { "", true, true, false, false, false },
        { "Submenu", false, true, false, false, true },
        { "Submenu, highlighted", false, true, true, false, true },
        { "Disabled submenu", false, false, false, false, true },
        { "Disabled, ticked", false, false, true, true, false },
    };
    // Nine rows of 28 px, a border of 4 px at top and bottom and 16 px for the arrow make 276. The
    // separator uses only half a row, so 14 px stay spare above the bottom border.
    const int height = 8 + itemHeight * int(std::size(rows)) + 16;
    auto menu = makeCanvas(width, height);
    {
        juce::Graphics g(menu);
        look.drawPopupMenuBackground(g, width, height);
        int y = 4;
        for (const auto& row : rows)
        {
            // Matches getIdealPopupMenuItemSize, which gives a separator half the standard height.
            const int h = row.separator ? itemHeight / 2 : itemHeight;
            look.drawPopupMenuItem(g, { 4, y, width - 8, h }, row.separator, row.active, row.highlighted, row.ticked,
                                   row.subMenu, row.text, {}, nullptr, nullptr);
            y += h;
        }
        // The arrow function takes a size but no position and draws from the origin, so the origin
        // is moved below the last row first.
        g.setOrigin(4, y);
        look.drawPopupMenuUpDownArrow(g, width - 8, 16, false);
    }
    saveSnapshotIfAsked(menu.rescaled(width * 2, height * 2), "menu-sheet");
    EXPECT_TRUE(menu.getPixelAt(0, 0).isTransparent());
    // height / 2 is 138, which falls in the plain "Submenu" row at y = 130 to 158. That row has no
    // pill, so the menu background shows at its left end. Adding or reordering rows can put a pill
    // under this point.
    EXPECT_EQ(menu.getPixelAt(10, height / 2), colours::panelBackground);
}

TEST(PopupMenuItem, SeparatorIsOneLine)
{
    UlmosLookAndFeel look;
    auto image = makeCanvas(100, 20);
    {
        juce::Graphics g(image);
        // The separator flag must win: the other flags are all set and there is a text, yet only
        // the line may appear.
        look.drawPopupMenuItem(g, { 0, 0, 100, 20 }, true, true, true, true, true, "x", {}, nullptr, nullptr);
    }
    // A 1 px line on the row boundary at y = 10 covers half of rows 9 and 10.
    EXPECT_TRUE(coloursNear(image.getPixelAt(50, 10).withAlpha(1.0f), colours::borderSubtle));
    // Half coverage leaves these pixels translucent, so the alpha is raised to 1 before the
    // colours are compared.
    EXPECT_TRUE(coloursNear(image.getPixelAt(50, 9).withAlpha(1.0f), colours::borderSubtle));
    // The line is inset from the left edge of the row.
    EXPECT_TRUE(image.getPixelAt(2, 10).isTransparent());
    EXPECT_TRUE(image.getPixelAt(50, 5).isTransparent());
}

TEST(LookAndFeel, CrispTextRoundsTheAreaToWholePixels)
{
    // Runs the callback on a new canvas with the same font and colour, so two results can differ
    // only through the text call.
    const auto draw = [](auto&& paint) {
        auto image = makeCanvas(140, 40);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(UlmosLookAndFeel::makeFont(14.0f, false));
        paint(g);
        return image;
    };
    // With this alignment the text hangs on the right and bottom edges, so a wrong width or height
    // moves the glyphs as a wrong position does.
    const auto bottomRight = juce::Justification::bottomRight;
    // Each number is rounded by itself, with halves going to the even neighbour: 10.5 to 10, 3.4
    // to 3, 99.6 to 100 and 20.5 to 20. Rounding the edges instead would take the bottom, 23.9, to
    // 24 and give a height of 21.
    const auto crisp = draw([&](juce::Graphics& g) {
        UlmosLookAndFeel::drawCrispText(g, "Crisp", { 10.5f, 3.4f, 99.6f, 20.5f }, bottomRight, false);
    });
    const auto exact = draw([&](juce::Graphics& g) { g.drawText("Crisp", 10, 3, 100, 20, bottomRight, false); });
    // One pixel wider than the exact area. It must look different, which proves that the
    // comparison notices a shift of one pixel.
    const auto shifted = draw([&](juce::Graphics& g) { g.drawText("Crisp", 10, 3, 101, 20, bottomRight, false); });
    EXPECT_TRUE(imagesEqual(crisp, exact));
    EXPECT_FALSE(imagesEqual(crisp, shifted));

    // The other half case: 11.5 goes up to the even 12, where 10.5 went down to 10.
    const auto odd = draw([&](juce::Graphics& g) {
        UlmosLookAndFeel::drawCrispText(g, "Crisp", { 11.5f, 3.0f, 100.0f, 20.0f }, bottomRight, false);
    });
    EXPECT_TRUE(
        imagesEqual(odd, draw([&](juce::Graphics& g) { g.drawText("Crisp", 12, 3, 100, 20, bottomRight, false); })));

    const auto ellipsis = draw([&](juce::Graphics& g) {
        UlmosLookAndFeel::drawCrispText(g, "A rather long text", { 0, 0, 40, 20 }, bottomRight, true);
    });
    EXPECT_TRUE(imagesEqual(ellipsis, draw([&](juce::Graphics& g) {
                                g.drawText("A rather long text", 0, 0, 40, 20, bottomRight, true);
                            })));
}

TEST(LookAndFeel, TooltipAndCornerDrawing)
{
    UlmosLookAndFeel look;
    auto tooltip = makeCanvas(180, 24);
    {
        juce::Graphics g(tooltip);
        look.drawTooltip(g, "Load the next preset", 180, 24);
    }
    saveSnapshotIfAsked(tooltip, "tooltip");
    // Four pixels in and at mid height is past the outline and left of the text, so the bare
    // background shows.
    EXPECT_EQ(tooltip.getPixelAt(4, 12), colours::panelBackground);
    EXPECT_TRUE(tooltip.getPixelAt(0, 0).isTransparent()); // rounded corner
    // The counted area leaves out the outline, so the differing pixels come from the text.
    EXPECT_GT(countPixelsDifferentFrom(tooltip, { 20, 4, 140, 16 }, colours::panelBackground), 30);

    const auto corner = [&](bool over, bool dragging) {
        auto image = makeCanvas(20, 20);
        juce::Graphics g(image);
        look.drawCornerResizer(g, 20, 20, over, dragging);
        return image;
    };
    const auto dragged = corner(true, true);
    saveSnapshotIfAsked(dragged, "corner-dragged");
    // Raising the alpha to 1 compares the colour alone, whatever opacity or coverage the stroke
    // has here.
    EXPECT_TRUE(coloursNear(dragged.getPixelAt(10, 10).withAlpha(1.0f), colours::blueBright));
    EXPECT_TRUE(dragged.getPixelAt(3, 3).isTransparent());
    EXPECT_FALSE(imagesEqual(corner(true, false), corner(false, false)));
}

// Keyboard focus needs a window on a display; without one the test is skipped.
// Only a display named by DISPLAY counts: without it the framework would try ":0",
// which may be some other process's short-lived server.
TEST(LookAndFeel, ReleaseEditorKeyboardFocus)
{
    // DISPLAY is tested first, so when it is empty the display list is not queried at all.
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty()
        || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    UlmosUiTest::ignoreXErrors();

    // pressed and field are siblings inside inner, which lies in window. The cases below differ in
    // which component is passed in and which one holds the focus.
    juce::Component window, inner, pressed, field;
    window.setBounds(0, 0, 200, 100);
    inner.setBounds(0, 0, 200, 100);
    pressed.setBounds(0, 0, 50, 20);
    field.setBounds(60, 0, 50, 20);
    field.setWantsKeyboardFocus(true);
    pressed.setWantsKeyboardFocus(true);
    window.addAndMakeVisible(inner);
    inner.addAndMakeVisible(pressed);
    inner.addAndMakeVisible(field);
    window.addToDesktop(0);
    window.setVisible(true);

    field.grabKeyboardFocus();
    // Whether the grab works is up to the window system, so a refusal skips the test instead of
    // failing it.
    if (! field.hasKeyboardFocus(false))
    {
        window.removeFromDesktop();
        GTEST_SKIP() << "the window manager gives no focus";
    }
    // The focus is held by another component of the same window, so it is released.
    UlmosLookAndFeel::releaseEditorKeyboardFocus(pressed);
    EXPECT_FALSE(field.hasKeyboardFocus(false));

    pressed.grabKeyboardFocus();
    UlmosLookAndFeel::releaseEditorKeyboardFocus(pressed); // holds the focus itself
    EXPECT_TRUE(pressed.hasKeyboardFocus(false));

    juce::Component orphan;
    // The previous case left the focus on pressed, so field must take it back before the next one.
    field.grabKeyboardFocus();
    UlmosLookAndFeel::releaseEditorKeyboardFocus(orphan); // no parent
    EXPECT_TRUE(field.hasKeyboardFocus(false));

    juce::Component otherWindow, otherChild;
    otherWindow.addAndMakeVisible(otherChild);
    UlmosLookAndFeel::releaseEditorKeyboardFocus(otherChild); // focus lies in another window
    EXPECT_TRUE(field.hasKeyboardFocus(false));

    window.removeFromDesktop();
}
} // namespace
