/*
 * Shares the id strings by which the layout creates each parameter, the descriptor table lists it
 * and the processor looks it up; changing a string changes the parameter's identity for the host.
 */
#pragma once

namespace Dorveko::ParameterIds
{
inline constexpr const char* mode = "mode";
inline constexpr const char* midGain = "mid_gain";
inline constexpr const char* sideGain = "side_gain";
inline constexpr const char* midPan = "mid_pan";
inline constexpr const char* sidePan = "side_pan";
inline constexpr const char* midMute = "mid_mute";
inline constexpr const char* sideMute = "side_mute";
inline constexpr const char* width = "width";
inline constexpr const char* outputGain = "output_gain";
inline constexpr const char* channelSwap = "channel_swap";
inline constexpr const char* flip180 = "flip_180";
inline constexpr const char* side180 = "side_180";
inline constexpr const char* bypass = "bypass";
} // namespace Dorveko::ParameterIds
