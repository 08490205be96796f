/*
 * Swaps two stored parameter snapshots with the live parameters. While a slot is active its stored
 * copy can lag behind the live values, so these are captured before a switch leaves the slot or a
 * copy reads from it. Writing into the active slot by a copy also applies it to the parameters and
 * tells the listeners.
 */
#include "state/ABStateManager.h"

namespace Dorveko
{
ABStateManager::ABStateManager(juce::AudioProcessorValueTreeState& tree, std::vector<ParameterDescriptor> table)
    : parameterTree(tree), descriptors(std::move(table))
{
    resetToCurrentAsBaseline();
}

ParameterSnapshot ABStateManager::captureLive() const
{
    return StateSerialization::captureLiveSnapshot(parameterTree, descriptors);
}

void ABStateManager::applySilently(const ParameterSnapshot& snapshot)
{
    StateSerialization::applySnapshotSilent(parameterTree, descriptors, snapshot);
}

void ABStateManager::notifySwitched()
{
    listeners.call([](Listener& listener) { listener.abStateSwitched(); });
}

void ABStateManager::resetToCurrentAsBaseline()
{
    // One capture serves both slots, so they start out equal.
    auto baseline = captureLive();
    slotA = baseline;
    slotB = std::move(baseline);
    activeSlot = Slot::A;
    slotBHasContent = false;
}

void ABStateManager::captureCurrentToA() { slotA = captureLive(); }

void ABStateManager::captureCurrentToB()
{
    slotB = captureLive();
    slotBHasContent = true;
}

void ABStateManager::captureCurrentToActive()
{
    if (activeSlot == Slot::A)
        slotA = captureLive();
    else
        slotB = captureLive();
}

void ABStateManager::switchTo(Slot slot)
{
    if (slot == activeSlot)
        return;

    // Must come before activeSlot changes, or the live values would be stored in the slot being
    // entered.
    captureCurrentToActive();
    activeSlot = slot;
    applySilently(activeSlot == Slot::A ? slotA : slotB);
    notifySwitched();
}

void ABStateManager::copyAToB()
{
    if (activeSlot == Slot::A)
        captureCurrentToA();

    slotB = slotA;
    slotBHasContent = true;

    // With B active, the live parameters still hold the old B until the copy is applied.
    if (activeSlot == Slot::B)
    {
        applySilently(slotB);
        notifySwitched();
    }
}

void ABStateManager::copyBToA()
{
    if (activeSlot == Slot::B)
    {
        slotB = captureLive();
        slotBHasContent = true;
    }

    slotA = slotB;

    if (activeSlot == Slot::A)
    {
        applySilently(slotA);
        notifySwitched();
    }
}
} // namespace Dorveko
