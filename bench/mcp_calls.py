"""Times tool calls through one running `vestrane mcp`, as an agent host
makes them: from the request's first byte written to the response's last
byte read. Prints one line per timed call, `NAME WALL_NS`, in the format of
vestrane-runs' wall times, the calls taking turns as its commands do.

    mcp_calls.py BIN RUNS WARMUP NAME TOOL ARGUMENTS_JSON [NAME TOOL ARGUMENTS_JSON]...
"""
import json
import os
import subprocess
import sys
import time


def main():
    binary, runs, warmup = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rest = sys.argv[4:]
    calls = [(rest[i], rest[i + 1], json.loads(rest[i + 2])) for i in range(0, len(rest), 3)]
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

    request("initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                           "clientInfo": {"name": "bench", "version": "1"}})
    os.write(proc.stdin.fileno(), b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    for turn in range(warmup + runs):
        for index, (_, tool, args) in enumerate(calls):
            took = request("tools/call", {"name": tool, "arguments": args})
            if turn >= warmup:
                print(index, took)
    proc.stdin.close()
    proc.wait()


if __name__ == "__main__":
    main()
