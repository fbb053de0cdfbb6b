-- A headless Ardour session around one effect, run by ardour7-lua: the Dummy backend, a new
-- session at 48 kHz with a set tempo, a stereo track monitoring its input with the plug-in
-- inserted, a few seconds of rolling transport, then the session saved. Prints what Ardour made
-- of the plug-in on a line starting with "plugin:".
-- Environment: SESSION_DIR (a folder that does not exist yet), PLUGIN_TYPE (VST3 or LV2) and
-- PLUGIN_ID (the name a VST3 scan found, or an LV2 URI).

local sessionDir = assert (os.getenv ("SESSION_DIR"), "SESSION_DIR is not set")
local pluginType = assert (ARDOUR.PluginType[os.getenv ("PLUGIN_TYPE") or ""], "PLUGIN_TYPE is not VST3 or LV2")
local pluginId = assert (os.getenv ("PLUGIN_ID"), "PLUGIN_ID is not set")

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

local processor = ARDOUR.LuaAPI.new_plugin (Session, pluginId, pluginType, "")
assert (not processor:isnil (), "Ardour does not know the plug-in " .. pluginId)
local info = processor:to_insert ():plugin (0):get_info ()
print (string.format ("plugin: name=%s creator=%s category=%s audio_in=%d midi_in=%d audio_out=%d midi_out=%d",
                      info.name, info.creator, info.category, info.n_inputs:n_audio (), info.n_inputs:n_midi (),
                      info.n_outputs:n_audio (), info.n_outputs:n_midi ()))
assert (track:add_processor_by_index (processor, 0, nil, true) == 0, "could not insert " .. pluginId)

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
