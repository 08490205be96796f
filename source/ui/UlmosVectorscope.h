#pragma once

#include "dsp/UlmosMetering.h"
#include "ui/UlmosLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

class UlmosAudioProcessor;

namespace Dorveko
{
// Phosphor-style trace: a 320 x 320 energy grid that decays over time, takes
// Gaussian splats along the signal's path and is colour-mapped into an image.
class UlmosPhosphorRenderer
{
public:
    static constexpr int kGridSize = 320;

    // The columns first .. last of one row of the grid or image; outside them every cell
    // is 0 and every pixel transparent (first > last: the whole row).
    struct RowSpan
    {
        std::int16_t first = kGridSize, last = -1;
        bool isEmpty() const { return first > last; }
    };

    UlmosPhosphorRenderer();
    ~UlmosPhosphorRenderer();

    // One display frame; true when the trace is or was visible in it.
    bool advanceFrame(const VectorscopeSample* samples, unsigned count, double dt);
    void paintTrace(juce::Graphics& g, juce::Rectangle<float> area) const;
    // The pixels that paintTrace may change in an area (empty when it draws nothing).
    juce::Rectangle<int> traceClip(juce::Rectangle<float> area) const;

    float getSideRatio() const { return sideRatio; }
    float getDisplayGain() const { return displayGain; }
    float getEnvelopeLevel() const { return envelopeLevel; }
    float getFrameRmsRadius() const { return frameRmsRadius; }
    float getFrameSideRatio() const { return frameSideRatio; }
    bool hasVisibleContent() const { return hasContent; }
    const std::vector<float>& getGrid() const { return grid; }
    const juce::Image& getImage() const { return image; }

    static float softClip(float v);
    static float plotX(float v);
    static float plotY(float v);
    // The image pixel (premultiplied) that shows a cell value.
    static juce::PixelARGB colourForCell(float c);
    // What syncImageFromGrid writes for a cell value: the same pixel, looked up.
    static juce::PixelARGB tabledColourForCell(float c);

    // Draws an ARGB image stretched to fill an area, pixel for pixel as Graphics::drawImage
    // with RectanglePlacement::stretchToFit draws it with the software renderer, but only
    // where the image is not transparent (rowSpans: one per image row). False when it cannot
    // (another renderer, a rotation, the lowest resampling quality): then it drew nothing.
    static bool drawStretched(juce::Graphics& g, const juce::Image& image, const RowSpan* rowSpans,
                              juce::Rectangle<float> area);

private:
    void updateEnvelopeGain(const VectorscopeSample* samples, unsigned count, double dt);
    void updateSignalDiagnostics(const VectorscopeSample* samples, unsigned count, double dt);
    void splatSample(float gridX, float gridY, float energy);
    void syncImageFromGrid();

    // The three weights of a splat along one axis for an offset, and their sum; kept for
    // the next splat, which often has the same offset.
    struct AxisWeights
    {
        float offset = std::numeric_limits<float>::quiet_NaN();
        float weights[3] {};
        float sum = 0.0f;
        static const AxisWeights& of(float offset, AxisWeights& last);
    };

    // Where a splat lands and how it spreads its energy over the nine cells around it.
    struct SplatShape
    {
        int row = 0, column = 0;
        float columnWeights[3] {}, rowWeights[3] {};
        float normalise = 1.0f;
    };
    bool shapeSplat(float gridX, float gridY, SplatShape& shape);
    void addSplat(const SplatShape& shape, float energy);
    void decayLitCells(float factor, bool& content);

    std::vector<float> grid;
    juce::Image image;
    // Bounds of the cells that may be lit (all others are 0), and of the image's
    // pixels that are not transparent.
    juce::Rectangle<int> litCells;
    juce::Rectangle<int> litPixels;
    std::array<RowSpan, kGridSize> cellSpans {}, pixelSpans {};
    AxisWeights lastColumnWeights, lastRowWeights;
    float frameRmsRadius = 0.0f;
    float frameSideRatio = 0.0f;
    VectorscopeSample previousSample;
    bool hasPreviousSample = false;
    bool envelopeInitialised = false;
    bool hasContent = false;
    bool imageDirty = false;
    float envelopeLevel = 0.08f;
    float displayGain = 1.0f;
    float sideRatio = 0.0f;

    JUCE_DECLARE_NON_COPYABLE(UlmosPhosphorRenderer)
};

// The vectorscope card: drains the engine's scope ring on every analyser
// tick and paints the phosphor trace with its labels and side-share bar.
class VectorscopeSectionComponent : public juce::Component
{
public:
    static constexpr int kDrainCapacity = 4096;

    explicit VectorscopeSectionComponent(UlmosAudioProcessor& processorToUse);
    ~VectorscopeSectionComponent() override;

    void updateLayout(const UlmosLayout::Metrics& newMetrics);
    void refreshFromProcessorState();
    void tickAnalyzer(double dt);

    void paint(juce::Graphics& g) override;

    const UlmosPhosphorRenderer& getRenderer() const { return renderer; }

private:
    std::pair<int, int> sideShareLook(float sideRatio) const;
    juce::Rectangle<float> plotCard() const;
    juce::Rectangle<float> traceSquare() const;
    juce::Rectangle<int> sideShareArea() const;

    UlmosAudioProcessor& processor;
    UlmosLayout::Metrics metrics;
    UlmosPhosphorRenderer renderer;
    std::pair<int, int> paintedSideShare { 0, 0 };
    juce::Rectangle<int> paintedTrace;
    std::array<VectorscopeSample, kDrainCapacity> drainBuffer {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VectorscopeSectionComponent)
};
} // namespace Dorveko
