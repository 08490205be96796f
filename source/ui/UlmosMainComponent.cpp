/*
 * Hosts the editor's sections and connects them to the processor. State changes arrive through
 * listeners and a callback and end in one refresh of all sections, on the message thread. A 30 Hz
 * timer drives meters and analyzers, and runs only while the component counts as visible. Resizing
 * computes one set of metrics that places the sections and also shapes the chassis, which is
 * painted once into an image and copied from there when pixels map one to one.
 */
#include "ui/UlmosMainComponent.h"

#include "ui/UlmosLookAndFeel.h"
#include "ui/UlmosSoftwareRendering.h"

namespace Dorveko
{
namespace
{
// Rounds position and size separately, so a section's size does not depend on where it lies: x
// 10.4 with width 20.4 gives 10 and 20.
juce::Rectangle<int> roundedBounds(const juce::Rectangle<float>& r)
{
    return { juce::roundToInt(r.getX()), juce::roundToInt(r.getY()), juce::roundToInt(r.getWidth()),
             juce::roundToInt(r.getHeight()) };
}
} // namespace

UlmosMainComponent::UlmosMainComponent(UlmosAudioProcessor& p)
    : processor(p),
      headerBar(p),
      midChannelSection(p, ChannelSectionComponent::ChannelRole::Mid),
      sideChannelSection(p, ChannelSectionComponent::ChannelRole::Side),
      vectorscopeSection(p),
      middleBar(p),
      bottomBar(p)
{
    // Being opaque obliges paint to cover every pixel; paintChassis does so by starting with a
    // full fill.
    setOpaque(true);
    setMouseClickGrabsKeyboardFocus(false);

    for (auto* child : std::initializer_list<juce::Component*> { &headerBar, &midChannelSection, &sideChannelSection,
                                                                 &vectorscopeSection, &middleBar, &bottomBar })
        addAndMakeVisible(child);

    processor.abStateManager.listeners.add(this);
    processor.sessionStateListeners.add(this);

    // Goes through the async updater, so several calls before the message loop runs lead to a
    // single refresh. The lambda holds a bare this, which is why the destructor clears it.
    processor.undoController.onMetadataApplied = [this] { triggerAsyncUpdate(); };

    // A new component is not visible yet, so this leaves the analyzer and timer off until
    // visibilityChanged or parentHierarchyChanged runs.
    updateAnalyzerLifecycle();
}

UlmosMainComponent::~UlmosMainComponent()
{
    // Set first, so that a visibility or hierarchy callback during teardown takes the stopping
    // branch of updateAnalyzerLifecycle and cannot start the timer again.
    shuttingDown = true;
    stopTimer();
    processor.engine.setAnalyzerEnabled(false);
    cancelPendingUpdate();

    processor.undoController.onMetadataApplied = nullptr;

    processor.sessionStateListeners.remove(this);
    processor.abStateManager.listeners.remove(this);
}

double UlmosMainComponent::nowSeconds() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

void UlmosMainComponent::updateAnalyzerLifecycle()
{
    if (shuttingDown)
    {
        stopTimer();
        processor.engine.setAnalyzerEnabled(false);
        return;
    }

    auto* parent = getParentComponent();
    // Only the component's own flag and that of its direct parent count; having no parent is no
    // obstacle.
    const bool active = isVisible() && (parent == nullptr || parent->isVisible());
    processor.engine.setAnalyzerEnabled(active);

    if (! active)
    {
        stopTimer();
    }
    else if (! isTimerRunning())
    {
        // Restarting the clock keeps the hidden time out of the first step: after a minute hidden,
        // the first tick reports about 1/30 second, not 60. A timer already running is left alone,
        // so repeated callbacks do not disturb its timing.
        lastTickSeconds = nowSeconds();
        startTimerHz(30);
    }
}

void UlmosMainComponent::refreshFromProcessorState()
{
    headerBar.refreshFromProcessorState();
    midChannelSection.refreshFromProcessorState();
    sideChannelSection.refreshFromProcessorState();
    vectorscopeSection.refreshFromProcessorState();
    middleBar.refreshFromProcessorState();
    bottomBar.refreshFromProcessorState();
}

void UlmosMainComponent::visibilityChanged() { updateAnalyzerLifecycle(); }
void UlmosMainComponent::parentHierarchyChanged() { updateAnalyzerLifecycle(); }

void UlmosMainComponent::abStateSwitched() { refreshNowOrLater(); }
void UlmosMainComponent::onSessionStateRestored() { refreshNowOrLater(); }

void UlmosMainComponent::refreshNowOrLater()
{
    // Widgets may only be touched on the message thread. There the refresh is finished before the
    // notifier continues; from another thread it is posted and happens later.
    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshFromProcessorState();
    else
        triggerAsyncUpdate();
}

void UlmosMainComponent::handleAsyncUpdate() { refreshFromProcessorState(); }

void UlmosMainComponent::timerCallback()
{
    const double now = nowSeconds();
    // Seconds since the last tick, never negative, with one nominal frame if no earlier time is
    // stored. Ticks at 10.00 and 10.04 give 0.04, so the vectorscope can follow real time when the
    // timer runs late.
    const double dt = lastTickSeconds > 0.0 ? juce::jmax(now - lastTickSeconds, 0.0) : 1.0 / 30.0;
    lastTickSeconds = now;

    bottomBar.tickMeters();
    middleBar.tickAnalyzers();
    vectorscopeSection.tickAnalyzer(dt);

    // Comes last so that repaints requested by the ticks above are part of the flush.
    flushRepaintsWithoutVBlank();
}

void UlmosMainComponent::flushRepaintsWithoutVBlank()
{
    auto* peer = getPeer();
    if (peer == nullptr || ! isShowing())
        ticksSinceVBlank = 0;
    else if (ticksSinceVBlank < ticksBeforeFlushingRepaints)
        ++ticksSinceVBlank;
    else
        peer->performAnyPendingRepaintsNow();
}

void UlmosMainComponent::resized()
{
    metrics = UlmosLayout::computeMetrics(getLocalBounds().toFloat());
    // The cached picture was drawn from the previous metrics, so it is dropped and the next paint
    // that needs it builds it again.
    chassisImage = {};

    headerBar.setBounds(roundedBounds(metrics.header));
    midChannelSection.setBounds(roundedBounds(metrics.midSection));
    sideChannelSection.setBounds(roundedBounds(metrics.sideSection));
    vectorscopeSection.setBounds(roundedBounds(metrics.scopeSection));
    middleBar.setBounds(roundedBounds(metrics.middleCard));
    bottomBar.setBounds(roundedBounds(metrics.bottomCard));

    // Runs after all bounds are set, so each section lays itself out at its new size.
    headerBar.updateLayout(metrics);
    midChannelSection.updateLayout(metrics);
    sideChannelSection.updateLayout(metrics);
    vectorscopeSection.updateLayout(metrics);
    middleBar.updateLayout(metrics);
    bottomBar.updateLayout(metrics);
}

void UlmosMainComponent::paint(juce::Graphics& g)
{
    // Copying is exact only where one component pixel is one device pixel.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f || getWidth() <= 0 || getHeight() <= 0)
    {
        paintChassis(g);
        return;
    }

    if (chassisImage.getBounds() != getLocalBounds())
    {
        // The pixels are left uncleared because paintChassis fills them all. An image dropped by
        // resized has empty bounds and so also lands here.
        chassisImage = juce::Image(juce::Image::RGB, getWidth(), getHeight(), false, juce::SoftwareImageType());
        juce::Graphics imageGraphics(chassisImage);
        paintChassis(imageGraphics);
    }
    // An ARGB target takes whole rows of an ARGB image as they are.
    if (chassisImage.getFormat() == juce::Image::RGB && UlmosSoftwareRendering::rendersIntoArgb(g))
        chassisImage = UlmosSoftwareRendering::opaqueArgbCopy(chassisImage);

    // Only the part under the repainted area: the renderer clips a whole image through an
    // edge table of all its rows.
    const auto area = g.getClipBounds().getIntersection(getLocalBounds());
    // The direct copy is tried first; when it reports false, drawImage copies the same area,
    // source and target matching so that nothing is scaled.
    if (! area.isEmpty() && ! UlmosSoftwareRendering::drawOpaqueImagePart(g, chassisImage, area))
        g.drawImage(chassisImage, area.getX(), area.getY(), area.getWidth(), area.getHeight(), area.getX(), area.getY(),
                    area.getWidth(), area.getHeight());
}

void UlmosMainComponent::paintChassis(juce::Graphics& g) const
{
    const float u = metrics.contentScale;
    const float sx = metrics.scaleX;
    const auto chassis = metrics.chassis;
    const float x0 = chassis.getX(), y0 = chassis.getY(), w = chassis.getWidth(), h = chassis.getHeight();

    g.fillAll(UlmosColors::windowBackground);

    juce::Path chassisPath;
    chassisPath.addRoundedRectangle(chassis, 28.0f * u);

    {
        // Confines the clip to the glow and separator; the border and cards below are drawn with
        // the caller's clip again.
        juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(chassisPath);
        // A radial glow whose radius is the distance between the two points: 0.72 * 600 - 30 = 402
        // for a chassis 600 high at scale 1. Beyond it the window colour continues.
        g.setGradientFill(juce::ColourGradient(UlmosColors::chassisCenterGlow, x0 + 0.5f * w, y0 + 0.72f * h,
                                               UlmosColors::windowBackground, x0 + 0.5f * w, y0 + 30.0f * u, true));
        g.fillPath(chassisPath);

        g.setColour(juce::Colour(0xff0a2034));
        // Cutting the y to a whole number keeps the line on one pixel row, as 71.8 becomes 71; a
        // fractional y would smear it over two.
        g.fillRect(juce::Rectangle<float>(x0 + 1.0f, (float) (int) metrics.headerSeparatorY, juce::jmax(w - 2.0f, 0.0f),
                                          1.0f));
    }

    const float e = 5.5f * sx;
    g.setColour(UlmosColors::chassisBorder);
    // Taking the inset off the radius keeps the corners concentric with the chassis: 28 - 5.5 =
    // 22.5 at scale 1, and at least 4.
    g.drawRoundedRectangle({ x0 + e, y0 + e, juce::jmax(w - 2.0f * e, 0.0f), juce::jmax(h - 2.0f * e, 0.0f) },
                           juce::jmax(28.0f * u - e, 4.0f), 1.3f * sx);

    for (const auto* card : { &metrics.topCard, &metrics.middleCard, &metrics.bottomCard })
    {
        const juce::Rectangle<float> r { card->getX() + 0.5f, card->getY() + 0.5f,
                                         juce::jmax(card->getWidth() - 1.0f, 0.0f),
                                         juce::jmax(card->getHeight() - 1.0f, 0.0f) };
        g.setColour(UlmosColors::cardBackground);
        g.fillRoundedRectangle(r, 12.0f * u);
        g.setColour(UlmosColors::cardBorder);
        g.drawRoundedRectangle(r, 12.0f * u, 1.1f * u);
    }

    // Thickness follows the scale only between 0.55 and 1: a scale of 0.4 still gives 0.55, so
    // dividers stay visible, and 1.5 gives 1, so they stay thin.
    const float t = u < 0.55f ? 0.55f : juce::jmin(u, 1.0f);
    g.setColour(UlmosColors::dividerLine);
    const auto dividers = [&](const float* xs, size_t count, float top, float bottom) {
        for (size_t i = 0; i < count; ++i)
            g.drawLine(xs[i], top, xs[i], bottom, t);
    };
    dividers(metrics.topDividerXs.data(), metrics.topDividerXs.size(), metrics.topDividerTop, metrics.topDividerBottom);
    dividers(metrics.middleDividerXs.data(), metrics.middleDividerXs.size(), metrics.middleDividerTop,
             metrics.middleDividerBottom);
    dividers(metrics.bottomDividerXs.data(), metrics.bottomDividerXs.size(), metrics.bottomDividerTop,
             metrics.bottomDividerBottom);
}
} // namespace Dorveko
