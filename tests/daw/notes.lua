-- Writes the notes of a Standard MIDI File, each moved by N semitones, as a
-- new file: the renderer's reference for a session that plays the same
-- notes. Run by ardour7-lua: notes.lua IN.mid OUT.mid N
local here = debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path
local smf = require("smf")

local input, output, semitones = arg[1], arg[2], tonumber(arg[3] or "0")
if not input or not output or not semitones then
  io.stderr:write("usage: notes.lua IN.mid OUT.mid SEMITONES\n")
  os.exit(2)
end
local song = smf.read(input)
smf.write(output, song, semitones)
print(string.format("daw: %d notes moved by %d semitones into %s", #song.notes, semitones, output))
