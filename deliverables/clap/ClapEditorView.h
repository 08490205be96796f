#pragma once

#include <clap/ext/gui.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace Dorveko
{

// The processor's editor embedded in a host window of this platform's window
// API ("win32" on Windows, "x11" elsewhere). Sizes are the host's physical
// pixels: the editor's own size times the scale it is drawn at. On Windows
// that scale is the host's (set_scale), else the scale of the display the
// host's window is on; on X11 the editor keeps the size the framework gives it.
class ClapEditorView final : private juce::ComponentListener, private juce::Timer
{
public:
    // Called when the editor changes its own size (the user drags its corner).
    using ResizeRequest = std::function<void(uint32_t width, uint32_t height)>;

    static const char* windowApi() noexcept;

    // The editor is made at once; check isValid().
    ClapEditorView(juce::AudioProcessor&, ResizeRequest);
    ~ClapEditorView() override;

    bool isValid() const noexcept { return editor != nullptr; }

    bool setScale(double scale);
    bool getSize(uint32_t* width, uint32_t* height) const;
    bool canResize() const;
    bool getResizeHints(clap_gui_resize_hints* hints) const;
    bool adjustSize(uint32_t* width, uint32_t* height) const;
    bool setSize(uint32_t width, uint32_t height);
    bool setParent(const clap_window& window);
    bool setVisible(bool shouldBeVisible);

private:
    double drawingScale() const;
    double parentDisplayScale() const;
    void applyScale();
    void fitContentToEditor();
    void followDisplayScale();
    void timerCallback() override;
    juce::Rectangle<int> constrainedEditorSize(uint32_t width, uint32_t height) const;
    uint32_t toPhysical(int editorPixels) const;
    void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;

    juce::AudioProcessor& processor;
    ResizeRequest requestResize;

    // The window the host embeds: it holds the editor, which a scale transforms,
    // and fills the part of a pixel the transformed editor may leave at its edge.
    struct Content final : juce::Component
    {
        void paint(juce::Graphics&) override;
    };

    Content content;
    juce::AudioProcessorEditor* editor = nullptr;
    void* parentWindow = nullptr;
    std::optional<double> hostScale;
    double displayScale = 1.0;
    bool resizingFromHost = false;
};

} // namespace Dorveko
