// Starts the built standalone program on the current X display with a fresh
// home folder, checks that its window "ULMOS" appears and is drawn, asks it to
// quit with Ctrl-C (SIGINT) and checks that it exits cleanly and leaves the
// framework's settings file behind.
// With --settings it starts the program on damaged settings files, one per case
// of a table, and checks that it still shows its window, keeps the damaged file
// aside byte for byte (or, for a damaged saved state, keeps the rest of the
// settings in use), tells the user once in an alert window, and leaves a valid
// file alone.
// With --jack it starts its own JACK server (jackd's dummy driver), lets the
// program choose the JACK device type through its settings file, plays a known
// signal into the program's own JACK client "ULMOS", records what comes out and
// checks that it passed unchanged, and that the choice holds after a restart.
//
// Usage: ulmos_standalone_test [--jack | --settings] <path to ULMOS>   (run under xvfb-run -a)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <jack/jack.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Number of failed checks so far; main turns it into the exit status.
int failures = 0;

void check(bool condition, const std::string& what)
{
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what.c_str());
    failures += condition ? 0 : 1;
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

std::string windowName(Display* display, Window window)
{
    XTextProperty property {};

    if (! XGetWMName(display, window, &property) || property.value == nullptr)
        return {};

    std::string name(reinterpret_cast<char*>(property.value), property.nitems);
    XFree(property.value);
    return name;
}

// The viewable windows named `name` under `parent`, depth first.
void collectWindows(Display* display, Window parent, const std::string& name, std::vector<Window>& found)
{
    Window root = 0, parentOut = 0, *children = nullptr;
    unsigned int count = 0;

    if (! XQueryTree(display, parent, &root, &parentOut, &children, &count))
        return;

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        if (windowName(display, children[i]) == name && XGetWindowAttributes(display, children[i], &attributes)
            && attributes.map_state == IsViewable)
            found.push_back(children[i]);
        collectWindows(display, children[i], name, found);
    }

    if (children != nullptr)
        XFree(children);
}

Window findWindow(Display* display, Window parent, const std::string& name)
{
    std::vector<Window> found;
    collectWindows(display, parent, name, found);
    return found.empty() ? 0 : found.front();
}

int countWindows(Display* display, Window parent, const std::string& name)
{
    std::vector<Window> found;
    collectWindows(display, parent, name, found);
    return static_cast<int>(found.size());
}

bool waitFor(const std::function<bool()>& condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);

    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;

        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    return condition();
}

// Distinct pixel values in a grid over the window: more than one means it drew.
int distinctColours(Display* display, Window window, int width, int height)
{
    XImage* image = XGetImage(display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);

    if (image == nullptr)
        return 0;

    unsigned long first = XGetPixel(image, 0, 0);
    int distinct = 1;

    for (int y = 0; y < height && distinct < 2; y += 4)
        for (int x = 0; x < width; x += 4)
            if (XGetPixel(image, x, y) != first)
            {
                distinct = 2;
                break;
            }

    XDestroyImage(image);
    return distinct;
}

struct Run
{
    const char* request;
    std::function<void(Display*, Window, pid_t)> ask;
};

void runOnce(const char* program, const Run& run)
{
    std::printf("-- quit by %s\n", run.request);
    char home[] = "/tmp/ulmos-standalone-XXXXXX";
    if (mkdtemp(home) == nullptr)
        return check(false, "temporary home folder");

    const pid_t child = fork();

    if (child == 0)
    {
        setenv("HOME", home, 1);
        execl(program, program, (char*) nullptr);
        _exit(127);
    }

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        kill(child, SIGKILL);
        return check(false, "X display available");
    }

    Window window = 0;
    check(waitFor([&] { return (window = findWindow(display, DefaultRootWindow(display), "ULMOS")) != 0; }, 30.0),
          "window \"ULMOS\" is shown");

    int status = -1;
    bool exited = false;

    if (window != 0)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes(display, window, &attributes);
        check(attributes.width > 100 && attributes.height > 100, "window has a usable size");
        check(waitFor([&] { return distinctColours(display, window, attributes.width, attributes.height) > 1; }, 10.0),
              "window content is drawn");

        run.ask(display, window, child);
        exited = waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 20.0);
    }

    if (! exited)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }

    check(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0, "program exits with status 0");

    std::ifstream settings(std::string(home) + "/.config/ULMOS.settings");
    const std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    for (const char* key : { "audioSetup", "shouldMuteInput", "windowX", "windowY" })
        check(text.find(std::string("name=\"") + key + "\"") != std::string::npos,
              std::string("settings file ~/.config/ULMOS.settings holds ") + key);

    XCloseDisplay(display);
    std::system((std::string("rm -rf ") + home).c_str());
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// ---- JACK ---------------------------------------------------------------

// A JACK server of this test's own, on the dummy driver (no sound hardware).
struct JackServer
{
    // Stays at -1 if fork fails. The destructor tests for that, because kill with pid -1 would
    // signal all the processes this user may signal.
    pid_t pid = -1;

    explicit JackServer(const std::string& name)
    {
        pid = fork();
        if (pid == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // no server left behind if the test is killed
            execlp("jackd", "jackd", "--no-realtime", "-n", name.c_str(), "-d", "dummy", "-r", "48000", "-p", "512",
                   (char*) nullptr);
            _exit(127);
        }
    }

    ~JackServer()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            if (! waitFor([this] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 10.0))
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }
};

// The test's own JACK client: plays a known stereo loop on play_1/play_2 and
// records record_1/record_2 once asked to.
struct LoopClient
{
    static constexpr size_t loopLength = 4801; // no multiple of the period
    // Half a second at 48000 Hz, just under five passes of the loop.
    static constexpr size_t recordLength = 24000;

    std::array<std::vector<float>, 2> loop;
    std::array<std::vector<float>, 2> recorded;
    std::array<jack_port_t*, 2> play {}, record {};
    jack_client_t* client = nullptr;
    std::atomic<uint64_t> frame { 0 };
    std::atomic<bool> recording { false };
    std::atomic<bool> heard { false }; // non-zero samples arrived on both record ports
    // Written by the callback with release and read by the test thread with acquire, so the
    // samples counted here are visible to the reader.
    std::atomic<size_t> recordedCount { 0 };
    // Needs no atomic: it is written before the first release store to recordedCount, and read
    // after an acquire has seen the full count.
    uint64_t recordStart = 0;

    LoopClient()
    {
        // Distinct non-zero values on the two channels, so a swap or a gain shows.
        uint32_t state = 12345u;
        for (auto& channel : loop)
            for (size_t i = 0; i < loopLength; ++i)
            {
                state = state * 1664525u + 1013904223u;
                const auto value = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 1.8f - 0.9f;
                channel.push_back(value == 0.0f ? 0.25f : value);
            }
        for (auto& channel : recorded)
            channel.assign(recordLength, 0.0f);
    }

    ~LoopClient()
    {
        if (client != nullptr)
        {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }

    bool open()
    {
        waitFor([this] { return (client = jack_client_open("ulmos-test", JackNoStartServer, nullptr)) != nullptr; },
                10.0);
        if (client == nullptr)
            return false;

        for (int c = 0; c < 2; ++c)
        {
            play[c] = jack_port_register(client, ("play_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
            record[c] = jack_port_register(client, ("record_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsInput, 0);
        }
        jack_set_process_callback(
            client, [](jack_nframes_t n, void* self) { return static_cast<LoopClient*>(self)->process(n); }, this);
        return jack_activate(client) == 0;
    }

    int process(jack_nframes_t n)
    {
        const auto start = frame.load(std::memory_order_relaxed);
        for (size_t c = 0; c < 2; ++c)
        {
            auto* out = static_cast<float*>(jack_port_get_buffer(play[c], n));
            for (jack_nframes_t i = 0; i < n; ++i)
                out[i] = loop[c][(start + i) % loopLength];
        }

        if (! heard.load(std::memory_order_relaxed))
        {
            bool both = true;
            for (size_t c = 0; c < 2; ++c)
            {
                const auto* in = static_cast<const float*>(jack_port_get_buffer(record[c], n));
                both = both && std::any_of(in, in + n, [](float sample) { return sample != 0.0f; });
            }
            heard.store(both, std::memory_order_release);
        }

        const auto done = recordedCount.load(std::memory_order_relaxed);
        if (recording.load(std::memory_order_acquire) && done < recordLength)
        {
            if (done == 0)
                recordStart = start;
            const auto count = std::min<size_t>(n, recordLength - done);
            for (size_t c = 0; c < 2; ++c)
            {
                const auto* in = static_cast<const float*>(jack_port_get_buffer(record[c], n));
                std::copy(in, in + count, recorded[c].begin() + static_cast<long>(done));
            }
            recordedCount.store(done + count, std::memory_order_release);
        }

        frame.store(start + n, std::memory_order_relaxed);
        return 0;
    }

    bool hearsOutput() const { return heard.load(std::memory_order_acquire); }

    bool hasPort(const char* name) const { return jack_port_by_name(client, name) != nullptr; }

    // The delay, in frames, at which the recording equals the loop bit for bit; -1 if none.
    long matchingDelay() const
    {
        for (long delay = 0; delay <= 8 * 512; ++delay)
        {
            bool same = true;
            for (size_t c = 0; c < 2 && same; ++c)
                for (size_t k = 0; k < recordLength && same; ++k)
                {
                    const auto played =
                        loop[c][(recordStart + k + loopLength * 8 - static_cast<size_t>(delay)) % loopLength];
                    same = std::memcmp(&played, &recorded[c][k], sizeof(float)) == 0;
                }
            if (same)
                return delay;
        }
        return -1;
    }
};

pid_t startProgram(const char* program, const std::string& home)
{
    const pid_t child = fork();
    if (child == 0)
    {
        setenv("HOME", home.c_str(), 1);
        execl(program, program, (char*) nullptr);
        _exit(127);
    }
    return child;
}

// Whether the program ends by itself with status 0; killed if it does not.
bool waitForExit(pid_t child)
{
    int status = -1;
    const bool exited = waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 20.0);
    if (! exited)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool quitProgram(pid_t child)
{
    kill(child, SIGINT);
    return waitForExit(child);
}

void runWithJack(const char* program)
{
    std::printf("-- JACK\n");
    const std::string serverName = "ulmos-standalone-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);

    JackServer server(serverName);
    LoopClient loop;
    check(loop.open(), "JACK server \"" + serverName + "\" runs and the test's client is active");
    if (loop.client == nullptr)
        return;

    char homeTemplate[] = "/tmp/ulmos-standalone-XXXXXX";
    if (mkdtemp(homeTemplate) == nullptr)
        return check(false, "temporary home folder");
    const std::string home = homeTemplate;
    const std::string settingsPath = home + "/.config/ULMOS.settings";

    // The framework's own settings: the device type JACK with the server's
    // hardware ports as device, and the input not muted.
    std::system(("mkdir -p " + home + "/.config").c_str());
    std::ofstream(settingsPath)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
           "  <VALUE name=\"audioSetup\">\n"
           "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"/>\n"
           "  </VALUE>\n"
           "  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n"
           "</PROPERTIES>\n";

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return check(false, "X display available");

    const char* ports[] = { "ULMOS:in_1", "ULMOS:in_2", "ULMOS:out_1", "ULMOS:out_2" };
    const auto registered = [&] {
        for (const char* port : ports)
            if (! loop.hasPort(port))
                return false;
        return true;
    };

    for (const char* start : { "first start", "restart" })
    {
        const pid_t child = startProgram(program, home);
        check(waitFor([&] { return findWindow(display, DefaultRootWindow(display), "ULMOS") != 0; }, 30.0),
              std::string(start) + ": window \"ULMOS\" is shown");
        check(waitFor(registered, 20.0), std::string(start) + ": JACK client \"ULMOS\" with in_1, in_2, out_1, out_2");

        if (std::string(start) == "first start" && registered())
        {
            for (int c = 1; c <= 2; ++c)
            {
                const auto n = std::to_string(c);
                jack_disconnect(loop.client, ("system:capture_" + n).c_str(), ("ULMOS:in_" + n).c_str());
                jack_connect(loop.client, ("ulmos-test:play_" + n).c_str(), ("ULMOS:in_" + n).c_str());
                jack_connect(loop.client, ("ULMOS:out_" + n).c_str(), ("ulmos-test:record_" + n).c_str());
            }
            // Recording starts once the program's output reaches the test's ports.
            check(waitFor([&] { return loop.hearsOutput(); }, 20.0),
                  "INLINE: the program's output reaches the test's client");
            loop.recording.store(true, std::memory_order_release);
            const bool full = waitFor(
                [&] { return loop.recordedCount.load(std::memory_order_acquire) == LoopClient::recordLength; }, 20.0);
            const auto delay = full ? loop.matchingDelay() : -1;
            check(delay >= 0, "INLINE: the recorded output is the played input bit for bit (delay "
                                  + std::to_string(delay) + " frames)");
        }

        check(quitProgram(child), std::string(start) + ": program exits with status 0");
        const auto settings = readFile(settingsPath);
        check(settings.find("name=\"windowX\"") != std::string::npos
                  && settings.find("deviceType=\"JACK\"") != std::string::npos,
              std::string(start) + ": the settings file the program wrote keeps the device type JACK");
    }

    XCloseDisplay(display);
    std::system(("rm -rf " + home).c_str());
}

// ---- damaged settings files -----------------------------------------------

const char* const alertTitle = "ULMOS settings";

// The framework's base64 form "size.chars" (MemoryBlock::toBase64Encoding): six bits
// per character, least significant bit first.
const char* const base64Alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

std::string toFrameworkBase64(const std::string& bytes)
{
    const auto bit = [&](size_t k) {
        return k < bytes.size() * 8 ? ((unsigned char) bytes[k >> 3] >> (k & 7)) & 1 : 0;
    };
    std::string text = std::to_string(bytes.size()) + ".";
    for (size_t i = 0; i < (bytes.size() * 8 + 5) / 6; ++i)
    {
        int value = 0;
        for (int b = 0; b < 6; ++b)
            value |= bit(i * 6 + (size_t) b) << b;
        text += base64Alphabet[value];
    }
    return text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The val text of <VALUE name="key" val="..."/>, or "" if none.
std::string valueOf(const std::string& settings, const std::string& key)
{
    const std::string start = "name=\"" + key + "\" val=\"";
    const auto at = settings.find(start);
    if (at == std::string::npos)
        return {};
    const auto from = at + start.size();
    return settings.substr(from, settings.find('"', from) - from);
}

std::vector<std::string> damagedCopies(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name).rfind("ULMOS.settings.damaged-", 0) == 0)
                names.push_back(folder + "/" + entry->d_name);
        closedir(dir);
    }
    return names;
}

std::string fileType(const std::string& path)
{
    struct stat status
    {
    };
    if (lstat(path.c_str(), &status) != 0)
        return "nothing";
    return S_ISREG(status.st_mode)    ? "file"
           : S_ISDIR(status.st_mode)  ? "directory"
           : S_ISFIFO(status.st_mode) ? "FIFO"
                                      : "other";
}

// A start of the program: shown and drawn, with the number of alert windows then.
struct Start
{
    pid_t child = -1;
    bool drawn = false;
    int alerts = 0;
};

Start startAndWaitUntilDrawn(Display* display, const char* program, const std::string& home, bool alertExpected)
{
    Start start;
    start.child = startProgram(program, home);

    Window window = 0;
    if (waitFor([&] { return (window = findWindow(display, DefaultRootWindow(display), "ULMOS")) != 0; }, 30.0))
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes(display, window, &attributes);
        start.drawn = waitFor([&] { return distinctColours(display, window, attributes.width, attributes.height) > 1; },
                              10.0);
    }

    // The program opens its alert while it starts, before it draws: once it has drawn,
    // an alert that was not asked for would be there already.
    if (alertExpected)
        waitFor([&] { return countWindows(display, DefaultRootWindow(display), alertTitle) > 0; }, 10.0);
    start.alerts = countWindows(display, DefaultRootWindow(display), alertTitle);
    return start;
}

// Asks the main window to close as a window manager does; the framework then saves the
// plug-in state into the settings file too.
void closeWindow(Display* display, pid_t child)
{
    if (const Window window = findWindow(display, DefaultRootWindow(display), "ULMOS"))
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom(display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    else
        kill(child, SIGINT);
}

// Closes the main window and waits until the program ends with status 0. Under load a
// close request now and then goes unanswered (the program idles in its event loop), so
// it is asked again every two seconds, as a user would click again.
bool closeAndWaitForExit(Display* display, pid_t child)
{
    int status = -1;
    bool exited = false;
    for (int attempt = 0; attempt < 10 && ! exited; ++attempt)
    {
        closeWindow(display, child);
        exited = waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 2.0);
    }

    if (! exited)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

enum class Outcome
{
    keptAside,    // the file is moved aside as it was; the program starts as on a first run
    stateDropped, // the saved state is not used; the rest of the settings is
    usedAsItIs    // the file stays and is used
};

struct SettingsCase
{
    const char* name;
    Outcome outcome;
    std::function<void(const std::string& path, const std::string& valid)> make;
};

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A settings file the program wrote, with a device setup and the input not muted,
// so that a later file written by the program shows whether they were used.
std::string makeValidSettings(Display* display, const char* program)
{
    char homeTemplate[] = "/tmp/ulmos-standalone-XXXXXX";
    if (mkdtemp(homeTemplate) == nullptr)
        return {};
    const std::string home = homeTemplate;
    const auto path = home + "/.config/ULMOS.settings";

    const auto start = startAndWaitUntilDrawn(display, program, home, false);
    const bool exited = closeAndWaitForExit(display, start.child);
    auto text = readFile(path);
    check(exited && start.drawn && text.find("name=\"filterState\"") != std::string::npos,
          "a first run writes a settings file with its saved state");

    text = replaced(text, "<VALUE name=\"shouldMuteInput\" val=\"1\"/>", "<VALUE name=\"shouldMuteInput\" val=\"0\"/>");
    text = replaced(text, "<VALUE name=\"audioSetup\" val=\"\"/>",
                    "<VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"ALSA\" "
                    "audioOutputDeviceName=\"ulmos-test-output\"/>\n  </VALUE>");
    std::system(("rm -rf " + home).c_str());
    return text;
}

bool keepsDeviceSettings(const std::string& settings)
{
    return settings.find("audioOutputDeviceName=\"ulmos-test-output\"") != std::string::npos
           && valueOf(settings, "shouldMuteInput") == "0";
}

void runSettingsCase(Display* display, const char* program, const SettingsCase& settingsCase, const std::string& valid)
{
    std::printf("-- settings file: %s\n", settingsCase.name);
    char homeTemplate[] = "/tmp/ulmos-standalone-XXXXXX";
    if (mkdtemp(homeTemplate) == nullptr)
        return check(false, "temporary home folder");
    const std::string home = homeTemplate;
    const std::string folder = home + "/.config";
    const std::string path = folder + "/ULMOS.settings";
    mkdir(folder.c_str(), 0755);
    settingsCase.make(path, valid);

    const auto type = fileType(path);
    const auto bytes = type == "file" ? readFile(path) : std::string();
    const bool told = settingsCase.outcome != Outcome::usedAsItIs;
    const std::string what = std::string(settingsCase.name) + ": ";

    const auto first = startAndWaitUntilDrawn(display, program, home, told);
    check(first.drawn, what + "window \"ULMOS\" is shown and drawn");
    check(first.alerts == (told ? 1 : 0),
          what + (told ? "one alert \"" : "no alert \"") + alertTitle + "\" (" + std::to_string(first.alerts) + ")");

    const auto copies = damagedCopies(folder);
    if (told)
    {
        check(copies.size() == 1,
              what + "one ULMOS.settings.damaged-* beside the settings path (" + std::to_string(copies.size()) + ")");
        if (! copies.empty())
            check(fileType(copies[0]) == type && (type != "file" || readFile(copies[0]) == bytes),
                  what + "it is the " + type + " that was there, as it was");
    }
    else
    {
        check(copies.empty() && fileType(path) == "file" && readFile(path) == bytes,
              what + "the file stays as it is, nothing beside it");
    }

    check(closeAndWaitForExit(display, first.child), what + "program exits with status 0");

    const auto written = readFile(path);
    check(written.find("name=\"audioSetup\"") != std::string::npos, what + "the program wrote its settings file");
    if (settingsCase.outcome == Outcome::keptAside)
        check(! keepsDeviceSettings(written), what + "it started as on a first run");
    else
        check(keepsDeviceSettings(written), what + "the audio device settings were used");
    if (settingsCase.outcome == Outcome::usedAsItIs)
        check(valueOf(written, "filterState") == valueOf(bytes, "filterState"), what + "the saved state was used");

    // Told once: the next start finds the settings the program wrote.
    const auto second = startAndWaitUntilDrawn(display, program, home, false);
    check(second.drawn && second.alerts == 0, what + "the next start shows its window and no alert");
    check(quitProgram(second.child), what + "the next start exits with status 0");

    std::system(("chmod -R u+rwx " + home + " && rm -rf " + home).c_str());
}

void runWithDamagedSettings(const char* program)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return check(false, "X display available");

    // The framework uses these protocols only if the atoms exist when it starts (a
    // window manager makes them).
    XInternAtom(display, "WM_PROTOCOLS", False);
    XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSync(display, False);

    const auto valid = makeValidSettings(display, program);
    const auto withState = [](const std::string& state) {
        return [state](const std::string& path, const std::string& validText) {
            writeFile(path,
                      replaced(validText, "name=\"filterState\" val=\"" + valueOf(validText, "filterState") + "\"",
                               "name=\"filterState\" val=\"" + state + "\""));
        };
    };
    const auto text = [](const std::string& contents) {
        return [contents](const std::string& path, const std::string&) { writeFile(path, contents); };
    };
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

    const SettingsCase cases[] {
        { "self-referencing DTD entity", Outcome::keptAside,
          text(header
               + "<!DOCTYPE PROPERTIES [<!ENTITY a \"&a;\">]>\n<PROPERTIES>\n  <VALUE name=\"windowX\" "
                 "val=\"&a;\"/>\n</PROPERTIES>\n") },
        { "entity loop", Outcome::keptAside,
          text(header
               + "<!DOCTYPE PROPERTIES [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>\n<PROPERTIES>\n  <VALUE "
                 "name=\"windowX\" val=\"&a;\"/>\n</PROPERTIES>\n") },
        { "DTD in the device setup text", Outcome::keptAside,
          text(header
               + "<PROPERTIES>\n  <VALUE name=\"audioSetup\" val=\"&lt;!DOCTYPE a [&lt;!ENTITY a "
                 "&quot;&amp;a;&quot;&gt;]&gt;&lt;a&gt;&amp;a;&lt;/a&gt;\"/>\n</PROPERTIES>\n") },
        { "processing instruction inside an element", Outcome::keptAside,
          text(header + "<PROPERTIES>\n  <VALUE name=\"windowX\" val=\"1\"/><?x?>b\n</PROPERTIES>\n") },
        { "malformed XML", Outcome::keptAside,
          text(header + "<PROPERTIES>\n  <VALUE name=\"windowX\" val=\"1\">\n</PROPERTIES>\n") },
        { "framework's binary form with a lying count", Outcome::keptAside,
          text(std::string("PROP\xff\xff\xff\x7f", 8) + std::string("\x05\0garbage\0\x01", 11)) },
        { "over the size limit", Outcome::keptAside,
          [](const std::string& path, const std::string& validText) {
              writeFile(path, validText + std::string((1 << 20) + 1, ' '));
          } },
        { "FIFO at the settings path", Outcome::keptAside,
          [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0644); } },
        { "directory at the settings path", Outcome::keptAside,
          [](const std::string& path, const std::string&) {
              mkdir(path.c_str(), 0755);
              writeFile(path + "/inside", "x");
          } },
        { "filterState size \"-1.\"", Outcome::stateDropped, withState("-1.AAAA") },
        { "filterState size \"4000000000.\"", Outcome::stateDropped, withState("4000000000.AAAA") },
        { "filterState the processor refuses", Outcome::stateDropped,
          withState(toFrameworkBase64("not a state block of ULMOS")) },
        { "valid file written by the program", Outcome::usedAsItIs,
          [](const std::string& path, const std::string& validText) { writeFile(path, validText); } },
    };

    if (! valid.empty())
        for (const auto& settingsCase : cases)
            runSettingsCase(display, program, settingsCase, valid);

    XCloseDisplay(display);
}

} // namespace

int main(int argc, char** argv)
{
    const bool jack = argc == 3 && std::string(argv[1]) == "--jack";
    const bool settings = argc == 3 && std::string(argv[1]) == "--settings";
    if (argc != 2 && ! jack && ! settings)
    {
        std::fprintf(stderr, "usage: %s [--jack | --settings] <standalone program>\n", argv[0]);
        return 2;
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    XSetErrorHandler(ignoreXErrors);

    const Run runs[] {
        { "Ctrl-C (SIGINT)", [](Display*, Window, pid_t child) { kill(child, SIGINT); } },
    };

    if (jack)
        runWithJack(argv[2]);
    else if (settings)
        runWithDamagedSettings(argv[2]);
    else
        for (const auto& run : runs)
            runOnce(argv[1], run);

    std::printf("%s\n", failures == 0 ? "standalone: all checks passed" : "standalone: checks failed");
    return failures == 0 ? 0 : 1;
}
