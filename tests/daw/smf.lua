-- Standard MIDI Files for the DAW stage, as lists of timed events: the
-- stage's song is written with it, its variants (notes only, another
-- program, ...) are derived from it, and the session's region length is
-- read from it. Reads format 0 and 1 (all tracks merged); writes format 0
-- with one tempo.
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

local function putVarlen(v)
  local bytes = { v & 0x7F }
  v = v >> 7
  while v > 0 do
    table.insert(bytes, 1, (v & 0x7F) | 0x80)
    v = v >> 7
  end
  return string.char(table.unpack(bytes))
end

-- A song: { division = ticks per quarter, tempo = microseconds per quarter,
-- events = { { tick = T, data = "status and data bytes" } ... } }. A
-- System Exclusive message's data is the whole message, F0 to F7. Events
-- keep their order within a tick.
function smf.new(division, tempo)
  return { division = division, tempo = tempo or 500000, events = {} }
end

-- Appends an event; `...` are its bytes.
function smf.add(song, tick, ...)
  table.insert(song.events, { tick = tick, data = string.char(...) })
end

-- The events in time order, the order of insertion kept within a tick.
local function sorted(events)
  local list = {}
  for n, e in ipairs(events) do list[n] = { tick = e.tick, data = e.data, seq = n } end
  table.sort(list, function(x, y)
    if x.tick ~= y.tick then return x.tick < y.tick end
    return x.seq < y.seq
  end)
  return list
end

function smf.read(path)
  local f = assert(io.open(path, "rb"))
  local s = f:read("a")
  f:close()
  if s:sub(1, 4) ~= "MThd" then error(path .. ": not a Standard MIDI File") end
  local format, ntracks, division = u16(s, 9), u16(s, 11), u16(s, 13)
  if division >= 0x8000 then error(path .. ": SMPTE time is not supported") end
  if format > 1 then error(path .. ": format " .. format .. " is not supported") end
  local song = smf.new(division)
  local tempoSeen = false
  local pos = 9 + u32(s, 5)
  for _ = 1, ntracks do
    if s:sub(pos, pos + 3) ~= "MTrk" then error(path .. ": missing track chunk") end
    local stop = pos + 8 + u32(s, pos + 4)
    local i, tick, running = pos + 8, 0, nil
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
        local body = s:sub(i, i + len - 1)
        if status == 0xF0 then table.insert(song.events, { tick = tick, data = "\xF0" .. body }) end
        i = i + len
        running = nil
      else
        running = status
        local kind = status & 0xF0
        local size = (kind == 0xC0 or kind == 0xD0) and 1 or 2
        table.insert(song.events, { tick = tick, data = string.char(status) .. s:sub(i, i + size - 1) })
        i = i + size
      end
    end
    pos = stop
  end
  song.events = sorted(song.events)
  return song
end

function smf.write(path, song)
  local t = song.tempo
  local body = { putVarlen(0), string.char(0xFF, 0x51, 3, (t >> 16) & 0xFF, (t >> 8) & 0xFF, t & 0xFF) }
  local last = 0
  for _, e in ipairs(sorted(song.events)) do
    local bytes = e.data
    if bytes:byte(1) == 0xF0 then bytes = "\xF0" .. putVarlen(#bytes - 1) .. bytes:sub(2) end
    table.insert(body, putVarlen(e.tick - last) .. bytes)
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

-- The tick of the last event.
function smf.lastTick(song)
  local last = 0
  for _, e in ipairs(song.events) do last = math.max(last, e.tick) end
  return last
end

-- A copy of the song with the events that `keep` answers true for, each
-- one as `change` returns it (when given).
function smf.filter(song, keep, change)
  local copy = smf.new(song.division, song.tempo)
  for _, e in ipairs(song.events) do
    if keep(e) then
      local data = change and change(e) or e.data
      table.insert(copy.events, { tick = e.tick, data = data })
    end
  end
  return copy
end

function smf.isNote(e)
  local kind = e.data:byte(1) & 0xF0
  return kind == 0x80 or kind == 0x90
end

function smf.isSysex(e) return e.data:byte(1) == 0xF0 end

-- The data with its note number moved by `semitones` when it is a note on
-- or off outside the drum channel (10, here 9): a drum key is an
-- instrument, which a transposing instrument leaves alone.
function smf.transposed(data, semitones)
  local status = data:byte(1)
  local kind, channel = status & 0xF0, status & 0x0F
  if (kind ~= 0x80 and kind ~= 0x90) or channel == 9 then return data end
  local key = data:byte(2) + semitones
  if key < 0 or key > 127 then error("note " .. data:byte(2) .. " moved out of range") end
  return string.char(status, key) .. data:sub(3)
end

return smf
