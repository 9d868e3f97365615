#!/usr/bin/env python3
"""Follow tarvo-host's state over OSC, as a control surface would.

Start the host with OSC:   tarvo-host live --jack --osc 9000
then run:                  python3 examples/osc_state.py 9000

It subscribes, then prints one line a tenth of a second with what a player
looks at: each track's state, position and length, the tempo, bar and beat,
the metronome. Needs python3-liblo. --seconds S stops after S seconds.
"""
import argparse
import sys
import time

import liblo


class State:
    def __init__(self):
        self.tracks = [{"state": "?", "pos": 0.0, "length": 0.0, "undo": "none"} for _ in range(5)]
        self.tempo = 0.0
        self.bar = (0, 0)
        self.metronome = 0
        self.select = 0
        self.errors = []
        self.seen = 0

    def on_message(self, path, args, types, src):
        self.seen += 1
        parts = path.split("/")
        if path.startswith("/tarvo/track/") and len(parts) == 5:
            track, what = int(parts[3]), parts[4]
            if what in ("state", "undo"):
                self.tracks[track][what] = args[0]
            elif what in ("pos", "length"):
                self.tracks[track][what] = args[0]
        elif path == "/tarvo/tempo":
            self.tempo = args[0]
        elif path == "/tarvo/bar":
            self.bar = (args[0], args[1])
        elif path == "/tarvo/metronome":
            self.metronome = args[0]
        elif path == "/tarvo/select":
            self.select = args[0]
        elif path == "/tarvo/error":
            self.errors.append(f"{args[0]}: {args[1]}")

    def line(self):
        cells = []
        for i, t in enumerate(self.tracks):
            mark = "*" if i == self.select else " "
            if t["state"] in ("empty", "?"):
                cells.append(f"{mark}{i} {t['state']}")
            else:
                cells.append(f"{mark}{i} {t['state']} {t['pos']:.2f}/{t['length']:.2f} s")
        met = "click" if self.metronome else "no click"
        return f"{self.tempo:5.1f} bpm  bar {self.bar[0]} beat {self.bar[1]}  {met}  | " + "  ".join(cells)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("port", type=int, help="the host's --osc port")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--seconds", type=float, default=0, help="stop after this long (0: never)")
    ap.add_argument("--interval", type=int, default=50, help="push interval, milliseconds")
    a = ap.parse_args()

    state = State()
    server = liblo.Server()  # replies come back to this port: the sender's address
    server.add_method(None, None, state.on_message)
    target = liblo.Address(a.host, a.port)
    server.send(target, "/tarvo/subscribe", a.interval)
    start = last_print = last_renew = time.monotonic()
    try:
        while a.seconds <= 0 or time.monotonic() - start < a.seconds:
            server.recv(10)
            now = time.monotonic()
            if now - last_renew > 60:  # any message renews the subscription
                server.send(target, "/tarvo/ping")
                last_renew = now
            if now - last_print >= 0.1 and state.seen:
                print(state.line(), flush=True)
                last_print = now
            while state.errors:
                print("error:", state.errors.pop(0), flush=True)
    except KeyboardInterrupt:
        pass
    server.send(target, "/tarvo/unsubscribe")
    if not state.seen:
        print("no state from the host on port", a.port, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
