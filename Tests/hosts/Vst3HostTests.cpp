// JUCE's own VST3 hosting loads the built Gridtruth.vst3 the way a VST3 host does. It guards against
// a module that shows hosts the wrong identity, buses or MIDI input, changes the audio, loses the
// state inside JUCE's private trailer, or cannot read the state that the CLAP module saves.

#include "BareClapHost.h"
#include "ClapAbi.h"
#include "OfflineScratchHome.h"
#include "Settings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The bundle path goes to JUCE's scanner, while the binary path goes straight to dlopen in the
// factory test.
const juce::File kBundle { GRIDTRUTH_VST3_BUNDLE };
const juce::File kModuleBinary { GRIDTRUTH_VST3_BINARY };

// The bytes come from Settings::writeSavedState, so the tests compare whole states without
// spelling out a layout here. The integers are cast to their enums unchecked, so pass only values
// that the enums have.
std::vector<uint8_t> stateBytes (float threshold, int32_t detectMode, int32_t usageMode, int32_t gridDivision)
{
    const auto bytes =
        Settings::writeSavedState ({ threshold, static_cast<DetectMode> (detectMode), static_cast<Usage> (usageMode),
                                     static_cast<GridDivision> (gridDivision) });
    return { bytes.begin(), bytes.end() };
}

// Copies the block so that states can be sliced, edited and compared as vectors. An empty block
// gives an empty vector.
std::vector<uint8_t> toVector (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

// What a VST3 host stores for the component: JUCE's hosting keeps it base64 in its own XML.
juce::MemoryBlock componentState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock wrapped;
    instance.getStateInformation (wrapped);
    juce::MemoryBlock component;

    // getXmlFromBinary returns null for data without JUCE's binary XML header. In that case, or
    // with no IComponent child, the returned block stays empty.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (wrapped.getData(), (int)wrapped.getSize()))
        if (auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());

    return component;
}

// The inverse of componentState: it wraps raw component bytes in the XML that JUCE's hosting
// expects. Only the IComponent element is written, so no separate controller state comes along.
void setComponentState (juce::AudioPluginInstance& instance, const std::vector<uint8_t>& bytes)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")
        ->addTextElement (juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (xml, wrapped);
    instance.setStateInformation (wrapped.getData(), (int)wrapped.getSize());
}

// A transport that always reports playing. The position is read from the public fields on each
// call, so the test moves it simply by assigning to them between blocks.
struct PlayingHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        // Fields that are not set here, such as the time signature and loop points, stay empty in
        // the PositionInfo.
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setTimeInSamples (samples);
        return info;
    }

    double bpm = 120.0;
    // Advance ppq and samples together, or the two positions contradict each other at the given
    // tempo.
    double ppq = 0.0;
    juce::int64 samples = 0;
};

// Scans the bundle once per test suite and shares the description, while each test creates its own
// instances. Vst3Layouts inherits this but is a suite of its own, so the scan runs again for it.
class Vst3Module : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format().findAllTypesForFile (found, kBundle.getFullPathName());
        // Exactly one description is expected. The assertion returns before found[0] is read,
        // which leaves the shared description empty when the scan fails.
        ASSERT_EQ (found.size(), 1) << "Gridtruth.vst3 did not scan";
        // A copy by value, because the array owns its descriptions and deletes them when this
        // function ends.
        description() = *found[0];
    }

    // A function-local static is built on first use, which comes after main has initialised JUCE.
    // A namespace-scope object would be built before that.
    static juce::VST3PluginFormat& format()
    {
        static juce::VST3PluginFormat vst3;
        return vst3;
    }

    // Returned as a mutable reference because SetUpTestSuite fills it and the tests read it.
    static juce::PluginDescription& description()
    {
        static juce::PluginDescription scanned;
        return scanned;
    }

    static std::unique_ptr<juce::AudioPluginInstance> instantiate (double sampleRate, int blockSize)
    {
        juce::String error;
        auto instance = format().createInstanceFromDescription (description(), sampleRate, blockSize, error);
        // A fatal assertion cannot be used in a function that returns a value, so this only
        // records the error text. Callers assert on the pointer again before using it.
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }
};

//==============================================================================
TEST_F (Vst3Module, ScanShowsTheProductIdentityAsAStereoEffect)
{
    const auto& d = description();
    EXPECT_EQ (d.name, "Gridtruth");
    EXPECT_EQ (d.descriptiveName, "Gridtruth");
    EXPECT_EQ (d.manufacturerName, "Quorvane");
    EXPECT_EQ (d.version, "1.1.0");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

// The factory as the module exports it: what JUCE 7.0.5's client can state of the identity.
TEST_F (Vst3Module, FactoryListsAComponentAndAControllerInCategoryFx)
{
    // RTLD_NOW resolves the symbols at once, so an unresolved function fails here with a dlerror
    // text and not in the middle of a call. RTLD_LOCAL keeps the module's symbols out of the
    // global scope.
    auto* handle = dlopen (kModuleBinary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();

    using ModuleEntry = bool (*) (void*);
    using ModuleExit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    auto moduleEntry = reinterpret_cast<ModuleEntry> (dlsym (handle, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<ModuleExit> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
    ASSERT_TRUE (moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    // On Linux a VST3 module takes its dlopen handle here. ModuleEntry must succeed before the
    // factory is requested, and ModuleExit follows once the factory has been released.
    ASSERT_TRUE (moduleEntry (handle));

    {
        auto* factory = getFactory();
        ASSERT_NE (factory, nullptr);

        Steinberg::PFactoryInfo info;
        ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
        EXPECT_STREQ (info.vendor, "Quorvane");
        EXPECT_STREQ (info.url, "");
        EXPECT_STREQ (info.email, "");
        EXPECT_EQ (info.flags, Steinberg::PFactoryInfo::kUnicode);

        Steinberg::IPluginFactory2* factory2 = nullptr;
        // queryInterface adds a reference of its own, so factory2 and factory are each released
        // below.
        ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2::iid, (void**)&factory2), Steinberg::kResultOk);

        // Collected in index order and compared as a whole afterwards, so a missing, extra or
        // reordered class fails the test.
        std::vector<std::string> categories;

        for (Steinberg::int32 index = 0; index < factory2->countClasses(); ++index)
        {
            Steinberg::PClassInfo2 classInfo;
            ASSERT_EQ (factory2->getClassInfo2 (index, &classInfo), Steinberg::kResultOk);
            // Names the class in every failure message from this iteration.
            SCOPED_TRACE (classInfo.category);
            categories.emplace_back (classInfo.category);
            EXPECT_STREQ (classInfo.name, "Gridtruth");
            EXPECT_STREQ (classInfo.subCategories, "Fx");
            EXPECT_STREQ (classInfo.vendor, "Quorvane");
            EXPECT_STREQ (classInfo.version, "1.1.0");
            EXPECT_EQ (classInfo.classFlags, 0u);
            EXPECT_EQ (classInfo.cardinality, Steinberg::PClassInfo::kManyInstances);
            // JUCE derives every class id from the manufacturer and plug-in codes, in its last 8 bytes.
            EXPECT_EQ (std::string (classInfo.cid + 8, classInfo.cid + 16), "GRTHGRTH");
            // rfind with position 0 can match only at the start, so this is a prefix test: any 3.7
            // patch level passes.
            EXPECT_EQ (std::string (classInfo.sdkVersion).rfind ("VST 3.7.", 0), 0u) << classInfo.sdkVersion;
        }

        EXPECT_EQ (categories, (std::vector<std::string> { "Audio Module Class", "Component Controller Class" }));

        // Both references must go before ModuleExit and dlclose, since release() runs code inside
        // the module.
        factory2->release();
        factory->release();
    }

    EXPECT_TRUE (moduleExit());
    dlclose (handle);
}

// One row of the layout table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
    bool isAccepted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LayoutCase. Without it, a failing row would be printed as raw bytes.
void PrintTo (const LayoutCase& row, std::ostream* os)
{
    *os << row.name;
}

// Vst3Module supplies the test base and the scan; WithParamInterface only adds GetParam.
class Vst3Layouts : public Vst3Module, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P (Vst3Layouts, FollowTheProcessorsRule)
{
    const auto& row = GetParam();
    // Each row gets a new instance, so no row can be influenced by an arrangement tried earlier.
    // The question is asked before prepareToPlay.
    auto instance = instantiate (48000.0, 512);
    ASSERT_NE (instance, nullptr);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (row.input);
    layout.outputBuses.add (row.output);
    EXPECT_EQ (instance->checkBusesLayoutSupported (layout), row.isAccepted);
}

// VST3 switches a bus off apart from its speaker arrangement, so only arrangements are asked here.
const LayoutCase kLayoutCases[] = {
    { "StereoToStereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
    { "MonoToMono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
    { "StereoToMono", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
    { "MonoToStereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
};

// The lambda replaces the default numeric suffix, giving names such as
// Rows/Vst3Layouts.FollowTheProcessorsRule/StereoToMono.
INSTANTIATE_TEST_SUITE_P (Rows, Vst3Layouts, ::testing::ValuesIn (kLayoutCases),
                          [] (const ::testing::TestParamInfo<LayoutCase>& info)
                          { return std::string (info.param.name); });

TEST_F (Vst3Module, InstanceHasStereoBusesMidiInputAndOnlyJuceBypass)
{
    auto instance = instantiate (48000.0, 512);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), "Gridtruth");
    // The bus counts are fatal assertions because the lines below dereference bus 0 in both
    // directions.
    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);

    // Settings such as the threshold travel only in the saved state. A second parameter here would
    // mean that one of them had become visible to hosts for automation.
    ASSERT_EQ (instance->getParameters().size(), 1);
    EXPECT_EQ (instance->getParameters()[0]->getName (64), "Bypass");
    EXPECT_EQ (instance->getBypassParameter(), instance->getParameters()[0]);
}

TEST_F (Vst3Module, AudioComesBackBitForBitWhileThePlayHeadRunsAndNotesArrive)
{
    constexpr double kSampleRate = 48000.0;
    constexpr int kBlockSize = 480;
    // 200 blocks of 480 samples are 96000 samples: two seconds, or four beats at the play head's
    // 120 bpm.
    constexpr int kNumBlocks = 200;

    auto instance = instantiate (kSampleRate, kBlockSize);
    ASSERT_NE (instance, nullptr);

    PlayingHead playHead;
    // The instance keeps this pointer and asks it for the position during processing, so playHead
    // must outlive the processBlock calls.
    instance->setPlayHead (&playHead);
    // Channels, rate and block size have to be settled before prepareToPlay, and no later block
    // may be longer than announced.
    instance->setPlayConfigDetails (2, 2, kSampleRate, kBlockSize);
    instance->prepareToPlay (kSampleRate, kBlockSize);

    // The fixed seed gives the same samples on every run, so a mismatch can be reproduced.
    juce::Random random (7);
    juce::AudioBuffer<float> buffer (2, kBlockSize);
    juce::AudioBuffer<float> original (2, kBlockSize);
    juce::MidiBuffer midi;
    int mismatchedBlocks = 0;

    for (int block = 0; block < kNumBlocks; ++block)
    {
        // Every tenth block, so every 100 ms, opens with 40 samples of noise between -1 and 1. The
        // rest stays within 0.005 of zero, so the plug-in meets sharp onsets as well as near
        // silence.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < kBlockSize; ++i)
                buffer.setSample (channel, i,
                                  (block % 10 == 0 && i < 40) ? random.nextFloat() * 2.0f - 1.0f
                                                              : (random.nextFloat() - 0.5f) * 0.01f);

        // processBlock works in place, so the input has to be copied before the call.
        original.makeCopyOf (buffer);
        midi.clear();
        // The note-on moves one sample later in each block, from offset 0 to 199, while the
        // note-off stays on the last sample, 479. The pair is therefore always in order and the
        // note-on meets many positions.
        midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8)100), block % kBlockSize);
        midi.addEvent (juce::MidiMessage::noteOff (10, 36), kBlockSize - 1);

        instance->processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            if (std::memcmp (buffer.getReadPointer (channel), original.getReadPointer (channel),
                             sizeof (float) * kBlockSize) != 0)
                ++mismatchedBlocks;

        // Moved only after the block, because the position must describe a block's first sample.
        // The second block sees 480 samples and 480 * 120 / (60 * 48000) = 0.02 quarter notes.
        playHead.samples += kBlockSize;
        playHead.ppq = (double)playHead.samples * playHead.bpm / (60.0 * kSampleRate);
    }

    instance->releaseResources();
    EXPECT_EQ (mismatchedBlocks, 0);
}

TEST_F (Vst3Module, StateTravelsAsSixteenBytesFollowedByJucesTrailer)
{
    auto instance = instantiate (48000.0, 512);
    ASSERT_NE (instance, nullptr);

    const auto fresh = toVector (componentState (*instance));
    // Sixteen bytes of settings plus the 15 characters of the marker. This keeps both slices below
    // in range and apart from each other.
    ASSERT_GT (fresh.size(), 16u + 15u);
    // The defaults of a new instance: threshold 0.1, detect mode 2, usage mode 0 and grid division
    // 0.
    EXPECT_EQ (std::vector<uint8_t> (fresh.begin(), fresh.begin() + 16), stateBytes (0.1f, 2, 0, 0));
    EXPECT_EQ (std::string (fresh.end() - 15, fresh.end()), "JUCEPrivateData");

    // A changed state saved with the trailer comes back through it unchanged.
    auto changed = fresh;
    // All four values differ from the defaults, so a field that is dropped while loading shows up.
    const auto changedSettings = stateBytes (0.35f, 0, 1, 2);
    // Overwrites the settings in place, so the length and the trailer stay exactly as the module
    // wrote them.
    std::copy (changedSettings.begin(), changedSettings.end(), changed.begin());
    setComponentState (*instance, changed);
    const auto reloaded = toVector (componentState (*instance));
    EXPECT_EQ (std::vector<uint8_t> (reloaded.begin(), reloaded.begin() + 16), changedSettings);

    auto second = instantiate (48000.0, 512);
    ASSERT_NE (second, nullptr);
    setComponentState (*second, reloaded);
    // Here the whole blob is compared, trailer included: saving a state that was just loaded must
    // reproduce it byte for byte.
    EXPECT_EQ (toVector (componentState (*second)), reloaded);
}

//==============================================================================
// The CLAP module, loaded beside the VST3 one, for the state that users carry between formats.
struct ClapInstance
{
    // Runs the CLAP start-up in order: load, entry init, factory, create, plug-in init, extension.
    // A step that fails leaves the later pointers null, so a test must assert on plugin before
    // using the object.
    ClapInstance()
    {
        handle = dlopen (GRIDTRUTH_CLAP_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));
        if (entry == nullptr || !entry->init (GRIDTRUTH_CLAP_MODULE))
            return;

        // The plug-in keeps the address of this host for its lifetime, so the host is a member and
        // a ClapInstance must not be copied or moved.
        host = bareClapHost ("Gridtruth VST3 test");

        const auto* factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        plugin = factory != nullptr ? factory->create_plugin (factory, &host, "com.quorvane.gridtruth") : nullptr;

        // CLAP requires a plug-in whose init fails to be destroyed. The null pointer then stops
        // the destructor from destroying it twice.
        if (plugin != nullptr && !plugin->init (plugin))
        {
            plugin->destroy (plugin);
            plugin = nullptr;
        }

        // CLAP allows get_extension only once the plug-in's init has been called.
        if (plugin != nullptr)
            state = static_cast<const clap_plugin_state_t*> (plugin->get_extension (plugin, CLAP_EXT_STATE));
    }

    ~ClapInstance()
    {
        // Reverse of the start-up order. destroy and deinit are code inside the module, so dlclose
        // has to come last.
        if (plugin != nullptr)
            plugin->destroy (plugin);
        if (entry != nullptr)
            entry->deinit();
        if (handle != nullptr)
            dlclose (handle);
    }

    // The lambda captures nothing, so that it converts to CLAP's plain function pointer, and
    // reaches the vector through ctx. It appends, so the plug-in may write in several pieces.
    // state must not be null.
    std::vector<uint8_t> save() const
    {
        std::vector<uint8_t> bytes;
        clap_ostream_t stream { &bytes,
                                [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
                                {
                                    auto& out = *static_cast<std::vector<uint8_t>*> (s->ctx);
                                    const auto* first = static_cast<const uint8_t*> (data);
                                    out.insert (out.end(), first, first + size);
                                    return (int64_t)size;
                                } };
        EXPECT_TRUE (state->save (plugin, &stream));
        return bytes;
    }

    // Plays a byte vector to the plug-in as a stream and passes on the plug-in's own verdict.
    bool load (std::vector<uint8_t> bytes) const
    {
        struct Source
        {
            std::vector<uint8_t> bytes;
            size_t position = 0;
        } source { std::move (bytes) };

        clap_istream_t stream { &source,
                                [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
                                {
                                    auto& in = *static_cast<Source*> (s->ctx);
                                    // Hands out at most what is left, and 0 at the end, which CLAP
                                    // reads as end of stream. Requests of 10 bytes against a
                                    // 16-byte state return 10, 6 and then 0.
                                    const auto count = std::min ((size_t)size, in.bytes.size() - in.position);
                                    std::memcpy (buffer, in.bytes.data() + in.position, count);
                                    in.position += count;
                                    return (int64_t)count;
                                } };
        return state->load (plugin, &stream);
    }

    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    clap_host_t host {};
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_state_t* state = nullptr;
};

TEST_F (Vst3Module, StateSavedByTheClapModuleIsReadByTheVst3ModuleAndBack)
{
    ClapInstance clap;
    ASSERT_NE (clap.plugin, nullptr);
    ASSERT_NE (clap.state, nullptr);

    // Loading values other than the defaults and saving them again proves that the CLAP module
    // really took them, before its bytes go to the VST3 module.
    const auto settings = stateBytes (0.42f, 1, 1, 1);
    ASSERT_TRUE (clap.load (settings));
    const auto savedByClap = clap.save();
    ASSERT_EQ (savedByClap, settings);

    auto vst3 = instantiate (48000.0, 512);
    ASSERT_NE (vst3, nullptr);
    // These are bare settings bytes without JUCE's trailer, so the VST3 module has to accept a
    // state that lacks it.
    setComponentState (*vst3, savedByClap);
    const auto savedByVst3 = toVector (componentState (*vst3));
    ASSERT_GE (savedByVst3.size(), 16u);
    EXPECT_EQ (std::vector<uint8_t> (savedByVst3.begin(), savedByVst3.begin() + 16), settings);

    // The VST3 blob, trailer and all, handed to the CLAP module: its first sixteen bytes count.
    ClapInstance back;
    ASSERT_NE (back.plugin, nullptr);
    ASSERT_TRUE (back.load (savedByVst3));
    // Equality over the full vector also shows that the CLAP module does not carry the trailer on
    // into its own state.
    EXPECT_EQ (back.save(), settings);
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Set up before JUCE starts and before a module is loaded. Exit code 2 tells a missing scratch
    // home from failed tests, for which GoogleTest returns 1.
    const OfflineScratchHome home ("gridtruth-vst3-host");
    if (!home.isReady())
        return 2;

    // Makes this the JUCE message thread, on which the plug-ins are created. Declared after home,
    // so JUCE shuts down while the scratch home still exists.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
