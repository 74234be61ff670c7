#!/usr/bin/env python3
"""Makes the English sample conversation of the home screen's banner and its transcript:
resources/sample/Sample_English_Conversation.mp3 (mono, about 40 s) and the .srt beside it.
Needs espeak-ng and ffmpeg. The outputs are committed; run again only to change the lines."""
import pathlib
import subprocess
import tempfile

LINES = [
    ("en-us", "Hi Emma. Do you have a minute before the meeting?"),
    ("en-gb+f3", "Sure, Tom. What do you need?"),
    ("en-us", "I am not sure which train goes to the city center."),
    ("en-gb+f3", "Take the blue line. It leaves every ten minutes from platform two."),
    ("en-us", "Great. How long does the ride take?"),
    ("en-gb+f3", "About twenty minutes, if there is no delay."),
    ("en-us", "Should I buy a ticket at the station?"),
    ("en-gb+f3", "You can, but the app is cheaper, and you skip the line."),
    ("en-us", "That is good to know. Thank you so much."),
    ("en-gb+f3", "You are welcome. Have a nice trip, and enjoy the city."),
]
GAP = 0.6  # seconds of silence after each line
RATE = 22050


def duration(path: pathlib.Path) -> float:
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", str(path)],
        check=True, capture_output=True, text=True)
    return float(out.stdout.strip())


def stamp(t: float) -> str:
    ms = round(t * 1000)
    return f"{ms // 3600000:02}:{ms // 60000 % 60:02}:{ms // 1000 % 60:02},{ms % 1000:03}"


def main() -> None:
    out_dir = pathlib.Path(__file__).resolve().parent.parent / "resources" / "sample"
    out_dir.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        parts, cues, t = [], [], 0.0
        for i, (voice, text) in enumerate(LINES):
            wav = work / f"line{i}.wav"
            subprocess.run(["espeak-ng", "-v", voice, "-s", "140", "-w", str(wav), text], check=True)
            padded = work / f"pad{i}.wav"
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(wav), "-af", f"apad=pad_dur={GAP}",
                            "-ar", str(RATE), "-ac", "1", str(padded)], check=True)
            length = duration(wav)
            cues.append((t, t + length, text))
            t += duration(padded)
            parts.append(padded)
        listing = work / "list.txt"
        listing.write_text("".join(f"file '{p}'\n" for p in parts))
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", str(listing),
                        "-ac", "1", "-b:a", "48k", str(out_dir / "Sample_English_Conversation.mp3")],
                       check=True)
    srt = "".join(f"{n}\n{stamp(a)} --> {stamp(b)}\n{text}\n\n" for n, (a, b, text) in enumerate(cues, 1))
    (out_dir / "Sample_English_Conversation.srt").write_text(srt)
    print(f"{t:.1f} s")


if __name__ == "__main__":
    main()
