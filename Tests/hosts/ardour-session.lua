-- A headless Ardour session around one VST3 effect, run by ardour7-lua: the Dummy backend, a new
-- session at 48 kHz with a set tempo, a stereo track monitoring its input with the plug-in
-- inserted, a few seconds of rolling transport, then the session saved.
-- Environment: SESSION_DIR (a folder that does not exist yet), PLUGIN_NAME (as scanned).

local sessionDir = assert (os.getenv ("SESSION_DIR"), "SESSION_DIR is not set")
local pluginName = assert (os.getenv ("PLUGIN_NAME"), "PLUGIN_NAME is not set")

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
assert (create_session (sessionDir, "HostCheck", 48000), "could not create the session")
assert (Session:nominal_sample_rate () == 48000, "the session does not run at 48 kHz")

local tempoMap = Temporal.TempoMap.fetch_writable ()
tempoMap:set_tempo (Temporal.Tempo (100, 100, 4), Temporal.timepos_t (0))
Temporal.TempoMap.update (tempoMap)

local tracks = Session:new_audio_track (2, 2, nil, 1, "Take", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true)
assert (tracks:size () == 1, "could not add the track")
local track = tracks:front ()
track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local plugin = ARDOUR.LuaAPI.new_plugin (Session, pluginName, ARDOUR.PluginType.VST3, "")
assert (not plugin:isnil (), "Ardour does not know the VST3 plug-in " .. pluginName)
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "could not insert " .. pluginName)

Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
sleep (3)
assert (Session:transport_rolling (), "the transport did not roll")
local rolledSamples = Session:transport_sample ()
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep (1)
print ("rolled " .. rolledSamples .. " samples")

assert (Session:save_state ("", false, false, false, false, false) == 0, "could not save the session")
close_session ()
quit ()
