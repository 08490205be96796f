/*
 * Gives components and menus the input a user would give and reads back what came of it, with no
 * real mouse involved. Mouse events are built by hand and passed straight to a component's
 * handlers, so JUCE's own dispatch, with its focus changes, takes no part. A menu becomes a flat
 * list of items, which can then be searched by id.
 */
#pragma once

#include "processor/PluginProcessor.h"
#include "support/session_fixtures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/ui_display.h"

namespace UlmosUiTest
{

inline juce::MouseEvent mouseEvent(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                                   juce::Point<float> downPosition, bool dragged = false)
{
    // One time serves as both the time of the event and the time of the press, so the press has a
    // length of zero.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now,
                            downPosition, now, 1, dragged);
}

// A left click (press and release at the same spot), optionally with extra modifiers.
template <typename ComponentType>
void click(ComponentType& target, juce::Point<float> position, juce::ModifierKeys extra = {})
{
    const auto mods = extra.withFlags(juce::ModifierKeys::leftButtonModifier);
    target.mouseDown(mouseEvent(target, position, mods, position));
    target.mouseUp(mouseEvent(target, position, extra, position));
}

template <typename ComponentType>
void rightClick(ComponentType& target, juce::Point<float> position)
{
    target.mouseDown(
        mouseEvent(target, position, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier), position));
    target.mouseUp(mouseEvent(target, position, {}, position));
}

// The items of a menu and its submenus, flattened in order.
struct MenuItemInfo
{
    int id;
    juce::String text;
    bool enabled;
    bool ticked;
    bool isSectionHeader;
    bool isSeparator;
    juce::String parent;
};

// A submenu's own item comes before its contents. Item 1 followed by a submenu "More" that holds
// item 5 gives 1, More, 5, and the last of these has the parent "More".
inline void collectMenuItems(const juce::PopupMenu& menu, const juce::String& parent, std::vector<MenuItemInfo>& out)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back(
            { item.itemID, item.text, item.isEnabled, item.isTicked, item.isSectionHeader, item.isSeparator, parent });
        if (item.subMenu != nullptr)
            collectMenuItems(*item.subMenu, item.text, out);
    }
}

inline std::vector<MenuItemInfo> menuItems(const juce::PopupMenu& menu)
{
    std::vector<MenuItemInfo> out;
    collectMenuItems(menu, {}, out);
    return out;
}

// The result points into the list, so it is valid only while that list lives unchanged. If two
// items share an id, the first in menu order wins.
inline const MenuItemInfo* findItem(const std::vector<MenuItemInfo>& items, int id)
{
    for (const auto& item : items)
        if (item.id == id && ! item.isSectionHeader && ! item.isSeparator)
            return &item;
    return nullptr;
}

inline float parameterValue(UlmosAudioProcessor& processor, const juce::String& id)
{
    return UlmosTest::getParameter(processor, id);
}
} // namespace UlmosUiTest
