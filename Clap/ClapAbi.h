/*
 * Lays down, as C structs of fixed-width fields and function pointers, the contract through which
 * a CLAP host and plug-in call each other. Control starts at clap_plugin_entry_t, whose
 * get_factory leads to a clap_plugin_factory_t, which creates a clap_plugin_t tied to a
 * clap_host_t. Each audio block then travels in one clap_process_t with its buffers, transport and
 * event lists, and optional abilities are fetched by string id through get_extension as further
 * tables. The order and width of members are the contract itself: moving or resizing one makes
 * separately built modules read the wrong bytes.
 */
#pragma once

// The part of the CLAP 1.2 binary interface that Gridtruth's format layer and its test host use,
// declared from the published ABI. Plain C layout, no JUCE. Any CLAP 1.x host or plug-in shares
// these layouts, so the checks at the end pin every size and offset the ABI fixes on x86-64 Linux.

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
// C linkage lets C and C++ sources share these declarations. The block closes before the layout
// checks, which are C++ only.
extern "C"
{
#endif

    // ---- versions, ids, fixed-size strings ------------------------------------------------------

    typedef struct clap_version
    {
        uint32_t major;
        uint32_t minor;
        uint32_t revision;
    } clap_version_t;

// A braced list, so it can initialise a clap_version_t, or be assigned to one in C++. It reads as
// major 1, minor 2, revision 7.
#define GRTH_CLAP_VERSION_INIT                                                                                         \
    {                                                                                                                  \
        1u, 2u, 7u                                                                                                     \
    }

    typedef uint32_t clap_id;
// The largest 32-bit value is reserved to mean "no id", so no port, parameter or timer may use it
// as its own.
#define CLAP_INVALID_ID UINT32_MAX

    // Lengths in bytes of the char arrays inside the info structs, terminating zero included. They
    // are part of the layout: a different value would shift each field that follows such an array.
    enum
    {
        CLAP_NAME_SIZE = 256,
        CLAP_PATH_SIZE = 1024
    };

    // Beat and second positions are signed fixed point with 31 fractional bits.
    typedef int64_t clap_beattime;
    typedef int64_t clap_sectime;
// Multiply by this to store a position and divide to read it: 1.5 beats is 3221225472. The cast
// comes before the shift because 1 << 31 does not fit a 32-bit int.
#define CLAP_BEATTIME_FACTOR ((int64_t)1 << 31)
#define CLAP_SECTIME_FACTOR ((int64_t)1 << 31)

    // ---- host ------------------------------------------------------------------------------------

    typedef struct clap_host
    {
        clap_version_t clap_version;
        // The host's own pointer, for the host alone. Callbacks receive only the clap_host, so
        // this is how they find the object behind it.
        void* host_data;
        const char* name;
        const char* vendor;
        const char* url;
        const char* version;
        // Returns an untyped table that the caller casts to the struct belonging to that id, or
        // null when the host lacks the extension. A wrong pairing of id and struct is not caught
        // by the compiler.
        const void* (*get_extension) (const struct clap_host* host, const char* extension_id); // [thread-safe]
        // This and the next two only ask: the host answers later, from a thread of its choosing,
        // so nothing has happened yet when the call returns.
        void (*request_restart) (const struct clap_host* host);                                // [thread-safe]
        void (*request_process) (const struct clap_host* host);                                // [thread-safe]
        void (*request_callback) (const struct clap_host* host);                               // [thread-safe]
    } clap_host_t;

    // ---- events ----------------------------------------------------------------------------------

    typedef struct clap_event_header
    {
        // Bytes of the whole event, header included, so 40 for a clap_event_note. It lets a
        // receiver copy or skip an event whose type it does not know.
        uint32_t size;
        uint32_t time; // sample offset inside the block
        // Read before type: the type numbers below have their meaning only in the core space, 0,
        // and another space may reuse them.
        uint16_t space_id;
        uint16_t type;
        uint32_t flags;
    } clap_event_header_t;

#define CLAP_CORE_EVENT_SPACE_ID 0

    enum
    {
        // These numbers cross the binary boundary, so a value may be added but never renumbered.
        // The type tells which struct the header begins; note on, off, choke and end share
        // clap_event_note.
        CLAP_EVENT_NOTE_ON = 0,
        CLAP_EVENT_NOTE_OFF = 1,
        CLAP_EVENT_NOTE_CHOKE = 2,
        CLAP_EVENT_NOTE_END = 3,
        CLAP_EVENT_NOTE_EXPRESSION = 4,
        CLAP_EVENT_PARAM_VALUE = 5,
        CLAP_EVENT_PARAM_MOD = 6,
        CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
        CLAP_EVENT_PARAM_GESTURE_END = 8,
        CLAP_EVENT_TRANSPORT = 9,
        CLAP_EVENT_MIDI = 10,
        CLAP_EVENT_MIDI_SYSEX = 11,
        CLAP_EVENT_MIDI2 = 12
    };

    typedef struct clap_event_note
    {
        clap_event_header_t header;
        // Signed, as are port, channel and key, because CLAP uses -1 for "unspecified" or "matches
        // any". A receiver should test for it before using one as an index.
        int32_t note_id;
        int16_t port_index;
        int16_t channel; // 0..15
        // Ends at byte 26, and the double after it needs an 8-byte boundary, so six bytes of
        // padding follow.
        int16_t key;     // 0..127
        double velocity; // 0..1
    } clap_event_note_t;

    enum
    {
        // The HAS bits say which fields of the transport hold real values; the others describe its
        // state. They combine: playing with a known tempo is 1 + 16 = 17.
        CLAP_TRANSPORT_HAS_TEMPO = 1 << 0,
        CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1 << 1,
        CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1 << 2,
        CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1 << 3,
        CLAP_TRANSPORT_IS_PLAYING = 1 << 4,
        CLAP_TRANSPORT_IS_RECORDING = 1 << 5,
        CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1 << 6,
        CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1 << 7
    };

    typedef struct clap_event_transport
    {
        clap_event_header_t header;
        // Takes the CLAP_TRANSPORT bits. The header has a flags member of its own with another
        // meaning, so header.flags is the wrong place to look for them.
        uint32_t flags;
        // Fixed point, and meaningful only with the beats timeline bit set. Four beats are stored
        // as 4 * 2^31 = 8589934592.
        clap_beattime song_pos_beats;
        clap_sectime song_pos_seconds;
        double tempo; // beats per minute
        // Change of tempo per sample, for ramps inside a block; 0 means the tempo holds.
        double tempo_inc;
        clap_beattime loop_start_beats;
        clap_beattime loop_end_beats;
        clap_sectime loop_start_seconds;
        clap_sectime loop_end_seconds;
        clap_beattime bar_start;
        int32_t bar_number;
        uint16_t tsig_num;
        uint16_t tsig_denom;
    } clap_event_transport_t;

    typedef struct clap_event_midi
    {
        clap_event_header_t header;
        uint16_t port_index;
        // Three raw bytes, status first, which is enough for a channel message. System exclusive
        // data does not fit and has an event type of its own.
        uint8_t data[3];
    } clap_event_midi_t;

    typedef struct clap_input_events
    {
        void* ctx;
        // The list is opaque: ctx belongs to whoever supplies it, and a reader goes through size
        // and get, with indices below size.
        uint32_t (*size) (const struct clap_input_events* list);
        // Hands out the header only; after checking space and type, cast it to the full event.
        // Events come in order of time, so a block can be split at each one in a single pass.
        const clap_event_header_t* (*get) (const struct clap_input_events* list, uint32_t index);
    } clap_input_events_t;

    typedef struct clap_output_events
    {
        void* ctx;
        // False means the event was not taken, for instance for lack of room, so a caller that
        // must not lose it has to check. Events should be pushed in order of time.
        bool (*try_push) (const struct clap_output_events* list, const clap_event_header_t* event);
    } clap_output_events_t;

    // ---- audio and process -----------------------------------------------------------------------

    typedef struct clap_audio_buffer
    {
        // One pointer per channel, each to frames_count samples. A block uses either this or
        // data64, according to the sample size in use, and the other may be null.
        float** data32;
        double** data64;
        uint32_t channel_count;
        uint32_t latency;
        // Bit n set says channel n holds a single value for the whole block, so 3 marks both sides
        // of a stereo pair. It is a hint: the samples must still be filled in.
        uint64_t constant_mask;
    } clap_audio_buffer_t;

    enum
    {
        // What process returns. Error tells the host to discard the output; the rest tell it how
        // long the plug-in still needs calling once its input falls quiet.
        CLAP_PROCESS_ERROR = 0,
        CLAP_PROCESS_CONTINUE = 1,
        CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
        CLAP_PROCESS_TAIL = 3,
        CLAP_PROCESS_SLEEP = 4
    };
    // A fixed-width type rather than the enum, whose size a compiler may choose. The render mode,
    // log severity and descriptor flags below follow the same rule.
    typedef int32_t clap_process_status;

    typedef struct clap_process
    {
        // A running sample count for the stream, or -1 when the host has none, so it must not be
        // read as a song position.
        int64_t steady_time;
        uint32_t frames_count;
        const clap_event_transport_t* transport; // null: free running, no transport in this block
        // The const covers the buffer structs, not the samples behind data32. Input and output may
        // share memory when ports are paired in place, so read a sample before writing over it.
        const clap_audio_buffer_t* audio_inputs;
        clap_audio_buffer_t* audio_outputs;
        uint32_t audio_inputs_count;
        uint32_t audio_outputs_count;
        const clap_input_events_t* in_events;
        const clap_output_events_t* out_events;
    } clap_process_t;

    // ---- plug-in, factory, entry -----------------------------------------------------------------

    typedef struct clap_plugin_descriptor
    {
        clap_version_t clap_version;
        // The key that create_plugin takes, so it has to stay the same between releases for saved
        // projects to find the plug-in.
        const char* id;
        const char* name;
        const char* vendor;
        const char* url;
        const char* manual_url;
        const char* support_url;
        const char* version;
        const char* description;
        const char* const* features; // null terminated
    } clap_plugin_descriptor_t;

    typedef struct clap_plugin
    {
        const clap_plugin_descriptor_t* desc;
        // The plug-in's counterpart to host_data: each callback gets the clap_plugin and reaches
        // its own object through this pointer.
        void* plugin_data;
        // The calls nest: init, activate, start_processing, process, then stop_processing,
        // deactivate and destroy. A false from init still leaves destroy to be called.
        bool (*init) (const struct clap_plugin* plugin);    // [main-thread]
        void (*destroy) (const struct clap_plugin* plugin); // [main-thread]
        // Fixes the sample rate and the range of frames_count for the calls to process that
        // follow, so this is the place to allocate. A change of rate needs deactivate and a new
        // activate.
        bool (*activate) (const struct clap_plugin* plugin, double sample_rate, uint32_t min_frames,
                          uint32_t max_frames);                                                     // [main-thread]
        void (*deactivate) (const struct clap_plugin* plugin);                                      // [main-thread]
        bool (*start_processing) (const struct clap_plugin* plugin);                                // [audio-thread]
        void (*stop_processing) (const struct clap_plugin* plugin);                                 // [audio-thread]
        void (*reset) (const struct clap_plugin* plugin);                                           // [audio-thread]
        // Runs under real-time limits: it must not block or allocate. The pointers in the
        // clap_process are valid only during the call.
        clap_process_status (*process) (const struct clap_plugin* plugin, const clap_process_t* p); // [audio-thread]
        // Same lookup as on the host side, null for an unknown id. The tables returned must live
        // as long as the plug-in.
        const void* (*get_extension) (const struct clap_plugin* plugin, const char* id);            // [thread-safe]
        // The host's reply to request_callback, which is how work leaves the audio thread.
        void (*on_main_thread) (const struct clap_plugin* plugin);                                  // [main-thread]
    } clap_plugin_t;

#define CLAP_PLUGIN_FACTORY_ID "clap.plugin-factory"

    typedef struct clap_plugin_factory
    {
        uint32_t (*get_plugin_count) (const struct clap_plugin_factory* factory); // [thread-safe]
        // Indices run from 0 to one below get_plugin_count. The descriptor remains the plug-in's
        // property and must not be freed by the caller.
        const clap_plugin_descriptor_t* (*get_plugin_descriptor) (const struct clap_plugin_factory* factory,
                                                                  uint32_t index); // [thread-safe]
        // Builds the instance for a descriptor's id, or returns null when the id is unknown. The
        // caller then owns it and ends it through its destroy.
        const clap_plugin_t* (*create_plugin) (const struct clap_plugin_factory* factory, const clap_host_t* host,
                                               const char* plugin_id); // [thread-safe]
    } clap_plugin_factory_t;

    typedef struct clap_plugin_entry
    {
        // Twelve bytes, followed by four of padding so that the pointers start at 16. The same
        // happens in clap_host and clap_plugin_descriptor.
        clap_version_t clap_version;
        bool (*init) (const char* plugin_path); // may be called again before deinit
        void (*deinit) (void);
        // The step from module to factory, valid only between init and deinit. The result is cast
        // according to the id, and is null for an unknown one.
        const void* (*get_factory) (const char* factory_id); // [thread-safe]
    } clap_plugin_entry_t;

    // ---- streams ---------------------------------------------------------------------------------

    typedef struct clap_istream
    {
        void* ctx;
        // A positive result is the number of bytes delivered and may be less than asked for, so a
        // reader loops until it has enough or gets 0 or -1.
        int64_t (*read) (const struct clap_istream* stream, void* buffer, uint64_t size); // 0: end, -1: error
    } clap_istream_t;

    typedef struct clap_ostream
    {
        void* ctx;
        // May also take fewer bytes than offered. A writer moves on by the result and calls again
        // with the rest, or the saved state would be cut short.
        int64_t (*write) (const struct clap_ostream* stream, const void* buffer, uint64_t size); // -1: error
    } clap_ostream_t;

    // ---- plug-in extensions ----------------------------------------------------------------------

#define CLAP_EXT_AUDIO_PORTS "clap.audio-ports"
#define CLAP_PORT_MONO "mono"
#define CLAP_PORT_STEREO "stereo"

    enum
    {
        // Separate bits, joined with OR: a main port that also takes 64-bit audio has flags 1 + 2
        // = 3.
        CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
        CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
        CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
        CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3
    };

    typedef struct clap_audio_port_info
    {
        clap_id id;
        char name[CLAP_NAME_SIZE];
        uint32_t flags;
        uint32_t channel_count;
        // Compared as text with CLAP_PORT_MONO or CLAP_PORT_STEREO, not by address, since host and
        // plug-in each carry their own copy of the string.
        const char* port_type;
        // Id of the port in the other direction that may share this one's buffer, or
        // CLAP_INVALID_ID for none.
        clap_id in_place_pair;
    } clap_audio_port_info_t;

    typedef struct clap_plugin_audio_ports
    {
        uint32_t (*count) (const clap_plugin_t* plugin, bool is_input); // [main-thread]
        bool (*get) (const clap_plugin_t* plugin, uint32_t index, bool is_input,
                     clap_audio_port_info_t* info); // [main-thread]
    } clap_plugin_audio_ports_t;

#define CLAP_EXT_NOTE_PORTS "clap.note-ports"

    enum
    {
        // One bit for each way of sending notes, so a port can list several; 3 accepts both CLAP
        // note events and MIDI bytes.
        CLAP_NOTE_DIALECT_CLAP = 1 << 0,
        CLAP_NOTE_DIALECT_MIDI = 1 << 1,
        CLAP_NOTE_DIALECT_MIDI_MPE = 1 << 2,
        CLAP_NOTE_DIALECT_MIDI2 = 1 << 3
    };

    typedef struct clap_note_port_info
    {
        clap_id id;
        uint32_t supported_dialects;
        // Exactly one of the bits set in supported_dialects.
        uint32_t preferred_dialect;
        char name[CLAP_NAME_SIZE];
    } clap_note_port_info_t;

    typedef struct clap_plugin_note_ports
    {
        uint32_t (*count) (const clap_plugin_t* plugin, bool is_input); // [main-thread]
        bool (*get) (const clap_plugin_t* plugin, uint32_t index, bool is_input,
                     clap_note_port_info_t* info); // [main-thread]
    } clap_plugin_note_ports_t;

#define CLAP_EXT_STATE "clap.state"

    typedef struct clap_plugin_state
    {
        // Save and load move the state as bytes of the plug-in's own format. False reports
        // failure, including a stream that returned -1.
        bool (*save) (const clap_plugin_t* plugin, const clap_ostream_t* stream); // [main-thread]
        bool (*load) (const clap_plugin_t* plugin, const clap_istream_t* stream); // [main-thread]
    } clap_plugin_state_t;

#define CLAP_EXT_LATENCY "clap.latency"

    typedef struct clap_plugin_latency
    {
        // Delay in samples, which the host uses to line this plug-in up with other tracks.
        uint32_t (*get) (const clap_plugin_t* plugin); // [main-thread]
    } clap_plugin_latency_t;

#define CLAP_EXT_TAIL "clap.tail"

    typedef struct clap_plugin_tail
    {
        // Samples of sound still to come after the input ends. The audio thread may ask too, so
        // the answer must not need a lock.
        uint32_t (*get) (const clap_plugin_t* plugin); // [main-thread, audio-thread]
    } clap_plugin_tail_t;

#define CLAP_EXT_PARAMS "clap.params"

    typedef struct clap_param_info
    {
        // Names the parameter in events and in saved automation, unlike the index passed to
        // get_info, so it must not change when parameters are reordered.
        clap_id id;
        uint32_t flags;
        // A pointer of the plug-in's choosing that the host passes back with parameter events to
        // spare a lookup; it may be null.
        void* cookie;
        char name[CLAP_NAME_SIZE];
        char module[CLAP_PATH_SIZE];
        double min_value;
        double max_value;
        double default_value;
    } clap_param_info_t;

    typedef struct clap_plugin_params
    {
        uint32_t (*count) (const clap_plugin_t* plugin);                                               // [main-thread]
        bool (*get_info) (const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* info); // [main-thread]
        bool (*get_value) (const clap_plugin_t* plugin, clap_id param_id, double* out_value);          // [main-thread]
        // The capacity counts the terminating zero, so at most capacity - 1 characters of text
        // fit.
        bool (*value_to_text) (const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer,
                               uint32_t out_buffer_capacity); // [main-thread]
        bool (*text_to_value) (const clap_plugin_t* plugin, clap_id param_id, const char* text,
                               double* out_value); // [main-thread]
        // Carries parameter events when process is not running, so it must handle them just as
        // process does. The two are never called at the same time.
        void (*flush) (const clap_plugin_t* plugin, const clap_input_events_t* in,
                       const clap_output_events_t* out); // [active ? audio-thread : main-thread]
    } clap_plugin_params_t;

#define CLAP_EXT_RENDER "clap.render"

    enum
    {
        CLAP_RENDER_REALTIME = 0,
        CLAP_RENDER_OFFLINE = 1
    };
    typedef int32_t clap_plugin_render_mode;

    typedef struct clap_plugin_render
    {
        // True means the plug-in cannot run faster or slower than real time, as when it drives
        // hardware, so offline rendering is not possible.
        bool (*has_hard_realtime_requirement) (const clap_plugin_t* plugin);     // [main-thread]
        bool (*set) (const clap_plugin_t* plugin, clap_plugin_render_mode mode); // [main-thread]
    } clap_plugin_render_t;

#define CLAP_EXT_GUI "clap.gui"
#define CLAP_WINDOW_API_X11 "x11"

    typedef unsigned long clap_xwnd;

    typedef struct clap_window
    {
        const char* api;
        // Both members share the eight bytes at offset 8, and api tells which one to read: x11
        // holds a window id, not an address.
        union
        {
            clap_xwnd x11;
            void* ptr;
        };
    } clap_window_t;

    typedef struct clap_gui_resize_hints
    {
        bool can_resize_horizontally;
        bool can_resize_vertically;
        // Only when this is true do the width and height below count, and then as a ratio, not as
        // pixels.
        bool preserve_aspect_ratio;
        uint32_t aspect_ratio_width;
        uint32_t aspect_ratio_height;
    } clap_gui_resize_hints_t;

    typedef struct clap_plugin_gui
    {
        bool (*is_api_supported) (const clap_plugin_t* plugin, const char* api, bool is_floating);    // [main-thread]
        bool (*get_preferred_api) (const clap_plugin_t* plugin, const char** api, bool* is_floating); // [main-thread]
        // Comes before the calls that size, parent or show the window. For an embedded one,
        // set_parent follows and then show; destroy ends it and create may be called again.
        bool (*create) (const clap_plugin_t* plugin, const char* api, bool is_floating);              // [main-thread]
        void (*destroy) (const clap_plugin_t* plugin);                                                // [main-thread]
        bool (*set_scale) (const clap_plugin_t* plugin, double scale);                                // [main-thread]
        bool (*get_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);            // [main-thread]
        bool (*can_resize) (const clap_plugin_t* plugin);                                             // [main-thread]
        bool (*get_resize_hints) (const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);       // [main-thread]
        // Rewrites the wished size to the nearest one the plug-in can take and changes nothing
        // else; set_size then applies it.
        bool (*adjust_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);         // [main-thread]
        bool (*set_size) (const clap_plugin_t* plugin, uint32_t width, uint32_t height);              // [main-thread]
        bool (*set_parent) (const clap_plugin_t* plugin, const clap_window_t* window);                // [main-thread]
        bool (*set_transient) (const clap_plugin_t* plugin, const clap_window_t* window);             // [main-thread]
        void (*suggest_title) (const clap_plugin_t* plugin, const char* title);                       // [main-thread]
        bool (*show) (const clap_plugin_t* plugin);                                                   // [main-thread]
        bool (*hide) (const clap_plugin_t* plugin);                                                   // [main-thread]
    } clap_plugin_gui_t;

#define CLAP_EXT_TIMER_SUPPORT "clap.timer-support"

    typedef struct clap_plugin_timer_support
    {
        void (*on_timer) (const clap_plugin_t* plugin, clap_id timer_id); // [main-thread]
    } clap_plugin_timer_support_t;

    typedef struct clap_host_timer_support
    {
        // On success the host writes the new id through timer_id. The plug-in keeps it, to tell
        // its timers apart in on_timer and to unregister them later.
        bool (*register_timer) (const clap_host_t* host, uint32_t period_ms, clap_id* timer_id); // [main-thread]
        bool (*unregister_timer) (const clap_host_t* host, clap_id timer_id);                    // [main-thread]
    } clap_host_timer_support_t;

#define CLAP_EXT_POSIX_FD_SUPPORT "clap.posix-fd-support"

    enum
    {
        // Bits serving both as the events asked for in register_fd and as those reported to on_fd,
        // where several may be set at once.
        CLAP_POSIX_FD_READ = 1 << 0,
        CLAP_POSIX_FD_WRITE = 1 << 1,
        CLAP_POSIX_FD_ERROR = 1 << 2
    };
    typedef uint32_t clap_posix_fd_flags_t;

    typedef struct clap_plugin_posix_fd_support
    {
        void (*on_fd) (const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags); // [main-thread]
    } clap_plugin_posix_fd_support_t;

    typedef struct clap_host_posix_fd_support
    {
        // Lets the host's event loop watch the descriptor. It remains the plug-in's, which should
        // unregister it before closing it.
        bool (*register_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags); // [main-thread]
        bool (*modify_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);   // [main-thread]
        bool (*unregister_fd) (const clap_host_t* host, int fd);                            // [main-thread]
    } clap_host_posix_fd_support_t;

    // ---- host extensions -------------------------------------------------------------------------

#define CLAP_EXT_THREAD_CHECK "clap.thread-check"

    typedef struct clap_host_thread_check
    {
        // Asks which role the calling thread has now, so the checks in brackets beside these
        // functions can be asserted at run time.
        bool (*is_main_thread) (const clap_host_t* host);  // [thread-safe]
        bool (*is_audio_thread) (const clap_host_t* host); // [thread-safe]
    } clap_host_thread_check_t;

#define CLAP_EXT_LOG "clap.log"

    enum
    {
        CLAP_LOG_DEBUG = 0,
        CLAP_LOG_INFO = 1,
        CLAP_LOG_WARNING = 2,
        CLAP_LOG_ERROR = 3,
        CLAP_LOG_FATAL = 4,
        // The last two report a broken rule of the interface, by the host or by the plug-in,
        // rather than how serious a message is.
        CLAP_LOG_HOST_MISBEHAVING = 5,
        CLAP_LOG_PLUGIN_MISBEHAVING = 6
    };
    typedef int32_t clap_log_severity;

    typedef struct clap_host_log
    {
        // Callable from the audio thread as well, so a host must be able to take a message there
        // without blocking.
        void (*log) (const clap_host_t* host, clap_log_severity severity, const char* msg); // [thread-safe]
    } clap_host_log_t;

#ifdef __cplusplus
}
#endif

// ---- layout checks: the ABI fixes these on x86-64 Linux --------------------------------------

#if defined(__cplusplus) && defined(__x86_64__) && defined(__linux__)

#define GRTH_CLAP_CHECK_LAYOUT(type, member, offset)                                                                   \
    static_assert (offsetof (type, member) == (offset), #type "::" #member " moved")
// A size check notices an added or widened member, an offset check two members swapped at the same
// total size, so both are needed. First members have no check, as they sit at offset 0 by language
// rule.
#define GRTH_CLAP_CHECK_SIZE(type, bytes) static_assert (sizeof (type) == (bytes), #type " changed size")

GRTH_CLAP_CHECK_SIZE (clap_version_t, 12);
GRTH_CLAP_CHECK_LAYOUT (clap_version_t, minor, 4);
GRTH_CLAP_CHECK_LAYOUT (clap_version_t, revision, 8);

// The version ends at 12, the pointers begin at 16, and nine of them of 8 bytes give 16 + 72 = 88.
GRTH_CLAP_CHECK_SIZE (clap_host_t, 88);
GRTH_CLAP_CHECK_LAYOUT (clap_host_t, host_data, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_host_t, name, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_host_t, vendor, 32);
GRTH_CLAP_CHECK_LAYOUT (clap_host_t, url, 40);
GRTH_CLAP_CHECK_LAYOUT (clap_host_t, version, 48);
GRTH_CLAP_CHECK_LAYOUT (clap_host_t, get_extension, 56);
GRTH_CLAP_CHECK_LAYOUT (clap_host_t, request_restart, 64);
GRTH_CLAP_CHECK_LAYOUT (clap_host_t, request_process, 72);
GRTH_CLAP_CHECK_LAYOUT (clap_host_t, request_callback, 80);

// Sixteen bytes without padding: 4 + 4 + 2 + 2 + 4. The events below therefore have their first
// own member at 16.
GRTH_CLAP_CHECK_SIZE (clap_event_header_t, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_event_header_t, time, 4);
GRTH_CLAP_CHECK_LAYOUT (clap_event_header_t, space_id, 8);
GRTH_CLAP_CHECK_LAYOUT (clap_event_header_t, type, 10);
GRTH_CLAP_CHECK_LAYOUT (clap_event_header_t, flags, 12);

GRTH_CLAP_CHECK_SIZE (clap_event_note_t, 40);
GRTH_CLAP_CHECK_LAYOUT (clap_event_note_t, note_id, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_event_note_t, port_index, 20);
GRTH_CLAP_CHECK_LAYOUT (clap_event_note_t, channel, 22);
GRTH_CLAP_CHECK_LAYOUT (clap_event_note_t, key, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_event_note_t, velocity, 32);

// The flags end at 20, so four bytes of padding precede the first 64-bit position at 24. The last
// three members fill 96 to 104 exactly.
GRTH_CLAP_CHECK_SIZE (clap_event_transport_t, 104);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, flags, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, song_pos_beats, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, song_pos_seconds, 32);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, tempo, 40);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, tempo_inc, 48);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, loop_start_beats, 56);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, loop_end_beats, 64);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, loop_start_seconds, 72);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, loop_end_seconds, 80);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, bar_start, 88);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, bar_number, 96);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, tsig_num, 100);
GRTH_CLAP_CHECK_LAYOUT (clap_event_transport_t, tsig_denom, 102);

// The data ends at 21 and the struct is rounded up to 24, as its widest members need 4-byte
// alignment.
GRTH_CLAP_CHECK_SIZE (clap_event_midi_t, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_event_midi_t, port_index, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_event_midi_t, data, 18);

GRTH_CLAP_CHECK_SIZE (clap_input_events_t, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_input_events_t, size, 8);
GRTH_CLAP_CHECK_LAYOUT (clap_input_events_t, get, 16);
GRTH_CLAP_CHECK_SIZE (clap_output_events_t, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_output_events_t, try_push, 8);

GRTH_CLAP_CHECK_SIZE (clap_audio_buffer_t, 32);
GRTH_CLAP_CHECK_LAYOUT (clap_audio_buffer_t, data64, 8);
GRTH_CLAP_CHECK_LAYOUT (clap_audio_buffer_t, channel_count, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_audio_buffer_t, latency, 20);
GRTH_CLAP_CHECK_LAYOUT (clap_audio_buffer_t, constant_mask, 24);

// Four bytes of padding after frames_count put transport at 16; the two counts share the eight
// bytes from 40 to 48.
GRTH_CLAP_CHECK_SIZE (clap_process_t, 64);
GRTH_CLAP_CHECK_LAYOUT (clap_process_t, frames_count, 8);
GRTH_CLAP_CHECK_LAYOUT (clap_process_t, transport, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_process_t, audio_inputs, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_process_t, audio_outputs, 32);
GRTH_CLAP_CHECK_LAYOUT (clap_process_t, audio_inputs_count, 40);
GRTH_CLAP_CHECK_LAYOUT (clap_process_t, audio_outputs_count, 44);
GRTH_CLAP_CHECK_LAYOUT (clap_process_t, in_events, 48);
GRTH_CLAP_CHECK_LAYOUT (clap_process_t, out_events, 56);

GRTH_CLAP_CHECK_SIZE (clap_plugin_descriptor_t, 88);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_descriptor_t, id, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_descriptor_t, name, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_descriptor_t, vendor, 32);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_descriptor_t, url, 40);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_descriptor_t, manual_url, 48);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_descriptor_t, support_url, 56);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_descriptor_t, version, 64);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_descriptor_t, description, 72);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_descriptor_t, features, 80);

// Twelve pointers and nothing else, so each offset is the member's place times 8: process is tenth
// and sits at 9 * 8 = 72.
GRTH_CLAP_CHECK_SIZE (clap_plugin_t, 96);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_t, plugin_data, 8);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_t, init, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_t, destroy, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_t, activate, 32);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_t, deactivate, 40);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_t, start_processing, 48);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_t, stop_processing, 56);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_t, reset, 64);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_t, process, 72);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_t, get_extension, 80);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_t, on_main_thread, 88);

GRTH_CLAP_CHECK_SIZE (clap_plugin_factory_t, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_factory_t, get_plugin_descriptor, 8);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_factory_t, create_plugin, 16);

GRTH_CLAP_CHECK_SIZE (clap_plugin_entry_t, 40);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_entry_t, init, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_entry_t, deinit, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_entry_t, get_factory, 32);

GRTH_CLAP_CHECK_SIZE (clap_istream_t, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_istream_t, read, 8);
GRTH_CLAP_CHECK_SIZE (clap_ostream_t, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_ostream_t, write, 8);

// The name runs from 4 to 260. Padding after channel_count brings the pointer to 272, and the end
// at 284 is rounded up to 288.
GRTH_CLAP_CHECK_SIZE (clap_audio_port_info_t, 288);
GRTH_CLAP_CHECK_LAYOUT (clap_audio_port_info_t, name, 4);
GRTH_CLAP_CHECK_LAYOUT (clap_audio_port_info_t, flags, 260);
GRTH_CLAP_CHECK_LAYOUT (clap_audio_port_info_t, channel_count, 264);
GRTH_CLAP_CHECK_LAYOUT (clap_audio_port_info_t, port_type, 272);
GRTH_CLAP_CHECK_LAYOUT (clap_audio_port_info_t, in_place_pair, 280);
GRTH_CLAP_CHECK_SIZE (clap_plugin_audio_ports_t, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_audio_ports_t, get, 8);

// No pointers here, so 4-byte alignment is enough: 12 bytes of numbers and 256 of name make 268
// with no padding.
GRTH_CLAP_CHECK_SIZE (clap_note_port_info_t, 268);
GRTH_CLAP_CHECK_LAYOUT (clap_note_port_info_t, supported_dialects, 4);
GRTH_CLAP_CHECK_LAYOUT (clap_note_port_info_t, preferred_dialect, 8);
GRTH_CLAP_CHECK_LAYOUT (clap_note_port_info_t, name, 12);
GRTH_CLAP_CHECK_SIZE (clap_plugin_note_ports_t, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_note_ports_t, get, 8);

GRTH_CLAP_CHECK_SIZE (clap_plugin_state_t, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_state_t, load, 8);
GRTH_CLAP_CHECK_SIZE (clap_plugin_latency_t, 8);
GRTH_CLAP_CHECK_SIZE (clap_plugin_tail_t, 8);

// The two arrays dominate: name takes 16 to 272 and module 272 to 1296, and three doubles end the
// struct at 1320.
GRTH_CLAP_CHECK_SIZE (clap_param_info_t, 1320);
GRTH_CLAP_CHECK_LAYOUT (clap_param_info_t, flags, 4);
GRTH_CLAP_CHECK_LAYOUT (clap_param_info_t, cookie, 8);
GRTH_CLAP_CHECK_LAYOUT (clap_param_info_t, name, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_param_info_t, module, 272);
GRTH_CLAP_CHECK_LAYOUT (clap_param_info_t, min_value, 1296);
GRTH_CLAP_CHECK_LAYOUT (clap_param_info_t, max_value, 1304);
GRTH_CLAP_CHECK_LAYOUT (clap_param_info_t, default_value, 1312);
GRTH_CLAP_CHECK_SIZE (clap_plugin_params_t, 48);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_params_t, get_info, 8);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_params_t, get_value, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_params_t, value_to_text, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_params_t, text_to_value, 32);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_params_t, flush, 40);

GRTH_CLAP_CHECK_SIZE (clap_plugin_render_t, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_render_t, set, 8);

GRTH_CLAP_CHECK_SIZE (clap_window_t, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_window_t, x11, 8);
// Three one-byte bools and a byte of padding come before the two 32-bit numbers at 4 and 8.
GRTH_CLAP_CHECK_SIZE (clap_gui_resize_hints_t, 12);
GRTH_CLAP_CHECK_LAYOUT (clap_gui_resize_hints_t, can_resize_vertically, 1);
GRTH_CLAP_CHECK_LAYOUT (clap_gui_resize_hints_t, preserve_aspect_ratio, 2);
GRTH_CLAP_CHECK_LAYOUT (clap_gui_resize_hints_t, aspect_ratio_width, 4);
GRTH_CLAP_CHECK_LAYOUT (clap_gui_resize_hints_t, aspect_ratio_height, 8);
// Fifteen function pointers of 8 bytes. A new one placed anywhere would change this size, and
// anywhere but last it would also shift those after it.
GRTH_CLAP_CHECK_SIZE (clap_plugin_gui_t, 120);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, get_preferred_api, 8);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, create, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, destroy, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, set_scale, 32);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, get_size, 40);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, can_resize, 48);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, get_resize_hints, 56);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, adjust_size, 64);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, set_size, 72);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, set_parent, 80);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, set_transient, 88);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, suggest_title, 96);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, show, 104);
GRTH_CLAP_CHECK_LAYOUT (clap_plugin_gui_t, hide, 112);

// A table with a single function has only offset 0, so its size is all there is to check.
GRTH_CLAP_CHECK_SIZE (clap_plugin_timer_support_t, 8);
GRTH_CLAP_CHECK_SIZE (clap_host_timer_support_t, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_host_timer_support_t, unregister_timer, 8);

GRTH_CLAP_CHECK_SIZE (clap_plugin_posix_fd_support_t, 8);
GRTH_CLAP_CHECK_SIZE (clap_host_posix_fd_support_t, 24);
GRTH_CLAP_CHECK_LAYOUT (clap_host_posix_fd_support_t, modify_fd, 8);
GRTH_CLAP_CHECK_LAYOUT (clap_host_posix_fd_support_t, unregister_fd, 16);

GRTH_CLAP_CHECK_SIZE (clap_host_thread_check_t, 16);
GRTH_CLAP_CHECK_LAYOUT (clap_host_thread_check_t, is_audio_thread, 8);
GRTH_CLAP_CHECK_SIZE (clap_host_log_t, 8);

#undef GRTH_CLAP_CHECK_LAYOUT
#undef GRTH_CLAP_CHECK_SIZE

#endif
