// The editor in a real desktop window on an X display (run under xvfb-run -a).

#include "support/ui_header_support.h"
#include "ui/UlmosAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <tuple>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace UlmosUiTest;
using Dorveko::UlmosHeader;

namespace
{
// Xlib's default handler ends the process on a protocol error. Returning from this one lets the
// tests go on, and Xlib ignores the value returned.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The modal component on top (a pop-up menu or a dialog) once it is on the screen.
juce::Component* shownModal()
{
    auto* modal = juce::Component::getCurrentlyModalComponent();
    // A component can be modal before it is visible, so callers polling this wait for both.
    return modal != nullptr && modal->isShowing() ? modal : nullptr;
}

// A pop-up menu on top gives null here, as does no modal component at all.
juce::AlertWindow* shownAlert() { return dynamic_cast<juce::AlertWindow*>(shownModal()); }

// Key presses and screen pixels through a connection of our own to the X server, the way
// a user's keyboard reaches whichever window has the input focus and the way the screen shows.
class XServer
{
public:
    // Takes the server named by the DISPLAY variable; the pointer is null when no connection can
    // be made, which canFakeInput reports as false.
    XServer() : display(XOpenDisplay(nullptr)) {}
    ~XServer()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    bool canFakeInput()
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        return display != nullptr && XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    }

    // Needs an open display. No modifier is sent, so only symbols on the unshifted level of a key
    // arrive as named.
    void pressKey(KeySym symbol)
    {
        const auto code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        // Without the release the key would count as held down and could repeat.
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        // Xlib buffers requests and nothing here waits for a reply, so the events could otherwise
        // stay in the buffer.
        XFlush(display);
    }

    // The brightest value of each channel in a rectangle of the screen.
    juce::Colour brightestOnScreen(juce::Rectangle<int> area)
    {
        // Reads the root window, so the area is in screen coordinates and shows what is really
        // displayed. If the request fails, for instance because the area reaches beyond the
        // screen, the result is null and the caller gets transparent black.
        auto* image = XGetImage(display, DefaultRootWindow(display), area.getX(), area.getY(),
                                (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        // Each channel has its own maximum, so the result may be a colour that no pixel has: (200,
        // 0, 0) beside (0, 100, 0) gives (200, 100, 0).
        int red = 0, green = 0, blue = 0;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel(image, x, y);
                // Relies on a visual that packs red, green and blue as 0xRRGGBB.
                red = std::max(red, int((pixel >> 16) & 0xff));
                green = std::max(green, int((pixel >> 8) & 0xff));
                blue = std::max(blue, int(pixel & 0xff));
            }
        XDestroyImage(image);
        return juce::Colour(juce::uint8(red), juce::uint8(green), juce::uint8(blue));
    }

private:
    Display* display;
};

// Puts a real editor in a native window for each test and takes both down again. The window only
// displays the editor; the fixture owns it and deletes it in closeEditor, which a test may call
// early to see what outlives the editor.
class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "needs an X display";
        editor = processor.createEditorIfNeeded();
        // Makes the unchecked cast in ulmosEditor valid for the tests.
        ASSERT_NE(dynamic_cast<UlmosAudioProcessorEditor*>(editor), nullptr);
        window = std::make_unique<juce::DocumentWindow>("ULMOS", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar(true);
        // The window must not own the editor, since closeEditor deletes it. The second argument
        // fits the window to the editor's size.
        window->setContentNonOwned(editor, true);
        window->setTopLeftPosition(0, 0);
        window->setVisible(true);
        // The native window appears only as messages are handled, so the tests start once the
        // editor is really showing.
        ASSERT_TRUE(runMessagesUntil([&] { return window->getPeer() != nullptr && editor->isShowing(); }));
    }

    void TearDown() override
    {
        // Goes before the window is destroyed, because closing the editor detaches it from that
        // window.
        closeEditor();
        window.reset();
        pumpMessages();
    }

    void closeEditor()
    {
        // Lets TearDown run after a test that has already closed the editor.
        if (editor == nullptr)
            return;
        window->clearContentComponent();
        // The processor keeps a pointer to its active editor and has to drop it before the
        // deletion.
        processor.editorBeingDeleted(editor);
        delete editor;
        editor = nullptr;
        // Runs whatever the deletion has posted to the message queue before the caller checks the
        // outcome.
        pumpMessages();
    }

    UlmosAudioProcessorEditor& ulmosEditor() { return *static_cast<UlmosAudioProcessorEditor*>(editor); }
    UlmosHeader& header() { return ulmosEditor().mainComponent.headerBar; }

    void playAudio(int blocks)
    {
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            juce::AudioBuffer<float> buffer(2, 512);
            for (int n = 0; n < 512; ++n)
            {
                // The phase starts again at 0 on each call and runs on across its blocks. At 48
                // kHz, 0.05 radians per sample is a tone of about 382 Hz. The right channel
                // differs in level, frequency and phase, so the signal is not mono and the trace
                // has some width.
                const float phase = (float) (i * 512 + n) * 0.05f;
                buffer.setSample(0, n, 0.6f * std::sin(phase));
                buffer.setSample(1, n, 0.4f * std::sin(phase * 1.01f + 0.7f));
            }
            processor.processBlock(buffer, midi);
        }
    }

    void saveSnapshot(const juce::String& name)
    {
        const auto outputFolder = juce::SystemStats::getEnvironmentVariable("ULMOS_UI_SNAPSHOT_DIR", {});
        // Without the environment variable no picture is written, and the tests check the same
        // things as with it.
        if (outputFolder.isEmpty())
            return;
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
        juce::File file(outputFolder + "/" + name + ".png");
        // A JUCE file stream appends to an existing file, so an old picture has to go first.
        file.deleteFile();
        juce::FileOutputStream stream(file);
        juce::PNGImageFormat().writeImageToStream(image, stream);
    }

    // Declared before the processor, which is given its path: the folder then exists first and is
    // removed only after the processor is destroyed.
    UlmosSessionTest::TemporaryFolder folder;
    UlmosAudioProcessor processor { folder.get() };
    juce::AudioProcessorEditor* editor = nullptr;
    std::unique_ptr<juce::DocumentWindow> window;
};

TEST_F(EditorWindow, ShownEditorFeedsAndDrawsTheVectorscope)
{
    EXPECT_TRUE(editor->isShowing());
    EXPECT_TRUE(ulmosEditor().mainComponent.isAnalyzerTimerRunning());
    EXPECT_TRUE(processor.engine.isAnalyzerEnabled());

    processor.prepareToPlay(48000.0, 512);
    auto& main = ulmosEditor().mainComponent;
    // Audio keeps coming while the editor's timer drains and draws it.
    runMessagesUntil([&] {
        // The polled condition feeds the audio itself, 1536 samples per check, so the meters and
        // the trace have fresh input for as long as the wait lasts.
        playAudio(3);
        return main.vectorscopeSection.getRenderer().hasVisibleContent()
               && main.bottomBar.getShownInput().peakLeft > 0.1f;
    });
    // The wait may have timed out, so both conditions are checked again, each with its own failure
    // message.
    EXPECT_TRUE(main.vectorscopeSection.getRenderer().hasVisibleContent());
    EXPECT_GT(main.bottomBar.getShownInput().peakLeft, 0.1f);

    for (const auto& [width, height, name] :
         { std::tuple { 1600, 900, "window_1600x900" }, std::tuple { 800, 450, "window_800x450" } })
    {
        ulmosEditor().setSize(width, height);
        const int wanted = width; // a structured binding cannot be captured before C++20
        EXPECT_TRUE(runMessagesUntil([&] { return window->getPeer()->getBounds().getWidth() == wanted; })) << name;
        saveSnapshot(name);
    }

    // Differs from the last size in the loop, so the remembered width below must come from this
    // resize.
    ulmosEditor().setSize(1280, 720);
    closeEditor();
    EXPECT_FALSE(processor.engine.isAnalyzerEnabled());
    EXPECT_EQ(processor.lastEditorWidth, 1280);
}

// The display's vertical blanks keep coming, so the editor never hands its repaints to
// the window itself.
TEST_F(EditorWindow, WorkingDisplayLeavesRepaintsToItsVerticalBlanks)
{
    auto& main = ulmosEditor().mainComponent;
    ASSERT_TRUE(editor->isShowing());
    int ticks = 0, ticksFlushing = 0;
    // Starting from the current time stamp keeps a tick from before the test out of the count.
    double lastTick = main.lastTickSeconds;
    const auto countTicks = [&] {
        // Several ticks between two polls count as one, so the total can only be too low, and the
        // flag is sampled once per tick seen.
        if (main.lastTickSeconds != lastTick)
        {
            lastTick = main.lastTickSeconds;
            ++ticks;
            ticksFlushing += main.isFlushingRepaintsItself() ? 1 : 0;
        }
        return ticks >= 60;
    };
    ASSERT_TRUE(runMessagesUntil(countTicks, 20000)) << "two seconds of the 30 Hz timer";
    EXPECT_EQ(ticksFlushing, 0);
}

TEST_F(EditorWindow, NamePromptClosesWithTheEditorAndSavesNothing)
{
    header().installDefaultPromptCallbacks();
    header().triggerSaveUserPresetWorkflow();
    runMessagesUntil([&] { return shownAlert() != nullptr; });

    // Kept as a copy because the header is destroyed with the editor, while this pointer is still
    // needed to see the prompt go.
    auto prompt = header().activePromptWindow;
    ASSERT_NE(prompt.getComponent(), nullptr);
    EXPECT_TRUE(prompt->isCurrentlyModal());
    EXPECT_EQ(prompt->getTextEditorContents("presetName"), "My Preset");

    closeEditor();
    runMessagesUntil([&] { return prompt.getComponent() == nullptr; });
    EXPECT_EQ(prompt.getComponent(), nullptr) << "the prompt is closed and deleted";
    EXPECT_TRUE(processor.presetManager.listUserPresetNames().empty());
}

TEST_F(EditorWindow, NamePromptSavesOnSave)
{
    header().triggerSaveUserPresetWorkflow();
    runMessagesUntil([&] { return shownAlert() != nullptr; });
    auto prompt = header().activePromptWindow;
    ASSERT_NE(prompt.getComponent(), nullptr);
    saveSnapshot("prompt_save");

    // The surrounding spaces check that the name is trimmed before it is saved and displayed.
    prompt->getTextEditor("presetName")->setText("  Window Preset ");
    prompt->exitModalState(1);
    runMessagesUntil([&] {
        // Closing the prompt and showing the new name are awaited together, as either may come
        // last.
        return header().activePromptWindow.getComponent() == nullptr && header().displayedPresetName == "Window Preset";
    });

    EXPECT_EQ(header().activePromptWindow.getComponent(), nullptr);
    EXPECT_EQ(processor.presetManager.listUserPresetNames(), std::vector<juce::String> { "Window Preset" });
    EXPECT_EQ(header().displayedPresetName, "Window Preset");
}

// A user who picks "Save User Preset..." types the name at once and confirms with Return.
TEST_F(EditorWindow, NamePromptTakesTheTypedNameAndReturn)
{
    XServer x;
    ASSERT_TRUE(x.canFakeInput());
    header().triggerSaveUserPresetWorkflow();
    runMessagesUntil([&] { return shownAlert() != nullptr; });
    auto prompt = header().activePromptWindow;
    ASSERT_NE(prompt.getComponent(), nullptr);
    auto* field = prompt->getTextEditor("presetName");
    ASSERT_NE(field, nullptr);
    runMessagesUntil([&] { return field->hasKeyboardFocus(false); });
    EXPECT_TRUE(field->hasKeyboardFocus(false));
    EXPECT_EQ(field->getHighlightedText(), juce::String("My Preset")) << "the default text is selected";
    // The qualified name is needed: the fixture's own saveSnapshot hides the helper and would
    // picture the editor instead of the prompt.
    UlmosUiTest::saveSnapshot(prompt->createComponentSnapshot(prompt->getLocalBounds()), "prompt_focused");

    // The X server hands its input focus to the new window in its own time.
    ASSERT_TRUE(runMessagesUntil([&] { return prompt->getPeer() != nullptr && prompt->getPeer()->isFocused(); }));
    x.pressKey(XK_q);
    // The first key replaces the selected default text, so the field reads "q" and not "My
    // Presetq". Waiting after each key keeps the steps apart and shows which one failed.
    EXPECT_TRUE(runMessagesUntil([&] { return field->getText() == "q"; })) << field->getText();
    x.pressKey(XK_z);
    EXPECT_TRUE(runMessagesUntil([&] { return field->getText() == "qz"; })) << field->getText();
    x.pressKey(XK_Return);
    runMessagesUntil([&] { return header().activePromptWindow.getComponent() == nullptr; });

    EXPECT_EQ(header().activePromptWindow.getComponent(), nullptr) << "Return confirmed the prompt";
    EXPECT_EQ(processor.presetManager.listUserPresetNames(), std::vector<juce::String> { "qz" });
}

// On the screen at the smallest size, the undo icon shows whether there is something to undo.
TEST_F(EditorWindow, UndoIconStatesLookApartOnTheScreenAtTheSmallestSize)
{
    XServer x;
    ASSERT_EQ(editor->getWidth(), 800);
    // The layout is relative to the header, while the screen is read in root window coordinates,
    // hence the offset. Rounding outwards keeps the edge pixels of the icon.
    const auto undoArea = header().computeOpticalLayout().undoArea.getSmallestIntegerContainer()
                          + header().getScreenPosition();
    // Some pixel of each state shows nearly its full colour.
    const auto near = [](juce::Colour shown, juce::Colour intended) {
        // Only a lower bound of 85 % per channel: for an intended 100, a shown 85 passes and so
        // does 255. It therefore cannot tell a dim icon from a brighter one, which is left to the
        // final comparison of the two states.
        return shown.getRed() >= intended.getRed() * 0.85f && shown.getGreen() >= intended.getGreen() * 0.85f
               && shown.getBlue() >= intended.getBlue() * 0.85f;
    };
    // The window reaches the screen in the X server's own time.
    juce::Colour unavailable, available;
    // The assignment inside the condition keeps the last colour read, so the checks below judge it
    // even when the wait runs out.
    runMessagesUntil([&] { return near(unavailable = x.brightestOnScreen(undoArea), Dorveko::UlmosColors::textDim); });

    processor.undoController.performCoalescedEdit({ { "width", 150.0f } }, Dorveko::UndoCoalesceKind::DirectSet,
                                                  "width", "Width Edit", -1);
    // The header learns of the edit through the message loop, and the icon is repainted later
    // still, so the two are awaited in turn.
    runMessagesUntil([&] { return header().undoAvailable; });
    ASSERT_TRUE(header().undoAvailable);
    runMessagesUntil([&] { return near(available = x.brightestOnScreen(undoArea), Dorveko::UlmosColors::textMuted); });
    EXPECT_TRUE(near(available, Dorveko::UlmosColors::textMuted)) << available.toString();
    EXPECT_TRUE(near(unavailable, Dorveko::UlmosColors::textDim)) << unavailable.toString();
    EXPECT_GT(available.getBlue() - unavailable.getBlue(), 40) << available.toString() << " " << unavailable.toString();
}

TEST_F(EditorWindow, ConfirmDialogAnswersThroughTheContinuation)
{
    ASSERT_TRUE(processor.presetManager.saveUserPreset("Doomed", false, "User", {}).succeeded);
    header().triggerDeleteUserPresetWorkflow("Doomed");
    runMessagesUntil([&] { return shownAlert() != nullptr; });

    auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    // A safe pointer turns null when the dialog is deleted, which is how the waits below notice
    // that it has finished.
    juce::Component::SafePointer<juce::AlertWindow> alert(dynamic_cast<juce::AlertWindow*>(modal));
    ASSERT_NE(alert.getComponent(), nullptr);
    EXPECT_EQ(alert->getName(), "Delete User Preset");
    saveSnapshot("confirm_delete");

    alert->exitModalState(0);                                          // Cancel
    runMessagesUntil([&] { return alert.getComponent() == nullptr; }); // deleted once its call-back has run
    EXPECT_EQ(processor.presetManager.listUserPresetNames().size(), 1u);

    header().triggerDeleteUserPresetWorkflow("Doomed");
    runMessagesUntil([&] { return shownAlert() != nullptr; });
    // The first dialog is gone by now, so the pointer is aimed at the second one.
    alert = dynamic_cast<juce::AlertWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
    ASSERT_NE(alert.getComponent(), nullptr);
    alert->exitModalState(1); // Confirm
    runMessagesUntil([&] { return processor.presetManager.listUserPresetNames().empty(); });
    EXPECT_TRUE(processor.presetManager.listUserPresetNames().empty());
}

TEST_F(EditorWindow, ConfirmAfterTheEditorIsGoneDoesNothing)
{
    ASSERT_TRUE(processor.presetManager.saveUserPreset("Survivor", false, "User", {}).succeeded);
    header().triggerDeleteUserPresetWorkflow("Survivor");
    runMessagesUntil([&] { return shownAlert() != nullptr; });
    juce::Component::SafePointer<juce::Component> alert(
        juce::ModalComponentManager::getInstance()->getModalComponent(0));
    ASSERT_NE(alert.getComponent(), nullptr);

    closeEditor();
    // Unlike the name prompt, this dialog outlives the editor, so its answer arrives when the
    // header that asked is already deleted. The preset must then still be there.
    ASSERT_NE(alert.getComponent(), nullptr);
    alert->exitModalState(1);
    runMessagesUntil([&] { return alert.getComponent() == nullptr; }); // deleted once its call-back has run
    EXPECT_EQ(processor.presetManager.listUserPresetNames().size(), 1u);
}

TEST_F(EditorWindow, MenusOpenInsideTheEditorAndCloseWithoutAction)
{
    auto& h = header();
    const auto layout = h.computeOpticalLayout();
    const std::pair<juce::Point<float>, const char*> anchors[] = {
        { layout.presetPillCentre, "menu_preset" },
        { layout.snapshotBCentre, "menu_ab" },
        { layout.optionsCentre, "menu_options" },
    };

    for (const auto& [point, name] : anchors)
    {
        rightClick(h, point);
        // The flag is set as soon as the click is handled, before the menu is on the screen.
        EXPECT_TRUE(h.menuOpen) << name;
        runMessagesUntil([] { return shownModal() != nullptr; });
        // Returns true only if a menu was open, so this also proves that the click opened one.
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << name;
        // The flag is cleared once the menu's result has come back through the message loop; the
        // next menu has to wait for that.
        runMessagesUntil([&] { return ! h.menuOpen; });
        EXPECT_FALSE(h.menuOpen) << name;
    }
    EXPECT_EQ(processor.presetManager.activeMetadata.name, "Default");
}

TEST_F(EditorWindow, OptionsMenuScreenshot)
{
    ulmosEditor().setSize(1600, 900);
    runMessagesUntil([&] { return window->getPeer()->getBounds().getWidth() == 1600; });
    auto& h = header();
    h.openOptionsMenu();
    runMessagesUntil([] { return shownModal() != nullptr; });
    // The picture covers the editor and its child components, so the menu appears in it only
    // because it opens inside the editor.
    saveSnapshot("menu_options_open");
    juce::PopupMenu::dismissAllActiveMenus();
    runMessagesUntil([&] { return ! h.menuOpen; });

    h.openPresetMenu();
    runMessagesUntil([] { return shownModal() != nullptr; });
    saveSnapshot("menu_preset_open");
    juce::PopupMenu::dismissAllActiveMenus();
    // Waits for the flag so that the test does not end with a menu still closing.
    runMessagesUntil([&] { return ! h.menuOpen; });
    EXPECT_FALSE(h.menuOpen);
}

TEST_F(EditorWindow, WindowSizeItemResizesTheEditor)
{
    header().handleOptionsMenuResult(32);
    // The new size and the width remembered by the processor are awaited together, so the checks
    // below see both settled.
    runMessagesUntil([&] { return editor->getWidth() == 1280 && processor.lastEditorWidth == 1280; });
    EXPECT_EQ(editor->getWidth(), 1280);
    EXPECT_EQ(editor->getHeight(), 720);
    EXPECT_EQ(processor.lastEditorWidth, 1280);
    // The menu is built afresh, and the item just chosen must now carry the tick.
    EXPECT_TRUE(findItem(menuItems(header().buildOptionsMenu()), 32)->ticked);
}
} // namespace

int main(int argc, char** argv)
{
    // Has to come before any other Xlib call in the process, including those JUCE makes.
    XInitThreads();
    XSetErrorHandler(ignoreXErrors);
    ::testing::InitGoogleTest(&argc, argv);
    // Has to live until all tests have run, as it keeps JUCE's message manager and GUI set up.
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    return result;
}
