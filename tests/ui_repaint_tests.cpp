// What the editor shows after many partial repaints while audio plays must be what a
// whole repaint of the same moment shows, pixel for pixel: every change asks for the
// area it touches, and no cached layer goes stale.

#include "support/session_fixtures.h"
#include "support/ui_display.h"
#include "support/ui_frame.h"
#include "ui/UlmosAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <functional>

using namespace UlmosUiTest;

namespace
{
// One stretch of the playback: playTick runs the given number of times, and the editor is
// repainted after each. The name labels the snapshots, and "tone" also selects an extra check.
struct Phase
{
    const char* name;
    int ticks;
    std::function<void(TonePlayer&)> playTick;
};

// The phases share one processor, player and frame, so each starts from what the one before left
// on screen. The order matters: "fading" and "stopped" need the levels that the earlier phases
// built up.
const Phase kPhases[] = {
    { "idle", 3, [](TonePlayer&) {} },
    { "tone", 40, [](TonePlayer& t) { t.playOneTick(); } },
    { "beeps", 30, [](TonePlayer& t) { t.playBeepsOneTick(); } },
    { "mono", 12, [](TonePlayer& t) { t.playOneTick(1.0, 1.0); } },
    { "clipping", 6, [](TonePlayer& t) { t.playOneTick(2.5, 0.3); } },
    { "fading", 25, [](TonePlayer& t) { t.playOneTick(0.0); } },
    { "stopped", 40, [](TonePlayer&) {} },
};

// Where two images differ (how many pixels, their bounds, the first), or empty when equal.
std::string firstDifference(const juce::Image& a, const juce::Image& b)
{
    // Must come first, since the loops index both images with the size of the first.
    if (a.getBounds() != b.getBounds())
        return "sizes differ";
    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly), pb(b, juce::Image::BitmapData::readOnly);
    std::string first;
    int count = 0;
    juce::Rectangle<int> box;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (pa.getPixelColour(x, y) != pb.getPixelColour(x, y))
            {
                // Only the first difference is described, reading row by row from the top. The
                // first image's colour comes before "instead of", so callers pass the shown image
                // first and the expected one second.
                if (count++ == 0)
                    first = "at (" + std::to_string(x) + ", " + std::to_string(y)
                            + "): " + pa.getPixelColour(x, y).toString().toStdString() + " instead of "
                            + pb.getPixelColour(x, y).toString().toStdString();
                box = box.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : box.getUnion({ x, y, 1, 1 });
            }
    if (count == 0)
        return {};
    return std::to_string(count) + " pixels in " + box.toString().toStdString() + ", first " + first;
}

// An editor size and the frame's pixel format as a test parameter, printed as such.
struct EditorSize : juce::Point<int>
{
    // RGB is the default, so only the ARGB cases name their format.
    EditorSize(int width, int height, juce::Image::PixelFormat frameFormat = juce::Image::RGB)
        : Point(width, height), format(frameFormat)
    {
    }

    juce::Image::PixelFormat format;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// EditorSize.
void PrintTo(const EditorSize& size, std::ostream* os)
{
    *os << size.x << " x " << size.y << (size.format == juce::Image::ARGB ? ", ARGB" : "");
}

class EditorRepaint : public ::testing::TestWithParam<EditorSize>
{
protected:
    // The processor is told about the editor's end while both still exist, and the editor goes
    // before the processor it refers to. A test may leave the editor empty.
    void TearDown() override
    {
        if (editor != nullptr)
        {
            processor.editorBeingDeleted(editor.get());
            editor.reset();
        }
    }

    // The processor is built with this folder, so the folder is declared before it and outlives
    // it.
    UlmosSessionTest::TemporaryFolder folder;
    UlmosAudioProcessor processor { folder.get() };
    std::unique_ptr<UlmosAudioProcessorEditor> editor;
};

TEST_P(EditorRepaint, PartialRepaintsWhileAudioPlaysShowWhatAWholeRepaintShows)
{
    const auto size = GetParam();
    editor = std::make_unique<UlmosAudioProcessorEditor>(processor);
    editor->setSize(size.x, size.y);
    RecordedFrame frame(*editor, size.format);
    // Paints what the new editor asks for first, so the counts below hold only later repaints.
    frame.paintPending();
    processor.getEngine().setAnalyzerEnabled(true);
    TonePlayer player(processor);

    for (const auto& phase : kPhases)
    {
        long long painted = 0;
        for (int i = 0; i < phase.ticks; ++i)
        {
            phase.playTick(player);
            tickAnalyzers(editor->mainComponent);
            painted += frame.paintPending();
        }
        const auto name = juce::String("repaint_") + phase.name + "_" + juce::String(size.x) + "x"
                          + juce::String(size.y) + (size.format == juce::Image::ARGB ? "_argb" : "");
        saveSnapshot(frame.getFrame(), name);
        saveSnapshot(frame.paintWhole(), name + "_whole"); // to compare with another build of the editor
        // getFrame holds the sum of all partial repaints so far. A changed area that nobody asked
        // to repaint still shows its old pixels there and differs from the whole repaint.
        EXPECT_EQ(firstDifference(frame.getFrame(), frame.paintWhole()), "") << phase.name;
        // The comparison would also pass if nothing ever moved, so in this phase something must
        // have been painted.
        if (juce::String(phase.name) == "tone")
        {
            EXPECT_GT(painted, 0) << "the meters and the trace move while the tone plays";
        }
    }
}

TEST_P(EditorRepaint, AResizedEditorDrawsWhatANewEditorOfThatSizeDraws)
{
    const auto size = GetParam();
    editor = std::make_unique<UlmosAudioProcessorEditor>(processor);
    // The starting size differs from the tested one in both directions: 800 x 450 starts at 1600 x
    // 900, and the others start at 800 x 450.
    editor->setSize(size.x == 800 ? 1600 : 800, size.y == 450 ? 900 : 450);
    {
        // Painting at the old size gives cached layers a chance to fill, so that one kept across
        // the resize would show up below.
        RecordedFrame first(*editor, size.format);
        first.paintPending();
    }
    editor->setSize(size.x, size.y);
    RecordedFrame resized(*editor, size.format);
    resized.paintPending();
    // A juce::Image is a shared handle to its pixels, so a real copy is taken to keep this picture
    // apart from later painting.
    const auto shown = resized.getFrame().createCopy();

    // The second editor uses the same processor, so both show the same state and only their
    // history differs.
    auto fresh = std::make_unique<UlmosAudioProcessorEditor>(processor);
    fresh->setSize(size.x, size.y);
    {
        RecordedFrame other(*fresh, size.format);
        EXPECT_EQ(firstDifference(shown, other.paintWhole()), "");
    }
    // The fixture's TearDown handles only its own editor, so this one is reported here, before it
    // goes out of scope.
    processor.editorBeingDeleted(fresh.get());
}

// The preset sizes, and one whose layout lands on fractions of a pixel everywhere; the
// Linux window's frame is ARGB and cleared under each rectangle.
INSTANTIATE_TEST_SUITE_P(Sizes, EditorRepaint,
                         ::testing::Values(EditorSize(800, 450), EditorSize(960, 540), EditorSize(1280, 720),
                                           EditorSize(1600, 900), EditorSize(1111, 625),
                                           EditorSize(800, 450, juce::Image::ARGB),
                                           EditorSize(1600, 900, juce::Image::ARGB),
                                           EditorSize(1111, 625, juce::Image::ARGB)),
                         [](const auto& sizeInfo) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so the format is appended without the comma and space
                             // that PrintTo uses. 800 x 450, for one, occurs in both formats.
                             return std::to_string(sizeInfo.param.x) + "x" + std::to_string(sizeInfo.param.y)
                                    + (sizeInfo.param.format == juce::Image::ARGB ? "ARGB" : "");
                         });
} // namespace
