#include "ClapParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Dorveko
{

double ClapParameter::toPlain (float normalised) const noexcept
{
    const auto clamped = juce::jlimit (0.0, 1.0, (double) normalised);
    return steps > 1 ? std::round (clamped * (steps - 1)) : clamped;
}

float ClapParameter::toNormalised (double plain) const noexcept
{
    if (! std::isfinite (plain))
        return parameter->getValue();

    if (steps > 1)
        return (float) (juce::jlimit (0.0, (double) (steps - 1), std::round (plain)) / (steps - 1));

    return (float) juce::jlimit (0.0, 1.0, plain);
}

clap_id ClapParameterTable::idFor (const juce::AudioProcessorParameter& parameter, int index)
{
    if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter))
        return (clap_id) (juce::uint32) withId->paramID.hashCode();

    return (clap_id) (juce::uint32) juce::String (index).hashCode();
}

ClapParameterTable::ClapParameterTable (juce::AudioProcessor& processor)
{
    const auto& parameters = processor.getParameters();
    auto* bypass = processor.getBypassParameter();

    byIndex.reserve ((std::size_t) parameters.size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        ClapParameter entry;
        entry.parameter = parameter;
        entry.id = idFor (*parameter, i);
        entry.index = i;
        entry.steps = parameter->isDiscrete() || parameter->isBoolean() ? juce::jmax (2, parameter->getNumSteps()) : 0;
        entry.isBypass = parameter == bypass;
        byIndex.push_back (entry);
    }

    for (const auto& entry : byIndex)
        byId.push_back (&entry);

    std::sort (byId.begin(), byId.end(), [] (auto* a, auto* b) { return a->id < b->id; });

    for (const auto* entry : byId)
        sortedIds.push_back (entry->id);
}

const ClapParameter* ClapParameterTable::atIndex (std::size_t index) const noexcept
{
    return index < byIndex.size() ? &byIndex[index] : nullptr;
}

const ClapParameter* ClapParameterTable::find (clap_id id) const noexcept
{
    const auto it = std::lower_bound (sortedIds.begin(), sortedIds.end(), id);
    return it != sortedIds.end() && *it == id ? byId[(std::size_t) (it - sortedIds.begin())] : nullptr;
}

bool ClapParameterTable::fillInfo (std::size_t index, clap_param_info& info) const
{
    const auto* entry = atIndex (index);

    if (entry == nullptr)
        return false;

    std::memset (&info, 0, sizeof (info));
    info.id = entry->id;
    info.cookie = nullptr;

    if (entry->parameter->isAutomatable())
        info.flags |= CLAP_PARAM_IS_AUTOMATABLE;

    if (entry->steps > 1)
        info.flags |= CLAP_PARAM_IS_STEPPED;

    if (entry->isBypass)
        info.flags |= CLAP_PARAM_IS_BYPASS;

    entry->parameter->getName (CLAP_NAME_SIZE - 1).copyToUTF8 (info.name, CLAP_NAME_SIZE);
    info.min_value = 0.0;
    info.max_value = entry->steps > 1 ? (double) (entry->steps - 1) : 1.0;
    info.default_value = entry->toPlain (entry->parameter->getDefaultValue());
    return true;
}

} // namespace Dorveko
