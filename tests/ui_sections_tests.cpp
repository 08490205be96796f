/*
 * Drives the section components as a mouse, a keyboard and a host would, then checks the
 * parameters, undo names, bounds and pixels that come out. Each test builds its sections on the
 * fixture's current processor and, where geometry or painting matters, places them with metrics
 * computed for a window size. The meter and analyzer tests call prepare(), push sine blocks with
 * process() and then tick or refresh the section, because a section shows the readings it took at
 * construction, tick or refresh and not the engine's live ones. Metrics are in window coordinates,
 * so tests subtract the section's position before comparing them with child bounds, mouse points
 * or snapshot pixels.
 */
#include "support/ui_controls_support.h"
#include "ui/UlmosKnob.h"
#include "ui/UlmosLayout.h"
#include "ui/UlmosLookAndFeel.h"
#include "ui/UlmosSections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Dorveko;
using namespace UlmosUiTest;
using Role = ChannelSectionComponent::ChannelRole;
using Rect = juce::Rectangle<float>;

namespace
{
// The reference window: tests that don't vary the size compute their metrics from this one.
const juce::Rectangle<float> fullSize { 0.0f, 0.0f, 1600.0f, 900.0f };

// Adds a sine source and a placement helper to the controls fixture. The tone runs on from one
// process() call to the next, so a test can split a signal into several calls without a jump in
// phase between them.
class SectionsTest : public ControlsFixture
{
protected:
    // Places the section the way the main component does.
    template <typename Section>
    static void place(Section& section, Rect area, const UlmosLayout::Metrics& metrics)
    {
        // The bounds go first, rounded to whole pixels: children are laid out relative to the
        // section's position, which has to be final when updateLayout() reads the window-based
        // metrics.
        section.setBounds(area.toNearestInt());
        section.updateLayout(metrics);
    }

    // Readies the processor for 48 kHz and blocks of up to 512 samples. With channels == 1 the bus
    // layout is switched to mono first, since the layout has to be settled before prepareToPlay().
    // A failed ASSERT in here returns from prepare() itself, not from the calling test.
    void prepare(int channels = 2)
    {
        if (channels == 1)
        {
            ASSERT_TRUE(UlmosTest::useLayout(*processor, juce::AudioChannelSet::mono()));
        }
        processor->prepareToPlay(48000.0, 512);
    }

    // Runs blocks of a sine of the given amplitudes through the processor.
    void process(int numSamples, float leftAmplitude, float rightAmplitude, int blockSize = 256)
    {
        // The channel count comes from the processor, so the same helper serves mono and stereo;
        // on a mono bus rightAmplitude is ignored.
        juce::MidiBuffer midi;
        const auto channels = processor->getTotalNumInputChannels();
        while (numSamples > 0)
        {
            // The last block may be shorter: 4800 samples in blocks of 256 make 18 full blocks and
            // one of 192.
            const auto n = std::min(blockSize, numSamples);
            juce::AudioBuffer<float> buffer(channels, n);
            for (int i = 0; i < n; ++i, ++phase)
            {
                // 1 kHz at 48 kHz is 48 samples per period, so sample 12 of each period lands on
                // the crest and the block's peak equals the amplitude asked for.
                const auto s = (float) std::sin(phase * 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0);
                buffer.setSample(0, i, leftAmplitude * s);
                if (channels > 1)
                    buffer.setSample(1, i, rightAmplitude * s);
            }
            processor->processBlock(buffer, midi);
            numSamples -= n;
        }
    }

    // Samples generated so far. It is not reset when a test swaps the processor, which only shifts
    // where the sine starts.
    long long phase = 0;
};

// Fetches a control by its child index and checks its type with dynamic_cast. The tests therefore
// fix the order in which a section adds its children: in a channel section 0 is gain, 1 is pan and
// 2 is mute.
template <typename Child>
Child& child(juce::Component& parent, int index)
{
    auto* c = dynamic_cast<Child*>(parent.getChildComponent(index));
    EXPECT_NE(c, nullptr);
    return *c;
}
} // namespace

//==============================================================================
TEST_F(SectionsTest, ChannelSectionsEditTheirOwnChannel)
{
    // One channel role with the parameter ids it must edit and the undo names its controls must
    // leave behind.
    struct Case
    {
        Role role;
        const char* gain;
        const char* pan;
        const char* mute;
        const char* muteName;
        const char* panName;
    };
    const Case cases[] = { { Role::Mid, "mid_gain", "mid_pan", "mid_mute", "Toggle Mid Mute", "Wheel Mid Pan" },
                           { Role::Side, "side_gain", "side_pan", "side_mute", "Toggle Side Mute", "Wheel Side Pan" } };
    const auto metrics = UlmosLayout::computeMetrics(fullSize);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.gain);
        // The expected values below are absolute, so each role starts from a fresh processor at
        // its defaults. It has to be replaced before the section is built on it.
        processor = std::make_unique<UlmosAudioProcessor>(presetFolder.get());
        ChannelSectionComponent section(*processor, c.role);
        place(section, c.role == Role::Mid ? metrics.midSection : metrics.sideSection, metrics);
        ASSERT_EQ(section.getNumChildComponents(), 3);
        auto& gain = child<UlmosKnob>(section, 0);
        auto& pan = child<UlmosKnob>(section, 1);
        auto& mute = child<UlmosToggleButton>(section, 2);

        // One key step is 0.5 from a default of 0; with shift held the step is 0.1, which gives
        // 0.5 + 0.1 = 0.6. The undo name is checked after each kind of gesture because keys and
        // wheel are named differently.
        gain.keyPressed(key(juce::KeyPress::upKey));
        EXPECT_FLOAT_EQ(value(c.gain), 0.5f);
        EXPECT_EQ(undoName(), "Gain Key");
        gain.keyPressed(key(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier));
        EXPECT_NEAR(value(c.gain), 0.6f, 1.0e-5f);

        // One full wheel notch moves the pan by 2, and the arrow key then adds 5 to reach 7.
        pan.mouseWheelMove(mouseEvent(pan, { 5, 5 }, {}), wheel(0.0f, 1.0f));
        EXPECT_FLOAT_EQ(value(c.pan), 2.0f);
        EXPECT_EQ(undoName(), c.panName);
        pan.keyPressed(key(juce::KeyPress::upKey));
        EXPECT_FLOAT_EQ(value(c.pan), 7.0f);

        // A click is a press and a release at the same point inside the button; the release
        // carries no button modifier.
        mute.mouseDown(mouseEvent(mute, { 10, 10 }));
        mute.mouseUp(mouseEvent(mute, { 10, 10 }, {}));
        EXPECT_FLOAT_EQ(value(c.mute), 1.0f);
        EXPECT_EQ(undoName(), c.muteName);
    }
}

// Each knob component must enclose its dial and its texts plus a margin that scales with the
// window. Rounding the component's bounds to whole pixels must not cut into that margin, hence the
// sweep over sizes.
TEST_F(SectionsTest, KnobBoundsHoldTheirAreasAtEverySize)
{
    // 1001 x 563 puts the metrics on fractional coordinates, and 3200 x 900 departs from the 16:9
    // shape of the others.
    const Rect sizes[] = {
        { 0, 0, 800, 450 }, { 0, 0, 1001, 563 }, { 0, 0, 1280, 720 }, fullSize, { 0, 0, 3200, 900 }
    };
    // The same three sections are laid out again for each size, so bounds left over from the size
    // before would fail the checks.
    ChannelSectionComponent mid(*processor, Role::Mid);
    ChannelSectionComponent side(*processor, Role::Side);
    BottomBarComponent bottom(*processor);

    for (const auto& size : sizes)
    {
        SCOPED_TRACE(size.toString());
        const auto m = UlmosLayout::computeMetrics(size);
        const auto u = m.contentScale;
        place(mid, m.midSection, m);
        place(side, m.sideSection, m);
        place(bottom, m.bottomCard, m);

        // Knob bounds in the main component's coordinates.
        const auto holds = [](juce::Component& parent, int index, Rect needed) {
            // Child bounds are relative to the section, so adding the section's position brings
            // them into the coordinates of the metrics.
            const auto bounds = parent.getChildComponent(index)->getBounds().toFloat() + parent.getPosition().toFloat();
            EXPECT_TRUE(bounds.contains(needed)) << bounds.toString() << " misses " << needed.toString();
        };
        holds(mid, 0, m.midGainDial.getUnion(m.midGainValue).expanded(4 * u, 3 * u));
        holds(mid, 1, m.midPanDial.getUnion(m.midPanValue).getUnion(m.midPanLabel).expanded(4 * u, 3 * u));
        holds(side, 0, m.sideGainDial.getUnion(m.sideGainValue).expanded(4 * u, 3 * u));
        holds(side, 1, m.sidePanDial.getUnion(m.sidePanValue).getUnion(m.sidePanLabel).expanded(4 * u, 3 * u));
        // The bottom bar's knobs are held to a smaller margin, 3 by 2 units instead of 4 by 3.
        holds(bottom, 0, m.widthDial.getUnion(m.widthText).expanded(3 * u, 2 * u));
        holds(bottom, 1, m.outputGainDial.getUnion(m.outputGainText).expanded(3 * u, 2 * u));

        // The mute button has no margin to hold: its bounds must be exactly the metrics rectangle,
        // moved into the section's coordinates and then rounded.
        EXPECT_EQ(mid.getChildComponent(2)->getBounds(),
                  m.midMuteButton.translated(-(float) mid.getX(), -(float) mid.getY()).toNearestInt());
    }
}

TEST_F(SectionsTest, WidthKnobValueSitsInTheBottomOfItsTextArea)
{
    const auto m = UlmosLayout::computeMetrics(fullSize);
    BottomBarComponent bottom(*processor);
    place(bottom, m.bottomCard, m);
    auto& width = child<UlmosKnob>(bottom, 0);

    // The inline editor covers the value area grown by its pads (3u vertically at this size).
    const auto text = m.widthText;
    // getEditorBounds() is relative to the knob. The knob's and the bar's offsets together turn it
    // into window coordinates, where the text area is defined.
    const auto knobTop = (float) (bottom.getY() + width.getY());
    const auto editor = width.getEditorBounds();
    // The value takes the lower 41 % of the text area, starting 0.59 of the way down; the editor
    // reaches 3 units past it at the top and at the bottom.
    EXPECT_NEAR(editor.getY() + knobTop, text.getY() + 0.59f * text.getHeight() - 3.0f * m.contentScale, 1.0e-3f);
    EXPECT_NEAR(editor.getBottom() + knobTop, text.getBottom() + 3.0f * m.contentScale, 1.0e-3f);
}

//==============================================================================
TEST_F(SectionsTest, MiddleBarButtonsAndModeEditTheirParameters)
{
    const auto m = UlmosLayout::computeMetrics(fullSize);
    MiddleBarComponent bar(*processor);
    place(bar, m.middleCard, m);
    ASSERT_EQ(bar.getNumChildComponents(), 4);

    EXPECT_EQ(bar.getChildComponent(0)->getBounds(),
              m.modeSelector.translated(-(float) bar.getX(), -(float) bar.getY()).toNearestInt());
    // The down key moves the selection from the default mode to the next one, which must be ENCODE
    // for the undo name to match.
    auto& mode = child<UlmosModeSelector>(bar, 0);
    EXPECT_TRUE(mode.keyPressed(key(juce::KeyPress::downKey)));
    EXPECT_EQ(undoName(), "Mode: ENCODE");

    struct Case
    {
        int index;
        // A pointer to a Metrics member, so the table can name each button's rectangle while the
        // actual metrics object is supplied in the loop through m.*c.area.
        Rect UlmosLayout::Metrics::*area;
        const char* id;
        const char* name;
    };
    const Case cases[] = { { 1, &UlmosLayout::Metrics::swapButton, "channel_swap", "Toggle Swap" },
                           { 2, &UlmosLayout::Metrics::flipButton, "flip_180", "Toggle Flip 180" },
                           { 3, &UlmosLayout::Metrics::side180Button, "side_180", "Toggle S 180" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto& button = child<UlmosToggleButton>(bar, c.index);
        EXPECT_EQ(button.getBounds(), (m.*c.area).translated(-(float) bar.getX(), -(float) bar.getY()).toNearestInt());
        button.mouseDown(mouseEvent(button, { 20, 20 }));
        button.mouseUp(mouseEvent(button, { 20, 20 }, {}));
        EXPECT_FLOAT_EQ(value(c.id), 1.0f);
        EXPECT_EQ(undoName(), c.name);
    }
}

// The bar repaints its correlation needle lazily: a tick adopts the engine's value once it has
// drifted more than 0.002 from the value shown. The test approaches that limit in two small steps.
TEST_F(SectionsTest, MiddleBarFollowsCorrelationPastItsThreshold)
{
    prepare();
    // Two seconds of identical channels settle the correlation near 1. The bar is built
    // afterwards, so it starts from this value without a tick.
    process(96000, 0.5f, 0.5f); // fully correlated
    MiddleBarComponent bar(*processor);
    EXPECT_FLOAT_EQ(bar.getShownCorrelation(), processor->engine.getCorrelation());
    EXPECT_NEAR(bar.getShownCorrelation(), 1.0f, 1.0e-3f);
    const auto start = bar.getShownCorrelation();

    // Anti-correlated input drags the correlation down by about 8e-5 per sample.
    process(16, 0.5f, -0.5f, 16);
    // 16 samples move the correlation by about 0.0013, under the threshold, so this tick must
    // leave the shown value alone.
    bar.tickAnalyzers();
    // Shows that the engine did move; otherwise an unchanged display would prove nothing.
    EXPECT_LT(processor->engine.getCorrelation(), start - 0.0005f);
    EXPECT_EQ(bar.getShownCorrelation(), start);

    process(16, 0.5f, -0.5f, 16);
    bar.tickAnalyzers(); // the total drift now exceeds 0.002
    // The 32 samples together make about 0.0026. The drift is measured from the value last shown
    // and not from the last tick, or two steps of 0.0013 would each be ignored.
    EXPECT_LT(bar.getShownCorrelation(), start - 0.002f);
    EXPECT_FLOAT_EQ(bar.getShownCorrelation(), processor->engine.getCorrelation());
    EXPECT_FLOAT_EQ(bar.getShownBalanceDb(), processor->engine.getBalanceDb());
}

TEST_F(SectionsTest, MiddleBarFollowsBalance)
{
    prepare();
    MiddleBarComponent bar(*processor);
    // The right channel has half the left's amplitude, about 6 dB less. A negative balance means
    // the left is louder, and the loose limit of -1 leaves room for the engine's smoothing.
    process(48000, 0.5f, 0.25f);
    bar.tickAnalyzers();
    EXPECT_LT(bar.getShownBalanceDb(), -1.0f);
    EXPECT_FLOAT_EQ(bar.getShownBalanceDb(), processor->engine.getBalanceDb());

    const auto m = UlmosLayout::computeMetrics(fullSize);
    // The readings above need no layout; the bar is placed for the snapshot.
    place(bar, m.middleCard, m);
    snapshotOnBackground(bar, "middle_bar_left_heavy");
}

//==============================================================================
TEST_F(SectionsTest, MeterToDbAndBusLabels)
{
    // Meter values map to the range -60 to 0 dB. Zero, negative and non-finite input fall to the
    // floor, 1e-5 (-100 dB) is limited to it, 0.5 gives 20 log10(0.5) = -6.0206, and 2.0 is
    // limited to 0.
    const struct
    {
        float linear, db;
    } levels[] = { { 0.0f, -60.0f },
                   { -0.5f, -60.0f },
                   { std::numeric_limits<float>::quiet_NaN(), -60.0f },
                   { std::numeric_limits<float>::infinity(), -60.0f },
                   { 1.0e-5f, -60.0f },
                   { 0.5f, -6.0206f },
                   { 1.0f, 0.0f },
                   { 2.0f, 0.0f } };
    for (const auto& l : levels)
        EXPECT_NEAR(BottomBarComponent::meterToDb(l.linear), l.db, 1.0e-4f) << l.linear;

    using Labels = std::pair<juce::String, juce::String>;
    EXPECT_EQ(BottomBarComponent::busLabelsFor(BusRepresentation::LeftRight), Labels("L", "R"));
    EXPECT_EQ(BottomBarComponent::busLabelsFor(BusRepresentation::MidSide), Labels("M", "S"));
    // A mono bus has one row, so its second label is empty.
    EXPECT_EQ(BottomBarComponent::busLabelsFor(BusRepresentation::Mono), Labels("M", ""));
}

TEST_F(SectionsTest, BottomBarReadsTheMetersAtConstructionAndEveryTick)
{
    prepare();
    process(4800, 0.5f, 0.25f);
    BottomBarComponent bar(*processor);
    // No tick has run yet: these values come from the constructor.
    EXPECT_NEAR(bar.getShownInput().peakLeft, 0.5f, 0.01f);
    EXPECT_NEAR(bar.getShownInput().peakRight, 0.25f, 0.01f);

    process(4800, 0.0f, 0.0f);
    bar.tickMeters();
    // The shown values are compared with == because a tick copies what the engine has published,
    // without smoothing of its own.
    const auto published = processor->engine.getOutputMeter();
    EXPECT_EQ(bar.getShownOutput().peakLeft, published.peakLeft);
    EXPECT_EQ(bar.getShownOutput().peakRight, published.peakRight);
    EXPECT_LT(bar.getShownOutput().peakLeft, 0.5f);
}

// A click clears the clip indicators of one meter in the display and in the engine alike. The
// steps build on each other: misses, a hit on the input, quiet audio, a new clip, then a hit on
// the output.
TEST_F(SectionsTest, ClickOnAMeterClearsItsClipIndicators)
{
    prepare();
    const auto m = UlmosLayout::computeMetrics(fullSize);
    BottomBarComponent bar(*processor);
    place(bar, m.bottomCard, m);
    // Mouse events carry positions inside the bar, so the meter rectangles are moved there from
    // window coordinates.
    const auto offset = bar.getPosition().toFloat();
    const auto input = m.inputMeters - offset;
    const auto output = m.outputMeters - offset;

    // An amplitude of 2 is above full scale on both channels, which lights the input's and the
    // output's indicators.
    process(512, 2.0f, 2.0f);
    bar.tickMeters();
    ASSERT_TRUE(bar.getShownInput().clipLeft && bar.getShownInput().clipRight);
    ASSERT_TRUE(bar.getShownOutput().clipLeft);
    snapshotOnBackground(bar, "bottom_bar_clipped");

    // Clicks that miss: further than 4 px outside either meter.
    for (const auto p :
         { juce::Point<float>(input.getX() - 4.5f, input.getCentreY()),
           juce::Point<float>(input.getCentreX(), input.getBottom() + 4.0f), juce::Point<float>(5.0f, 5.0f) })
        bar.mouseDown(mouseEvent(bar, p));
    // The point exactly 4.0 px below the meter counts as a miss too, so the lower edge of the
    // click margin is exclusive. Both the bar's copy and the engine's flag must survive the
    // misses.
    EXPECT_TRUE(bar.getShownInput().clipLeft);
    EXPECT_TRUE(processor->engine.getInputMeter().clipLeft);

    // 3.5 px out on both axes: the margin also covers the corner. One click clears both channels,
    // and the engine's flags with them, since the next tick would otherwise bring the indicators
    // back.
    bar.mouseDown(mouseEvent(bar, { input.getX() - 3.5f, input.getY() - 3.5f }, rightButton)); // any button
    EXPECT_FALSE(bar.getShownInput().clipLeft || bar.getShownInput().clipRight);
    EXPECT_FALSE(processor->engine.getInputMeter().clipLeft || processor->engine.getInputMeter().clipRight);
    EXPECT_TRUE(bar.getShownOutput().clipLeft); // the other meter keeps its indicators
    EXPECT_TRUE(processor->engine.getOutputMeter().clipLeft);

    // Dark until a new clip, also across quiet blocks.
    bar.tickMeters();
    EXPECT_FALSE(bar.getShownInput().clipLeft);
    process(512, 0.1f, 0.1f);
    bar.tickMeters();
    EXPECT_FALSE(bar.getShownInput().clipLeft);
    EXPECT_TRUE(bar.getShownOutput().clipLeft);
    snapshotOnBackground(bar, "bottom_bar_input_cleared");
    // Only the left channel goes over full scale, so the new clip must light the left indicator
    // alone.
    process(512, 1.5f, 0.1f);
    bar.tickMeters();
    EXPECT_TRUE(bar.getShownInput().clipLeft);
    EXPECT_FALSE(bar.getShownInput().clipRight);

    // The reverse of the earlier hit: the output is cleared and the freshly lit input indicator
    // stays.
    bar.mouseDown(mouseEvent(bar, { output.getRight() + 3.0f, output.getBottom() + 3.0f }));
    EXPECT_FALSE(bar.getShownOutput().clipLeft);
    EXPECT_TRUE(bar.getShownInput().clipLeft);
}

TEST_F(SectionsTest, MonoBusDrawsOneRowAndTheScaleStays)
{
    const auto m = UlmosLayout::computeMetrics(fullSize);
    const auto u = m.contentScale;

    // Counts the painted pixels in two bands under the input meter's top edge: the second row, 29
    // to 48 units down, and the dB scale, 50 to 74 units down. It returns them as (row, scale).
    const auto secondRowPixels = [&](BottomBarComponent& bar, const juce::String& name) {
        place(bar, m.bottomCard, m);
        const auto image = snapshotOnBackground(bar, name);
        const auto meters = m.inputMeters - bar.getPosition().toFloat();
        const auto row2 = Rect(meters.getX(), meters.getY() + 29 * u, meters.getWidth(), 19 * u).toNearestInt();
        const auto scale = Rect(meters.getX(), meters.getY() + 50 * u, meters.getWidth(), 24 * u).toNearestInt();
        // The pixel at (2, 2) stands for the plain background, so nothing of the bar may be
        // painted there.
        const auto background = image.getPixelAt(2, 2);
        int row = 0, text = 0;
        for (int y = row2.getY(); y < row2.getBottom(); ++y)
            for (int x = row2.getX(); x < row2.getRight(); ++x)
                row += image.getPixelAt(x, y) != background;
        for (int y = scale.getY(); y < scale.getBottom(); ++y)
            for (int x = scale.getX(); x < scale.getRight(); ++x)
                text += image.getPixelAt(x, y) != background;
        return std::make_pair(row, text);
    };

    prepare();
    process(512, 0.5f, 0.5f);
    {
        // The inner scope destroys this bar before the processor it was built on is replaced.
        BottomBarComponent stereo(*processor);
        const auto [stereoRow, stereoScale] = secondRowPixels(stereo, "bottom_bar_stereo");
        EXPECT_GT(stereoRow, 1000);
        EXPECT_GT(stereoScale, 100);
    }

    processor = std::make_unique<UlmosAudioProcessor>(presetFolder.get());
    prepare(1);
    process(512, 0.5f, 0.0f);
    // Without a mono input the pixel counts below would say nothing about the one-row drawing.
    ASSERT_EQ(processor->engine.getActiveInRepresentation(), BusRepresentation::Mono);
    BottomBarComponent mono(*processor);
    const auto [monoRow, monoScale] = secondRowPixels(mono, "bottom_bar_mono");
    EXPECT_EQ(monoRow, 0);
    EXPECT_GT(monoScale, 100);
}

TEST_F(SectionsTest, BottomBarLabelsFollowTheActiveRepresentation)
{
    prepare();
    BottomBarComponent bar(*processor);
    const auto m = UlmosLayout::computeMetrics(fullSize);
    place(bar, m.bottomCard, m);

    // The bar was built before the mode change, so it still holds the earlier labels.
    setHostValue("mode", 1.0f); // ENCODE: Mid/Side out once the change has taken effect
    // The engine switches its representation while it processes, so audio has to run before the
    // new one is active.
    process(4800, 0.5f, 0.2f);
    ASSERT_EQ(processor->engine.getActiveOutRepresentation(), BusRepresentation::MidSide);
    // Taken after the engine has switched but before the tick: the bar keeps its labels until
    // tickMeters() reads the new representation.
    const auto before = snapshotOnBackground(bar, "bottom_bar_before_tick");
    bar.tickMeters();
    const auto after = snapshotOnBackground(bar, "bottom_bar_encode");

    // Only the output's row labels change: compare the label column left of the output meters.
    const auto meters = m.outputMeters - bar.getPosition().toFloat();
    const auto u = m.contentScale;
    // The strip runs from 32 to 10 units left of the meters, so changes in the level bars cannot
    // be mistaken for changed labels.
    const auto labels = Rect(meters.getX() - 32 * u, meters.getY(), 22 * u, 48 * u).toNearestInt();
    bool differs = false;
    for (int y = labels.getY(); y < labels.getBottom(); ++y)
        for (int x = labels.getX(); x < labels.getRight(); ++x)
            differs = differs || before.getPixelAt(x, y) != after.getPixelAt(x, y);
    EXPECT_TRUE(differs);
}

TEST_F(SectionsTest, SectionsRefreshFromTheProcessorState)
{
    prepare();
    const auto m = UlmosLayout::computeMetrics(fullSize);
    MiddleBarComponent middle(*processor);
    BottomBarComponent bottom(*processor);
    ChannelSectionComponent mid(*processor, Role::Mid);
    place(middle, m.middleCard, m);
    place(bottom, m.bottomCard, m);
    place(mid, m.midSection, m);

    // Opposite channels pull the correlation towards -1. No tick follows:
    // refreshFromProcessorState() alone has to bring the new readings in.
    process(9600, 0.5f, -0.5f);
    middle.refreshFromProcessorState();
    bottom.refreshFromProcessorState();
    mid.refreshFromProcessorState();
    EXPECT_FLOAT_EQ(middle.getShownCorrelation(), processor->engine.getCorrelation());
    EXPECT_LT(middle.getShownCorrelation(), -0.5f);
    EXPECT_EQ(bottom.getShownInput().peakLeft, processor->engine.getInputMeter().peakLeft);
}

TEST_F(SectionsTest, PaintsEverySectionAtTheSmallestAndLargestSize)
{
    // Values away from the defaults make the knobs, the muted state and a lit button show up in
    // the snapshots.
    setHostValue("mid_gain", 3.0f);
    setHostValue("side_pan", -35.0f);
    setHostValue("side_mute", 1.0f);
    setHostValue("flip_180", 1.0f);
    setHostValue("width", 140.0f);
    setHostValue("output_gain", -2.5f);
    prepare();
    process(9600, 0.6f, 0.3f);

    for (const auto& size : { Rect(0, 0, 800, 450), fullSize })
    {
        const auto m = UlmosLayout::computeMetrics(size);
        const auto tag = juce::String((int) size.getWidth());
        ChannelSectionComponent mid(*processor, Role::Mid);
        ChannelSectionComponent side(*processor, Role::Side);
        MiddleBarComponent middle(*processor);
        BottomBarComponent bottom(*processor);
        place(mid, m.midSection, m);
        place(side, m.sideSection, m);
        place(middle, m.middleCard, m);
        place(bottom, m.bottomCard, m);

        // The sections as they sit in the editor, on one canvas.
        juce::Image canvas(juce::Image::ARGB, (int) size.getWidth(), (int) size.getHeight(), true);
        {
            juce::Graphics g(canvas);
            g.fillAll(UlmosColors::windowBackground);
            for (const auto& card : { m.topCard, m.middleCard, m.bottomCard })
            {
                g.setColour(UlmosColors::cardBackground);
                g.fillRoundedRectangle(card, 12 * m.contentScale);
                g.setColour(UlmosColors::cardBorder);
                g.drawRoundedRectangle(card, 12 * m.contentScale, 1.1f * m.contentScale);
            }
            // The casts give the list one element type, as the four sections are of different
            // classes. Each snapshot is transparent where the section paints nothing, so the cards
            // drawn before show through.
            for (juce::Component* section : { (juce::Component*) &mid, (juce::Component*) &side,
                                              (juce::Component*) &middle, (juce::Component*) &bottom })
                g.drawImageAt(section->createComponentSnapshot(section->getLocalBounds()), section->getX(),
                              section->getY());
        }
        saveSnapshot(canvas, "sections_" + tag);

        // Each title sits in its metrics rectangle.
        const auto title = (m.midTitle - mid.getPosition().toFloat()).toNearestInt();
        const auto image = mid.createComponentSnapshot(mid.getLocalBounds());
        int lit = 0;
        // Taken from the section's own snapshot without the card behind it, so a pixel more than
        // half opaque has been painted by the section itself.
        for (int y = title.getY(); y < title.getBottom(); ++y)
            for (int x = title.getX(); x < title.getRight(); ++x)
                lit += image.getPixelAt(x, y).getAlpha() > 128;
        EXPECT_GT(lit, 20) << tag;
    }
}
