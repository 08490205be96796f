// Starts the built standalone program on the current X display with a fresh
// home folder, checks that its window "ULMOS" appears and is drawn, asks it to
// quit with Ctrl-C (SIGINT) and checks that it exits cleanly and leaves the
// framework's settings file behind.
//
// Usage: ulmos_standalone_test <path to ULMOS>   (run under xvfb-run -a)

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace
{

int failures = 0;

void check (bool condition, const std::string& what)
{
    std::printf ("%s: %s\n", condition ? "ok" : "FAILED", what.c_str());
    failures += condition ? 0 : 1;
}

int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}

std::string windowName (Display* display, Window window)
{
    XTextProperty property {};

    if (! XGetWMName (display, window, &property) || property.value == nullptr)
        return {};

    std::string name (reinterpret_cast<char*> (property.value), property.nitems);
    XFree (property.value);
    return name;
}

Window findWindow (Display* display, Window parent, const std::string& name)
{
    Window root = 0, parentOut = 0, *children = nullptr;
    unsigned int count = 0;

    if (! XQueryTree (display, parent, &root, &parentOut, &children, &count))
        return 0;

    Window found = 0;

    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XWindowAttributes attributes {};
        if (windowName (display, children[i]) == name && XGetWindowAttributes (display, children[i], &attributes)
            && attributes.map_state == IsViewable)
            found = children[i];
        else
            found = findWindow (display, children[i], name);
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

bool waitFor (const std::function<bool()>& condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return condition();
}

// Distinct pixel values in a grid over the window: more than one means it drew.
int distinctColours (Display* display, Window window, int width, int height)
{
    XImage* image = XGetImage (display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);

    if (image == nullptr)
        return 0;

    unsigned long first = XGetPixel (image, 0, 0);
    int distinct = 1;

    for (int y = 0; y < height && distinct < 2; y += 4)
        for (int x = 0; x < width; x += 4)
            if (XGetPixel (image, x, y) != first)
            {
                distinct = 2;
                break;
            }

    XDestroyImage (image);
    return distinct;
}

struct Run
{
    const char* request;
    std::function<void (Display*, Window, pid_t)> ask;
};

void runOnce (const char* program, const Run& run)
{
    std::printf ("-- quit by %s\n", run.request);
    char home[] = "/tmp/ulmos-standalone-XXXXXX";
    if (mkdtemp (home) == nullptr)
        return check (false, "temporary home folder");

    const pid_t child = fork();

    if (child == 0)
    {
        setenv ("HOME", home, 1);
        execl (program, program, (char*) nullptr);
        _exit (127);
    }

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        kill (child, SIGKILL);
        return check (false, "X display available");
    }

    Window window = 0;
    check (waitFor ([&] { return (window = findWindow (display, DefaultRootWindow (display), "ULMOS")) != 0; }, 30.0),
           "window \"ULMOS\" is shown");

    int status = -1;
    bool exited = false;

    if (window != 0)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, window, &attributes);
        check (attributes.width > 100 && attributes.height > 100, "window has a usable size");
        check (waitFor ([&] { return distinctColours (display, window, attributes.width, attributes.height) > 1; }, 10.0),
               "window content is drawn");

        run.ask (display, window, child);
        exited = waitFor ([&] { return waitpid (child, &status, WNOHANG) == child; }, 20.0);
    }

    if (! exited)
    {
        kill (child, SIGKILL);
        waitpid (child, &status, 0);
    }

    check (exited && WIFEXITED (status) && WEXITSTATUS (status) == 0, "program exits with status 0");

    std::ifstream settings (std::string (home) + "/.config/ULMOS.settings");
    const std::string text ((std::istreambuf_iterator<char> (settings)), std::istreambuf_iterator<char>());
    for (const char* key : { "audioSetup", "shouldMuteInput", "windowX", "windowY" })
        check (text.find (std::string ("name=\"") + key + "\"") != std::string::npos,
               std::string ("settings file ~/.config/ULMOS.settings holds ") + key);

    XCloseDisplay (display);
    std::system ((std::string ("rm -rf ") + home).c_str());
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <standalone program>\n", argv[0]);
        return 2;
    }

    XSetErrorHandler (ignoreXErrors);

    const Run runs[] {
        { "Ctrl-C (SIGINT)", [] (Display*, Window, pid_t child) { kill (child, SIGINT); } },
    };

    for (const auto& run : runs)
        runOnce (argv[1], run);

    std::printf ("%s\n", failures == 0 ? "standalone: all checks passed" : "standalone: checks failed");
    return failures == 0 ? 0 : 1;
}
