#!/usr/bin/env python3
"""A live recording against what it should be, once aligned.

  compare_recording.py make-signal OUT.wav SECONDS
      a 16-bit stereo test signal at 48000 Hz: tones, a sweep and noise.
  compare_recording.py compare RECORDING.wav REFERENCE.wav LABEL [--exact]
      finds where REFERENCE starts in RECORDING (the recording begins with
      silence before the sound arrives) and prints the share of samples
      within 1 LSB (16-bit scale) outside the first and last 2048 frames.
      Fails below 99.9 %, or with --exact unless every sample is identical.
  compare_recording.py chunks RECORDING.wav REFERENCE.wav LABEL ALLOWED
      for a recording across quantum changes, where the players around the
      sink may drop or add frames: every 1024-frame piece of REFERENCE must
      appear in RECORDING (within 1 LSB), in order, but at most ALLOWED,
      which may hold a change.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hosts"))
import wavio  # noqa: E402

RATE = 48000
EDGE = 2048
PIECE = 1024


def make_signal(path, seconds):
    frames = int(seconds * RATE)
    t = np.arange(frames) / RATE
    left = 0.25 * np.sin(2 * np.pi * 55 * t) + 0.15 * np.sin(2 * np.pi * 1000 * t)
    right = 0.3 * np.sin(2 * np.pi * (100 + 4000 * t / seconds) * t)
    noise = np.random.default_rng(23).standard_normal((frames, 2)) * 0.05
    samples = np.stack([left, right], axis=1) + noise
    fade = np.minimum(1.0, np.minimum(t, t[::-1]) / 0.01)[:, None]  # no clicks at the ends
    pcm = np.clip(np.round(samples * fade * 32768), -32768, 32767).astype("<i2")
    payload = pcm.tobytes()
    import struct
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(payload), b"WAVE", b"fmt ", 16, 1, 2, RATE,
                         RATE * 4, 4, 16, b"data", len(payload))
    with open(path, "wb") as out:
        out.write(header + payload)


def align(recording, reference):
    """The frame of the recording where the reference starts."""
    n = len(recording) + len(reference)
    size = 1 << (n - 1).bit_length()
    a = np.fft.rfft(recording[:, 0], size)
    b = np.fft.rfft(reference[:, 0], size)
    correlation = np.fft.irfft(a * np.conj(b), size)[: len(recording)]
    return int(np.argmax(correlation))


def compare(recording_path, reference_path, label, exact):
    recording, _ = wavio.read_wav(recording_path)
    reference, _ = wavio.read_wav(reference_path)
    recording = np.round(recording * 32768)
    reference = np.round(reference * 32768)
    start = align(recording, reference)
    usable = min(len(reference), len(recording) - start)
    if usable < 4 * EDGE:
        print(f"FAILED {label}: the recording holds only {usable} frames of the signal")
        return 1
    got = recording[start + EDGE:start + usable - EDGE]
    want = reference[EDGE:usable - EDGE]
    difference = np.abs(got - want)
    within = float(np.mean(difference <= 1)) * 100
    identical = float(np.mean(difference == 0)) * 100
    print(f"{label}: {within:.4f} % within 1 LSB, {identical:.4f} % identical, largest difference "
          f"{int(difference.max())} LSB, over {len(want)} frames (offset {start})")
    if usable < len(reference) - EDGE:
        print(f"FAILED {label}: the recording ends {len(reference) - usable} frames early")
        return 1
    if (exact and identical < 100.0) or within < 99.9:
        print(f"FAILED {label}")
        return 1
    return 0


def chunks(recording_path, reference_path, label, allowed):
    recording, _ = wavio.read_wav(recording_path)
    reference, _ = wavio.read_wav(reference_path)
    recording = np.round(recording * 32768)
    reference = np.round(reference * 32768)
    missing, last, total = 0, -1, 0
    for start in range(EDGE, len(reference) - EDGE - PIECE, PIECE):
        piece = reference[start:start + PIECE]
        at = align(recording, piece)
        total += 1
        if at + PIECE > len(recording) or np.abs(recording[at:at + PIECE] - piece).max() > 1 or at < last:
            missing += 1
        else:
            last = at
    print(f"{label}: {total - missing} of {total} pieces of {PIECE} frames found in order within 1 LSB")
    if missing > allowed:
        print(f"FAILED {label}: {missing} pieces missing, at most {allowed} may hold a change")
        return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "chunks":
        sys.exit(chunks(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])))
    if sys.argv[1] == "make-signal":
        make_signal(sys.argv[2], float(sys.argv[3]))
        sys.exit(0)
    sys.exit(compare(sys.argv[2], sys.argv[3], sys.argv[4], "--exact" in sys.argv[5:]))
