// The built VST3 module loaded the way a host scans it: the shared library opened by
// path, its entry called, GetPluginFactory asked through the SDK's interfaces for the
// factory information, the classes, the compatibility answer and the component state.

#include <gtest/gtest.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace Steinberg;
using Steinberg::Vst::IComponent;
using Steinberg::Vst::IComponent_iid;

// The interface a host asks the "Plugin Compatibility Class" object for, under the
// SDK's own name (newer SDKs declare it in pluginterfaces/base/iplugincompatibility.h).
namespace Steinberg
{
// Calls go through the virtual table, so getCompatibilityJSON has to stay the first method after
// those of FUnknown, with this signature and calling convention.
class IPluginCompatibility : public FUnknown
{
public:
    // The object writes its answer as JSON text into the caller's stream.
    virtual tresult PLUGIN_API getCompatibilityJSON(IBStream* stream) = 0;
};
} // namespace Steinberg

namespace
{
// INLINE_UID lays the four words out in the byte order of the platform, as the module does for its
// own interface IDs.
const TUID pluginCompatibilityIid = INLINE_UID(0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

// The shared library and its entry and exit calls.
class Module
{
public:
    // Loads the library and then calls its entry, which a host must do before asking for the
    // factory. The two results are kept apart: a library that loaded but refused its entry is
    // still unloaded by the destructor, without the exit call.
    Module()
    {
#if defined(_WIN32)
        handle = LoadLibraryA(ULMOS_VST3_MODULE);
        // The null test comes first, so a library that failed to load is not searched for its
        // entry.
        entered = handle != nullptr && call<bool (*)()>("InitDll")();
#else
        // RTLD_NOW resolves the module's undefined functions here, so a missing dependency fails
        // the load instead of a later call; RTLD_LOCAL keeps its symbols out of the lookup for
        // other libraries.
        handle = dlopen(ULMOS_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
        entered = handle != nullptr && call<bool (*)(void*)>("ModuleEntry")(handle);
#endif
    }

    ~Module()
    {
        if (handle == nullptr)
            return;
#if defined(_WIN32)
        // The exit call pairs with a successful entry and has to run while the code is still
        // mapped, so it comes before the unloading.
        if (entered)
            call<bool (*)()>("ExitDll")();
        FreeLibrary(static_cast<HMODULE>(handle));
#else
        if (entered)
            call<bool (*)()>("ModuleExit")();
        dlclose(handle);
#endif
    }

    bool isOpen() const { return handle != nullptr && entered; }

    // Gives null for a name the library does not export; the caller checks it. The Function type
    // is taken on trust, so it has to match the export's real signature and calling convention.
    template <typename Function>
    Function symbol(const char* name) const
    {
#if defined(_WIN32)
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name)));
#else
        return reinterpret_cast<Function>(dlsym(handle, name));
#endif
    }

private:
    // Like symbol, but for exports that must exist: a missing one throws with its name instead of
    // leading to a call through a null pointer.
    template <typename Function>
    Function call(const char* name) const
    {
        auto function = symbol<Function>(name);
        if (function == nullptr)
            throw std::runtime_error(std::string("missing export ") + name);
        return function;
    }

    void* handle = nullptr;
    // True only when the entry call returned true; it decides whether the exit call is due.
    bool entered = false;
};

// A host-side memory stream; one made with a stated size tells it (true or not) through
// ISizeableStream.
class MemoryStream final : public IBStream, public ISizeableStream
{
public:
    MemoryStream() = default;
    // The position starts at 0, so a component handed this stream reads from the first byte. The
    // stated size is only reported and does not limit read, which goes by the real bytes.
    explicit MemoryStream(std::vector<char> initial, std::optional<int64> statedSize = std::nullopt)
        : bytes(std::move(initial)), stated(statedSize)
    {
    }

    // ISizeableStream is offered only when a size was stated, so the tests can also play a host
    // whose streams do not tell their size. The casts matter: the two bases are separate
    // subobjects with their own virtual tables, and FUnknown is answered through IBStream.
    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (std::memcmp(queried, IBStream_iid, sizeof(TUID)) == 0
            || std::memcmp(queried, FUnknown_iid, sizeof(TUID)) == 0)
            *obj = static_cast<IBStream*>(this);
        else if (stated && std::memcmp(queried, ISizeableStream_iid, sizeof(TUID)) == 0)
            *obj = static_cast<ISizeableStream*>(this);
        else
            *obj = nullptr;
        if (*obj == nullptr)
            return kNoInterface;
        // The caller gets a reference of its own and has to release it.
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++references); }
    // Counts down without deleting: the streams here are local variables, and their lifetime ends
    // with their scope.
    uint32 PLUGIN_API release() override { return static_cast<uint32>(--references); }

    // Reads what is left at most and reports the count, with success even at the end. With 10
    // bytes and the position at 8, a request for 4 copies 2; the next one copies none. A position
    // past the end gives a negative remainder, which is raised to 0.
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = std::max<int64>(0, std::min<int64>(numBytes, static_cast<int64>(bytes.size()) - position));
        if (count > 0)
            std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(count));
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32>(count);
        return kResultOk;
    }

    // Overwrites from the position and grows the bytes when the write passes their end: 4 bytes
    // written at 8 into a stream of 10 leave 12. The new bytes of a gap after a seek past the end
    // are zero.
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto* source = static_cast<const char*>(buffer);
        if (static_cast<size_t>(position) + static_cast<size_t>(numBytes) > bytes.size())
            bytes.resize(static_cast<size_t>(position) + static_cast<size_t>(numBytes));
        std::copy(source, source + numBytes, bytes.begin() + position);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    // The offset counts from the start, the current position or, for other modes, the end. A
    // target before the start is refused and leaves the position alone; one past the end is
    // accepted.
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<int64>(bytes.size());
        if (base + pos < 0)
            return kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }

    tresult PLUGIN_API tell(int64* pos) override
    {
        *pos = position;
        return kResultTrue;
    }

    // Reached through ISizeableStream, which queryInterface hands out only with a stated size, so
    // the 0 is a fallback.
    tresult PLUGIN_API getStreamSize(int64& size) override
    {
        size = stated.value_or(0);
        return kResultOk;
    }
    tresult PLUGIN_API setStreamSize(int64) override { return kNotImplemented; }

    const std::vector<char>& data() const { return bytes; }

private:
    std::vector<char> bytes;
    std::optional<int64> stated;
    int64 position = 0;
    std::atomic<int> references { 1 };
};

// Holds one reference to an interface and gives it back at the end of the scope, also when an
// assertion leaves the test early. The object may be null, which the destructor skips, but the
// arrow does not check for it.
template <typename Interface>
struct Released
{
    Interface* object = nullptr;
    ~Released()
    {
        if (object != nullptr)
            object->release();
    }
    Interface* operator->() const { return object; }
};

using IdBytes = std::array<unsigned char, 16>;

// Makes an ID comparable by value. The TUID parameter is really a pointer, so the length comes
// from the array and not from sizeof(id).
IdBytes bytesOf(const TUID id)
{
    IdBytes bytes {};
    std::memcpy(bytes.data(), id, bytes.size());
    return bytes;
}

std::string hex(const IdBytes& bytes)
{
    std::string text;
    // Two digits, a space and the closing zero: 0xAB becomes "AB ". The bytes are unsigned, so
    // high ones are not sign-extended to eight digits.
    char part[4];
    for (auto byte : bytes)
    {
        std::snprintf(part, sizeof(part), "%02X ", byte);
        text += part;
    }
    return text;
}

// Turns zero-terminated UTF-16 text into a plain string for comparison. A unit outside ASCII
// becomes a question mark, so it shows as a mismatch instead of being cut down to some other
// letter.
std::string narrow(const char16* text)
{
    std::string result;
    for (; *text != 0; ++text)
        result += *text < 128 ? static_cast<char>(*text) : '?';
    return result;
}

// What the factory must say about one of its classes; the ID finds the class, the rest is
// compared.
struct ClassCase
{
    const char* label;
    const char* category;
    const char* subCategories;
    IdBytes id;
};

// gtest finds this by argument type and prints the label in its messages instead of the raw bytes
// of the struct.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.label; }

// IDs in the SDK's byte order: COM order on Windows (first word little-endian, second
// word as its two 16-bit halves, each little-endian), the words in big-endian elsewhere.
#if defined(_WIN32)
#define ULMOS_ID(a0, a1, a2, a3, b0, b1, b2, b3)                                                                       \
    IdBytes { a3, a2, a1, a0, b1, b0, b3, b2, 'D', 'o', 'r', 'v', 'U', 'l', 'm', 'o' }
#else
// The last eight bytes are the same in both orders. The first eight of the component are AB CD EF
// 01 91 82 FA EB here and 01 EF CD AB 82 91 EB FA on Windows.
#define ULMOS_ID(a0, a1, a2, a3, b0, b1, b2, b3)                                                                       \
    IdBytes { a0, a1, a2, a3, b0, b1, b2, b3, 'D', 'o', 'r', 'v', 'U', 'l', 'm', 'o' }
#endif

// Tests below pick the component as entry 0 and the compatibility class as entry 2, so new cases
// belong at the end.
const ClassCase classCases[] = {
    { "Component", "Audio Module Class", "Fx|Spatial|Tools", ULMOS_ID(0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB) },
    { "Controller", "Component Controller Class", "Fx|Spatial|Tools",
      ULMOS_ID(0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD) },
    { "Compatibility", "Plugin Compatibility Class", "", ULMOS_ID(0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D) },
};

// Each test opens the module and gets a factory for itself, then reaches objects through query
// (other interfaces of the factory) or create (instances of a class). Both hand back a Released
// whose object is null when the module refuses.
class Vst3Identity : public ::testing::Test
{
protected:
    // The assertions are fatal, and gtest skips the test body after a fatal failure here, so the
    // tests can use the factory without checking it.
    void SetUp() override
    {
        ASSERT_TRUE(module.isOpen()) << ULMOS_VST3_MODULE;
        auto getFactory = module.symbol<IPluginFactory*(PLUGIN_API*) ()>("GetPluginFactory");
        ASSERT_NE(getFactory, nullptr);
        // The factory arrives with a reference for the caller, which the Released member now owns.
        factory.object = getFactory();
        ASSERT_NE(factory.object, nullptr);
    }

    template <typename Interface>
    Released<Interface> query(const TUID iid)
    {
        Released<Interface> result;
        void* obj = nullptr;
        if (factory->queryInterface(iid, &obj) == kResultOk)
            result.object = static_cast<Interface*>(obj);
        return result;
    }

    template <typename Interface>
    Released<Interface> create(const IdBytes& classId, const TUID iid)
    {
        Released<Interface> result;
        void* obj = nullptr;
        // FIDString is a character pointer, but what is passed are the 16 raw bytes of each ID,
        // not text with a closing zero.
        if (factory->createInstance(reinterpret_cast<FIDString>(classId.data()), reinterpret_cast<FIDString>(iid), &obj)
            == kResultOk)
            result.object = static_cast<Interface*>(obj);
        return result;
    }

    // Looks a class up by its ID, so the tests do not depend on the order in which the factory
    // lists its classes; -1 means that no class has it.
    int32 indexOf(const IdBytes& id)
    {
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            if (factory->getClassInfo(i, &info) == kResultOk && bytesOf(info.cid) == id)
                return i;
        }
        return -1;
    }

    // Saves into a new, empty stream and returns a copy of the bytes, so two calls can be
    // compared.
    std::vector<char> componentState(IComponent& component)
    {
        MemoryStream stream;
        EXPECT_EQ(component.getState(&stream), kResultOk);
        return stream.data();
    }

    // Has to be declared before the factory: members are destroyed in reverse order, so the
    // factory is released while the library is still loaded. Objects made in a test body are gone
    // before either.
    Module module;
    Released<IPluginFactory> factory;
};

TEST_F(Vst3Identity, FactoryInformation)
{
    PFactoryInfo info {};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "DORVEKO");
    EXPECT_STREQ(info.url, ULMOS_EXPECTED_URL);
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);

    // The temporary Released gives its reference back at the end of the statement.
    EXPECT_NE(query<IPluginFactory2>(IPluginFactory2_iid).object, nullptr);
    EXPECT_NE(query<IPluginFactory3>(IPluginFactory3_iid).object, nullptr);
    EXPECT_EQ(factory->countClasses(), 3);
}

TEST_F(Vst3Identity, EveryCallReturnsAFactoryOfItsOwn)
{
    auto getFactory = module.symbol<IPluginFactory*(PLUGIN_API*) ()>("GetPluginFactory");
    Released<IPluginFactory> second { getFactory() };
    ASSERT_NE(second.object, nullptr);
    // Both factories are alive at this point, so different addresses do mean different objects.
    EXPECT_NE(second.object, factory.object);
    EXPECT_EQ(second->countClasses(), factory->countClasses());
}

class Vst3IdentityClass : public Vst3Identity, public ::testing::WithParamInterface<ClassCase>
{
};

// The factory describes a class in three structures of growing detail, the last with UTF-16 text.
// The index found through the first is used for the other two, so this also checks that the
// versions list the classes in the same order.
TEST_P(Vst3IdentityClass, ClassInformationInEveryFactoryVersion)
{
    const auto& expected = GetParam();
    const auto index = indexOf(expected.id);
    ASSERT_GE(index, 0) << "no class with the ID " << hex(expected.id);

    PClassInfo info {};
    ASSERT_EQ(factory->getClassInfo(index, &info), kResultOk);
    EXPECT_STREQ(info.category, expected.category);
    EXPECT_STREQ(info.name, "ULMOS");
    EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);

    auto factory2 = query<IPluginFactory2>(IPluginFactory2_iid);
    ASSERT_NE(factory2.object, nullptr);
    PClassInfo2 info2 {};
    ASSERT_EQ(factory2->getClassInfo2(index, &info2), kResultOk);
    // Compared as hex text, so that a failure shows readable bytes.
    EXPECT_EQ(hex(bytesOf(info2.cid)), hex(expected.id));
    EXPECT_EQ(info2.cardinality, PClassInfo::kManyInstances);
    EXPECT_STREQ(info2.category, expected.category);
    EXPECT_STREQ(info2.name, "ULMOS");
    EXPECT_EQ(info2.classFlags, 0u);
    EXPECT_STREQ(info2.subCategories, expected.subCategories);
    EXPECT_STREQ(info2.vendor, "DORVEKO");
    EXPECT_STREQ(info2.version, "1.0.0");
    EXPECT_STREQ(info2.sdkVersion, kVstVersionString);

    auto factory3 = query<IPluginFactory3>(IPluginFactory3_iid);
    ASSERT_NE(factory3.object, nullptr);
    PClassInfoW infoW {};
    ASSERT_EQ(factory3->getClassInfoUnicode(index, &infoW), kResultOk);
    EXPECT_EQ(hex(bytesOf(infoW.cid)), hex(expected.id));
    EXPECT_EQ(infoW.cardinality, PClassInfo::kManyInstances);
    EXPECT_STREQ(infoW.category, expected.category);
    EXPECT_EQ(narrow(infoW.name), "ULMOS");
    EXPECT_EQ(infoW.classFlags, 0u);
    EXPECT_STREQ(infoW.subCategories, expected.subCategories);
    EXPECT_EQ(narrow(infoW.vendor), "DORVEKO");
    EXPECT_EQ(narrow(infoW.version), "1.0.0");
    EXPECT_EQ(narrow(infoW.sdkVersion), kVstVersionString);
}

INSTANTIATE_TEST_SUITE_P(Classes, Vst3IdentityClass, ::testing::ValuesIn(classCases),
                         [](const ::testing::TestParamInfo<ClassCase>& param) {
                             // The label becomes part of the test name, so it has to be unique in
                             // its table and made of letters, digits or underscores.
                             return std::string(param.param.label);
                         });

TEST_F(Vst3Identity, IndexesBeyondTheClassesAreRefused)
{
    auto factory2 = query<IPluginFactory2>(IPluginFactory2_iid);
    auto factory3 = query<IPluginFactory3>(IPluginFactory3_iid);
    // Below the first, just past the last and well past it: -1, 3 and 8 with three classes.
    for (const int32 index : { -1, factory->countClasses(), factory->countClasses() + 5 })
    {
        PClassInfo info {};
        PClassInfo2 info2 {};
        PClassInfoW infoW {};
        EXPECT_NE(factory->getClassInfo(index, &info), kResultOk) << index;
        EXPECT_NE(factory2->getClassInfo2(index, &info2), kResultOk) << index;
        EXPECT_NE(factory3->getClassInfoUnicode(index, &infoW), kResultOk) << index;
    }
}

TEST_F(Vst3Identity, CompatibilityObjectAnswersWithTheEmptyList)
{
    auto compatibility = create<IPluginCompatibility>(classCases[2].id, pluginCompatibilityIid);
    ASSERT_NE(compatibility.object, nullptr);

    MemoryStream json;
    ASSERT_EQ(compatibility->getCompatibilityJSON(&json), kResultOk);
    EXPECT_EQ(std::string(json.data().begin(), json.data().end()), "[]");

    // Asked again, the same answer: the processor made for the query is gone.
    MemoryStream again;
    ASSERT_EQ(compatibility->getCompatibilityJSON(&again), kResultOk);
    EXPECT_EQ(again.data(), json.data());
}

TEST_F(Vst3Identity, ClassesGiveOnlyTheirOwnInterfaces)
{
    EXPECT_EQ(create<IComponent>(classCases[2].id, IComponent_iid).object, nullptr);
    EXPECT_EQ(create<IPluginCompatibility>(classCases[0].id, pluginCompatibilityIid).object, nullptr);
    EXPECT_NE(create<FUnknown>(classCases[2].id, FUnknown_iid).object, nullptr);

    IdBytes unknown = classCases[2].id;
    // Only the last byte differs from a known ID, so a factory comparing just the leading bytes
    // would be caught.
    unknown[15] ^= 0xFF;
    EXPECT_EQ(create<FUnknown>(unknown, FUnknown_iid).object, nullptr);
}

// The component's state: the processor's state block (the framework's binary XML: a
// magic number, the text length, the text and its closing zero byte) followed by the
// framework's trailer.
constexpr char trailerName[] = "JUCEPrivateData";
// 8 zero bytes, 8 bytes of length and the 15 characters of the name without its closing zero: 31
// bytes when there is no private data.
constexpr size_t trailerSize = 8 + 8 + sizeof(trailerName) - 1;

// Starts with the highest byte and shifts it up: 56 43 32 21 gives 0x21324356. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended over the others. Four readable
// bytes are needed.
uint32 littleEndian32(const char* bytes)
{
    uint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The length field follows the four bytes of the magic number, so the state must hold at least 8
// bytes. The closing zero is not counted.
size_t textSize(const std::vector<char>& state) { return littleEndian32(state.data() + 4); }
// Header, text and closing zero: a text of 100 bytes makes a block of 109.
size_t blockSize(const std::vector<char>& state) { return 8 + textSize(state) + 1; }

TEST_F(Vst3Identity, ComponentStateIsTheBlockFollowedByTheTrailer)
{
    auto component = create<IComponent>(classCases[0].id, IComponent_iid);
    ASSERT_NE(component.object, nullptr);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);

    const auto state = componentState(*component.object);
    // Checked first, because the offsets below read the header and count back from the end.
    ASSERT_GT(state.size(), 8 + trailerSize);
    EXPECT_EQ(littleEndian32(state.data()), 0x21324356u);
    ASSERT_EQ(blockSize(state) + trailerSize, state.size());

    const std::vector<char> trailer(state.end() - static_cast<long>(trailerSize), state.end());
    // With no private data the length is zero too, so 16 zero bytes stand before the name.
    std::vector<char> expected(16, 0);
    expected.insert(expected.end(), trailerName, trailerName + sizeof(trailerName) - 1);
    EXPECT_EQ(trailer, expected);

    EXPECT_EQ(state[blockSize(state) - 1], 0);

    const std::string text(state.begin() + 8, state.begin() + 8 + static_cast<long>(textSize(state)));
    EXPECT_NE(text.find("ULMOSSession"), std::string::npos) << text;
    component->terminate();
}

// The processor's block of a saved state with the width changed from 100 to 150 (the
// same length), without the trailer; empty when the saved block has no default width.
std::vector<char> withChangedWidth(const std::vector<char>& saved)
{
    // The range runs to the end of the block, so the closing zero is part of this string and goes
    // back into the result with it.
    std::string text(saved.begin() + 8, saved.begin() + static_cast<long>(blockSize(saved)));
    const std::string defaultWidth = "id=\"width\" value=\"100.0\"";
    const auto at = text.find(defaultWidth);
    if (at == std::string::npos)
        return {};
    text.replace(at, defaultWidth.size(), "id=\"width\" value=\"150.0\"");

    // The header is copied as it is; its length field stays right because the replacement is as
    // long as what it replaces.
    std::vector<char> block(saved.begin(), saved.begin() + 8);
    block.insert(block.end(), text.begin(), text.end());
    return block;
}

// Another instance loads a saved state whose width is changed: it saves the changed
// block with one trailer, so the trailer was taken off before the block was read.
TEST_F(Vst3Identity, LoadedStateReachesTheProcessorWithoutTheTrailer)
{
    auto source = create<IComponent>(classCases[0].id, IComponent_iid);
    auto target = create<IComponent>(classCases[0].id, IComponent_iid);
    ASSERT_NE(source.object, nullptr);
    ASSERT_NE(target.object, nullptr);
    ASSERT_EQ(source->initialize(nullptr), kResultOk);
    ASSERT_EQ(target->initialize(nullptr), kResultOk);

    auto saved = componentState(*source.object);
    ASSERT_EQ(blockSize(saved) + trailerSize, saved.size());
    auto changed = withChangedWidth(saved);
    ASSERT_FALSE(changed.empty()) << std::string(saved.begin(), saved.end());
    // The trailer of the saved state fits the changed block as well, since its length field covers
    // private data and not the block.
    changed.insert(changed.end(), saved.end() - static_cast<long>(trailerSize), saved.end());

    MemoryStream load(changed);
    ASSERT_EQ(target->setState(&load), kResultOk);
    const auto reloaded = componentState(*target.object);
    EXPECT_EQ(reloaded, changed);
    // Without this, a setState that did nothing could hide behind a change that was never made.
    EXPECT_NE(reloaded, saved);

    source->terminate();
    target->terminate();
}

// State streams from a host: the component takes those a saved session holds and
// refuses, changing nothing, those with a trailer that does not fit its bytes or more
// bytes than any state (the block's 8 MiB and 4 KiB for the trailer).
constexpr size_t stateStreamLimit = (size_t { 8 } << 20) + 4096;

// The framework's trailer around `privateBytes` bytes of private data, its length
// field saying `statedLength`.
std::vector<char> trailer(size_t privateBytes, uint64 statedLength)
{
    // Eight zero bytes come before the private data and are not part of its length, so an honest
    // trailer states privateBytes itself.
    std::vector<char> bytes(8 + privateBytes, 0);
    // Lowest byte first: a length of 40 is written as 28 and seven zero bytes, in hex.
    for (int shift = 0; shift < 64; shift += 8)
        bytes.push_back(static_cast<char>(statedLength >> shift));
    bytes.insert(bytes.end(), trailerName, trailerName + sizeof(trailerName) - 1);
    return bytes;
}

// The first part is taken by value, so the caller's bytes stay as they are and can be used again
// for the expected result.
std::vector<char> joined(std::vector<char> first, const std::vector<char>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A trailer whose length field is so large that the framework's arithmetic wraps around
// and sizes the block 4 KiB past the stream's end; the block's text has no closing zero
// and its length reaches there, so a reader handed that size reads outside the bytes
// (the stream tells its size, so the framework holds exactly these bytes).
std::vector<char> wrappingTrailer(const std::vector<char>& block)
{
    // Without the 8 bytes of the header and without the closing zero.
    const std::vector<char> text(block.begin() + 8, block.end() - 1);
    // 4096 plus the 31 bytes of an empty trailer. The length field holds 2^64 minus this 4127, so
    // subtracting it and the trailer from the stream size comes out 4096 above that size.
    const uint64 wrap = 4096 + 8 + 8 + sizeof(trailerName) - 1;
    // Filled with a letter where a normal trailer has zeros, so that no zero byte ends the text
    // here.
    std::vector<char> tail(8, 'x');
    for (int shift = 0; shift < 64; shift += 8)
        tail.push_back(static_cast<char>((uint64 { 0 } - wrap) >> shift));
    tail.insert(tail.end(), trailerName, trailerName + sizeof(trailerName) - 1);

    const auto streamSize = 8 + text.size() + tail.size();
    // Chosen so that header and text end 4096 bytes past the stream. A text of 1000 bytes gives a
    // stream of 1039 and a claimed length of 5127, and 8 + 5127 is 1039 + 4096.
    const auto claimedText = static_cast<uint32>(streamSize + 4096 - 8);
    // Only the magic number is taken over; the length field is written anew with the claimed size.
    std::vector<char> stream(block.begin(), block.begin() + 4);
    for (int shift = 0; shift < 32; shift += 8)
        stream.push_back(static_cast<char>(claimedText >> shift));
    return joined(joined(stream, text), tail);
}

// A block and a trailer whose private data pads the stream to `total` bytes.
std::vector<char> paddedTo(const std::vector<char>& block, size_t total)
{
    // A block of 1000 bytes padded to the limit of 8392704 gets 8391673 private bytes. The total
    // must be at least the block plus 31, or the unsigned subtraction wraps.
    const auto privateBytes = total - block.size() - trailerSize;
    return joined(block, trailer(privateBytes, privateBytes));
}

// One way a host may hand a state over. The stream function builds the bytes from a valid block
// with the changed width, so a restored state can be told from the default one. Both functions are
// plain pointers, so the lambdas in the table cannot capture.
struct StateCase
{
    const char* label;
    std::vector<char> (*stream)(const std::vector<char>& block);
    int64 (*statedSize)(size_t bytes); // none: the stream does not tell its size
    bool restores;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.label; }

// The cases vary the trailer, the real size and the stated size separately. The limit is tested on
// both sides with a trailer that fits its bytes, so the size alone decides there; the trailer
// cases stay small, so the trailer alone decides.
const StateCase stateCases[] = {
    { "BlockAlone", [](const std::vector<char>& b) { return b; }, nullptr, true },
    { "BlockAndTrailer", [](const std::vector<char>& b) { return joined(b, trailer(0, 0)); }, nullptr, true },
    { "BlockAndTrailerWithPrivateData", [](const std::vector<char>& b) { return joined(b, trailer(40, 40)); }, nullptr,
      true },
    { "StatedSizeTrue", [](const std::vector<char>& b) { return joined(b, trailer(0, 0)); },
      [](size_t bytes) { return static_cast<int64>(bytes); }, true },
    { "StatedSizeLargerThanTheBytes", [](const std::vector<char>& b) { return joined(b, trailer(0, 0)); },
      [](size_t bytes) { return static_cast<int64>(2 * bytes); }, true },
    { "AtTheLimit", [](const std::vector<char>& b) { return paddedTo(b, stateStreamLimit); }, nullptr, true },
    { "OneByteBeyondTheLimit", [](const std::vector<char>& b) { return paddedTo(b, stateStreamLimit + 1); }, nullptr,
      false },
    // Some hosts state junk sizes: one beyond the limit bounds nothing, the bytes do.
    { "StatedSizeBeyondTheLimit", [](const std::vector<char>& b) { return joined(b, trailer(0, 0)); },
      [](size_t) { return static_cast<int64>(stateStreamLimit + 1); }, true },
    { "StatedSizeHuge", [](const std::vector<char>& b) { return joined(b, trailer(0, 0)); },
      [](size_t) { return std::numeric_limits<int64>::max(); }, true },
    { "StatedSizeHugeAndBytesBeyondTheLimit",
      [](const std::vector<char>& b) { return paddedTo(b, stateStreamLimit + 1); },
      [](size_t) { return std::numeric_limits<int64>::max(); }, false },
    { "TrailerLengthOnePastTheBytes", [](const std::vector<char>& b) { return joined(b, trailer(0, b.size() + 1)); },
      nullptr, false },
    { "TrailerLengthWrapsAround", wrappingTrailer, [](size_t bytes) { return static_cast<int64>(bytes); }, false },
    { "Empty", [](const std::vector<char>&) { return std::vector<char> {}; }, nullptr, false },
};

class Vst3ComponentState : public Vst3Identity, public ::testing::WithParamInterface<StateCase>
{
};

// The component starts with the default width and is offered a state with 150. Saving it
// afterwards tells the outcomes apart: the changed block when the state was taken, the very bytes
// saved before when it was refused.
TEST_P(Vst3ComponentState, RestoresWhatASessionHoldsAndRefusesTheRestChangingNothing)
{
    const auto& stateCase = GetParam();
    auto component = create<IComponent>(classCases[0].id, IComponent_iid);
    ASSERT_NE(component.object, nullptr);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);

    const auto saved = componentState(*component.object);
    ASSERT_EQ(blockSize(saved) + trailerSize, saved.size());
    const auto block = withChangedWidth(saved);
    ASSERT_FALSE(block.empty());

    auto bytes = stateCase.stream(block);
    // Taken before the bytes are moved into the stream, because the stated size is worked out from
    // it.
    const auto size = bytes.size();
    MemoryStream stream(std::move(bytes),
                        stateCase.statedSize == nullptr ? std::nullopt : std::optional(stateCase.statedSize(size)));
    const auto result = component->setState(&stream);

    if (stateCase.restores)
    {
        EXPECT_EQ(result, kResultOk);
        // The trailer is expected empty even where the stream carried private data: that data is
        // not kept for the next save.
        EXPECT_EQ(componentState(*component.object), joined(block, trailer(0, 0)));
    }
    else
    {
        EXPECT_EQ(result, kResultFalse);
        // The return value alone would not show a state that was refused after part of it had been
        // applied.
        EXPECT_EQ(componentState(*component.object), saved);
    }
    component->terminate();
}

INSTANTIATE_TEST_SUITE_P(Streams, Vst3ComponentState, ::testing::ValuesIn(stateCases),
                         [](const ::testing::TestParamInfo<StateCase>& param) {
                             return std::string(param.param.label);
                         });
} // namespace
