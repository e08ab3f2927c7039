"""Times tool calls through one running `vestrane mcp`, as an agent host
makes them (from the request's first byte written to the response's last
byte read), in turns with whole runs of commands (from posix_spawn to the
end of waitpid, standard streams on /dev/null, as vestrane-runs does), so
that a burst of load from elsewhere falls on both alike. Prints one line per
timed run, `INDEX WALL_NS`, INDEX counting the entries from 0.

    mcp_calls.py BIN RUNS WARMUP ENTRY...

where each ENTRY is a JSON object: {"tool": NAME, "arguments": {...}} for a
call, or {"argv": [PROGRAM, ARG...]} for a command.
"""
import json
import os
import subprocess
import sys
import time


def main():
    binary, runs, warmup = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    entries = [json.loads(e) for e in sys.argv[4:]]
    proc = subprocess.Popen([binary, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, bufsize=0)
    out = proc.stdout.fileno()
    buf = b""
    next_id = 0

    def request(method, params):
        nonlocal buf, next_id
        next_id += 1
        line = json.dumps({"jsonrpc": "2.0", "id": next_id, "method": method, "params": params}).encode() + b"\n"
        start = time.perf_counter_ns()
        os.write(proc.stdin.fileno(), line)
        while b"\n" not in buf:
            chunk = os.read(out, 1 << 16)
            if not chunk:
                sys.exit("vestrane mcp ended")
            buf += chunk
        reply, buf = buf.split(b"\n", 1)
        took = time.perf_counter_ns() - start
        msg = json.loads(reply)
        if "error" in msg or msg["result"].get("isError"):
            sys.exit(f"{method} failed: {reply[:300]!r}")
        return took

    devnull = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, fd) for fd in (0, 1, 2)]

    def command(argv):
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        took = time.perf_counter_ns() - start
        if status != 0:
            sys.exit(f"{argv} failed with status {status}")
        return took

    request("initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                           "clientInfo": {"name": "bench", "version": "1"}})
    os.write(proc.stdin.fileno(), b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    for turn in range(warmup + runs):
        for index, e in enumerate(entries):
            took = command(e["argv"]) if "argv" in e else request("tools/call", {"name": e["tool"], "arguments": e["arguments"]})
            if turn >= warmup:
                print(index, took)
    proc.stdin.close()
    proc.wait()


if __name__ == "__main__":
    main()
