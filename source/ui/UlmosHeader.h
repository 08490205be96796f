/*
 * Declares a component that mirrors the processor's state in plain fields and sends the user's
 * actions back to it. refreshFromProcessorState() fills those fields, and painting, tooltips and
 * the cursor read them. The listener interfaces are inherited privately, since only the
 * processor's objects call them, and the AsyncUpdater base carries notifications from other
 * threads to the message thread. Dialogs go through replaceable callbacks in promptCallbacks. The
 * processor is held by reference and must outlive the component, whose destructor still
 * unregisters from it.
 */
#pragma once

#include "processor/PluginProcessor.h"
#include "ui/UlmosLayout.h"
#include "ui/UlmosLookAndFeel.h"
#include "ui/UlmosParameterBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Dorveko
{
// The bar across the top of the editor: logo, preset pill with its arrows, undo and redo,
// snapshots A and B, gain link, options and power. One component without children; it
// lays out, draws and hit-tests its eleven slots itself.
class UlmosHeader : public juce::Component,
                    public juce::TooltipClient,
                    private PresetManager::Listener,
                    private ABStateManager::Listener,
                    private ParallelLinkController::Listener,
                    private ParameterUndoController::Listener,
                    private UlmosAudioProcessor::SessionStateListener,
                    private juce::ChangeListener,
                    private juce::AsyncUpdater
{
public:
    // One value identifies a control throughout: as hit-test result, hovered slot, pressed slot
    // and choice of tooltip or action.
    enum class SlotId : int
    {
        // The result for a point outside all areas. As the pressed slot, it makes the next release
        // do nothing.
        None = 0,
        Logo = 1,
        PreviousPreset = 2,
        PresetSelector = 3,
        NextPreset = 4,
        Undo = 5,
        Redo = 6,
        SnapshotA = 7,
        SnapshotB = 8,
        Link = 9,
        Options = 10,
        Power = 11
    };

    // Positions in the header's own coordinates.
    struct OpticalLayout
    {
        // The line on which the controls are centred, kept clear of the header's top and bottom
        // edges.
        float centreY = 0.0f;
        float fitScale = 1.0f;
        // Baselines are placed so that the text's box, and not its baseline, is centred on
        // centreY.
        float logoBaselineY = 0.0f;
        float presetNameBaselineY = 0.0f;
        float snapshotLetterBaselineY = 0.0f;
        // Includes the gap after the first letter but not the extra width of logoArea.
        float logoTextWidth = 0.0f;
        // These are the hit areas. The two arrow areas lie within presetPillArea, so a test for
        // the pill alone matches them too.
        juce::Rectangle<float> logoArea, presetPillArea, previousArrowArea, nextArrowArea, undoArea, redoArea,
            snapshotAArea, snapshotBArea, linkArea, optionsArea, powerArea;
        // Icons are drawn around these points. logoCentre is the middle of the text: a text 120
        // wide at scale 1 has an area of 126 and its centre 60 from the left, not 63.
        juce::Point<float> logoCentre, presetPillCentre, undoCentre, redoCentre, snapshotACentre, snapshotBCentre,
            linkCentre, optionsCentre, powerCentre;
    };

    // Arc and head are separate paths because they are stroked with different joints, curved for
    // the arc and mitred for the head.
    struct UndoRedoIconPaths
    {
        juce::Path arcPath;
        juce::Path headPath;
        // The union of both paths' bounds after centring, without the thickness of their strokes.
        juce::Rectangle<float> iconBounds;
    };

    // Every dialog of the header goes through one of these; each continuation runs later.
    struct UiPromptCallbacks
    {
        std::function<void(const juce::String& title, const juce::String& message, const juce::String& defaultText,
                           std::function<void(bool ok, const juce::String& text)> onResult)>
            promptText;
        std::function<void(const juce::String& title, const juce::String& message,
                           std::function<void(bool ok)> onResult)>
            confirm;
        std::function<void(const juce::String& title, const juce::String& message, bool isError)> showMessage;
        std::function<void(bool isSave, const juce::File& initial, const juce::String& patterns,
                           std::function<void(bool ok, const juce::File& file)> onResult)>
            chooseFile;
        // May be left empty; a click on the logo then does nothing.
        std::function<void(const juce::String& url)> openUrl;
    };

    static const juce::String& websiteAddress();
    static juce::String aboutText();

    explicit UlmosHeader(UlmosAudioProcessor& processor);
    ~UlmosHeader() override;

    void updateLayout(const UlmosLayout::Metrics& m);
    // Call on the message thread. Repeated calls are cheap, as nothing is repainted unless a
    // displayed value differs.
    void refreshFromProcessorState();

    // Computed anew on each call from the metrics, the bounds and the preset name, so a result
    // kept by a caller goes stale when one of them changes.
    OpticalLayout computeOpticalLayout() const;
    SlotId hitTestSlot(juce::Point<float> position) const;
    // Takes the slot as an argument, so the text can be had without hovering over it.
    juce::String getTooltipForSlot(SlotId slot) const;

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    juce::String getTooltip() override;

    // Menus, prompts and workflows.
    void installDefaultPromptCallbacks();
    void openPresetMenu();
    void openABMenu(ABStateManager::Slot slot);
    void openOptionsMenu();
    juce::PopupMenu buildPresetMenu() const;
    juce::PopupMenu buildABMenu(ABStateManager::Slot slot) const;
    juce::PopupMenu buildOptionsMenu() const;
    juce::PopupMenu::Options makeAnchoredMenuOptions(juce::Rectangle<float> area) const;
    void handlePresetMenuResult(int id);
    void handleABMenuResult(ABStateManager::Slot slot, int id);
    void handleOptionsMenuResult(int id);
    void triggerCaptureSlotWorkflow(ABStateManager::Slot slot);
    void triggerSaveUserPresetWorkflow();
    void performSaveUserPresetWithOverwriteCheck(const juce::String& name);
    void triggerDeleteUserPresetWorkflow(const juce::String& name);
    void triggerImportPresetWorkflow();
    void triggerExportPresetWorkflow();

private:
    void onPresetStateChanged() override;
    void abStateSwitched() override;
    void onParallelLinkChanged(bool linkActive) override;
    void onUndoStateChanged() override;
    void onSessionStateRestored() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;

    void handleNotification();
    void performSlotAction(SlotId slot, const juce::MouseEvent& event);
    juce::LookAndFeel& activeMenuLookAndFeel() const;
    juce::Component* findMenuParent() const;
    void showMenu(juce::PopupMenu menu, juce::Rectangle<float> anchor, int minimumWidth,
                  std::function<void(UlmosHeader&, int)> handler);
    void exportToFile(const juce::File& file, bool overwrite);

public:
    UlmosAudioProcessor& processor;
    UlmosParameterBinding bypassBinding;
    UlmosLayout::Metrics metrics;
    UlmosLookAndFeel menuLookAndFeel;
    UiPromptCallbacks promptCallbacks;
    juce::String displayedPresetName { "Default" };
    // A refresh produces either "Undo: " with a name or "Nothing to Undo", never this text, so the
    // first refresh finds a difference and fills all the fields.
    juce::String undoTooltip { "Undo" };
    juce::String redoTooltip { "Redo" };
    bool undoAvailable = false;
    bool redoAvailable = false;
    // One flag covers both letters: B is drawn as active whenever this is false.
    bool snapshotAActive = true;
    bool linkActive = false;
    bool bypassed = false;
    bool menuOpen = false;
    // Atomic because handleNotification() reads it on whichever thread a callback arrives.
    std::atomic<bool> refreshing { false };
    SlotId hoveredSlot = SlotId::None;
    // Set by a left press; cleared by the release, a right press, the pointer leaving, or dragging
    // too far from a pressed logo.
    SlotId pressedSlot = SlotId::None;
    mutable std::vector<PresetManager::OrderedPresetEntry> presetMenuEntries;
    mutable std::vector<juce::String> userPresetNames;
    // JUCE's asynchronous file dialogs need their chooser to stay alive until the result arrives,
    // so it is held here and not in a local variable.
    std::unique_ptr<juce::FileChooser> fileChooser;
    // Becomes null by itself when the window is deleted, so the destructor can tell whether a
    // prompt is still there to close.
    juce::Component::SafePointer<juce::AlertWindow> activePromptWindow;

private:
    // Shows a failed preset operation's message in an alert with the given title.
    void reportFailure(const juce::String& title, const PresetOperationResult& result);
    void reportFailureAndRefresh(const juce::String& title, const PresetOperationResult& result);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UlmosHeader)
};
} // namespace Dorveko
