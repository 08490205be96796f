#pragma once

// Stands in for a window's peer: collects the areas that a component tree asks to
// repaint and paints them, clipped to those areas, into one lasting frame with the
// software renderer, the way the peer updates the screen.

#include "processor/PluginProcessor.h"
#include "ui/UlmosMainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace UlmosUiTest
{
class RecordedFrame
{
public:
    // The content becomes the only child of a top-level host that is never shown. The frame
    // is RGB, or ARGB as the Linux window's, which also clears each rectangle before painting it.
    explicit RecordedFrame(juce::Component& contentToShow, juce::Image::PixelFormat frameFormat = juce::Image::RGB)
        : content(contentToShow), format(frameFormat)
    {
        host.setCachedComponentImage(new Recorder(*this));
        host.setOpaque(true);
        host.addAndMakeVisible(content);
        host.setVisible(true);
        resizeToContent();
    }

    ~RecordedFrame()
    {
        host.removeChildComponent(&content);
        host.setCachedComponentImage(nullptr);
    }

    // Follows a change of the content's size: the whole frame is painted again.
    void resizeToContent()
    {
        host.setBounds(content.getLocalBounds());
        frame = juce::Image(format, juce::jmax(1, content.getWidth()), juce::jmax(1, content.getHeight()), true,
                            juce::SoftwareImageType());
        pending.clear();
        pending.add(content.getLocalBounds());
    }

    // Paints what was asked for since the last call; returns the number of pixels painted.
    long long paintPending()
    {
        pending.clipTo(content.getLocalBounds());
        long long pixels = 0;
        for (const auto& r : pending)
            pixels += (long long) r.getWidth() * r.getHeight();
        if (! pending.isEmpty())
        {
            if (format == juce::Image::ARGB)
                for (const auto& r : pending)
                    frame.clear(r);
            juce::LowLevelGraphicsSoftwareRenderer context(frame, {}, pending);
            juce::Graphics g(context);
            content.paintEntireComponent(g, true);
        }
        pending.clear();
        return pixels;
    }

    // The content painted whole into a new image, as a first paint of the window would.
    juce::Image paintWhole() const
    {
        juce::Image whole(format, frame.getWidth(), frame.getHeight(), true, juce::SoftwareImageType());
        juce::LowLevelGraphicsSoftwareRenderer context(whole, {}, juce::RectangleList<int>(content.getLocalBounds()));
        juce::Graphics g(context);
        content.paintEntireComponent(g, true);
        return whole;
    }

    const juce::Image& getFrame() const { return frame; }
    const juce::RectangleList<int>& getPending() const { return pending; }

private:
    struct Recorder : public juce::CachedComponentImage
    {
        explicit Recorder(RecordedFrame& o) : owner(o) {}
        void paint(juce::Graphics&) override {}
        bool invalidateAll() override
        {
            owner.pending.add(owner.content.getLocalBounds());
            return true;
        }
        bool invalidate(const juce::Rectangle<int>& area) override
        {
            owner.pending.add(area);
            return true;
        }
        void releaseResources() override {}
        RecordedFrame& owner;
    };

    juce::Component& content;
    const juce::Image::PixelFormat format;
    juce::Component host;
    juce::Image frame;
    juce::RectangleList<int> pending;
};

// One tick of audio at a time through the processor, so that the meters and the trace
// move on every tick.
class TonePlayer
{
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr int kTickSamples = 1600; // one 30 Hz tick at 48 kHz

    explicit TonePlayer(UlmosAudioProcessor& p) : processor(p), buffer(2, kTickSamples)
    {
        processor.prepareToPlay(kSampleRate, kTickSamples);
    }

    // A stereo tone whose level wobbles slowly. level scales it (above 1 it clips);
    // rightShare is the right channel's share of the left.
    void playOneTick(double level = 1.0, double rightShare = 0.8)
    {
        constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
        for (int i = 0; i < kTickSamples; ++i, ++n)
        {
            const double t = double(n) / kSampleRate;
            const double amplitude = level * (0.45 + 0.3 * std::sin(twoPi * 0.7 * t));
            const double phase = twoPi * 220.0 * t;
            buffer.setSample(0, i, float(amplitude * std::sin(phase)));
            buffer.setSample(1, i, float(rightShare * amplitude * std::sin(phase + 0.9)));
        }
        processor.processBlock(buffer, midi);
    }

    // Two beeps on their own channels, as two metronomes make them: 880 Hz for 150 ms of
    // every 500 ms on the left, 660 Hz for 200 ms of every 667 ms on the right.
    void playBeepsOneTick()
    {
        constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
        const auto beep = [](double t, double period, double length, double frequency, double amplitude) {
            const double inBeep = std::fmod(t, period);
            return inBeep < length ? amplitude * std::sin(twoPi * frequency * inBeep) : 0.0;
        };
        for (int i = 0; i < kTickSamples; ++i, ++n)
        {
            const double t = double(n) / kSampleRate;
            buffer.setSample(0, i, float(beep(t, 0.5, 0.15, 880.0, 0.5)));
            buffer.setSample(1, i, float(beep(t, 60.0 / 90.0, 0.2, 660.0, 0.4)));
        }
        processor.processBlock(buffer, midi);
    }

private:
    UlmosAudioProcessor& processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    long long n = 0;
};

// What the main component's timer does on one tick, with a fixed tick length.
inline void tickAnalyzers(Dorveko::UlmosMainComponent& main)
{
    main.bottomBar.tickMeters();
    main.middleBar.tickAnalyzers();
    main.vectorscopeSection.tickAnalyzer(1.0 / 30.0);
}
} // namespace UlmosUiTest
