// The standalone program: the framework's application class, with the settings file
// checked before the framework reads it. This target builds with
// JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP, so the framework's wrapper leaves its
// application class out; it is compiled here instead, to be derived from.
#undef JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP
#define JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP 0
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterApp.cpp>

#include "SettingsCheck.h"
#include "processor/PluginProcessor.h"

#ifdef JucePlugin_PreferredChannelConfigurations
#error "UlmosStandaloneApp::createWindow does not pass the preferred channel configurations"
#endif

namespace
{
namespace Settings = Dorveko::StandaloneSettings;

// Whether the processor's own state reading accepts the block, tried on a processor
// of its own (constructing one touches no file, device or window).
bool processorAcceptsState(const juce::MemoryBlock& block)
{
    try
    {
        UlmosAudioProcessor processor { juce::File() };
        return processor.restoreStateInformation(block.getData(), static_cast<int>(block.getSize()));
    }
    catch (...)
    {
        return false;
    }
}

// The framework's application with the settings checked first. Its window gets the
// user's settings file alone: the framework's application properties would also open
// a settings file "common to all users" (on Linux the same file again, on Windows one
// in the machine's program data) and fall back to its values, so the checked file
// would not be the only one read.
class UlmosStandaloneApp final : public juce::StandaloneFilterApp
{
public:
    void initialise(const juce::String& commandLine) override
    {
        const auto message = prepareSettings();
        StandaloneFilterApp::initialise(commandLine);

        if (message.isNotEmpty())
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, Settings::alertTitle, message,
                                                   {}, mainWindow.get());
    }

    juce::StandaloneFilterWindow* createWindow() override
    {
        // The window owns the settings and saves them when it goes.
        return new juce::StandaloneFilterWindow(getApplicationName(),
                                                juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                                                    juce::ResizableWindow::backgroundColourId),
                                                settings.release(), true);
    }

private:
    // Makes the settings safe for the framework to read; what to tell the user, if anything.
    juce::String prepareSettings()
    {
        auto options = appProperties.getStorageParameters();
        options.commonToAllUsers = false;
        const auto file = options.getDefaultFile();

        try
        {
            return prepareSettings(options, file);
        }
        catch (...)
        {
            settings = std::make_unique<juce::PropertySet>();
            return Settings::fileNotMovedMessage(file);
        }
    }

    juce::String prepareSettings(const juce::PropertiesFile::Options& options, const juce::File& file)
    {
        juce::MemoryBlock bytes;

        switch (Settings::check(file, processorAcceptsState, bytes))
        {
            case Settings::Verdict::absent:
            case Settings::Verdict::usable: settings = std::make_unique<juce::PropertiesFile>(file, options); return {};

            case Settings::Verdict::refused:
                if (const auto keptAs = Settings::moveAside(file); keptAs != juce::File())
                {
                    settings = std::make_unique<juce::PropertiesFile>(file, options);
                    return Settings::fileRefusedMessage(keptAs);
                }

                // The file stays where it is, unread: this run keeps its settings in memory.
                settings = std::make_unique<juce::PropertySet>();
                return Settings::fileNotMovedMessage(file);

            case Settings::Verdict::stateRefused:
            {
                const auto copy = Settings::keepCopy(file, bytes);
                settings = std::make_unique<juce::PropertiesFile>(file, options);
                settings->removeValue("filterState");
                return Settings::stateRefusedMessage(copy);
            }
        }

        return {};
    }

    std::unique_ptr<juce::PropertySet> settings;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new UlmosStandaloneApp(); }
