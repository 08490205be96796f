#pragma once

// Every use of the framework's non-public parts, in one place: the software renderer's
// state and clip regions (which its drawing keeps to itself), a copy of its stepping
// interpolator, and the event loop's one-message dispatch. The one use outside the
// library is the VST3 module's component (deliverables/vst3/Vst3Component.cpp), which
// compiles the framework's VST3 wrapper itself. Moving to another framework version
// means going through docs/framework-upgrade.md.

#include <juce_graphics/juce_graphics.h>

#include <optional>

static_assert(JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
              "ULMOS uses internals of JUCE 7.0.5: check each one against the new version as "
              "docs/framework-upgrade.md lists, then change the version here");

namespace Dorveko::FrameworkInternals
{
// What is left of the software renderer's clip in an area it is about to fill, valid while
// the renderer's state it came from is.
class ClipRegion
{
public:
    // Nothing is left to draw.
    bool isEmpty() const { return region == nullptr; }
    // The coverage to fill, or null when the region is no edge table (then draw through it).
    const juce::EdgeTable* edgeTable() const;

    // The renderer's own image fills through this region: the image's pixels at a device
    // position, or transformed (image to device) with a resampling quality.
    void drawImageAt(const juce::Image& image, int alpha, juce::Point<int> position) const;
    void drawImageTransformed(const juce::Image& image, int alpha, const juce::AffineTransform& transform,
                              juce::Graphics::ResamplingQuality quality) const;

private:
    using State = juce::RenderingHelpers::SoftwareRendererSavedState;
    friend class SoftwareRenderer;
    ClipRegion(State& owner, State::BaseRegionType::Ptr clipped);

    State* state;
    State::BaseRegionType::Ptr region;
};

// The software renderer's current state as drawing an image reads it.
class SoftwareRenderer
{
public:
    // The renderer behind g, or nothing for any other renderer.
    static std::optional<SoftwareRenderer> of(juce::Graphics& g);

    // The image drawn into.
    const juce::Image& target() const;
    // Whether the current transform is a whole-pixel translation, and that translation.
    bool isOnlyTranslated() const;
    juce::Point<int> translation() const;
    // A transform in user space followed by the current one: user space to device pixels.
    juce::AffineTransform transformWith(const juce::AffineTransform& userTransform) const;
    juce::Graphics::ResamplingQuality resamplingQuality() const;
    // False when the clip leaves nothing.
    bool hasClip() const;
    // The fill colour; its alpha is the opacity of an image drawn.
    juce::Colour fillColour() const;
    // The device pixels that can be drawn.
    juce::Rectangle<int> maximumBounds() const;

    // The clip within a device area, as an image drawn untransformed there is filled.
    ClipRegion clipTo(juce::Rectangle<int> deviceArea) const;
    // The clip within an image's bounds drawn with a transform (image to device), as a
    // transformed image is filled.
    ClipRegion clipToImage(juce::Rectangle<int> imageBounds, const juce::AffineTransform& transform) const;

    // Whether drawing an image with this transform (image to device) takes it as a
    // translation, with no resampling across the image.
    static bool drawsImageAsTranslation(const juce::AffineTransform& transform);

private:
    using State = juce::RenderingHelpers::SoftwareRendererSavedState;
    explicit SoftwareRenderer(State& current) : state(&current) {}

    State* state;
};

// The renderer's interpolator along one axis of a transformed image fill: numSteps values
// from n1 towards n2, in 1/256 pixels, as the renderer steps from a run's start. skip() is
// ours: it finds the state after any number of steps directly.
struct SpanStepper
{
    void set(int n1, int n2, int steps, int offset)
    {
        numSteps = steps;
        step = (n2 - n1) / numSteps;
        remainder = modulo = (n2 - n1) % numSteps;
        n = n1 + offset;
        if (modulo <= 0)
        {
            modulo += numSteps;
            remainder += numSteps;
            --step;
        }
        modulo -= numSteps;
    }

    void next()
    {
        modulo += remainder;
        n += step;
        if (modulo > 0)
        {
            modulo -= numSteps;
            ++n;
        }
    }

    // The same as k calls of next(): modulo stays in (-numSteps, 0], so the number of
    // carries is the rounded-up quotient.
    void skip(int k)
    {
        const long long total = (long long) modulo + (long long) k * remainder;
        const long long carries = (total + numSteps - 1) / numSteps;
        n += int((long long) k * step + carries);
        modulo = int(total - carries * numSteps);
    }

    int valueAfter(int k) const
    {
        auto copy = *this;
        copy.skip(k);
        return copy.n;
    }

    int n = 0, step = 0, modulo = 0, remainder = 0, numSteps = 1;
};

// The framework's event loop, one step: dispatches one waiting message or window event and
// returns false when none was waiting.
bool dispatchPendingMessage();
} // namespace Dorveko::FrameworkInternals
