// The VST3 module's factory: the framework's wrapper provides the edit controller and
// the component, which is made here guarded (Vst3Component.cpp); this factory forwards
// the rest and adds the plug-in compatibility class.
// The wrapper's own entry is compiled under the name juceWrapperGetPluginFactory (in
// Vst3Component.cpp), so GetPluginFactory below is the one hosts find.

#include <juce_audio_processors/juce_audio_processors.h>

#include "Vst3Compatibility.h"
#include "Vst3Component.h"

#include <atomic>
#include <cstring>

// Declared by hand because no included header names the renamed entry. The factory it returns
// carries a reference that the caller must release.
extern "C" Steinberg::IPluginFactory* PLUGIN_API juceWrapperGetPluginFactory();
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace Steinberg
{
// Defines the static iid that the header only declares. It must stay in a single translation unit,
// or the linker meets two definitions.
DEF_CLASS_IID(IPluginCompatibility)
}

namespace Dorveko::Vst3
{
namespace
{
using namespace Steinberg;

// 0xABCDEF01, 0xC0DEF00D, 'Dorv', 'Ulmo'
const TUID compatibilityClassId = INLINE_UID(0xABCDEF01, 0xC0DEF00D, JucePlugin_ManufacturerCode,
                                             JucePlugin_PluginCode);

// Array parameters arrive as pointers, so the size comes from the type TUID: all 16 bytes are
// compared. Neither id may be null.
bool sameId(const TUID a, const TUID b) { return std::memcmp(a, b, sizeof(TUID)) == 0; }

// One reference count behind the listed interfaces. Self is the final class itself, so the last
// release can cast down to it and delete the whole object.
template <typename Self, typename... Interfaces>
struct RefCounted : Interfaces...
{
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++refCount); }

    uint32 PLUGIN_API release() override
    {
        // The new count is kept in a local because the member is gone after the delete, and
        // reading it a second time could see another thread's change.
        const auto left = --refCount;
        if (left == 0)
            delete static_cast<Self*>(this);
        return static_cast<uint32>(left);
    }

    virtual ~RefCounted() = default;

private:
    // Starts at one: whoever calls new already owns a reference and must release it or hand it on.
    std::atomic<int> refCount { 1 };
};

// Answers which other plug-ins' classes this one may replace: none.
class PluginCompatibility final : public RefCounted<PluginCompatibility, IPluginCompatibility>
{
public:
    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (sameId(queried, IPluginCompatibility_iid) || sameId(queried, FUnknown_iid))
        {
            addRef();
            *obj = static_cast<IPluginCompatibility*>(this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getCompatibilityJSON(IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;

        // The framework's client extensions of this version name no compatible classes,
        // so a processor that has none or some both answer with the empty list.
        {
            // Declared before the processor, so it is destroyed after it: the framework stays
            // initialised for the processor's whole life.
            const juce::ScopedJuceInitialiser_GUI framework;
            const std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
            juce::ignoreUnused(dynamic_cast<juce::VST3ClientExtensions*>(processor.get()));
        }

        char json[] = "[]";
        int32 written = 0;
        const auto length = static_cast<int32>(std::strlen(json));
        // Only the two characters are sent, not the closing zero. A stream that takes fewer, or
        // doesn't report how many it took, counts as a failure.
        const auto result = stream->write(json, length, &written);
        return result == kResultOk && written == length ? kResultOk : kResultFalse;
    }
};

// Lists the wrapper's classes first and its own class behind them. If the wrapper has two, indices
// 0 and 1 are forwarded, 2 is the compatibility class and 3 is refused.
class Factory final : public RefCounted<Factory, IPluginFactory3>
{
public:
    // Takes over the caller's reference without adding one; the destructor gives it back.
    explicit Factory(IPluginFactory3* wrapperFactory) : wrapper(wrapperFactory) {}
    ~Factory() override { wrapper->release(); }

    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        // The factory interfaces derive from one another in a single line, so one pointer serves
        // all four ids.
        if (sameId(queried, IPluginFactory3_iid) || sameId(queried, IPluginFactory2_iid)
            || sameId(queried, IPluginFactory_iid) || sameId(queried, FUnknown_iid))
        {
            addRef();
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override { return wrapper->getFactoryInfo(info); }
    int32 PLUGIN_API countClasses() override { return wrapperClassCount() + 1; }

    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        if (isWrapperClass(index))
            return wrapper->getClassInfo(index, info);
        if (! isOwnClass(index) || info == nullptr)
            return kInvalidArgument;
        // The shorter record is cut from the full one, so a host sees the same id, category and
        // name whichever version it asks for.
        const auto& full = compatibilityInfo();
        *info = PClassInfo(full.cid, full.cardinality, full.category, full.name);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        if (isWrapperClass(index))
            return wrapper->getClassInfo2(index, info);
        if (! isOwnClass(index) || info == nullptr)
            return kInvalidArgument;
        *info = compatibilityInfo();
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        if (isWrapperClass(index))
            return wrapper->getClassInfoUnicode(index, info);
        if (! isOwnClass(index) || info == nullptr)
            return kInvalidArgument;
        // The wide record holds 16-bit text, so the 8-bit strings are widened rather than copied.
        info->fromAscii(compatibilityInfo());
        return kResultOk;
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString interfaceId, void** obj) override
    {
        // Must come before the forwarding below: the wrapper would answer this id with its own,
        // unguarded component.
        if (isComponentClass(cid))
            return createComponent(host, interfaceId, obj);
        // The null test comes first because the comparison would read through the pointer; a null
        // id is left to the wrapper to answer.
        if (cid == nullptr || ! sameId(cid, compatibilityClassId))
            return wrapper->createInstance(cid, interfaceId, obj);
        if (interfaceId == nullptr || obj == nullptr)
            return kInvalidArgument;

        // The count goes from 1 to 2 when the query succeeds, and the release leaves 1 for the
        // host. When it fails, the release reaches 0 and deletes the object, with obj already set
        // to null.
        auto* compatibility = new PluginCompatibility();
        const auto result = compatibility->queryInterface(interfaceId, obj);
        compatibility->release();
        return result;
    }

    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
        // Becomes null if the context is not a host application. Kept here for the components this
        // factory makes; the wrapper needs the context as well for the classes it still creates.
        host = FUnknownPtr<Vst::IHostApplication>(context);
        return wrapper->setHostContext(context);
    }

private:
    static const PClassInfo2& compatibilityInfo()
    {
        static const PClassInfo2 info(compatibilityClassId, PClassInfo::kManyInstances, "Plugin Compatibility Class",
                                      JucePlugin_Name, 0, "", JucePlugin_Manufacturer, JucePlugin_VersionString,
                                      kVstVersionString);
        return info;
    }

    // Asked anew each time, so the index of the own class always follows the wrapper's current
    // count.
    int32 wrapperClassCount() { return wrapper->countClasses(); }
    bool isWrapperClass(int32 index) { return index >= 0 && index < wrapperClassCount(); }
    bool isOwnClass(int32 index) { return index == wrapperClassCount(); }

    IPluginFactory3* wrapper;
    IPtr<Vst::IHostApplication> host;
};

IPluginFactory3* wrapperFactory()
{
    auto* factory = juceWrapperGetPluginFactory();
    if (factory == nullptr)
        return nullptr;

    void* factory3 = nullptr;
    // The query adds a second reference, so the first is released whatever the outcome. On success
    // exactly one remains, which the Factory takes over.
    const auto found = factory->queryInterface(IPluginFactory3_iid, &factory3);
    factory->release();
    return found == kResultOk ? static_cast<IPluginFactory3*>(factory3) : nullptr;
}
} // namespace
} // namespace Dorveko::Vst3

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    auto* wrapper = Dorveko::Vst3::wrapperFactory();
    if (wrapper == nullptr)
        return nullptr;
    // Each call makes a new factory, whose initial reference passes to the host.
    return new Dorveko::Vst3::Factory(wrapper);
}
