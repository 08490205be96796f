/*
 * Connects the host to the engine, the parameter tree, presets, undo and A/B state. Each block
 * gathers the raw values in table order, passes them to the engine only when they changed, then
 * processes the samples in place. A host value set on the audio thread is held as pending and
 * preferred over the tree's until a later notification hands it to the tree and clears it. Saved
 * sessions are read completely before any state changes; restoring then replaces the values,
 * metadata and undo history and asks the audio thread to snap to the new targets.
 */
#include "processor/PluginProcessor.h"

#include "dsp/UlmosDenormals.h"
#include "processor/ParameterIds.h"
#include "processor/XmlReader.h"
#include "ui/UlmosAudioProcessorEditor.h"

#include <cmath>
#include <cstring>

namespace Ids = Dorveko::ParameterIds;

namespace
{
// Examples: 0.4 gives 0, 0.5 gives 1, 7 is clamped to 2 and -3 to 0. Non-finite input is turned
// away first, since converting NaN to int is undefined.
Dorveko::UlmosMode modeFromRaw(float raw)
{
    if (! std::isfinite(raw))
        return Dorveko::UlmosMode::Inline;

    // Rounds half up, truncating toward zero; clamped before the conversion so no value overflows.
    const auto index = static_cast<int>(juce::jlimit(0.0f, 2.0f, raw + 0.5f));
    return static_cast<Dorveko::UlmosMode>(index);
}

// Exactly 0.5 is off, and so is NaN, because the comparison is then false.
bool switchFromRaw(float raw) { return raw > 0.5f; }

#if ULMOS_DSP_HAVE_MXCSR
using DenormalsFlushed = Dorveko::ScopedFlushDenormals;
#else
using DenormalsFlushed = juce::ScopedNoDenormals;
#endif
} // namespace

// Evaluated as the base class argument, before any member exists, so it must not depend on the
// object's state.
juce::AudioProcessor::BusesProperties UlmosAudioProcessor::stereoInAndOut()
{
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

// Members are initialised in the order the class declares them, not the order written here. The
// controllers and the preset manager are handed parameterTree, so it must be declared before them.
// The lambda lets the undo controller hold off the modified mark that parameterChanged would
// otherwise set.
UlmosAudioProcessor::UlmosAudioProcessor(const juce::File& presetFolderOverride)
    : AudioProcessor(stereoInAndOut()),
      parameterTree(*this, nullptr, juce::Identifier("Parameters"), createParameterLayout()),
      presetManager(parameterTree, getParameterDescriptors(), "DORVEKO STUDIO", "ULMOS", ".ulmospreset",
                    presetFolderOverride),
      undoController(parameterTree, getParameterDescriptors(), presetManager.activeMetadata,
                     [this](bool applying) { suppressDirtyTracking.store(applying); }),
      abStateManager(parameterTree, getParameterDescriptors()),
      linkController(parameterTree, &undoController, Ids::midGain, Ids::sideGain, -24.0f, 12.0f)
{
    presetManager.setFactoryPresets(createFactoryPresets());
    presetManager.undoController = &undoController;

    // Looked up once, so the audio thread reads the tree's atomics through these pointers without
    // searching by id. An unknown id yields null, which the readers below allow for.
    rawMode = parameterTree.getRawParameterValue(Ids::mode);
    rawMidGain = parameterTree.getRawParameterValue(Ids::midGain);
    rawSideGain = parameterTree.getRawParameterValue(Ids::sideGain);
    rawMidPan = parameterTree.getRawParameterValue(Ids::midPan);
    rawSidePan = parameterTree.getRawParameterValue(Ids::sidePan);
    rawMidMute = parameterTree.getRawParameterValue(Ids::midMute);
    rawSideMute = parameterTree.getRawParameterValue(Ids::sideMute);
    rawWidth = parameterTree.getRawParameterValue(Ids::width);
    rawOutputGain = parameterTree.getRawParameterValue(Ids::outputGain);
    rawChannelSwap = parameterTree.getRawParameterValue(Ids::channelSwap);
    rawFlip180 = parameterTree.getRawParameterValue(Ids::flip180);
    rawSide180 = parameterTree.getRawParameterValue(Ids::side180);
    rawBypass = parameterTree.getRawParameterValue(Ids::bypass);

    // The shared index order: position i means the same parameter here, in parametersInOrder,
    // rawSources, treeValueGrids, audioThreadValues and the descriptor table.
    rawInOrder = { rawMode,  rawMidGain,    rawSideGain,    rawMidPan,  rawSidePan, rawMidMute, rawSideMute,
                   rawWidth, rawOutputGain, rawChannelSwap, rawFlip180, rawSide180, rawBypass };
    for (std::size_t i = 0; i < numParameters; ++i)
    {
        parametersInOrder[i] = dynamic_cast<juce::RangedAudioParameter*>(getParameters()[(int) i]);
        // rawSources is never null, so the per-block read can dereference it without a test.
        // rawInOrder keeps the null, which tells parametersFromRaw to leave that field at its
        // default.
        rawSources[i] = rawInOrder[i] != nullptr ? rawInOrder[i] : &missingRawValue;
        buildTreeValueGrid(i);
    }

    // Registered after the arrays are filled, because parameterChanged walks parametersInOrder.
    for (const auto& descriptor : getParameterDescriptors())
        parameterTree.addParameterListener(descriptor.id, this);
}

UlmosAudioProcessor::~UlmosAudioProcessor()
{
    // Unregistered while all members still exist; a late change would otherwise call into an
    // object being destroyed.
    for (const auto& descriptor : getParameterDescriptors())
        parameterTree.removeParameterListener(descriptor.id, this);

    sessionStateListeners.clear();
}

const juce::String UlmosAudioProcessor::getName() const { return "ULMOS"; }

void UlmosAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    setRateAndBufferSizeDetails(sampleRate, maximumExpectedSamplesPerBlock);
    engine.prepare(sampleRate, maximumExpectedSamplesPerBlock, getTotalNumInputChannels(), getTotalNumOutputChannels());
    // Targets must be set before the snap, so that playback starts at the current values.
    engine.setParameters(readParametersLockFree());
    engine.snapParametersToTargets();
    // Makes the next block pass its values to the engine even if they equal those of the last
    // block before this call.
    engineHasRawValues = false;
    snapRequested.store(false, std::memory_order_release);
}

void UlmosAudioProcessor::releaseResources() { engine.reset(); }

void UlmosAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockImpl(buffer);
}

void UlmosAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processBlockImpl(buffer);
}

// Unlike processBlock, these entry points do not set up denormal flushing; the caller must have it
// on for the duration of the call.
void UlmosAudioProcessor::processBlockDenormalsFlushed(juce::AudioBuffer<float>& buffer) { processFlushed(buffer); }

void UlmosAudioProcessor::processBlockDenormalsFlushed(juce::AudioBuffer<double>& buffer) { processFlushed(buffer); }

void UlmosAudioProcessor::processStereoDenormalsFlushed(float* channel0, float* channel1, int numSamples)
{
    processStereoFlushed(channel0, channel1, numSamples);
}

void UlmosAudioProcessor::processStereoDenormalsFlushed(double* channel0, double* channel1, int numSamples)
{
    processStereoFlushed(channel0, channel1, numSamples);
}

template <typename SampleType>
void UlmosAudioProcessor::processBlockImpl(juce::AudioBuffer<SampleType>& buffer)
{
    // Holds the flush mode until the function returns, then restores the previous one.
    const DenormalsFlushed noDenormals;
    processFlushed(buffer);
}

template <typename SampleType>
void UlmosAudioProcessor::processFlushed(juce::AudioBuffer<SampleType>& buffer)
{
    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();

    // Outputs without a matching input may hold leftover data from the host, so they are silenced
    // first.
    for (int channel = ins; channel < outs; ++channel)
        buffer.clear(channel, 0, numSamples);

    if (ins <= 0 || outs <= 0 || numSamples <= 0)
        return;

    prepareEngineForBlock();

    // Any other pairing, such as one input and two outputs, runs no engine code.
    // isBusesLayoutSupported refuses such layouts.
    if (ins == 1 && outs == 1)
        engine.processMono(buffer.getWritePointer(0), numSamples);
    else if (ins >= 2 && outs >= 2)
        engine.processStereo(buffer.getWritePointer(0), buffer.getWritePointer(1), numSamples);
}

// With exactly two inputs and two outputs the engine gets the pointers directly, without a buffer
// object. Otherwise the general path applies its own channel rules.
template <typename SampleType>
void UlmosAudioProcessor::processStereoFlushed(SampleType* channel0, SampleType* channel1, int numSamples)
{
    if (getTotalNumInputChannels() == 2 && getTotalNumOutputChannels() == 2)
    {
        if (numSamples <= 0)
            return;

        prepareEngineForBlock();
        engine.processStereo(channel0, channel1, numSamples);
        return;
    }

    // The buffer refers to the caller's samples and copies nothing, so the result still lands in
    // channel0 and channel1.
    SampleType* const channels[] { channel0, channel1 };
    juce::AudioBuffer<SampleType> buffer(channels, 2, numSamples);
    processFlushed(buffer);
}

void UlmosAudioProcessor::prepareEngineForBlock() noexcept
{
    // The same values as the previous block, bit for bit, give the engine the
    // same parameters: it is not asked again.
    const auto raw = readRawParameterValues();
    if (! (engineHasRawValues && raw == rawValuesOfEngine))
    {
        engine.setParameters(parametersFromRaw(raw));
        rawValuesOfEngine = raw;
        engineHasRawValues = true;
    }

    // The plain load keeps the costlier exchange out of ordinary blocks, and the exchange consumes
    // the request once. It runs after setParameters, so the snap goes to this block's targets.
    if (snapRequested.load(std::memory_order_relaxed) && snapRequested.exchange(false, std::memory_order_acquire))
        engine.snapParametersToTargets();
}

bool UlmosAudioProcessor::supportsDoublePrecisionProcessing() const { return true; }
double UlmosAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool UlmosAudioProcessor::acceptsMidi() const { return false; }
bool UlmosAudioProcessor::producesMidi() const { return false; }
bool UlmosAudioProcessor::isMidiEffect() const { return false; }

// A host that drives bypass through this parameter reaches the engine by the normal route, as
// params.bypass.
juce::AudioProcessorParameter* UlmosAudioProcessor::getBypassParameter() const
{
    return parameterTree.getParameter(Ids::bypass);
}

juce::AudioProcessorEditor* UlmosAudioProcessor::createEditor() { return new UlmosAudioProcessorEditor(*this); }

bool UlmosAudioProcessor::hasEditor() const { return true; }

// JUCE expects at least one program, so a single fixed one is reported; presets are handled by
// presetManager instead.
int UlmosAudioProcessor::getNumPrograms() { return 1; }
int UlmosAudioProcessor::getCurrentProgram() { return 0; }
void UlmosAudioProcessor::setCurrentProgram(int) {}
const juce::String UlmosAudioProcessor::getProgramName(int) { return "Default"; }
void UlmosAudioProcessor::changeProgramName(int, const juce::String&) {}

void UlmosAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto& active = presetManager.activeMetadata;

    Dorveko::SessionMetadata metadata;
    metadata.schemaVersion = 1;
    metadata.linkActive = linkController.linkActive.load();
    metadata.presetName = active.name;
    metadata.presetSource = active.source;
    metadata.presetDirty = active.dirty.load();

    // A failure (allocation included) leaves destData as it was and reaches no caller.
    try
    {
        const auto tree = Dorveko::StateSerialization::buildSessionValueTree(parameterTree, getParameterDescriptors(),
                                                                             metadata);
        if (auto xml = tree.createXml())
        {
            // Filled separately and moved over as the last step, so an exception during the
            // conversion cannot leave destData half written.
            juce::MemoryBlock block;
            copyXmlToBinary(*xml, block);
            destData = std::move(block);
        }
    }
    catch (...)
    {
    }
}

// Writes only to the caller's snapshot and metadata, never to the processor. False means the block
// was not readable as XML or its tree was refused.
bool UlmosAudioProcessor::readSessionBlock(const void* data, int sizeInBytes, Dorveko::ParameterSnapshot& snapshot,
                                           Dorveko::SessionMetadata& metadata)
{
    const auto xml = Dorveko::XmlReader::parseStateBlock(data, sizeInBytes);
    if (xml == nullptr)
        return false;

    const auto tree = Dorveko::XmlReader::toValueTree(*xml);
    return Dorveko::StateSerialization::parseSessionValueTree(tree, getParameterDescriptors(), snapshot, metadata);
}

void UlmosAudioProcessor::applyRestoredSession(const Dorveko::ParameterSnapshot& snapshot,
                                               const Dorveko::SessionMetadata& metadata)
{
    {
        // Lowered again however this block is left, so later changes mark the preset modified.
        suppressDirtyTracking.store(true);
        const juce::ScopeGuard trackChangesAgain { [this] { suppressDirtyTracking.store(false); } };

        Dorveko::StateSerialization::applySnapshotNotifyingHost(parameterTree, getParameterDescriptors(), snapshot);
        linkController.setLinkActive(metadata.linkActive);
        // The modified flag comes from the saved session. It would be overwritten if
        // parameterChanged were free to mark the preset while the values above are applied.
        presetManager.setActiveMetadata({ metadata.presetName, metadata.presetSource, metadata.presetDirty }, -1);
        abStateManager.resetToCurrentAsBaseline();

        // Cleared after the values are applied, so steps recorded before or during the restore
        // cannot bring back parts of the old session.
        undoController.undoManager.clearUndoHistory();
        undoController.resetCoalesceState();
        // A gesture open during the restore is forgotten, since its start values belong to the
        // replaced session.
        undoController.gestureActive = false;
        undoController.gestureIds.clear();
        undoController.gestureStartValues.clear();
        undoController.gestureChanged = false;
        undoController.notifyListeners();
    }

    // Raised after the values are in the tree; the release pairs with the acquire in
    // prepareEngineForBlock, which then jumps to the restored values.
    snapRequested.store(true, std::memory_order_release);

    sessionStateListeners.call([](SessionStateListener& listener) { listener.onSessionStateRestored(); });
}

void UlmosAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    restoreStateInformation(data, sizeInBytes);
}

// True means the block was accepted, even when applying it was cut short by an exception; false
// means nothing changed. setStateInformation drops the result because the host call returns
// nothing.
bool UlmosAudioProcessor::restoreStateInformation(const void* data, int sizeInBytes)
{
    Dorveko::ParameterSnapshot snapshot;
    Dorveko::SessionMetadata metadata;
    metadata.schemaVersion = 1;
    metadata.linkActive = false;
    metadata.presetName = "Default";
    metadata.presetSource = Dorveko::PresetSource::Default;
    metadata.presetDirty = false;

    // No exception reaches the host: one while reading (allocation failure included) is a
    // refusal that has changed nothing.
    try
    {
        if (! readSessionBlock(data, sizeInBytes, snapshot, metadata))
            return false;
    }
    catch (...)
    {
        return false;
    }

    // Once a checked block is being applied the restore has happened: a failure on the way
    // (in a listener, say) ends it there and still reaches no host.
    try
    {
        applyRestoredSession(snapshot, metadata);
    }
    catch (...)
    {
    }
    return true;
}

// Only mono to mono and stereo to stereo pass; a disabled output matches neither and is refused.
bool UlmosAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const bool monoOrStereo = output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
    return monoOrStereo && layouts.getMainInputChannelSet() == output;
}

UlmosAudioProcessor::RawParameterValues UlmosAudioProcessor::readRawParameterValues() const noexcept
{
    return readRawParameterValues(std::make_index_sequence<numParameters> {});
}

// Index i of the table order: the value set on the audio thread while one is
// pending, else the tree's. Unrolled, without a test per parameter.
template <std::size_t... Index>
UlmosAudioProcessor::RawParameterValues
UlmosAudioProcessor::readRawParameterValues(std::index_sequence<Index...>) const noexcept
{
    // Each value is read atomically, but the set as a whole is not: a block may see one
    // parameter's new value beside another's old one.
    return { { audioThreadValues.read(Index, *rawSources[Index])... } };
}

// The literal indices below follow the table order, for example 7 for width and 12 for bypass, so
// they must change together with it.
Dorveko::UlmosParams UlmosAudioProcessor::parametersFromRaw(const RawParameterValues& raw) const
{
    Dorveko::UlmosParams params;

    const auto loadSwitch = [&](std::size_t i, bool& field) {
        if (rawInOrder[i] != nullptr)
            field = switchFromRaw(raw.values[i]);
    };
    const auto loadNumber = [&](std::size_t i, double& field) {
        if (rawInOrder[i] != nullptr)
            field = static_cast<double>(raw.values[i]);
    };

    if (rawMode != nullptr)
        params.mode = modeFromRaw(raw.values[0]);

    loadNumber(1, params.midGainDb);
    loadNumber(2, params.sideGainDb);
    loadNumber(3, params.midPan);
    loadNumber(4, params.sidePan);
    loadSwitch(5, params.midMute);
    loadSwitch(6, params.sideMute);
    loadNumber(7, params.width);
    loadNumber(8, params.outputGainDb);
    loadSwitch(9, params.channelSwap);
    loadSwitch(10, params.flip180);
    loadSwitch(11, params.side180);
    loadSwitch(12, params.bypass);
    // Fixed here; no parameter controls it.
    params.panLaw = 2;

    return params;
}

Dorveko::UlmosParams UlmosAudioProcessor::readParametersLockFree() const
{
    return parametersFromRaw(readRawParameterValues());
}

// True means a new pending value was stored and notifyParameterSetOnAudioThread must follow for
// the tree to take it. False means a bad index or a value already in effect: setting 3 dB twice
// returns true, then false.
bool UlmosAudioProcessor::setParameterOnAudioThread(int index, float normalisedValue) noexcept
{
    const auto i = static_cast<std::size_t>(index);
    if (index < 0 || i >= numParameters || parametersInOrder[i] == nullptr || rawInOrder[i] == nullptr)
        return false;

    // Changes the parameter without calling its listeners, so the tree's raw value stays behind.
    // The pending value bridges that gap for the engine.
    parametersInOrder[i]->setValue(normalisedValue);
    const float value = treeValueAfterSet(i);
    if (value == audioThreadValues.read(i, *rawInOrder[i]))
        return false;
    audioThreadValues.set(i, value);
    return true;
}

// Precomputes what the tree will hold for each legal step, sparing the audio thread the power
// functions of a skewed range. It allocates, so it runs in the constructor. Switches and the mode
// choice are not float parameters and get no grid.
void UlmosAudioProcessor::buildTreeValueGrid(std::size_t index)
{
    auto& grid = treeValueGrids[index];
    grid.parameter = dynamic_cast<juce::AudioParameterFloat*>(parametersInOrder[index]);
    if (grid.parameter == nullptr)
        return;

    const auto& range = grid.parameter->getNormalisableRange();
    // Written as negated comparisons so that NaN is refused as well. A zero interval has no steps
    // to list, and the limit bounds the memory used.
    if (! (range.interval > 0.0f) || ! ((range.end - range.start) / range.interval < 100000.0f))
    {
        grid.parameter = nullptr;
        return;
    }

    const auto steps = (range.end - range.start) / range.interval;

    grid.start = range.start;
    grid.stepsPerUnit = 1.0f / range.interval;
    // A gain has 36 / 0.1 = 360 steps and so 361 points. Rounding up covers a last partial step,
    // whose point is clamped to the end of the range.
    for (int k = 0; k <= static_cast<int>(std::ceil(steps)); ++k)
    {
        // The same snapping that setting the parameter ends with.
        const auto held = range.snapToLegalValue(range.start + range.interval * static_cast<float>(k));
        // Both numbers are kept because the trip through the normalised value can change the last
        // bits of a float.
        grid.heldAndTree.emplace_back(held, grid.parameter->convertFrom0to1(grid.parameter->convertTo0to1(held)));
    }
}

// The value the tree takes from the parameter at index when its listeners are
// told, as convertFrom0to1(getValue()) gives it: from the grid when the held
// value is found there bit for bit, else computed.
float UlmosAudioProcessor::treeValueAfterSet(std::size_t index) const noexcept
{
    const auto& grid = treeValueGrids[index];
    if (grid.parameter != nullptr)
    {
        const float held = grid.parameter->get();
        // Only finds the grid point; the comparison below decides.
        const float position = (held - grid.start) * grid.stepsPerUnit + 0.5f;
        // Prevents an index outside the grid, and NaN fails the test too. For 3 dB the position is
        // (3 + 24) * 10 + 0.5 = 270.5, which picks point 270.
        if (position >= 0.0f && position < static_cast<float>(grid.heldAndTree.size()))
        {
            const auto& [gridHeld, tree] = grid.heldAndTree[static_cast<std::size_t>(position)];
            // Compares bits, so 0.0 and -0.0 count as different. A miss only costs time, as the
            // computation below gives the value.
            if (std::memcmp(&gridHeld, &held, sizeof(held)) == 0)
                return tree;
        }
    }

    auto* parameter = parametersInOrder[index];
    return parameter->convertFrom0to1(parameter->getValue());
}

void UlmosAudioProcessor::notifyParameterSetOnAudioThread(int index)
{
    const auto i = static_cast<std::size_t>(index);
    if (index < 0 || i >= numParameters || parametersInOrder[i] == nullptr)
        return;

    auto* parameter = parametersInOrder[i];
    // Taken before the listeners run. If the audio thread stores stamp 6 after 5 was seen here,
    // settling 5 does nothing and the newer value stays pending for its own notification.
    const auto stamp = audioThreadValues.stamp(i);
    // Listeners run inside the next call, parameterChanged among them. Without this flag it would
    // take the change for an edit and settle whatever stamp is current, possibly dropping a newer
    // host value.
    notifyingAudioThreadValue.store(true, std::memory_order_relaxed);
    parameter->sendValueChangedMessageToListeners(parameter->getValue());
    notifyingAudioThreadValue.store(false, std::memory_order_relaxed);
    audioThreadValues.settle(i, stamp);
}

void UlmosAudioProcessor::parameterChanged(const juce::String& parameterID, float)
{
    // An edit or a restore wins over a host value still pending from the audio
    // thread; a host value that comes meanwhile is notified again and wins then.
    if (audioThreadValues.anyPending() && ! notifyingAudioThreadValue.load(std::memory_order_relaxed))
        for (std::size_t i = 0; i < numParameters; ++i)
            if (parametersInOrder[i] != nullptr && parametersInOrder[i]->paramID == parameterID)
                audioThreadValues.settle(i, audioThreadValues.stamp(i));

    // Suppressed while a session is restored or the undo controller applies a step; otherwise
    // those changes would mark the preset modified.
    if (! suppressDirtyTracking.load())
        presetManager.markModifiedIfClean();
}

// The JUCE plugin wrapper calls this for each instance and owns the returned object.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new UlmosAudioProcessor(juce::File()); }
