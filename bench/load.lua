-- wrk script of bench/load.sh. The argument after "--" picks the requests of every connection:
--   get, list, check   POST /api calling the module's get, list or check
--   set         POST /api, set registering HXM with an interface of a new name every time, so
--               that sets saved together never cancel out
--   mix         POST /api, a cycle of eight: set (register), three lists, set (withdraw), three lists
--   file PATH   GET PATH (the reference server's static copy of the get reply)
-- Every reply must have a 2xx status and a body that starts as a success; done() prints one
-- line of figures for the load script to read.

local api = "KIVO.Core.Network.OVS"
local function call(method, params)
  local body = '{"api": "' .. api .. '", "method": "' .. method .. '"'
  if params then body = body .. ', "params": ' .. params end
  local headers = { ["Host"] = wrk.headers["Host"], ["Content-Type"] = "application/json" }
  return wrk.format("POST", "/api", headers, body .. "}")
end

-- Made in init, once wrk knows the Host header to send: the server answers only for its own.
local function cycles()
  local register = call("set", '{"enable": true, "if_list": [{"ifname": "eth0.10", "mode": "access"}, '
    .. '{"ifname": "br0", "mode": "trunk"}]}')
  local withdraw = call("set", '{"enable": false}')
  local list = call("list")
  return {
    get = { call("get") },
    list = { list },
    check = { call("check") },
    mix = { register, list, list, list, withdraw, list, list, list },
  }
end

local cycle
local next_request = 0
local new_names = false
thread_id = 0 -- set by setup(), so that threads make different names
local success = '{"success": true'

-- Per thread, read by done() through the thread objects.
non_2xx = 0
not_success = 0

function init(args)
  if args[1] == "file" then
    cycle = { wrk.format("GET", args[2]) }
  elseif args[1] == "set" then
    new_names = true
    cycle = {}
  else
    cycle = cycles()[args[1]]
  end
  assert(cycle, "unknown mode " .. tostring(args[1]))
end

function request()
  if new_names then
    next_request = next_request + 1
    return call("set", '{"enable": true, "if_list": [{"ifname": "set-' .. thread_id .. '-'
      .. next_request .. '", "mode": "access"}]}')
  end
  next_request = next_request % #cycle + 1
  return cycle[next_request]
end

function response(status, headers, body)
  if status < 200 or status > 299 then non_2xx = non_2xx + 1 end
  if body:sub(1, #success) ~= success then not_success = not_success + 1 end
end

local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("thread_id", #threads)
end

function done(summary, latency, requests)
  local counted = { non_2xx = 0, not_success = 0 }
  for _, thread in ipairs(threads) do
    for name in pairs(counted) do counted[name] = counted[name] + thread:get(name) end
  end
  local e = summary.errors
  io.write(string.format(
    "figures requests=%d seconds=%.3f rps=%.1f p50_us=%d p99_us=%d socket_errors=%d "
      .. "connect=%d read=%d write=%d timeout=%d non_2xx=%d not_success=%d\n",
    summary.requests, summary.duration / 1e6, summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(99), e.connect + e.read + e.write + e.timeout,
    e.connect, e.read, e.write, e.timeout, counted.non_2xx, counted.not_success))
end
