/*
 * Describes a processor's parameters to a CLAP host and converts values between the host's plain
 * range and the framework's 0 to 1. The constructor makes one entry per parameter in index order,
 * then searches for a multiplier that gives each distinct id its own slot, so that one
 * multiplication and one shift locate an id. The slots point into the entry vector, which must
 * therefore not grow or move once they are placed.
 */
#include "ClapParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Dorveko
{

double ClapParameter::toPlain(float normalised) const noexcept
{
    const auto clamped = juce::jlimit(0.0, 1.0, (double) normalised);
    // Five steps have the plain values 0 to 4: a normalised 0.6 gives 2.4 and rounds to 2.
    return steps > 1 ? std::round(clamped * (steps - 1)) : clamped;
}

float ClapParameter::toNormalised(double plain) const noexcept
{
    // NaN and infinity have no place in the range, so the parameter's current value stands in for
    // them.
    if (! std::isfinite(plain))
        return parameter->getValue();

    // With five steps, a plain 2.6 rounds to 3 and becomes 0.75.
    if (steps > 1)
        return (float) (juce::jlimit(0.0, (double) (steps - 1), std::round(plain)) / (steps - 1));

    return (float) juce::jlimit(0.0, 1.0, plain);
}

clap_id ClapParameterTable::idFor(const juce::AudioProcessorParameter& parameter, int index)
{
    // An id made from the parameter's own text stays the same when parameters are reordered.
    if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(&parameter))
        return (clap_id) (juce::uint32) withId->paramID.hashCode();

    // Without such a text the id depends on the position, so inserting a parameter earlier changes
    // it.
    return (clap_id) (juce::uint32) juce::String(index).hashCode();
}

ClapParameterTable::ClapParameterTable(juce::AudioProcessor& processor)
{
    const auto& parameters = processor.getParameters();
    auto* bypass = processor.getBypassParameter();

    byIndex.reserve((std::size_t) parameters.size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        ClapParameter entry;
        entry.parameter = parameter;
        entry.id = idFor(*parameter, i);
        entry.index = i;
        // At least 2 steps for a discrete parameter keeps the divisor steps - 1 above zero; 0
        // marks a continuous one.
        entry.steps = parameter->isDiscrete() || parameter->isBoolean() ? juce::jmax(2, parameter->getNumSteps()) : 0;
        entry.isBypass = parameter == bypass;
        byIndex.push_back(entry);
    }

    // The smallest table in which some multiplier sends every id to its own
    // slot; one of n * n slots or more exists for any n distinct ids.
    for (int bits = 1; bits < 32 && multiplier == 0; ++bits)
        for (std::uint32_t attempt = 0; attempt < 256 && multiplier == 0; ++attempt)
            if (placeIds(bits, 0x9e3779b1u + 2u * 0x5bd1e995u * attempt))
                multiplier = 0x9e3779b1u + 2u * 0x5bd1e995u * attempt;
}

// The product wraps at 32 bits and its top bits choose the slot: 3 bits mean 8 slots and a shift
// of 29. The members change only on success, so a failed attempt leaves the table as it was.
bool ClapParameterTable::placeIds(int bits, std::uint32_t multiplierToTry)
{
    const auto slotShift = 32 - bits;
    std::vector<Slot> placed((std::size_t) 1 << bits);

    for (const auto& entry : byIndex)
    {
        auto& slot = placed[(std::uint32_t)(entry.id * multiplierToTry) >> slotShift];

        if (slot.entry != nullptr && slot.id == entry.id)
            continue; // a repeated id finds the first parameter that has it

        // Two different ids want the same slot, so this multiplier is no use at this size.
        if (slot.entry != nullptr)
            return false;

        slot = { entry.id, &entry };
    }

    slots = std::move(placed);
    shift = slotShift;
    return true;
}

const ClapParameter* ClapParameterTable::atIndex(std::size_t index) const noexcept
{
    return index < byIndex.size() ? &byIndex[index] : nullptr;
}

bool ClapParameterTable::fillInfo(std::size_t index, clap_param_info& info) const
{
    const auto* entry = atIndex(index);

    if (entry == nullptr)
        return false;

    // Clears the flags too, which are then built up bit by bit.
    std::memset(&info, 0, sizeof(info));
    info.id = entry->id;
    info.cookie = nullptr;

    if (entry->parameter->isAutomatable())
        info.flags |= CLAP_PARAM_IS_AUTOMATABLE;

    if (entry->steps > 1)
        info.flags |= CLAP_PARAM_IS_STEPPED;

    if (entry->isBypass)
        info.flags |= CLAP_PARAM_IS_BYPASS;

    entry->parameter->getName(CLAP_NAME_SIZE - 1).copyToUTF8(info.name, CLAP_NAME_SIZE);
    info.min_value = 0.0;
    info.max_value = entry->steps > 1 ? (double) (entry->steps - 1) : 1.0;
    info.default_value = entry->toPlain(entry->parameter->getDefaultValue());
    return true;
}

} // namespace Dorveko
