/*
 * Holds one complete set of user settings as plain values, which the engine takes through
 * setParameters.
 */
#pragma once

#include <cstdint>

namespace Dorveko
{
// SegmentChoice::key packs this value into two bits, so enumerators must stay within 0 to 3.
enum class UlmosMode : int
{
    Inline = 0,
    Encode = 1,
    Decode = 2
};

enum class BusRepresentation : std::uint8_t
{
    LeftRight = 0,
    MidSide = 1,
    Mono = 2
};

struct UlmosParams
{
    UlmosMode mode = UlmosMode::Inline;
    double midGainDb = 0.0;
    double sideGainDb = 0.0;
    double midPan = 0.0;
    double sidePan = 0.0;
    bool midMute = false;
    bool sideMute = false;
    double width = 100.0;
    double outputGainDb = 0.0;
    bool channelSwap = false;
    bool flip180 = false;
    bool side180 = false;
    bool bypass = false;
    int panLaw = 2;
};
} // namespace Dorveko
