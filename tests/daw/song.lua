-- The DAW stage's song, and what it must sound like. Run by ardour7-lua:
--
--   song.lua OUTDIR
--
-- writes into OUTDIR:
--   song.mid          the song: program changes on several channels,
--                     volume, pan, expression, modulation, sustain, pitch
--                     bend and a GM System On, in a short ensemble and then
--                     one feature at a time
--   automation.txt    the session's automation of the plug-in's Volume and
--                     Transpose: lines "INDEX SAMPLE VALUE"
--   checks.txt        what a listener would check on the song's audio,
--                     measured on the export itself (daw_measure)
--   and the renderer's references, all of them without the System
--   Exclusive message, which Ardour 7 does not pass to VST 2 plug-ins:
--   reference.mid     the events as Ardour plays them with the automation:
--                     the notes under Transpose +3 moved by three
--   notes.mid         the notes alone, everything else stripped
--   program.mid       the song with another program on channel 1
--   up3.mid           every note moved by three (Transpose +3 throughout)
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

local song = smf.new(division)
local function tick(beat) return math.floor(beat * division + 0.5) end
local function seconds(beat) return beat * 60 / 120 end
local function event(beat, ...) smf.add(song, tick(beat), ...) end
local function note(beat, length, channel, key, velocity)
  event(beat, 0x90 | channel, key, velocity or 100)
  event(beat + length, 0x80 | channel, key, 64)
end
local function cc(beat, channel, number, value) event(beat, 0xB0 | channel, number, value) end
local function program(beat, channel, number) event(beat, 0xC0 | channel, number) end
local function bend(beat, channel, value) event(beat, 0xE0 | channel, value & 0x7F, value >> 7) end

local checks = {}
-- The measuring window of a note: from 0.1 s after its start, 0.3 s long,
-- inside its steady part and before its release.
local function window(beat) return seconds(beat) + 0.1 end
local windowLength = 0.3
-- KIND SCOPE T1 T2 LENGTH LOW HIGH TEXT, as daw_measure reads it. Scope
-- "sysex" for what depends on the System Exclusive message (the renderer
-- plays it, Ardour does not pass it on), "automation" for what depends on
-- the session's automation (Ardour plays it, the renderer has none).
local function check(kind, t1, t2, low, high, text, scope)
  table.insert(checks, string.format("%s %s %.4f %.4f %.4f %g %g %s", kind, scope or "all", t1, t2,
    windowLength, low, high, text))
end

local automation = {}
-- A step of parameter INDEX to VALUE on the first block start at or after
-- the beat, from its former value one block before.
local function step(index, beat, from, to)
  local at = math.ceil(beat * beatFrames / block) * block
  table.insert(automation, { index, at - block, from })
  table.insert(automation, { index, at, to })
end

-- ---------------------------------------------------------------------------
-- Bars 1 and 2: a small ensemble with everything at once. Checked against
-- the renderer only.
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
local lastBeat = 65

-- ---------------------------------------------------------------------------
local function writeLines(name, lines)
  local f = assert(io.open(out .. "/" .. name, "w"))
  for _, line in ipairs(lines) do f:write(line, "\n") end
  f:close()
end

smf.write(out .. "/song.mid", song)
local played = smf.filter(song, function(e) return not smf.isSysex(e) end)
smf.write(out .. "/reference.mid", smf.filter(played, function() return true end, function(e)
  local inside = e.tick >= tick(up3From) and e.tick < tick(up3To)
  return inside and smf.transposed(e.data, 3) or e.data
end))
smf.write(out .. "/notes.mid", smf.filter(song, smf.isNote))
smf.write(out .. "/program.mid", smf.filter(played, function() return true end, function(e)
  local status = e.data:byte(1)
  return status == 0xC0 | bass and string.char(status, 0) or e.data
end))
smf.write(out .. "/up3.mid", smf.filter(played, function() return true end, function(e)
  return smf.transposed(e.data, 3)
end))

local lines = {}
for _, point in ipairs(automation) do table.insert(lines, string.format("%d %d %g", point[1], point[2], point[3])) end
writeLines("automation.txt", lines)
writeLines("checks.txt", checks)
print(string.format("daw: %d events, %d checks, %d automation points, %.1f s into %s", #song.events, #checks,
  #automation, seconds(lastBeat), out))
