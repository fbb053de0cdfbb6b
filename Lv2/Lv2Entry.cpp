// Gridtruth as an LV2 plug-in: JUCE's LV2 client does the work; these entry points stand in front
// of it so that every block reaches JUCE with a complete transport position (Lv2TransportFill.h).
// The build renames JUCE's own entry points to the two declared below.

#include "Lv2TransportFill.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>
#include <vector>

// Both are asked only for index 0 here and the result is dereferenced at once, so each must yield
// a descriptor for that index.
extern "C" const LV2_Descriptor* gridtruthJuceLv2Descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* gridtruthJuceLv2UiDescriptor (uint32_t index);

namespace
{
// JUCE numbers the audio ports first (two inputs, two outputs), then its atom input. The position
// input follows JUCE's ports and is ours alone: Ardour sends the transport only to an input with
// MIDI mapped to it or to one that takes no MIDI, and an audio track maps no MIDI.
constexpr uint32_t kAtomInputPort = 4;
// LV2 knows ports by the index declared in the plug-in's Turtle data, so this number must agree
// with that declaration and must move if JUCE's port count changes.
constexpr uint32_t kPositionInputPort = 9;
constexpr uint32_t kMinimumFillCapacityBytes = 65536;

// The handle the host holds. JUCE knows nothing of this wrapper, so each call passed on to JUCE
// must hand over juceInstance instead.
struct Instance
{
    // Owned here: it is made in instantiate and released through JUCE's own cleanup, not by
    // deleting this struct.
    LV2_Handle juceInstance;
    Lv2TransportFill transportFill;
    // Both buffers belong to the host. They are null until connected, and the host may point them
    // elsewhere between blocks, so run reads them afresh each time.
    const LV2_Atom_Sequence* hostInput = nullptr;
    const LV2_Atom_Sequence* positionInput = nullptr;
};

const LV2_Descriptor& juceDescriptor()
{
    return *gridtruthJuceLv2Descriptor (0);
}

// A null result means the feature is absent or carries no data; callers treat the two alike. The
// list ends at a null entry, and a null list counts as empty.
const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return (*feature)->data;
    return nullptr;
}

// Picks the buffer size for the filled copy, with 1024 bytes on top of the host's own size for the
// added position. A host size of 100000 gives 101024; 8192 gives 9216, so the minimum of 65536
// stands.
uint32_t fillCapacityFor (const LV2_Feature* const* features, LV2_URID_Map& map)
{
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));
    const auto sequenceSize = map.map (map.handle, LV2_BUF_SIZE__sequenceSize);
    const auto atomInt = map.map (map.handle, LV2_ATOM__Int);

    uint32_t capacity = kMinimumFillCapacityBytes;
    for (auto* option = options; option != nullptr && option->key != 0; ++option)
    {
        // The type and size must match before the value is read through an int32_t pointer.
        if (option->key != sequenceSize || option->type != atomInt || option->size != sizeof (int32_t))
            continue;
        const auto hostSequenceBytes = *static_cast<const int32_t*> (option->value);
        if (hostSequenceBytes > 0)
            capacity = std::max (capacity, (uint32_t)hostSequenceBytes + 1024u);
    }
    return capacity;
}

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRateHz, const char* bundlePath,
                        const LV2_Feature* const* features) // [main-thread]
{
    // The transport fill recognises atoms by their mapped numbers, so it cannot work without the
    // map. Testing this before JUCE's instance exists leaves nothing to release on failure.
    auto* map = static_cast<LV2_URID_Map*> (const_cast<void*> (findFeature (features, LV2_URID__map)));
    if (map == nullptr)
        return nullptr;

    auto* juceInstance = juceDescriptor().instantiate (&juceDescriptor(), sampleRateHz, bundlePath, features);
    if (juceInstance == nullptr)
        return nullptr;

    // The fill's buffer gets its full size here, on the main thread, so that run never has to
    // allocate for it.
    return new Instance { juceInstance, Lv2TransportFill (*map, sampleRateHz, fillCapacityFor (features, *map)) };
}

void connectPort (LV2_Handle handle, uint32_t port, void* data) // [audio-thread]
{
    auto& instance = *static_cast<Instance*> (handle);
    if (port == kPositionInputPort)
    {
        // Not passed on, because JUCE has no port with this number.
        instance.positionInput = static_cast<const LV2_Atom_Sequence*> (data);
        return;
    }
    if (port == kAtomInputPort)
        instance.hostInput = static_cast<const LV2_Atom_Sequence*> (data);
    juceDescriptor().connect_port (instance.juceInstance, port, data);
}

// The transport last heard is not reset, so a known position outlives a deactivate and activate.
void activate (LV2_Handle handle) // [main-thread]
{
    juceDescriptor().activate (static_cast<Instance*> (handle)->juceInstance);
}

void run (LV2_Handle handle, uint32_t numFrames) // [audio-thread]
{
    auto& instance = *static_cast<Instance*> (handle);
    // The fill returns either the host's buffer or its own copy, and this can change from block to
    // block, so JUCE's port is connected again after the fill and before JUCE runs.
    const auto* input = instance.transportFill.fill (instance.hostInput, numFrames, instance.positionInput);
    juceDescriptor().connect_port (instance.juceInstance, kAtomInputPort, const_cast<LV2_Atom_Sequence*> (input));
    juceDescriptor().run (instance.juceInstance, numFrames);
}

void deactivate (LV2_Handle handle) // [main-thread]
{
    juceDescriptor().deactivate (static_cast<Instance*> (handle)->juceInstance);
}

void cleanup (LV2_Handle handle) // [main-thread]
{
    auto* instance = static_cast<Instance*> (handle);
    // JUCE's instance goes first, since its handle is read from the wrapper deleted next.
    juceDescriptor().cleanup (instance->juceInstance);
    delete instance;
}

const LV2_State_Interface& juceStateInterface()
{
    return *static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
}

// State calls arrive with the wrapper as their handle, so both functions swap in JUCE's instance
// before calling JUCE's save or restore.
const LV2_State_Interface kStateInterface {
    [] (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
        const LV2_Feature* const* features) // [main-thread]
    {
        return juceStateInterface().save (static_cast<Instance*> (handle)->juceInstance, store, state, flags, features);
    },
    [] (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t flags,
        const LV2_Feature* const* features) // [main-thread]
    {
        return juceStateInterface().restore (static_cast<Instance*> (handle)->juceInstance, retrieve, state, flags,
                                             features);
    },
};

// Any other extension is answered with null. Offering one of JUCE's here would need a wrapper like
// the state one, as the host would call it with our handle.
const void* extensionData (const char* uri) // [thread-safe]
{
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &kStateInterface;
    return nullptr;
}

// JUCE's window reaches its processor through instance-access, so it must get JUCE's instance.
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                            LV2UI_Write_Function writeFunction, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features) // [main-thread]
{
    std::vector<LV2_Feature> juceFeatures;
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
    {
        // A shallow copy: only its data pointer is replaced, and the host's own feature stays
        // untouched.
        auto copy = **feature;
        if (std::strcmp (copy.URI, LV2_INSTANCE_ACCESS_URI) == 0 && copy.data != nullptr)
            copy.data = static_cast<Instance*> (copy.data)->juceInstance;
        juceFeatures.push_back (copy);
    }

    // Pointers are taken only once juceFeatures is complete, because a growing vector moves its
    // elements.
    std::vector<const LV2_Feature*> featureList;
    for (auto& feature : juceFeatures)
        featureList.push_back (&feature);
    featureList.push_back (nullptr);

    const auto& juceUi = *gridtruthJuceLv2UiDescriptor (0);
    return juceUi.instantiate (&juceUi, pluginUri, bundlePath, writeFunction, controller, widget, featureList.data());
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    // Static because the host keeps the pointer. Null for index 1 and above tells it that the list
    // has ended.
    static const LV2_Descriptor descriptor {
        juceDescriptor().URI, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
    };
    return index == 0 ? &descriptor : nullptr;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor descriptor = []
    {
        // The other callbacks stay JUCE's. They work unwrapped because instantiateUi returns
        // JUCE's own window handle.
        auto ui = *gridtruthJuceLv2UiDescriptor (0);
        ui.instantiate = instantiateUi;
        return ui;
    }();
    return index == 0 ? &descriptor : nullptr;
}
