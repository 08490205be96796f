/*
 * Runs the plugin editor on a live processor and checks its size limits, visibility, refreshes and
 * rendered pixels. The fixture owns the processor; a test builds an editor on it, changes one side
 * and reads the result from the main component. What must survive an editor, such as its last
 * size, lives in the processor. Some refreshes finish within the triggering call and others wait
 * for the message queue, so tests of the second sort check the old value, call pumpMessages, then
 * check the new one. The last test stands alone and compares an image copy with the framework's
 * own drawing.
 */
#include "support/ui_base_test_helpers.h"
#include "support/ui_header_support.h"
#include "ui/UlmosAudioProcessorEditor.h"
#include "ui/UlmosSoftwareRendering.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace UlmosUiTest;

namespace
{
// JUCE expects a processor to hear of its editor's end before the destructor runs. The processor
// is reached through the editor, so the call has to precede the delete.
struct EditorDeleter
{
    void operator()(UlmosAudioProcessorEditor* editor) const
    {
        editor->processor.editorBeingDeleted(editor);
        delete editor;
    }
};
using EditorPtr = std::unique_ptr<UlmosAudioProcessorEditor, EditorDeleter>;

class EditorTest : public ::testing::Test
{
protected:
    EditorPtr makeEditor() { return EditorPtr(new UlmosAudioProcessorEditor(processor)); }

    // Runs enough audio for the engine to publish a clear positive correlation.
    void playCorrelatedAudio()
    {
        processor.prepareToPlay(48000.0, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 200; ++i)
        {
            // processBlock works in place, so a fresh buffer for each pass keeps the output of one
            // block from becoming the input of the next.
            auto buffer = UlmosTest::makeStereoBuffer<float>(512, 0.5f, 0.5f);
            processor.processBlock(buffer, midi);
        }
    }

    // Declared before the processor, whose initialiser calls folder.get(); reverse destruction
    // then ends the processor while the folder object still exists.
    UlmosSessionTest::TemporaryFolder folder;
    UlmosAudioProcessor processor { folder.get() };
};

TEST_F(EditorTest, OpensAtMinimumAndRemembersSizeAcrossEditors)
{
    auto editor = makeEditor();
    EXPECT_EQ(editor->getWidth(), 800);
    EXPECT_EQ(editor->getHeight(), 450);
    EXPECT_EQ(processor.lastEditorWidth, 0); // sizes set while building are not remembered
    EXPECT_EQ(editor->mainComponent.getBounds(), editor->getLocalBounds());

    editor->setSize(1280, 720);
    EXPECT_EQ(processor.lastEditorWidth, 1280);
    EXPECT_EQ(processor.lastEditorHeight, 720);
    // Assigning the new editor straight away would build it before the old one was deleted,
    // leaving two editors on one processor.
    editor.reset();

    editor = makeEditor();
    EXPECT_EQ(editor->getWidth(), 1280);
    EXPECT_EQ(editor->getHeight(), 720);
}

TEST_F(EditorTest, ConstrainerKeepsLimitsAndRatio)
{
    auto editor = makeEditor();
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 16.0 / 9.0);
    EXPECT_EQ(constrainer->getMinimumWidth(), 800);
    EXPECT_EQ(constrainer->getMinimumHeight(), 450);
    EXPECT_EQ(constrainer->getMaximumWidth(), 1600);
    EXPECT_EQ(constrainer->getMaximumHeight(), 900);
    EXPECT_TRUE(editor->isResizable());

    // This call goes through the constrainer, while setSize does not. 1920 by 1080 already has the
    // right ratio, so limiting it gives exactly 1600 by 900.
    editor->setBoundsConstrained({ 0, 0, 1920, 1080 });
    EXPECT_EQ(editor->getWidth(), 1600);
    EXPECT_EQ(editor->getHeight(), 900);
    EXPECT_EQ(processor.lastEditorWidth, 1600);

    // A forced size outside the limits is laid out but not remembered.
    editor->setSize(2000, 1125);
    // 2000 by 1125 is still 16:9, so the size limit alone decides here; the remembered 1600 by 900
    // comes from the constrained call above.
    EXPECT_EQ(editor->mainComponent.getWidth(), 2000);
    EXPECT_FLOAT_EQ(editor->mainComponent.metrics.bounds.getWidth(), 2000.0f);
    EXPECT_EQ(processor.lastEditorWidth, 1600);
    EXPECT_EQ(processor.lastEditorHeight, 900);
}

TEST_F(EditorTest, AnalyserRunsOnlyWhileVisible)
{
    auto editor = makeEditor();
    auto& main = editor->mainComponent;
    EXPECT_FALSE(main.isAnalyzerTimerRunning());
    EXPECT_FALSE(processor.engine.isAnalyzerEnabled());

    editor->setVisible(true);
    EXPECT_TRUE(main.isAnalyzerTimerRunning());
    EXPECT_TRUE(processor.engine.isAnalyzerEnabled());
    const double started = main.lastTickSeconds;
    EXPECT_NEAR(started, juce::Time::getMillisecondCounterHiRes() * 0.001, 0.5);

    editor->setVisible(false);
    EXPECT_FALSE(main.isAnalyzerTimerRunning());
    EXPECT_FALSE(processor.engine.isAnalyzerEnabled());

    // The restart measures the first tick from the restart.
    juce::Thread::sleep(40);
    editor->setVisible(true);
    // The pause was 40 ms and 30 ms are demanded, which leaves 10 ms for timer error. A start time
    // kept from the first showing would give a difference of 0.
    EXPECT_GT(main.lastTickSeconds, started + 0.03);

    // Hiding the main component itself also stops it.
    main.setVisible(false);
    EXPECT_FALSE(main.isAnalyzerTimerRunning());
    main.setVisible(true);
    EXPECT_TRUE(processor.engine.isAnalyzerEnabled());

    // The main component is visible again at this point, so destruction itself has to switch the
    // engine's analyser off.
    editor.reset();
    EXPECT_FALSE(processor.engine.isAnalyzerEnabled());
}

// The hook sits in the processor's undo controller, which outlives the editor. If it stayed
// behind, a later call would reach a destroyed editor.
TEST_F(EditorTest, UndoHookIsInstalledAndRemoved)
{
    auto editor = makeEditor();
    ASSERT_TRUE(static_cast<bool>(processor.undoController.onMetadataApplied));
    editor.reset();
    EXPECT_FALSE(static_cast<bool>(processor.undoController.onMetadataApplied));
    // A load after the editor is gone finds no hook.
    EXPECT_TRUE(processor.presetManager.loadFactoryPreset(2).succeeded);
}

TEST_F(EditorTest, ABSwitchRefreshesEveryChildAtOnce)
{
    auto editor = makeEditor();
    playCorrelatedAudio();
    const float published = processor.engine.getCorrelation();
    ASSERT_GT(published, 0.5f);
    // The editor was never made visible, so its analyser timer is off and the change of the meter
    // below has to come from the refresh.
    EXPECT_FLOAT_EQ(editor->mainComponent.middleBar.getShownCorrelation(), 0.0f);

    // No messages are pumped here: a switch on this thread must have refreshed the meter and the
    // header before switchTo returns.
    processor.abStateManager.switchTo(Dorveko::ABStateManager::Slot::B);
    EXPECT_FLOAT_EQ(editor->mainComponent.middleBar.getShownCorrelation(), published);
    EXPECT_FALSE(editor->mainComponent.headerBar.snapshotAActive);
}

TEST_F(EditorTest, RestoreFromAnotherThreadRefreshesLater)
{
    auto editor = makeEditor();
    playCorrelatedAudio();
    const float published = processor.engine.getCorrelation();

    // join returns only after all three calls have finished, so the unchanged 0 below shows that
    // they defer the refresh instead of running it on their own thread.
    std::thread([this] {
        for (int i = 0; i < 3; ++i)
            processor.sessionStateListeners.call([](auto& l) { l.onSessionStateRestored(); });
    }).join();
    EXPECT_FLOAT_EQ(editor->mainComponent.middleBar.getShownCorrelation(), 0.0f);
    pumpMessages();
    EXPECT_FLOAT_EQ(editor->mainComponent.middleBar.getShownCorrelation(), published);
}

TEST_F(EditorTest, UndoMetadataHookRefreshesLater)
{
    auto editor = makeEditor();
    auto& header = editor->mainComponent.headerBar;
    processor.linkController.linkActive = true; // changed without notification
    // Even on the message thread this hook only schedules a refresh, unlike the A/B switch, so the
    // header's copy of the flag stays false until messages run.
    processor.undoController.onMetadataApplied();
    EXPECT_FALSE(header.linkActive);
    pumpMessages();
    EXPECT_TRUE(header.linkActive);
}

// Leaves a refresh pending from each of the two deferred paths, deletes the editor, then runs the
// queue. A delivery that still used the editor could crash here.
TEST_F(EditorTest, DestroyingWithPendingRefreshIsSafe)
{
    auto editor = makeEditor();
    std::thread([this] { processor.sessionStateListeners.call([](auto& l) { l.onSessionStateRestored(); }); }).join();
    processor.undoController.onMetadataApplied();
    editor.reset();
    pumpMessages();
    SUCCEED();
}

TEST_F(EditorTest, RealRestoreAndUndoReachTheHeader)
{
    auto editor = makeEditor();
    auto& header = editor->mainComponent.headerBar;

    juce::MemoryBlock state;
    // The state is saved with preset 1 active and preset 0 is loaded afterwards, so the restore
    // has a visible change to make.
    ASSERT_TRUE(processor.presetManager.loadFactoryPreset(1).succeeded);
    processor.getStateInformation(state);
    ASSERT_TRUE(processor.presetManager.loadFactoryPreset(0).succeeded);
    pumpMessages();
    EXPECT_EQ(header.displayedPresetName, "Default");

    processor.setStateInformation(state.getData(), (int) state.getSize());
    pumpMessages();
    EXPECT_EQ(header.displayedPresetName, "Mid Focus");
    EXPECT_FALSE(header.undoAvailable);

    UlmosTest::setParameter(processor, "width", 20.0f);
    pumpMessages();
    EXPECT_EQ(header.displayedPresetName, "Mid Focus *");
}

TEST_F(EditorTest, LayoutPlacesChildrenFromMetrics)
{
    auto editor = makeEditor();
    editor->setSize(1600, 900);
    const auto& main = editor->mainComponent;
    const auto& m = main.metrics;
    EXPECT_EQ(main.headerBar.getBounds(), m.header.toNearestInt());
    EXPECT_EQ(main.midChannelSection.getBounds(), m.midSection.toNearestInt());
    EXPECT_EQ(main.sideChannelSection.getBounds(), m.sideSection.toNearestInt());
    EXPECT_EQ(main.vectorscopeSection.getBounds(), m.scopeSection.toNearestInt());
    EXPECT_EQ(main.middleBar.getBounds(), m.middleCard.toNearestInt());
    EXPECT_EQ(main.bottomBar.getBounds(), m.bottomCard.toNearestInt());
    EXPECT_FLOAT_EQ(main.headerBar.metrics.contentScale, m.contentScale);
}

TEST_F(EditorTest, RendersTheWholeEditor)
{
    const auto outputFolder = juce::SystemStats::getEnvironmentVariable("ULMOS_UI_SNAPSHOT_DIR", {});
    auto editor = makeEditor();
    playCorrelatedAudio();

    for (const auto& size : { juce::Point<int>(1600, 900), juce::Point<int>(800, 450) })
    {
        editor->setSize(size.x, size.y);
        // The hidden editor runs no analyser timer, so the published correlation is pulled in by
        // hand.
        editor->mainComponent.refreshFromProcessorState();
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
        ASSERT_EQ(image.getWidth(), size.x);

        // Window background in the corner, card background inside the middle card.
        EXPECT_EQ(image.getPixelAt(1, 1), Dorveko::UlmosColors::windowBackground);
        const auto& m = editor->mainComponent.metrics;
        const auto inCard = m.middleCard.getTopLeft().translated(m.middleCard.getWidth() * 0.3f, 6.0f);
        EXPECT_EQ(image.getPixelAt((int) inCard.x, (int) inCard.y), Dorveko::UlmosColors::cardBackground);

        if (outputFolder.isNotEmpty())
        {
            juce::File file(outputFolder + "/editor_" + juce::String(size.x) + "x" + juce::String(size.y) + ".png");
            // FileOutputStream appends to an existing file, so an older picture has to be removed
            // first.
            file.deleteFile();
            juce::FileOutputStream stream(file);
            juce::PNGImageFormat().writeImageToStream(image, stream);
        }
    }
}

//==============================================================================
// The chassis behind every repaint is copied from a cached image in whole rows.
TEST(OpaqueImageCopy, DrawsWhatTheFrameworkDrawsFromTheRgbImage)
{
    enum Clip
    {
        rectangles,
        roundedCard,
        excluded,
        nearlyCoveredRows
    };
    struct Case
    {
        juce::Image::PixelFormat target;
        Clip clip;
        juce::AffineTransform transform;
        float opacity;
        bool copied; // whether the copy draws it, or leaves it to the framework
    };
    // The copy takes ARGB targets with whole-pixel offsets at opacity 1. Opacity 0 also counts as
    // handled, although nothing shows. A shift by 0.5, a scale of 1.5, an opacity of 0.6 or an RGB
    // target needs blending, resampling or conversion and is left to the framework.
    const Case cases[] = {
        { juce::Image::ARGB, rectangles, {}, 1.0f, true },
        { juce::Image::ARGB, roundedCard, {}, 1.0f, true },
        { juce::Image::ARGB, excluded, juce::AffineTransform::translation(7.0f, -3.0f), 1.0f, true },
        { juce::Image::ARGB, roundedCard, juce::AffineTransform::translation(-11.0f, 5.0f), 1.0f, true },
        { juce::Image::ARGB, rectangles, {}, 0.0f, true },
        { juce::Image::ARGB, nearlyCoveredRows, {}, 1.0f, true },
        { juce::Image::ARGB, rectangles, juce::AffineTransform::translation(0.5f, 0.25f), 1.0f, false },
        { juce::Image::ARGB, roundedCard, juce::AffineTransform::scale(1.5f), 1.0f, false },
        { juce::Image::ARGB, rectangles, {}, 0.6f, false },
        { juce::Image::RGB, rectangles, {}, 1.0f, false },
    };

    juce::Random random(2612);
    for (int round = 0; round < 12; ++round)
        for (const auto& c : cases)
        {
            const int width = random.nextInt({ 40, 300 }), height = random.nextInt({ 30, 200 });
            // Both images hold the same pixels: the framework draws the RGB one as the reference,
            // and the copy reads the ARGB one.
            const auto rgb = Dorveko::uiBaseTest::randomBackground(random, juce::Image::RGB, width, height);
            const auto argb = Dorveko::UlmosSoftwareRendering::opaqueArgbCopy(rgb);
            const auto background = Dorveko::uiBaseTest::randomBackground(random, c.target, width + 20, height + 20);
            const auto area = juce::Rectangle<int>(random.nextInt(width), random.nextInt(height), random.nextInt(width),
                                                   random.nextInt(height))
                                  .getIntersection(rgb.getBounds());
            juce::RectangleList<int> rectangleClip;
            for (int i = random.nextInt({ 1, 4 }); --i >= 0;)
                rectangleClip.add(
                    { random.nextInt(width), random.nextInt(height), random.nextInt(width), random.nextInt(height) });
            const auto card = juce::Rectangle<float>(random.nextFloat() * 30.0f, random.nextFloat() * 30.0f,
                                                     random.nextFloat() * float(width),
                                                     random.nextFloat() * float(height));

            const auto draw = [&](bool ours) {
                auto image = background.createCopy();
                juce::Graphics g(image);
                // Set before the clip, so that the clip shapes below move or scale together with
                // the image.
                g.addTransform(c.transform);
                g.setOpacity(c.opacity);
                if (c.clip == rectangles)
                    g.reduceClipRegion(rectangleClip);
                if (c.clip == roundedCard)
                {
                    juce::Path path;
                    path.addRoundedRectangle(card, 10.0f * random.nextFloat());
                    g.reduceClipRegion(path);
                }
                if (c.clip == excluded)
                    g.excludeClipRegion(rectangleClip.getBounds().reduced(3));
                if (c.clip == nearlyCoveredRows) // rows whose coverage is just below full
                {
                    // A card at y 12.4 with height 50.7 becomes a rectangle from 12.03 to 62.97,
                    // so rows 12 and 62 are each covered by 0.97. Treating such rows as full would
                    // change their pixels.
                    juce::Path path;
                    path.addRectangle(
                        card.withY(std::floor(card.getY()) + 0.03f).withHeight(std::floor(card.getHeight()) + 0.94f));
                    g.reduceClipRegion(path);
                }
                if (ours)
                {
                    // A result of false must mean that nothing was drawn, because the framework
                    // then draws the same area and the outcome still has to match the reference.
                    const bool copied = Dorveko::UlmosSoftwareRendering::drawOpaqueImagePart(g, argb, area);
                    EXPECT_EQ(copied, c.copied);
                    if (! copied)
                        g.drawImage(argb, area.getX(), area.getY(), area.getWidth(), area.getHeight(), area.getX(),
                                    area.getY(), area.getWidth(), area.getHeight());
                }
                else
                {
                    g.drawImage(rgb, area.getX(), area.getY(), area.getWidth(), area.getHeight(), area.getX(),
                                area.getY(), area.getWidth(), area.getHeight());
                }
                return image;
            };
            // draw takes the corner radius of a rounded card from this generator, so the seed is
            // put back before the second call; otherwise the two pictures would use different
            // clips.
            const auto seed = random.getSeed();
            const auto framework = draw(false);
            random.setSeed(seed);
            EXPECT_TRUE(Dorveko::uiBaseTest::sameBytes(draw(true), framework))
                << "round " << round << ", case " << (&c - cases);
        }
}
} // namespace
