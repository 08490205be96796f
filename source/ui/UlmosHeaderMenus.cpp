/*
 * Builds the header's popup menus and turns the chosen item into preset, snapshot, window size and
 * link actions. An open method builds a menu, showMenu displays it asynchronously, and the item id
 * comes back to a handle method, which acts at once or starts a trigger workflow. Prompts go
 * through the replaceable promptCallbacks, whose answers also arrive later, so the workflows hold
 * a SafePointer and test it before touching the header. Ids are shared between the menus; those
 * from 1000 and from 2000 up are indices into presetMenuEntries and userPresetNames, so both lists
 * must still match the menu on screen.
 */
#include "ui/UlmosHeader.h"

#include <typeinfo>

namespace Dorveko
{
namespace
{
using Slot = ABStateManager::Slot;

juce::String letterOf(Slot slot) { return slot == Slot::A ? "A" : "B"; }

juce::String quoted(const juce::String& text) { return "\"" + text + "\""; }

// Row i belongs to kWindowSizeTexts[i] and to menu id 30 + i, so id 32 gives 1280 x 720. A new
// size has to go into both tables at the same position, and the loop in buildOptionsMenu and the
// id range in handleOptionsMenuResult must grow with them.
constexpr int kWindowSizes[4][2] = { { 800, 450 }, { 960, 540 }, { 1280, 720 }, { 1600, 900 } };
const char* const kWindowSizeTexts[4] = { "800 x 450 (Default)", "960 x 540 (Small)", "1280 x 720 (Medium)",
                                          "1600 x 900 (Full HD)" };
} // namespace

juce::String UlmosHeader::aboutText()
{
    return juce::StringArray { juce::String("ULMOS ") + JucePlugin_VersionString,
                               "Professional Mid/Side Stereo Utility",
                               "",
                               "Modes: INLINE / ENCODE / DECODE",
                               "Phase-accurate M/S matrix, cosine-law panning, and real-time stereo metering.",
                               "",
                               websiteAddress() }
        .joinIntoString("\n");
}

// The inherited look and feel is used only if its dynamic type is exactly UlmosLookAndFeel; a
// subclass fails the typeid test too and gets the header's own menuLookAndFeel. The cast is needed
// because this method is const while menus want a mutable reference.
juce::LookAndFeel& UlmosHeader::activeMenuLookAndFeel() const
{
    auto& current = getLookAndFeel();
    if (typeid(current) == typeid(UlmosLookAndFeel))
        return current;
    return const_cast<UlmosLookAndFeel&>(menuLookAndFeel);
}

// Prefers the enclosing plugin editor, so that a menu may spread over the whole editor and not
// just the header's direct parent. Without an editor or a parent this is null, and JUCE then shows
// the menu in a desktop window of its own.
juce::Component* UlmosHeader::findMenuParent() const
{
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        return editor;
    return getParentComponent();
}

// Takes an area in the header's own coordinates. The minimum width follows the anchor but does not
// drop below 180: an anchor 240 wide gives 240, one 90 wide gives 180.
juce::PopupMenu::Options UlmosHeader::makeAnchoredMenuOptions(juce::Rectangle<float> area) const
{
    const juce::Rectangle<int> rounded { juce::roundToInt(area.getX()), juce::roundToInt(area.getY()),
                                         juce::roundToInt(area.getWidth()), juce::roundToInt(area.getHeight()) };
    return juce::PopupMenu::Options()
        .withTargetScreenArea(localAreaToGlobal(rounded))
        .withMinimumWidth(juce::jmax(rounded.getWidth(), 180))
        .withStandardItemHeight(28)
        .withParentComponent(findMenuParent());
}

// Common path for the header's menus. It returns as soon as the menu is up; the handler runs later
// with the chosen id, or with 0 if the menu was dismissed, so each handler has to cope with 0.
void UlmosHeader::showMenu(juce::PopupMenu menu, juce::Rectangle<float> anchor, int minimumWidth,
                           std::function<void(UlmosHeader&, int)> handler)
{
    menuOpen = true;
    repaint();

    auto options = makeAnchoredMenuOptions(anchor);
    // A positive minimumWidth replaces the width taken from the anchor, even where the anchor is
    // wider; 0 keeps the anchored value.
    if (minimumWidth > 0)
        options = options.withMinimumWidth(minimumWidth);

    // The header can be destroyed while the menu is still open, hence the SafePointer in place of
    // a captured this.
    menu.showMenuAsync(options, [safe = juce::Component::SafePointer<UlmosHeader>(this), handler](int id) {
        if (safe == nullptr)
            return;
        // Reset before the handler runs, so code called from the handler already sees the menu as
        // closed.
        safe->menuOpen = false;
        handler(*safe, id);
        // Tested a second time because the handler can run replaceable callbacks that may destroy
        // the header.
        if (safe != nullptr)
            safe->repaint();
    });
}

void UlmosHeader::openPresetMenu()
{
    auto menu = buildPresetMenu();
    showMenu(menu, computeOpticalLayout().presetPillArea, 0,
             [](UlmosHeader& header, int id) { header.handlePresetMenuResult(id); });
}

void UlmosHeader::openABMenu(Slot slot)
{
    auto menu = buildABMenu(slot);
    const auto layout = computeOpticalLayout();
    showMenu(menu, slot == Slot::A ? layout.snapshotAArea : layout.snapshotBArea, 180,
             [slot](UlmosHeader& header, int id) { header.handleABMenuResult(slot, id); });
}

void UlmosHeader::openOptionsMenu()
{
    auto menu = buildOptionsMenu();
    showMenu(menu, computeOpticalLayout().optionsArea, 220,
             [](UlmosHeader& header, int id) { header.handleOptionsMenuResult(id); });
}

// Although const, this refreshes the presetMenuEntries and userPresetNames caches that
// handlePresetMenuResult uses to turn an id back into a preset. Items that cannot be chosen carry
// negative ids.
juce::PopupMenu UlmosHeader::buildPresetMenu() const
{
    auto& presets = processor.presetManager;
    auto& lookAndFeel = activeMenuLookAndFeel();
    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel);

    // The ids below are positions in this stored copy, so the later choice resolves to the row the
    // user saw, even if the preset manager's list has changed since.
    presetMenuEntries = presets.getOrderedPresetEntries();
    const auto& active = presets.activeMetadata;
    // Read once, so that every row is judged against the same dirty state.
    const bool activeDirty = active.dirty.load();
    const bool activeIsUser = active.source == PresetSource::User;
    const int activeFactoryIndex = presets.resolveFactoryIndexFromMetadata();

    menu.addSectionHeader("FACTORY PRESETS");
    bool anyUser = false;
    for (size_t i = 0; i < presetMenuEntries.size(); ++i)
    {
        const auto& row = presetMenuEntries[i];
        const bool rowIsUser = row.source == PresetSource::User;
        // The user heading is added at the first user row and not again, which relies on factory
        // entries coming before user entries. A factory row after a user row would end up under
        // the wrong heading.
        if (rowIsUser && ! anyUser)
        {
            anyUser = true;
            menu.addSeparator();
            menu.addSectionHeader("USER PRESETS");
        }

        // A factory and a user preset may share a name, so the name alone does not decide the
        // tick: the kind must agree too, and for factory rows the resolved index. Unsaved changes
        // remove the tick from every row.
        const bool sameKind = rowIsUser ? activeIsUser : (! activeIsUser && row.factoryIndex == activeFactoryIndex);
        const bool ticked = ! activeDirty && row.name == active.name && sameKind;
        menu.addItem(1000 + (int) i, row.name, true, ticked);
    }

    // No user row was met, so the heading is still due, followed by a disabled placeholder.
    if (! anyUser)
    {
        menu.addSeparator();
        menu.addSectionHeader("USER PRESETS");
        menu.addItem(-1, "(No User Presets)", false, false);
    }

    menu.addSeparator();
    menu.addItem(10, "Save User Preset...");

    // Delete ids are 2000 plus the position in this list, which is separate from the ids counted
    // over the mixed list above. The third user preset is 2002 here whatever its load id is.
    userPresetNames = presets.listUserPresetNames();
    juce::PopupMenu deleteMenu;
    deleteMenu.setLookAndFeel(&lookAndFeel);
    for (size_t i = 0; i < userPresetNames.size(); ++i)
        deleteMenu.addItem(2000 + (int) i, userPresetNames[i]);
    if (userPresetNames.empty())
        deleteMenu.addItem(-2, "(None Available)", false, false);
    menu.addSubMenu("Delete User Preset", deleteMenu, true);

    menu.addItem(11, "Import Preset...");
    menu.addItem(12, "Export Preset...");
    return menu;
}

// Offers the same three actions from the point of view of one slot. For A the ids are 24, 20 and
// 23 (copy B to A); for B they are 25, 21 and 22 (copy A to B). The id already contains the slot,
// so the handler does not need it.
juce::PopupMenu UlmosHeader::buildABMenu(Slot slot) const
{
    const bool isA = slot == Slot::A;
    const auto x = letterOf(slot);
    const auto y = letterOf(isA ? Slot::B : Slot::A);

    juce::PopupMenu menu;
    menu.setLookAndFeel(&activeMenuLookAndFeel());
    menu.addItem(isA ? 24 : 25, "Switch to Snapshot " + x, true, processor.abStateManager.activeSlot == slot);
    menu.addItem(isA ? 20 : 21, "Capture Current State to " + x);
    menu.addItem(isA ? 23 : 22, "Copy " + y + " to " + x);
    return menu;
}

// Reuses the ids of the preset and snapshot menus, so that handleOptionsMenuResult can pass them
// on to the handlers of those menus.
juce::PopupMenu UlmosHeader::buildOptionsMenu() const
{
    auto& lookAndFeel = activeMenuLookAndFeel();
    // Has to be refreshed here as well, because the delete ids index this list and the preset menu
    // may not have been opened yet.
    userPresetNames = processor.presetManager.listUserPresetNames();

    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel);
    menu.addItem(1, "Reset to Default");
    menu.addSeparator();

    juce::PopupMenu deleteMenu;
    deleteMenu.setLookAndFeel(&lookAndFeel);
    for (size_t i = 0; i < userPresetNames.size(); ++i)
        deleteMenu.addItem(2000 + (int) i, userPresetNames[i]);
    if (userPresetNames.empty())
        deleteMenu.addItem(-2, "(None Available)", false, false);

    juce::PopupMenu userMenu;
    userMenu.setLookAndFeel(&lookAndFeel);
    userMenu.addItem(10, "Save User Preset...");
    userMenu.addSubMenu("Delete User Preset", deleteMenu, true);
    userMenu.addSeparator();
    userMenu.addItem(11, "Import Preset...");
    userMenu.addItem(12, "Export Preset...");
    menu.addSubMenu("User Presets", userMenu, true);

    juce::PopupMenu snapshotMenu;
    snapshotMenu.setLookAndFeel(&lookAndFeel);
    snapshotMenu.addItem(20, "Capture Current to A");
    snapshotMenu.addItem(21, "Capture Current to B");
    snapshotMenu.addSeparator();
    snapshotMenu.addItem(22, "Copy A to B");
    snapshotMenu.addItem(23, "Copy B to A");
    menu.addSubMenu("A/B Snapshot", snapshotMenu, true);

    // With no parent the width is 0, which matches no table row, so nothing is ticked. The height
    // is not compared; a parent 960 wide ticks the second size whatever its height.
    const int parentWidth = getParentComponent() != nullptr ? getParentComponent()->getWidth() : 0;
    juce::PopupMenu sizeMenu;
    sizeMenu.setLookAndFeel(&lookAndFeel);
    for (int i = 0; i < 4; ++i)
        sizeMenu.addItem(30 + i, kWindowSizeTexts[i], true, parentWidth == kWindowSizes[i][0]);
    menu.addSubMenu("Window Size", sizeMenu, true);

    menu.addSeparator();
    menu.addItem(40, "Visit DORVEKO STUDIO Website");
    menu.addItem(41, "About ULMOS...");
    return menu;
}

void UlmosHeader::handlePresetMenuResult(int id)
{
    // Covers a dismissed menu (0) and the negative placeholder ids.
    if (id <= 0)
        return;

    switch (id)
    {
        case 12: triggerExportPresetWorkflow(); return;
        case 11: triggerImportPresetWorkflow(); return;
        case 10: triggerSaveUserPresetWorkflow(); return;
        default: break;
    }

    // Must come before the test for 1000, since a delete id such as 2003 would pass that one too
    // and be taken for a load.
    if (id >= 2000)
    {
        const auto index = (size_t) (id - 2000);
        if (index < userPresetNames.size())
            triggerDeleteUserPresetWorkflow(userPresetNames[index]);
        return;
    }

    if (id >= 1000)
    {
        // The bounds check covers an id that no longer fits the cached list.
        const auto index = (size_t) (id - 1000);
        if (index >= presetMenuEntries.size())
            return;

        const auto result = processor.presetManager.loadPresetEntry(presetMenuEntries[index]);
        reportFailureAndRefresh("Load Preset Failed", result);
    }
}

// The slot argument is unused because ids 20 to 25 name their target themselves; the options menu
// relies on this when it passes Slot::A for all of its snapshot items.
void UlmosHeader::handleABMenuResult(Slot, int id)
{
    auto& ab = processor.abStateManager;
    switch (id)
    {
        case 20: triggerCaptureSlotWorkflow(Slot::A); break;
        case 21: triggerCaptureSlotWorkflow(Slot::B); break;
        case 22: ab.copyAToB(); break;
        case 23: ab.copyBToA(); break;
        case 24: ab.switchTo(Slot::A); break;
        case 25: ab.switchTo(Slot::B); break;
        default: break;
    }
    // Runs for every id, a dismissal included. For 20 and 21 the capture may still be waiting for
    // a confirmation at this point, so the capture refreshes again by itself once done.
    refreshFromProcessorState();
}

// Dispatches by id range. Load ids from 1000 to 1999 are not part of this menu and fall through
// without effect, as does 0.
void UlmosHeader::handleOptionsMenuResult(int id)
{
    if (id == 1)
    {
        processor.presetManager.loadFactoryPreset(0);
        refreshFromProcessorState();
    }
    else if (id == 10 || id == 11 || id == 12 || id >= 2000)
    {
        // Works for deletion because buildOptionsMenu filled userPresetNames with the names these
        // ids index.
        handlePresetMenuResult(id);
    }
    else if (id >= 20 && id <= 23)
    {
        handleABMenuResult(Slot::A, id);
    }
    else if (id >= 30 && id <= 33)
    {
        // Same preference as findMenuParent: resize the plugin editor if there is one, otherwise
        // the direct parent.
        juce::Component* target = findParentComponentOfClass<juce::AudioProcessorEditor>();
        if (target == nullptr)
            target = getParentComponent();
        if (target != nullptr)
            target->setSize(kWindowSizes[id - 30][0], kWindowSizes[id - 30][1]);
    }
    else if (id == 40)
    {
        if (promptCallbacks.openUrl)
            promptCallbacks.openUrl(websiteAddress());
    }
    else if (id == 41)
    {
        if (promptCallbacks.showMessage)
            promptCallbacks.showMessage("About DORVEKO ULMOS", aboutText(), false);
    }
}

// Captures straight away if nothing stored would be lost, otherwise asks first.
void UlmosHeader::triggerCaptureSlotWorkflow(Slot slot)
{
    auto& ab = processor.abStateManager;
    // Captures no variables and takes the header as an argument, so it can be copied into the
    // delayed confirmation without holding a pointer that might dangle.
    const auto capture = [](UlmosHeader& header, Slot target) {
        if (target == Slot::A)
            header.processor.abStateManager.captureCurrentToA();
        else
            header.processor.abStateManager.captureCurrentToB();
        header.refreshFromProcessorState();
    };

    // Capturing into the active slot needs no question. Beyond that, B may be filled freely while
    // it has no content, whereas A counts as filled: with B active, a capture to A asks every
    // time.
    const bool noSoundAtStake = slot == Slot::A ? ab.activeSlot == Slot::A
                                                : (! ab.slotBHasContent || ab.activeSlot == Slot::B);
    if (noSoundAtStake)
    {
        capture(*this, slot);
        return;
    }

    // Without a way to ask, the stored snapshot is left as it is.
    if (! promptCallbacks.confirm)
        return;

    const auto x = letterOf(slot);
    promptCallbacks.confirm("Overwrite Snapshot " + x,
                            "Snapshot " + x
                                + " already contains stored parameters. Overwrite it with the current sound?",
                            [safe = juce::Component::SafePointer<UlmosHeader>(this), slot, capture](bool ok) {
                                if (safe != nullptr && ok)
                                    capture(*safe, slot);
                            });
}

void UlmosHeader::triggerSaveUserPresetWorkflow()
{
    if (! promptCallbacks.promptText)
        return;

    const auto& active = processor.presetManager.activeMetadata;
    // Proposes the active user preset's own name, so that saving again under the same name takes
    // just a confirmation. A factory preset or an empty name leads to "My Preset".
    const auto defaultText = active.source == PresetSource::User && active.name.isNotEmpty()
                                 ? active.name
                                 : juce::String("My Preset");
    promptCallbacks.promptText("Save User Preset", "Enter a name for this User Preset:", defaultText,
                               [safe = juce::Component::SafePointer<UlmosHeader>(this)](bool ok,
                                                                                        const juce::String& text) {
                                   if (safe != nullptr && ok)
                                       safe->performSaveUserPresetWithOverwriteCheck(text);
                               });
}

// Validates the name, then saves directly if it is free or asks before replacing a preset.
void UlmosHeader::performSaveUserPresetWithOverwriteCheck(const juce::String& name)
{
    auto& presets = processor.presetManager;
    // The trimmed form is used from here on, so " Pad " and "Pad" mean the same preset.
    const auto n = name.trim();

    if (! PresetManager::isSafePresetName(n))
    {
        if (promptCallbacks.showMessage)
            promptCallbacks.showMessage("Invalid Preset Name",
                                        "Preset name cannot be empty, reserved, or contain path characters.", true);
        return;
    }

    // The file test alone would miss a name that differs only in case on a case-sensitive file
    // system, so the listed names are compared without case: "warm pad" collides with "Warm Pad".
    bool exists = presets.getUserPresetsDirectory().getChildFile(n + presets.fileExtension).existsAsFile();
    for (const auto& existing : presets.listUserPresetNames())
        exists = exists || existing.equalsIgnoreCase(n);

    // A free name is saved with the overwrite flag off; only the confirmed branch below passes
    // true.
    if (! exists)
    {
        const auto result = presets.saveUserPreset(n, false, "User", {});
        reportFailureAndRefresh("Save Preset Failed", result);
        return;
    }

    if (! promptCallbacks.confirm)
        return;

    promptCallbacks.confirm("Overwrite User Preset", "User preset " + quoted(n) + " already exists. Overwrite it?",
                            [safe = juce::Component::SafePointer<UlmosHeader>(this), n](bool ok) {
                                if (safe == nullptr || ! ok)
                                    return;
                                const auto result = safe->processor.presetManager.saveUserPreset(n, true, "User", {});
                                safe->reportFailureAndRefresh("Save Preset Failed", result);
                            });
}

void UlmosHeader::triggerDeleteUserPresetWorkflow(const juce::String& name)
{
    if (name.isEmpty() || ! promptCallbacks.confirm)
        return;

    // The name is captured by value. The argument refers to an element of userPresetNames, which
    // is reassigned when a menu is next built, possibly before the answer arrives.
    promptCallbacks.confirm("Delete User Preset", "Permanently delete user preset " + quoted(name) + "?",
                            [safe = juce::Component::SafePointer<UlmosHeader>(this), name](bool ok) {
                                if (safe == nullptr || ! ok)
                                    return;
                                const auto result = safe->processor.presetManager.deleteUserPreset(name);
                                safe->reportFailureAndRefresh("Delete Preset Failed", result);
                            });
}

namespace
{
// Falls back to the documents folder as long as the user preset directory does not exist, so the
// chooser starts somewhere valid.
juce::File presetStartFolder(const PresetManager& presets)
{
    const auto folder = presets.getUserPresetsDirectory();
    return folder.isDirectory() ? folder : juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
}
} // namespace

void UlmosHeader::triggerImportPresetWorkflow()
{
    if (! promptCallbacks.chooseFile)
        return;

    auto& presets = processor.presetManager;
    promptCallbacks.chooseFile(false, presetStartFolder(presets), "*" + presets.fileExtension,
                               [safe = juce::Component::SafePointer<UlmosHeader>(this)](bool ok,
                                                                                        const juce::File& file) {
                                   if (safe == nullptr || ! ok)
                                       return;
                                   const auto result = safe->processor.presetManager.importPreset(file);
                                   safe->reportFailureAndRefresh("Import Preset Failed", result);
                               });
}

// Suggests a file named after the active preset and lets the chooser callback decide how to write
// it.
void UlmosHeader::triggerExportPresetWorkflow()
{
    if (! promptCallbacks.chooseFile)
        return;

    auto& presets = processor.presetManager;
    const auto baseName = presets.activeMetadata.name.isNotEmpty() ? presets.activeMetadata.name
                                                                   : juce::String("ULMOS_Preset");
    const auto initial = presetStartFolder(presets).getChildFile(baseName + presets.fileExtension);

    promptCallbacks.chooseFile(
        true, initial, "*" + presets.fileExtension,
        [safe = juce::Component::SafePointer<UlmosHeader>(this)](bool ok, const juce::File& file) {
            if (safe == nullptr || ! ok)
                return;

            // An existing target is written only after a further confirmation, and only then is
            // the overwrite flag true.
            if (! file.existsAsFile())
            {
                safe->exportToFile(file, false);
                return;
            }

            if (! safe->promptCallbacks.confirm)
                return;

            // The chooser's callback has returned by the time this answer comes, so the pointer
            // and the file are copied into the inner callback.
            safe->promptCallbacks.confirm("Overwrite Preset File",
                                          "File " + quoted(file.getFileName()) + " already exists. Overwrite it?",
                                          [safe, file](bool confirmed) {
                                              if (safe != nullptr && confirmed)
                                                  safe->exportToFile(file, true);
                                          });
        });
}

// Reports a failure but, unlike loading, saving, importing and deleting, does not refresh the
// header.
void UlmosHeader::exportToFile(const juce::File& file, bool overwrite)
{
    const auto result = processor.presetManager.exportPreset(file, {}, overwrite, "User", {});
    reportFailure("Export Preset Failed", result);
}

// Fills promptCallbacks with JUCE dialogs; a caller can assign other functions instead. The
// lambdas that capture this live in the header's own member, while the answers they wait for go
// through a SafePointer and are dropped once the header is gone.
void UlmosHeader::installDefaultPromptCallbacks()
{
    promptCallbacks.promptText = [this](const juce::String& title, const juce::String& message,
                                        const juce::String& defaultText,
                                        std::function<void(bool, const juce::String&)> onResult) {
        auto* window = new juce::AlertWindow(title, message, juce::MessageBoxIconType::QuestionIcon, this);
        window->addTextEditor("presetName", defaultText, "Preset Name:", false);
        window->addButton("Save", 1, juce::KeyPress(juce::KeyPress::returnKey));
        window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
        activePromptWindow = window;

        // The last argument makes JUCE delete the window when it is dismissed, so no one else may
        // delete it. Its callbacks run before that deletion, which is why the text can still be
        // read inside.
        window->enterModalState(
            true,
            juce::ModalCallbackFunction::create([safe = juce::Component::SafePointer<UlmosHeader>(this),
                                                 prompt = juce::Component::SafePointer<juce::AlertWindow>(window),
                                                 onResult](int result) {
                if (safe == nullptr)
                    return;
                const auto text = prompt != nullptr ? prompt->getTextEditorContents("presetName") : juce::String();
                // Cleared before onResult, which might open another prompt and set it again.
                safe->activePromptWindow = nullptr;
                if (onResult)
                    onResult(result == 1, text);
            }),
            true);

        // The window takes the focus; typing goes to the name, which a first key replaces.
        if (auto* field = window->getTextEditor("presetName"))
        {
            field->grabKeyboardFocus();
            field->selectAll();
        }
    };

    promptCallbacks.confirm = [this](const juce::String& title, const juce::String& message,
                                     std::function<void(bool)> onResult) {
        const auto options = juce::MessageBoxOptions()
                                 .withIconType(juce::MessageBoxIconType::QuestionIcon)
                                 .withTitle(title)
                                 .withMessage(message)
                                 .withButton("Confirm")
                                 .withButton("Cancel")
                                 .withAssociatedComponent(this);
        // With two buttons JUCE returns 1 for the first and 0 for the last, so Confirm becomes
        // true and Cancel false. Swapping the buttons would invert the answer.
        juce::AlertWindow::showAsync(options,
                                     [safe = juce::Component::SafePointer<UlmosHeader>(this), onResult](int result) {
                                         if (safe != nullptr && onResult)
                                             onResult(result != 0);
                                     });
    };

    promptCallbacks.showMessage = [this](const juce::String& title, const juce::String& message, bool isError) {
        const auto options = juce::MessageBoxOptions()
                                 .withIconType(isError ? juce::MessageBoxIconType::WarningIcon
                                                       : juce::MessageBoxIconType::InfoIcon)
                                 .withTitle(title)
                                 .withMessage(message)
                                 .withButton("OK")
                                 .withAssociatedComponent(this);
        juce::AlertWindow::showAsync(options, nullptr);
    };

    promptCallbacks.chooseFile = [this](bool isSave, const juce::File& initial, const juce::String& patterns,
                                        std::function<void(bool, const juce::File&)> onResult) {
        // The chooser is a member because it has to outlive this call while the dialog is open. A
        // second request replaces, and so destroys, the previous chooser.
        fileChooser = std::make_unique<juce::FileChooser>(isSave ? "Export ULMOS Preset" : "Import ULMOS Preset",
                                                          initial, patterns, true, false, nullptr);
        const int flags = isSave ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                       | juce::FileBrowserComponent::warnAboutOverwriting
                                 : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

        fileChooser->launchAsync(flags, [safe = juce::Component::SafePointer<UlmosHeader>(this),
                                         onResult](const juce::FileChooser& chooser) {
            if (safe == nullptr)
                return;
            // Taken as a copy first, because the reset destroys the chooser this reference points
            // to.
            const auto result = chooser.getResult();
            safe->fileChooser.reset();
            // A cancelled dialog yields an empty File, which is reported as false.
            if (onResult)
                onResult(result != juce::File(), result);
        });
    };

    promptCallbacks.openUrl = [](const juce::String& url) { juce::URL(url).launchInDefaultBrowser(); };
}
void UlmosHeader::reportFailure(const juce::String& title, const PresetOperationResult& result)
{
    if (! result.succeeded && promptCallbacks.showMessage)
        promptCallbacks.showMessage(title, result.message, true);
}

// Refreshes after success and failure alike. The message callback is replaceable and could destroy
// the header, so the pointer is tested between the two steps.
void UlmosHeader::reportFailureAndRefresh(const juce::String& title, const PresetOperationResult& result)
{
    const juce::Component::SafePointer<UlmosHeader> safe(this);
    reportFailure(title, result);
    if (safe != nullptr)
        refreshFromProcessorState();
}

} // namespace Dorveko
