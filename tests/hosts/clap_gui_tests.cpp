// The CLAP module's editor embedded in a window of a test host on an X display
// (run under xvfb-run -a): create, set_parent, show, timer ticks, hide,
// destroy.

#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <map>

using namespace ClapTest;

namespace
{

// Xlib's default handler ends the process on an error. Windows can vanish between listing them and
// asking about them, so such errors are ignored and the calls' return values are checked instead.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// Loaded on first use and kept until the program ends, so the tests share one library.
Module& module()
{
    static Module loaded(ULMOS_CLAP_PATH);
    return loaded;
}

// One connection for the whole run, opened before the plug-in's framework
// opens its own.
Display* testDisplay()
{
    // XInitThreads has to come before other Xlib calls, and the error handler is in place before
    // the connection is opened. A failed open is remembered as null and makes SetUp fail.
    static Display* display = [] {
        XInitThreads();
        XSetErrorHandler(ignoreXErrors);
        return XOpenDisplay(nullptr);
    }();
    return display;
}

// A window without children and a failed query both give an empty list.
std::vector<Window> childrenOf(Display* display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;

    if (XQueryTree(display, window, &root, &parent, &children, &count) && children != nullptr)
    {
        // Xlib allocates the child list, so it is copied out and freed here.
        result.assign(children, children + count);
        XFree(children);
    }

    return result;
}

// Owns one host window and one plug-in instance per test. The display is fetched before the module
// is first used, and tests work through openEditor and runTimersUntil, since the editor makes
// progress on timer ticks. A fatal failure in SetUp skips the test body but not TearDown, hence
// the null checks there.
class ClapGui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = testDisplay();
        ASSERT_NE(display, nullptr) << "needs an X display (run under xvfb-run -a)";

        hostWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0);
        XMapWindow(display, hostWindow);
        // The plug-in may use its own connection, so the server must know the host window before
        // its id is passed on.
        XSync(display, False);

        const auto* factory = module().factory;
        plugin = factory->create_plugin(factory, &host.host, factory->get_plugin_descriptor(factory, 0)->id);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->init(plugin));
        gui = extension<clap_plugin_gui>(plugin, CLAP_EXT_GUI);
        params = extension<clap_plugin_params>(plugin, CLAP_EXT_PARAMS);
        ASSERT_NE(gui, nullptr);
    }

    void TearDown() override
    {
        // The plug-in goes first: destroying the host window beforehand would take an embedded
        // editor window with it. The timer check has to follow destroy, where the last timers are
        // given back.
        if (plugin != nullptr)
            plugin->destroy(plugin);

        EXPECT_TRUE(host.activeTimers.empty()) << "timers unregistered on destroy";

        if (display != nullptr)
        {
            XDestroyWindow(display, hostWindow);
            XSync(display, False);
        }
    }

    // Timer ticks, as a host's main loop gives them, until the condition
    // holds (true) or a generous time has passed (false).
    template <typename Condition>
    bool runTimersUntil(Condition&& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);

        // Tick, wait for the server to handle this connection's requests, then test. The condition
        // is thus tested at least once, and once more after the last tick before giving up. Events
        // stay in the queue, as XSync is told not to discard them.
        for (;;)
        {
            host.fireTimers(plugin);
            XSync(display, False);

            if (condition())
                return true;

            if (std::chrono::steady_clock::now() > end)
                return false;

            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Follows the CLAP order: query the API, create, get the size, set the parent, show. A failed
    // ASSERT leaves just this function, not the test, so the tests check the editor window again
    // afterwards.
    void openEditor()
    {
        ASSERT_TRUE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, true));
        EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_WAYLAND, false));
        EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_WIN32, false));
        const char* api = nullptr;
        bool floating = true;
        ASSERT_TRUE(gui->get_preferred_api(plugin, &api, &floating));
        EXPECT_STREQ(api, CLAP_WINDOW_API_X11);
        EXPECT_FALSE(floating);

        ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE(gui->set_scale(plugin, 2.0)) << "X11 sizes stay the framework's own";
        ASSERT_TRUE(gui->get_size(plugin, &width, &height));
        EXPECT_GT(width, 0u);
        EXPECT_GT(height, 0u);

        clap_window window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = hostWindow;
        ASSERT_TRUE(gui->set_parent(plugin, &window));
        ASSERT_TRUE(gui->show(plugin));
        ASSERT_TRUE(runTimersUntil([this] { return editorWindow() != 0; }))
            << "the editor's window is a visible child of the host window";
    }

    // Returns the first viewable child, or 0 if there is none. X counts a window as viewable when
    // its ancestors are mapped too, so the host window must be mapped. A hidden editor gives 0
    // even if its window still exists.
    Window editorWindow()
    {
        for (auto child : childrenOf(display, hostWindow))
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes(display, child, &attributes) && attributes.map_state == IsViewable)
                return child;
        }

        return 0;
    }

    Host host;
    Display* display = nullptr;
    Window hostWindow = 0;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_params* params = nullptr;
    uint32_t width = 0, height = 0;
};

} // namespace

TEST_F(ClapGui, EditorOpensInsideTheHostWindowAndCloses)
{
    openEditor();

    const auto child = editorWindow();
    ASSERT_NE(child, 0u) << "the editor's window is a visible child of the host window";

    XWindowAttributes attributes {};
    // The server's size for the window must match what get_size announced before it was embedded.
    XGetWindowAttributes(display, child, &attributes);
    EXPECT_EQ((uint32_t) attributes.width, width);
    EXPECT_EQ((uint32_t) attributes.height, height);

    // Counts the distinct colours on a grid of every third pixel. The image is taken from the host
    // window, which shows its child's contents, so the editor must fit into the 800 by 600 window.
    // A failed capture counts as 0 colours and is tried again on the next tick.
    const auto coloursDrawn = [this] {
        XImage* image = XGetImage(display, hostWindow, 0, 0, width, height, AllPlanes, ZPixmap);
        std::map<unsigned long, int> colours;
        for (uint32_t y = 0; image != nullptr && y < height; y += 3)
            for (uint32_t x = 0; x < width; x += 3)
                ++colours[XGetPixel(image, (int) x, (int) y)];
        if (image != nullptr)
            XDestroyImage(image);
        return colours.size();
    };
    // A blank or two-coloured area does not count as drawn.
    EXPECT_TRUE(runTimersUntil([&] { return coloursDrawn() > 2; })) << "the editor has drawn";

    ASSERT_TRUE(gui->hide(plugin));
    EXPECT_TRUE(runTimersUntil([this] { return editorWindow() == 0; })) << "hidden";

    ASSERT_TRUE(gui->show(plugin));
    EXPECT_TRUE(runTimersUntil([this] { return editorWindow() != 0; })) << "shown again";

    gui->destroy(plugin);
    // Stricter than the check after hide: here the window must be gone, not just unmapped.
    EXPECT_TRUE(runTimersUntil([this] { return childrenOf(display, hostWindow).empty(); }))
        << "destroy removes the editor's window";

    EXPECT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false)) << "a second editor after the first";
    gui->destroy(plugin);
}

// A click on the editor's power button, made through the X server as a user's
// mouse makes it, reaches the host as a gesture around the new bypass value.
TEST_F(ClapGui, AClickInTheEditorReachesTheHostAsAGesture)
{
    openEditor();
    const auto child = editorWindow();
    ASSERT_NE(child, 0u);

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Faked input needs the server's XTEST extension.
    ASSERT_TRUE(XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor));

    // The power button sits at the right end of the header, on the editor's 16:9 canvas.
    int x = 0, y = 0;
    Window unused = 0;
    // XTest moves the pointer in root coordinates, so the point inside the editor is converted
    // first. An editor of 640 by 360 would be clicked at x = 606 and y = 21, counted from its top
    // left corner.
    XTranslateCoordinates(display, child, DefaultRootWindow(display), (int) (0.947 * width), (int) (0.061 * height), &x,
                          &y, &unused);
    // A screen number of -1 means the screen the pointer is on. The motion comes first so that the
    // press lands on the button.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);

    const auto bypass = stringHash("bypass");
    double value = -1.0;
    // The lambda writes to the outer value, so the next check sees the last reading. The ticks let
    // the editor handle the click.
    EXPECT_TRUE(runTimersUntil([&] { return params->get_value(plugin, bypass, &value) && value == 1.0; }));
    EXPECT_EQ(value, 1.0) << "the click switched bypass on";

    InputEvents none;
    OutputEvents out;
    // With no input events, flush just gives the plug-in a chance to push its pending output
    // events, so the gesture arrives without any processing.
    params->flush(plugin, &none.list, &out.list);

    std::vector<uint16_t> types;
    // Other event types are left out, so just the order of gesture begin, value and gesture end is
    // compared.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i].type == CLAP_EVENT_PARAM_GESTURE_BEGIN || out[i].type == CLAP_EVENT_PARAM_GESTURE_END
            || out[i].type == CLAP_EVENT_PARAM_VALUE)
            types.push_back(out[i].type);

    const std::vector<uint16_t> expected { CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_VALUE,
                                           CLAP_EVENT_PARAM_GESTURE_END };
    EXPECT_EQ(types, expected);

    // The editor is closed before TearDown destroys the window it sits in.
    gui->destroy(plugin);
    EXPECT_TRUE(runTimersUntil([this] { return childrenOf(display, hostWindow).empty(); }));
}
