// The CLAP module's editor embedded the way a Windows host embeds it: the host
// makes its own top-level window, asks for the "win32" API, hands over its
// HWND and runs its own message loop. Run under Wine on an X display
// (under_xvfb_wine.sh); with ULMOS_SCREENSHOT_DIR set, the editor is also
// saved as a BMP there.

#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace ClapTest;

namespace
{

// Loads the module on the first call and keeps it until the process ends, so the tests of one run
// share a single loaded module while each makes its own plugin instance from it.
Module& module()
{
    static Module loaded (ULMOS_CLAP_PATH);
    return loaded;
}

// The initialiser of the static runs once, so the class is registered a single time however many
// fixtures ask for its name. The returned pointer refers to a string literal and stays valid after
// windowClass has gone.
const char* hostWindowClass()
{
    static const char* name = []
    {
        WNDCLASSA windowClass {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA (nullptr);
        // The fill has to stay pure black: Screenshot::blackPixels takes black pixels for places
        // the editor left uncovered.
        windowClass.hbrBackground = (HBRUSH) GetStockObject (BLACK_BRUSH);
        windowClass.lpszClassName = "ULMOSTestHostWindow";
        RegisterClassA (&windowClass);
        return windowClass.lpszClassName;
    }();
    return name;
}

// EnumChildWindows also walks into children of children, so the list holds every descendant.
// Callers that want direct children filter it by GetParent, as editorWindows does.
std::vector<HWND> childWindowsOf (HWND parent)
{
    std::vector<HWND> children;
    EnumChildWindows (
        parent,
        [] (HWND child, LPARAM list)
        {
            // The vector travels through the callback's LPARAM, which lets the lambda stay
            // captureless and convert to a plain function pointer. Returning TRUE keeps the
            // enumeration going.
            reinterpret_cast<std::vector<HWND>*> (list)->push_back (child);
            return TRUE;
        },
        reinterpret_cast<LPARAM> (&children));
    return children;
}

struct Size
{
    uint32_t width, height;
    bool operator== (const Size& other) const { return width == other.width && height == other.height; }
};

// GoogleTest picks this up when a comparison fails and prints, say, 800x450 instead of the raw
// bytes of the struct.
std::ostream& operator<< (std::ostream& out, const Size& size)
{
    return out << size.width << "x" << size.height;
}

// Pixels of a window as they are on the screen, 32-bit BGRA rows top-down.
struct Screenshot
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    // Reads from the screen rather than from the window, so the result holds what is visible
    // there, child windows and anything lying on top included. The window must be shown and its
    // messages pumped beforehand, or the picture is of an unpainted state.
    static Screenshot of (HWND window)
    {
        RECT client {};
        GetClientRect (window, &client);
        // The client area's corner is turned into screen coordinates because the source of the
        // BitBlt below is the whole screen's DC.
        POINT origin { 0, 0 };
        ClientToScreen (window, &origin);

        Screenshot shot;
        shot.width = client.right;
        shot.height = client.bottom;
        // GetDIBits writes straight into this buffer, so it must have its full size first. At 32
        // bits a pixel, rows need no padding and width times height elements are exact.
        shot.pixels.resize ((std::size_t) shot.width * (std::size_t) shot.height);

        HDC screen = GetDC (nullptr);
        HDC memory = CreateCompatibleDC (screen);
        // Made compatible with the screen, not with the memory DC: a new memory DC holds a
        // monochrome bitmap, and one compatible with it would lose the colours.
        HBITMAP bitmap = CreateCompatibleBitmap (screen, shot.width, shot.height);
        auto* previous = SelectObject (memory, bitmap);
        BitBlt (memory, 0, 0, shot.width, shot.height, screen, origin.x, origin.y, SRCCOPY);
        // GetDIBits requires that the bitmap is not selected into a DC, so the old one goes back
        // before the pixels are read.
        SelectObject (memory, previous);

        BITMAPINFO info {};
        info.bmiHeader = bitmapHeader (shot.width, shot.height);
        GetDIBits (memory, bitmap, 0, (UINT) shot.height, shot.pixels.data(), &info, DIB_RGB_COLORS);

        DeleteObject (bitmap);
        DeleteDC (memory);
        ReleaseDC (nullptr, screen);
        return shot;
    }

    // Describes the pixel layout both for GetDIBits and for the saved file, so the buffer can be
    // written out unchanged. The negative height means that the top row comes first.
    static BITMAPINFOHEADER bitmapHeader (int width, int height)
    {
        BITMAPINFOHEADER header {};
        header.biSize = sizeof (header);
        header.biWidth = width;
        header.biHeight = -height;
        header.biPlanes = 1;
        header.biBitCount = 32;
        header.biCompression = BI_RGB;
        return header;
    }

    // Compares whole 32-bit values. A window with nothing but a plain fill gives 1, which is why
    // the tests ask for more than 50.
    std::size_t distinctColours() const
    {
        return std::set<uint32_t> (pixels.begin(), pixels.end()).size();
    }

    // Pixels of the window's own black fill, which the editor is to cover.
    std::size_t blackPixels() const
    {
        // The mask drops the top byte, which is no part of the colour: 0xff000000 and 0x00000000
        // both count as black.
        return (std::size_t) std::count_if (pixels.begin(), pixels.end(), [] (uint32_t p) { return (p & 0xffffff) == 0; });
    }

    // Writes file header, info header and pixels one after the other. For 800x450 the pixels take
    // 1,440,000 bytes and start at offset 14 + 40 = 54, which makes a file of 1,440,054 bytes. If
    // the file can't be opened, nothing is written and the test carries on.
    void saveAsBmp (const std::string& path) const
    {
        const auto header = bitmapHeader (width, height);
        const auto dataSize = (DWORD) (pixels.size() * sizeof (uint32_t));
        BITMAPFILEHEADER file {};
        // The letters "BM" in little-endian order, which mark a BMP file.
        file.bfType = 0x4d42;
        file.bfOffBits = sizeof (file) + sizeof (header);
        file.bfSize = file.bfOffBits + dataSize;

        if (auto* out = std::fopen (path.c_str(), "wb"))
        {
            std::fwrite (&file, sizeof (file), 1, out);
            std::fwrite (&header, sizeof (header), 1, out);
            std::fwrite (pixels.data(), 1, dataSize, out);
            std::fclose (out);
        }
    }
};

// Set for the run on a display at 150 % (Wine at 144 dpi).
bool scaledDisplayRun()
{
    // Only the presence of the variable counts, so setting it to 0 turns the scaled run on as
    // well.
    return std::getenv ("ULMOS_SCALED_DISPLAY") != nullptr;
}

// A mouse event as the user's mouse makes it, at a point on the screen.
void sendMouse (POINT screenPoint, DWORD flags)
{
    // Absolute coordinates run from 0 to 65535 across the primary screen, whatever its resolution.
    // Dividing by the size less one puts the last pixel at the end of the range: on a screen 1920
    // wide, x = 1919 becomes 65535 and x = 960 becomes 32785. The move flags are always added, so
    // flags of 0 give a plain move and a button event carries its own position. The messages
    // arrive only once the caller pumps.
    INPUT input {};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv (screenPoint.x, 65535, GetSystemMetrics (SM_CXSCREEN) - 1);
    input.mi.dy = MulDiv (screenPoint.y, 65535, GetSystemMetrics (SM_CYSCREEN) - 1);
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput (1, &input, sizeof (input));
}

// Gives each test a fresh host window and an initialised plugin with its gui extension, but no
// editor yet. A test calls createEditor, then set_scale if it wants a scale from the start, then
// embedAndShow, and looks up the window with editorWindow after that.
class ClapWin32Gui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The window is created visible because IsWindowVisible also looks at the parents: an
        // editor inside a hidden host window would count as hidden.
        hostWindow = CreateWindowExA (0, hostWindowClass(), "ULMOS test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                      0, 0, 1800, 1000, nullptr, nullptr, GetModuleHandleA (nullptr), nullptr);
        ASSERT_NE (hostWindow, nullptr);

        const auto* factory = module().factory;
        plugin = factory->create_plugin (factory, &host.host, factory->get_plugin_descriptor (factory, 0)->id);
        ASSERT_NE (plugin, nullptr);
        // CLAP allows extensions to be queried only after init, so this comes before the gui
        // lookup.
        ASSERT_TRUE (plugin->init (plugin));
        gui = extension<clap_plugin_gui> (plugin, CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);
        pumpMessages (100);
    }

    // Also runs when an assertion in SetUp failed, hence the null check. Several tests end with
    // the editor still embedded, so the plugin is destroyed while its parent window exists, and
    // messages left over are handled before that window goes.
    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->destroy (plugin);

        pumpMessages (50);
        DestroyWindow (hostWindow);
    }

    // The host's message loop, for the given time.
    static void pumpMessages (int milliseconds)
    {
        // The loop body runs at least once, even for a time of 0. The call may last somewhat
        // longer than asked, as the time is checked only after the queue is empty and the sleep is
        // over.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

        do
        {
            MSG message;
            // The null window handle takes messages for all windows of this thread, the editor's
            // as well as the host's.
            while (PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
            {
                TranslateMessage (&message);
                DispatchMessageA (&message);
            }

            Sleep (10);
        } while (std::chrono::steady_clock::now() < end);
    }

    // A failed ASSERT here leaves only this helper, not the test that called it. The same goes for
    // embedAndShow, which is why tests check the editor's handle before they use it.
    void createEditor()
    {
        ASSERT_TRUE (gui->is_api_supported (plugin, CLAP_WINDOW_API_WIN32, false));
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_WIN32, false));
    }

    // The parent has to be set before show, as the editor has no window until then. The long pump
    // leaves time for the first painting, on which the screenshots depend.
    void embedAndShow()
    {
        clap_window window {};
        window.api = CLAP_WINDOW_API_WIN32;
        window.win32 = hostWindow;
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));
        pumpMessages (500);
    }

    // Uses EXPECT because ASSERT can't be used in a function that returns a value. If the call
    // fails without writing a size, the result is 0x0.
    Size reportedSize() const
    {
        Size size { 0, 0 };
        EXPECT_TRUE (gui->get_size (plugin, &size.width, &size.height));
        return size;
    }

    // The host window's direct children: the editor's window when embedded.
    std::vector<HWND> editorWindows() const
    {
        std::vector<HWND> direct;
        for (auto* child : childWindowsOf (hostWindow))
            if (GetParent (child) == hostWindow)
                direct.push_back (child);
        return direct;
    }

    // Returns null when there is no child window, so callers assert on the result. With more than
    // one, the expectation fails but the first is still returned.
    HWND editorWindow() const
    {
        const auto windows = editorWindows();
        EXPECT_EQ (windows.size(), 1u) << "one editor window inside the host's window";
        return windows.empty() ? nullptr : windows.front();
    }

    // A client rectangle starts at 0,0, so its right and bottom are the width and height.
    static Size clientSize (HWND window)
    {
        RECT client {};
        GetClientRect (window, &client);
        return { (uint32_t) client.right, (uint32_t) client.bottom };
    }

    // Does nothing unless the variable is set. The folder must exist already, since opening a file
    // doesn't create it.
    void saveScreenshot (const Screenshot& shot, const std::string& name) const
    {
        if (const auto* folder = std::getenv ("ULMOS_SCREENSHOT_DIR"))
            shot.saveAsBmp (std::string (folder) + "/" + name + ".bmp");
    }

    // The plugin is given a pointer into this object at creation, so it must outlive the plugin.
    // TearDown destroys the plugin before the fixture's members go.
    Host host;
    HWND hostWindow = nullptr;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
};

} // namespace

TEST_F (ClapWin32Gui, OffersTheWin32ApiEmbeddedOnly)
{
    EXPECT_TRUE (gui->is_api_supported (plugin, CLAP_WINDOW_API_WIN32, false));
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_WIN32, true)) << "no floating window";
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->create (plugin, CLAP_WINDOW_API_X11, false));

    // Both start with the opposite of the expected answer, so a call that returns true without
    // filling them in fails the checks below.
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (plugin, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_WIN32);
    EXPECT_FALSE (floating);
}

TEST_F (ClapWin32Gui, EditorIsAVisibleChildOfTheHostWindowUntilDestroyed)
{
    createEditor();
    EXPECT_EQ (reportedSize(), (Size { 800, 450 })) << "a new processor's editor opens at the smallest size";
    EXPECT_TRUE (gui->can_resize (plugin));
    clap_gui_resize_hints hints {};
    ASSERT_TRUE (gui->get_resize_hints (plugin, &hints));
    EXPECT_TRUE (hints.can_resize_horizontally && hints.can_resize_vertically && hints.preserve_aspect_ratio);
    // The cast keeps this from being an integer division, which would turn 16 / 9 into 1.
    EXPECT_NEAR ((double) hints.aspect_ratio_width / hints.aspect_ratio_height, 16.0 / 9.0, 1e-4);
    EXPECT_TRUE (editorWindows().empty()) << "no window before set_parent";

    embedAndShow();
    auto* editor = editorWindow();
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (IsWindowVisible (editor));
    EXPECT_TRUE (GetWindowLongPtrA (editor, GWL_STYLE) & WS_CHILD);
    EXPECT_EQ (clientSize (editor), (Size { 800, 450 }));

    const auto shot = Screenshot::of (editor);
    saveScreenshot (shot, "clap-editor-800x450");
    EXPECT_GT (shot.distinctColours(), 50u) << "the editor has drawn its controls and text";
    // No pixel at all may be pure black here, so a drawing that used that colour itself would fail
    // this check too.
    EXPECT_EQ (shot.blackPixels(), 0u) << "the editor covers its window";

    ASSERT_TRUE (gui->hide (plugin));
    pumpMessages (100);
    EXPECT_FALSE (IsWindowVisible (editor)) << "hidden";

    ASSERT_TRUE (gui->show (plugin));
    pumpMessages (100);
    EXPECT_TRUE (IsWindowVisible (editor)) << "shown again";

    gui->destroy (plugin);
    pumpMessages (100);
    EXPECT_FALSE (IsWindow (editor)) << "destroy removes the editor's window";
    EXPECT_TRUE (childWindowsOf (hostWindow).empty());

    // This second editor is destroyed without ever getting a parent, so create and destroy are
    // also exercised with no window in between.
    EXPECT_TRUE (gui->create (plugin, CLAP_WINDOW_API_WIN32, false)) << "a second editor after the first";
    EXPECT_EQ (reportedSize(), (Size { 800, 450 }));
    gui->destroy (plugin);
    EXPECT_TRUE (host.activeTimers.empty()) << "no host timer on Windows";
}

// A host's resize: sizes within 800x450..1600x900 at 16:9 are taken as they
// are; any other is refused, and the editor takes the nearest one it can.
TEST_F (ClapWin32Gui, HostResizesWithinTheLimitsAtSixteenToNine)
{
    struct Case
    {
        Size requested;
        bool accepted;
        Size applied;
    };

    // In the rows with the wrong proportions the expected size follows the side that asks for
    // more: 1600x450 gives 1600x900 because of its width, and 800x900 gives the same because 900
    // high needs 1600 wide. The rows run on one editor, each starting from the size the row before
    // left behind.
    const Case cases[] {
        { { 1280, 720 }, true, { 1280, 720 } },
        { { 1600, 900 }, true, { 1600, 900 } },
        { { 800, 450 }, true, { 800, 450 } },
        { { 1024, 576 }, true, { 1024, 576 } },
        { { 400, 225 }, false, { 800, 450 } },
        { { 3200, 1800 }, false, { 1600, 900 } },
        { { 100000, 100000 }, false, { 1600, 900 } },
        { { 0, 0 }, false, { 800, 450 } },
        { { 1600, 450 }, false, { 1600, 900 } },
        { { 800, 900 }, false, { 1600, 900 } },
    };

    createEditor();
    embedAndShow();
    auto* editor = editorWindow();
    ASSERT_NE (editor, nullptr);
    // Counted after embedding, so that requests made while the editor opens don't matter.
    const auto requestsBefore = host.resizeRequests;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "requested " << c.requested);
        // adjust_size overwrites its arguments, and the original request is still needed for
        // set_size below.
        auto adjusted = c.requested;
        ASSERT_TRUE (gui->adjust_size (plugin, &adjusted.width, &adjusted.height));
        EXPECT_EQ (adjusted, c.applied) << "adjust_size";

        // A refused size still changes the editor: set_size returns false, yet the checks below
        // expect the applied size in both the report and the window.
        EXPECT_EQ (gui->set_size (plugin, c.requested.width, c.requested.height), c.accepted);
        pumpMessages (50);
        EXPECT_EQ (reportedSize(), c.applied);
        EXPECT_EQ (clientSize (editor), c.applied) << "the editor's window follows";
    }

    EXPECT_EQ (host.resizeRequests, requestsBefore) << "a resize by the host is not asked back of the host";
}

// The scale a Windows host passes for the monitor: the editor is drawn larger,
// and every size the host sees is in the monitor's pixels.
TEST_F (ClapWin32Gui, HostScaleEnlargesTheEditorAndItsSizes)
{
    createEditor();
    EXPECT_FALSE (gui->set_scale (plugin, 0.5));
    // NaN has a case of its own because every ordered comparison with it is false, so a test for
    // "too small or too large" alone would let it through.
    EXPECT_FALSE (gui->set_scale (plugin, std::nan ("")));
    EXPECT_FALSE (gui->set_scale (plugin, 100.0));
    EXPECT_EQ (reportedSize(), (Size { 800, 450 })) << "refused scales change nothing";

    ASSERT_TRUE (gui->set_scale (plugin, 1.5));
    // 800 * 1.5 = 1200 and 450 * 1.5 = 675, reported before there is any window.
    EXPECT_EQ (reportedSize(), (Size { 1200, 675 }));

    embedAndShow();
    auto* editor = editorWindow();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (clientSize (editor), (Size { 1200, 675 }));
    const auto shot = Screenshot::of (editor);
    saveScreenshot (shot, "clap-editor-scale-1.5");
    EXPECT_GT (shot.distinctColours(), 50u);
    // Allows as many black pixels as one row and one column hold, 1200 + 675 = 1875 here, for
    // edges that don't fall on whole pixels at this scale.
    EXPECT_LE (shot.blackPixels(), (std::size_t) (shot.width + shot.height)) << "the editor is drawn at the scale, filling the window";

    // Far above the limit, so the answer is the limit itself: 1600 * 1.5 = 2400 by 900 * 1.5 =
    // 1350.
    Size largest { 100000, 100000 };
    ASSERT_TRUE (gui->adjust_size (plugin, &largest.width, &largest.height));
    EXPECT_EQ (largest, (Size { 2400, 1350 })) << "the limits scale with the editor";

    EXPECT_TRUE (gui->set_size (plugin, 1920, 1080));
    pumpMessages (50);
    EXPECT_EQ (clientSize (editor), (Size { 1920, 1080 }));

    // Sizes between the scaled pixels: the nearest the editor can take, and
    // that size again is taken as it is.
    for (const auto& request : { Size { 1600, 900 }, Size { 1000, 700 }, Size { 2000, 1000 } })
    {
        SCOPED_TRACE (::testing::Message() << "requested " << request);
        auto adjusted = request;
        ASSERT_TRUE (gui->adjust_size (plugin, &adjusted.width, &adjusted.height));
        // One pixel of width shifts the difference by 9 and one of height by 16, so the tolerance
        // of 24 passes 1600x901 (off by 16) but not 1600x902 (off by 32).
        EXPECT_NEAR (adjusted.width * 9.0, adjusted.height * 16.0, 16.0 * 1.5) << "16:9 within a pixel";
        // Adjusting an adjusted size must not move it again, or a host that repeats the call would
        // see the size drift.
        auto again = adjusted;
        ASSERT_TRUE (gui->adjust_size (plugin, &again.width, &again.height));
        EXPECT_EQ (again, adjusted);
        EXPECT_TRUE (gui->set_size (plugin, adjusted.width, adjusted.height));
        pumpMessages (50);
        EXPECT_EQ (clientSize (editor), adjusted);
    }

    // Only agreement between report and window is checked, not a particular size, since the editor
    // was resized several times before.
    ASSERT_TRUE (gui->set_scale (plugin, 2.0));
    pumpMessages (50);
    EXPECT_EQ (reportedSize(), clientSize (editor)) << "a new scale while shown resizes the window";
}

// The user drags the editor's resize corner: the host is asked for the new
// size in its own pixels, and the editor's window has that size.
TEST_F (ClapWin32Gui, DraggingTheEditorsCornerAsksTheHostForTheScaledSize)
{
    createEditor();
    ASSERT_TRUE (gui->set_scale (plugin, 1.5));
    embedAndShow();
    auto* editor = editorWindow();
    ASSERT_NE (editor, nullptr);
    const auto before = clientSize (editor);
    const auto requestsBefore = host.resizeRequests;

    // Four pixels inside the bottom right of the client area, at 1196,671 for an editor of
    // 1200x675, then converted to the screen coordinates sendMouse expects.
    POINT corner { (LONG) before.width - 4, (LONG) before.height - 4 };
    ClientToScreen (editor, &corner);
    // The pointer is moved there and the messages pumped before the button goes down, so the
    // editor sees it arrive first.
    sendMouse (corner, 0);
    pumpMessages (100);
    sendMouse (corner, MOUSEEVENTF_LEFTDOWN);
    pumpMessages (100);

    // Ten steps of 30 by 17 pixels, close to 16:9, make 300 by 170 in all. Pumping between them
    // lets the editor handle the drag as separate moves.
    for (int step = 1; step <= 10; ++step)
    {
        sendMouse ({ corner.x + 30 * step, corner.y + 17 * step }, 0);
        pumpMessages (30);
    }

    sendMouse ({ corner.x + 300, corner.y + 170 }, MOUSEEVENTF_LEFTUP);
    pumpMessages (200);

    // Has to hold before requestedSize is read, which otherwise says nothing about this drag.
    ASSERT_GT (host.resizeRequests, requestsBefore) << "the drag reached the editor's corner";
    const Size requested { host.requestedSize.first, host.requestedSize.second };
    // The pointer moved 300 pixels to the right; asking for more than 200 leaves room for rounding
    // and for where the corner was gripped.
    EXPECT_GT (requested.width, before.width + 200);
    EXPECT_NEAR (requested.width * 9.0, requested.height * 16.0, 16.0 * 1.5) << "16:9 within a pixel";
    EXPECT_EQ (requested, reportedSize());
    EXPECT_EQ (clientSize (editor), requested);
}

// A host on a display at 150 %: the editor is drawn at the display's scale
// unless the host sets one of its own, which then holds.
TEST_F (ClapWin32Gui, ScaledDisplayGivesTheScaleUnlessTheHostSetsOne)
{
    if (! scaledDisplayRun())
        GTEST_SKIP() << "needs Wine at 144 dpi and ULMOS_SCALED_DISPLAY (windows_clap_gui_scaled_display)";

    // 144 dpi against the standard 96 is the factor 1.5 on which the expected sizes rest.
    ASSERT_EQ (GetDpiForWindow (hostWindow), 144u) << "the host window is on a display at 150 %";

    struct Case
    {
        double hostScale; // 0: the host sets none
        Size shown;
    };

    // The host's scale replaces the display's and is not multiplied with it: 1.5 gives 800 * 1.5 =
    // 1200 wide, not 1800, and 1.0 gives the unscaled 800x450 even on this display.
    const Case cases[] { { 0.0, { 1200, 675 } }, { 1.5, { 1200, 675 } }, { 2.0, { 1600, 900 } }, { 1.0, { 800, 450 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "host scale " << c.hostScale);
        createEditor();

        if (c.hostScale > 0.0)
            ASSERT_TRUE (gui->set_scale (plugin, c.hostScale));

        // Read before set_parent, to tell whether embedding changes the size. The branch below
        // then expects exactly one request to the host if it did and none if it didn't.
        const auto before = reportedSize();
        const auto requestsBefore = host.resizeRequests;
        embedAndShow();
        auto* editor = editorWindow();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (reportedSize(), c.shown);
        EXPECT_EQ (clientSize (editor), c.shown);

        if (before == c.shown)
        {
            EXPECT_EQ (host.resizeRequests, requestsBefore);
        }
        else
        {
            EXPECT_EQ (host.resizeRequests, requestsBefore + 1) << "the display's scale became known in set_parent";
            EXPECT_EQ (host.requestedSize, std::make_pair (c.shown.width, c.shown.height));
        }

        const auto shot = Screenshot::of (editor);
        // The scale times ten keeps a dot out of the file name: 1.5 becomes 15, and 0 stands for
        // the case without a host scale.
        saveScreenshot (shot, "clap-editor-150-percent-display-host-scale-" + std::to_string ((int) (c.hostScale * 10)));
        EXPECT_GT (shot.distinctColours(), 50u);
        EXPECT_LE (shot.blackPixels(), (std::size_t) (shot.width + shot.height)) << "the editor fills its window";

        // The next case creates its editor on the same plugin, and editorWindow expects to find
        // just one child in the host window.
        gui->destroy (plugin);
        pumpMessages (50);
    }
}

// The mouse wheel over a knob turns it while the keyboard focus is in the
// host's own window, as it is after a click anywhere in the host.
TEST_F (ClapWin32Gui, WheelOverAKnobTurnsItWhileTheHostHasTheFocus)
{
    createEditor();
    embedAndShow();
    auto* editor = editorWindow();
    ASSERT_NE (editor, nullptr);
    const auto* params = extension<clap_plugin_params> (plugin, CLAP_EXT_PARAMS);
    const auto midGain = stringHash ("mid_gain");
    double before = 0.0;
    ASSERT_TRUE (params->get_value (plugin, midGain, &before));

    SetForegroundWindow (hostWindow);
    SetFocus (hostWindow);
    pumpMessages (100);
    // The premise of the test: with the focus elsewhere, a turned knob would not show that the
    // wheel works while the host has it.
    ASSERT_EQ (GetFocus(), hostWindow);

    // The Mid gain knob's centre on the editor's 16:9 canvas.
    POINT knob { (LONG) (0.146 * 800), (LONG) (0.322 * 450) };
    // The fractions give 116,144 in the editor's client area. They are multiplied by 800 and 450,
    // so they fit only an editor at its opening size and without a scale.
    ClientToScreen (editor, &knob);
    // The wheel event below carries no position and acts where the pointer is, so the pointer has
    // to be over the knob first.
    sendMouse (knob, 0);
    pumpMessages (100);

    INPUT wheel {};
    wheel.type = INPUT_MOUSE;
    wheel.mi.dwFlags = MOUSEEVENTF_WHEEL;
    // One notch, positive for a turn away from the user.
    wheel.mi.mouseData = (DWORD) WHEEL_DELTA;
    SendInput (1, &wheel, sizeof (wheel));
    pumpMessages (300);

    double after = 0.0;
    ASSERT_TRUE (params->get_value (plugin, midGain, &after));
    // Needs a starting value below the parameter's maximum, or there would be no room to turn up.
    EXPECT_GT (after, before) << "the wheel turned the knob up";
}
