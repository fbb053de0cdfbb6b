// A CLAP host's state stream that misbehaves: short reads, an early end, errors, and claims of more
// bytes than it wrote. Loading never crashes or reads past what it was given, and the state saved
// afterwards is the fixed 16 bytes with every setting in range.
//
// Input: the first byte says how many of the following bytes script the reads; the rest is what
// the stream holds. Each script byte is one read: 0 full, 1 short, 2 end, 3 error, 4 an
// overstated count.
#include "ClapAbi.h"
#include "FuzzCheck.h"
#include "SavedStateCheck.h"
#include "hosts/BareClapHost.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

extern "C" const clap_plugin_entry_t clap_entry;

namespace
{
struct ScriptedStream
{
    const uint8_t* script;
    size_t scriptLength;
    const uint8_t* payload;
    size_t payloadLength;
    size_t readCalls = 0;
    size_t position = 0;

    int64_t read (void* buffer, uint64_t size)
    {
        const auto action = readCalls < scriptLength ? script[readCalls] : 0;
        ++readCalls;
        const auto remaining = payloadLength - position;

        switch (action % 5)
        {
            case 2:
                return 0;
            case 3:
                return -1;
            default:
                break;
        }

        auto count = (size_t)std::min<uint64_t> (size, remaining);
        if (action % 5 == 1)
            count = std::min<size_t> (count, action / 5);
        if (count == 0)
            return 0;

        std::memcpy (buffer, payload + position, count);
        position += count;
        return action % 5 == 4 ? (int64_t)(count + action) : (int64_t)count;
    }
};

struct Instance
{
    clap_host_t host;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_state_t* state = nullptr;

    Instance() : host (bareClapHost ("fuzz host"))
    {
        FUZZ_CHECK (clap_entry.init ("Gridtruth.clap"));
        const auto* factory =
            static_cast<const clap_plugin_factory_t*> (clap_entry.get_factory (CLAP_PLUGIN_FACTORY_ID));
        FUZZ_CHECK (factory != nullptr);
        plugin = factory->create_plugin (factory, &host, factory->get_plugin_descriptor (factory, 0)->id);
        FUZZ_CHECK (plugin != nullptr && plugin->init (plugin));
        state = static_cast<const clap_plugin_state_t*> (plugin->get_extension (plugin, CLAP_EXT_STATE));
        FUZZ_CHECK (state != nullptr);
    }
};

void checkSavedState (const Instance& instance)
{
    juce::MemoryBlock saved;
    clap_ostream_t out {};
    out.ctx = &saved;
    out.write = [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t
    {
        static_cast<juce::MemoryBlock*> (s->ctx)->append (buffer, (size_t)size);
        return (int64_t)size;
    };
    FUZZ_CHECK (instance.state->save (instance.plugin, &out));
    checkSavedStateBytes (saved);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Instance instance;

    if (size == 0)
        return 0;

    const auto scriptLength = std::min<size_t> (data[0], size - 1);
    ScriptedStream scripted { data + 1, scriptLength, data + 1 + scriptLength, size - 1 - scriptLength };

    clap_istream_t in {};
    in.ctx = &scripted;
    in.read = [] (const clap_istream_t* s, void* buffer, uint64_t bytes)
    { return static_cast<ScriptedStream*> (s->ctx)->read (buffer, bytes); };

    instance.state->load (instance.plugin, &in);
    checkSavedState (instance);
    return 0;
}
