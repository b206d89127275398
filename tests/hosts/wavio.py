"""Float and 16-bit WAV files as numpy arrays of frames x channels."""
import struct

import numpy as np


def read_wav(path):
    """(samples as float64 at full scale 1.0, rate). 16-bit PCM, 32-bit float, WAVE_FORMAT_EXTENSIBLE."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            code, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if code == 0xFFFE:
                code = struct.unpack("<H", body[24:26])[0]
            fmt = (code, channels, rate, bits)
        elif tag == b"data":
            if size == 0 or size == 0xFFFFFFFF or pos + 8 + size > len(data):  # a stream's unfinished header
                body = data[pos + 8:]
            samples = body
        pos += 8 + size + (size & 1)
    code, channels, rate, bits = fmt
    if code == 3 and bits == 32:
        values = np.frombuffer(samples[: len(samples) // 4 * 4], dtype="<f4").astype(np.float64)
    elif code == 1 and bits == 16:
        values = np.frombuffer(samples[: len(samples) // 2 * 2], dtype="<i2").astype(np.float64) / 32768.0
    else:
        raise ValueError(f"{path}: format {code}/{bits} bits not handled")
    frames = len(values) // channels
    return values[: frames * channels].reshape(frames, channels), rate


def write_float_wav(path, samples, rate):
    frames, channels = samples.shape
    payload = samples.astype("<f4").tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH", b"RIFF", 36 + 12 + len(payload), b"WAVE", b"fmt ", 16, 3, channels,
                         rate, rate * channels * 4, channels * 4, 32)
    fact = struct.pack("<4sII", b"fact", 4, frames)
    with open(path, "wb") as out:
        out.write(header + fact + struct.pack("<4sI", b"data", len(payload)) + payload)
