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

    double toPlain(float normalised) const noexcept;
    float toNormalised(double plain) const noexcept;
};

// The processor's parameters in processor order, found by index or CLAP id.
class ClapParameterTable
{
public:
    explicit ClapParameterTable(juce::AudioProcessor& processor);

    // The framework's 32-bit string hash of the parameter id, top bit kept.
    static clap_id idFor(const juce::AudioProcessorParameter& parameter, int index);

    std::size_t size() const noexcept { return byIndex.size(); }
    const ClapParameter* atIndex(std::size_t index) const noexcept;

    // One multiplication and one comparison: the ids hash to distinct slots.
    const ClapParameter* find(clap_id id) const noexcept
    {
        const auto& slot = slots[(std::uint32_t)(id * multiplier) >> shift];
        return slot.id == id ? slot.entry : nullptr;
    }

    bool fillInfo(std::size_t index, clap_param_info& info) const;

private:
    struct Slot
    {
        clap_id id = 0;
        const ClapParameter* entry = nullptr;
    };

    bool placeIds(int bits, std::uint32_t multiplierToTry);

    std::vector<ClapParameter> byIndex;
    std::vector<Slot> slots { 2 };
    std::uint32_t multiplier = 0;
    int shift = 31;
};

} // namespace Dorveko
