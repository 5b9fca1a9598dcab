-- SPDX-License-Identifier: MIT
-- Driven by ardour7-lua (Ardour's headless Lua session tool) from ardour_test.sh and
-- scripts/ardour-soak.sh; configured by the environment:
--   NQA_ACTION  scan | load | record
--   NQA_DIR     the session's folder (created), NQA_NAME its name
--   NQA_RATE    sample rate (default 48000)
--   load:   NQA_PLUGINS, lines of "TYPE ID" (TYPE LV2 or LADSPA; ID a URI or a LADSPA
--           ID), each inserted on a mono track of its own; prints "LOADED TYPE ID NAME
--           AUDIO_INS AUDIO_OUTS" (tab-separated), or "NOT LOADED TYPE ID why".
--   record: records NQA_SECONDS of the Dummy backend's white noise on a mono track,
--           then moves the take to NQA_LEAD samples, switches its fades off, ends the
--           session NQA_TAIL samples after it, disconnects the track's input, bypasses
--           its panner (a mono signal then reaches both master channels untouched),
--           inserts NQA_PLUGIN (before recording with NQA_PLUGIN_FIRST=1, so
--           that it processes the live input too) ("TYPE ID", optional) with NQA_PARAMS
--           ("LABEL=VALUE;LABEL=VALUE", by parameter label) and saves. Prints
--           "TAKE NAME" (the recorded file's name) and "PARAM LABEL VALUE" for each set.
--           NQA_ANY_TAKES=1 takes a take that an xrun split, as it is.
--           With NQA_EXPORT=PATH it then exports the session in this process too
--           (float WAV, no dither, no normalising).
-- Every failure prints "ERROR ..." and ends the script with status 1.

-- Result lines: fields joined by tabs (Ardour's print joins them with spaces).
local function emit(...)
    local fields = {}
    for i = 1, select("#", ...) do fields[i] = tostring(select(i, ...)) end
    print(table.concat(fields, "\t"))
end
local function fail(...)
    emit("ERROR", ...)
    io.stdout:flush()
    os.exit(1)
end
local function env(name, default)
    local v = os.getenv(name)
    if v == nil or v == "" then
        if default == nil then fail("environment variable " .. name .. " is not set") end
        return default
    end
    return v
end

local action = env("NQA_ACTION")
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
if not backend then fail("no None (Dummy) backend") end
if action == "record" then backend:set_device_name("Uniform White Noise") end

if action == "scan" then
    -- Starting the engine scans plugins (from the cache that the scan fills).
    if AudioEngine:start(false) ~= 0 then fail("cannot start the engine") end
    for p in ARDOUR.LuaAPI.list_plugins():iter() do
        emit("PLUGIN", p.type, p.unique_id, p.name, p.n_inputs:n_audio(), p.n_outputs:n_audio())
    end
    io.stdout:flush()
    AudioEngine:stop(false)
    return
end

local session = create_session(env("NQA_DIR"), env("NQA_NAME"), tonumber(env("NQA_RATE", "48000")))
if not session then fail("cannot create the session") end
emit("RATE", session:nominal_sample_rate(), session:sample_rate())

local function plugin_type(name)
    local t = ({ LV2 = ARDOUR.PluginType.LV2, LADSPA = ARDOUR.PluginType.LADSPA })[name]
    if not t then fail("unknown plugin type " .. tostring(name)) end
    return t
end

local function mono_track(name)
    local list = session:new_audio_track(1, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
        ARDOUR.TrackMode.Normal, true, false)
    if list:size() ~= 1 then fail("cannot add the track " .. name) end
    return list:front()
end

-- Inserts the plugin at the end of the track's processors; returns the processor or
-- nil and why.
local function insert(track, type_name, id)
    local proc = ARDOUR.LuaAPI.new_plugin(session, id, plugin_type(type_name), "")
    if proc:isnil() then return nil, "Ardour does not know it or cannot instantiate it" end
    if track:add_processor_by_index(proc, -1, nil, true) ~= 0 then
        return nil, "the track refused it (no I/O configuration for a mono track)"
    end
    local pi = proc:to_insert()
    if pi:get_count() ~= 1 then return nil, "replicated " .. pi:get_count() .. " times" end
    return proc
end

if action == "load" then
    local n = 0
    for line in env("NQA_PLUGINS"):gmatch("[^\n]+") do
        local type_name, id = line:match("^%s*(%S+)%s+(%S+)%s*$")
        if not type_name then fail("bad NQA_PLUGINS line: " .. line) end
        n = n + 1
        local track = mono_track("t" .. n)
        local proc, why = insert(track, type_name, id)
        if proc then
            local pi = proc:to_insert()
            local plugin = pi:plugin(0)
            emit("LOADED", type_name, id, plugin:name(),
                pi:natural_input_streams():n_audio(), pi:natural_output_streams():n_audio())
        else
            emit("NOT LOADED", type_name, id, why)
        end
    end
    session:save_state("", false, false, false, false, false)
    io.stdout:flush()
    close_session()
    return
end

if action ~= "record" then fail("unknown NQA_ACTION " .. action) end

local track
local function insert_plugin()
    local plugin_line = os.getenv("NQA_PLUGIN") or ""
    if plugin_line == "" then return end
    local type_name, id = plugin_line:match("^%s*(%S+)%s+(%S+)%s*$")
    if not type_name then fail("bad NQA_PLUGIN: " .. plugin_line) end
    local proc, why = insert(track, type_name, id)
    if not proc then fail(type_name .. " " .. id .. ": " .. why) end
    local plugin = proc:to_insert():plugin(0)
    local labels = {}
    for i = 0, plugin:parameter_count() - 1 do
        if plugin:parameter_is_input(i) and plugin:parameter_is_control(i) then
            local _, d = plugin:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
            labels[#labels + 1] = d[2].label
        end
    end
    for pair in (os.getenv("NQA_PARAMS") or ""):gmatch("[^;]+") do
        local label, value = pair:match("^(.-)=(.*)$")
        local which
        for k, l in ipairs(labels) do if l == label then which = k - 1 end end
        if which == nil then fail("no control labelled '" .. tostring(label) .. "'; there are: " .. table.concat(labels, ", ")) end
        if not ARDOUR.LuaAPI.set_processor_param(proc, which, tonumber(value)) then
            fail("cannot set " .. label)
        end
        emit("PARAM", label, (ARDOUR.LuaAPI.get_processor_param(proc, which, true)))
    end
end

local lead = tonumber(env("NQA_LEAD", "0"))
local tail = tonumber(env("NQA_TAIL", "0"))
track = mono_track("noise")
local first = (os.getenv("NQA_PLUGIN_FIRST") or "") ~= ""
if first then insert_plugin() end
local disposition = PBD.GroupControlDisposition.NoGroup
local TRS = ARDOUR.TransportRequestSource.TRS_UI
track:rec_enable_control():set_value(1, disposition)
session:maybe_enable_record(false)
session:request_roll(TRS)
sleep(tonumber(env("NQA_SECONDS", "2")))
if not session:actively_recording() then fail("the session did not record") end
session:request_stop(false, false, TRS)
for _ = 1, 50 do
    if not session:transport_rolling() then break end
    sleep(0.1)
end
session:disable_record(false, false)
track:rec_enable_control():set_value(0, disposition)

local regions = track:playlist():region_list()
local range = session:locations():session_range_location()
if not range then fail("the session has no range") end
local take_end
if regions:size() ~= 1 and (os.getenv("NQA_ANY_TAKES") or "") ~= "" then
    -- The soak's runs under load: an xrun may split a take; it is exported as it is.
    emit("TAKES", regions:size())
    take_end = range:_end():samples()
    tail = 0
else
    if regions:size() ~= 1 then fail("the take made " .. regions:size() .. " regions") end
    local region
    for r in regions:iter() do region = r end
    local audio = region:to_audioregion()
    audio:set_fade_in_active(false)
    audio:set_fade_out_active(false)
    region:set_position(Temporal.timepos_t(lead))
    take_end = lead + region:length():samples()
    range:set(Temporal.timepos_t(0), Temporal.timepos_t(take_end + tail))
    emit("TAKE", region:source(0):name(), "AT", lead, "LENGTH", region:length():samples(),
        "SOURCE", region:source(0):length():samples())
end

track:input():disconnect_all(nil)
track:panner_shell():set_bypassed(true)
if not first then insert_plugin() end

session:save_state("", false, false, false, false, false)

local export_path = os.getenv("NQA_EXPORT") or ""
if export_path ~= "" then
    local ex = session:simple_export()
    if not ex:set_preset(env("NQA_EXPORT_PRESET")) then fail("no export preset " .. env("NQA_EXPORT_PRESET")) end
    ex:set_folder(export_path:match("^(.*)/[^/]*$"))
    ex:set_name(export_path:match("([^/]*)%.wav$"))
    ex:set_range(0, take_end + tail)
    if not ex:run_export() then fail("the export failed") end
    emit("EXPORTED", export_path)
end
io.stdout:flush()
close_session()
