"""A scripted mail peer for faults the real servers do not produce on demand.

Accepts one connection on 127.0.0.1:PORT (0: a port the system chooses) and
prints "LISTENING <port>" once it listens. Then it plays the script file: a JSON
list of steps, each {"send": text} (sent as Latin-1 bytes), {"line": true}
(wait for one line from the client), {"sleep": seconds}, {"close": true},
{"drip": text, "every": seconds} (one byte at a time) or {"flood": text} (the
text again and again until the client goes away).
After the script it keeps reading until the client closes. Every line
received is appended to the log file at once.
"""
import argparse
import json
import socket
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    with open(args.script) as f:
        steps = json.load(f)

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(1)
    log = open(args.log, "ab", buffering=0)
    # One write, so that nothing else gets in between.
    sys.stdout.write("LISTENING %d\n" % server.getsockname()[1])
    sys.stdout.flush()
    conn, _ = server.accept()
    pending = b""

    def read_line():
        nonlocal pending
        while b"\n" not in pending:
            data = conn.recv(4096)
            if not data:
                return False
            pending += data
        line, pending = pending.split(b"\n", 1)
        log.write(line + b"\n")
        return True

    for step in steps:
        if "send" in step:
            # A client may break off a reply it finds too long.
            try:
                conn.sendall(step["send"].encode("latin-1"))
            except OSError:
                break
        elif "line" in step:
            if not read_line():
                break
        elif "sleep" in step:
            time.sleep(step["sleep"])
        elif "close" in step:
            conn.close()
            return
        elif "drip" in step:
            try:
                for byte in step["drip"].encode("latin-1"):
                    conn.sendall(bytes([byte]))
                    time.sleep(step["every"])
            except OSError:
                break
        elif "flood" in step:
            chunk = step["flood"].encode("latin-1") * 1024
            try:
                while True:
                    conn.sendall(chunk)
            except OSError:
                break
    try:
        while read_line():
            pass
    except OSError:
        pass
    conn.close()


if __name__ == "__main__":
    main()
