// Preloaded into ardour7-lua: each time the audio engine starts, the hardware ("systemic") input and
// output latencies are set first from GRIDTRUTH_ARDOUR_INPUT_LATENCY and
// GRIDTRUTH_ARDOUR_OUTPUT_LATENCY (samples), as a user would set them in Audio/MIDI Setup. Ardour
// 7.3's Lua cannot reach these settings, and the backend applies them only as the engine starts.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
using StartFunction = int (*) (void* engine, bool forReload);
using SetLatencyFunction = int (*) (void* engine, std::uint32_t samples);

// libardour's C++ names for AudioEngine::start (bool) and the two setters.
constexpr const char* kStart = "_ZN6ARDOUR11AudioEngine5startEb";
constexpr const char* kSetInputLatency = "_ZN6ARDOUR11AudioEngine26set_systemic_input_latencyEj";
constexpr const char* kSetOutputLatency = "_ZN6ARDOUR11AudioEngine27set_systemic_output_latencyEj";

void applyLatency (void* engine, const char* variable, const char* setterName)
{
    const char* text = std::getenv (variable);
    if (text == nullptr || *text == '\0')
        return;

    char* end = nullptr;
    const unsigned long samples = std::strtoul (text, &end, 10);
    if (*end != '\0' || samples > 1000000)
    {
        std::fprintf (stderr, "ardour_hardware_latency: %s=%s is not a number of samples\n", variable, text);
        std::abort();
    }

    auto setLatency = reinterpret_cast<SetLatencyFunction> (dlsym (RTLD_DEFAULT, setterName));
    if (setLatency == nullptr || setLatency (engine, (std::uint32_t)samples) != 0)
    {
        std::fprintf (stderr, "ardour_hardware_latency: Ardour refused %s=%lu\n", variable, samples);
        std::abort();
    }
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) int _ZN6ARDOUR11AudioEngine5startEb (void* engine, bool forReload)
{
    static const auto start = reinterpret_cast<StartFunction> (dlsym (RTLD_NEXT, kStart));
    if (start == nullptr)
    {
        std::fprintf (stderr, "ardour_hardware_latency: no AudioEngine::start in this process\n");
        std::abort();
    }
    applyLatency (engine, "GRIDTRUTH_ARDOUR_INPUT_LATENCY", kSetInputLatency);
    applyLatency (engine, "GRIDTRUTH_ARDOUR_OUTPUT_LATENCY", kSetOutputLatency);
    return start (engine, forReload);
}
