/*
 * Gives access to parts of JUCE that its public drawing interface does not offer: the software
 * renderer's current state, its clip regions and the system message queue. SoftwareRenderer::of()
 * is the entry point and yields nothing for other renderers. The object it returns reads the live
 * state and hands out ClipRegion values, through which images are drawn within a narrowed clip.
 * Both refer to the renderer's state without owning it, so they must be used while that state is
 * still current.
 */
#include "UlmosFrameworkInternals.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
namespace juce
{
// The framework's event loop (juce_linux_Messaging.cpp, juce_win32_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce
#endif

namespace Dorveko::FrameworkInternals
{
namespace
{
// The renderer keeps its state stack protected; a member pointer taken in a derived class
// reaches it.
struct SoftwareRendererAccess : juce::LowLevelGraphicsSoftwareRenderer
{
    static juce::RenderingHelpers::SoftwareRendererSavedState* stateOf(juce::LowLevelGraphicsContext& context)
    {
        // The cast gives null for a context that is not the software renderer. Otherwise the
        // result points at the top of the state stack, which restoring the graphics state
        // replaces.
        auto* software = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&context);
        return software != nullptr ? &*(software->*(&SoftwareRendererAccess::stack)) : nullptr;
    }
};
} // namespace

ClipRegion::ClipRegion(State& owner, State::BaseRegionType::Ptr clipped) : state(&owner), region(std::move(clipped)) {}

const juce::EdgeTable* ClipRegion::edgeTable() const
{
    // Null has two causes here: there is no region, or the region is of another kind, such as a
    // rectangle list. The table belongs to the region and must not outlive it.
    const auto* edges = dynamic_cast<const State::EdgeTableRegionType*>(region.get());
    return edges != nullptr ? &edges->edgeTable : nullptr;
}

void ClipRegion::drawImageAt(const juce::Image& image, int alpha, juce::Point<int> position) const
{
    if (region != nullptr)
        region->renderImageUntransformed(*state, image, alpha, position.x, position.y, false);
}

void ClipRegion::drawImageTransformed(const juce::Image& image, int alpha, const juce::AffineTransform& transform,
                                      juce::Graphics::ResamplingQuality quality) const
{
    if (region != nullptr)
        region->renderImageTransformed(*state, image, alpha, transform, quality, false);
}

std::optional<SoftwareRenderer> SoftwareRenderer::of(juce::Graphics& g)
{
    auto* state = SoftwareRendererAccess::stateOf(g.getInternalContext());
    if (state == nullptr)
        return std::nullopt;
    return SoftwareRenderer(*state);
}

const juce::Image& SoftwareRenderer::target() const { return state->image; }
bool SoftwareRenderer::isOnlyTranslated() const { return state->transform.isOnlyTranslated; }
// This offset describes the whole transform only while isOnlyTranslated() is true.
juce::Point<int> SoftwareRenderer::translation() const { return state->transform.offset; }

juce::AffineTransform SoftwareRenderer::transformWith(const juce::AffineTransform& userTransform) const
{
    return state->transform.getTransformWith(userTransform);
}

juce::Graphics::ResamplingQuality SoftwareRenderer::resamplingQuality() const { return state->interpolationQuality; }
bool SoftwareRenderer::hasClip() const { return state->clip != nullptr; }
juce::Colour SoftwareRenderer::fillColour() const { return state->fillType.colour; }
juce::Rectangle<int> SoftwareRenderer::maximumBounds() const { return state->getMaximumBounds(); }

ClipRegion SoftwareRenderer::clipTo(juce::Rectangle<int> deviceArea) const
{
    if (state->clip == nullptr)
        return { *state, nullptr };
    // The state's clip is applied to a new region instead of being narrowed itself, so later
    // drawing keeps its full clip. The reference-counted pointer takes ownership of the new
    // object.
    return { *state, state->clip->applyClipTo(*new State::EdgeTableRegionType(deviceArea)) };
}

ClipRegion SoftwareRenderer::clipToImage(juce::Rectangle<int> imageBounds, const juce::AffineTransform& transform) const
{
    if (state->clip == nullptr)
        return { *state, nullptr };
    juce::Path outline;
    outline.addRectangle(imageBounds);
    // clipToPath() may change the region it is called on, hence the clone. The outline passes
    // through the transform, so a rotated image gets a slanted clip.
    return { *state, state->clip->clone()->clipToPath(outline, transform) };
}

bool SoftwareRenderer::drawsImageAsTranslation(const juce::AffineTransform& transform)
{
    // Scale and shear may differ from the identity by less than 0.002: a scale of 1.001 counts as
    // a translation, 1.01 does not.
    return State::isOnlyTranslationAllowingError(transform, 0.002f);
}

bool dispatchPendingMessage()
{
#if JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
    // With true the call returns at once when the queue is empty instead of waiting for a message.
    return juce::dispatchNextMessageOnSystemQueue(true);
#else
    return false;
#endif
}
} // namespace Dorveko::FrameworkInternals
