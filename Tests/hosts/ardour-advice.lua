-- The README's workflow for the recording latency, followed in Ardour, run by ardour7-lua with the
-- Dummy backend's "Loopback" device (what reaches system:playback_3 comes back on system:capture_3).
-- A "Late click" track plays a click LATE_SAMPLES after every beat into the loop: a converter
-- latency the interface does not report. Two "Take" tracks record what comes back, each with
-- Gridtruth on its input (one VST3, one LV2), monitoring the input while they record.
-- One phase per process (a plug-in inserted into a session that already played can crash Ardour):
--   PHASE=make    makes the session.
--   PHASE=record  records a take; the instances hear the monitored input (the live reading).
--   PHASE=play    plays the takes back through fresh instances (the reading to follow).
-- The hardware input latency is what the driver preloads (GRIDTRUTH_ARDOUR_INPUT_LATENCY).
-- Prints "ok ..." or "FAILED ..." per check, "advice FORMAT: TEXT" and "advice in samples: N" after
-- playing, "the loop fed back" when Ardour fed a track's own signal into the loop (the driver then
-- starts again in a new session), and ends with "checks: N, M failed".
-- Environment: SESSION_DIR, PHASE, PASS (1 or 2), RATE, BPM, PERIOD, LATE_SAMPLES, VST3_ID, LV2_URI,
-- GRIDTRUTH_READING_PROBE, GRIDTRUTH_ARDOUR_INPUT_LATENCY (samples, as preloaded).

local sessionDir = assert (os.getenv ("SESSION_DIR"), "SESSION_DIR is not set")
local phase = assert (os.getenv ("PHASE"), "PHASE is not set")
local pass = tonumber (os.getenv ("PASS") or "1")
local rate = assert (tonumber (os.getenv ("RATE")), "RATE is not set")
local bpm = assert (tonumber (os.getenv ("BPM")), "BPM is not set")
local period = assert (tonumber (os.getenv ("PERIOD")), "PERIOD is not set")
local lateSamples = assert (tonumber (os.getenv ("LATE_SAMPLES")), "LATE_SAMPLES is not set")
local vst3Id = assert (os.getenv ("VST3_ID"), "VST3_ID is not set")
local lv2Uri = assert (os.getenv ("LV2_URI"), "LV2_URI is not set")
local probePath = assert (os.getenv ("GRIDTRUTH_READING_PROBE"), "GRIDTRUTH_READING_PROBE is not set")
local inputLatency = tonumber (os.getenv ("GRIDTRUTH_ARDOUR_INPUT_LATENCY") or "0") or 0
local Host = dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "ardour-host.lua")

local kSessionName = "Advice"
local kTicksPerQuarter = 1920
local kLocateQuarter = 4 -- bar 2
local kRegionQuarter = 8 -- bar 3
local kRegionBeats = 16
local kToleranceMs = 0.2
local kClickThreshold = 0.1
local kLoopPort = 3

local samplesPerBeat = 60 * rate / bpm
assert (samplesPerBeat == math.floor (samplesPerBeat), "choose a tempo with whole samples per beat")
local regionStart = kRegionQuarter * samplesPerBeat
local regionSamples = (kRegionBeats + 1) * samplesPerBeat
local beats = {}
for beat = kRegionQuarter, kRegionQuarter + kRegionBeats - 1 do
    beats[#beats + 1] = beat * samplesPerBeat
end

local failures = 0
local checks = 0

local function check (label, passed, what)
    checks = checks + 1
    if passed then
        print ("ok " .. label .. ": " .. what)
    else
        failures = failures + 1
        print ("FAILED " .. label .. ": " .. what)
    end
end

local function finish ()
    print (string.format ("checks: %d, %d failed", checks, failures))
    close_session ()
    quit ()
end

local takes = {
    { name = "Take VST3", format = "VST3", type = ARDOUR.PluginType.VST3, id = vst3Id },
    { name = "Take LV2", format = "LV2", type = ARDOUR.PluginType.LV2, id = lv2Uri },
}
local kLateClickName = "Late click"

-- ---- The engine: the loop device, its period, and an instance name so that system ports stay the
-- backend's (with an empty one Ardour owns them all and every hardware latency reads as missing).

local backend = AudioEngine:set_backend ("None (Dummy)", "ardour", "")
assert (not backend:isnil (), "no Dummy backend")
assert (backend:set_device_name ("Loopback") == 0, "the Dummy backend has no Loopback device")
assert (AudioEngine:set_buffer_size (period) == 0, "could not set the period to " .. period)

local function connectOnly (port, to)
    port:disconnect_all ()
    assert (port:connect (to) == 0, "could not connect " .. port:name () .. " to " .. to)
end

-- ---- PHASE=make: the tracks, and the late clicks written into the bounced silent region.

local function makeSession ()
    assert (create_session (sessionDir, kSessionName, rate), "could not create the session")
    local tempoMap = Temporal.TempoMap.fetch_writable ()
    tempoMap:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
    Temporal.TempoMap.update (tempoMap)
    local map = Temporal.TempoMap.read ()
    assert (map:sample_at (Temporal.timepos_t.from_ticks (kRegionQuarter * kTicksPerQuarter)) == regionStart,
            "Ardour's grid is not the one this check expects")

    -- The late click goes out to the loop only; the master stays on playback 1/2.
    local lateClick = Host.newAudioTrack (kLateClickName, 1, 1)
    connectOnly (lateClick:output ():audio (0), "system:playback_" .. kLoopPort)
    local region = lateClick:bounce_range (0, regionSamples, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (),
                                           false, kLateClickName)
    assert (not region:isnil (), "could not make the click region")
    lateClick:playlist ():add_region (region, Temporal.timepos_t (regionStart), 1, false)
    local clickFiles = {}
    for channel = 0, region:to_audioregion ():n_channels () - 1 do
        clickFiles[#clickFiles + 1] = region:to_audioregion ():source (channel):to_filesource ():path ()
    end

    for _, take in ipairs (takes) do
        local track = Host.newAudioTrack (take.name, 2, 2)
        connectOnly (track:input ():audio (0), "system:capture_" .. kLoopPort)
        connectOnly (track:input ():audio (1), "system:capture_" .. kLoopPort)
    end

    assert (Session:save_state ("", false, false, false, false, false) == 0, "could not save the session")
    close_session ()

    local clickStarts = {}
    for _, beat in ipairs (beats) do
        clickStarts[#clickStarts + 1] = beat + lateSamples - regionStart
    end
    for _, path in ipairs (clickFiles) do
        Host.writeClicks (path, clickStarts)
    end
    print (string.format ("made %s: %d clicks, each %d samples after its beat", sessionDir, #beats, lateSamples))
    quit ()
end

if phase == "make" then
    makeSession ()
    return
end

-- ---- Playing and reading, as in the readings check.

assert (load_session (sessionDir, kSessionName), "could not load the session")
assert (Session:nominal_sample_rate () == rate, "the session does not run at " .. rate .. " Hz")

local noGroup = PBD.GroupControlDisposition.NoGroup
local field = Host.field

local function playFromBar2ThroughTheRegion ()
    local from = kLocateQuarter * samplesPerBeat
    local to = regionStart + regionSamples + rate / 10
    Host.locateTo (from)
    Session:request_roll (Host.transportRequest)
    Host.waitUntil (function () return Session:transport_sample () > to end, math.ceil ((to - from) / rate) + 20,
                    "the end of the take")
    Host.stopTransport ()
end

-- Each instance, removed from its track, writes its reading: the line that names its format.
local function removePlugInsAndRead ()
    os.remove (probePath)
    for _, take in ipairs (takes) do
        Host.routeNamed (take.name):remove_processor (take.processor, nil, true)
        take.processor = nil
        collectgarbage ()
        collectgarbage ()
    end
    local file = assert (io.open (probePath, "r"), "no instance wrote its reading")
    for line in file:lines () do
        for _, take in ipairs (takes) do
            if field (line, "format") == take.format then
                take.reading = line
            end
        end
    end
    file:close ()
    for _, take in ipairs (takes) do
        assert (take.reading ~= nil, take.format .. " wrote no reading")
    end
end

local function checkReading (label, take, expectedMs)
    local line = take.reading
    local mean, count, hits = field (line, "meanOffsetMs"), field (line, "measurementCount"), field (line, "hitsDetected")
    local what = string.format ("mean %.3f ms (expected %.3f), spread %.3f ms, %d stored of %d hits (expected %d)",
                                mean or 0 / 0, expectedMs, field (line, "spreadMs") or 0 / 0, count or -1, hits or -1,
                                #beats)
    check (label .. " " .. take.format, mean ~= nil and math.abs (mean - expectedMs) <= kToleranceMs and count == #beats
               and hits == #beats and field (line, "sampleRate") == rate, what)
end

local function samplesToMs (samples)
    return samples * 1000 / rate
end

local lateClick = Host.routeNamed (kLateClickName)
for _, take in ipairs (takes) do
    take.track = Host.routeNamed (take.name):to_track ()
end

-- The take as recorded: where it lies, and whether it holds one click a beat. Ardour now and then
-- feeds a track's own signal back into the loop: clicks a round trip apart, more than one a beat.
local function clicksIn (region)
    local readable = region:to_audioregion ():to_readable ()
    local length = readable:readable_length ()
    local memory = ARDOUR.DSP.DspShm (8192)
    local clicks = {}
    local lastLoud = -math.huge
    local position = 0
    repeat
        local count = readable:read (memory:to_float (0), position, 8192, 0)
        local data = memory:to_float (0):array ()
        for i = 1, count do
            if math.abs (data[i]) >= kClickThreshold then
                local at = position + i - 1
                if at - lastLoud > rate / 200 then
                    clicks[#clicks + 1] = at
                end
                lastLoud = at
            end
        end
        position = position + count
    until count < 8192 or position >= length
    return clicks
end

local function recordTake ()
    for _, take in ipairs (takes) do
        for region in take.track:playlist ():region_list ():iter () do
            take.track:playlist ():remove_region (region)
        end
        take.track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, noGroup)
        take.track:rec_enable_control ():set_value (1, noGroup)
    end
    lateClick:mute_control ():set_value (0, noGroup)

    -- Right after a load with a hardware latency set, Ardour's figures can leave out its port
    -- resampler's 32 samples until the next change of connections, when it recomputes them.
    for _, take in ipairs (takes) do
        connectOnly (take.track:input ():audio (0), "system:capture_" .. kLoopPort)
    end
    sleep (1)
    local roundTrip = Session:io_latency ()
    print (string.format ("pass %d: hardware input latency %d samples; Ardour reports a round trip of %d samples "
                              .. "(%.3f ms)", pass, inputLatency, roundTrip, samplesToMs (roundTrip)))

    Host.insertPlugIns (takes)
    Session:maybe_enable_record (false)
    playFromBar2ThroughTheRegion ()
    Session:disable_record (false, false)
    for _, take in ipairs (takes) do
        take.track:rec_enable_control ():set_value (0, noGroup)
        Host.waitUntil (function () return take.track:playlist ():region_list ():size () > 0 end, 20,
                   "the take on " .. take.name)
    end
    removePlugInsAndRead ()

    for _, take in ipairs (takes) do
        local region = nil
        for each in take.track:playlist ():region_list ():iter () do
            region = each
        end
        local start = region:position ():samples ()
        local clicks = clicksIn (region)
        if #clicks > #beats then
            print (string.format ("the loop fed back: %d clicks on %s for %d beats", #clicks, take.name, #beats))
            finish ()
            return
        end
        local sum = 0
        for i, at in ipairs (clicks) do
            sum = sum + (start + at) - beats[math.min (i, #beats)]
        end
        print (string.format ("pass %d: the take on %s lies %.1f samples after the beats on average (%d clicks)",
                              pass, take.name, #clicks > 0 and sum / #clicks or 0 / 0, #clicks))
    end

    -- The live reading holds the whole round trip plus what the interface does not report, and no
    -- latency setting moves it: the setting moves only where recordings land.
    local trueRoundTrip = roundTrip - inputLatency
    for _, take in ipairs (takes) do
        checkReading (string.format ("pass %d: the live reading (monitored input) is the round trip of %d samples "
                                         .. "plus the late %d", pass, trueRoundTrip, lateSamples),
                      take, samplesToMs (trueRoundTrip + lateSamples))
    end
    assert (Session:save_state ("", false, false, false, false, false) == 0, "could not save the session")
    finish ()
end

-- The number the advice names, in samples at the session's rate, as the README says to convert it.
local function adviceInSamples (advice)
    local ms = tonumber (advice:match ("^Set your DAW recording latency to%s+([-+]?[0-9.]+) ms$") or "")
    if ms == nil then
        return nil
    end
    return math.floor (ms * rate / 1000 + 0.5)
end

local function playTake ()
    lateClick:mute_control ():set_value (1, noGroup)
    for _, take in ipairs (takes) do
        take.track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorDisk, noGroup)
    end
    Host.insertPlugIns (takes)
    playFromBar2ThroughTheRegion ()
    removePlugInsAndRead ()

    local expectedSamples = lateSamples - inputLatency
    for _, take in ipairs (takes) do
        checkReading (string.format ("pass %d: the take played back reads the %d samples left to correct", pass,
                                     expectedSamples), take, samplesToMs (expectedSamples))
        print (string.format ("advice %s: %s", take.format, tostring (field (take.reading, "advice"))))
    end

    local vst3Advice, lv2Advice = field (takes[1].reading, "advice"), field (takes[2].reading, "advice")
    check (string.format ("pass %d: both formats advise the same", pass), vst3Advice == lv2Advice,
           tostring (vst3Advice) .. " and " .. tostring (lv2Advice))
    if pass == 1 then
        local samples = adviceInSamples (vst3Advice or "")
        check ("pass 1: the advice is the late samples", samples ~= nil
                   and math.abs (samplesToMs (samples - lateSamples)) <= kToleranceMs,
               string.format ("%s samples for %d", tostring (samples), lateSamples))
        if samples ~= nil then
            print ("advice in samples: " .. samples)
        end
    end
    finish ()
end

if phase == "record" then
    recordTake ()
elseif phase == "play" then
    playTake ()
else
    error ("PHASE must be make, record or play, not " .. phase)
end
