-- Drives a headless Ardour session with Vorlan, as a user would through
-- Ardour's own controls; run by ardour7-lua:
--
--   session.lua create    DIR NAME SONG.mid   new session: a MIDI track with
--                                             Vorlan and one region of the
--                                             song
--   session.lua automate  DIR NAME AUTOMATION.txt
--                                             the region's controllers as
--                                             the file steps them, the
--                                             plug-in's parameters automated
--   session.lua set       DIR NAME INDEX SEMITONES|VALUE ...
--                                             moves the plug-in's controls
--   session.lua bypass    DIR NAME            preset round trips against
--                                             Ardour's enable switch
--   session.lua export    DIR NAME OUT.wav [FROM [BYTE ...]]
--                                             renders the region, or from
--                                             frame FROM on, after sending
--                                             the bytes to the track
--   session.lua show      DIR NAME            prints the controls as loaded
--
-- Every command saves the session it changed. Lines starting with "daw:"
-- are results for run.sh; any failure raises an error, and ardour7-lua then
-- exits with a non-zero status.
local here = debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path
local smf = require("smf")

local rate = 44100
local transposeIndex = 2
-- run.sh writes this preset (32-bit float WAV) into Ardour's configuration.
local exportPreset = "3d5c1a7e-5b1e-4c36-9f2e-766f726c616e"

local function fail(message)
  io.stderr:write("daw: FAILED: " .. message .. "\n")
  os.exit(1)
end

local function startEngine()
  -- The dummy backend needs no sound card and no server; Ardour hides it
  -- from users unless asked.
  ARDOUR.config():set_hide_dummy_backend(false)
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  if not backend or backend:isnil() then fail("no dummy backend") end
  backend:set_device_name("Silence")
  backend:set_sample_rate(rate)
  backend:set_buffer_size(1024)
  if AudioEngine:start(false) ~= 0 then fail("the engine did not start") end
end

local function vorlanInsert()
  for route in Session:get_routes():iter() do
    local i = 0
    while true do
      local proc = route:nth_plugin(i)
      if proc:isnil() then break end
      local insert = proc:to_insert()
      if insert:plugin(0):name() == "Vorlan" then return proc, insert, insert:plugin(0) end
      i = i + 1
    end
  end
  fail("no Vorlan in the session")
end

local function descriptor(plugin, index)
  local _, t = plugin:get_parameter_descriptor(index, ARDOUR.ParameterDescriptor())
  return t[2]
end

local function save()
  if Session:save_state("", false, false, false, false, false) ~= 0 then fail("the session was not saved") end
end

local function show(plugin, proc)
  for index = 0, plugin:parameter_count() - 1 do
    local d = descriptor(plugin, index)
    print(string.format("daw: parameter %d %s value %.6f range %g %g step %.6f steps %d", index,
      plugin:parameter_label(index), ARDOUR.LuaAPI.get_processor_param(proc, index), d.lower, d.upper, d.step,
      d.rangesteps))
  end
  print("daw: enabled " .. tostring(proc:to_insert():enabled()))
end

local commands = {}

-- Ardour plays a MIDI region's controllers with linear interpolation
-- (volume, pan, expression, modulation and pitch bend glide from one of the
-- file's values to the next); a lane set to "Discrete" plays the values as
-- the file steps them. A lane of one value has nothing to glide to and
-- stays as it is: Ardour 7.3, saving a session again, drops a discrete
-- lane whose only value lies at the region's start.
local function discreteControllers(region)
  local count = 0
  local function discrete(parameter)
    local control = region:control(parameter, false)
    if not control:isnil() and control:list():events():size() > 1 then
      control:list():set_interpolation(Evoral.InterpolationStyle.Discrete)
      count = count + 1
    end
  end
  for channel = 0, 15 do
    for number = 0, 127 do
      discrete(Evoral.Parameter(ARDOUR.AutomationType.MidiCCAutomation, channel, number))
    end
    discrete(Evoral.Parameter(ARDOUR.AutomationType.MidiPitchBenderAutomation, channel, 0))
    discrete(Evoral.Parameter(ARDOUR.AutomationType.MidiChannelPressureAutomation, channel, 0))
  end
  return count
end

local function automationControl(proc, index)
  return proc:to_insert():to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, index), false)
end

-- The plug-in's automation lanes from a file of "INDEX FRAME VALUE" lines,
-- each lane then played back.
local function automate(proc, path)
  local lanes = {}
  for line in io.lines(path) do
    local index, frame, value = line:match("^(%d+) (%d+) (%S+)$")
    if not index then fail(path .. ": bad line: " .. line) end
    index = tonumber(index)
    if not lanes[index] then
      lanes[index] = ARDOUR.LuaAPI.plugin_automation(proc, index)
      if lanes[index]:isnil() then fail("parameter " .. index .. " cannot be automated") end
    end
    lanes[index]:add(Temporal.timepos_t(tonumber(frame)), tonumber(value), false, true)
  end
  for index in pairs(lanes) do
    automationControl(proc, index):set_automation_state(ARDOUR.AutoState.Play)
    print(string.format("daw: parameter %d automated, %d points", index, lanes[index]:events():size()))
  end
end

-- A new session: a MIDI track with Vorlan and one region holding the song.
function commands.create(dir, name, songPath)
  local song = smf.read(songPath)
  if #song.events == 0 then fail(songPath .. " is empty") end
  if not create_session(dir, name, rate) then fail("no session created in " .. dir) end

  local info = ARDOUR.LuaAPI.new_plugin_info("Vorlan", ARDOUR.PluginType.LXVST)
  if info:isnil() then fail("Ardour does not know Vorlan (scanned? on LXVST_PATH?)") end
  print("daw: plugin " .. info.name .. " by " .. info.creator .. " category " .. info.category)
  -- Strict I/O off: with it on, Ardour 7.3 now and then aborts ("Port
  -- already exists") while it sets up the instrument's outputs.
  local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, ARDOUR.PluginInfo(), nil, nil, 1, "Synth",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
  if tracks:size() ~= 1 then fail("no MIDI track") end
  local track = tracks:front()
  local proc = ARDOUR.LuaAPI.new_plugin(Session, "Vorlan", ARDOUR.PluginType.LXVST, "")
  if proc:isnil() then fail("Vorlan does not load") end
  if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("Vorlan cannot be inserted") end

  -- Ardour's tempo is 120 quarters a minute, the song's must be too, so that
  -- the region's beats fall on the renderer's sample frames.
  if song.tempo ~= 500000 then fail("the song's tempo is not 120") end
  -- One second after the last event for the release.
  local length = math.floor(smf.lastTick(song) / song.division * rate / 2) + rate

  -- A MIDI region of that length (a bounce of the still empty track, its
  -- MIDI only) with one note in it, since Ardour marks an empty region's
  -- file as empty and never reads it again; once the session is closed
  -- that file gets the song, as an import of the song would write it.
  local region = track:bounce_range(0, length, ARDOUR.InterThreadInfo(), ARDOUR.LuaAPI.nil_proc(), false, "song")
  if region:isnil() then fail("no MIDI region") end
  track:playlist():add_region(region, Temporal.timepos_t(0), 1, false, 0, 0, false)
  local model = region:to_midiregion():midi_source(0):model()
  local command = model:new_note_diff_command("song")
  command:add(ARDOUR.LuaAPI.new_noteptr(0, Temporal.Beats.ticks(0), Temporal.Beats.ticks(1920), 60, 100))
  model:apply_command(Session, command)
  local file = region:source(0):to_filesource()
  if file:isnil() then fail("the MIDI region has no file") end
  local sourcePath = file:path()
  save()
  -- Closing the session with Lua still holding its objects crashes Ardour.
  track, proc, region, file, tracks, model, command = nil, nil, nil, nil, nil, nil, nil
  collectgarbage()
  close_session()
  local from = assert(io.open(songPath, "rb"))
  local to = assert(io.open(sourcePath, "wb"))
  to:write(from:read("a"))
  from:close()
  to:close()

  print(string.format("daw: region of %d events, %d samples", #song.events, length))
end

-- Readies the region's controllers and automates the plug-in's parameters
-- as the file says. A command of its own: Ardour reads the song that
-- `create` put into the region's file only when it loads the session anew.
function commands.automate(dir, name, automationPath)
  if not load_session(dir, name) then fail("cannot load " .. dir) end
  local regions = 0
  for route in Session:get_tracks():iter() do
    for region in route:to_track():playlist():region_list():iter() do
      print(string.format("daw: %d controller lanes of several values made discrete",
        discreteControllers(region:to_midiregion())))
      regions = regions + 1
    end
  end
  if regions ~= 1 then fail("the session holds " .. regions .. " regions, not one") end
  automate(vorlanInsert(), automationPath)
  save()
end

-- Each pair: a parameter index and either "+N"/"-N" semitones for Transpose
-- (the control is moved to where N lies on its range, read as -12..12) or a
-- value in the control's own units. A control so set leaves its automation
-- (Ardour's "Manual" mode), as it does when a user takes it in hand.
function commands.set(dir, name, ...)
  local args = { ... }
  if not load_session(dir, name) then fail("cannot load " .. dir) end
  local proc, _, plugin = vorlanInsert()
  for i = 1, #args, 2 do
    local index = tonumber(args[i])
    local text = args[i + 1]
    local value = tonumber(text)
    if index == transposeIndex and text:match("^[+-]") then
      -- Where a user puts the control for this many semitones: the
      -- plug-in's -12..12 spread over the control's range.
      local d = descriptor(plugin, index)
      value = d.lower + (d.upper - d.lower) * (value + 12) / 24
    end
    automationControl(proc, index):set_automation_state(ARDOUR.AutoState.Off)
    if not ARDOUR.LuaAPI.set_processor_param(proc, index, value) then fail("cannot set parameter " .. index) end
  end
  show(plugin, proc)
  save()
end

-- A preset saved while the plug-in is switched off in Ardour and loaded
-- while it is on, and the other way round: Ardour's enable switch and the
-- plug-in's bypass must still agree afterwards. The saved session carries
-- both (the processor's state and the plug-in's record) for run.sh.
function commands.bypass(dir, name, finalState)
  if not load_session(dir, name) then fail("cannot load " .. dir) end
  local proc, insert, plugin = vorlanInsert()
  insert:enable(true)
  if not insert:enabled() then fail("Ardour's enable did not switch on") end
  local whileOn = plugin:save_preset("while on")
  insert:enable(false)
  local whileOff = plugin:save_preset("while off")
  if insert:enabled() then fail("Ardour's enable did not switch off") end

  insert:enable(true)
  if not plugin:load_preset(whileOff) then fail("the preset saved while off did not load") end
  print("daw: after the preset saved while off, enabled " .. tostring(insert:enabled()))
  if finalState == "off" then
    insert:enable(false)
    if not plugin:load_preset(whileOn) then fail("the preset saved while on did not load") end
    print("daw: after the preset saved while on, enabled " .. tostring(insert:enabled()))
  end
  show(plugin, proc)
  save()
end

-- The region through the master bus into OUT.wav (32-bit float), with the
-- export preset run.sh puts into Ardour's configuration: the whole of it,
-- or from frame FROM on as playback started there plays it. Bytes given
-- after FROM (hexadecimal, whole MIDI messages) go to the track's input
-- first, as Ardour's patch selector sends a program change.
function commands.export(dir, name, out, from, ...)
  if not load_session(dir, name) then fail("cannot load " .. dir) end
  local length = 0
  local track
  for route in Session:get_tracks():iter() do
    track = route:to_track()
    for region in track:playlist():region_list():iter() do
      length = math.max(length, region:position():samples() + region:length():samples())
    end
  end
  if length == 0 then fail("nothing to export") end
  from = tonumber(from or "0")
  if from >= length then fail("the export would start after the region's end") end
  local folder, file = out:match("^(.*)/([^/]*)%.wav$")
  if not folder then fail("the export goes to DIR/NAME.wav") end

  local bytes = { ... }
  if #bytes > 0 then
    local parser = ARDOUR.RawMidiParser()
    for _, text in ipairs(bytes) do
      if parser:process_byte(tonumber(text, 16)) and not track:to_midi_track():write_immediate_event(
          Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer()) then
        fail("the track did not take the message")
      end
    end
    -- A few of the engine's cycles, so that the instrument has them.
    ARDOUR.LuaAPI.usleep(200000)
    print("daw: sent " .. table.concat(bytes, " ") .. " to the track")
  end

  local export = Session:simple_export()
  export:set_folder(folder)
  export:set_name(file)
  export:set_range(from, length)
  if not export:set_preset(exportPreset) then fail("no export preset " .. exportPreset) end
  if not export:check_outputs() then fail("the master bus has no outputs to export") end
  if not export:run_export() then fail("the export failed") end
  print(string.format("daw: exported frames %d to %d to %s", from, length, out))
end

-- Prints the controls as the saved session brings them back, then saves it
-- again unchanged, so that the plug-in's record shows its state after the load.
function commands.show(dir, name)
  if not load_session(dir, name) then fail("cannot load " .. dir) end
  local proc, _, plugin = vorlanInsert()
  show(plugin, proc)
  save()
end

local command = commands[arg[1] or ""]
if not command then fail("usage: session.lua create|automate|set|bypass|export|show DIR NAME ...") end
startEngine()
command(table.unpack(arg, 2))
close_session()
print("daw: done " .. arg[1])
