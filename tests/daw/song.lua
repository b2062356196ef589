-- The DAW stage's songs, and what they must sound like. Run by ardour7-lua:
--
--   song.lua OUTDIR
--
-- writes into OUTDIR, for each song NAME, NAME.mid, NAME-automation.txt
-- (the session's automation of the plug-in's parameters: lines "INDEX
-- FRAME VALUE") and NAME-checks.txt (what a listener would check on the
-- song's audio, measured on the audio itself by daw_measure):
--   song          program changes on several channels, volume, pan,
--                 expression, modulation, sustain, pitch bend and a GM
--                 System On, in a short ensemble and then one feature at a
--                 time; Volume and Transpose automated
--   ramp          Transpose automated along a ramp from 0 to +3 with notes
--                 struck all along it
--   chase         a part set up at bar 1 only and one set up again at bar
--                 3, for playback from bar 3; its checks are for that
--                 playback
-- and the renderer's references, all of them without the System Exclusive
-- message, which Ardour 7 does not pass to VST 2 plug-ins:
--   reference.mid     the song as Ardour plays it with its automation: the
--                     notes under Transpose +3 moved by three
--   notes.mid         the song's notes alone, everything else stripped
--   program.mid       the song with another program on channel 1
--   up3.mid           every note of the song moved by three (Transpose +3
--                     throughout)
--   chase-bar3.mid    the chase song from bar 3 on, without what comes
--                     before
--
-- 120 quarters a minute (Ardour's default tempo), so a beat is 22050
-- frames at 44.1 kHz.
local here = debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path
local smf = require("smf")

local out = arg[1]
if not out then
  io.stderr:write("usage: song.lua OUTDIR\n")
  os.exit(2)
end

local division = 480
local rate = 44100
local beatFrames = rate / 2
-- Ardour runs the session at 1024-frame blocks and sets a plug-in's
-- automated parameters once a block, at its start; automation points on
-- block starts, one block apart, make a clean step there.
local block = 1024

-- The song being written, its checks and its automation; the functions
-- below add to it.
local current
local function begin()
  current = { song = smf.new(division), checks = {}, automation = {} }
  return current
end

local function tick(beat) return math.floor(beat * division + 0.5) end
local function seconds(beat) return beat * 60 / 120 end
local function event(beat, ...) smf.add(current.song, tick(beat), ...) end
local function note(beat, length, channel, key, velocity)
  event(beat, 0x90 | channel, key, velocity or 100)
  event(beat + length, 0x80 | channel, key, 64)
end
local function cc(beat, channel, number, value) event(beat, 0xB0 | channel, number, value) end
local function program(beat, channel, number) event(beat, 0xC0 | channel, number) end
local function bend(beat, channel, value) event(beat, 0xE0 | channel, value & 0x7F, value >> 7) end

-- The measuring window of a note: from 0.1 s after its start, 0.3 s long,
-- inside its steady part and before its release.
local function window(beat) return seconds(beat) + 0.1 end
local windowLength = 0.3
-- KIND SCOPE T1 T2 LENGTH LOW HIGH TEXT, as daw_measure reads it. Scope
-- "sysex" for what depends on the System Exclusive message (the renderer
-- plays it, Ardour does not pass it on), "automation" for what depends on
-- the session's automation (Ardour plays it, the renderer has none).
local function check(kind, t1, t2, low, high, text, scope, length)
  table.insert(current.checks, string.format("%s %s %.4f %.4f %.4f %g %g %s", kind, scope or "all", t1, t2,
    length or windowLength, low, high, text))
end

-- Automation point of parameter INDEX: VALUE at the frame.
local function point(index, frame, value) table.insert(current.automation, { index, frame, value }) end
-- A step of parameter INDEX to VALUE on the first block start at or after
-- the beat, from its former value one block before.
local function step(index, beat, from, to)
  local at = math.ceil(beat * beatFrames / block) * block
  point(index, at - block, from)
  point(index, at, to)
end

local function writeLines(name, lines)
  local f = assert(io.open(out .. "/" .. name, "w"))
  for _, line in ipairs(lines) do f:write(line, "\n") end
  f:close()
end

-- NAME.mid, NAME-automation.txt and NAME-checks.txt of the current song.
local function finish(name)
  smf.write(out .. "/" .. name .. ".mid", current.song)
  local lines = {}
  for _, p in ipairs(current.automation) do table.insert(lines, string.format("%d %d %g", p[1], p[2], p[3])) end
  writeLines(name .. "-automation.txt", lines)
  writeLines(name .. "-checks.txt", current.checks)
  print(string.format("daw: %s: %d events, %d checks, %d automation points, %.1f s", name,
    #current.song.events, #current.checks, #current.automation,
    smf.lastTick(current.song) / division * 60 / 120))
end

local function without(song, drop) return smf.filter(song, function(e) return not drop(e) end) end
local function changed(song, change) return smf.filter(song, function() return true end, change) end

-- ---------------------------------------------------------------------------
-- The song. Bars 1 and 2: a small ensemble with everything at once,
-- checked against the renderer only.
local song = begin().song
local flute, bass, strings, piano, drums = 0, 1, 2, 3, 9
program(0, flute, 73)
program(0, bass, 33)
program(0, strings, 48)
cc(0, bass, 10, 32)
cc(0, strings, 10, 96)
cc(0, piano, 7, 90)
cc(0, piano, 64, 127)
for i = 0, 7 do
  note(i, 0.25, drums, i % 2 == 0 and 36 or 38, 110)
  note(i + 0.5, 0.25, drums, 42, 80)
  note(i, 0.75, bass, ({ 40, 40, 43, 45, 40, 40, 47, 45 })[i + 1], 100)
end
for i, key in ipairs({ 60, 64, 67, 72, 60, 64, 67, 72, 62, 65, 69, 74, 62, 65, 69, 74 }) do
  note((i - 1) * 0.5, 0.4, piano, key, 80)
end
cc(3.9, piano, 64, 0)
cc(4, piano, 64, 127)
cc(7.9, piano, 64, 0)
for _, key in ipairs({ 52, 55, 59 }) do
  note(0, 3.9, strings, key, 90)
  note(4, 3.9, strings, key + 2, 90)
end
for i, value in ipairs({ 60, 90, 127, 100, 80, 110, 127, 70 }) do cc(i - 1, strings, 11, value) end
for i, key in ipairs({ 76, 79, 81, 79, 76, 74, 76 }) do note(i - 1, 0.9, flute, key, 96) end
for i, value in ipairs({ 0, 40, 80, 127 }) do cc(3 + i, flute, 1, value) end
note(7, 0.9, flute, 81, 96)
for i, value in ipairs({ 8192, 9216, 10240, 11264, 12288 }) do bend(7 + 0.1 * (i - 1), flute, value) end
bend(7.95, flute, 8192)
cc(7.95, flute, 1, 0)

-- ---------------------------------------------------------------------------
-- One feature at a time, each on a channel of its own that nothing else
-- touched, with a steady tone, so that each can be heard alone: notes of
-- one beat, two beats apart, key 69 (A 440).
local key = 69

-- Program change: the same note twice at one program, then at another.
local ch = 4
program(9, ch, 16)
note(10, 1, ch, key)
note(12, 1, ch, key)
program(13.5, ch, 80)
note(14, 1, ch, key)
check("differ", window(10), window(12), -400, -40, "the same note at the same program sounds the same")
check("differ", window(10), window(14), -10, 400, "program 80 sounds unlike program 16")

-- Volume and expression: 40 log10(64/127) dB for each.
ch = 5
program(16, ch, 16)
cc(16, ch, 7, 127)
note(17, 1, ch, key)
cc(18.5, ch, 7, 64)
note(19, 1, ch, key)
cc(20.5, ch, 7, 127)
cc(20.5, ch, 11, 64)
note(21, 1, ch, key)
check("level", window(17), window(19), -12.5, -11.3, "volume 64 plays 11.9 dB below volume 127")
check("level", window(17), window(21), -12.5, -11.3, "expression 64 plays 11.9 dB below expression 127")

-- Pan: hard left, then hard right.
ch = 6
program(23, ch, 16)
cc(23, ch, 10, 0)
note(24, 1, ch, key)
cc(25.5, ch, 10, 127)
note(26, 1, ch, key)
check("balance", window(24), window(24), -400, -30, "pan 0 plays on the left")
check("balance", window(26), window(26), 30, 400, "pan 127 plays on the right")

-- Pitch bend: up a semitone, then down two (the power-on range).
ch = 7
program(28, ch, 16)
note(29, 1, ch, key)
bend(30.5, ch, 12288)
note(31, 1, ch, key)
bend(32.5, ch, 0)
note(33, 1, ch, key)
check("pitch", window(29), window(31), 0.95, 1.05, "pitch bend 12288 plays a semitone up")
check("pitch", window(29), window(33), -2.05, -1.95, "pitch bend 0 plays two semitones down")

-- Modulation: the same note twice without, then with full modulation.
ch = 8
program(35, ch, 16)
note(36, 1, ch, key)
note(38, 1, ch, key)
cc(39.5, ch, 1, 127)
note(40, 1, ch, key)
cc(41.5, ch, 1, 0)
check("differ", window(36), window(38), -400, -40, "the same note without modulation sounds the same")
check("differ", window(36), window(40), -20, 400, "modulation 127 changes the note")

-- Sustain: released without the pedal the note stops, with it down it
-- sounds on until the pedal comes up.
ch = 10
program(42, ch, 16)
note(43, 1, ch, key)
cc(44.8, ch, 64, 127)
note(45, 1, ch, key)
cc(47.5, ch, 64, 0)
check("level", window(43), window(44.2), -400, -30, "a note released without the pedal stops")
check("level", window(45), window(46.2), -6, 1, "a note released with the pedal down sounds on")

-- The session's Volume automation: half the gain for the second note.
ch = 11
program(48, ch, 16)
note(49, 1, ch, key)
step(0, 51, 1.0, 0.5)
note(52, 1, ch, key)
step(0, 54.5, 0.5, 1.0)
check("level", window(49), window(52), -6.3, -5.7, "Volume automated to 0.5 plays 6 dB lower", "automation")

-- The session's Transpose automation: +3 for the second note.
ch = 12
program(54, ch, 16)
note(55, 1, ch, key)
local up3From, up3To = 56.5, 58.5
step(2, up3From, 0.5, 0.625)
note(57, 1, ch, key)
step(2, up3To, 0.625, 0.5)
note(59, 1, ch, key)
check("pitch", window(55), window(57), 2.95, 3.05, "Transpose automated to +3 plays three semitones up",
  "automation")
check("pitch", window(55), window(59), -0.05, 0.05, "Transpose automated back to 0 plays the note unmoved")

-- GM System On: the channel's quiet volume and its pan go back to their
-- power-on values (volume 100, centre): 40 log10(100/40) dB louder.
ch = 13
cc(60, ch, 7, 40)
cc(60, ch, 10, 0)
note(61, 1, ch, key)
event(63, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7)
note(64, 1, ch, key)
check("level", window(61), window(64), 15.4, 16.4, "after GM System On volume 40 is back at 100", "sysex")
check("balance", window(64), window(64), -1, 1, "after GM System On pan 0 is back at the centre", "sysex")
finish("song")

local played = without(song, smf.isSysex)
smf.write(out .. "/reference.mid", changed(played, function(e)
  local inside = e.tick >= tick(up3From) and e.tick < tick(up3To)
  return inside and smf.transposed(e.data, 3) or e.data
end))
smf.write(out .. "/notes.mid", smf.filter(song, smf.isNote))
smf.write(out .. "/program.mid", changed(played, function(e)
  local status = e.data:byte(1)
  return status == 0xC0 | bass and string.char(status, 0) or e.data
end))
smf.write(out .. "/up3.mid", changed(played, function(e) return smf.transposed(e.data, 3) end))

-- ---------------------------------------------------------------------------
-- The ramp: Transpose automated from 0 to +3 along three seconds, a
-- semitone a second, with a note struck every quarter second. Notes move
-- by whole semitones, so what a listener hears is a staircase: each note at
-- a whole semitone (0 for those struck in the first second, +1 in the
-- next, +2 in the last), each sounding its whole length, cut at most where
-- the semitone changes. The notes' measuring windows lie clear of the
-- changes, which fall on whole seconds after the ramp's start (and the
-- block start after).
begin()
program(0, 0, 16)
note(1, 0.4, 0, key)
local rampFrom, rampSeconds = 2.0, 3.0
point(2, 0, 0.5)
point(2, math.floor(rampFrom * rate), 0.5)
point(2, math.floor((rampFrom + rampSeconds) * rate), 0.625)
local shortWindow = 0.1
local reference = seconds(1) + 0.05
for k = 0, 11 do
  local onset = rampFrom + 0.05 + 0.25 * k
  local semitones = math.floor(onset - rampFrom)
  note(onset * 2, 0.4, 0, key)
  check("pitch", reference, onset + 0.05, semitones - 0.05, semitones + 0.05,
    string.format("the note struck %.2f s into the ramp plays %d semitones up", onset - rampFrom, semitones),
    "all", shortWindow)
  check("level", reference, onset + 0.05, -3, 3,
    string.format("the note struck %.2f s into the ramp sounds on", onset - rampFrom), "all", shortWindow)
end
finish("ramp")

-- ---------------------------------------------------------------------------
-- Playback from bar 3: channel 1 is set up (flute, hard left) at bar 1
-- only, channel 2 at bar 1 and again at bar 3, the start of the part that
-- is played. Each plays key 69 every bar, two beats apart. The checks are for
-- the playback from bar 3, whose time 0 is beat 8: as it is ("plain"), and
-- after channel 1's program and pan were sent to the track before it
-- started ("patched").
begin()
local chase = current.song
for _, ch in ipairs({ 0, 1 }) do
  program(0, ch, 73)
  cc(0, ch, 10, 0)
end
program(8, 1, 73)
cc(8, 1, 10, 0)
for beat = 0, 15, 4 do
  note(beat, 0.8, 0, key)
  note(beat + 2, 0.8, 1, key)
end
local function fromBar3(beat) return window(beat - 8) end
check("balance", fromBar3(10), fromBar3(10), -400, -30, "set up again at bar 3: on the left")
check("balance", fromBar3(8), fromBar3(8), -1, 1, "set up at bar 1 only: centred, its pan not sent again", "plain")
check("differ", fromBar3(8), fromBar3(10), -10, 400, "set up at bar 1 only: unlike the part set up again",
  "plain")
check("balance", fromBar3(8), fromBar3(8), -400, -30, "patched: on the left", "patched")
check("differ", fromBar3(8), fromBar3(10), -400, -40, "patched: sounds as the part set up again", "patched")
finish("chase")
local bar3 = smf.new(division)
for _, e in ipairs(chase.events) do
  if e.tick >= tick(8) then table.insert(bar3.events, { tick = e.tick - tick(8), data = e.data }) end
end
smf.write(out .. "/chase-bar3.mid", bar3)
