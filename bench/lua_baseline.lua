-- The scripting baseline of bench_interpreter and bench_expressions: the same counting loop
-- (while i < n: sum = sum + i; i = i + 1) and the same assignment (a = a + b * 2) in Lua 5.4.
-- Run with: lua5.4 bench/lua_baseline.lua
local n, reps = 100000, 200
local t0 = os.clock()
for _ = 1, reps do
  local i, sum = 0, 0
  while i < n do
    sum = sum + i
    i = i + 1
  end
end
local t = os.clock() - t0
print(string.format("loop_iterations_per_s %.4g", n * reps / t))
-- Named variables of the scenario are globals; a local is Lua at its fastest.
a, b = 0, 3
local m = 10000000
t0 = os.clock()
for _ = 1, m do a = a + b * 2 end
print(string.format("assign_global_per_s %.4g", m / (os.clock() - t0)))
local la, lb = 0, 3
t0 = os.clock()
for _ = 1, m do la = la + lb * 2 end
print(string.format("assign_local_per_s %.4g", m / (os.clock() - t0)))
