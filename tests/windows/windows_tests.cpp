#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

namespace
{
juce::StringArray deviceTypeNames()
{
    juce::AudioDeviceManager manager;
    juce::StringArray names;

    for (auto* type : manager.getAvailableDeviceTypes())
        names.add(type->getTypeName());

    return names;
}
} // namespace

// The standalone program offers the device types the framework gives this
// build; ASIO is not among them.
TEST(WindowsStandaloneDevices, OfferTheWindowsAudioTypesAndDirectSoundOnly)
{
    EXPECT_EQ(deviceTypeNames(), juce::StringArray({ "Windows Audio", "Windows Audio (Exclusive Mode)",
                                                     "Windows Audio (Low Latency Mode)", "DirectSound" }));
}
