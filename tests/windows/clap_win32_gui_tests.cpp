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

Module& module()
{
    static Module loaded(ULMOS_CLAP_PATH);
    return loaded;
}

const char* hostWindowClass()
{
    static const char* name = [] {
        WNDCLASSA windowClass {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.hbrBackground = (HBRUSH) GetStockObject(BLACK_BRUSH);
        windowClass.lpszClassName = "ULMOSTestHostWindow";
        RegisterClassA(&windowClass);
        return windowClass.lpszClassName;
    }();
    return name;
}

std::vector<HWND> childWindowsOf(HWND parent)
{
    std::vector<HWND> children;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}

struct Size
{
    uint32_t width, height;
    bool operator==(const Size& other) const { return width == other.width && height == other.height; }
};

std::ostream& operator<<(std::ostream& out, const Size& size) { return out << size.width << "x" << size.height; }

// Pixels of a window as they are on the screen, 32-bit BGRA rows top-down.
struct Screenshot
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    static Screenshot of(HWND window)
    {
        RECT client {};
        GetClientRect(window, &client);
        POINT origin { 0, 0 };
        ClientToScreen(window, &origin);

        Screenshot shot;
        shot.width = client.right;
        shot.height = client.bottom;
        shot.pixels.resize((std::size_t) shot.width * (std::size_t) shot.height);

        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, shot.width, shot.height);
        auto* previous = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, shot.width, shot.height, screen, origin.x, origin.y, SRCCOPY);
        SelectObject(memory, previous);

        BITMAPINFO info {};
        info.bmiHeader = bitmapHeader(shot.width, shot.height);
        GetDIBits(memory, bitmap, 0, (UINT) shot.height, shot.pixels.data(), &info, DIB_RGB_COLORS);

        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        return shot;
    }

    static BITMAPINFOHEADER bitmapHeader(int width, int height)
    {
        BITMAPINFOHEADER header {};
        header.biSize = sizeof(header);
        header.biWidth = width;
        header.biHeight = -height;
        header.biPlanes = 1;
        header.biBitCount = 32;
        header.biCompression = BI_RGB;
        return header;
    }

    // The pixels of a square around a point given as fractions of the width and height.
    std::vector<uint32_t> around(double x, double y, int halfSide) const
    {
        const int cx = (int) (x * width), cy = (int) (y * height);
        std::vector<uint32_t> part;

        for (int row = std::max(cy - halfSide, 0); row < std::min(cy + halfSide, height); ++row)
            for (int column = std::max(cx - halfSide, 0); column < std::min(cx + halfSide, width); ++column)
                part.push_back(pixels[(std::size_t) row * (std::size_t) width + (std::size_t) column]);

        return part;
    }

    std::size_t distinctColours() const { return std::set<uint32_t>(pixels.begin(), pixels.end()).size(); }

    // Pixels of the window's own black fill, which the editor is to cover.
    std::size_t blackPixels() const
    {
        return (std::size_t) std::count_if(pixels.begin(), pixels.end(),
                                           [](uint32_t p) { return (p & 0xffffff) == 0; });
    }

    void saveAsBmp(const std::string& path) const
    {
        const auto header = bitmapHeader(width, height);
        const auto dataSize = (DWORD) (pixels.size() * sizeof(uint32_t));
        BITMAPFILEHEADER file {};
        file.bfType = 0x4d42;
        file.bfOffBits = sizeof(file) + sizeof(header);
        file.bfSize = file.bfOffBits + dataSize;

        if (auto* out = std::fopen(path.c_str(), "wb"))
        {
            std::fwrite(&file, sizeof(file), 1, out);
            std::fwrite(&header, sizeof(header), 1, out);
            std::fwrite(pixels.data(), 1, dataSize, out);
            std::fclose(out);
        }
    }
};

// The same picture up to the software renderer's rounding: a pixel may differ by
// one step where a repaint's area ends, or where a value has made a round trip.
bool samePicture(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    const auto channelsClose = [](uint32_t p, uint32_t q) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs((int) ((p >> shift) & 0xff) - (int) ((q >> shift) & 0xff)) > 1)
                return false;
        return true;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), channelsClose);
}

// The Mid gain knob's centre on the editor's 16:9 canvas, as fractions of its size.
constexpr double midGainKnobX = 0.146, midGainKnobY = 0.322;

// Set for the run on a display at 150 % (Wine at 144 dpi).
bool scaledDisplayRun() { return std::getenv("ULMOS_SCALED_DISPLAY") != nullptr; }

// A mouse event as the user's mouse makes it, at a point on the screen.
void sendMouse(POINT screenPoint, DWORD flags)
{
    INPUT input {};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(screenPoint.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = MulDiv(screenPoint.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof(input));
}

class ClapWin32Gui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hostWindow = CreateWindowExA(0, hostWindowClass(), "ULMOS test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                     1800, 1000, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(hostWindow, nullptr);

        const auto* factory = module().factory;
        plugin = factory->create_plugin(factory, &host.host, factory->get_plugin_descriptor(factory, 0)->id);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->init(plugin));
        gui = extension<clap_plugin_gui>(plugin, CLAP_EXT_GUI);
        ASSERT_NE(gui, nullptr);
        dispatchPendingMessages();
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->destroy(plugin);

        dispatchPendingMessages();
        DestroyWindow(hostWindow);
    }

    static void dispatchPendingMessages()
    {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }

    // The host's message loop until the condition holds, for at most ten seconds;
    // returns whether it held.
    template <typename Condition>
    static bool pumpUntil(Condition&& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);

        for (;;)
        {
            dispatchPendingMessages();

            if (condition())
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;

            Sleep(10);
        }
    }

    // The mouse, moved by the user, has reached the point and its messages are handled.
    static void pumpUntilTheCursorIsAt(POINT screenPoint)
    {
        EXPECT_TRUE(pumpUntil([&] {
            POINT cursor {};
            GetCursorPos(&cursor);
            return cursor.x == screenPoint.x && cursor.y == screenPoint.y;
        })) << "the cursor reached "
            << screenPoint.x << "," << screenPoint.y;
        dispatchPendingMessages();
    }

    void createEditor()
    {
        ASSERT_TRUE(gui->is_api_supported(plugin, CLAP_WINDOW_API_WIN32, false));
        ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_WIN32, false));
    }

    void embedAndShow()
    {
        clap_window window {};
        window.api = CLAP_WINDOW_API_WIN32;
        window.win32 = hostWindow;
        ASSERT_TRUE(gui->set_parent(plugin, &window));
        ASSERT_TRUE(gui->show(plugin));
        ASSERT_TRUE(pumpUntil([this] {
            const auto windows = editorWindows();
            return windows.size() == 1 && IsWindowVisible(windows.front())
                   && Screenshot::of(windows.front()).distinctColours() > 50;
        })) << "the editor's window shows its first frame";
    }

    // Away from the host's window, so that nothing in the editor is hovered.
    static void parkTheMouse()
    {
        const POINT away { GetSystemMetrics(SM_CXSCREEN) - 10, GetSystemMetrics(SM_CYSCREEN) - 10 };
        sendMouse(away, 0);
        pumpUntilTheCursorIsAt(away);
    }

    double parameterValue(clap_id id) const
    {
        double value = 0.0;
        EXPECT_TRUE(extension<clap_plugin_params>(plugin, CLAP_EXT_PARAMS)->get_value(plugin, id, &value));
        return value;
    }

    Size reportedSize() const
    {
        Size size { 0, 0 };
        EXPECT_TRUE(gui->get_size(plugin, &size.width, &size.height));
        return size;
    }

    // The host window's direct children: the editor's window when embedded.
    std::vector<HWND> editorWindows() const
    {
        std::vector<HWND> direct;
        for (auto* child : childWindowsOf(hostWindow))
            if (GetParent(child) == hostWindow)
                direct.push_back(child);
        return direct;
    }

    HWND editorWindow() const
    {
        const auto windows = editorWindows();
        EXPECT_EQ(windows.size(), 1u) << "one editor window inside the host's window";
        return windows.empty() ? nullptr : windows.front();
    }

    static Size clientSize(HWND window)
    {
        RECT client {};
        GetClientRect(window, &client);
        return { (uint32_t) client.right, (uint32_t) client.bottom };
    }

    void saveScreenshot(const Screenshot& shot, const std::string& name) const
    {
        if (const auto* folder = std::getenv("ULMOS_SCREENSHOT_DIR"))
            shot.saveAsBmp(std::string(folder) + "/" + name + ".bmp");
    }

    // The plugin is given a pointer into this object at creation, so it must outlive the plugin.
    // TearDown destroys the plugin before the fixture's members go.
    Host host;
    HWND hostWindow = nullptr;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
};

} // namespace

TEST_F(ClapWin32Gui, OffersTheWin32ApiEmbeddedOnly)
{
    EXPECT_TRUE(gui->is_api_supported(plugin, CLAP_WINDOW_API_WIN32, false));
    EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_WIN32, true)) << "no floating window";
    EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(gui->create(plugin, CLAP_WINDOW_API_X11, false));

    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(plugin, &api, &floating));
    EXPECT_STREQ(api, CLAP_WINDOW_API_WIN32);
    EXPECT_FALSE(floating);
}

TEST_F(ClapWin32Gui, EditorIsAVisibleChildOfTheHostWindowUntilDestroyed)
{
    createEditor();
    EXPECT_EQ(reportedSize(), (Size { 800, 450 })) << "a new processor's editor opens at the smallest size";
    EXPECT_TRUE(gui->can_resize(plugin));
    clap_gui_resize_hints hints {};
    ASSERT_TRUE(gui->get_resize_hints(plugin, &hints));
    EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically && hints.preserve_aspect_ratio);
    EXPECT_NEAR((double) hints.aspect_ratio_width / hints.aspect_ratio_height, 16.0 / 9.0, 1e-4);
    EXPECT_TRUE(editorWindows().empty()) << "no window before set_parent";

    embedAndShow();
    auto* editor = editorWindow();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(IsWindowVisible(editor));
    EXPECT_TRUE(GetWindowLongPtrA(editor, GWL_STYLE) & WS_CHILD);
    EXPECT_EQ(clientSize(editor), (Size { 800, 450 }));

    const auto shot = Screenshot::of(editor);
    saveScreenshot(shot, "clap-editor-800x450");
    EXPECT_GT(shot.distinctColours(), 50u) << "the editor has drawn its controls and text";
    EXPECT_EQ(shot.blackPixels(), 0u) << "the editor covers its window";

    ASSERT_TRUE(gui->hide(plugin));
    EXPECT_TRUE(pumpUntil([&] { return ! IsWindowVisible(editor); })) << "hidden";

    ASSERT_TRUE(gui->show(plugin));
    EXPECT_TRUE(pumpUntil([&] { return IsWindowVisible(editor); })) << "shown again";

    gui->destroy(plugin);
    EXPECT_TRUE(pumpUntil([&] { return ! IsWindow(editor); })) << "destroy removes the editor's window";
    EXPECT_TRUE(childWindowsOf(hostWindow).empty());

    EXPECT_TRUE(gui->create(plugin, CLAP_WINDOW_API_WIN32, false)) << "a second editor after the first";
    EXPECT_EQ(reportedSize(), (Size { 800, 450 }));
    gui->destroy(plugin);
    EXPECT_TRUE(host.activeTimers.empty()) << "no host timer on Windows";
}

// A host's resize: sizes within 800x450..1600x900 at 16:9 are taken as they
// are; any other is refused, and the editor takes the nearest one it can.
TEST_F(ClapWin32Gui, HostResizesWithinTheLimitsAtSixteenToNine)
{
    struct Case
    {
        Size requested;
        bool accepted;
        Size applied;
    };

    const Case cases[] {
        { { 1280, 720 }, true, { 1280, 720 } },       { { 1600, 900 }, true, { 1600, 900 } },
        { { 800, 450 }, true, { 800, 450 } },         { { 1024, 576 }, true, { 1024, 576 } },
        { { 400, 225 }, false, { 800, 450 } },        { { 3200, 1800 }, false, { 1600, 900 } },
        { { 100000, 100000 }, false, { 1600, 900 } }, { { 0, 0 }, false, { 800, 450 } },
        { { 1600, 450 }, false, { 1600, 900 } },      { { 800, 900 }, false, { 1600, 900 } },
    };

    createEditor();
    embedAndShow();
    auto* editor = editorWindow();
    ASSERT_NE(editor, nullptr);
    const auto requestsBefore = host.resizeRequests;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "requested " << c.requested);
        auto adjusted = c.requested;
        ASSERT_TRUE(gui->adjust_size(plugin, &adjusted.width, &adjusted.height));
        EXPECT_EQ(adjusted, c.applied) << "adjust_size";

        EXPECT_EQ(gui->set_size(plugin, c.requested.width, c.requested.height), c.accepted);
        pumpUntil([&] { return clientSize(editor) == c.applied; });
        EXPECT_EQ(reportedSize(), c.applied);
        EXPECT_EQ(clientSize(editor), c.applied) << "the editor's window follows";
    }

    EXPECT_EQ(host.resizeRequests, requestsBefore) << "a resize by the host is not asked back of the host";
}

// The scale a Windows host passes for the monitor: the editor is drawn larger,
// and every size the host sees is in the monitor's pixels.
TEST_F(ClapWin32Gui, HostScaleEnlargesTheEditorAndItsSizes)
{
    createEditor();
    EXPECT_FALSE(gui->set_scale(plugin, 0.5));
    EXPECT_FALSE(gui->set_scale(plugin, std::nan("")));
    EXPECT_FALSE(gui->set_scale(plugin, 100.0));
    EXPECT_EQ(reportedSize(), (Size { 800, 450 })) << "refused scales change nothing";

    ASSERT_TRUE(gui->set_scale(plugin, 1.5));
    EXPECT_EQ(reportedSize(), (Size { 1200, 675 }));

    embedAndShow();
    auto* editor = editorWindow();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(clientSize(editor), (Size { 1200, 675 }));
    const auto shot = Screenshot::of(editor);
    saveScreenshot(shot, "clap-editor-scale-1.5");
    EXPECT_GT(shot.distinctColours(), 50u);
    EXPECT_LE(shot.blackPixels(), (std::size_t)(shot.width + shot.height))
        << "the editor is drawn at the scale, filling the window";

    Size largest { 100000, 100000 };
    ASSERT_TRUE(gui->adjust_size(plugin, &largest.width, &largest.height));
    EXPECT_EQ(largest, (Size { 2400, 1350 })) << "the limits scale with the editor";

    EXPECT_TRUE(gui->set_size(plugin, 1920, 1080));
    pumpUntil([&] { return clientSize(editor) == Size { 1920, 1080 }; });
    EXPECT_EQ(clientSize(editor), (Size { 1920, 1080 }));

    // Sizes between the scaled pixels: the nearest the editor can take, and
    // that size again is taken as it is.
    for (const auto& request : { Size { 1600, 900 }, Size { 1000, 700 }, Size { 2000, 1000 } })
    {
        SCOPED_TRACE(::testing::Message() << "requested " << request);
        auto adjusted = request;
        ASSERT_TRUE(gui->adjust_size(plugin, &adjusted.width, &adjusted.height));
        EXPECT_NEAR(adjusted.width * 9.0, adjusted.height * 16.0, 16.0 * 1.5) << "16:9 within a pixel";
        auto again = adjusted;
        ASSERT_TRUE(gui->adjust_size(plugin, &again.width, &again.height));
        EXPECT_EQ(again, adjusted);
        EXPECT_TRUE(gui->set_size(plugin, adjusted.width, adjusted.height));
        pumpUntil([&] { return clientSize(editor) == adjusted; });
        EXPECT_EQ(clientSize(editor), adjusted);
    }

    ASSERT_TRUE(gui->set_scale(plugin, 2.0));
    pumpUntil([&] { return reportedSize() == clientSize(editor); });
    EXPECT_EQ(reportedSize(), clientSize(editor)) << "a new scale while shown resizes the window";
}

// The user drags the editor's resize corner: the host is asked for the new
// size in its own pixels, and the editor's window has that size.
TEST_F(ClapWin32Gui, DraggingTheEditorsCornerAsksTheHostForTheScaledSize)
{
    createEditor();
    ASSERT_TRUE(gui->set_scale(plugin, 1.5));
    embedAndShow();
    auto* editor = editorWindow();
    ASSERT_NE(editor, nullptr);
    const auto before = clientSize(editor);
    const auto requestsBefore = host.resizeRequests;

    POINT corner { (LONG) before.width - 4, (LONG) before.height - 4 };
    ClientToScreen(editor, &corner);
    sendMouse(corner, 0);
    pumpUntilTheCursorIsAt(corner);
    sendMouse(corner, MOUSEEVENTF_LEFTDOWN);
    dispatchPendingMessages();

    for (int step = 1; step <= 10; ++step)
    {
        const POINT to { corner.x + 30 * step, corner.y + 17 * step };
        sendMouse(to, 0);
        pumpUntilTheCursorIsAt(to);
    }

    sendMouse({ corner.x + 300, corner.y + 170 }, MOUSEEVENTF_LEFTUP);
    pumpUntil([&] {
        return host.resizeRequests > requestsBefore && host.requestedSize.first > before.width + 200
               && clientSize(editor) == Size { host.requestedSize.first, host.requestedSize.second };
    });

    ASSERT_GT(host.resizeRequests, requestsBefore) << "the drag reached the editor's corner";
    const Size requested { host.requestedSize.first, host.requestedSize.second };
    EXPECT_GT(requested.width, before.width + 200);
    EXPECT_NEAR(requested.width * 9.0, requested.height * 16.0, 16.0 * 1.5) << "16:9 within a pixel";
    EXPECT_EQ(requested, reportedSize());
    EXPECT_EQ(clientSize(editor), requested);
}

// A host on a display at 150 %: the editor is drawn at the display's scale
// unless the host sets one of its own, which then holds.
TEST_F(ClapWin32Gui, ScaledDisplayGivesTheScaleUnlessTheHostSetsOne)
{
    if (! scaledDisplayRun())
        GTEST_SKIP() << "needs Wine at 144 dpi and ULMOS_SCALED_DISPLAY (windows_clap_gui_scaled_display)";

    ASSERT_EQ(GetDpiForWindow(hostWindow), 144u) << "the host window is on a display at 150 %";

    struct Case
    {
        double hostScale; // 0: the host sets none
        Size shown;
    };

    const Case cases[] {
        { 0.0, { 1200, 675 } }, { 1.5, { 1200, 675 } }, { 2.0, { 1600, 900 } }, { 1.0, { 800, 450 } }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "host scale " << c.hostScale);
        createEditor();

        if (c.hostScale > 0.0)
            ASSERT_TRUE(gui->set_scale(plugin, c.hostScale));

        const auto before = reportedSize();
        const auto requestsBefore = host.resizeRequests;
        embedAndShow();
        auto* editor = editorWindow();
        ASSERT_NE(editor, nullptr);
        pumpUntil([&] { return clientSize(editor) == c.shown; });
        EXPECT_EQ(reportedSize(), c.shown);
        EXPECT_EQ(clientSize(editor), c.shown);

        if (before == c.shown)
        {
            EXPECT_EQ(host.resizeRequests, requestsBefore);
        }
        else
        {
            EXPECT_EQ(host.resizeRequests, requestsBefore + 1) << "the display's scale became known in set_parent";
            EXPECT_EQ(host.requestedSize, std::make_pair(c.shown.width, c.shown.height));
        }

        const auto shot = Screenshot::of(editor);
        saveScreenshot(shot, "clap-editor-150-percent-display-host-scale-" + std::to_string((int) (c.hostScale * 10)));
        EXPECT_GT(shot.distinctColours(), 50u);
        EXPECT_LE(shot.blackPixels(), (std::size_t)(shot.width + shot.height)) << "the editor fills its window";

        gui->destroy(plugin);
        EXPECT_TRUE(pumpUntil([&] { return editorWindows().empty(); }));
    }
}

// The mouse wheel over a knob turns it while the keyboard focus is in the
// host's own window, as it is after a click anywhere in the host.
TEST_F(ClapWin32Gui, WheelOverAKnobTurnsItWhileTheHostHasTheFocus)
{
    createEditor();
    embedAndShow();
    auto* editor = editorWindow();
    ASSERT_NE(editor, nullptr);
    const auto midGain = stringHash("mid_gain");
    const auto before = parameterValue(midGain);

    SetForegroundWindow(hostWindow);
    SetFocus(hostWindow);
    pumpUntil([&] { return GetFocus() == hostWindow; });
    ASSERT_EQ(GetFocus(), hostWindow);

    POINT knob { (LONG) (midGainKnobX * 800), (LONG) (midGainKnobY * 450) };
    ClientToScreen(editor, &knob);
    sendMouse(knob, 0);
    pumpUntilTheCursorIsAt(knob);

    INPUT wheel {};
    wheel.type = INPUT_MOUSE;
    wheel.mi.dwFlags = MOUSEEVENTF_WHEEL;
    wheel.mi.mouseData = (DWORD) WHEEL_DELTA;
    SendInput(1, &wheel, sizeof(wheel));
    pumpUntil([&] { return parameterValue(midGain) != before; });
    EXPECT_GT(parameterValue(midGain), before) << "the wheel turned the knob up";
}

// What the host changes is drawn by the editor on its own, without the window
// being invalidated or redrawn by the host: under Wine the framework's repaints
// wait for vertical blanks that never come.
TEST_F(ClapWin32Gui, HostParameterChangeReachesTheScreen)
{
    parkTheMouse();
    createEditor();
    embedAndShow();
    auto* editor = editorWindow();
    ASSERT_NE(editor, nullptr);
    const auto midGain = stringHash("mid_gain");
    const auto original = parameterValue(midGain);
    const auto knob = [editor] { return Screenshot::of(editor).around(midGainKnobX, midGainKnobY, 40); };
    const auto shownFirst = knob();

    const auto setMidGain = [&](double value) {
        InputEvents in;
        in.addValue(midGain, value);
        OutputEvents out;
        extension<clap_plugin_params>(plugin, CLAP_EXT_PARAMS)->flush(plugin, &in.list, &out.list);
    };

    setMidGain(original + 9.0);
    EXPECT_TRUE(pumpUntil([&] { return ! samePicture(knob(), shownFirst); })) << "the knob shows the new value";

    setMidGain(original);
    EXPECT_TRUE(pumpUntil([&] { return samePicture(knob(), shownFirst); })) << "the knob shows the first value again";
}

// A size the host sets: the whole window shows the editor laid out at it, as
// an editor opened at that size is drawn.
TEST_F(ClapWin32Gui, HostResizeReachesTheScreen)
{
    const Size smallest { 800, 450 }, larger { 1280, 720 };
    parkTheMouse();

    createEditor();
    ASSERT_TRUE(gui->set_size(plugin, larger.width, larger.height));
    embedAndShow();
    ASSERT_EQ(clientSize(editorWindow()), larger);
    const auto openedLarger = Screenshot::of(editorWindow());
    gui->destroy(plugin);
    ASSERT_TRUE(pumpUntil([&] { return editorWindows().empty(); }));

    createEditor();
    ASSERT_TRUE(gui->set_size(plugin, smallest.width, smallest.height));
    embedAndShow();
    auto* editor = editorWindow();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(clientSize(editor), smallest);

    ASSERT_TRUE(gui->set_size(plugin, larger.width, larger.height));
    ASSERT_TRUE(pumpUntil([&] { return clientSize(editor) == larger; }));
    EXPECT_TRUE(pumpUntil([&] { return samePicture(Screenshot::of(editor).pixels, openedLarger.pixels); }))
        << "the resized editor is drawn as one opened at its size";
    saveScreenshot(openedLarger, "clap-editor-opened-1280x720");
    saveScreenshot(Screenshot::of(editor), "clap-editor-resized-to-1280x720");
}
