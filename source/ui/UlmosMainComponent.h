#pragma once

#include "processor/PluginProcessor.h"
#include "ui/UlmosHeader.h"
#include "ui/UlmosLayout.h"
#include "ui/UlmosSections.h"
#include "ui/UlmosVectorscope.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Dorveko
{
// Owns everything the editor shows: places the header and the five sections from the
// layout, paints the chassis and cards behind them, fans session events out to them and
// drives the live displays from a 30 Hz timer while the editor is visible.
class UlmosMainComponent : public juce::Component,
                           private ABStateManager::Listener,
                           private UlmosAudioProcessor::SessionStateListener,
                           private juce::AsyncUpdater,
                           private juce::Timer
{
public:
    explicit UlmosMainComponent(UlmosAudioProcessor& processor);
    ~UlmosMainComponent() override;

    void updateAnalyzerLifecycle();
    void refreshFromProcessorState();

    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    bool isAnalyzerTimerRunning() const { return isTimerRunning(); }
    bool isFlushingRepaintsItself() const { return ticksSinceVBlank >= ticksBeforeFlushingRepaints; }

private:
    void abStateSwitched() override;
    void onSessionStateRestored() override;
    void handleAsyncUpdate() override;
    void timerCallback() override;

    void refreshNowOrLater();
    static double nowSeconds();
    void paintChassis(juce::Graphics& g) const;

    // The chassis, cards and dividers at the current size: the children animate on top of
    // it, so their repaints copy it instead of drawing its gradient and paths again.
    juce::Image chassisImage;

    // The window hands repaints to the screen at each vertical blank of the display. Where
    // none comes while the window shows (Wine has no IDXGIOutput::WaitForVBlank), the
    // timer hands them over itself.
    void flushRepaintsWithoutVBlank();
    // Half a second of showing: a working display has given dozens of vertical blanks by then.
    static constexpr int ticksBeforeFlushingRepaints = 15;
    int ticksSinceVBlank = 0;
    juce::VBlankAttachment vBlankAttachment { this, [this] { ticksSinceVBlank = 0; } };

public:
    UlmosAudioProcessor& processor;
    UlmosLayout::Metrics metrics;
    double lastTickSeconds = 0.0;
    bool shuttingDown = false;
    UlmosHeader headerBar;
    ChannelSectionComponent midChannelSection;
    ChannelSectionComponent sideChannelSection;
    VectorscopeSectionComponent vectorscopeSection;
    MiddleBarComponent middleBar;
    BottomBarComponent bottomBar;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UlmosMainComponent)
};
} // namespace Dorveko
