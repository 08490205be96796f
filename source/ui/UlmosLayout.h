/*
 * Carries the result of one layout pass as a plain value: computeMetrics turns a rectangle into a
 * Metrics, and painting and child placement read their positions from it. Nothing here refers to a
 * component or follows a resize, so a new size needs a new call and its result handed on to the
 * users of the old one. A child placed at one of the sections has to subtract its own position
 * before it uses a rectangle inside that section.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace Dorveko
{
// The editor's layout model: the main component's bounds mapped onto a
// 1600 x 900 design canvas. All values in the main component's pixels.
struct UlmosLayout
{
    struct Metrics
    {
        using Rect = juce::Rectangle<float>;

        // Frame and scales.
        Rect bounds;
        Rect chassis;
        // Multiplies corner radii and card outlines when the chassis is painted.
        float contentScale = 1.0f;
        float fitScale = 1.0f;
        // The chassis outline takes both its thickness and its inset from this horizontal scale,
        // not from contentScale.
        float scaleX = 1.0f;
        float scaleY = 1.0f;
        // May be fractional; the painter drops the fraction so that the line fills one pixel row.
        float headerSeparatorY = 88.0f;
        float headerCentreY = 56.0f;
        float contentTop = 115.0f;
        Rect header;

        // Cards.
        Rect topCard;
        Rect middleCard;
        Rect bottomCard;

        // Header controls.
        Rect logo;
        Rect presetSelector;
        Rect undoButton;
        Rect redoButton;
        Rect snapshotAButton;
        Rect snapshotBButton;
        Rect linkButton;
        Rect optionsButton;
        Rect powerButton;

        // Top row.
        Rect midSection;
        Rect sideSection;
        Rect scopeSection;
        // X positions of vertical lines that share the top and bottom below, as in the other two
        // divider groups.
        std::array<float, 2> topDividerXs {};
        float topDividerTop = 0.0f;
        float topDividerBottom = 0.0f;

        // Channel sections.
        Rect midTitle;
        Rect midGainDial;
        Rect midGainValue;
        Rect midPanDial;
        Rect midPanValue;
        Rect midPanLabel;
        Rect midMuteButton;
        Rect sideTitle;
        Rect sideGainDial;
        Rect sideGainValue;
        Rect sidePanDial;
        Rect sidePanValue;
        Rect sidePanLabel;
        Rect sideMuteButton;

        // Vectorscope.
        Rect scopePlot;

        // Middle bar.
        std::array<float, 5> middleDividerXs {};
        float middleDividerTop = 0.0f;
        float middleDividerBottom = 0.0f;
        Rect modePanel;
        Rect modeSelector;
        Rect swapButton;
        Rect flipButton;
        Rect side180Button;
        Rect correlationPanel;
        Rect correlationBar;
        Rect correlationText;
        Rect balancePanel;
        Rect balanceBar;
        Rect balanceText;

        // Bottom bar.
        std::array<float, 3> bottomDividerXs {};
        float bottomDividerTop = 0.0f;
        float bottomDividerBottom = 0.0f;
        Rect inputMeterPanel;
        Rect inputTitle;
        Rect inputMeters;
        Rect outputMeterPanel;
        Rect outputTitle;
        Rect outputMeters;
        Rect widthPanel;
        Rect widthDial;
        Rect widthText;
        Rect outputGainPanel;
        Rect outputGainDial;
        Rect outputGainText;
    };

    // The main component passes its local bounds, so there the origin is 0, 0.
    static Metrics computeMetrics(juce::Rectangle<float> bounds);
};
} // namespace Dorveko
