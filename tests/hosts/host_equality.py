#!/usr/bin/env python3
"""The plug-ins in real hosts give exactly brimwell-render's samples.

  host_equality.py BUILD_DIR WORK_DIR bundle   lv2_validate and lv2info on the bundle
  host_equality.py BUILD_DIR WORK_DIR HOST     HOST: lv2apply, ffmpeg, mpv or sox (LADSPA)

A float WAV is run through the host with the defaults and with every stage on;
brimwell-render --flush makes the reference from a settings file with the same
values. The plug-in's output lags the input by its reported latency L, while
render's flushed output lags it by L - 255 (the limiter's swallowed frames are
not replaced), so the host's output must equal 255 frames of silence followed
by the reference. The comparison is of exact 16-bit values: every host's
output times 32768 must be an integer. A host that quietly drops the filter
fails, because the reference differs from the input.
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wavio  # noqa: E402

URI = "https://brimwell.invalid/plugins/brimwell"
RATE = 44100
WARM_UP = 255  # the limiter's swallowed frames

# Port symbols in LADSPA port order (sox passes control values by position).
CONTROLS = ["enabled", "field_surround", "real_surround", "super_bass", "bass", "soft", "rotation_on", "rotation",
            "gain_l", "gain_r", "hard_limiter", "limit_l", "limit_r", "reverb", "room_size", "wet", "dry", "width",
            "fft_eq"]
DEFAULTS = dict(enabled=1, field_surround=1.33, real_surround=0.2, super_bass=1, bass=3.2, soft=1.2, rotation_on=1,
                rotation=0, gain_l=1, gain_r=1, hard_limiter=0, limit_l=32767, limit_r=32767, reverb=1,
                room_size=0.4, wet=0.35, dry=0.77, width=0.5, fft_eq=0)

# name: (port values changed from the defaults, brimwell-config fields, latency)
CASES = {
    "defaults": ({}, [], 255),
    "every-stage": (dict(super_bass=1, reverb=1, rotation_on=1, hard_limiter=1, fft_eq=1, rotation=30,
                         limit_l=12000, limit_r=12000),
                    ["enable-super-bass=on", "enable-reverb=on", "enable-rotation=on", "enable-hard-limiter=on",
                     "enable-fft-eq=on", "rotation=30", "limit-left=12000", "limit-right=12000"], 255 + 12286),
}


def run(command, env=None):
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=300)
    if result.returncode != 0:
        raise SystemExit(f"{command[0]} failed ({result.returncode}):\n{result.stdout}")
    return result.stdout


def test_signal():
    """Three seconds of tones and noise, on quarter steps of the 16-bit scale: exact through every host's own
    conversions (sox goes through 32-bit integers), with rounding ties for the quantiser."""
    frames = 3 * RATE
    t = np.arange(frames) / RATE
    noise = np.random.default_rng(7).standard_normal((frames, 2)) * 0.1
    left = 0.35 * np.sin(2 * np.pi * 60 * t) + 0.2 * np.sin(2 * np.pi * 440 * t)
    right = 0.3 * np.sin(2 * np.pi * 90 * t + 1) + 0.15 * np.sin(2 * np.pi * 3000 * t)
    signal = np.stack([left, right], 1) + noise
    return np.clip(np.round(signal * 32768 * 4) / 4 / 32768, -0.95, 0.95)


def lavfi_controls(values):
    return "|".join(f"{symbol}={value}" for symbol, value in values.items())


def host_command(host, values, source, output, build):
    if host == "lv2apply":
        controls = [arg for symbol, value in values.items() for arg in ("-c", symbol, str(value))]
        return ["lv2apply", "-i", source, "-o", output] + controls + [URI]
    # The URI's ':' is escaped twice: once for the filter graph's parser and
    # once for the filter's option parser.
    graph = "lv2=p=" + URI.replace(":", "\\\\:") + (":c=" + lavfi_controls(values) if values else "")
    if host == "ffmpeg":
        return ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", source, "-af", graph,
                "-c:a", "pcm_f32le", output]
    if host == "mpv":
        return ["mpv", "--no-config", "--really-quiet", "--no-video", "--ao=pcm", f"--ao-pcm-file={output}",
                "--audio-format=float", f"--af=lavfi=[{graph}]", source]
    if host == "sox":
        merged = dict(DEFAULTS, **values)
        return ["sox", "-V1", source, "-e", "floating-point", output, "ladspa", "-l", "brimwell_ladspa", "brimwell"] + \
            [str(merged[symbol]) for symbol in CONTROLS]
    raise SystemExit(f"unknown host {host}")


def check_bundle(build):
    bundle = os.path.join(build, "lv2", "brimwell.lv2")
    ttl = sorted(os.path.join(bundle, name) for name in os.listdir(bundle) if name.endswith(".ttl"))
    print(run(["lv2_validate"] + ttl).strip())
    info = run(["lv2info", URI], env=dict(os.environ, LV2_PATH=os.path.join(build, "lv2") + ":/usr/lib/lv2"))
    for symbol in CONTROLS + ["in_l", "in_r", "out_l", "out_r", "latency"]:
        if f"Symbol:      {symbol}\n" not in info:
            raise SystemExit(f"lv2info does not list the port {symbol}")
    if "Has latency:       yes, reported by port 23" not in info:
        raise SystemExit("lv2info does not report the latency port")
    print("bundle ok: lv2_validate clean, lv2info lists every port and the latency port")


def main():
    build, work, host = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    os.makedirs(work, exist_ok=True)
    if host == "bundle":
        return check_bundle(build)
    env = dict(os.environ, LV2_PATH=os.path.join(build, "lv2") + ":/usr/lib/lv2",
               LADSPA_PATH=os.path.join(build, "ladspa"), HOME=work)
    os.environ.update(env)
    source = os.path.join(work, "input.wav")
    signal = test_signal()
    wavio.write_float_wav(source, signal, RATE)
    frames = len(signal)
    failures = 0
    for name, (values, fields, latency) in CASES.items():
        settings = os.path.join(work, f"{name}.cfg")
        if os.path.exists(settings):
            os.remove(settings)
        run([os.path.join(build, "tools", "brimwell-config"), "defaults", settings])
        if fields:
            run([os.path.join(build, "tools", "brimwell-config"), "set", settings] + fields)
        reference_path = os.path.join(work, f"{name}-render.wav")
        run([os.path.join(build, "tools", "brimwell-render"), "--settings", settings, "--flush", source,
             reference_path])
        reference, _ = wavio.read_wav(reference_path)
        expected = np.concatenate([np.zeros((WARM_UP, 2)), reference[: frames - WARM_UP]]) * 32768
        if np.array_equal(expected[latency:], np.round(signal[: frames - latency] * 32768)):
            raise SystemExit("the reference equals the input: the comparison could not see a missing filter")

        output_path = os.path.join(work, f"{name}-{host}.wav")
        if os.path.exists(output_path):
            os.remove(output_path)
        run(host_command(host, values, source, output_path, build))
        output, rate = wavio.read_wav(output_path)
        output = output * 32768
        if host == "sox":
            # sox -l drops the first `latency` output frames and, at the end,
            # feeds the plug-in at most one buffer of silence.
            want = expected[latency:]
            note = f"sox dropped the first {latency} frames; {frames - len(output)} frames short at the end"
        else:
            want = expected
            note = "no frames added or dropped"
        compared = min(len(output), len(want))
        problems = []
        if rate != RATE:
            problems.append(f"rate {rate}")
        if host != "sox" and len(output) != frames:
            problems.append(f"{len(output)} frames for {frames}")
        if compared < frames - latency - 4096:
            problems.append(f"only {compared} frames to compare")
        if not np.all(output == np.round(output)):
            problems.append("samples off the 16-bit grid")
        differing = np.flatnonzero(np.any(output[:compared] != want[:compared], axis=1))
        if len(differing):
            problems.append(f"{len(differing)} frames differ, the first at {differing[0]}")
        status = "FAIL " + "; ".join(problems) if problems else "ok"
        print(f"{host} {name}: latency {latency}, {compared} frames compared ({note}): {status}")
        failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
