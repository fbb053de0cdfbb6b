// Gridtruth.lv2 loaded the way LV2 hosts load it, through lilv: the bundle must describe the same
// plug-in as the VST3 and CLAP modules, pass audio and MIDI through untouched while the transport
// plays, keep the 16-byte state across a save into a session and a restore, and open its window
// for the instance it belongs to.

#include "../hosts/OfflineScratchHome.h"
#include "Lv2Atoms.h"

#include <lilv/lilv.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>

// Last: Xlib's macros (None, Bool, Status) would break GoogleTest's and LV2's headers.
#include "../X11Desktop.h"
#include <X11/Xlib.h>

namespace
{
constexpr const char* kPluginUri = "urn:quorvane:gridtruth";
// The key under which the plug-in's state is expected in a host's session; sessions saved under
// another key would not be found by it.
constexpr const char* kStateKey = "urn:quorvane:gridtruth:StateString";
constexpr double kSampleRateHz = 48000.0;
constexpr uint32_t kBlockFrames = 512;
// Used for the atom inputs and the output alike, and told to the plug-in as its sequence size.
constexpr uint32_t kAtomCapacityBytes = 16384;

// ---- JUCE's MemoryBlock::toBase64Encoding, the text JUCE's LV2 client stores the state as.

constexpr const char* kJuceBase64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// Writes the byte count, a dot, then one character per 6 bits, lowest bit first, unlike standard
// Base64. The single byte 0x01 gives "1.A.": bits 0 to 5 make 1, which is 'A', and the two bits
// left over make 0, which is '.'. The 16-byte state takes 22 characters after its "16.".
std::string encodeJuceBase64 (const std::vector<uint8_t>& bytes)
{
    std::string text = std::to_string (bytes.size()) + ".";
    const size_t numBits = bytes.size() * 8;
    for (size_t bit = 0; bit < numBits; bit += 6)
    {
        int value = 0;
        for (size_t i = 0; i < 6 && bit + i < numBits; ++i)
            value |= ((bytes[(bit + i) / 8] >> ((bit + i) % 8)) & 1) << i;
        text += kJuceBase64[value];
    }
    return text;
}

// Reverses encodeJuceBase64. Text without a dot gives no bytes; otherwise the number before the
// dot fixes the length of the result, however many characters follow.
std::vector<uint8_t> decodeJuceBase64 (const std::string& text)
{
    const auto dot = text.find ('.');
    if (dot == std::string::npos)
        return {};
    std::vector<uint8_t> bytes (std::stoul (text.substr (0, dot)));
    size_t bit = 0;
    // Just the first dot is a separator; later ones are the digit 0.
    for (const char c : text.substr (dot + 1))
    {
        // strchr also finds the terminating zero of the alphabet, hence the separate test for it.
        // Skipped characters do not move the bit position.
        const auto* found = std::strchr (kJuceBase64, c);
        if (c == '\0' || found == nullptr)
            continue;
        const int value = (int)(found - kJuceBase64);
        // The bound drops the filler bits of the last character: 22 characters hold 132 bits, and
        // 16 bytes need 128.
        for (int i = 0; i < 6 && (bit + i) / 8 < bytes.size(); ++i)
            bytes[(bit + i) / 8] |= (uint8_t)(((value >> i) & 1) << ((bit + i) % 8));
        bit += 6;
    }
    return bytes;
}

// Lays out the plug-in's state by hand, a float at offset 0 and three 32-bit integers at 4, 8 and
// 12 in the machine's byte order, so that the tests do not lean on the plug-in's own code for the
// expected bytes.
std::vector<uint8_t> stateBytes (float threshold, int32_t detectMode, int32_t usageMode, int32_t gridDivision)
{
    std::vector<uint8_t> bytes (16);
    std::memcpy (bytes.data(), &threshold, 4);
    std::memcpy (bytes.data() + 4, &detectMode, 4);
    std::memcpy (bytes.data() + 8, &usageMode, 4);
    std::memcpy (bytes.data() + 12, &gridDivision, 4);
    return bytes;
}

// ---- The world: the build's LV2 folder and the LV2 definitions Debian installs, nothing from the user.

struct NodeDeleter
{
    // Nodes made by lilv_new_* or returned by lilv_world_get belong to the caller, and this is
    // what frees them.
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

// Loads the bundles once and looks the plug-in up by its URI. The plug-in pointer belongs to the
// world, so it is not freed separately and is valid no longer than the world. It is null when the
// bundle was not found, which tests have to check before use.
class Lv2World
{
public:
    Lv2World()
    {
        Node path { lilv_new_string (world, GRIDTRUTH_LV2_DIR ":/usr/lib/lv2") };
        // Has to come before the load, which reads the search path from this option.
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path.get());
        lilv_world_load_all (world);
        Node uri { lilv_new_uri (world, kPluginUri) };
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri.get());
    }

    ~Lv2World() { lilv_world_free (world); }

    Node uri (const char* text) const { return Node { lilv_new_uri (world, text) }; }

    // Gives the value of one property as text, or an empty string when the subject has none. The
    // text is copied before the node that owns it is freed.
    std::string text (const LilvNode* subject, const char* predicate) const
    {
        Node value { lilv_world_get (world, subject, uri (predicate).get(), nullptr) };
        return value != nullptr ? lilv_node_as_string (value.get()) : "";
    }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
};

// Built at the first call, which comes from inside a test and so after main has set up the scratch
// home, and then shared by all tests.
Lv2World& lv2World()
{
    static Lv2World world;
    return world;
}

// ---- A host instance: the features JUCE's client requires, and buffers for every port.

class HostedPlugin
{
public:
    // Needs a plug-in that was found in the world. If instantiation fails, instance stays null and
    // no port is connected, so a test asserts on instance before it goes on.
    HostedPlugin()
    {
        const auto& plugin = *lv2World().plugin;
        instance = lilv_plugin_instantiate (&plugin, kSampleRateHz, features.data());
        if (instance == nullptr)
            return;

        // Ports are found by symbol, so this does not depend on their order in the bundle. The
        // lambda also gives ASSERT_NE the void function it needs; a missing port ends that one
        // call, and the constructor carries on with the next.
        const auto connect = [&] (const char* symbol, void* data)
        {
            Node symbolNode { lilv_new_string (lv2World().world, symbol) };
            const auto* port = lilv_plugin_get_port_by_symbol (&plugin, symbolNode.get());
            ASSERT_NE (port, nullptr) << symbol;
            lilv_instance_connect_port (instance, lilv_port_get_index (&plugin, port), data);
        };
        connect ("audio_in_1", inputs[0].data());
        connect ("audio_in_2", inputs[1].data());
        connect ("audio_out_1", outputs[0].data());
        connect ("audio_out_2", outputs[1].data());
        // The builder's memory keeps its address through clear(), so connecting once is enough for
        // every block.
        connect ("in", atomIn.sequence());
        connect ("out", atomOut.data());
        connect ("latency", &latencyFrames);
        connect ("freeWheeling", &freeWheeling);
        connect ("enabled", &enabled);
        connect ("position", positionIn.sequence());
        lilv_instance_activate (instance);
    }

    ~HostedPlugin()
    {
        if (instance == nullptr)
            return;
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    // Runs one block with the events queued since the last one. Queue events before the call and
    // read outputs and midiOut() after it, before the next run overwrites them.
    void runBlock()
    {
        // A plug-in that leaves an output unwritten would otherwise pass with the previous block's
        // samples; NaN matches no input here.
        for (auto& channel : outputs)
            std::fill (channel.begin(), channel.end(), std::numeric_limits<float>::quiet_NaN());
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        // LV2 hosts hand over an output sequence as a chunk whose size is the room after the
        // header, here 16384 - 8 = 16376 bytes. The plug-in overwrites both fields, so they are
        // set again for each run.
        out->atom.type = urids (LV2_ATOM__Chunk);
        out->atom.size = (uint32_t)(atomOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

        lilv_instance_run (instance, kBlockFrames);
        // Without this the same events would be delivered again in the next block.
        atomIn.clear();
        positionIn.clear();
    }

    std::vector<MidiEvent> midiOut()
    {
        return readMidi (urids, *reinterpret_cast<const LV2_Atom_Sequence*> (atomOut.data()));
    }

    // Calls the plug-in's save function itself, without lilv's state code, and returns what it
    // stored as key URI to type URI and text.
    std::map<std::string, std::pair<std::string, std::string>> saveDirectly()
    {
        std::map<std::string, std::pair<std::string, std::string>> stored;
        // The callback is a plain C function and cannot capture, so the host and the result map
        // travel through the handle.
        const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                               uint32_t) -> LV2_State_Status
        {
            auto& self = *static_cast<std::pair<HostedPlugin*, decltype (stored)*>*> (handle);
            auto& urids = self.first->urids;
            // LV2 counts the terminating zero in a string's size. It is taken off here to compare
            // the text alone.
            std::string text (static_cast<const char*> (value), size);
            if (!text.empty() && text.back() == '\0')
                text.pop_back();
            (*self.second)[urids.uriOf (key)] = { urids.uriOf (type), text };
            return LV2_STATE_SUCCESS;
        };
        std::pair<HostedPlugin*, decltype (stored)*> context { this, &stored };
        stateInterface().save (lilv_instance_get_handle (instance), store, &context, LV2_STATE_IS_POD, features.data());
        return stored;
    }

    // Gives an empty vector when the key is missing or its value is not a string, which no
    // comparison with a 16-byte state can match.
    std::vector<uint8_t> savedStateBytes()
    {
        const auto stored = saveDirectly();
        const auto it = stored.find (kStateKey);
        if (it == stored.end() || it->second.first != LV2_ATOM__String)
            return {};
        return decodeJuceBase64 (it->second.second);
    }

    // The counterpart of saveDirectly: encodes the bytes as text and serves that text when the
    // plug-in asks for the state key. Other keys are answered with null, LV2's sign for "not
    // stored".
    LV2_State_Status restoreDirectly (const std::vector<uint8_t>& bytes)
    {
        struct Context
        {
            HostedPlugin* self;
            // Lives in the context because the callback returns a pointer into it, which must hold
            // until restore returns.
            std::string text;
        } context { this, encodeJuceBase64 (bytes) };

        const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                  uint32_t* flags) -> const void*
        {
            auto& context = *static_cast<Context*> (handle);
            if (std::strcmp (context.self->urids.uriOf (key), kStateKey) != 0)
                return nullptr;
            *size = context.text.size() + 1;
            *type = context.self->urids (LV2_ATOM__String);
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return context.text.c_str();
        };
        return stateInterface().restore (lilv_instance_get_handle (instance), retrieve, &context, 0, features.data());
    }

    // Dereferences the result, so it needs an instance whose plug-in offers the state interface.
    const LV2_State_Interface& stateInterface() const
    {
        return *static_cast<const LV2_State_Interface*> (
            lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    }

    // Declared first because the builders, options and features below use it in their own
    // initialisers, and members are set up in the order of declaration.
    UridMap urids;
    LilvInstance* instance = nullptr;
    std::array<std::vector<float>, 2> inputs { std::vector<float> (kBlockFrames), std::vector<float> (kBlockFrames) };
    std::array<std::vector<float>, 2> outputs { std::vector<float> (kBlockFrames), std::vector<float> (kBlockFrames) };
    SequenceBuilder atomIn { urids, kAtomCapacityBytes };
    SequenceBuilder positionIn { urids, kAtomCapacityBytes };
    std::vector<uint64_t> atomOut = std::vector<uint64_t> (kAtomCapacityBytes / 8);
    // Starts at a value that is no valid latency, so reading 0 after a run shows that the plug-in
    // wrote it.
    float latencyFrames = -1.0f;
    float freeWheeling = 0.0f;
    float enabled = 1.0f;

    // These two must be members: the options below hold their addresses, and the plug-in reads
    // them through those.
    int32_t maxBlockLength = kBlockFrames;
    int32_t sequenceSize = kAtomCapacityBytes;
    // The entry with key 0 and no value ends the list.
    std::array<LV2_Options_Option, 3> options { {
        { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int),
          &maxBlockLength },
        { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), urids (LV2_ATOM__Int),
          &sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    } };
    LV2_Feature mapFeature { LV2_URID__map, &urids.map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
    LV2_Feature boundedBlockFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // Everything here points into this object, which is why it must not be copied; the null ends
    // the list.
    std::array<const LV2_Feature*, 5> features { &mapFeature, &unmapFeature, &optionsFeature, &boundedBlockFeature,
                                                 nullptr };
};

// A take: a noise bed with a sharp hit, and the values a float pass-through must not disturb.
void fillTake (HostedPlugin& host, int block)
{
    // The seed depends on the block alone, so a take is the same in every run while one block
    // differs from the next.
    uint32_t seed = 0x9e3779b9u * (uint32_t)(block + 1);
    for (size_t channel = 0; channel < host.inputs.size(); ++channel)
        for (auto& sample : host.inputs[channel])
        {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly. Divided by 8388608 and less 1 they span -1 up
            // to just under 1, then -0.05 to 0.05: 0 gives -0.05 and 8388608 gives 0.
            sample = ((float)(seed >> 8) / 8388608.0f - 1.0f) * 0.05f;
        }
    host.inputs[0][200] = 0.95f;
    host.inputs[1][200] = -0.95f;
    // Negative zero equals zero in a float comparison, and the smallest denormal vanishes if the
    // plug-in flushes denormals; comparing the bits catches a change to either.
    host.inputs[0][7] = -0.0f;
    host.inputs[1][7] = std::numeric_limits<float>::denorm_min();
}

// Compares memory, not values, so that -0.0 and 0.0 count as different.
bool isBitForBit (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// ---- The bundle as a host reads it.

TEST (Lv2Bundle, DescribesTheSamePlugInAsTheOtherFormats)
{
    auto& lv2 = lv2World();
    ASSERT_NE (lv2.plugin, nullptr) << "no " << kPluginUri << " in " << GRIDTRUTH_LV2_DIR;
    EXPECT_TRUE (lilv_plugin_verify (lv2.plugin));
    char* bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (lv2.plugin)), nullptr);
    // Shows that the bundle came from the build folder and not from a copy installed on the
    // system.
    EXPECT_EQ (std::string (bundlePath), std::string (GRIDTRUTH_LV2_DIR "/Gridtruth.lv2/"));
    lilv_free (bundlePath);

    Node name { lilv_plugin_get_name (lv2.plugin) };
    Node author { lilv_plugin_get_author_name (lv2.plugin) };
    EXPECT_STREQ (lilv_node_as_string (name.get()), "Gridtruth");
    EXPECT_STREQ (lilv_node_as_string (author.get()), "Quorvane");
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (lilv_plugin_get_class (lv2.plugin))),
                  LV2_CORE__UtilityPlugin);

    const auto* subject = lilv_plugin_get_uri (lv2.plugin);
    EXPECT_EQ (lv2.text (subject, LV2_CORE__minorVersion), "1");
    EXPECT_EQ (lv2.text (subject, LV2_CORE__microVersion), "0");
    // The version sits on a release node of its own, so it takes two lookups: first the node, then
    // its revision.
    Node release { lilv_world_get (lv2.world, subject, lv2.uri ("http://usefulinc.com/ns/doap#release").get(),
                                   nullptr) };
    ASSERT_NE (release.get(), nullptr);
    EXPECT_EQ (lv2.text (release.get(), "http://usefulinc.com/ns/doap#revision"), "1.1.0");

    std::set<std::string> required;
    auto* requiredNodes = lilv_plugin_get_required_features (lv2.plugin);
    LILV_FOREACH (nodes, i, requiredNodes)
    required.insert (lilv_node_as_uri (lilv_nodes_get (requiredNodes, i)));
    lilv_nodes_free (requiredNodes);
    // Compared as a whole set: one more required feature would fail here, as it could keep hosts
    // without it from loading the plug-in.
    EXPECT_EQ (required,
               (std::set<std::string> { LV2_URID__map, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength }));
    EXPECT_TRUE (lilv_plugin_has_extension_data (lv2.plugin, lv2.uri (LV2_STATE__interface).get()));

    auto* uis = lilv_plugin_get_uis (lv2.plugin);
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    EXPECT_STREQ (lilv_node_as_uri (lilv_ui_get_uri (ui)), "urn:quorvane:gridtruth:UI");
    EXPECT_TRUE (lilv_ui_is_a (ui, lv2.uri ("http://lv2plug.in/ns/extensions/ui#X11UI").get()));
    // The UI node belongs to this collection, so it is freed after the last look at it.
    lilv_uis_free (uis);
}

// What one port must look like. A null designation means that the port must have none, not that it
// goes unchecked.
struct PortRow
{
    const char* symbol;
    std::vector<const char*> classes;
    const char* designation;
};

TEST (Lv2Bundle, HasStereoAudioInAndOutAMidiInputAPositionInputAndNoParameters)
{
    auto& lv2 = lv2World();
    ASSERT_NE (lv2.plugin, nullptr);

    // The rows are in port index order, so moving a port fails the test even if its description is
    // unchanged.
    const std::vector<PortRow> expected = {
        { "audio_in_1", { LV2_CORE__InputPort, LV2_CORE__AudioPort }, "http://lv2plug.in/ns/ext/port-groups#left" },
        { "audio_in_2", { LV2_CORE__InputPort, LV2_CORE__AudioPort }, "http://lv2plug.in/ns/ext/port-groups#right" },
        { "audio_out_1", { LV2_CORE__OutputPort, LV2_CORE__AudioPort }, "http://lv2plug.in/ns/ext/port-groups#left" },
        { "audio_out_2", { LV2_CORE__OutputPort, LV2_CORE__AudioPort }, "http://lv2plug.in/ns/ext/port-groups#right" },
        { "in", { LV2_CORE__InputPort, LV2_ATOM__AtomPort }, LV2_CORE__control },
        { "out", { LV2_CORE__OutputPort, LV2_ATOM__AtomPort }, LV2_CORE__control },
        { "latency", { LV2_CORE__OutputPort, LV2_CORE__ControlPort }, LV2_CORE__latency },
        { "freeWheeling", { LV2_CORE__InputPort, LV2_CORE__ControlPort }, LV2_CORE__freeWheeling },
        { "enabled", { LV2_CORE__InputPort, LV2_CORE__ControlPort }, LV2_CORE__enabled },
        { "position", { LV2_CORE__InputPort, LV2_ATOM__AtomPort }, nullptr },
    };
    // Stops the test on a different count, because the loop looks up every expected index.
    ASSERT_EQ (lilv_plugin_get_num_ports (lv2.plugin), expected.size());

    for (uint32_t index = 0; index < expected.size(); ++index)
    {
        const auto& row = expected[index];
        SCOPED_TRACE (row.symbol);
        const auto* port = lilv_plugin_get_port_by_index (lv2.plugin, index);
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (lv2.plugin, port)), row.symbol);
        for (const auto* portClass : row.classes)
            EXPECT_TRUE (lilv_port_is_a (lv2.plugin, port, lv2.uri (portClass).get())) << portClass;
        Node designation { lilv_world_get (lv2.world, lilv_port_get_node (lv2.plugin, port),
                                           lv2.uri (LV2_CORE__designation).get(), nullptr) };
        if (row.designation == nullptr)
        {
            EXPECT_EQ (designation.get(), nullptr);
            continue;
        }
        ASSERT_NE (designation.get(), nullptr);
        EXPECT_STREQ (lilv_node_as_uri (designation.get()), row.designation);
    }

    const auto supports = [&] (const char* symbol, const char* type)
    {
        Node symbolNode { lilv_new_string (lv2.world, symbol) };
        return lilv_port_supports_event (lv2.plugin, lilv_plugin_get_port_by_symbol (lv2.plugin, symbolNode.get()),
                                         lv2.uri (type).get());
    };
    EXPECT_TRUE (supports ("in", LV2_MIDI__MidiEvent));
    EXPECT_TRUE (supports ("in", LV2_TIME__Position));
    // The output does not announce MIDI, yet the playing test below expects the events from the
    // input to arrive there.
    EXPECT_FALSE (supports ("out", LV2_MIDI__MidiEvent));
    // Ardour sends the transport to this input on an audio track, where the other input gets none.
    EXPECT_TRUE (supports ("position", LV2_TIME__Position));
    EXPECT_FALSE (supports ("position", LV2_MIDI__MidiEvent));

    // LV2 plug-ins announce their parameters through this property, so having no value means
    // having no parameters.
    Node writable { lilv_world_get (lv2.world, lilv_plugin_get_uri (lv2.plugin),
                                    lv2.uri ("http://lv2plug.in/ns/ext/patch#writable").get(), nullptr) };
    EXPECT_EQ (writable.get(), nullptr);
}

// ---- The plug-in running in a host.

// Ardour's way: one position when the transport starts, with bar and barBeat, then none; on a MIDI
// track in the MIDI input, on an audio track in the position input.
class Lv2HostPositionFrom : public ::testing::TestWithParam<const char*>
{
};

TEST_P (Lv2HostPositionFrom, PassesAudioAndMidiThroughBitForBitWhileTheTransportPlays)
{
    HostedPlugin host;
    ASSERT_NE (host.instance, nullptr);
    // A reference, so the position lands in the port that this run of the test is about, while
    // MIDI goes to the main input in both.
    auto& positionCarrier = std::string (GetParam()) == "in" ? host.atomIn : host.positionIn;

    // The position is sent in block 0 alone; the seven blocks after it check that the plug-in
    // copes without further ones.
    for (int block = 0; block < 8; ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        fillTake (host, block);
        if (block == 0)
            positionCarrier.position (0, { 0, 1.0f, 0, 0.0f, std::nullopt, 4, 4.0f, 120.0f });
        if (block == 3)
            host.atomIn.midi (100, { 0x90, 38, 110 });

        host.runBlock();

        EXPECT_TRUE (isBitForBit (host.outputs[0], host.inputs[0]));
        EXPECT_TRUE (isBitForBit (host.outputs[1], host.inputs[1]));
        EXPECT_EQ (host.latencyFrames, 0.0f);
        // An event must come out in the block it went in, at the same frame. The empty result
        // expected elsewhere catches one that is late or repeated.
        const auto midi = host.midiOut();
        if (block == 3)
        {
            ASSERT_EQ (midi.size(), 1u);
            EXPECT_EQ (midi[0].frame, 100);
            EXPECT_EQ (midi[0].bytes, (std::vector<uint8_t> { 0x90, 38, 110 }));
        }
        else
        {
            EXPECT_TRUE (midi.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Lv2Host, Lv2HostPositionFrom, ::testing::Values ("in", "position"),
                          [] (const ::testing::TestParamInfo<const char*>& info) { return std::string (info.param); });

TEST (Lv2Host, AFreshInstanceSavesTheDefaultSixteenBytesAsJuceText)
{
    HostedPlugin host;
    ASSERT_NE (host.instance, nullptr);

    const auto stored = host.saveDirectly();
    ASSERT_EQ (stored.size(), 1u);
    ASSERT_EQ (stored.count (kStateKey), 1u);
    EXPECT_EQ (stored.at (kStateKey).first, LV2_ATOM__String);
    // Compares the stored text itself, then the decoded bytes, so a mistake in either conversion
    // here would show.
    EXPECT_EQ (stored.at (kStateKey).second, encodeJuceBase64 (stateBytes (0.1f, 2, 0, 0)));
    EXPECT_EQ (host.savedStateBytes(), stateBytes (0.1f, 2, 0, 0));
}

TEST (Lv2Host, StateRoundTripsThroughASessionIntoANewInstance)
{
    // Each of the four values differs from the default 0.1, 2, 0, 0, so a field that was not
    // restored cannot pass unnoticed.
    const auto chosen = stateBytes (0.25f, 1, 1, 2);
    HostedPlugin original;
    ASSERT_NE (original.instance, nullptr);
    ASSERT_EQ (original.restoreDirectly (chosen), LV2_STATE_SUCCESS);
    ASSERT_EQ (original.savedStateBytes(), chosen);

    // Processing does not touch the settings.
    fillTake (original, 0);
    // Places the transport by an absolute beat, without bar and barBeat, the other form that hosts
    // send.
    original.atomIn.position (0, { 0, 1.0f, std::nullopt, std::nullopt, 0.0, 4, 4.0f, 120.0f })
        .midi (64, { 0x90, 40, 90 });
    original.runBlock();
    EXPECT_EQ (original.savedStateBytes(), chosen);

    // lilv asks for the value of the control inputs, which are just "enabled" and "freeWheeling",
    // so two answers are enough.
    const auto portValue = [] (const char* symbol, void* self, uint32_t* size, uint32_t* type) -> const void*
    {
        auto& host = *static_cast<HostedPlugin*> (self);
        *size = sizeof (float);
        *type = host.urids (LV2_ATOM__Float);
        return std::strcmp (symbol, "enabled") == 0 ? &host.enabled : &host.freeWheeling;
    };
    auto* saved = lilv_state_new_from_instance (lv2World().plugin, original.instance, &original.urids.map, nullptr,
                                                nullptr, nullptr, nullptr, portValue, &original,
                                                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, original.features.data());
    ASSERT_NE (saved, nullptr);
    // Turns the state into text, as a session file would hold it. The text names URIs instead of
    // this instance's numbers, which lets an instance with another map read it.
    char* session = lilv_state_to_string (lv2World().world, &original.urids.map, &original.urids.unmap, saved,
                                          "urn:gridtruth-test:session", nullptr);
    lilv_state_free (saved);
    ASSERT_NE (session, nullptr);
    const std::string sessionText = session;
    lilv_free (session);
    EXPECT_NE (sessionText.find (kStateKey), std::string::npos) << sessionText;

    HostedPlugin reopened;
    ASSERT_NE (reopened.instance, nullptr);
    // Parsed with the new instance's map, because the restore hands the numbers in this state to
    // that instance.
    auto* loaded = lilv_state_new_from_string (lv2World().world, &reopened.urids.map, sessionText.c_str());
    ASSERT_NE (loaded, nullptr);
    // With no callback for port values, this restores the plug-in's own state and leaves the
    // control ports alone.
    lilv_state_restore (loaded, reopened.instance, nullptr, nullptr, 0, reopened.features.data());
    lilv_state_free (loaded);

    EXPECT_EQ (reopened.savedStateBytes(), chosen);
}

// Like every real host, the test handles X errors itself; the plug-in's window shares the handler.
// An error about another test program's window is not the plug-in's.
std::vector<int> xErrorCodes;
// Global because Xlib passes its error handler no user data.
Display* hostDisplay = nullptr;

// Installing a handler that returns keeps Xlib's default one from ending the process at the first
// error; the codes are collected and checked at the end of the test.
int recordXError (Display* display, XErrorEvent* error)
{
    if (isAboutAnotherProgramsWindow (*error, { display, hostDisplay }))
        return 0;
    xErrorCodes.push_back (error->error_code);
    return 0;
}

TEST (Lv2Host, OpensTheFixedSizeWindowOfItsOwnInstance)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    hostDisplay = display;
    // The handler holds for the whole process, so it also sees errors from the plug-in's window.
    // The previous one is put back at the end.
    const auto previousHandler = XSetErrorHandler (recordXError);
    xErrorCodes.clear();

    makeWindowManagerAtoms (display);

    HostedPlugin host;
    ASSERT_NE (host.instance, nullptr);

    auto* uis = lilv_plugin_get_uis (lv2World().plugin);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    char* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
    char* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
    // The two paths above are copies, so they outlive this collection and are freed at the end of
    // the test.
    lilv_uis_free (uis);
    void* library = dlopen (binary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    // LV2 UI libraries export their descriptors through a function of this fixed name; index 0 is
    // the first UI.
    const auto uiDescriptor =
        reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_NE (uiDescriptor, nullptr);
    const auto& descriptor = *uiDescriptor (0);
    EXPECT_STREQ (descriptor.URI, "urn:quorvane:gridtruth:UI");

    // Larger than the plug-in's window in both directions, so the size measured below cannot
    // simply be the parent's.
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 600, 0, 0, 0);
    XMapWindow (display, parent);
    // Creating and mapping are just queued by Xlib. The sync makes sure that the server has the
    // window before its id goes to the plug-in.
    XSync (display, False);

    // Passes the plug-in's own handle, not lilv's wrapper around it; this is how the window gets
    // to the instance it belongs to.
    LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (host.instance) };
    LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
    LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
    const LV2_Feature* features[] = { &host.mapFeature, &instanceAccess, &parentFeature, &idleFeature, nullptr };
    // Port writes from the window are dropped, since this test looks at its size and its X errors.
    const LV2UI_Write_Function ignoreWrites = [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {};

    LV2UI_Widget widget = nullptr;
    auto* window = descriptor.instantiate (&descriptor, kPluginUri, bundle, ignoreWrites, nullptr, &widget, features);
    ASSERT_NE (window, nullptr);
    ASSERT_NE (widget, nullptr);

    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor.extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);
    // The host has to drive an LV2 window through idle. Twenty calls 10 ms apart give it about 200
    // ms to settle; a non-zero result would mean that it had closed.
    for (int tick = 0; tick < 20; ++tick)
    {
        EXPECT_EQ (idle->idle (window), 0);
        usleep (10000);
    }

    // Zeroed, so a failed query shows as a wrong size instead of leaving random numbers.
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, (Window) reinterpret_cast<uintptr_t> (widget), &attributes);
    EXPECT_EQ (attributes.width, 960);
    EXPECT_EQ (attributes.height, 366);

    // The plug-in's window goes before its parent. Destroying the parent first would destroy the
    // child with it, and the cleanup would then work on a window that is gone.
    descriptor.cleanup (window);
    XDestroyWindow (display, parent);
    // Brings in errors still under way while recordXError is installed; later ones would reach the
    // previous handler.
    XSync (display, False);
    XCloseDisplay (display);
    hostDisplay = nullptr;
    XSetErrorHandler (previousHandler);
    // The message is built on failure alone, so front() is not called on an empty list.
    EXPECT_TRUE (xErrorCodes.empty()) << xErrorCodes.size() << " X errors, the first with code " << xErrorCodes.front();
    // Comes after cleanup, because the window's code lives in this library.
    dlclose (library);
    lilv_free (binary);
    lilv_free (bundle);
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Created before any test runs and kept until main returns, so it is in place whenever a
    // plug-in is loaded. If it is not ready, no test runs and the exit code is 2.
    const OfflineScratchHome home ("gridtruth-lv2-test");
    if (!home.isReady())
        return 2;

    return RUN_ALL_TESTS();
}
