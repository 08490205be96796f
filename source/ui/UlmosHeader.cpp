/*
 * Turns processor state into a row of drawn controls, and clicks on that row into calls on the
 * processor's preset, snapshot, link and undo objects. Painting and hit-testing both start from
 * computeOpticalLayout(), so a control is clickable where it is drawn. State comes back by one
 * route: listener callbacks meet in handleNotification(), which gets to the message thread, and
 * refreshFromProcessorState() copies the values into display fields and repaints if one differs. A
 * left click is remembered on press and carried out on release over the same slot, while a right
 * click opens its menu on press.
 */
#include "ui/UlmosHeader.h"

#include "processor/ParameterIds.h"

#include <cmath>

namespace Dorveko
{
namespace
{
// Lays the text out with its baseline at y = 0, so the result is the box centre relative to the
// baseline, negative when above it. Callers subtract it from the wanted centre: a box from -20 to
// 6 has its centre at -7, so centring on 40 puts the baseline at 47.
float measureGlyphInkCentreY(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    // The count -1 takes in the glyphs up to the end, and true counts whitespace as part of the
    // box.
    const auto box = glyphs.getBoundingBox(0, -1, true);

    // Empty text has no box to centre, so the centre is estimated from the font alone: an ascent
    // of 20 gives -7.2.
    if (box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
        return -0.36f * font.getAscent();

    return box.getY() + box.getHeight() * 0.5f;
}

// Builds the icon around the origin, then moves it so that the centre of the arc and head
// together, not the centre of the arc's circle, lands on the given point. Redo is undo mirrored
// left to right.
UlmosHeader::UndoRedoIconPaths buildCenteredUndoRedoPaths(float centreX, float centreY, bool redo, float scale)
{
    // JUCE measures arc angles in radians clockwise from twelve o'clock. These are 135 and 81
    // degrees: undo runs from 135 back to -81 and redo from -135 up to 81, 216 degrees either way.
    constexpr float arcStart = 2.3561945f;
    constexpr float arcEnd = 1.4137167f;

    UlmosHeader::UndoRedoIconPaths icon;
    const float r = 9.5f * scale;
    const float from = redo ? -arcStart : arcStart;
    const float to = redo ? arcEnd : -arcEnd;
    icon.arcPath.addCentredArc(0.0f, 0.0f, r, r, 0.0f, from, to, true);

    // The arc's end point, where the head is attached. With angles counted from the top, x is the
    // sine and y the negated cosine; redo at scale 1 ends at about (9.38, -1.49).
    const juce::Point<float> tip { std::sin(to) * r, -std::cos(to) * r };
    const float h = 5.0f * scale;
    // Flips the head's horizontal offsets along with the arc. At scale 1 the second arm ends 4.75
    // right of the tip for undo and 4.75 left of it for redo.
    const float mirror = redo ? -1.0f : 1.0f;
    icon.headPath.startNewSubPath(tip.x - mirror * 0.25f * h, tip.y - 0.9f * h);
    icon.headPath.lineTo(tip);
    icon.headPath.lineTo(tip.x + mirror * 0.95f * h, tip.y + 0.1f * h);

    const auto arcBounds = icon.arcPath.getBounds();
    const auto headBounds = icon.headPath.getBounds();
    auto bounds = arcBounds.getUnion(headBounds);
    if (arcBounds.getWidth() <= 0.0f || arcBounds.getHeight() <= 0.0f)
        bounds = headBounds;
    else if (headBounds.getWidth() <= 0.0f || headBounds.getHeight() <= 0.0f)
        bounds = arcBounds;

    // Both paths take the same shift, or the head would come away from the arc's end.
    const auto shift = juce::Point<float>(centreX, centreY) - bounds.getCentre();
    const auto move = juce::AffineTransform::translation(shift.x, shift.y);
    icon.arcPath.applyTransform(move);
    icon.headPath.applyTransform(move);
    icon.iconBounds = bounds.translated(shift.x, shift.y);
    return icon;
}

juce::Rectangle<float> areaAround(juce::Point<float> centre, float width, float height)
{
    return { centre.x - width * 0.5f, centre.y - height * 0.5f, width, height };
}

// Left and top edges belong to the area, right and bottom edges do not, so two areas that share an
// edge never both claim a point. An area of zero width or height contains nothing.
bool areaContains(const juce::Rectangle<float>& area, juce::Point<float> p)
{
    return p.x >= area.getX() && p.y >= area.getY() && p.x < area.getRight() && p.y < area.getBottom();
}

// The icons' strokes keep the editor's icon line floor, so that their states stay
// apart at the smallest size.
constexpr float kIconStrokeFloor = 1.2f;

// The floor takes over once a scaled width drops below it: a 2.0 * u stroke does so for u under
// 0.6, so at u = 0.5 it is 1.2 wide instead of 1.0.
juce::PathStrokeType stroke(float thickness, juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::curved)
{
    return { juce::jmax(thickness, kIconStrokeFloor), joint, juce::PathStrokeType::rounded };
}

const juce::String kProductName { "ULMOS" };
} // namespace

// The text comes from the plugin's build settings. The static is created on the first call and
// lives until the program ends, so the returned reference can be kept.
const juce::String& UlmosHeader::websiteAddress()
{
    static const juce::String address { JucePlugin_ManufacturerWebsite };
    return address;
}

UlmosHeader::UlmosHeader(UlmosAudioProcessor& p)
    : processor(p), bypassBinding(p, ParameterIds::bypass, ValueDisplayFormat::Decibels)
{
    // Together these two calls keep the header from taking keyboard focus, by tabbing or by a
    // click on it.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    installDefaultPromptCallbacks();
    bypassBinding.setOnStateChanged([this] { handleNotification(); });

    // Each registration here needs its removal in the destructor, because the processor's lists
    // hold a plain pointer to this header.
    processor.presetManager.listeners.add(this);
    processor.abStateManager.listeners.add(this);
    processor.linkController.listeners.add(this);
    processor.undoController.listeners.add(this);
    processor.sessionStateListeners.add(this);
    // The undo manager also broadcasts its own changes, which reach changeListenerCallback()
    // later, on the message thread.
    processor.undoController.undoManager.addChangeListener(this);

    // Listeners report later changes only, so the state that already exists is fetched once here.
    refreshFromProcessorState();
}

UlmosHeader::~UlmosHeader()
{
    menuOpen = false;
    cancelPendingUpdate();

    // The pointer is null if the prompt has already gone; otherwise its modal state ends with
    // result 0.
    if (auto* window = activePromptWindow.getComponent())
        window->exitModalState(0);

    // Deleting the chooser also drops its result callback, so a dialog still open reports nothing
    // to a header being destroyed.
    fileChooser.reset();

    // Removal runs in the reverse order of registration. The processor is only referenced here and
    // lives on, so an entry left behind would be called after the header is gone.
    processor.undoController.undoManager.removeChangeListener(this);
    processor.sessionStateListeners.remove(this);
    processor.undoController.listeners.remove(this);
    processor.linkController.listeners.remove(this);
    processor.abStateManager.listeners.remove(this);
    processor.presetManager.listeners.remove(this);
}

// The metrics are in the parent's coordinates, as getX() and getY() are. No derived position is
// stored, so the next paint or hit test follows the new values without another step.
void UlmosHeader::updateLayout(const UlmosLayout::Metrics& m)
{
    metrics = m;
    repaint();
}

// Reads the whole state into locals first, then compares and copies, so it may be called after any
// action at little cost. It calls repaint() and so belongs on the message thread.
void UlmosHeader::refreshFromProcessorState()
{
    // exchange() sets the flag and returns its old value in one step, so a call made from inside a
    // running refresh returns at once.
    if (refreshing.exchange(true))
        return;

    // Clears the flag on every way out, including the early return when nothing changed. If it
    // stayed set, later refreshes and notifications would be ignored for good.
    struct ClearOnExit
    {
        std::atomic<bool>& flag;
        ~ClearOnExit() { flag.store(false); }
    } clearOnExit { refreshing };

    auto& undoManager = processor.undoController.undoManager;
    const auto name = processor.presetManager.activeMetadata.getDisplayName();
    const bool undo = undoManager.canUndo();
    const bool redo = undoManager.canRedo();
    const bool aActive = processor.abStateManager.activeSlot == ABStateManager::Slot::A;
    const bool link = processor.linkController.linkActive.load();
    // The binding yields a number, so the switch is read by threshold: 0.5 and above is bypassed.
    const bool bypass = bypassBinding.getDenormalizedValue() >= 0.5f;
    const auto undoDescription = undoManager.getUndoDescription();
    const auto redoDescription = undoManager.getRedoDescription();
    const auto undoText = undo && undoDescription.isNotEmpty() ? "Undo: " + undoDescription
                                                               : juce::String("Nothing to Undo");
    const auto redoText = redo && redoDescription.isNotEmpty() ? "Redo: " + redoDescription
                                                               : juce::String("Nothing to Redo");

    // The tooltip texts are compared too, because the next undo step can change its name while
    // undo stays available. A new displayed value has to be added both here and to the copies
    // below, or its changes will not be drawn.
    if (name == displayedPresetName && undo == undoAvailable && redo == redoAvailable && aActive == snapshotAActive
        && link == linkActive && bypass == bypassed && undoText == undoTooltip && redoText == redoTooltip)
        return;

    displayedPresetName = name;
    undoAvailable = undo;
    redoAvailable = redo;
    snapshotAActive = aActive;
    linkActive = link;
    bypassed = bypass;
    undoTooltip = undoText;
    redoTooltip = redoText;
    repaint();
}

// Works from two scales: u sets the icons and horizontal distances, s the text, the pill's height
// and its greatest width. Rectangles from the metrics become local by subtracting the header's own
// position.
UlmosHeader::OpticalLayout UlmosHeader::computeOpticalLayout() const
{
    OpticalLayout layout;
    const float u = metrics.contentScale;
    const float s = metrics.fitScale;
    const float hx = (float) getX();
    const float hy = (float) getY();
    const float width = (float) getWidth();
    const float height = (float) getHeight();

    layout.fitScale = s;

    if (width > 0.0f && height > 0.0f)
    {
        // Keeps the centre line at least 8 * s from the top and bottom: with s = 1 and a height of
        // 60 it stays within 8 to 52. In a header lower than 16 * s the inner jmax makes both
        // limits equal, and the centre is 8 * s.
        const float c = metrics.headerCentreY - hy;
        layout.centreY = c < 8.0f * s ? 8.0f * s : juce::jmin(c, juce::jmax(height - 8.0f * s, 8.0f * s));
    }
    else
    {
        // Without a size there are no edges to keep away from, so the middle of the preset
        // selector serves as the centre line.
        layout.centreY = metrics.presetSelector.getY() - hy + metrics.presetSelector.getHeight() * 0.5f;
    }

    const float cy = layout.centreY;
    // The upper limit is applied last and wins. At s = 1 a selector of 600 gives 498 and one of
    // 100 gives 120; at s = 0.2 the pill is 99.6 wide, below the unscaled minimum.
    const float pw = juce::jmin(juce::jmax(metrics.presetSelector.getWidth(), 120.0f), 498.0f * s);
    const float ph = 42.0f * s;
    // The pill takes its width from the preset selector but is centred on the chassis.
    const float pillCentreX = metrics.chassis.getX() - hx + metrics.chassis.getWidth() * 0.5f;
    layout.presetPillArea = { pillCentreX - pw * 0.5f, cy - ph * 0.5f, pw, ph };
    layout.presetPillCentre = layout.presetPillArea.getCentre();

    const auto& pill = layout.presetPillArea;
    // The arrows are the two ends of the pill, 46 * u wide. At u = 1 a pill from 100 to 400 has
    // them at 100 to 146 and 354 to 400; the jmax below keeps the right one from starting left of
    // a very narrow pill.
    layout.previousArrowArea = { pill.getX(), pill.getY(), juce::jmax(46.0f * u, 0.0f), ph };
    const float nextX = pill.getX() + juce::jmax(pw - 46.0f * u, 0.0f);
    layout.nextArrowArea = { nextX, pill.getY(), juce::jmax(pill.getRight() - nextX, 0.0f), ph };

    const auto shownName = displayedPresetName.isEmpty() ? juce::String("Default") : displayedPresetName;
    layout.presetNameBaselineY = cy - measureGlyphInkCentreY(UlmosLookAndFeel::makeFont(24.0f * s, false), shownName);

    const auto logoFont = UlmosLookAndFeel::makeFont(37.5f * s, true);
    // The first letter and the rest are measured apart because paint() draws them in two calls,
    // with the 2 * s gap between them.
    layout.logoTextWidth = 2.0f * s + logoFont.getStringWidthFloat(kProductName.substring(0, 1))
                           + logoFont.getStringWidthFloat(kProductName.substring(1));
    layout.logoBaselineY = cy - measureGlyphInkCentreY(logoFont, kProductName);
    // The clickable area is 6 * s wider than the text, all on the right, so the logo's centre is
    // taken from the text width and not from this area.
    layout.logoArea = { metrics.topCard.getX() - hx + 30.0f * u, cy - 21.0f * s, layout.logoTextWidth + 6.0f * s,
                        42.0f * s };
    layout.logoCentre = { layout.logoArea.getX() + layout.logoTextWidth * 0.5f, cy };

    // The power button is the anchor and the others are set off leftwards from it: 62 * u between
    // groups, 40 * u within the A/B and undo/redo pairs. With the card's right edge at 1000 and u
    // = 1, power is at 951, options at 889 and undo at 623.
    const float right = metrics.topCard.getX() - hx + metrics.topCard.getWidth() - 49.0f * u;
    layout.powerCentre = { right, cy };
    layout.optionsCentre = { right - 62.0f * u, cy };
    layout.linkCentre = { right - 124.0f * u, cy };
    layout.snapshotBCentre = { right - 186.0f * u, cy };
    layout.snapshotACentre = { right - 226.0f * u, cy };
    layout.redoCentre = { right - 288.0f * u, cy };
    layout.undoCentre = { right - 328.0f * u, cy };

    // At this width neighbours in a pair, 40 * u apart, keep a gap of 2 * u and do not overlap.
    const float w = 38.0f * u;
    const float h = 40.0f * u;
    layout.powerArea = areaAround(layout.powerCentre, w, h);
    layout.optionsArea = areaAround(layout.optionsCentre, w, h);
    layout.linkArea = areaAround(layout.linkCentre, 48.0f * u, h);
    layout.snapshotBArea = areaAround(layout.snapshotBCentre, w, h);
    layout.snapshotAArea = areaAround(layout.snapshotACentre, w, h);
    layout.redoArea = areaAround(layout.redoCentre, w, h);
    layout.undoArea = areaAround(layout.undoCentre, w, h);

    // Both letters are measured as one text so that they share a baseline.
    layout.snapshotLetterBaselineY = cy - measureGlyphInkCentreY(UlmosLookAndFeel::makeFont(27.0f * s, false), "AB");
    return layout;
}

// The first matching area wins: logo, then pill, then the buttons in the order of the table. That
// order settles overlaps when the header is narrow.
UlmosHeader::SlotId UlmosHeader::hitTestSlot(juce::Point<float> p) const
{
    const auto layout = computeOpticalLayout();

    if (areaContains(layout.logoArea, p))
        return SlotId::Logo;

    if (areaContains(layout.presetPillArea, p))
    {
        // The arrows lie inside the pill and must be tested before the selector. Where a narrow
        // pill makes them overlap, previous wins: 60 wide at u = 1, they cover 0 to 46 and 14 to
        // 60, so x = 30 is previous.
        if (areaContains(layout.previousArrowArea, p))
            return SlotId::PreviousPreset;
        if (areaContains(layout.nextArrowArea, p))
            return SlotId::NextPreset;
        return SlotId::PresetSelector;
    }

    // The table points into the local layout above, so it must not outlive this call.
    const std::pair<const juce::Rectangle<float>*, SlotId> buttons[] = {
        { &layout.undoArea, SlotId::Undo },           { &layout.redoArea, SlotId::Redo },
        { &layout.snapshotAArea, SlotId::SnapshotA }, { &layout.snapshotBArea, SlotId::SnapshotB },
        { &layout.linkArea, SlotId::Link },           { &layout.optionsArea, SlotId::Options },
        { &layout.powerArea, SlotId::Power },
    };

    for (const auto& [area, slot] : buttons)
        if (areaContains(*area, p))
            return slot;

    return SlotId::None;
}

// Undo, redo, link and power texts reflect the last refresh. None gives an empty string, for which
// JUCE shows no tooltip.
juce::String UlmosHeader::getTooltipForSlot(SlotId slot) const
{
    switch (slot)
    {
        case SlotId::Logo: return "ULMOS by DORVEKO STUDIO";
        case SlotId::PreviousPreset: return "Previous Preset";
        case SlotId::PresetSelector: return "Select or Manage Presets (" + displayedPresetName + ")";
        case SlotId::NextPreset: return "Next Preset";
        case SlotId::Undo: return undoTooltip;
        case SlotId::Redo: return redoTooltip;
        case SlotId::SnapshotA: return "Snapshot A (Click: Switch, Right-Click/Shift: Capture)";
        case SlotId::SnapshotB: return "Snapshot B (Click: Switch, Right-Click/Shift: Capture)";
        case SlotId::Link: return linkActive ? "Parallel Gain Link: ON" : "Parallel Gain Link: OFF";
        case SlotId::Options: return "Options & User Preset Management";
        case SlotId::Power: return bypassed ? "Power: Bypassed" : "Power: Active";
        case SlotId::None: break;
    }
    return {};
}

// The header is a single component to JUCE's tooltip window, so the text depends on the slot that
// mouseMove() recorded last.
juce::String UlmosHeader::getTooltip() { return getTooltipForSlot(hoveredSlot); }

void UlmosHeader::mouseMove(const juce::MouseEvent& event)
{
    const auto slot = hitTestSlot(event.position);
    // Moves within one slot change nothing on screen, so the cursor and the repaint are dealt with
    // only on a change of slot.
    if (slot == hoveredSlot)
        return;

    hoveredSlot = slot;
    // An unavailable undo or redo keeps the normal cursor, yet still counts as hovered and so has
    // its tooltip.
    bool pointing = slot != SlotId::None;
    if (slot == SlotId::Undo)
        pointing = undoAvailable;
    else if (slot == SlotId::Redo)
        pointing = redoAvailable;

    setMouseCursor(pointing ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void UlmosHeader::mouseExit(const juce::MouseEvent&)
{
    hoveredSlot = SlotId::None;
    pressedSlot = SlotId::None;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

void UlmosHeader::mouseDown(const juce::MouseEvent& event)
{
    UlmosLookAndFeel::releaseEditorKeyboardFocus(*this);
    const auto slot = hitTestSlot(event.position);

    if (event.mods.isRightButtonDown())
    {
        // With no slot recorded, the release that follows a right click does nothing in mouseUp().
        pressedSlot = SlotId::None;
        switch (slot)
        {
            case SlotId::SnapshotB: openABMenu(ABStateManager::Slot::B); break;
            case SlotId::SnapshotA: openABMenu(ABStateManager::Slot::A); break;
            case SlotId::PreviousPreset:
            case SlotId::PresetSelector:
            case SlotId::NextPreset: openPresetMenu(); break;
            case SlotId::Options: openOptionsMenu(); break;
            default: break;
        }
        return;
    }

    pressedSlot = slot;
    repaint();
}

// A logo press is given up once the pointer is 9 pixels from where it started, and moving back
// does not restore it; 8 pixels still count as a click. Other slots allow any drag that ends on
// the slot where it began.
void UlmosHeader::mouseDrag(const juce::MouseEvent& event)
{
    if (event.getDistanceFromDragStart() >= 9 && pressedSlot == SlotId::Logo)
        pressedSlot = SlotId::None;
}

void UlmosHeader::mouseUp(const juce::MouseEvent& event)
{
    // The press is taken and cleared before the action runs, so nothing the action sets off can
    // find an old press.
    const auto pressed = pressedSlot;
    pressedSlot = SlotId::None;
    repaint();

    if (pressed != SlotId::None && hitTestSlot(event.position) == pressed)
        performSlotAction(pressed, event);
}

// Actions that change state refresh directly afterwards. If a listener callback has already done
// so, the second refresh finds no difference and returns. Shift matters only for the snapshot
// letters.
void UlmosHeader::performSlotAction(SlotId slot, const juce::MouseEvent& event)
{
    auto& undoManager = processor.undoController.undoManager;
    const bool shift = event.mods.isShiftDown();

    switch (slot)
    {
        case SlotId::Logo:
            // The callback is tested because calling an empty std::function throws.
            if (! event.mouseWasDraggedSinceMouseDown() && promptCallbacks.openUrl)
                promptCallbacks.openUrl(websiteAddress());
            break;
        case SlotId::PreviousPreset:
            processor.presetManager.navigatePreviousPreset();
            refreshFromProcessorState();
            break;
        case SlotId::PresetSelector: openPresetMenu(); break;
        case SlotId::NextPreset:
            processor.presetManager.navigateNextPreset();
            refreshFromProcessorState();
            break;
        case SlotId::Undo:
            // Asks the undo manager itself, since undoAvailable is only as recent as the last
            // refresh. Listeners are told only if undo() reports success, while the display is
            // refreshed either way; redo below works alike.
            if (undoManager.canUndo())
            {
                if (undoManager.undo())
                    processor.undoController.notifyListeners();
                refreshFromProcessorState();
            }
            break;
        case SlotId::Redo:
            if (undoManager.canRedo())
            {
                if (undoManager.redo())
                    processor.undoController.notifyListeners();
                refreshFromProcessorState();
            }
            break;
        case SlotId::SnapshotA:
        case SlotId::SnapshotB:
        {
            const auto target = slot == SlotId::SnapshotA ? ABStateManager::Slot::A : ABStateManager::Slot::B;
            if (shift)
                triggerCaptureSlotWorkflow(target);
            else
                processor.abStateManager.switchTo(target);
            refreshFromProcessorState();
            break;
        }
        case SlotId::Link:
            processor.linkController.setLinkActive(! processor.linkController.linkActive.load());
            refreshFromProcessorState();
            break;
        case SlotId::Options: openOptionsMenu(); break;
        case SlotId::Power:
            bypassBinding.toggleBoolean("Toggle Bypass");
            refreshFromProcessorState();
            break;
        case SlotId::None: break;
    }
}

// The refresh reads the complete state anyway, so these callbacks need not say what changed, and
// the link callback can ignore its argument.
void UlmosHeader::onPresetStateChanged() { handleNotification(); }
void UlmosHeader::abStateSwitched() { handleNotification(); }
void UlmosHeader::onParallelLinkChanged(bool) { handleNotification(); }
void UlmosHeader::onUndoStateChanged() { handleNotification(); }
void UlmosHeader::onSessionStateRestored() { handleNotification(); }

void UlmosHeader::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &processor.undoController.undoManager)
        handleNotification();
}

// Runs on the message thread. Several triggers that arrive before it runs are merged into one
// refresh.
void UlmosHeader::handleAsyncUpdate() { refreshFromProcessorState(); }

// May be called from any thread: on the message thread the refresh happens at once, elsewhere it
// is posted, because repaint() must not run there. Calls raised by a refresh in progress are
// ignored.
void UlmosHeader::handleNotification()
{
    if (refreshing.load())
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshFromProcessorState();
    else
        triggerAsyncUpdate();
}

// Draws from the display fields and a fresh layout without asking the processor. Glows come before
// the strokes they surround, or they would cover them.
void UlmosHeader::paint(juce::Graphics& g)
{
    const auto layout = computeOpticalLayout();
    const float u = metrics.contentScale;
    const float s = metrics.fitScale;
    const float cy = layout.centreY;
    const auto hovered = [this](SlotId slot) { return hoveredSlot == slot; };

    // Logo: the first letter white, the rest blue.
    {
        const auto font = UlmosLookAndFeel::makeFont(37.5f * s, true);
        const int baseline = juce::roundToInt(layout.logoBaselineY);
        const auto first = kProductName.substring(0, 1);
        const bool logoHovered = hovered(SlotId::Logo);
        g.setFont(font);
        g.setColour(UlmosColors::textWhite.withAlpha(logoHovered ? 1.0f : 0.96f));
        g.drawSingleLineText(first, juce::roundToInt(layout.logoArea.getX()), baseline, juce::Justification::left);
        g.setColour(logoHovered ? UlmosColors::bluePrimary.brighter(0.12f) : UlmosColors::bluePrimary);
        // The start is summed in floats and rounded once, with the same 2 * s gap that the layout
        // counts in the logo's width.
        g.drawSingleLineText(kProductName.substring(1),
                             juce::roundToInt(layout.logoArea.getX() + font.getStringWidthFloat(first) + 2.0f * s),
                             baseline, juce::Justification::left);
    }

    // Preset pill with its arrows and the preset name.
    const auto& pill = layout.presetPillArea;
    // Hovering any of the three parts lights the whole pill, while each arrow brightens only for
    // itself.
    const bool pillHovered = hovered(SlotId::PreviousPreset) || hovered(SlotId::PresetSelector)
                             || hovered(SlotId::NextPreset);
    g.setColour(pillHovered ? UlmosColors::pillHoverBg : UlmosColors::pillBackground);
    g.fillRoundedRectangle(pill, 10.0f * u);
    g.setColour(pillHovered ? UlmosColors::bluePrimary.withAlpha(0.6f) : UlmosColors::pillBorder);
    g.drawRoundedRectangle(pill, 10.0f * u, 1.1f * u);

    // The sign of direction picks the side of the tip: 1 puts it 3.5 * u left of cx, for previous,
    // and -1 puts it as far to the right, for next.
    const auto drawChevron = [&](float cx, float direction, bool isHovered) {
        juce::Path chevron;
        chevron.startNewSubPath(cx + direction * 3.5f * u, cy - 5.5f * u);
        chevron.lineTo(cx - direction * 3.5f * u, cy);
        chevron.lineTo(cx + direction * 3.5f * u, cy + 5.5f * u);
        g.setColour(isHovered ? UlmosColors::textWhite : UlmosColors::textMuted);
        g.strokePath(chevron, stroke(2.0f * u, juce::PathStrokeType::mitered));
    };
    drawChevron(pill.getX() + 26.0f * u, 1.0f, hovered(SlotId::PreviousPreset));
    drawChevron(pill.getRight() - 26.0f * u, -1.0f, hovered(SlotId::NextPreset));

    g.setFont(UlmosLookAndFeel::makeFont(24.0f * s, false));
    g.setColour(UlmosColors::textWhite);
    // The name keeps 44 * u free on each side for the arrows: a pill of 300 at u = 1 leaves 212.
    // Below 88 * u the width stops at 0 instead of going negative.
    UlmosLookAndFeel::drawCrispText(g, displayedPresetName.isEmpty() ? juce::String("Default") : displayedPresetName,
                                    { pill.getX() + 44.0f * u, pill.getY(),
                                      juce::jmax(pill.getWidth() - 88.0f * u, 0.0f), pill.getHeight() },
                                    juce::Justification::centred, true);

    // Undo and redo.
    const auto drawUndoRedo = [&](juce::Point<float> centre, bool redo, bool available, bool isHovered) {
        const auto icon = buildCenteredUndoRedoPaths(centre.x, centre.y, redo, u);
        // Being unavailable outranks hovering, so a dimmed arrow does not light up under the
        // pointer.
        g.setColour(! available ? UlmosColors::textDim : (isHovered ? UlmosColors::textLight : UlmosColors::textMuted));
        g.strokePath(icon.arcPath, stroke(2.0f * u));
        g.strokePath(icon.headPath, stroke(2.0f * u, juce::PathStrokeType::mitered));
    };
    drawUndoRedo(layout.undoCentre, false, undoAvailable, hovered(SlotId::Undo));
    drawUndoRedo(layout.redoCentre, true, redoAvailable, hovered(SlotId::Redo));

    // Snapshot letters.
    {
        const auto font = UlmosLookAndFeel::makeFont(27.0f * s, false);
        const int baseline = juce::roundToInt(layout.snapshotLetterBaselineY);
        g.setFont(font);
        const auto drawLetter = [&](const juce::String& letter, juce::Point<float> centre, bool active,
                                    bool isHovered) {
            g.setColour(active ? UlmosColors::textWhite
                               : (isHovered ? UlmosColors::textLight : UlmosColors::textMuted));
            // Starting half the letter's width left of the centre centres it, although the text is
            // drawn left-justified.
            g.drawSingleLineText(letter, juce::roundToInt(centre.x - font.getStringWidthFloat(letter) * 0.5f), baseline,
                                 juce::Justification::left);
        };
        drawLetter("A", layout.snapshotACentre, snapshotAActive, hovered(SlotId::SnapshotA));
        drawLetter("B", layout.snapshotBCentre, ! snapshotAActive, hovered(SlotId::SnapshotB));
    }

    // Link: two overlapping rings.
    {
        // Ring centres are 11 * u apart, less than the 17 * u diameter of the smaller rings, which
        // makes the two interlock.
        const auto rings = [&](float radius) {
            juce::Path path;
            for (const float dx : { -5.5f * u, 5.5f * u })
                path.addEllipse(layout.linkCentre.x + dx - radius, layout.linkCentre.y - radius, 2.0f * radius,
                                2.0f * radius);
            return path;
        };
        if (linkActive)
        {
            // The glow is a halo just outside the rings: at u = 1 it covers radii 9.25 to 12.75,
            // and the ring drawn over it 7.4 to 9.6.
            g.setColour(UlmosColors::blueGlow);
            g.strokePath(rings(11.0f * u), stroke(3.5f * u));
            g.setColour(UlmosColors::bluePrimary);
        }
        else
        {
            g.setColour(hovered(SlotId::Link) ? UlmosColors::textLight : UlmosColors::textMuted);
        }
        g.strokePath(rings(8.5f * u), stroke(2.2f * u));
    }

    // Options: a ring with three dots.
    {
        // The button stays lit while menuOpen is set, even after the pointer has left it.
        const bool highlighted = hovered(SlotId::Options) || menuOpen;
        const auto centre = layout.optionsCentre;
        const float ring = 18.0f * u;
        juce::Path circle;
        circle.addEllipse(centre.x - ring, centre.y - ring, 2.0f * ring, 2.0f * ring);
        g.setColour(highlighted ? juce::Colour(0xff254565) : UlmosColors::pillBorder);
        g.strokePath(circle, stroke(1.3f * u));
        g.setColour(highlighted ? UlmosColors::textWhite : UlmosColors::textMuted);
        const float dot = 2.0f * u;
        for (const float dx : { -6.2f * u, 0.0f, 6.2f * u })
            g.fillEllipse(centre.x + dx - dot, centre.y - dot, 2.0f * dot, 2.0f * dot);
    }

    // Power.
    {
        const auto centre = layout.powerCentre;
        const float radius = 14.5f * u;
        juce::Path arc;
        // The arc runs from 41.4 to 318.6 degrees clockwise from the top, leaving a symmetrical
        // gap of 82.8 degrees for the line.
        arc.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, 0.7225663f, 5.5606189f, true);
        juce::Path line;
        // The line starts 2 * u above the arc's radius and ends at its centre.
        line.startNewSubPath(centre.x, centre.y - 16.5f * u);
        line.lineTo(centre);

        if (bypassed)
        {
            g.setColour(hovered(SlotId::Power) ? UlmosColors::textMuted : UlmosColors::textDim);
        }
        else
        {
            // The glow uses the same two paths with wider, translucent strokes, so it spreads
            // evenly on both sides of the final ones.
            g.setColour(UlmosColors::bluePrimary.withAlpha(0.28f));
            g.strokePath(arc, stroke(6.5f * u));
            g.strokePath(line, stroke(5.5f * u));
            g.setColour(UlmosColors::blueBright);
        }
        g.strokePath(arc, stroke(2.8f * u));
        g.strokePath(line, stroke(2.8f * u));
    }
}
} // namespace Dorveko
