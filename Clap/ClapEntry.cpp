// Gridtruth.clap's exported entry: one descriptor, and a factory that makes one ClapPlugin per
// instance the host asks for.
#include "ClapPlugin.h"
#include "MakerAddresses.h"

#include <atomic>
#include <cstring>

namespace
{
const char* const kFeatures[] = { "audio-effect", "utility", nullptr };

// A build without the network names no address of the maker's, here as in the window.
#if GRIDTRUTH_NETWORK
const char* const kSiteUrl = GRIDTRUTH_SITE_URL;
#else
const char* const kSiteUrl = "";
#endif

const clap_plugin_descriptor_t kDescriptor = {
    GRTH_CLAP_VERSION_INIT,
    "com.quorvane.gridtruth", // id
    JucePlugin_Name,          // name
    JucePlugin_Manufacturer,  // vendor
    kSiteUrl,                 // url
    "",                       // manual url
    "",                       // support url
    JucePlugin_VersionString, // version
    JucePlugin_Desc,          // description
    kFeatures,
};

std::atomic<int> entryInitCount { 0 };

constexpr clap_plugin_factory_t kFactory {
    [] (const clap_plugin_factory_t*) { return 1u; },
    [] (const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &kDescriptor : nullptr; },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) -> const clap_plugin_t*
    {
        if (host == nullptr || host->clap_version.major < 1 || pluginId == nullptr ||
            std::strcmp (pluginId, kDescriptor.id) != 0)
            return nullptr;

        return &(new ClapPlugin (host, &kDescriptor))->plugin;
    },
};

// Hosts may call init more than once; each successful init is matched by one deinit.
bool entryInit (const char*)
{
    ++entryInitCount;
    return true;
}

void entryDeinit()
{
    auto count = entryInitCount.load();

    while (count > 0 && !entryInitCount.compare_exchange_weak (count, count - 1))
    {
    }
}

const void* entryGetFactory (const char* factoryId)
{
    if (entryInitCount.load() <= 0 || factoryId == nullptr || std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) != 0)
        return nullptr;

    return &kFactory;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) const clap_plugin_entry_t clap_entry {
    GRTH_CLAP_VERSION_INIT,
    entryInit,
    entryDeinit,
    entryGetFactory,
};
