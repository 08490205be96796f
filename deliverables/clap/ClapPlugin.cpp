/*
 * Fills the clap_plugin function table and runs the instance's lifecycle behind it. The
 * constructor only wires callbacks; init() looks up the host's extensions, then builds the
 * processor and the tables kept per parameter. activate() sizes the buffers and prepares the
 * processor, and deactivate() and the destructor undo these steps. The flags initialised and
 * active guard the order: activate() needs the first, startProcessing() both.
 */
#include "ClapPlugin.h"

#include "ClapHostCall.h"
#include "ClapPluginInstance.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace Dorveko
{
namespace
{
// The closing nullptr ends the list, as no count travels with it.
const char* const descriptorFeatures[] { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_STEREO,
                                         CLAP_PLUGIN_FEATURE_UTILITY, nullptr };

const clap_plugin_descriptor descriptor {
    CLAP_VERSION_INIT,
    ULMOS_CLAP_ID,
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    JucePlugin_ManufacturerWebsite,
    JucePlugin_ManufacturerWebsite,
    JucePlugin_ManufacturerWebsite,
    JucePlugin_VersionString,
    JucePlugin_Desc,
    const_cast<const char**>(descriptorFeatures),
};

// 1,048,576 frames. activate() refuses more, which bounds the scratch buffers and keeps its casts
// to int in range.
constexpr uint32_t largestBlockSize = 1u << 20;

// The cast is unchecked, so Extension must be the struct that id names. Null means the host does
// not offer it.
template <typename Extension>
const Extension* hostExtension(const clap_host* host, const char* id)
{
    if (host->get_extension == nullptr)
        return nullptr;

    return static_cast<const Extension*>(host->get_extension(host, id));
}
} // namespace

// The lambdas capture nothing, so they convert to the plain function pointers CLAP expects. The
// host is only stored here: CLAP allows no calls into it before init().
ClapPluginInstance::ClapPluginInstance(const clap_host* hostIn) : host(hostIn)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [](const clap_plugin* p) {
        return hostCall([&] {
            auto* self = from(p);
            return self != nullptr && self->init();
        });
    };
    // The table p points to is a member of the instance, so p dangles after this call.
    plugin.destroy = [](const clap_plugin* p) { hostCall([&] { delete from(p); }); };
    plugin.activate = [](const clap_plugin* p, double rate, uint32_t minFrames, uint32_t maxFrames) {
        return hostCall([&] {
            auto* self = from(p);
            return self != nullptr && self->activate(rate, minFrames, maxFrames);
        });
    };
    plugin.deactivate = [](const clap_plugin* p) {
        hostCall([&] {
            if (auto* self = from(p))
                self->deactivate();
        });
    };
    plugin.start_processing = [](const clap_plugin* p) {
        return hostCall([&] {
            auto* self = from(p);
            return self != nullptr && self->startProcessing();
        });
    };
    plugin.stop_processing = [](const clap_plugin* p) {
        hostCall([&] {
            if (auto* self = from(p))
                self->processing = false;
        });
    };
    plugin.reset = [](const clap_plugin* p) {
        hostCall([&] {
            if (auto* self = from(p))
                self->reset();
        });
    };
    plugin.process = processFromHost;
    plugin.get_extension = [](const clap_plugin* p, const char* id) {
        return hostCall([&] { return from(p) != nullptr ? extension(id) : nullptr; });
    };
    // Answers the request_callback made in applyHostValue(): the queued host changes reach the
    // listeners here.
    plugin.on_main_thread = [](const clap_plugin* p) {
        hostCall([&] {
            if (auto* self = onMainThread(p))
                self->deliverHostChangesToListeners();
        });
    };
}

ClapPluginInstance::~ClapPluginInstance()
{
    if (! initialised)
        return;

    // deactivate() still needs the processor and its listeners, as it delivers the last queued
    // changes, so it runs before either goes.
    destroyEditor();
    deactivate();
    unregisterTimer();

    for (auto* parameter : processor->getParameters())
        parameter->removeListener(this);

    // JUCE's initialiser goes last, so the message manager outlives the processor.
    processor.reset();
    parameters.reset();
    juceInitialiser.reset();
}

bool ClapPluginInstance::isMainThread() const
{
    if (hostThreadCheck != nullptr && hostThreadCheck->is_main_thread != nullptr)
        return hostThreadCheck->is_main_thread(host);

    // Without the host's thread check, the thread that called init() counts as the main one.
    return std::this_thread::get_id() == mainThread;
}

bool ClapPluginInstance::init()
{
    if (initialised)
        return false;

    mainThread = std::this_thread::get_id();
    hostParams = hostExtension<clap_host_params>(host, CLAP_EXT_PARAMS);
    hostGui = hostExtension<clap_host_gui>(host, CLAP_EXT_GUI);
    hostTimer = hostExtension<clap_host_timer_support>(host, CLAP_EXT_TIMER_SUPPORT);
    hostThreadCheck = hostExtension<clap_host_thread_check>(host, CLAP_EXT_THREAD_CHECK);

    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    // The one processor this module is built with.
    processor.reset(static_cast<UlmosAudioProcessor*>(createPluginFilter()));

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add(juce::AudioChannelSet::stereo());
    stereo.outputBuses.add(juce::AudioChannelSet::stereo());
    processor->setBusesLayout(stereo);

    // Both arrays are indexed by parameter index, so their size comes from the table. HostValue
    // starts as NaN, which equals nothing, so the first value the host sends is never skipped as
    // unchanged.
    parameters = std::make_unique<ClapParameterTable>(*processor);
    hostValues = std::vector<HostValue>(parameters->size());
    listenersToTell = std::make_unique<std::atomic<bool>[]>(parameters->size());

    for (auto* parameter : processor->getParameters())
        parameter->addListener(this);

    registerTimer();
    initialised = true;
    return true;
}

bool ClapPluginInstance::activate(double rate, uint32_t, uint32_t maxFrames)
{
    // Written as a negated comparison, the rate test refuses NaN as well as zero and negative
    // rates.
    if (! initialised || ! isMainThread() || active || ! (rate > 0.0) || maxFrames == 0 || maxFrames > largestBlockSize)
        return false;

    maxBlockSize = maxFrames;
    scratch32.setSize(numChannels, (int) maxFrames);
    scratch64.setSize(numChannels, (int) maxFrames);

    // prepareToPlay() does not store the rate and block size itself; this call makes
    // getSampleRate() and getBlockSize() right inside it.
    processor->setRateAndBufferSizeDetails(rate, (int) maxFrames);
    processor->prepareToPlay(rate, (int) maxFrames);
    active = true;
    return true;
}

void ClapPluginInstance::deactivate()
{
    if (! initialised || ! active || ! isMainThread())
        return;

    processing = false;
    active = false;
    processor->releaseResources();
    // Changes from the last blocks are delivered now, without waiting for the host to call
    // on_main_thread.
    deliverHostChangesToListeners();
}

bool ClapPluginInstance::startProcessing()
{
    if (! initialised || ! active)
        return false;

    processing = true;
    return true;
}

void ClapPluginInstance::reset()
{
    if (initialised && active)
        processor->reset();
}

//==============================================================================
const clap_plugin_descriptor* clapPluginDescriptor() { return &descriptor; }

const clap_plugin* createClapPlugin(const clap_host* host) { return (new ClapPluginInstance(host))->clapPlugin(); }

} // namespace Dorveko
