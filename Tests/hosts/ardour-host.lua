-- What the ardour7-lua scripts of the host checks share; each loads it with dofile.

local Host = {}

Host.transportRequest = ARDOUR.TransportRequestSource.TRS_UI

function Host.routeNamed (name)
    local route = Session:route_by_name (name)
    assert (not route:isnil (), "no track " .. name)
    return route
end

function Host.newAudioTrack (name, inputs, outputs)
    local tracks = Session:new_audio_track (inputs, outputs, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                            ARDOUR.TrackMode.Normal, true)
    assert (tracks:size () == 1, "could not add the audio track " .. name)
    return tracks:front ()
end

-- Each entry names a track and a plug-in (name, id, type); its new instance goes first on the track.
function Host.insertPlugIns (entries)
    for _, entry in ipairs (entries) do
        local processor = ARDOUR.LuaAPI.new_plugin (Session, entry.id, entry.type, "")
        assert (not processor:isnil (), "Ardour does not know the plug-in " .. entry.id)
        assert (Host.routeNamed (entry.name):add_processor_by_index (processor, 0, nil, true) == 0,
                "could not insert " .. entry.id .. " on " .. entry.name)
        entry.processor = processor
    end
end

-- A value of a reading probe line: a number, or a string without commas.
function Host.field (line, key)
    local text = line:match ('"' .. key .. '":("?[^,}"]*)')
    if text == nil then
        return nil
    end
    if text:sub (1, 1) == '"' then
        return text:sub (2)
    end
    return tonumber (text)
end

function Host.waitUntil (condition, seconds, what)
    local deadline = os.time () + seconds
    while not condition () do
        assert (os.time () <= deadline, "timed out waiting for " .. what)
        sleep (0.02)
    end
end

function Host.locateTo (sample)
    Session:request_locate (sample, false, ARDOUR.LocateTransportDisposition.MustStop, Host.transportRequest)
    Host.waitUntil (function () return Session:transport_sample () == sample end, 10,
                    "the locate to sample " .. sample)
end

-- A stop ends with a declick that takes a request of its own only once it is over.
function Host.stopTransport ()
    Session:request_stop (false, false, Host.transportRequest)
    Host.waitUntil (function () return not Session:transport_rolling () end, 10, "the transport to stop")
    sleep (1)
end

-- A bounce writes silent 32-bit float WAV files; this puts a click at each of the given sample
-- indices into one of them.
function Host.writeClicks (path, starts)
    local file = assert (io.open (path, "r+b"), "cannot open " .. path)
    local header = file:read (4096)
    assert (header:sub (1, 4) == "RIFF" and header:sub (9, 12) == "WAVE", path .. " is not a WAV file")
    local at, dataStart, format, bits = 13, nil, nil, nil
    while at + 8 <= #header do
        local id, size = header:sub (at, at + 3), string.unpack ("<I4", header, at + 4)
        if id == "fmt " then
            format, bits = string.unpack ("<I2", header, at + 8), string.unpack ("<I2", header, at + 22)
        elseif id == "data" then
            dataStart = at + 7
            break
        end
        at = at + 8 + size + size % 2
    end
    assert (dataStart ~= nil and format == 3 and bits == 32, path .. " is not the float WAV the bounce should make")

    local samples = {}
    for n = 0, 47 do
        samples[#samples + 1] = string.pack ("<f", 0.8 * math.exp (-n / 12) * math.cos (2 * math.pi * n / 16))
    end
    local click = table.concat (samples)
    for _, start in ipairs (starts) do
        file:seek ("set", dataStart + 4 * start)
        file:write (click)
    end
    file:close ()
end

return Host
