-- Standard MIDI Files for the DAW stage, notes only: the session's region is
-- built from a file's notes, and the renderer's reference is written from
-- the same notes. Reads format 0 and 1 (all tracks merged); writes format 0.
local smf = {}

local function u16(s, i) return s:byte(i) * 256 + s:byte(i + 1) end
local function u32(s, i) return ((s:byte(i) * 256 + s:byte(i + 1)) * 256 + s:byte(i + 2)) * 256 + s:byte(i + 3) end

local function varlen(s, i)
  local v = 0
  repeat
    local b = s:byte(i)
    if not b then error("variable-length number runs past the data") end
    v = v * 128 + (b & 0x7F)
    i = i + 1
  until b < 0x80
  return v, i
end

-- { division = ticks per quarter, tempo = microseconds per quarter (the
-- first tempo event; one tempo is all the stage's files use), notes = {
-- { tick, length, channel (0-15), key, velocity } ... } sorted by tick }.
function smf.read(path)
  local f = assert(io.open(path, "rb"))
  local s = f:read("a")
  f:close()
  if s:sub(1, 4) ~= "MThd" then error(path .. ": not a Standard MIDI File") end
  local format, ntracks, division = u16(s, 9), u16(s, 11), u16(s, 13)
  if division >= 0x8000 then error(path .. ": SMPTE time is not supported") end
  if format > 1 then error(path .. ": format " .. format .. " is not supported") end
  local song = { division = division, tempo = 500000, notes = {} }
  local tempoSeen = false
  local pos = 9 + u32(s, 5)
  for _ = 1, ntracks do
    if s:sub(pos, pos + 3) ~= "MTrk" then error(path .. ": missing track chunk") end
    local stop = pos + 8 + u32(s, pos + 4)
    local i, tick, running = pos + 8, 0, nil
    local open = {} -- [channel * 128 + key] = list of started notes
    while i < stop do
      local delta
      delta, i = varlen(s, i)
      tick = tick + delta
      local status = s:byte(i)
      if status >= 0x80 then i = i + 1 else status = running end
      if not status then error(path .. ": data byte without a status") end
      if status == 0xFF then
        local kind = s:byte(i)
        local len
        len, i = varlen(s, i + 1)
        if kind == 0x51 and len == 3 and not tempoSeen then
          song.tempo = (s:byte(i) * 256 + s:byte(i + 1)) * 256 + s:byte(i + 2)
          tempoSeen = true
        end
        i = i + len
        running = nil
      elseif status == 0xF0 or status == 0xF7 then
        local len
        len, i = varlen(s, i)
        i = i + len
        running = nil
      else
        running = status
        local kind, channel = status & 0xF0, status & 0x0F
        local size = (kind == 0xC0 or kind == 0xD0) and 1 or 2
        local a, b = s:byte(i), s:byte(i + 1)
        i = i + size
        local slot = channel * 128 + a
        if kind == 0x90 and b > 0 then
          open[slot] = open[slot] or {}
          local note = { tick = tick, length = 0, channel = channel, key = a, velocity = b }
          table.insert(open[slot], note)
          table.insert(song.notes, note)
        elseif kind == 0x80 or kind == 0x90 then
          local started = open[slot]
          if started and #started > 0 then
            local note = table.remove(started, 1)
            note.length = tick - note.tick
          end
        end
      end
    end
    pos = stop
  end
  table.sort(song.notes, function(x, y)
    if x.tick ~= y.tick then return x.tick < y.tick end
    if x.channel ~= y.channel then return x.channel < y.channel end
    return x.key < y.key
  end)
  return song
end

local function putVarlen(v)
  local bytes = { v & 0x7F }
  v = v >> 7
  while v > 0 do
    table.insert(bytes, 1, (v & 0x7F) | 0x80)
    v = v >> 7
  end
  return string.char(table.unpack(bytes))
end

-- The song's notes, each key moved by `transpose` semitones, as a format 0
-- file with the song's tempo. The drum channel (10, here 9) stays as it is:
-- its keys are instruments, which a transposing instrument leaves alone.
function smf.write(path, song, transpose)
  transpose = transpose or 0
  local events = {}
  for n, note in ipairs(song.notes) do
    local key = note.channel == 9 and note.key or note.key + transpose
    if key < 0 or key > 127 then error("note " .. note.key .. " moved out of range") end
    -- Offs before ons at the same tick, so that a repeated key is released first.
    table.insert(events, { tick = note.tick, order = 1, seq = n, bytes = string.char(0x90 | note.channel, key, note.velocity) })
    table.insert(events, { tick = note.tick + note.length, order = 0, seq = n, bytes = string.char(0x80 | note.channel, key, 64) })
  end
  table.sort(events, function(x, y)
    if x.tick ~= y.tick then return x.tick < y.tick end
    if x.order ~= y.order then return x.order < y.order end
    return x.seq < y.seq
  end)
  local t = song.tempo
  local body = { putVarlen(0), string.char(0xFF, 0x51, 3, (t >> 16) & 0xFF, (t >> 8) & 0xFF, t & 0xFF) }
  local last = 0
  for _, e in ipairs(events) do
    table.insert(body, putVarlen(e.tick - last) .. e.bytes)
    last = e.tick
  end
  table.insert(body, putVarlen(0) .. string.char(0xFF, 0x2F, 0))
  local track = table.concat(body)
  local function be32(v) return string.char((v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF) end
  local f = assert(io.open(path, "wb"))
  f:write("MThd", be32(6), string.char(0, 0, 0, 1, (song.division >> 8) & 0xFF, song.division & 0xFF))
  f:write("MTrk", be32(#track), track)
  f:close()
end

return smf
