// How long a host waits for a module: one dlopen and one plug-in instance, timed in a fresh process
// (run it once per sample; a second load in the same process would find the libraries loaded).
// Usage: gridtruth-bench-load clap MODULE.clap
//        gridtruth-bench-load vst3 BUNDLE/Contents/x86_64-linux/NAME.so
//        gridtruth-bench-load lv2 BUNDLE/BINARY.so PLUGIN_URI
// Prints the microseconds of the dlopen and of creating, initialising and destroying the instance.
#include "ClapAbi.h"

#define INIT_CLASS_IID
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Walks the CLAP order in full: entry init, factory, create, plug-in init, destroy, entry deinit.
// A module with no clap_entry, or whose init returns false, leaves early, so deinit only ever
// answers a successful init.
bool instantiateClap (void* module)
{
    // The symbol names a struct, not a function, so the address from dlsym is already the entry
    // table.
    const auto* entry = static_cast<const clap_plugin_entry_t*> (dlsym (module, "clap_entry"));
    if (entry == nullptr || !entry->init ("/"))
        return false;

    const auto* factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    // The plug-in is handed a pointer to this local, so it has to stay in scope until destroy has
    // returned.
    clap_host_t host {};
    host.clap_version = GRTH_CLAP_VERSION_INIT;
    host.name = "load timer";
    host.vendor = host.url = "";
    host.version = "1";
    // A null answer to every id makes this a host with no extensions.
    host.get_extension = [] (const clap_host_t*, const char*) -> const void* { return nullptr; };
    host.request_restart = host.request_process = host.request_callback = [] (const clap_host_t*) {};

    bool created = false;
    if (factory != nullptr && factory->get_plugin_count (factory) > 0)
        if (const auto* plugin =
                factory->create_plugin (factory, &host, factory->get_plugin_descriptor (factory, 0)->id))
        {
            // The result is kept rather than returned, because destroy is owed even when init
            // returns false, and deinit after it.
            created = plugin->init (plugin);
            plugin->destroy (plugin);
        }
    entry->deinit();
    return created;
}

// Takes the first audio effect class that can be created and initialised, then gives back
// component, factory and module in that order.
bool instantiateVst3 (void* module)
{
    using Entry = bool (*) (void*);
    using Exit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    auto moduleEntry = reinterpret_cast<Entry> (dlsym (module, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<Exit> (dlsym (module, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory"));
    // The entry call stands last in the chain, so it runs only once all three symbols are found
    // and a successful entry can be matched by moduleExit.
    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr || !moduleEntry (module))
        return false;

    bool created = false;
    if (auto* factory = getFactory())
    {
        for (Steinberg::int32 index = 0; index < factory->countClasses() && !created; ++index)
        {
            Steinberg::PClassInfo info {};
            // A factory may list other kinds of class too, such as edit controllers; only the
            // audio effect category is asked for an IComponent.
            if (factory->getClassInfo (index, &info) != Steinberg::kResultOk ||
                std::strcmp (info.category, kVstAudioEffectClass) != 0)
                continue;

            void* object = nullptr;
            if (factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, &object) == Steinberg::kResultOk)
            {
                auto* component = static_cast<Steinberg::Vst::IComponent*> (object);
                created = component->initialize (nullptr) == Steinberg::kResultOk;
                component->terminate();
                // createInstance returned one reference and this gives it back, while the factory
                // and the module code are still in place.
                component->release();
            }
        }
        factory->release();
    }
    moduleExit();
    return created;
}

// The features LV2 plug-ins commonly require: URID mapping, and block sizes as options.
struct UridMap
{
    // A URI's id is its position plus one, as 0 means "no id" in LV2. Entries must keep their
    // places, or ids already handed out would change meaning.
    std::vector<std::string> uris;
    // The handle is this object's own address, so a copied or moved UridMap would still map
    // through the old one.
    LV2_URID_Map map { this,
                       [] (LV2_URID_Map_Handle self, const char* uri) -> LV2_URID
                       {
                           auto& known = static_cast<UridMap*> (self)->uris;
                           for (size_t i = 0; i < known.size(); ++i)
                               if (known[i] == uri)
                                   return (LV2_URID)(i + 1);
                           known.emplace_back (uri);
                           return (LV2_URID)known.size();
                       } };
};

// Offers the plug-in its features, then asks lv2_descriptor for index 0, 1, 2 and so on until the
// URI matches or null ends the list.
bool instantiateLv2 (void* module, const std::string& binary, const char* uri)
{
    using Discover = const LV2_Descriptor* (*)(uint32_t);
    auto discover = reinterpret_cast<Discover> (dlsym (module, "lv2_descriptor"));
    if (discover == nullptr)
        return false;

    UridMap urids;
    // The options array stores the addresses of these two, so they must outlive the instantiate
    // call.
    const int32_t maxBlock = 4096, sequenceBytes = 8192;
    // The first URI mapped, so it gets id 1; the two option keys below get 2 and 3.
    const auto intType = urids.map.map (urids.map.handle, LV2_ATOM__Int);
    LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, urids.map.map (urids.map.handle, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
          intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids.map.map (urids.map.handle, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t),
          intType, &sequenceBytes },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    LV2_Feature mapFeature { LV2_URID__map, &urids.map };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedBlock { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedBlock, nullptr };
    // LV2 expects the bundle path to end in a separator: /x/a.lv2/a.so gives /x/a.lv2/.
    const auto bundle = std::filesystem::path (binary).parent_path().string() + "/";

    for (uint32_t index = 0; const auto* descriptor = discover (index); ++index)
        if (std::strcmp (descriptor->URI, uri) == 0)
            if (auto* instance = descriptor->instantiate (descriptor, 48000.0, bundle.c_str(), features))
            {
                // The instance is never activated or run, so cleanup directly follows instantiate.
                descriptor->cleanup (instance);
                return true;
            }
    return false;
}
} // namespace

// Exit codes: 2 for wrong usage, 1 when the load or the instance fails, 0 once both times are
// printed.
int main (int argc, char** argv)
{
    if (argc < 3 || (std::strcmp (argv[1], "lv2") == 0 && argc < 4))
    {
        std::fprintf (stderr, "usage: %s clap|vst3|lv2 BINARY [LV2_URI]\n", argv[0]);
        return 2;
    }

    const std::string format = argv[1];
    const auto started = Clock::now();
    // Lazy binding leaves function symbols to their first call, so part of the linking cost can
    // fall into the second figure instead of this one.
    void* module = dlopen (argv[2], RTLD_LAZY | RTLD_LOCAL);
    const auto loaded = Clock::now();
    if (module == nullptr)
    {
        std::fprintf (stderr, "%s\n", dlerror());
        return 1;
    }

    const bool created = format == "clap"   ? instantiateClap (module)
                         : format == "vst3" ? instantiateVst3 (module)
                                            : instantiateLv2 (module, argv[2], argv[3]);
    const auto finished = Clock::now();
    if (!created)
    {
        std::fprintf (stderr, "no instance from %s\n", argv[2]);
        return 1;
    }

    const auto micros = [] (Clock::duration d)
    { return (long long)std::chrono::duration_cast<std::chrono::microseconds> (d).count(); };
    std::printf ("%lld %lld\n", micros (loaded - started), micros (finished - loaded));
    return 0;
}
