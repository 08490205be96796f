// The editor in the host's window, and the host timer that drives the
// framework's messages where the host's loop does not.

#include "ClapHostCall.h"
#include "ClapPluginInstance.h"

#include "ui/UlmosFrameworkInternals.h"

#include <cstring>

namespace Dorveko
{
namespace
{
// On Linux the host's timer drives the framework's message queue; on Windows
// the host's own message loop delivers the framework's messages.
#if JUCE_LINUX
constexpr bool messagesNeedHostTimer = true;
#else
constexpr bool messagesNeedHostTimer = false;
#endif

// About 62 ticks a second, which also bounds how long a waiting message is delayed when the host
// keeps the period.
constexpr uint32_t messageTimerPeriodMs = 16;
// Handling a message can post another, so a tick stops after this many and leaves the rest to the
// next one; otherwise a steady stream could hold the host's main thread.
[[maybe_unused]] constexpr int maxMessagesPerTimerTick = 256;
} // namespace

// The editor, for gui calls from the main thread: null otherwise.
ClapEditorView* ClapPluginInstance::editorView(const clap_plugin* p)
{
    auto* self = onMainThread(p);
    return self != nullptr ? self->editor.get() : nullptr;
}

// Keeps the host's answer in timerRegistered: where messages need the timer, guiSupported refuses
// the editor without it.
void ClapPluginInstance::registerTimer()
{
    if (messagesNeedHostTimer && hostTimer != nullptr && hostTimer->register_timer != nullptr)
        timerRegistered = hostTimer->register_timer(host, messageTimerPeriodMs, &timerId);
}

void ClapPluginInstance::unregisterTimer()
{
    // timerId means something only if the host granted the timer.
    if (timerRegistered && hostTimer != nullptr && hostTimer->unregister_timer != nullptr)
        hostTimer->unregister_timer(host, timerId);
}

bool ClapPluginInstance::guiSupported(const char* api, bool isFloating) const
{
    // Only embedding in a window of this platform's API is offered. Where the host's timer drives
    // the messages, an editor without that timer would neither repaint nor react, so it is
    // refused.
    return api != nullptr && std::strcmp(api, ClapEditorView::windowApi()) == 0 && ! isFloating
           && processor->hasEditor() && (timerRegistered || ! messagesNeedHostTimer);
}

bool ClapPluginInstance::createEditor(const char* api, bool isFloating)
{
    // There is one editor at a time: a second create fails until destroyEditor has run.
    if (editor != nullptr || ! guiSupported(api, isFloating))
        return false;

    // The view keeps this callback, which captures the instance, so the instance must outlive the
    // view. The sizes arrive in physical pixels, as the host expects them, and need no conversion
    // here.
    editor = std::make_unique<ClapEditorView>(*processor, [this](uint32_t width, uint32_t height) {
        if (hostGui != nullptr && hostGui->request_resize != nullptr)
            hostGui->request_resize(host, width, height);
    });

    // The processor may still return no editor. Such a view is dropped at once, because its other
    // methods use the editor without checking it.
    if (! editor->isValid())
        editor.reset();

    return editor != nullptr;
}

// Runs the view's destructor, which also deletes the processor's editor. Calling it without an
// editor does nothing, and createEditor can succeed again afterwards.
void ClapPluginInstance::destroyEditor() { editor.reset(); }

void ClapPluginInstance::dispatchMessages([[maybe_unused]] clap_id id)
{
#if JUCE_LINUX
    // Ticks with another timer's id are ignored.
    if (! timerRegistered || id != timerId)
        return;

    // A tick only uses a message manager that exists already; it does not bring one into being.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr)
        return;

    // The framework expects its messages to be handled on its message thread, so the thread of
    // this tick takes that role if another one holds it.
    if (! messageManager->isThisTheMessageThread())
        messageManager->setCurrentThreadAsMessageThread();

    // Done before the loop, so messages that the listeners post can already go out in this tick.
    deliverHostChangesToListeners();

    for (int i = 0; i < maxMessagesPerTimerTick; ++i)
        if (! FrameworkInternals::dispatchPendingMessage())
            break;
#endif
}

//==============================================================================
const clap_plugin_timer_support ClapPluginInstance::timerSupportExtension {
    [](const clap_plugin* p, clap_id id) {
        hostCall([&] {
            if (auto* self = onMainThread(p))
                self->dispatchMessages(id);
        });
    },
};

// The entries are matched by position alone, so their order must stay that of clap_plugin_gui.
// From set_scale on they go through editorView and report failure when there is no editor. The
// exceptions are set_transient and suggest_title, which concern floating windows and do nothing
// here.
const clap_plugin_gui ClapPluginInstance::guiExtension {
    [](const clap_plugin* p, const char* api, bool isFloating) {
        return hostCall([&] {
            auto* self = initialisedFrom(p);
            return self != nullptr && self->guiSupported(api, isFloating);
        });
    },
    [](const clap_plugin* p, const char** api, bool* isFloating) {
        return hostCall([&] {
            if (initialisedFrom(p) == nullptr || api == nullptr || isFloating == nullptr)
                return false;

            *api = ClapEditorView::windowApi();
            *isFloating = false;
            return true;
        });
    },
    [](const clap_plugin* p, const char* api, bool isFloating) {
        return hostCall([&] {
            auto* self = onMainThread(p);
            return self != nullptr && self->createEditor(api, isFloating);
        });
    },
    [](const clap_plugin* p) {
        hostCall([&] {
            if (auto* self = onMainThread(p))
                self->destroyEditor();
        });
    },
    [](const clap_plugin* p, double scale) {
        // Outside Windows the view answers false, which tells the host that its scale was not
        // used.
        return hostCall([&] {
            auto* view = editorView(p);
            return view != nullptr && view->setScale(scale);
        });
    },
    [](const clap_plugin* p, uint32_t* width, uint32_t* height) {
        return hostCall([&] {
            auto* view = editorView(p);
            return view != nullptr && view->getSize(width, height);
        });
    },
    [](const clap_plugin* p) {
        return hostCall([&] {
            auto* view = editorView(p);
            return view != nullptr && view->canResize();
        });
    },
    [](const clap_plugin* p, clap_gui_resize_hints* hints) {
        return hostCall([&] {
            auto* view = editorView(p);
            return view != nullptr && view->getResizeHints(hints);
        });
    },
    [](const clap_plugin* p, uint32_t* width, uint32_t* height) {
        return hostCall([&] {
            auto* view = editorView(p);
            return view != nullptr && view->adjustSize(width, height);
        });
    },
    [](const clap_plugin* p, uint32_t width, uint32_t height) {
        return hostCall([&] {
            auto* view = editorView(p);
            return view != nullptr && view->setSize(width, height);
        });
    },
    [](const clap_plugin* p, const clap_window* window) {
        return hostCall([&] {
            auto* view = editorView(p);
            return view != nullptr && window != nullptr && view->setParent(*window);
        });
    },
    [](const clap_plugin*, const clap_window*) { return false; },
    [](const clap_plugin*, const char*) {},
    [](const clap_plugin* p) {
        // Show and hide are the same call with opposite flags, and the editor continues to exist
        // while it is hidden.
        return hostCall([&] {
            auto* view = editorView(p);
            return view != nullptr && view->setVisible(true);
        });
    },
    [](const clap_plugin* p) {
        return hostCall([&] {
            auto* view = editorView(p);
            return view != nullptr && view->setVisible(false);
        });
    },
};

} // namespace Dorveko
