#include "ClapEditorView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Dorveko
{
namespace
{

// The display scales Windows offers run from 100 % to 500 %.
constexpr double smallestHostScale = 1.0;
constexpr double largestHostScale = 5.0;
constexpr uint32_t largestRequestedSide = 0x7fff;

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

void ClapEditorView::Content::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

ClapEditorView::ClapEditorView (juce::AudioProcessor& processorIn, ResizeRequest requestResizeIn)
    : processor (processorIn), requestResize (std::move (requestResizeIn))
{
    editor = processor.createEditorIfNeeded();

    if (editor == nullptr)
        return;

    content.setOpaque (true);
    // The editor stays hidden until the host shows it: its own visibility
    // starts and stops its live displays.
    content.addChildComponent (editor);
    editor->setTopLeftPosition (0, 0);
    editor->addComponentListener (this);
    applyScale();
}

ClapEditorView::~ClapEditorView()
{
    if (editor == nullptr)
        return;

    juce::PopupMenu::dismissAllActiveMenus();
    editor->removeComponentListener (this);
    processor.editorBeingDeleted (editor);
    delete editor;
    content.removeFromDesktop();
    sendWindowRequestsNow();
}

bool ClapEditorView::setScale ([[maybe_unused]] double scale)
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

double ClapEditorView::windowScale() const
{
   #if JUCE_WINDOWS
    // A window of a per-monitor DPI aware host is scaled by the framework itself.
    if (auto* peer = content.getPeer())
        return peer->getPlatformScaleFactor();
   #endif

    return 1.0;
}

double ClapEditorView::drawingScale() const
{
    return hostScale.value_or (windowScale());
}

// The editor's transform makes up what the window's own scale leaves to do.
void ClapEditorView::applyScale()
{
    const juce::ScopedValueSetter<bool> fromHost (resizingFromHost, true);
    const auto transformScale = (float) (drawingScale() / windowScale());

    if (! juce::approximatelyEqual (editor->getTransform().mat00, transformScale))
        editor->setScaleFactor (transformScale);

    fitContentToEditor();
}

// The window takes the size the host is told, whatever the transform rounds to.
void ClapEditorView::fitContentToEditor()
{
    const auto windowPixels = [this] (int editorPixels)
    {
        return juce::roundToInt (toPhysical (editorPixels) / windowScale());
    };

    content.setSize (windowPixels (editor->getWidth()), windowPixels (editor->getHeight()));
}

uint32_t ClapEditorView::toPhysical (int editorPixels) const
{
    return (uint32_t) std::max (1, juce::roundToInt (editorPixels * drawingScale()));
}

bool ClapEditorView::getSize (uint32_t* width, uint32_t* height) const
{
    if (width == nullptr || height == nullptr)
        return false;

    *width = toPhysical (editor->getWidth());
    *height = toPhysical (editor->getHeight());
    return true;
}

bool ClapEditorView::canResize() const
{
    return editor->isResizable();
}

bool ClapEditorView::getResizeHints (clap_gui_resize_hints* hints) const
{
    if (hints == nullptr)
        return false;

    const auto resizable = editor->isResizable();
    const auto* constrainer = editor->getConstrainer();
    const auto aspect = constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;

    hints->can_resize_horizontally = resizable;
    hints->can_resize_vertically = resizable;
    hints->preserve_aspect_ratio = resizable && aspect > 0.0;
    hints->aspect_ratio_width = hints->preserve_aspect_ratio ? (uint32_t) juce::roundToInt (aspect * 10000.0) : 0;
    hints->aspect_ratio_height = hints->preserve_aspect_ratio ? 10000u : 0;
    return true;
}

// The editor size (in its own pixels) closest to a host size within the editor's limits.
juce::Rectangle<int> ClapEditorView::constrainedEditorSize (uint32_t width, uint32_t height) const
{
    const auto scale = drawingScale();
    auto bounds = juce::Rectangle<int> (juce::roundToInt (std::min (width, largestRequestedSide) / scale),
                                        juce::roundToInt (std::min (height, largestRequestedSide) / scale));

    if (auto* constrainer = editor->getConstrainer())
        constrainer->checkBounds (bounds, editor->getLocalBounds(), {}, false, false, true, true);

    return bounds;
}

bool ClapEditorView::adjustSize (uint32_t* width, uint32_t* height) const
{
    if (width == nullptr || height == nullptr || ! editor->isResizable())
        return false;

    const auto size = constrainedEditorSize (*width, *height);
    *width = toPhysical (size.getWidth());
    *height = toPhysical (size.getHeight());
    return true;
}

bool ClapEditorView::setSize (uint32_t width, uint32_t height)
{
    uint32_t currentWidth = 0, currentHeight = 0;
    getSize (&currentWidth, &currentHeight);

    if (! editor->isResizable())
        return width == currentWidth && height == currentHeight;

    const auto size = constrainedEditorSize (width, height);

    {
        const juce::ScopedValueSetter<bool> fromHost (resizingFromHost, true);
        editor->setSize (size.getWidth(), size.getHeight());
    }

    return toPhysical (size.getWidth()) == width && toPhysical (size.getHeight()) == height;
}

bool ClapEditorView::setParent (const clap_window& window)
{
    if (window.api == nullptr || std::strcmp (window.api, windowApi()) != 0 || window.ptr == nullptr)
        return false;

    uint32_t widthBefore = 0, heightBefore = 0;
    getSize (&widthBefore, &heightBefore);

    content.addToDesktop (0, window.ptr);

    if (! content.isOnDesktop())
        return false;

    // Now that the window exists its display scale is known.
    applyScale();

    uint32_t width = 0, height = 0;
    getSize (&width, &height);

    if ((width != widthBefore || height != heightBefore) && requestResize)
        requestResize (width, height);

    return true;
}

bool ClapEditorView::setVisible (bool shouldBeVisible)
{
    if (shouldBeVisible)
        content.setVisible (true);

    editor->setVisible (shouldBeVisible);
    content.setVisible (shouldBeVisible);
    sendWindowRequestsNow();
    return true;
}

void ClapEditorView::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized)
        return;

    fitContentToEditor();

    if (resizingFromHost || ! requestResize)
        return;

    uint32_t width = 0, height = 0;
    getSize (&width, &height);
    requestResize (width, height);
}

} // namespace Dorveko
