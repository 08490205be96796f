#pragma once

#include <clap/ext/params.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace Dorveko
{

// One processor parameter as the CLAP host sees it. Continuous parameters
// travel normalised (0..1); stepped ones (choices, switches) as their step
// index 0..steps-1.
struct ClapParameter
{
    juce::AudioProcessorParameter* parameter = nullptr;
    clap_id id = 0;
    int index = 0;
    int steps = 0; // 0 for a continuous parameter
    bool isBypass = false;

    double toPlain (float normalised) const noexcept;
    float toNormalised (double plain) const noexcept;
};

// The processor's parameters in processor order, found by index or CLAP id.
class ClapParameterTable
{
public:
    explicit ClapParameterTable (juce::AudioProcessor& processor);

    // The framework's 32-bit string hash of the parameter id, top bit kept.
    static clap_id idFor (const juce::AudioProcessorParameter& parameter, int index);

    std::size_t size() const noexcept { return byIndex.size(); }
    const ClapParameter* atIndex (std::size_t index) const noexcept;
    const ClapParameter* find (clap_id id) const noexcept;

    bool fillInfo (std::size_t index, clap_param_info& info) const;

private:
    std::vector<ClapParameter> byIndex;
    std::vector<const ClapParameter*> byId;
    std::vector<clap_id> sortedIds; // byId's ids, searched without following the pointers
};

} // namespace Dorveko
