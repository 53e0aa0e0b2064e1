#!/usr/bin/env python3
"""Writes deskclient's sound resources 129-136 into sounds/: short tones made here, each a
'snd ' resource of format 1 holding one sampled sound of 8-bit unsigned mono samples.

    129 new mail            130 someone joined a chat   131 someone left a chat
    132 chat invitation     133 chat message            134 file transfer done
    135 short low click     136 two low beeps

133 plays at 22254 Hz, 135 and 136 at 5563 Hz, the others at 11127 Hz (the integer parts of
the rates stored as 16.16 fixed point). Run it again after changing a tone.
"""
import math
import os
import struct

RATE_11K = 0x2B7745D1  # 11127.27 Hz
RATE_22K = 0x56EE8BA3  # 22254.55 Hz
RATE_5K = 0x15BBA2E8   # 5563.64 Hz


def tone(rate, notes, level=0.45):
    """Samples (floats) of notes given as (frequency, seconds); 0 Hz is a pause."""
    out = []
    for freq, seconds in notes:
        count = int(rate * seconds)
        attack = max(1, int(rate * 0.004))
        for i in range(count):
            if freq == 0:
                out.append(0.0)
                continue
            env = min(1.0, i / attack) * math.exp(-4.0 * i / count)
            out.append(level * env * math.sin(2 * math.pi * freq * i / rate))
    return out


def snd(fixed_rate, samples):
    data = bytes(max(0, min(255, int(round(128 + 127 * s)))) for s in samples)
    header = struct.pack('>HHHIHHHI', 1, 1, 5, 0x80, 1, 0x8051, 0, 20)
    header += struct.pack('>IIIIIBB', 0, len(data), fixed_rate, 0, 0, 0, 60)
    assert len(header) == 42
    return header + data


SOUNDS = {
    129: (RATE_11K, [(659.3, 0.11), (880.0, 0.16)]),
    130: (RATE_11K, [(523.3, 0.08), (784.0, 0.12)]),
    131: (RATE_11K, [(784.0, 0.08), (523.3, 0.12)]),
    132: (RATE_11K, [(587.3, 0.08), (740.0, 0.08), (880.0, 0.14)]),
    133: (RATE_22K, [(1046.5, 0.07)]),
    134: (RATE_11K, [(1318.5, 0.09), (987.8, 0.09), (659.3, 0.18)]),
    135: (RATE_5K, [(220.0, 0.05)]),
    136: (RATE_5K, [(440.0, 0.06), (0, 0.04), (440.0, 0.06)]),
}


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'sounds')
    os.makedirs(here, exist_ok=True)
    for number, (fixed_rate, notes) in SOUNDS.items():
        rate = fixed_rate / 65536.0
        with open(os.path.join(here, 'snd%d.snd' % number), 'wb') as f:
            f.write(snd(fixed_rate, tone(rate, notes)))


if __name__ == '__main__':
    main()
