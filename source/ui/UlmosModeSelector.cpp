/*
 * Shows the current mode in a drop-down box and changes it by popup menu or arrow keys. Both
 * routes end in selectModeIndex, which refuses modes the channel layout does not allow and passes
 * the rest to the parameter binding as one undoable edit. The selected index is not stored here:
 * it is read from the binding whenever needed, and the binding's callback repaints the box after a
 * change from elsewhere. The menu is asynchronous, so menuOpen spans the time between opening it
 * and its callback.
 */
#include "ui/UlmosModeSelector.h"

#include "processor/ParameterIds.h"

#include <cmath>

namespace Dorveko
{
UlmosModeSelector::UlmosModeSelector(UlmosAudioProcessor& p)
    : processor(p), binding(p, ParameterIds::mode, ValueDisplayFormat::Decibels)
{
    // Needed for keyPressed to receive the arrow and return keys.
    setWantsKeyboardFocus(true);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    binding.setOnStateChanged([this] { repaint(); });
}

UlmosModeSelector::~UlmosModeSelector()
{
    // An open menu should not stay on screen once its owner goes. The call closes every active
    // popup menu, so it is made only when this one is open.
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
}

void UlmosModeSelector::setUniformScale(float newScale, float newTextScale)
{
    // The lower bound keeps the geometry from collapsing. A text scale of zero or less falls back
    // to the bounded scale: 0.1 and 0 give 0.25 for both.
    scale = std::max(newScale, 0.25f);
    textScale = newTextScale > 0.0f ? newTextScale : scale;
    repaint();
}

void UlmosModeSelector::refreshFromProcessor()
{
    binding.refreshFromProcessor();
    repaint();
}

juce::String UlmosModeSelector::modeIndexToName(int index)
{
    switch (index)
    {
        case 1: return "ENCODE";
        case 2: return "DECODE";
        default: return "INLINE";
    }
}

int UlmosModeSelector::getSelectedModeIndex() const
{
    const auto value = binding.getDenormalizedValue();
    if (! std::isfinite(value))
        return 0;
    // The inner limit comes before the cast because converting a float outside int's range is
    // undefined; the outer one picks a valid mode. 1.6 gives 2 and -3 gives 0.
    return juce::jlimit(0, 2, (int) std::round(juce::jlimit(-8.0f, 8.0f, value)));
}

juce::String UlmosModeSelector::getDisplayedModeName() const { return modeIndexToName(getSelectedModeIndex()); }

bool UlmosModeSelector::isMonoRestricted() const { return processor.engine.isMonoLayout(); }

bool UlmosModeSelector::isModeIndexSelectable(int index) const
{
    // Index 0 is open to every layout, which leaves a mono layout with one selectable mode.
    // Indices outside 0 to 2 are refused.
    if (index == 0)
        return true;
    return (index == 1 || index == 2) && ! isMonoRestricted();
}

juce::LookAndFeel& UlmosModeSelector::getActiveMenuLookAndFeel()
{
    auto& current = getLookAndFeel();
    // Compares the exact dynamic type, so a class derived from UlmosLookAndFeel does not match and
    // the menu gets menuLookAndFeel.
    if (typeid(current) == typeid(UlmosLookAndFeel))
        return current;
    return menuLookAndFeel;
}

// Returns whether the index was accepted, not whether the value changed: choosing the current mode
// again still returns true. keyPressed hands this result on as "key used".
bool UlmosModeSelector::selectModeIndex(int index)
{
    if (! isModeIndexSelectable(index))
        return false;

    binding.setDiscreteDenormalized((float) index, "Mode: " + modeIndexToName(index));
    repaint();
    return true;
}

void UlmosModeSelector::openMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getActiveMenuLookAndFeel());
    const auto current = getSelectedModeIndex();
    // Item ids start at 1 because JUCE reports 0 when a menu is dismissed without a choice; the
    // callback subtracts the 1 again.
    for (int index = 0; index < 3; ++index)
        menu.addItem(index + 1, modeIndexToName(index), isModeIndexSelectable(index), index == current);

    menuOpen = true;
    repaint();

    auto options = juce::PopupMenu::Options()
                       .withTargetComponent(this)
                       .withMinimumWidth(std::max(getWidth(), 80))
                       .withStandardItemHeight(28);
    // Inside an editor the menu becomes its child instead of a desktop window of its own.
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        options = options.withParentComponent(editor);

    // The component may be deleted while the menu is up, hence the SafePointer. The choice goes
    // through selectModeIndex, which checks the layout again in case it changed meanwhile.
    menu.showMenuAsync(options, [safeThis = juce::Component::SafePointer<UlmosModeSelector>(this)](int result) {
        if (safeThis == nullptr)
            return;

        safeThis->menuOpen = false;
        if (result >= 1 && result <= 3)
            safeThis->selectModeIndex(result - 1);
        safeThis->repaint();
    });
}

void UlmosModeSelector::mouseDown(const juce::MouseEvent& event)
{
    if (! isEnabled() || event.mods.isRightButtonDown())
        return;

    grabKeyboardFocus();
    openMenu();
}

bool UlmosModeSelector::keyPressed(const juce::KeyPress& key)
{
    // Space is left unused so that it can travel on to the parent components.
    if (! isEnabled() || key.isKeyCode(juce::KeyPress::spaceKey))
        return false;

    if (key.isKeyCode(juce::KeyPress::returnKey))
    {
        openMenu();
        return true;
    }

    // The arrows stop at the ends instead of wrapping: down goes 0, 1, 2, 2 and up goes 2, 1, 0,
    // 0.
    const auto index = getSelectedModeIndex();
    if (key.isKeyCode(juce::KeyPress::downKey) || key.isKeyCode(juce::KeyPress::rightKey))
        return selectModeIndex(index >= 1 ? 2 : 1);
    if (key.isKeyCode(juce::KeyPress::upKey) || key.isKeyCode(juce::KeyPress::leftKey))
        return selectModeIndex(index >= 2 ? 1 : 0);
    return false;
}

void UlmosModeSelector::mouseEnter(const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void UlmosModeSelector::mouseExit(const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void UlmosModeSelector::focusGained(FocusChangeType) { repaint(); }

void UlmosModeSelector::focusLost(FocusChangeType) { repaint(); }

void UlmosModeSelector::paint(juce::Graphics& g)
{
    const auto s = scale;
    const auto local = getLocalBounds().toFloat();
    // The half-pixel inset leaves room for the outline, which is stroked centred on the box's
    // edge.
    const juce::Rectangle<float> box(local.getX() + 0.5f, local.getY() + 0.5f, std::max(local.getWidth() - 1.0f, 0.0f),
                                     std::max(local.getHeight() - 1.0f, 0.0f));
    const auto corner = std::max(10.0f * s, 5.0f);
    const auto lit = hovered || menuOpen;

    g.setColour(lit ? UlmosColors::comboHoverBg : UlmosColors::comboBackground);
    g.fillRoundedRectangle(box, corner);

    const auto outline = 1.2f * s;
    // An open menu takes precedence over hovering, since both can be true at once.
    if (menuOpen)
        g.setColour(UlmosColors::blueBright);
    else if (hovered)
        g.setColour(UlmosColors::bluePrimary.withAlpha(0.6f));
    else
        g.setColour(UlmosColors::comboBorder);
    g.drawRoundedRectangle(box, corner, outline);
    if (hasKeyboardFocus(false))
    {
        g.setColour(UlmosColors::cyanHighlight.withAlpha(0.38f));
        g.drawRoundedRectangle(box, corner, outline);
    }

    g.setColour(UlmosColors::textLight);
    g.setFont(UlmosLookAndFeel::makeFont(std::max(25.0f * textScale, 11.5f), false));
    // Equal margins on both sides centre the name in the whole box, not in the space left of the
    // chevron.
    const auto margin = 14.0f * s;
    UlmosLookAndFeel::drawCrispText(g, getDisplayedModeName(),
                                    { box.getX() + margin, box.getY(), std::max(box.getWidth() - 2.0f * margin, 0.0f),
                                      box.getHeight() },
                                    juce::Justification::centred, false);

    const auto apexX = box.getRight() - 22.0f * s;
    const auto centreY = box.getCentreY();
    juce::Path chevron;
    chevron.startNewSubPath(apexX - 5.5f * s, centreY - 1.75f * s);
    chevron.lineTo(apexX, centreY + 2.45f * s);
    chevron.lineTo(apexX + 5.5f * s, centreY - 1.75f * s);
    g.setColour(lit ? UlmosColors::cyanHighlight : UlmosColors::textLight);
    g.strokePath(chevron, juce::PathStrokeType(std::max(2.0f * s, 1.2f), juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));
}
} // namespace Dorveko
