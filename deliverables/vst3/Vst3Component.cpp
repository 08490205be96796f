// The VST3 component: the framework's wrapper, compiled here rather than as its own
// translation unit, so that its component class can be guarded where the host hands it
// a state. The wrapper trusts the host's stream size (it allocates what the stream
// claims, or buffers an unsized stream up to 2 GB) and the length field of its private
// data trailer (a length beyond the bytes makes it read outside them). The guarded
// component reads the stream itself, bounded, checks the trailer, and gives the wrapper
// a copy that the wrapper's own reading handles safely.

#define GetPluginFactory juceWrapperGetPluginFactory
#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>
#undef GetPluginFactory

#include "Vst3Component.h"

#include <processor/XmlReader.h>

#include <algorithm>
#include <cstring>
#include <optional>

// The guard below mirrors the wrapper's state reading of this framework version; see
// docs/framework-upgrade.md before building with another one.
static_assert(JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
              "The guarded VST3 component mirrors JUCE 7.0.5's wrapper: see docs/framework-upgrade.md");

namespace Dorveko::Vst3
{
namespace
{
using namespace Steinberg;

// The wrapper's trailer: 8 zero bytes, its private data, their length (8 bytes, little
// endian), this name.
constexpr char trailerName[] = "JUCEPrivateData";
constexpr std::size_t trailerNameSize = sizeof(trailerName) - 1;
constexpr std::size_t trailerFrame = 8 + 8 + trailerNameSize;

// Whether a block that ends in the trailer's name holds the private data its length
// field claims (a block without the name has no trailer). The name is compared byte for
// byte: the wrapper's UTF-8 comparison matches exactly these bytes too.
bool trailerFits(const juce::MemoryBlock& block)
{
    const auto size = block.getSize();
    const auto* bytes = static_cast<const char*>(block.getData());
    if (size < trailerNameSize + 8 || std::memcmp(bytes + size - trailerNameSize, trailerName, trailerNameSize) != 0)
        return true;

    const auto privateSize = static_cast<juce::uint64>(
        juce::ByteOrder::littleEndianInt64(bytes + size - trailerNameSize - 8));
    return size >= trailerFrame && privateSize <= size - trailerFrame;
}

// The host's stream from its start, in chunks, up to stateStreamLimit bytes; nothing
// when it cannot be read, is empty, or is longer.
std::optional<juce::MemoryBlock> readBounded(IBStream& stream)
{
    if (stream.seek(0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
        return std::nullopt;

    // As the wrapper does: a plausible stated size bounds the reading (FL Studio's is
    // not used); some hosts state junk sizes, so a larger one bounds nothing.
    auto wanted = stateStreamLimit + 1;
    FUnknownPtr<ISizeableStream> sizeable(&stream);
    int64 stated = 0;
    if (! juce::getHostType().isFruityLoops() && sizeable != nullptr && sizeable->getStreamSize(stated) == kResultOk
        && stated > 0 && static_cast<juce::uint64>(stated) <= stateStreamLimit)
        wanted = static_cast<std::size_t>(stated);

    juce::MemoryOutputStream bytes;
    char chunk[4096];
    while (bytes.getDataSize() < wanted)
    {
        const auto asked = static_cast<int32>(std::min(sizeof(chunk), wanted - bytes.getDataSize()));
        int32 got = 0;
        const auto status = stream.read(chunk, asked, &got);
        if (got <= 0 || got > asked || (status != kResultOk && ! juce::getHostType().isWavelab()))
            break;
        bytes.write(chunk, static_cast<std::size_t>(got));
    }

    if (bytes.getDataSize() == 0 || bytes.getDataSize() > stateStreamLimit)
        return std::nullopt;
    return bytes.getMemoryBlock();
}

// A read-only stream over a block, with its size, as a host's memory stream.
class BlockStream final : public IBStream, public ISizeableStream
{
public:
    explicit BlockStream(const juce::MemoryBlock& source) : block(source) {}

    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        if (FUnknownPrivate::iidEqual(queried, FUnknown::iid) || FUnknownPrivate::iidEqual(queried, IBStream::iid))
            *obj = static_cast<IBStream*>(this);
        else if (FUnknownPrivate::iidEqual(queried, ISizeableStream::iid))
            *obj = static_cast<ISizeableStream*>(this);
        else
            *obj = nullptr;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }

    // Lives on the stack of the call that hands it over.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = static_cast<int32>(std::clamp<int64>(size() - position, 0, std::max<int32>(numBytes, 0)));
        if (count > 0)
            std::memcpy(buffer, static_cast<const char*>(block.getData()) + position, static_cast<std::size_t>(count));
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return kResultOk;
    }

    tresult PLUGIN_API write(void*, int32, int32*) override { return kNotImplemented; }

    tresult PLUGIN_API seek(int64 offset, int32 mode, int64* result) override
    {
        const auto origin = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : size();
        if (mode < kIBSeekSet || mode > kIBSeekEnd || offset < -origin || offset > size() - origin)
            return kInvalidArgument;
        position = origin + offset;
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }

    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = position;
        return kResultTrue;
    }

    tresult PLUGIN_API getStreamSize(int64& result) override
    {
        result = size();
        return kResultTrue;
    }

    tresult PLUGIN_API setStreamSize(int64) override { return kNotImplemented; }

private:
    int64 size() const { return static_cast<int64>(block.getSize()); }

    const juce::MemoryBlock& block;
    int64 position = 0;
};

// The framework's component, whose state entries let nothing unchecked in and no
// exception out.
class GuardedComponent final : public juce::JuceVST3Component
{
public:
    using JuceVST3Component::JuceVST3Component;

    tresult PLUGIN_API setState(IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;

        try
        {
            const FUnknownPtr<IBStream> holder(state);
            const auto block = readBounded(*state);
            if (! block || ! trailerFits(*block))
                return kResultFalse;

            BlockStream copy(*block);
            return JuceVST3Component::setState(&copy);
        }
        catch (...)
        {
            return kResultFalse;
        }
    }

    tresult PLUGIN_API getState(IBStream* state) override
    {
        try
        {
            return JuceVST3Component::getState(state);
        }
        catch (...)
        {
            return kResultFalse;
        }
    }
};
} // namespace

bool isComponentClass(FIDString classId)
{
    return classId != nullptr && juce::doUIDsMatch(classId, juce::JuceVST3Component::iid);
}

// As the framework's factory makes its component.
tresult createComponent(Vst::IHostApplication* host, FIDString interfaceId, void** obj)
{
    if (interfaceId == nullptr || obj == nullptr)
        return kInvalidArgument;
    *obj = nullptr;

    try
    {
        const juce::ScopedJuceInitialiser_GUI framework;
#if JUCE_LINUX || JUCE_BSD
        const juce::SharedResourcePointer<juce::MessageThread> messageThread;
#endif
        TUID queried;
        std::memcpy(queried, interfaceId, sizeof(TUID));
        if (! FUID::fromTUID(queried).isValid())
            return kInvalidArgument;

        auto* component = static_cast<Vst::IAudioProcessor*>(new GuardedComponent(host));
        const auto result = component->queryInterface(queried, obj);
        component->release();
        return result == kResultOk ? kResultOk : kNoInterface;
    }
    catch (...)
    {
        return kOutOfMemory;
    }
}
} // namespace Dorveko::Vst3
