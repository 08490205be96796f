// The built ULMOS.clap loaded the way a CLAP host loads it: dlopen, clap_entry,
// the plug-in factory and the plug-in's extensions.

#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <unistd.h>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>

using namespace ClapTest;

#if defined(__SANITIZE_ADDRESS__)
#define ULMOS_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULMOS_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef ULMOS_UNDER_ADDRESS_SANITIZER
// An allocation too large to make fails as it does without the sanitizer
// (std::bad_alloc in the module) instead of ending the run.
extern "C" const char* __asan_default_options();
// The sanitizer's runtime looks this function up by its C name at start-up, before main, so it has
// to be linked into the test program itself.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace
{

// Listed in the order of the plug-in's parameter indices and parallel to parameterNames. Tests
// rely on positions: 0 is the mode, and 9 to 12 are switches.
const std::vector<std::string> parameterIds { "mode",     "mid_gain",  "side_gain", "mid_pan",     "side_pan",
                                              "mid_mute", "side_mute", "width",     "output_gain", "channel_swap",
                                              "flip_180", "side_180",  "bypass" };
const std::vector<std::string> parameterNames { "Mode",     "Mid Gain",  "Side Gain", "Mid Pan",     "Side Pan",
                                                "Mid Mute", "Side Mute", "Width",     "Output Gain", "Channel Swap",
                                                "Flip 180", "Side 180",  "Bypass" };

constexpr clap_id modeId = 3357091;
// Written as unsigned because the hash lies above 2^31 = 2147483648. An implementation that
// cleared the top bit would give a different id.
constexpr clap_id bypassId = 2920836328u;

// Shared by the tests of this program and unloaded at exit, so instances must not outlive main.
Module& module()
{
    static Module loaded(ULMOS_CLAP_PATH);
    return loaded;
}

const char* pluginId() { return module().factory->get_plugin_descriptor(module().factory, 0)->id; }

// One created and initialised plug-in instance.
class Instance
{
public:
    Instance()
    {
        plugin = module().factory->create_plugin(module().factory, &host.host, pluginId());

        if (plugin == nullptr || ! plugin->init(plugin))
            throw std::runtime_error("plug-in could not be created");

        params = extension<clap_plugin_params>(plugin, CLAP_EXT_PARAMS);
        state = extension<clap_plugin_state>(plugin, CLAP_EXT_STATE);
    }

    // Runs before the members go away, so the host is still alive while the plug-in is destroyed.
    // The plug-in may be active at this point.
    ~Instance() { plugin->destroy(plugin); }

    // Sends the value through params flush, the way a host sets parameters while no audio runs.
    void setBeforeActivation(clap_id id, double value)
    {
        InputEvents in;
        in.addValue(id, value);
        params->flush(plugin, &in.list, &out.list);
    }

    double value(clap_id id) const
    {
        // Starts at -1, outside the ranges of the parameters, so a call that reports success
        // without writing a value is noticed.
        double v = -1.0;
        EXPECT_TRUE(params->get_value(plugin, id, &v));
        return v;
    }

    // The arguments are the sample rate, a smallest block of 1 frame and the largest block.
    // Activation has to succeed before processing may start, and stop undoes the two in reverse
    // order.
    void start(double sampleRate, uint32_t maxFrames)
    {
        ASSERT_TRUE(plugin->activate(plugin, sampleRate, 1, maxFrames));
        ASSERT_TRUE(plugin->start_processing(plugin));
    }

    void stop()
    {
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
    }

    template <typename Sample>
    clap_process_status process(StereoBlock<Sample>& block, uint32_t frames, const InputEvents* in = nullptr)
    {
        // Without events the plug-in still gets a valid, empty list; null lists are tried
        // separately with hand-built process calls.
        InputEvents none;
        const auto p = processCall(block, frames, in != nullptr ? &in->list : &none.list, &out.list);
        return plugin->process(plugin, &p);
    }

    // The stream takes at most 1000 bytes per write, so a longer state is complete only if the
    // plug-in writes the rest in further calls.
    std::vector<char> saveState()
    {
        MemoryStreams streams;
        auto stream = streams.output();
        EXPECT_TRUE(state->save(plugin, &stream));
        return streams.bytes;
    }

    // Returns the plug-in's verdict instead of asserting it, because several tests expect a
    // refusal.
    bool loadState(const std::vector<char>& bytes)
    {
        MemoryStreams streams;
        streams.bytes = bytes;
        auto in = streams.input();
        return state->load(plugin, &in);
    }

    Host host;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    OutputEvents out;
};

// The channels differ in shape, level and offset, so swapped or mixed channels show up in the
// output.
template <typename Sample>
void fillTestSignal(StereoBlock<Sample>& block)
{
    for (std::size_t i = 0; i < block.inputs[0].size(); ++i)
    {
        block.inputs[0][i] = (Sample) (0.5 * std::sin(0.05 * (double) i));
        block.inputs[1][i] = (Sample) (0.3 * std::cos(0.031 * (double) i) - 0.1);
    }
}

struct Expected
{
    double left, right;
};

// Mode 1 turns left and right into mid and side, mode 2 turns them back: 0.5 and 0.3 give 0.4 and
// 0.1, and these give 0.5 and 0.3 again. Other modes pass the input through.
Expected expectedOutput(int mode, double a, double b)
{
    switch (mode)
    {
        case 1: return { (a + b) / 2, (a - b) / 2 };
        case 2: return { a + b, a - b };
        default: return { a, b };
    }
}

} // namespace

//==============================================================================
TEST(ClapEntry, InitialisesWithItsPathAndOffersThePluginFactoryOnly)
{
    auto& m = module();
    EXPECT_TRUE(clap_version_is_compatible(m.entry->clap_version));
    EXPECT_EQ(m.entry->clap_version.major, 1u);
    ASSERT_NE(m.factory, nullptr);
    // Unknown and null factory ids must both yield null, and so must a descriptor index past the
    // single plug-in.
    EXPECT_EQ(m.entry->get_factory("clap.preset-discovery-factory"), nullptr);
    EXPECT_EQ(m.entry->get_factory(nullptr), nullptr);
    EXPECT_EQ(m.factory->get_plugin_count(m.factory), 1u);
    EXPECT_EQ(m.factory->get_plugin_descriptor(m.factory, 1), nullptr);
}

TEST(ClapEntry, DescriptorCarriesTheIdentity)
{
    const auto* d = module().factory->get_plugin_descriptor(module().factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(clap_version_is_compatible(d->clap_version));
    EXPECT_STREQ(d->id, ULMOS_EXPECTED_CLAP_ID);
    EXPECT_STREQ(d->name, "ULMOS");
    EXPECT_STREQ(d->vendor, "DORVEKO");
    EXPECT_STREQ(d->url, ULMOS_EXPECTED_URL);
    EXPECT_STREQ(d->manual_url, ULMOS_EXPECTED_URL);
    EXPECT_STREQ(d->support_url, ULMOS_EXPECTED_URL);
    EXPECT_STREQ(d->version, "1.0.0");
    EXPECT_STREQ(d->description, "DORVEKO ULMOS - Professional Mid/Side Stereo Utility");

    std::vector<std::string> features;
    // The feature list is an array of strings that ends with a null pointer.
    for (auto** f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back(*f);

    EXPECT_EQ(features, (std::vector<std::string> { "audio-effect", "stereo", "utility" }));
}

TEST(ClapEntry, WrongIdGivesNoPluginAndOneWarningLine)
{
    Host host;
    // Text already buffered for stdout is written out first, or it would end up in the capture
    // file and spoil the line count.
    std::fflush(stdout);
    // A writable array, since mkstemp replaces the trailing X characters with the name it chose.
    char path[] = "/tmp/ulmos-clap-stdout-XXXXXX";
    const int capture = mkstemp(path);
    ASSERT_GE(capture, 0);
    // The redirection works on the file descriptor, so it also catches output the module writes
    // through its own buffers. The duplicate keeps the real stdout for the way back.
    const int savedStdout = dup(STDOUT_FILENO);
    dup2(capture, STDOUT_FILENO);

    const auto* plugin = module().factory->create_plugin(module().factory, &host.host, "com.dorveko.other");

    // The warning may still sit in the buffer, so it is flushed while the descriptor points to the
    // file.
    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    close(capture);

    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    unlink(path);

    // Checked after stdout is restored, so that a failure message reaches the real output.
    EXPECT_EQ(plugin, nullptr);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("com.dorveko.other"), std::string::npos) << text;
}

//==============================================================================
class ClapLifecycle : public ::testing::TestWithParam<double>
{
};

// Takes one instance through two full rounds of activate, process, reset and deactivate, so a
// second activation has to work as well as the first. The inner block ends the instance before the
// entry is initialised again.
TEST_P(ClapLifecycle, RunsFromInitToDestroyWithParameterEvents)
{
    {
        Instance instance;
        const auto* ports = extension<clap_plugin_audio_ports>(instance.plugin, CLAP_EXT_AUDIO_PORTS);
        ASSERT_NE(ports, nullptr);

        for (bool isInput : { true, false })
        {
            ASSERT_EQ(ports->count(instance.plugin, isInput), 1u);
            clap_audio_port_info info {};
            ASSERT_TRUE(ports->get(instance.plugin, 0, isInput, &info));
            EXPECT_EQ(info.channel_count, 2u);
            EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
            EXPECT_TRUE(info.flags & CLAP_AUDIO_PORT_IS_MAIN);
            EXPECT_TRUE(info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS);
        }

        const auto* latency = extension<clap_plugin_latency>(instance.plugin, CLAP_EXT_LATENCY);
        ASSERT_NE(latency, nullptr);
        EXPECT_EQ(latency->get(instance.plugin), 0u);

        // In the second round the parameters already hold their new values, and the same events
        // arrive once more.
        for (int run = 0; run < 2; ++run)
        {
            instance.start(GetParam(), 512);
            StereoBlock<float> block(512);
            fillTestSignal(block);

            InputEvents events;
            events.addValue(stringHash("output_gain"), 0.25, 100);
            events.addValue(stringHash("width"), 0.75, 300);

            for (int i = 0; i < 20; ++i)
            {
                // The events go with the first of 20 blocks; the rest give the changes time to
                // settle.
                ASSERT_EQ(instance.process(block, 512, i == 0 ? &events : nullptr), CLAP_PROCESS_CONTINUE);

                for (const auto& channel : block.outputs)
                    for (auto sample : channel)
                        ASSERT_TRUE(std::isfinite(sample));
            }

            // The parameters snap to their steps (0.1 dB, 1 %).
            EXPECT_NEAR(instance.value(stringHash("output_gain")), 0.25, 5.0e-3);
            EXPECT_NEAR(instance.value(stringHash("width")), 0.75, 5.0e-3);
            instance.plugin->reset(instance.plugin);
            instance.stop();
        }

        // Covers both rounds, since out is not cleared between them.
        EXPECT_EQ(instance.out.size(), 0u) << "host changes must not echo back";
    }

    // A second init on an entry that Module has already initialised, balanced by its own deinit.
    // Later tests still use the factory, so this pair must not shut the module down.
    EXPECT_TRUE(module().entry->init(module().path.c_str()));
    module().entry->deinit();
}

// The sample rate becomes part of the test name, such as 44100Hz. Test names may hold just
// letters, digits and underscores, hence the cast to int.
INSTANTIATE_TEST_SUITE_P(SampleRates, ClapLifecycle, ::testing::Values(44100.0, 48000.0),
                         [](const ::testing::TestParamInfo<double>& rate) {
                             return std::to_string((int) rate.param) + "Hz";
                         });

// Changes the first instance, destroys it, then uses the second. State shared between instances
// would show as a mode other than 0 or as a failure to process.
TEST(ClapLifecycle, TwoInstancesLiveSideBySide)
{
    auto first = std::make_unique<Instance>();
    Instance second;
    first->setBeforeActivation(modeId, 2.0);
    first.reset();
    EXPECT_DOUBLE_EQ(second.value(modeId), 0.0);
    second.start(48000.0, 64);
    StereoBlock<float> block(64);
    EXPECT_EQ(second.process(block, 64), CLAP_PROCESS_CONTINUE);
    second.stop();
}

//==============================================================================
TEST(ClapParams, ThirteenParametersWithHashIdsNamesAndRanges)
{
    Instance instance;
    ASSERT_EQ(instance.params->count(instance.plugin), 13u);

    for (uint32_t i = 0; i < 13; ++i)
    {
        clap_param_info info {};
        ASSERT_TRUE(instance.params->get_info(instance.plugin, i, &info));
        SCOPED_TRACE(parameterIds[i]);
        EXPECT_EQ(info.id, stringHash(parameterIds[i]));
        EXPECT_STREQ(info.name, parameterNames[i].c_str());
        EXPECT_TRUE(info.flags & CLAP_PARAM_IS_AUTOMATABLE);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, parameterIds[i] == "bypass");

        const bool isChoice = i == 0;
        // The mutes are found by name, at indices 5 and 6. From 9 on come Channel Swap, Flip 180,
        // Side 180 and Bypass.
        const bool isSwitch = parameterNames[i].find("Mute") != std::string::npos || i >= 9;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, isChoice || isSwitch);
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, isChoice ? 2.0 : 1.0);

        double current = -1.0;
        ASSERT_TRUE(instance.params->get_value(instance.plugin, info.id, &current));
        // A fresh instance must report the same defaults that get_info announces.
        EXPECT_DOUBLE_EQ(current, info.default_value);
    }

    clap_param_info info {};
    // Index 13 is the first one past the end.
    EXPECT_FALSE(instance.params->get_info(instance.plugin, 13, &info));
}

TEST(ClapParams, DefaultsAndKnownIds)
{
    Instance instance;
    EXPECT_EQ(stringHash("mode"), modeId);
    EXPECT_EQ(stringHash("bypass"), bypassId);

    struct Row
    {
        const char* id;
        double defaultValue;
    };

    // Expected values are in the host's range, where 0.5 is the centre of a gain, pan or width
    // parameter.
    for (const auto& row : { Row { "mode", 0.0 }, Row { "mid_gain", 0.5 }, Row { "mid_pan", 0.5 }, Row { "width", 0.5 },
                             Row { "output_gain", 0.5 }, Row { "bypass", 0.0 } })
    {
        double v = -1.0;
        ASSERT_TRUE(instance.params->get_value(instance.plugin, stringHash(row.id), &v));
        EXPECT_NEAR(v, row.defaultValue, 1.0e-6) << row.id;
    }

    double v = 0.0;
    EXPECT_FALSE(instance.params->get_value(instance.plugin, 12345, &v));
}

// Ids next to, or a bit away from, the real ones, and many others: none
// names a parameter, neither to the params calls nor as a process event.
TEST(ClapParams, IdsThatNameNoParameterFindNone)
{
    std::vector<clap_id> known, unknown { 0u, 12345u, 0xffffffffu };
    for (const auto& id : parameterIds)
        known.push_back(stringHash(id));
    // Five variants per real id: its two neighbours, one with the top bit flipped, one with bit 16
    // flipped and the threefold value. Shift binds tighter than exclusive or, and overflow wraps
    // modulo 2^32.
    for (const auto id : known)
        for (const auto other : { id + 1u, id - 1u, id ^ 0x80000000u, id ^ 1u << 16, id * 3u })
            unknown.push_back(other);
    // The fixed seed gives the same ids on each run, so a failure can be repeated.
    std::mt19937 random(12);
    for (int i = 0; i < 4000; ++i)
        unknown.push_back((clap_id) random());

    Instance instance;
    instance.start(48000.0, 64);
    InputEvents events;

    for (const auto id : unknown)
    {
        // A variant or random number may happen to equal a real id, which would rightly be found.
        if (std::find(known.begin(), known.end(), id) != known.end())
            continue;
        double v = 0.0;
        char text[64] {};
        ASSERT_FALSE(instance.params->get_value(instance.plugin, id, &v)) << id;
        ASSERT_FALSE(instance.params->value_to_text(instance.plugin, id, 0.25, text, sizeof(text))) << id;
        // The unknown ids are also gathered for one process call. Had one matched a parameter, it
        // would be set to 0.9 and change the output or the values checked below.
        events.addValue(id, 0.9);
    }

    StereoBlock<float> block(64);
    fillTestSignal(block);
    ASSERT_EQ(instance.process(block, 64, &events), CLAP_PROCESS_CONTINUE);
    // At the defaults the plug-in passes the signal through unchanged, so the comparison is exact.
    EXPECT_EQ(block.outputs, block.inputs);
    for (const auto& id : parameterIds)
    {
        double v = -1.0;
        ASSERT_TRUE(instance.params->get_value(instance.plugin, stringHash(id), &v));
        clap_param_info info {};
        // The loop variable refers to an element of the vector, so its distance from the start is
        // the parameter's index.
        ASSERT_TRUE(instance.params->get_info(instance.plugin, (uint32_t) (&id - parameterIds.data()), &info));
        EXPECT_EQ(v, info.default_value) << id;
    }
}

TEST(ClapParams, ValueTextsRoundTrip)
{
    Instance instance;

    struct Row
    {
        const char* id;
        double value;
        // The text of the other rows is free to change as long as it converts back.
        const char* text; // nullptr: only the round trip is checked
    };

    const Row rows[] {
        { "mode", 0.0, "INLINE" },      { "mode", 1.0, "ENCODE" },       { "mode", 2.0, "DECODE" },
        { "bypass", 1.0, "On" },        { "bypass", 0.0, "Off" },        { "mid_mute", 1.0, "On" },
        { "mid_gain", 0.5, "0.00 dB" }, { "output_gain", 1.0, nullptr }, { "side_gain", 0.0, nullptr },
        { "mid_pan", 0.5, "C" },        { "side_pan", 0.0, nullptr },    { "width", 0.25, nullptr },
        { "width", 1.0, nullptr },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.id) + " " + std::to_string(row.value));
        char text[CLAP_NAME_SIZE] {};
        ASSERT_TRUE(instance.params->value_to_text(instance.plugin, stringHash(row.id), row.value, text, sizeof(text)));

        if (row.text != nullptr)
        {
            EXPECT_STREQ(text, row.text);
        }

        double back = -1.0;
        // The plug-in must be able to read its own text. The tolerance of 0.001 leaves room for
        // the digits lost in the shortened text.
        ASSERT_TRUE(instance.params->text_to_value(instance.plugin, stringHash(row.id), text, &back));
        EXPECT_NEAR(back, row.value, 1.0e-3) << text;
    }

    // A buffer of 4 bytes holds 3 characters and the terminator, so ENCODE is cut to its first
    // three letters and the call still succeeds.
    char tiny[4] {};
    EXPECT_TRUE(instance.params->value_to_text(instance.plugin, modeId, 1.0, tiny, sizeof(tiny)));
    EXPECT_EQ(std::strlen(tiny), 3u);
    EXPECT_FALSE(instance.params->value_to_text(instance.plugin, 12345, 0.0, tiny, sizeof(tiny)));
}

//==============================================================================
TEST(ClapState, ReloadRestoresValuesAndIsByteIdentical)
{
    Instance instance;
    instance.setBeforeActivation(modeId, 1.0);
    instance.setBeforeActivation(stringHash("mid_gain"), 0.75);
    instance.setBeforeActivation(bypassId, 1.0);
    // Read back instead of taken as 0.75, because the parameter may snap to its nearest step.
    const auto gain = instance.value(stringHash("mid_gain"));
    const auto saved = instance.saveState();
    ASSERT_FALSE(saved.empty());

    instance.setBeforeActivation(modeId, 2.0);
    instance.setBeforeActivation(stringHash("mid_gain"), 0.1);
    instance.setBeforeActivation(bypassId, 0.0);
    // Makes sure the changes reach the saved bytes, or the equality after loading would prove
    // nothing.
    EXPECT_NE(instance.saveState(), saved);

    // The flags add up, so earlier requests are cleared to see that loading itself asks for a
    // rescan of the values.
    instance.host.rescanFlags = 0;
    ASSERT_TRUE(instance.loadState(saved));
    EXPECT_TRUE(instance.host.rescanFlags & CLAP_PARAM_RESCAN_VALUES);
    EXPECT_DOUBLE_EQ(instance.value(modeId), 1.0);
    EXPECT_DOUBLE_EQ(instance.value(stringHash("mid_gain")), gain);
    EXPECT_DOUBLE_EQ(instance.value(bypassId), 1.0);
    EXPECT_EQ(instance.saveState(), saved);

    Instance other;
    ASSERT_TRUE(other.loadState(saved));
    EXPECT_EQ(other.saveState(), saved);
    EXPECT_DOUBLE_EQ(other.value(modeId), 1.0);
}

TEST(ClapState, RejectsBrokenStreams)
{
    Instance instance;
    EXPECT_FALSE(instance.state->save(instance.plugin, nullptr));
    EXPECT_FALSE(instance.state->load(instance.plugin, nullptr));

    clap_istream failing {};
    // A read result of -1 is the CLAP sign for a stream error, as opposed to 0 for the end.
    failing.read = [](const clap_istream*, void*, uint64_t) -> int64_t { return -1; };
    EXPECT_FALSE(instance.state->load(instance.plugin, &failing));
}

// Builds damaged versions of a valid state and loads them one after another into the same
// instance. Refusing a block has to leave the parameters, and with them the saved bytes, as they
// were.
TEST(ClapState, ARefusedBlockReportsFailureChangesNothingAndSendsNoRescan)
{
    Instance instance;
    instance.setBeforeActivation(modeId, 1.0);
    const auto saved = instance.saveState();
    // A state consists of 4 leading bytes, a 4-byte text length, the text and a closing zero byte.
    // This cuts out the text alone.
    const std::string text(saved.begin() + 8, saved.end() - 1);
    // Wraps a changed text in valid framing, so that a refusal is due to the text and not to a
    // wrong length.
    const auto withText = [&saved](const std::string& replacement) {
        std::string block(saved.begin(), saved.begin() + 8);
        const auto length = (uint32_t) replacement.size();
        // The length is stored with the low byte first: 300 is 12C in hex, so bytes 4 to 7 become
        // 2C, 01, 00 and 00.
        for (int i = 0; i < 4; ++i)
            block[(size_t) i + 4] = (char) (length >> (8 * i));
        block += replacement;
        block += '\0';
        return std::vector<char>(block.begin(), block.end());
    };
    // The search string is 13 characters long, so root + 13 lies just behind the element's name,
    // where an attribute can be inserted.
    const auto root = text.find("<ULMOSSession");

    struct Refused
    {
        const char* label;
        std::vector<char> block;
    };
    const Refused refused[] = {
        { "empty stream", {} },
        { "cut short", std::vector<char>(saved.begin(), saved.end() - 20) },
        { "wrong magic",
          [&saved] {
              auto b = saved;
              b[0] ^= 1;
              return b;
          }() },
        { "entity naming an undeclared entity",
          withText(text.substr(0, root) + "<!DOCTYPE x [<!ENTITY a \"&xa;\">]>" + text.substr(root)) },
        { "overlong UTF-8", withText(text.substr(0, root + 13) + " x=\"\xc1\x81\"" + text.substr(root + 13)) },
        { "base64 attribute of size -1",
          withText(text.substr(0, root + 13) + " base64:x=\"-1.\"" + text.substr(root + 13)) },
        { "base64 attribute of 2 GB",
          withText(text.substr(0, root + 13) + " base64:x=\"2147483647.\"" + text.substr(root + 13)) },
        { "namespace declaration",
          withText(text.substr(0, root + 13) + " xmlns:n=\"urn:x\"" + text.substr(root + 13)) },
        { "not a session", withText("<Other/>") },
        // Binary data of size -1: the framework's tree throws std::bad_alloc
        // unless the reader refuses it first; either way the host lives on.
        { "binary attribute of size -1",
          withText(text.substr(0, root + 13) + " base64:x=\"-1.\"" + text.substr(root + 13)) },
    };

    // Since the instance is not renewed, each case also depends on the previous one having left it
    // intact. The flags are cleared in each round.
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.label);
        instance.host.rescanFlags = 0;
        EXPECT_FALSE(instance.loadState(r.block));
        EXPECT_EQ(instance.host.rescanFlags, 0u);
        EXPECT_EQ(instance.saveState(), saved);
    }

    // The same framing around the untouched text is restored and announced.
    instance.setBeforeActivation(modeId, 2.0);
    // The counterpart to the refusals: it shows that withText builds blocks the plug-in accepts,
    // so the cases above fail for their content.
    EXPECT_TRUE(instance.loadState(withText(text)));
    EXPECT_TRUE(instance.host.rescanFlags & CLAP_PARAM_RESCAN_VALUES);
    EXPECT_DOUBLE_EQ(instance.value(modeId), 1.0);
}

//==============================================================================
template <typename Sample>
class ClapProcessing : public ::testing::Test
{
};

using SampleTypes = ::testing::Types<float, double>;
// Runs the typed tests once with float and once with double buffers, which reach the plug-in
// through data32 and data64.
TYPED_TEST_SUITE(ClapProcessing, SampleTypes);

// The mode is set before activation, and the last of three blocks is compared with expectedOutput.
// Input and output are separate here, so the input is still intact for the comparison.
TYPED_TEST(ClapProcessing, OutputFollowsTheModeMatrix)
{
    for (int mode : { 0, 1, 2 })
    {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Instance instance;
        instance.setBeforeActivation(modeId, mode);
        instance.start(48000.0, 256);

        StereoBlock<TypeParam> block(256);
        fillTestSignal(block);

        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(instance.process(block, 256), CLAP_PROCESS_CONTINUE);

        for (std::size_t i = 0; i < 256; ++i)
        {
            const auto expected = expectedOutput(mode, block.inputs[0][i], block.inputs[1][i]);
            ASSERT_NEAR(block.outputs[0][i], expected.left, 1.0e-5) << i;
            ASSERT_NEAR(block.outputs[1][i], expected.right, 1.0e-5) << i;
        }

        instance.stop();
    }
}

TYPED_TEST(ClapProcessing, InPlaceBuffersWork)
{
    Instance instance;
    instance.setBeforeActivation(modeId, 1.0);
    instance.start(44100.0, 128);
    StereoBlock<TypeParam> block(128);
    fillTestSignal(block);
    // The result will overwrite the input, so the original is kept for the comparison.
    const auto original = block.inputs;
    // Copies the buffer description, not the samples, so both sides point to the memory of
    // block.inputs. The result is read from there, and block.outputs stays unused.
    block.output = block.input;
    ASSERT_EQ(instance.process(block, 128), CLAP_PROCESS_CONTINUE);

    for (std::size_t i = 0; i < 128; ++i)
        ASSERT_NEAR(block.inputs[0][i], (original[0][i] + original[1][i]) / 2, 1.0e-5);
}

// Two instances get the same signal, one of them with a gain change at sample 300. Up to sample
// 299 the outputs must be equal bit for bit, which rules out applying the event at the start of
// the block.
TEST(ClapProcessing, EventsTakeEffectAtTheirSampleTime)
{
    constexpr uint32_t frames = 512, eventTime = 300;
    StereoBlock<float> plain(frames), automated(frames);
    fillTestSignal(plain);
    fillTestSignal(automated);

    Instance a, b;
    a.start(48000.0, frames);
    b.start(48000.0, frames);
    InputEvents events;
    events.addValue(stringHash("output_gain"), 0.0, eventTime);
    ASSERT_EQ(a.process(plain, frames), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(b.process(automated, frames, &events), CLAP_PROCESS_CONTINUE);

    for (uint32_t i = 0; i < eventTime; ++i)
        ASSERT_EQ(automated.outputs[0][i], plain.outputs[0][i]) << i;

    // The last sample comes 211 samples after the event. The input there is about 0.2 and not near
    // a zero crossing, so a lower gain is visible.
    EXPECT_LT(std::abs(automated.outputs[0][frames - 1]), std::abs(plain.outputs[0][frames - 1]));
}

// Longer than the 64 frames announced in the test below, so a block cannot be handled as one piece
// of the announced size.
constexpr uint32_t arrangedFrames = 100;

// Where a host puts a block's channels in one piece of memory: offsets in
// samples of input 0, input 1, output 0, output 1 (a channel is
// arrangedFrames long; a third output channel, if any, lies apart).
struct BufferArrangement
{
    const char* name;
    std::size_t in0, in1, out0, out1;
    uint32_t outputChannels = 2;
};

// Three blocks of one arrangement with parameter events inside each (and a
// block longer than announced), against the same host signal in separate
// buffers with a third, silent output channel.
template <typename Sample>
void expectSameOutputAsSeparateBuffers(const BufferArrangement& arrangement)
{
    constexpr uint32_t frames = arrangedFrames, maxFrames = 64;
    const BufferArrangement reference { "reference", 0, frames, 2 * frames, 3 * frames, 3 };

    const auto run = [&](const BufferArrangement& a, const std::vector<std::vector<Sample>>& hostInput) {
        Instance instance;
        instance.start(48000.0, maxFrames);
        // Five channels long: the arrangements use the first four, and the third output channel
        // takes the last.
        std::vector<Sample> memory(5 * frames);
        std::vector<std::vector<Sample>> outputs;

        for (int b = 0; b < 3; ++b)
        {
            // The pointer arrays are local because setBuffer stores just their address; they must
            // live until the process call returns.
            Sample* in[2] { memory.data() + a.in0, memory.data() + a.in1 };
            Sample* out[3] { memory.data() + a.out0, memory.data() + a.out1, memory.data() + 4 * frames };
            // Filled with 0.25 so that silence in the third channel must come from the plug-in.
            std::fill(out[2], out[2] + frames, Sample(0.25));
            // The input is written anew for each block, since the previous output may have
            // replaced it. Channel 1 comes second and wins where both share memory.
            for (int c = 0; c < 2; ++c)
                std::copy(hostInput[(std::size_t)(2 * b + c)].begin(), hostInput[(std::size_t)(2 * b + c)].end(),
                          in[c]);

            StereoBlock<Sample> block(frames);
            StereoBlock<Sample>::setBuffer(block.input, in);
            StereoBlock<Sample>::setBuffer(block.output, out);
            // Set after setBuffer, which puts the count at 2.
            block.output.channel_count = a.outputChannels;

            InputEvents events;
            // The events fall at samples 5, 40 and 70. The last one lies beyond the announced 64
            // frames, so events must also be placed correctly in the later part of a long block.
            // The mode runs through 0, 1 and 2 over the three blocks.
            events.addValue(stringHash("mid_gain"), 0.2 + 0.1 * b, 5);
            events.addValue(stringHash("width"), 0.8 - 0.2 * b, 40);
            events.addValue(modeId, (double) (b % 3), 70);
            const auto p = processCall(block, frames, &events.list, &instance.out.list);
            EXPECT_EQ(instance.plugin->process(instance.plugin, &p), CLAP_PROCESS_CONTINUE);

            for (uint32_t c = 0; c < a.outputChannels; ++c)
                outputs.emplace_back(out[c], out[c] + frames);
        }

        return outputs;
    };

    // What the host's input pointers show once it has written channel 0, then 1.
    std::vector<std::vector<Sample>> hostInput;
    for (int b = 0; b < 3; ++b)
    {
        std::vector<Sample> channels[2] { std::vector<Sample>(frames), std::vector<Sample>(frames) };
        for (uint32_t i = 0; i < frames; ++i)
        {
            // The phase goes on by 100 samples per block, so the signal is continuous across
            // blocks.
            channels[0][i] = (Sample) (0.5 * std::sin(0.05 * (i + 100 * b)));
            channels[1][i] = (Sample) (0.3 * std::cos(0.031 * (i + 100 * b)) - 0.1);
        }
        // With a shared input the plug-in sees channel 1 twice, so the reference must get the same
        // signal on both channels.
        if (arrangement.in0 == arrangement.in1)
            channels[0] = channels[1];
        hostInput.push_back(channels[0]);
        hostInput.push_back(channels[1]);
    }

    const auto expected = run(reference, hostInput);
    const auto actual = run(arrangement, hostInput);

    for (std::size_t block = 0; block < 3; ++block)
    {
        for (std::size_t c = 0; c < 2; ++c)
        {
            // Outputs are stored block by block, with as many entries per block as the layout has
            // channels. Channel 1 of block 2 is entry 5 with two channels and entry 7 in the
            // reference.
            EXPECT_EQ(actual[block * arrangement.outputChannels + c], expected[block * 3 + c])
                << "block " << block << " channel " << c;
        }

        if (arrangement.outputChannels == 3)
        {
            EXPECT_EQ(actual[block * 3 + 2], std::vector<Sample>(frames, Sample())) << "block " << block;
        }
        EXPECT_EQ(expected[block * 3 + 2], std::vector<Sample>(frames, Sample())) << "block " << block;
    }
}

constexpr std::size_t ch = arrangedFrames;

// Offsets are given in whole channels, so two channels either coincide or do not touch. The cases
// with equal offsets are the ones where writing an output destroys an input.
const BufferArrangement bufferArrangements[] {
    { "separate", 0, ch, 2 * ch, 3 * ch },
    { "in place", 0, ch, 0, ch },
    { "outputs on the other channel's input", 0, ch, ch, 0 },
    { "left in place, right apart", 0, ch, 0, 2 * ch },
    { "one input for both channels", 0, 0, ch, 2 * ch },
    { "one input, written in place by the left output", 0, 0, 0, ch },
    { "three output channels", 0, ch, 2 * ch, 3 * ch, 3 },
};

TEST(ClapProcessing, EveryBufferArrangementGivesTheSameOutput)
{
    for (const auto& arrangement : bufferArrangements)
    {
        SCOPED_TRACE(arrangement.name);
        expectSameOutputAsSeparateBuffers<float>(arrangement);
        expectSameOutputAsSeparateBuffers<double>(arrangement);
    }
}

//==============================================================================
// Host automation: the engine follows on the audio thread; the processor's
// listeners (the preset's modified mark, the editor) hear of it on the main thread.

bool savedAsModified(Instance& instance)
{
    // Reads the mark from the saved text, so asking also makes the plug-in save its state. That
    // counts as a main-thread call of its own.
    const auto bytes = instance.saveState();
    return std::string(bytes.begin(), bytes.end()).find("presetDirty=\"1\"") != std::string::npos;
}

// Names one main-thread call through which a host change can reach the listeners. The lambdas
// capture nothing, so they convert to plain function pointers.
struct DeliveryCase
{
    const char* name;
    void (*runMainThreadWork)(Instance&);
};

// GoogleTest finds this by its argument type and prints the name; otherwise it would print the
// struct's raw bytes, addresses included.
void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }

class ClapAutomationDelivery : public ::testing::TestWithParam<DeliveryCase>
{
};

TEST_P(ClapAutomationDelivery, HostChangeReachesTheListenersOnTheMainThread)
{
    Instance instance;
    instance.start(48000.0, 64);
    StereoBlock<float> block(64);
    fillTestSignal(block);
    // The instance must start unmodified, or the check after the event would prove nothing.
    ASSERT_FALSE(savedAsModified(instance));

    InputEvents events;
    events.addValue(stringHash("mid_gain"), 0.25, 10);
    ASSERT_EQ(instance.process(block, 64, &events), CLAP_PROCESS_CONTINUE);
    GetParam().runMainThreadWork(instance);

    EXPECT_TRUE(savedAsModified(instance));
    EXPECT_NEAR(instance.value(stringHash("mid_gain")), 0.25, 1.0e-6);
    EXPECT_EQ(instance.out.size(), 0u) << "host changes must not echo back";
    instance.stop();
}

// The StateSave case does nothing itself because savedAsModified saves right afterwards, and that
// save is the call being tested.
INSTANTIATE_TEST_SUITE_P(
    MainThreadCalls, ClapAutomationDelivery,
    ::testing::Values(DeliveryCase { "TimerTick", [](Instance& i) { i.host.fireTimers(i.plugin); } },
                      DeliveryCase { "CallbackRequest", [](Instance& i) { i.plugin->on_main_thread(i.plugin); } },
                      DeliveryCase { "Flush",
                                     [](Instance& i) {
                                         InputEvents none;
                                         i.params->flush(i.plugin, &none.list, &i.out.list);
                                     } },
                      DeliveryCase { "StateSave", [](Instance&) {} }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ClapAutomation, UnchangedValuesAtTheRangeCentreLeaveThePresetClean)
{
    // 0 dB arrives as exactly 0.5; the parameter holds the float nearest to it.
    Instance instance;
    instance.start(48000.0, 32);
    StereoBlock<float> block(32);
    fillTestSignal(block);

    // Repeats the same values over 50 blocks while the event time moves from 0 to 31 and starts
    // again, so the position in the block must not matter either.
    for (int i = 0; i < 50; ++i)
    {
        InputEvents events;
        for (const char* id : { "mid_gain", "side_gain", "output_gain", "mid_pan", "side_pan", "width" })
            events.addValue(stringHash(id), 0.5, (uint32_t) i % 32);
        ASSERT_EQ(instance.process(block, 32, &events), CLAP_PROCESS_CONTINUE);
    }

    // Gives the listeners their chance to hear of a change before the state is looked at.
    instance.host.fireTimers(instance.plugin);
    EXPECT_FALSE(savedAsModified(instance));
    instance.stop();
}

TEST(ClapAutomation, LastValuesHoldWhenEventsOutrunTheMainThread)
{
    constexpr uint32_t frames = 32;
    const char* const automated[] { "mid_gain", "side_gain", "output_gain", "mid_pan", "side_pan", "width" };
    Instance fast;
    fast.start(48000.0, frames);
    StereoBlock<float> block(frames);
    fillTestSignal(block);

    // Many more changes than the main thread sees: it runs once every 97 blocks.
    std::vector<double> last(std::size(automated));
    // A small generator with fixed start values makes the run repeatable. Its upper 24 bits
    // divided by 2^24 give a value from 0 to just below 1: the first seed is 1015568748, which
    // gives 3967065 / 16777216, about 0.236.
    uint32_t seed = 1;
    for (int b = 0; b < 1000; ++b)
    {
        InputEvents events;
        for (std::size_t p = 0; p < std::size(automated); ++p)
        {
            seed = seed * 1664525u + 1013904223u;
            last[p] = (double) (seed >> 8) / (double) (1u << 24);
            // The six events of a block lie at samples 0, 5, 10, 15, 20 and 25, inside the 32
            // frames and in rising order.
            events.addValue(stringHash(automated[p]), last[p], (uint32_t) p * 5);
        }
        ASSERT_EQ(fast.process(block, frames, &events), CLAP_PROCESS_CONTINUE);
        // Ticks come at blocks 0, 97 and so on up to 970, that is 11 times in 1000 blocks. The
        // tick after the loop delivers what came after the last one.
        if (b % 97 == 0)
            fast.host.fireTimers(fast.plugin);
    }
    fast.host.fireTimers(fast.plugin);

    // Once the ramps are over, the output is that of an instance set to the last values.
    Instance settled;
    for (std::size_t p = 0; p < std::size(automated); ++p)
        settled.setBeforeActivation(stringHash(automated[p]), last[p]);
    settled.start(48000.0, frames);
    StereoBlock<float> reference(frames);
    fillTestSignal(reference);
    // Both instances run on without events on the same input. The comparison below is exact, so
    // the busy instance must end up in precisely the state of the one set directly.
    for (int b = 0; b < 100; ++b)
    {
        ASSERT_EQ(fast.process(block, frames), CLAP_PROCESS_CONTINUE);
        ASSERT_EQ(settled.process(reference, frames), CLAP_PROCESS_CONTINUE);
    }

    // Compares what the parameters report, and the loop after it what the engine does. A value
    // lost on the way to just one of the two would show here.
    for (std::size_t p = 0; p < std::size(automated); ++p)
        EXPECT_EQ(fast.value(stringHash(automated[p])), settled.value(stringHash(automated[p]))) << automated[p];
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            ASSERT_EQ(block.outputs[(std::size_t) c][i], reference.outputs[(std::size_t) c][i]) << c << ", " << i;
    fast.stop();
    settled.stop();
}

TEST(ClapProcessing, BlocksLargerThanAnnouncedAreProcessedInPieces)
{
    Instance instance;
    instance.setBeforeActivation(modeId, 1.0);
    instance.start(48000.0, 64);
    StereoBlock<float> block(300);
    fillTestSignal(block);
    // The host breaks its promise of at most 64 frames. The block needs at least five pieces, so a
    // correct last sample shows that the processing reached the end.
    ASSERT_EQ(instance.process(block, 300), CLAP_PROCESS_CONTINUE);
    EXPECT_NEAR(block.outputs[1][299], (block.inputs[0][299] - block.inputs[1][299]) / 2, 1.0e-5);
}

#if defined(__SSE__) || defined(_M_X64)
// Whether or not the host's thread flushes denormals, the module processes
// with them flushed (a denormal input reads as zero) and leaves the host's
// status register as it found it.
class ClapDenormals : public ::testing::TestWithParam<bool>
{
};

// Runs with the flush bits set and cleared in the host's register, to show that the plug-in
// depends on neither setting.
TEST_P(ClapDenormals, ProcessFlushesThemAndRestoresTheHostsRegister)
{
    // The two bits of the SSE control register that flush denormal results to zero and read
    // denormal inputs as zero.
    constexpr unsigned flushBits = 0x8040;
    Instance instance;
    instance.setBeforeActivation(modeId, 1.0);
    instance.start(48000.0, 64);
    StereoBlock<float> block(64);
    // A quarter of the smallest normal float is a denormal. With equal channels the left output,
    // half the sum, would be that same denormal if it were not flushed.
    for (auto& channel : block.inputs)
        std::fill(channel.begin(), channel.end(), std::numeric_limits<float>::min() / 4.0f);

    const auto saved = _mm_getcsr();
    const auto hostRegister = GetParam() ? (saved | flushBits) : (saved & ~flushBits);
    _mm_setcsr(hostRegister);
    const auto status = instance.process(block, 64);
    const auto after = _mm_getcsr();
    // The register is read right after the call and put back before the checks, because a failed
    // ASSERT leaves the test at once.
    _mm_setcsr(saved);

    ASSERT_EQ(status, CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(after, hostRegister);
    for (const auto& channel : block.outputs)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(HostFlushing, ClapDenormals, ::testing::Bool(), [](const auto& testInfo) {
    return testInfo.param ? std::string("Flushed") : std::string("NotFlushed");
});
#endif

//==============================================================================
TEST(ClapMisbehavingHost, CallsOutOfOrderAreIgnored)
{
    Instance instance;
    StereoBlock<float> block(64);

    EXPECT_EQ(instance.process(block, 64), CLAP_PROCESS_ERROR) << "process before activate";
    EXPECT_FALSE(instance.plugin->start_processing(instance.plugin));
    instance.plugin->stop_processing(instance.plugin);
    instance.plugin->deactivate(instance.plugin);
    instance.plugin->reset(instance.plugin);
    // A sample rate of 0 and a largest block of 0 frames must both be refused.
    EXPECT_FALSE(instance.plugin->activate(instance.plugin, 0.0, 1, 64));
    EXPECT_FALSE(instance.plugin->activate(instance.plugin, 48000.0, 1, 0));
    EXPECT_FALSE(instance.plugin->init(instance.plugin)) << "second init";

    ASSERT_TRUE(instance.plugin->activate(instance.plugin, 48000.0, 1, 64));
    EXPECT_FALSE(instance.plugin->activate(instance.plugin, 48000.0, 1, 64)) << "activate twice";
    // Active is not enough: process also needs start_processing.
    EXPECT_EQ(instance.process(block, 64), CLAP_PROCESS_ERROR) << "process before start_processing";
    ASSERT_TRUE(instance.plugin->start_processing(instance.plugin));
    EXPECT_EQ(instance.plugin->process(instance.plugin, nullptr), CLAP_PROCESS_ERROR);

    // Value initialisation leaves the buffer and event list pointers null, and this counts as a
    // valid call with nothing to do.
    clap_process empty {};
    empty.frames_count = 64;
    EXPECT_EQ(instance.plugin->process(instance.plugin, &empty), CLAP_PROCESS_CONTINUE) << "no buffers, no event lists";

    // Buffers that exist but have a channel count of 0 and null data pointers.
    clap_audio_buffer noChannels {};
    empty.audio_inputs = &noChannels;
    empty.audio_outputs = &noChannels;
    empty.audio_inputs_count = 1;
    empty.audio_outputs_count = 1;
    EXPECT_EQ(instance.plugin->process(instance.plugin, &empty), CLAP_PROCESS_CONTINUE) << "buffers without channels";

    // An unknown id, a NaN far beyond the 64 frames, and a value above the range at a time earlier
    // than the event before it. The mode must end at 2, its upper limit, and not at NaN.
    InputEvents junk;
    junk.addValue(12345, 0.5, 10);
    junk.addValue(modeId, std::nan(""), 5000);
    junk.addValue(modeId, 99.0, 20);
    EXPECT_EQ(instance.process(block, 64, &junk), CLAP_PROCESS_CONTINUE);
    EXPECT_DOUBLE_EQ(instance.value(modeId), 2.0) << "out-of-range values are clamped";

    EXPECT_EQ(instance.plugin->get_extension(instance.plugin, nullptr), nullptr);
    EXPECT_EQ(instance.plugin->get_extension(instance.plugin, "clap.unknown"), nullptr);
    EXPECT_EQ(instance.plugin->get_extension(nullptr, CLAP_EXT_PARAMS), nullptr);
    // Null arguments must be survived by flush and refused by the calls that would have to write a
    // result.
    instance.params->flush(instance.plugin, nullptr, nullptr);
    EXPECT_FALSE(instance.params->get_info(instance.plugin, 0, nullptr));
    EXPECT_FALSE(instance.params->get_value(instance.plugin, modeId, nullptr));
    EXPECT_FALSE(instance.params->text_to_value(instance.plugin, modeId, nullptr, nullptr));
    EXPECT_FALSE(instance.params->value_to_text(instance.plugin, modeId, 0.0, nullptr, 0));
    EXPECT_EQ(instance.params->count(nullptr), 0u);
    // The instance is destroyed right after this, so the destructor meets a plug-in that was
    // deactivated without stop_processing.
    instance.plugin->deactivate(instance.plugin); // while processing
}

TEST(ClapMisbehavingHost, MainThreadCallsFromAnotherThreadAreIgnored)
{
    Instance instance;
    // The flags start as true, so the checks below pass only if the calls really returned false.
    bool activated = true, saved = true, guiCreated = true;
    const auto* gui = extension<clap_plugin_gui>(instance.plugin, CLAP_EXT_GUI);
    ASSERT_NE(gui, nullptr);

    // The host takes the thread that built it for the main thread, so these calls come from what
    // the plug-in must regard as a wrong thread. The join comes before the flags are read.
    std::thread other([&] {
        activated = instance.plugin->activate(instance.plugin, 48000.0, 1, 64);
        MemoryStreams streams;
        auto out = streams.output();
        saved = instance.state->save(instance.plugin, &out);
        guiCreated = gui->create(instance.plugin, nativeWindowApi, false);
    });
    other.join();

    EXPECT_FALSE(activated);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(guiCreated);
    // The refused call must not have left the instance half activated.
    EXPECT_TRUE(instance.plugin->activate(instance.plugin, 48000.0, 1, 64));
}

#ifdef _WIN32
// The host's own message loop delivers the framework's messages on Windows:
// the editor needs no host timer, and the plug-in asks for none.
TEST(ClapWindowsHost, GuiWorksWithoutTimerSupportAndRegistersNoTimer)
{
    for (const bool offerTimers : { false, true })
    {
        Host host;
        // Set before the plug-in is created, which may ask for its extensions from then on.
        host.offerTimers = offerTimers;
        const auto* plugin = module().factory->create_plugin(module().factory, &host.host, pluginId());
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->init(plugin));
        const auto* gui = extension<clap_plugin_gui>(plugin, CLAP_EXT_GUI);
        EXPECT_TRUE(gui->is_api_supported(plugin, CLAP_WINDOW_API_WIN32, false)) << "timers offered: " << offerTimers;
        EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_TRUE(host.activeTimers.empty()) << "timers offered: " << offerTimers;
        plugin->destroy(plugin);
    }
}
#else
// The host's timer drives the framework's messages on Linux: no editor without it.
TEST(ClapMisbehavingHost, GuiNeedsTimerSupport)
{
    Host host;
    // The host then answers the request for the timer extension with null. Support must be denied
    // both when asked and when create is called without asking.
    host.offerTimers = false;
    const auto* plugin = module().factory->create_plugin(module().factory, &host.host, pluginId());
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));
    const auto* gui = extension<clap_plugin_gui>(plugin, CLAP_EXT_GUI);
    EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
    plugin->destroy(plugin);
}
#endif

TEST(ClapMisbehavingHost, DestroyWithoutInitOrWhileActive)
{
    Host host;
    // The plug-in is created but not initialised, so destroy must cope with setup that has not
    // happened.
    const auto* uninitialised = module().factory->create_plugin(module().factory, &host.host, pluginId());
    ASSERT_NE(uninitialised, nullptr);
    uninitialised->destroy(uninitialised);

    // Held by a raw pointer so that the test decides when it ends: delete destroys the plug-in
    // while it is still active and processing.
    Instance* active = new Instance();
    active->start(48000.0, 64);
    StereoBlock<float> block(64);
    EXPECT_EQ(active->process(block, 64), CLAP_PROCESS_CONTINUE);
    delete active;
}
