#!/usr/bin/env python3
"""Writes a long transcript of realistic subtitle text: COUNT cues, STEP seconds apart, cycling
through the cues of dialogue_cues.txt beside this script (one cue a line, "|" between a cue's
lines: one-, two- and three-line cues, short answers and a few very long lines).

    long_srt.py OUT COUNT STEP [--japanese] [--film]

--japanese takes the lines of dialogue_cues.ja.txt instead (a Japanese sidecar).
--film writes the file as films' subtitle files come: a byte-order mark and CR LF line breaks,
every 6th cue in italics, every 11th in a colour, every 17th a sign placed at the top ({\\an8}),
a note without a time after cue 3, an arrow written apart ("-- >") in cue 5, cues 9 and 10 in
the wrong order, and no line break after the last line.
"""
import os
import sys


def clock(ms):
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def styled(n, lines):
    if n % 17 == 0:
        return ["{\\an8}" + lines[0]] + lines[1:]
    if n % 11 == 0:
        return ['<font color="#ffff00">' + lines[0]] + lines[1:-1] + [lines[-1] + "</font>"] \
            if len(lines) > 1 else ['<font color="#ffff00">' + lines[0] + "</font>"]
    if n % 6 == 0 and not lines[0].startswith("<i>"):
        return ["<i>" + line + "</i>" for line in lines]
    return lines


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    japanese = "--japanese" in sys.argv
    film = "--film" in sys.argv
    out, count, step = args[0], int(args[1]), float(args[2])
    here = os.path.dirname(os.path.abspath(__file__))
    source = "dialogue_cues.ja.txt" if japanese else "dialogue_cues.txt"
    with open(os.path.join(here, source), encoding="utf-8") as f:
        cues = [line.rstrip("\n").split("|") for line in f if line.strip()]
    step_ms = round(step * 1000)
    blocks = []
    for i in range(count):
        start = i * step_ms
        end = start + max(1, step_ms - 100)
        lines = cues[i % len(cues)]
        arrow = "-->"
        if film:
            lines = styled(i + 1, lines)
            arrow = "-- >" if i + 1 == 5 else arrow
        blocks.append("%d\n%s %s %s\n%s\n" % (i + 1, clock(start), arrow, clock(end), "\n".join(lines)))
        if film and i + 1 == 3:
            blocks.append("Subtitles: the evening class\n")
    if film and count >= 11:
        blocks[9], blocks[10] = blocks[10], blocks[9]
    text = "\n".join(blocks)
    if film:
        text = "\ufeff" + text.rstrip("\n").replace("\n", "\r\n")
    else:
        text += "\n"
    with open(out, "w", encoding="utf-8", newline="") as f:
        f.write(text)


if __name__ == "__main__":
    main()
