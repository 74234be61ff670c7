#!/usr/bin/env python3
"""Writes a long transcript of realistic subtitle text: COUNT cues, STEP seconds apart, cycling
through the cues of dialogue_cues.txt beside this script (one cue a line, "|" between a cue's
lines: one-, two- and three-line cues, short answers and a few very long lines).

    long_srt.py OUT COUNT STEP
"""
import os
import sys


def clock(ms):
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def main():
    out, count, step = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "dialogue_cues.txt"), encoding="utf-8") as f:
        cues = [line.rstrip("\n").split("|") for line in f if line.strip()]
    step_ms = round(step * 1000)
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        for i in range(count):
            start = i * step_ms
            end = start + max(1, step_ms - 100)
            lines = "\n".join(cues[i % len(cues)])
            f.write("%d\n%s --> %s\n%s\n\n" % (i + 1, clock(start), clock(end), lines))


if __name__ == "__main__":
    main()
