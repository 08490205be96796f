#include "ClapEditorView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if JUCE_WINDOWS
struct HWND__;

namespace juce
{
// The framework's display scale of a window: its DPI over 96.
double getScaleFactorForWindow(HWND__*);
} // namespace juce
#endif

namespace Dorveko
{
namespace
{

constexpr uint32_t largestRequestedSide = 0x7fff;

#if JUCE_WINDOWS
// The display scales Windows offers run from 100 % to 500 %.
constexpr double smallestHostScale = 1.0;
constexpr double largestHostScale = 5.0;
constexpr int displayScaleCheckMs = 500;
#endif

// The framework leaves X11 map and unmap requests in its output buffer until
// its next round trip; a pointer query is one, so the host sees the change now.
void sendWindowRequestsNow()
{
#if ! JUCE_WINDOWS
    juce::Desktop::getMousePosition();
#endif
}

} // namespace

const char* ClapEditorView::windowApi() noexcept
{
#if JUCE_WINDOWS
    return CLAP_WINDOW_API_WIN32;
#else
    return CLAP_WINDOW_API_X11;
#endif
}

void ClapEditorView::Content::paint(juce::Graphics& g) { g.fillAll(juce::Colours::black); }

ClapEditorView::ClapEditorView(juce::AudioProcessor& processorIn, ResizeRequest requestResizeIn)
    : processor(processorIn), requestResize(std::move(requestResizeIn))
{
    editor = processor.createEditorIfNeeded();

    if (editor == nullptr)
        return;

    content.setOpaque(true);
    // The editor stays hidden until the host shows it: its own visibility
    // starts and stops its live displays.
    content.addChildComponent(editor);
    editor->setTopLeftPosition(0, 0);
    editor->addComponentListener(this);
    applyScale();
}

ClapEditorView::~ClapEditorView()
{
    if (editor == nullptr)
        return;

    stopTimer();
    juce::PopupMenu::dismissAllActiveMenus();
    editor->removeComponentListener(this);
    processor.editorBeingDeleted(editor);
    delete editor;
    content.removeFromDesktop();
    sendWindowRequestsNow();
}

bool ClapEditorView::setScale([[maybe_unused]] double scale)
{
#if JUCE_WINDOWS
    if (! (scale >= smallestHostScale && scale <= largestHostScale))
        return false;

    hostScale = scale;
    applyScale();
    return true;
#else
    return false;
#endif
}

// The scale of the display the host's window is on; 1 for a host that is not
// DPI aware (Windows scales such a host's windows itself).
double ClapEditorView::parentDisplayScale() const
{
#if JUCE_WINDOWS
    if (parentWindow != nullptr)
    {
        const auto scale = juce::getScaleFactorForWindow(static_cast<HWND__*>(parentWindow));

        if (scale >= smallestHostScale && scale <= largestHostScale)
            return scale;
    }
#endif

    return 1.0;
}

double ClapEditorView::drawingScale() const { return hostScale.value_or(displayScale); }

// The framework's windows inside a host are never scaled by the framework
// itself: the editor's transform draws it at the scale, in a window of the
// host's pixels.
void ClapEditorView::applyScale()
{
    const juce::ScopedValueSetter<bool> fromHost(resizingFromHost, true);
    const auto scale = (float) drawingScale();

    if (! juce::approximatelyEqual(editor->getTransform().mat00, scale))
        editor->setScaleFactor(scale);

    fitContentToEditor();
}

// The window takes the size the host is told, whatever the transform rounds to.
void ClapEditorView::fitContentToEditor()
{
    content.setSize((int) toPhysical(editor->getWidth()), (int) toPhysical(editor->getHeight()));
}

// Applies a changed display scale and tells the host the new size.
void ClapEditorView::followDisplayScale()
{
    const auto scale = parentDisplayScale();

    if (juce::approximatelyEqual(scale, displayScale))
        return;

    displayScale = scale;

    if (hostScale.has_value())
        return;

    applyScale();

    if (requestResize)
        requestResize(toPhysical(editor->getWidth()), toPhysical(editor->getHeight()));
}

// The host's window may move to a display of another scale.
void ClapEditorView::timerCallback() { followDisplayScale(); }

uint32_t ClapEditorView::toPhysical(int editorPixels) const
{
    return (uint32_t) std::max(1, juce::roundToInt(editorPixels * drawingScale()));
}

bool ClapEditorView::getSize(uint32_t* width, uint32_t* height) const
{
    if (width == nullptr || height == nullptr)
        return false;

    *width = toPhysical(editor->getWidth());
    *height = toPhysical(editor->getHeight());
    return true;
}

bool ClapEditorView::canResize() const { return editor->isResizable(); }

bool ClapEditorView::getResizeHints(clap_gui_resize_hints* hints) const
{
    if (hints == nullptr)
        return false;

    const auto resizable = editor->isResizable();
    const auto* constrainer = editor->getConstrainer();
    const auto aspect = constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;

    hints->can_resize_horizontally = resizable;
    hints->can_resize_vertically = resizable;
    hints->preserve_aspect_ratio = resizable && aspect > 0.0;
    hints->aspect_ratio_width = hints->preserve_aspect_ratio ? (uint32_t) juce::roundToInt(aspect * 10000.0) : 0;
    hints->aspect_ratio_height = hints->preserve_aspect_ratio ? 10000u : 0;
    return true;
}

// The editor size (in its own pixels) closest to a host size within the editor's limits.
juce::Rectangle<int> ClapEditorView::constrainedEditorSize(uint32_t width, uint32_t height) const
{
    const auto scale = drawingScale();
    auto bounds = juce::Rectangle<int>(juce::roundToInt(std::min(width, largestRequestedSide) / scale),
                                       juce::roundToInt(std::min(height, largestRequestedSide) / scale));

    if (auto* constrainer = editor->getConstrainer())
        constrainer->checkBounds(bounds, editor->getLocalBounds(), {}, false, false, true, true);

    return bounds;
}

bool ClapEditorView::adjustSize(uint32_t* width, uint32_t* height) const
{
    if (width == nullptr || height == nullptr || ! editor->isResizable())
        return false;

    const auto size = constrainedEditorSize(*width, *height);
    *width = toPhysical(size.getWidth());
    *height = toPhysical(size.getHeight());
    return true;
}

bool ClapEditorView::setSize(uint32_t width, uint32_t height)
{
    uint32_t currentWidth = 0, currentHeight = 0;
    getSize(&currentWidth, &currentHeight);

    if (! editor->isResizable())
        return width == currentWidth && height == currentHeight;

    const auto size = constrainedEditorSize(width, height);

    {
        const juce::ScopedValueSetter<bool> fromHost(resizingFromHost, true);
        editor->setSize(size.getWidth(), size.getHeight());
    }

    return toPhysical(size.getWidth()) == width && toPhysical(size.getHeight()) == height;
}

bool ClapEditorView::setParent(const clap_window& window)
{
    if (window.api == nullptr || std::strcmp(window.api, windowApi()) != 0 || window.ptr == nullptr)
        return false;

    content.addToDesktop(0, window.ptr);

    if (! content.isOnDesktop())
        return false;

#if JUCE_WINDOWS
    parentWindow = window.ptr;
    followDisplayScale();
    startTimer(displayScaleCheckMs);
#endif

    return true;
}

bool ClapEditorView::setVisible(bool shouldBeVisible)
{
    if (shouldBeVisible)
        content.setVisible(true);

    editor->setVisible(shouldBeVisible);
    content.setVisible(shouldBeVisible);
    sendWindowRequestsNow();
    return true;
}

void ClapEditorView::componentMovedOrResized(juce::Component&, bool, bool wasResized)
{
    if (! wasResized)
        return;

    fitContentToEditor();

    if (resizingFromHost || ! requestResize)
        return;

    uint32_t width = 0, height = 0;
    getSize(&width, &height);
    requestResize(width, height);
}

} // namespace Dorveko
