#!/usr/bin/python3
"""Measures the units through the real plug-in and draws the pictures in docs/.

Every curve comes from renders by brimwell-render (with --set and --align),
never from a formula:
  docs/response-crossover.png   the crossover's two bands and their sum
  docs/response-super-bass.png  the Super BASS equaliser at several BASS and SOFT positions
  docs/response-fft-eq.png      the FFT equaliser on and off
  docs/reverb-decay.png         the reverb's energy envelope for several room sizes
  docs/limiter-levels.png       the limiter's output level against the input level

Frequency responses are H1 estimates (cross spectrum over input spectrum,
Welch-averaged) of white noise, fed identically to both channels and read
from the left one. Uses numpy and matplotlib (Debian's python3-numpy and
python3-matplotlib).

Usage: scripts/make-pictures.py [BUILD_DIR] [OUT_DIR]   (default: build docs)
"""
import io
import os
import subprocess
import sys
import tempfile
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402  (matplotlib's own dependency)

RATE = 44100
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
OUT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "docs")
RENDER = os.path.join(BUILD, "tools", "brimwell-render")

# Everything but the stages under test switched off or made neutral: no
# widening (identical channels have no side signal anyway), no right-channel
# delay, no rotation, reverb, Super BASS, FFT equaliser or hard limiter.
NEUTRAL = ["real-surround=0", "field-surround=1", "enable-rotation=off", "enable-reverb=off",
           "enable-super-bass=off", "enable-fft-eq=off", "enable-hard-limiter=off",
           "gain-left=1", "gain-right=1", "power-on=on"]

WORK = tempfile.mkdtemp(prefix="brimwell-pictures-")


def write_wav(path, left, right=None):
    right = left if right is None else right
    frames = np.empty(2 * len(left), dtype="<i2")
    frames[0::2] = np.clip(np.round(left), -32768, 32767)
    frames[1::2] = np.clip(np.round(right), -32768, 32767)
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames.tobytes())


def read_wav(path):
    with wave.open(path, "rb") as source:
        data = np.frombuffer(source.readframes(source.getnframes()), dtype="<i2").astype(np.float64)
    return data[0::2], data[1::2]


def render(signal, settings, right=None):
    """`signal` through the plug-in with NEUTRAL plus `settings`, aligned; (left, right)."""
    source = os.path.join(WORK, "in.wav")
    target = os.path.join(WORK, "out.wav")
    write_wav(source, signal, right)
    command = [RENDER, "--align"]
    for assignment in NEUTRAL + settings:
        command += ["--set", assignment]
    subprocess.run(command + [source, target], check=True, stdout=subprocess.DEVNULL)
    left, right = read_wav(target)
    assert len(left) == len(signal), "--align keeps the length"
    return left, right


def noise(seconds=8.0, rms=2000.0, seed=1):
    return np.random.default_rng(seed).normal(0.0, rms, int(seconds * RATE))


def transfer(x, y, segment=16384):
    """H1 estimate of y's response to x: frequencies and complex gain."""
    window = np.hanning(segment)
    sxx = np.zeros(segment // 2 + 1)
    sxy = np.zeros(segment // 2 + 1, dtype=complex)
    for start in range(0, len(x) - segment + 1, segment // 2):
        fx = np.fft.rfft(window * x[start:start + segment])
        fy = np.fft.rfft(window * y[start:start + segment])
        sxx += np.abs(fx) ** 2
        sxy += fy * np.conj(fx)
    return np.fft.rfftfreq(segment, 1.0 / RATE), sxy / sxx


def decibels(values, floor=1e-6):
    return 20 * np.log10(np.maximum(np.abs(values), floor))


def response_axes(title):
    figure, axes = plt.subplots(figsize=(8, 4.5), dpi=100)
    axes.set_title(title)
    axes.set_xscale("log")
    axes.set_xlim(20, 20000)
    axes.set_xlabel("frequency (Hz)")
    axes.set_ylabel("gain (dB)")
    axes.grid(True, which="both", alpha=0.3)
    return figure, axes


def save(figure, name):
    """800x450 pixels, reduced to a 64-colour palette to keep the file small."""
    figure.tight_layout()
    buffer = io.BytesIO()
    figure.savefig(buffer, dpi=100, format="png")
    plt.close(figure)
    path = os.path.join(OUT, name)
    image = Image.open(buffer).convert("RGB").quantize(colors=64, method=Image.Quantize.MEDIANCUT)
    image.save(path, optimize=True)
    print("wrote", path)


def crossover():
    x = noise()
    both, _ = render(x, [])
    # The reverb with no wet and no dry level silences the main stream, which
    # leaves the bass stream; the main stream is the difference of the renders.
    bass, _ = render(x, ["enable-reverb=on", "wet=0", "dry=0"])
    frequencies, h_both = transfer(x, both)
    _, h_bass = transfer(x, bass)
    _, h_main = transfer(x, both - bass)
    figure, axes = response_axes("Crossover: the bass and main streams (everything else neutral)")
    axes.plot(frequencies, decibels(h_bass), label="bass stream")
    axes.plot(frequencies, decibels(h_main), label="main stream (difference of the renders)")
    axes.plot(frequencies, decibels(h_both), "k--", linewidth=1, label="both, as mixed")
    axes.set_ylim(-50, 6)
    axes.legend(loc="lower center")
    save(figure, "response-crossover.png")


def super_bass():
    x = noise()
    figure, (left, right) = plt.subplots(1, 2, figsize=(8, 4.5), dpi=100, sharey=True)
    for axes, varied, values, fixed in [(left, "bass", ["1", "2", "3.2", "6", "10"], "soft=1.2"),
                                        (right, "soft", ["1", "1.2", "2", "3.5"], "bass=3.2")]:
        for value in values:
            y, _ = render(x, ["enable-super-bass=on", fixed, "%s=%s" % (varied, value)])
            frequencies, h = transfer(x, y)
            axes.plot(frequencies, decibels(h), label="%s %s" % (varied.upper(), value))
        axes.set_xscale("log")
        axes.set_xlim(20, 20000)
        axes.set_xlabel("frequency (Hz)")
        axes.grid(True, which="both", alpha=0.3)
        axes.set_title("%s varied, %s" % (varied.upper(), fixed.replace("=", " ").upper()))
        axes.legend(fontsize=8, loc="lower right")
    left.set_ylabel("gain (dB)")
    left.set_ylim(-42, 20)
    figure.suptitle("Super BASS equaliser (whole chain, everything else neutral)")
    save(figure, "response-super-bass.png")


def fft_equaliser():
    x = noise()
    figure, axes = response_axes("FFT equaliser off and on (everything else neutral)")
    for label, settings in [("off", []), ("on (enable word 15 = 38)", ["enable-fft-eq=on"])]:
        y, _ = render(x, settings)
        frequencies, h = transfer(x, y)
        axes.plot(frequencies, decibels(h), label=label)
    axes.set_ylim(-24, 18)
    axes.legend()
    save(figure, "response-fft-eq.png")


def reverb_decay():
    impulse = np.zeros(int(5.0 * RATE))
    impulse[RATE // 10] = 20000.0
    figure, axes = plt.subplots(figsize=(8, 4.5), dpi=100)
    window = int(0.010 * RATE)
    for room in ["0.2", "0.4", "0.6", "0.8", "0.95"]:
        left, right = render(impulse, ["enable-reverb=on", "dry=0", "wet=0.35", "room-size=" + room])
        energy = np.convolve(left ** 2 + right ** 2, np.ones(window) / window, mode="same")
        start = RATE // 10
        tail = energy[start:]
        level = 10 * np.log10(np.maximum(tail, 1e-12) / tail.max())
        axes.plot(np.arange(len(tail)) / RATE, level, label="room size " + room)
    axes.set_title("Reverb: energy of the impulse response (wet only, 10 ms windows)")
    axes.set_xlabel("time after the impulse (s)")
    axes.set_ylabel("energy (dB re its peak)")
    axes.set_xlim(0, 4.5)
    axes.set_ylim(-90, 3)
    axes.grid(True, alpha=0.3)
    axes.legend()
    save(figure, "reverb-decay.png")


def limiter():
    levels = np.arange(-36.0, 0.5, 1.0)  # dBFS of the input sine's peak
    step = int(0.25 * RATE)
    t = np.arange(step) / RATE
    signal = np.concatenate([10 ** (level / 20) * 32767 * np.sin(2 * np.pi * 1000 * t) for level in levels])
    figure, axes = plt.subplots(figsize=(8, 4.5), dpi=100)
    for gain in ["1", "2", "4", "8"]:
        y, _ = render(signal, ["gain-left=" + gain, "gain-right=" + gain])
        # Each step's peak over its second half, once the limiter has settled.
        peaks = [np.abs(y[i * step + step // 2:(i + 1) * step]).max() for i in range(len(levels))]
        axes.plot(levels, decibels(np.array(peaks) / 32768, 1e-9), marker=".",
                  label="output gain %s (%+.0f dB)" % (gain, 20 * np.log10(float(gain))))
    axes.set_title("Limiter: output peak against input peak (1 kHz sine, everything else neutral)")
    axes.set_xlabel("input peak (dBFS)")
    axes.set_ylabel("output peak (dBFS)")
    axes.set_ylim(-40, 3)
    axes.grid(True, alpha=0.3)
    axes.legend()
    save(figure, "limiter-levels.png")


def main():
    if not os.access(RENDER, os.X_OK):
        sys.exit("make-pictures: %s is missing; build it first (cmake --build %s)" % (RENDER, BUILD))
    os.makedirs(OUT, exist_ok=True)
    try:
        crossover()
        super_bass()
        fft_equaliser()
        reverb_decay()
        limiter()
    finally:
        for name in os.listdir(WORK):
            os.unlink(os.path.join(WORK, name))
        os.rmdir(WORK)


if __name__ == "__main__":
    main()
