#pragma once

#include "ClapAbi.h"

#include <juce_core/juce_core.h>

// The host's optional services, queried once in init. Every use checks the table and each
// function pointer, so a host that offers part of an extension still gets a working plug-in.
struct ClapHostServices
{
    const clap_host_t* host = nullptr;
    const clap_host_log_t* log = nullptr;
    const clap_host_thread_check_t* threadCheck = nullptr;
    const clap_host_timer_support_t* timerSupport = nullptr;
    const clap_host_posix_fd_support_t* posixFdSupport = nullptr;

    template <typename Extension> const Extension* query (const char* id) const
    {
        if (host->get_extension == nullptr)
            return nullptr;
        return static_cast<const Extension*> (host->get_extension (host, id));
    }

    void queryAll()
    {
        log = query<clap_host_log_t> (CLAP_EXT_LOG);
        threadCheck = query<clap_host_thread_check_t> (CLAP_EXT_THREAD_CHECK);
        timerSupport = query<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        posixFdSupport = query<clap_host_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
    }

    bool canUseTimerSupport() const
    {
        return timerSupport != nullptr && timerSupport->register_timer != nullptr &&
               timerSupport->unregister_timer != nullptr;
    }

    bool canUsePosixFdSupport() const
    {
        return posixFdSupport != nullptr && posixFdSupport->register_fd != nullptr &&
               posixFdSupport->unregister_fd != nullptr;
    }

    void logMisbehaviour (const char* message) const
    {
        if (log != nullptr && log->log != nullptr)
            log->log (host, CLAP_LOG_HOST_MISBEHAVING, message);
    }

    // Debug builds only: a call tagged [main-thread] or [audio-thread] that arrives elsewhere is
    // reported to the host, when the host can tell.
    void ensureMainThread ([[maybe_unused]] const char* call) const
    {
#if JUCE_DEBUG
        if (threadCheck != nullptr && threadCheck->is_main_thread != nullptr && !threadCheck->is_main_thread (host))
            logMisbehaviour ((juce::String (call) + " called off the main thread").toRawUTF8());
#endif
    }

    void ensureAudioThread ([[maybe_unused]] const char* call) const
    {
#if JUCE_DEBUG
        if (threadCheck != nullptr && threadCheck->is_audio_thread != nullptr && !threadCheck->is_audio_thread (host))
            logMisbehaviour ((juce::String (call) + " called off the audio thread").toRawUTF8());
#endif
    }
};
