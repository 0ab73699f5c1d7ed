-- Loads a Lightroom Lua settings text (a template or a catalog row) and prints the value assigned
-- to s in a canonical form: numbers in their shortest %g form, strings as hex bytes, table items in
-- order, then named fields sorted by name.
local path = arg[1]
local f = assert(io.open(path, "rb"))
local text = f:read("a")
f:close()
local env = { ZSTR = function(x) return x end, LOC = function(x) return x end }
local chunk = assert(load(text, "=" .. path, "t", env))
chunk()

local function number(x)
  x = x + 0.0
  for p = 1, 17 do
    local s = string.format("%." .. p .. "g", x)
    if tonumber(s) == x then return s end
  end
  return string.format("%.17g", x)
end

local function hex(s)
  return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

local dump
dump = function(v)
  local t = type(v)
  if t == "number" then return "n:" .. number(v) end
  if t == "string" then return "s:" .. hex(v) end
  if t == "boolean" then return tostring(v) end
  if t == "nil" then return "nil" end
  local out = {}
  local n = #v
  for i = 1, n do out[#out + 1] = dump(v[i]) end
  local names = {}
  for k in pairs(v) do
    if not (math.type(k) == "integer" and k >= 1 and k <= n) then names[#names + 1] = k end
  end
  local function key(k) return type(k) == "number" and number(k) or k end
  table.sort(names, function(a, b) return key(a) < key(b) end)
  for _, k in ipairs(names) do out[#out + 1] = key(k) .. "=" .. dump(v[k]) end
  return "{" .. table.concat(out, ",") .. "}"
end

io.write(dump(env.s), "\n")
