-- What Gridtruth reads while Ardour plays known material through it, run by ardour7-lua with the
-- Dummy backend. Four tracks: two MIDI tracks whose region holds a note-on at a set offset from
-- every beat, and two stereo audio tracks whose region is a click take at a set offset; on each
-- kind one Gridtruth.vst3 and one Gridtruth.lv2. The regions start at bar 3 and the transport is
-- located to bar 2 before it rolls. With LOOP set, fresh instances then play bars 3 to 5 in a loop,
-- three passes or more. After each take every instance is removed from its track in turn: the
-- probe build appends its reading to the file GRIDTRUTH_READING_PROBE names, and this script
-- compares that line with what Ardour really played: notes on a 1/1920 quarter-note grid and on
-- whole samples, clicks on whole samples, every one of them stored.
-- With PAD set, two more MIDI tracks ("Pad") play the same notes and also hear the click track of
-- their format on an audio input, as a pad that sends a note and makes a sound: in "Both" the
-- earlier of each beat's note and click is measured and holds off the other.
-- Prints "ok ..." or "FAILED ..." per reading and ends with "readings checked: N failed".
-- Environment: SESSION_DIR (a folder that does not exist yet), RATE, BPM, MIDI_OFFSET_MS,
-- CLICK_OFFSET_MS, TEMPO_CHANGE_BPM (optional: the tempo from bar 5 on), LOOP (optional, "1"), PAD (optional, "1"),
-- VST3_ID (the name Ardour's VST3 scan gives), LV2_URI, GRIDTRUTH_READING_PROBE.

local sessionDir = assert (os.getenv ("SESSION_DIR"), "SESSION_DIR is not set")
local rate = assert (tonumber (os.getenv ("RATE")), "RATE is not set")
local bpm = assert (tonumber (os.getenv ("BPM")), "BPM is not set")
local midiOffsetMs = assert (tonumber (os.getenv ("MIDI_OFFSET_MS")), "MIDI_OFFSET_MS is not set")
local clickOffsetMs = assert (tonumber (os.getenv ("CLICK_OFFSET_MS")), "CLICK_OFFSET_MS is not set")
local changedBpm = tonumber (os.getenv ("TEMPO_CHANGE_BPM") or "")
local loops = os.getenv ("LOOP") == "1"
local pads = os.getenv ("PAD") == "1"
local vst3Id = assert (os.getenv ("VST3_ID"), "VST3_ID is not set")
local lv2Uri = assert (os.getenv ("LV2_URI"), "LV2_URI is not set")
local probePath = assert (os.getenv ("GRIDTRUTH_READING_PROBE"), "GRIDTRUTH_READING_PROBE is not set")
local Host = dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "ardour-host.lua")

local kTicksPerQuarter = 1920
local kRegionQuarter = 8 -- bar 3 in 4/4
local kLocateQuarter = 4 -- bar 2
local kChangeQuarter = 16 -- bar 5
local kRegionBeats = 16
local kLoopStartQuarter = 8
local kLoopEndQuarter = 16
local kToleranceMs = 0.2
local kRingSize = 64
local kSessionName = "Readings"

local failures = 0
local checked = 0

-- ---- The grid as Ardour's tempo map lays it out, in exact (fractional) samples.

local changeSample = kChangeQuarter * 60 / bpm * rate

local function exactSampleOfQuarter (q)
    if changedBpm == nil or q <= kChangeQuarter then
        return q * 60 / bpm * rate
    end
    return changeSample + (q - kChangeQuarter) * 60 / changedBpm * rate
end

local function quarterAtExactSample (s)
    if changedBpm == nil or s <= changeSample then
        return s * bpm / (60 * rate)
    end
    return kChangeQuarter + (s - changeSample) * changedBpm / (60 * rate)
end

local function timeAtTicks (ticks)
    return Temporal.timepos_t.from_ticks (ticks)
end

local function sampleAtTicks (ticks)
    return Temporal.TempoMap.read ():sample_at (timeAtTicks (ticks))
end

local function msFrom (sample, beatQuarter)
    return (sample - exactSampleOfQuarter (beatQuarter)) * 1000 / rate
end

-- ---- The session and its material.

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
assert (create_session (sessionDir, kSessionName, rate), "could not create the session")
assert (Session:nominal_sample_rate () == rate, "the session does not run at " .. rate .. " Hz")

local tempoMap = Temporal.TempoMap.fetch_writable ()
tempoMap:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
if changedBpm ~= nil then
    tempoMap:set_tempo (Temporal.Tempo (changedBpm, changedBpm, 4), timeAtTicks (kChangeQuarter * kTicksPerQuarter))
end
Temporal.TempoMap.update (tempoMap)

-- Ardour's map and ours must agree, or every expected value below is wrong.
for _, q in ipairs ({ kRegionQuarter, kChangeQuarter + 3, kRegionQuarter + kRegionBeats }) do
    local ardours = sampleAtTicks (q * kTicksPerQuarter)
    assert (math.abs (ardours - exactSampleOfQuarter (q)) < 1, "Ardour puts quarter " .. q .. " at sample " .. ardours)
end

local regionStartSample = sampleAtTicks (kRegionQuarter * kTicksPerQuarter)
local regionEndQuarter = kRegionQuarter + kRegionBeats + 1
local regionSamples = sampleAtTicks (regionEndQuarter * kTicksPerQuarter) - regionStartSample

-- Each event: where Ardour plays it (a whole sample) and the beat it belongs to.
local notes = {}
local clicks = {}
for beat = kRegionQuarter, kRegionQuarter + kRegionBeats do
    local wanted = exactSampleOfQuarter (beat) + midiOffsetMs * rate / 1000
    local ticks = math.floor (quarterAtExactSample (wanted) * kTicksPerQuarter + 0.5)
    if ticks >= kRegionQuarter * kTicksPerQuarter and ticks < regionEndQuarter * kTicksPerQuarter then
        notes[#notes + 1] = { ticks = ticks, sample = sampleAtTicks (ticks), beat = beat }
    end

    local clickSample = math.floor (exactSampleOfQuarter (beat) + clickOffsetMs * rate / 1000 + 0.5)
    if clickSample >= regionStartSample and clickSample < regionStartSample + regionSamples then
        clicks[#clicks + 1] = { sample = clickSample, beat = beat }
    end
end

local function newMidiTrack (name)
    local midi = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
    local tracks = Session:new_midi_track (midi, midi, true, ARDOUR.PluginInfo (), nil, nil, 1, name,
                                           ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
    assert (tracks:size () == 1, "could not add the MIDI track " .. name)
    return tracks:front ()
end

-- An empty region of the take's length at bar 3: headless Ardour imports nothing, but bounces.
local function addEmptyRegion (track, name)
    local region = track:bounce_range (0, regionSamples, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (), false,
                                       name)
    assert (not region:isnil (), "could not make the region " .. name)
    track:playlist ():add_region (region, timeAtTicks (kRegionQuarter * kTicksPerQuarter), 1, false)
    return region
end

local function addNotes (region)
    local model = region:to_midiregion ():midi_source (0):model ()
    local command = model:new_note_diff_command ("notes")
    for _, note in ipairs (notes) do
        local ticks = note.ticks - kRegionQuarter * kTicksPerQuarter
        command:add (ARDOUR.LuaAPI.new_noteptr (0, Temporal.Beats.ticks (ticks), Temporal.Beats (0, 240), 38, 110))
    end
    model:apply_command (Session, command)
end

local tracks = {
    { name = "Notes VST3", kind = "midi", format = "VST3", type = ARDOUR.PluginType.VST3, id = vst3Id },
    { name = "Notes LV2", kind = "midi", format = "LV2", type = ARDOUR.PluginType.LV2, id = lv2Uri },
    { name = "Clicks VST3", kind = "audio", format = "VST3", type = ARDOUR.PluginType.VST3, id = vst3Id },
    { name = "Clicks LV2", kind = "audio", format = "LV2", type = ARDOUR.PluginType.LV2, id = lv2Uri },
}

if pads then
    tracks[#tracks + 1] = { name = "Pad VST3", kind = "pad", format = "VST3", type = ARDOUR.PluginType.VST3, id = vst3Id,
                            clicks = "Clicks VST3" }
    tracks[#tracks + 1] = { name = "Pad LV2", kind = "pad", format = "LV2", type = ARDOUR.PluginType.LV2, id = lv2Uri,
                            clicks = "Clicks LV2" }
end

local clickFiles = {}
for _, entry in ipairs (tracks) do
    if entry.kind == "midi" then
        addNotes (addEmptyRegion (newMidiTrack (entry.name), entry.name))
    elseif entry.kind == "pad" then
        local pad = newMidiTrack (entry.name)
        addNotes (addEmptyRegion (pad, entry.name))
        local clicksOut = Host.routeNamed (entry.clicks):output ()
        for channel = 0, 1 do
            assert (pad:input ():add_port ("", nil, ARDOUR.DataType ("audio")) == 0, "no audio input on " .. entry.name)
            assert (pad:input ():audio (channel):connect (clicksOut:audio (channel):name ()) == 0,
                    "could not connect " .. entry.clicks .. " to " .. entry.name)
        end
        pad:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorCue, PBD.GroupControlDisposition.NoGroup)
    else
        local region = addEmptyRegion (Host.newAudioTrack (entry.name, 2, 2), entry.name):to_audioregion ()
        for channel = 0, region:n_channels () - 1 do
            clickFiles[#clickFiles + 1] = region:source (channel):to_filesource ():path ()
        end
    end
end
assert (Session:save_state ("", false, false, false, false, false) == 0, "could not save the session")
close_session ()

-- The loop range goes into the saved session: Lua cannot make one.
if loops then
    local path = sessionDir .. "/" .. kSessionName .. ".ardour"
    local file = assert (io.open (path, "rb"))
    local xml = file:read ("a")
    file:close ()
    local counter = tonumber (xml:match ('id%-counter="(%d+)"'))
    local loop = string.format ('<Location id="%d" name="Loop" start="b%d" end="b%d" flags="IsAutoLoop,IsHidden" '
                                    .. 'locked="0" timestamp="0" cue="0"/>',
                                counter, kLoopStartQuarter * kTicksPerQuarter, kLoopEndQuarter * kTicksPerQuarter)
    xml = xml:gsub ('id%-counter="%d+"', 'id-counter="' .. (counter + 1) .. '"', 1)
    local replaced
    xml, replaced = xml:gsub ("<Locations/>", "<Locations>" .. loop .. "</Locations>", 1)
    if replaced == 0 then
        xml, replaced = xml:gsub ("<Locations>", "<Locations>" .. loop, 1)
    end
    assert (replaced == 1, "the saved session has no Locations")
    file = assert (io.open (path, "wb"))
    file:write (xml)
    file:close ()
end

local clickStarts = {}
for _, click in ipairs (clicks) do
    clickStarts[#clickStarts + 1] = click.sample - regionStartSample
end
for _, path in ipairs (clickFiles) do
    Host.writeClicks (path, clickStarts)
end
assert (load_session (sessionDir, kSessionName), "could not load the session again")

-- ---- Playing and reading.

-- The probe's last line, and how many lines it has written.
local function lastProbeLine ()
    local file = io.open (probePath, "r")
    if file == nil then
        return nil, 0
    end
    local last, count = nil, 0
    for line in file:lines () do
        last, count = line, count + 1
    end
    file:close ()
    return last, count
end

local field = Host.field

local function fail (label, what)
    failures = failures + 1
    print ("FAILED " .. label .. ": " .. what)
end

-- The expected reading of events played in this order: every offset stored, the mean of them all,
-- the last one last, out of this many hits detected.
local function check (label, entry, played, expectedHits)
    local line, lines = lastProbeLine ()
    checked = checked + 1
    if lines ~= checked then
        fail (label, string.format ("%d readings were written for %d instances removed", lines, checked))
        return
    end

    local sum = 0
    for _, offset in ipairs (played) do
        sum = sum + offset
    end
    local expectedMean = sum / #played
    local expectedLast = played[#played]
    local expectedCount = math.min (#played, kRingSize)
    local mean, last = field (line, "meanOffsetMs"), field (line, "lastOffsetMs")
    local count, hits = field (line, "measurementCount"), field (line, "hitsDetected")
    print (string.format ("%s: read mean %.3f ms (expected %.3f), last %.3f ms (expected %.3f), spread %.3f ms, "
                              .. "%d stored of %d hits (expected %d)",
                          label, mean or 0 / 0, expectedMean, last or 0 / 0, expectedLast,
                          field (line, "spreadMs") or 0 / 0, count or -1, hits or -1, expectedHits))

    local before = failures
    if field (line, "format") ~= entry.format then
        fail (label, "the reading came from " .. tostring (field (line, "format")) .. ", not " .. entry.format)
    end
    if field (line, "sampleRate") ~= rate then
        fail (label, "the plug-in ran at " .. tostring (field (line, "sampleRate")) .. " Hz")
    end
    if mean == nil or math.abs (mean - expectedMean) > kToleranceMs then
        fail (label, "mean offset " .. tostring (mean) .. " ms")
    end
    if last == nil or math.abs (last - expectedLast) > kToleranceMs then
        fail (label, "last offset " .. tostring (last) .. " ms")
    end
    if count ~= expectedCount or hits ~= expectedHits then
        fail (label, "not every hit was stored")
    end
    if field (line, "detectMode") ~= 2 or field (line, "gridDivision") ~= 0 or field (line, "usageMode") ~= 0
        or math.abs ((field (line, "threshold") or 0) - 0.1) > 1e-6 then
        fail (label, "the settings are not the defaults: " .. line)
    end
    if failures == before then
        print ("ok " .. label)
    end
end

local function removeAndCheck (take, playedOf)
    for _, entry in ipairs (tracks) do
        Host.routeNamed (entry.name):remove_processor (entry.processor, nil, true)
        entry.processor = nil
        collectgarbage ()
        collectgarbage ()
        local played, hits = playedOf (entry)
        check (string.format ("%s at %d Hz, %s bpm: %s", take, rate, bpm, entry.name), entry, played, hits)
    end
end

-- What a track's instance stores of the events played, and how many hits it detects. A pad hears
-- both: the earlier of a beat's note and click is stored, the later held off but detected.
local function offsetsOf (entry, isPlayed)
    local earliest = {}
    local beats = {}
    local hits = 0
    local heard = entry.kind == "midi" and { notes } or entry.kind == "audio" and { clicks } or { notes, clicks }
    for _, events in ipairs (heard) do
        for _, event in ipairs (events) do
            if isPlayed (event) then
                hits = hits + 1
                if earliest[event.beat] == nil then
                    beats[#beats + 1] = event.beat
                    earliest[event.beat] = event.sample
                else
                    earliest[event.beat] = math.min (earliest[event.beat], event.sample)
                end
            end
        end
    end
    table.sort (beats)
    local offsets = {}
    for _, beat in ipairs (beats) do
        offsets[#offsets + 1] = msFrom (earliest[beat], beat)
    end
    return offsets, hits
end

local function secondsBetween (firstSample, lastSample)
    return math.ceil ((lastSample - firstSample) / rate) + 20
end

-- The take: from bar 2 through the end of the regions.
Host.insertPlugIns (tracks)
local takeStart = sampleAtTicks (kLocateQuarter * kTicksPerQuarter)
Host.locateTo (takeStart)
Session:request_roll (Host.transportRequest)
local takeEnd = regionStartSample + regionSamples + rate / 10
Host.waitUntil (function () return Session:transport_sample () > takeEnd end, secondsBetween (takeStart, takeEnd),
                "the end of the take")
Host.stopTransport ()
removeAndCheck ("take", function (entry) return offsetsOf (entry, function () return true end) end)

-- The loop: fresh instances, stopped after the last event of the third pass or a later one.
if loops then
    local loopStart = sampleAtTicks (kLoopStartQuarter * kTicksPerQuarter)
    local loopEnd = sampleAtTicks (kLoopEndQuarter * kTicksPerQuarter)
    local function inLoop (event)
        return event.sample >= loopStart and event.sample < loopEnd
    end
    local lastEvent = loopStart
    for _, event in ipairs (notes) do
        if inLoop (event) then lastEvent = math.max (lastEvent, event.sample) end
    end
    for _, event in ipairs (clicks) do
        if inLoop (event) then lastEvent = math.max (lastEvent, event.sample) end
    end
    local block = Session:get_block_size ()
    assert (loopEnd - 8 * block > lastEvent + 2 * block, "no quiet end in the loop to stop in")

    Host.insertPlugIns (tracks)
    Host.locateTo (loopStart)
    Session:request_play_loop (true, true)
    local passes, previous = 1, -1
    Host.waitUntil (function ()
        local now = Session:transport_sample ()
        if now < previous then
            passes = passes + 1
        end
        previous = now
        return passes >= 3 and now > lastEvent + 2 * block and now < loopEnd - 8 * block
    end, secondsBetween (0, 4 * (loopEnd - loopStart)), "the third pass of the loop")
    Host.stopTransport ()
    assert (Session:transport_sample () < loopEnd and Session:transport_sample () > lastEvent,
            "the transport stopped outside the loop's quiet end")
    Session:request_play_loop (false, false)
    removeAndCheck (string.format ("loop of %d passes", passes), function (entry)
        local once, hitsOnce = offsetsOf (entry, inLoop)
        local all = {}
        for _ = 1, passes do
            for _, offset in ipairs (once) do all[#all + 1] = offset end
        end
        return all, hitsOnce * passes
    end)
end

print (string.format ("readings checked: %d, %d failed", checked, failures))
assert (Session:save_state ("", false, false, false, false, false) == 0, "could not save the session")
close_session ()
quit ()
