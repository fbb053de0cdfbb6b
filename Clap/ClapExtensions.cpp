// The extension tables a host asks for by id. Each entry marked [main-thread] in CLAP reaches the
// instance through ClapPlugin::onMainThread.
#include "ClapPlugin.h"

#include <cstring>

namespace
{
// Lets the tables below use the short name. The string is the CLAP name of the calling entry, so
// it has to change along with the slot it is written in.
ClapPlugin& onMainThread (const clap_plugin_t* p, const char* call)
{
    return ClapPlugin::onMainThread (p, call);
}

// Like the other tables, this is filled by position: the lambdas must keep the order of CLAP's
// struct. They capture nothing, which is what lets them become plain function pointers, so the
// instance can come only from the clap_plugin_t argument. A null info returns false before the
// instance is touched.
constexpr clap_plugin_audio_ports_t audioPortsExtension {
    [] (const clap_plugin_t* p, bool isInput)
    { return onMainThread (p, "clap_plugin_audio_ports.count").audioPortCount (isInput); },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
        return info != nullptr && onMainThread (p, "clap_plugin_audio_ports.get").audioPortInfo (index, isInput, *info);
    },
};

constexpr clap_plugin_note_ports_t notePortsExtension {
    [] (const clap_plugin_t* p, bool isInput)
    { return onMainThread (p, "clap_plugin_note_ports.count").notePortCount (isInput); },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_note_port_info_t* info)
    { return info != nullptr && onMainThread (p, "clap_plugin_note_ports.get").notePortInfo (index, isInput, *info); },
};

// The result of saveState or loadState goes back to the host unchanged as the success flag.
constexpr clap_plugin_state_t stateExtension {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream)
    { return onMainThread (p, "clap_plugin_state.save").saveState (stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream)
    { return onMainThread (p, "clap_plugin_state.load").loadState (stream); },
};

constexpr clap_plugin_latency_t latencyExtension {
    [] (const clap_plugin_t* p) { return onMainThread (p, "clap_plugin_latency.get").latencySamples(); },
};

// Asked on the main thread and, while active, on the audio thread as well.
constexpr clap_plugin_tail_t tailExtension {
    [] (const clap_plugin_t* p) { return ClapPlugin::from (p).tailSamples(); },
};

// The processor registers no parameters of its own; its settings travel in the state.
constexpr clap_plugin_params_t paramsExtension {
    [] (const clap_plugin_t* p)
    {
        // The returned instance is not used; the call is there so that this entry takes the same
        // main-thread route as those that do need it.
        onMainThread (p, "clap_plugin_params.count");
        return 0u;
    },
    [] (const clap_plugin_t* p, uint32_t, clap_param_info_t*)
    {
        // With a count of 0 no index is valid, so the info struct is left unwritten and the answer
        // is false.
        onMainThread (p, "clap_plugin_params.get_info");
        return false;
    },
    [] (const clap_plugin_t* p, clap_id, double*)
    {
        // No parameter id exists to look up, so the output value stays as the host left it. The
        // two text conversions below refuse for the same reason.
        onMainThread (p, "clap_plugin_params.get_value");
        return false;
    },
    [] (const clap_plugin_t* p, clap_id, double, char*, uint32_t)
    {
        onMainThread (p, "clap_plugin_params.value_to_text");
        return false;
    },
    [] (const clap_plugin_t* p, clap_id, const char*, double*)
    {
        onMainThread (p, "clap_plugin_params.text_to_value");
        return false;
    },
    // On the audio thread while active, on the main thread otherwise.
    [] (const clap_plugin_t*, const clap_input_events_t*, const clap_output_events_t*) {},
};

// Answering false to the real-time question tells the host it may render offline, faster than real
// time. The mode it then picks is passed to setRenderMode, whose result tells the host whether it
// was taken.
constexpr clap_plugin_render_t renderExtension {
    [] (const clap_plugin_t* p)
    {
        onMainThread (p, "clap_plugin_render.has_hard_realtime_requirement");
        return false;
    },
    [] (const clap_plugin_t* p, clap_plugin_render_mode mode)
    { return onMainThread (p, "clap_plugin_render.set").setRenderMode (mode); },
};

// The id is handed on so that the instance can tell which timer fired.
constexpr clap_plugin_timer_support_t timerExtension {
    [] (const clap_plugin_t* p, clap_id timerId)
    { onMainThread (p, "clap_plugin_timer_support.on_timer").onTimer (timerId); },
};

// The flags are dropped here, so onFd learns which descriptor woke but not whether it was for
// reading, writing or an error.
constexpr clap_plugin_posix_fd_support_t posixFdExtension {
    [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t)
    { onMainThread (p, "clap_plugin_posix_fd_support.on_fd").onFd (fd); },
};

// The editor has a fixed size, drawn and reported at the host's scale.
constexpr clap_plugin_gui_t guiExtension {
    [] (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        // Both must hold: the instance has a window to offer, and the host asks for a kind
        // isX11Embedding accepts. Without a window the second test is not run.
        return onMainThread (p, "clap_plugin_gui.is_api_supported").hasWindow() &&
               ClapJuceGui::isX11Embedding (api, isFloating);
    },
    [] (const clap_plugin_t* p, const char** api, bool* isFloating)
    {
        // Both pointers are tested before either is written, so a refused call leaves the host's
        // variables untouched.
        onMainThread (p, "clap_plugin_gui.get_preferred_api");
        if (api == nullptr || isFloating == nullptr)
            return false;
        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool isFloating)
    { return onMainThread (p, "clap_plugin_gui.create").createWindow (api, isFloating); },
    [] (const clap_plugin_t* p) { onMainThread (p, "clap_plugin_gui.destroy").destroyWindow(); },
    [] (const clap_plugin_t* p, double scale)
    { return onMainThread (p, "clap_plugin_gui.set_scale").setWindowScale (scale); },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    { return onMainThread (p, "clap_plugin_gui.get_size").getWindowSize (width, height); },
    [] (const clap_plugin_t* p)
    {
        // False here agrees with the refusals in get_resize_hints and adjust_size below. Making
        // the editor resizable means changing all three, along with the size check behind
        // set_size.
        onMainThread (p, "clap_plugin_gui.can_resize");
        return false;
    },
    [] (const clap_plugin_t* p, clap_gui_resize_hints_t*)
    {
        onMainThread (p, "clap_plugin_gui.get_resize_hints");
        return false;
    },
    [] (const clap_plugin_t* p, uint32_t*, uint32_t*)
    {
        // Neither size is adjusted, so the host's width and height keep the values it passed in.
        onMainThread (p, "clap_plugin_gui.adjust_size");
        return false;
    },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height)
    { return onMainThread (p, "clap_plugin_gui.set_size").acceptsWindowSize (width, height); },
    [] (const clap_plugin_t* p, const clap_window_t* window)
    { return onMainThread (p, "clap_plugin_gui.set_parent").setParentWindow (window); },
    [] (const clap_plugin_t* p, const clap_window_t*)
    {
        // A transient parent matters only to floating windows, and get_preferred_api offers an
        // embedded one.
        onMainThread (p, "clap_plugin_gui.set_transient");
        return false;
    },
    [] (const clap_plugin_t* p, const char*) { onMainThread (p, "clap_plugin_gui.suggest_title"); },
    [] (const clap_plugin_t* p) { return onMainThread (p, "clap_plugin_gui.show").setWindowVisible (true); },
    [] (const clap_plugin_t* p) { return onMainThread (p, "clap_plugin_gui.hide").setWindowVisible (false); },
};
} // namespace

// The tables are constants shared by all instances, so the pointer returned holds no per-instance
// data and stays valid after this instance is gone. A new extension needs both a table above and a
// line here, or the host is told it is not supported.
const void* ClapPlugin::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    // Compares the text, since the host's id is usually its own copy of the string at another
    // address. strcmp must not be given null, hence the test before it.
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (CLAP_EXT_AUDIO_PORTS))
        return &audioPortsExtension;
    if (is (CLAP_EXT_NOTE_PORTS))
        return &notePortsExtension;
    if (is (CLAP_EXT_STATE))
        return &stateExtension;
    if (is (CLAP_EXT_LATENCY))
        return &latencyExtension;
    if (is (CLAP_EXT_TAIL))
        return &tailExtension;
    if (is (CLAP_EXT_PARAMS))
        return &paramsExtension;
    if (is (CLAP_EXT_RENDER))
        return &renderExtension;
    // This table and the next hold only the callbacks; in CLAP, timers and descriptors are
    // registered through the host's own side of these extensions.
    if (is (CLAP_EXT_TIMER_SUPPORT))
        return &timerExtension;
    if (is (CLAP_EXT_POSIX_FD_SUPPORT))
        return &posixFdExtension;
    // Without a window the GUI id falls through to the null below, just like an unknown id, so the
    // host sees a plug-in with no editor instead of one whose calls fail.
    if (is (CLAP_EXT_GUI) && hasWindow())
        return &guiExtension;

    return nullptr;
}
