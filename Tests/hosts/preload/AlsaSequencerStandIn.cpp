// Preloaded into qtractor by the readings check only, on machines whose kernel has no sound
// support: qtractor will not start its engines without an ALSA sequencer, although it hands MIDI
// to a track's plug-ins itself. Every call that takes a sequencer handle is answered here: the
// sequencer has no other clients or ports, nothing ever arrives, and whatever qtractor sends is
// dropped. The info structures stay with the real libasound, which only fills memory.
#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

struct _snd_seq
{
    int clientId = 0;
    int neverReadable[2] = { -1, -1 };
    std::atomic<int> nextPort { 0 };
    std::atomic<int> nextQueue { 0 };
};

namespace
{
std::atomic<int> nextClientId { 128 };
} // namespace

extern "C"
{
    int snd_seq_open (snd_seq_t** handle, const char*, int, int)
    {
        auto* seq = new _snd_seq();
        // qtractor's input thread reads an event whenever its descriptor polls readable: this one never does.
        if (pipe2 (seq->neverReadable, O_CLOEXEC) != 0)
        {
            delete seq;
            return -errno;
        }
        seq->clientId = nextClientId++;
        *handle = seq;
        return 0;
    }

    int snd_seq_close (snd_seq_t* seq)
    {
        close (seq->neverReadable[0]);
        close (seq->neverReadable[1]);
        delete seq;
        return 0;
    }

    int snd_seq_client_id (snd_seq_t* seq)
    {
        return seq->clientId;
    }
    int snd_seq_set_client_name (snd_seq_t*, const char*)
    {
        return 0;
    }

    int snd_seq_poll_descriptors_count (snd_seq_t*, short)
    {
        return 1;
    }

    int snd_seq_poll_descriptors (snd_seq_t* seq, struct pollfd* fds, unsigned int space, short events)
    {
        if (space < 1)
            return 0;
        fds[0].fd = seq->neverReadable[0];
        fds[0].events = events;
        fds[0].revents = 0;
        return 1;
    }

    int snd_seq_event_input (snd_seq_t*, snd_seq_event_t** event)
    {
        *event = nullptr;
        return -EAGAIN;
    }

    int snd_seq_event_input_pending (snd_seq_t*, int)
    {
        return 0;
    }
    int snd_seq_event_output (snd_seq_t*, snd_seq_event_t*)
    {
        return 0;
    }
    int snd_seq_event_output_direct (snd_seq_t*, snd_seq_event_t*)
    {
        return 0;
    }
    int snd_seq_drain_output (snd_seq_t*)
    {
        return 0;
    }
    int snd_seq_drop_input (snd_seq_t*)
    {
        return 0;
    }
    int snd_seq_drop_output (snd_seq_t*)
    {
        return 0;
    }
    int snd_seq_remove_events (snd_seq_t*, snd_seq_remove_events_t*)
    {
        return 0;
    }

    int snd_seq_create_simple_port (snd_seq_t* seq, const char*, unsigned int, unsigned int)
    {
        return seq->nextPort++;
    }
    int snd_seq_delete_simple_port (snd_seq_t*, int)
    {
        return 0;
    }
    int snd_seq_get_port_info (snd_seq_t*, int, snd_seq_port_info_t*)
    {
        return 0;
    }
    int snd_seq_set_port_info (snd_seq_t*, int, snd_seq_port_info_t*)
    {
        return 0;
    }
    int snd_seq_get_any_client_info (snd_seq_t*, int, snd_seq_client_info_t*)
    {
        return -ENOENT;
    }
    int snd_seq_get_any_port_info (snd_seq_t*, int, int, snd_seq_port_info_t*)
    {
        return -ENOENT;
    }
    int snd_seq_query_next_client (snd_seq_t*, snd_seq_client_info_t*)
    {
        return -ENOENT;
    }
    int snd_seq_query_next_port (snd_seq_t*, snd_seq_port_info_t*)
    {
        return -ENOENT;
    }
    int snd_seq_query_port_subscribers (snd_seq_t*, snd_seq_query_subscribe_t*)
    {
        return -ENOENT;
    }
    int snd_seq_subscribe_port (snd_seq_t*, snd_seq_port_subscribe_t*)
    {
        return 0;
    }
    int snd_seq_unsubscribe_port (snd_seq_t*, snd_seq_port_subscribe_t*)
    {
        return 0;
    }

    int snd_seq_alloc_queue (snd_seq_t* seq)
    {
        return seq->nextQueue++;
    }
    int snd_seq_free_queue (snd_seq_t*, int)
    {
        return 0;
    }
    int snd_seq_control_queue (snd_seq_t*, int, int, int, snd_seq_event_t*)
    {
        return 0;
    }
    int snd_seq_get_queue_status (snd_seq_t*, int, snd_seq_queue_status_t*)
    {
        return 0;
    }
    int snd_seq_get_queue_tempo (snd_seq_t*, int, snd_seq_queue_tempo_t*)
    {
        return 0;
    }
    int snd_seq_set_queue_tempo (snd_seq_t*, int, snd_seq_queue_tempo_t*)
    {
        return 0;
    }
    int snd_seq_set_queue_timer (snd_seq_t*, int, snd_seq_queue_timer_t*)
    {
        return 0;
    }
}
