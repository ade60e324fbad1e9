"""Augmentation for the slap-detection corpus: what a laptop's own microphone, a small room and a
slightly different hand or surface do to a scene before the detector hears it.

A laptop's built-in microphone chain filters (a tiny capsule, the codec's decimation filter), lifts
the gain in quiet and drops it on loud sounds (AGC), gates the background (noise suppression) and
clips when a slap lands next to the capsule. A detector trained on clean mixes learns cues these
stages destroy, so training scenes go through random chains and held-out ones through the fixed
LAPTOP_CHAINS. Every function is pure and returns a new float32 array; every random choice comes
from the numpy Generator passed in (a room's noise tail from the seed it drew), so a seed gives the
same samples bit for bit. Parameters are plain dicts of numbers, fit for labels.json.
Run it to check itself: python3 augment.py
"""

import math
from fractions import Fraction

import numpy as np
from scipy import signal

LEVEL_FLOOR_DB = -120.0   # level of digital silence, so logarithms stay finite
AGC_MIN_GAIN_DB = -20.0   # the most an AGC takes off a loud sound


def _f64(x):
    return np.asarray(x, dtype=np.float64)


def level_to_peak(x, peak_db):
    """Scaled so that the largest sample is at `peak_db` dBFS (silence stays silence)."""
    x = _f64(x)
    peak = np.max(np.abs(x)) if len(x) else 0.0
    return (x * (10.0 ** (peak_db / 20.0) / peak if peak > 0 else 0.0)).astype(np.float32)


def level_to_rms(x, rms_db, active=True, block=960):
    """Scaled so that its rms is `rms_db` dBFS. With `active`, the rms is over the 20 ms blocks (at
    48 kHz) within 30 dB of the loudest, as corpus_audio.rms_of_active measures, so pauses in
    speech do not raise the level of the words."""
    x = _f64(x)
    n = len(x) // block
    if active and n:
        energy = np.mean(x[:n * block].reshape(n, block) ** 2, axis=1)
        energy = energy[energy > energy.max() * 1e-3]
        rms = math.sqrt(energy.mean()) if len(energy) else 0.0
    else:
        rms = math.sqrt(np.mean(x ** 2)) if len(x) else 0.0
    return (x * (10.0 ** (rms_db / 20.0) / rms if rms > 0 else 0.0)).astype(np.float32)


def _block_levels_db(x, block, peak=False):
    """Per 1 ms block, its power (or its peak) in dB; the last block is padded with silence."""
    n = -(-len(x) // block)
    blocks = np.pad(x, (0, n * block - len(x))).reshape(n, block)
    if peak:
        level = np.abs(blocks).T.max(axis=0) ** 2
    else:
        level = np.einsum("ij,ij->i", blocks, blocks) / block
    return 10.0 * np.log10(np.maximum(level, 10.0 ** (LEVEL_FLOOR_DB / 10.0)))


def _follow(target_db, start_db, falling, rising):
    """One-pole smoothing of a gain in dB with separate coefficients for falling and rising gain.
    A loop over 1 ms blocks (45 000 for a scene): the asymmetry is what makes it nonlinear."""
    out = np.empty(len(target_db))
    g = start_db
    for k, d in enumerate(target_db.tolist()):
        g = d + (g - d) * (falling if d < g else rising)
        out[k] = g
    return out


def _coef(seconds, block, rate):
    return math.exp(-block / (max(seconds, 1e-6) * rate))


def _apply_gains(x, edges_db, block):
    """Gains in dB at the block edges (one more than blocks), ramped linearly across each block so
    the gain moves smoothly and adds no 1 kHz zipper."""
    g = 10.0 ** (edges_db / 20.0)
    ramp = g[:-1, None] + (g[1:] - g[:-1])[:, None] * (np.arange(block) / block)[None, :]
    return x * ramp.ravel()[:len(x)]


def _peaking(x, rate, p):
    """The laptop case's resonance: an RBJ peaking biquad."""
    if p["freq"] >= 0.45 * rate:
        return x
    a_gain = 10.0 ** (p["gain_db"] / 40.0)
    w0 = 2.0 * math.pi * p["freq"] / rate
    alpha = math.sin(w0) / (2.0 * p["q"])
    sos = [[1 + alpha * a_gain, -2 * math.cos(w0), 1 - alpha * a_gain,
            1 + alpha / a_gain, -2 * math.cos(w0), 1 - alpha / a_gain]]
    return signal.sosfilt(np.array(sos) / sos[0][3], x)


def _filter(x, rate, p, kind):
    """Causal Butterworth filters: a minimum-phase response keeps an onset where it was, as the
    capsule's roll-off (high-pass) and the codec's decimation filter (low-pass) do."""
    if kind == "lowpass" and p["freq"] >= 0.45 * rate:
        return x
    sos = signal.butter(int(p["order"]), p["freq"], btype=kind, fs=rate, output="sos")
    return signal.sosfilt(sos, x)


def _agc(x, rate, p):
    """A webrtc-like digital AGC. It aims each 1 ms block's peak at `target_db`, within
    [AGC_MIN_GAIN_DB, max_gain_db]: the gain falls fast on loud sounds (attack) and rises slowly in
    quiet (release), so room noise is lifted between sounds and a slap is caught after it began.
    The gain for a block is decided from the blocks before it only, so a slap's first millisecond
    passes at the gain the quiet before it had, and clips there if that gain was high."""
    block = max(1, int(rate) // 1000)
    peak_db = _block_levels_db(x, block, peak=True)
    desired = np.clip(p["target_db"] - peak_db, AGC_MIN_GAIN_DB, p["max_gain_db"])
    gains = _follow(desired, 0.0, _coef(p["attack_ms"] / 1000.0, block, rate),
                    _coef(p["release_s"], block, rate))
    # The gain that has seen block k is reached only at the end of block k + 1.
    return _apply_gains(x, np.concatenate([[0.0, 0.0], gains[:-1]]), block)


def _noise_floor_db(power_db, block, rate, window_s):
    """Minimum statistics: the least of the 20 ms-smoothed level over the last `window_s`, the way
    a noise suppressor tracks the background it then removes. Causal, on 10-block groups."""
    smooth = 1.0 - _coef(0.02, block, rate)
    power = signal.lfilter([smooth], [1.0, smooth - 1.0], 10.0 ** (power_db / 10.0),
                           zi=[10.0 ** (power_db[0] / 10.0) * (1.0 - smooth)])[0]
    level = 10.0 * np.log10(np.maximum(power, 10.0 ** (LEVEL_FLOOR_DB / 10.0)))
    n = len(level)
    group_min = np.pad(level, (0, -n % 10), constant_values=np.inf).reshape(-1, 10).min(axis=1)
    span = max(1, int(window_s * rate / block / 10))
    history = np.concatenate([np.full(span - 1, np.inf), group_min])
    floor = np.lib.stride_tricks.sliding_window_view(history, span).min(axis=1)
    return np.repeat(floor, 10)[:n]


def _gate(x, rate, p):
    """Noise-suppression-like downward expander. Below `margin_db` over the tracked noise floor the
    level is pushed down by (ratio - 1) dB per dB, at most `depth_db`; it opens fast (attack) and
    closes slowly (release). Out of silence a word then starts abruptly, a cue a detector must not
    take for a slap. Like a frame-based suppressor, it has seen a block before it scales it, so
    an onset is not cut."""
    block = max(1, int(rate) // 1000)
    power_db = _block_levels_db(x, block)
    threshold = _noise_floor_db(power_db, block, rate, p["window_s"]) + p["margin_db"]
    desired = np.clip((p["ratio"] - 1.0) * (power_db - threshold), -p["depth_db"], 0.0)
    gains = _follow(desired, desired[0], _coef(p["release_ms"] / 1000.0, block, rate),
                    _coef(p["attack_ms"] / 1000.0, block, rate))
    return _apply_gains(x, np.append(gains, gains[-1]), block)


def _clip(x, p):
    """The converter's full scale after `drive_db` of analogue gain: hard clipping, or a tanh for
    preamps that saturate softly. Always within +-1."""
    y = x * 10.0 ** (p["drive_db"] / 20.0)
    return np.tanh(y) if p["soft"] else np.clip(y, -1.0, 1.0)


def apply_chain(x, rate, chain):
    """`x` through a microphone chain: resonance, high-pass, low-pass, AGC, gate, drive and clip,
    each skipped when its entry is None or missing. Same length as `x`; above +-1 only when the
    chain has no clipping stage."""
    y = _f64(x)
    if not len(y):
        return y.astype(np.float32)
    if chain.get("resonance"):
        y = _peaking(y, rate, chain["resonance"])
    if chain.get("hpf"):
        y = _filter(y, rate, chain["hpf"], "highpass")
    if chain.get("lpf"):
        y = _filter(y, rate, chain["lpf"], "lowpass")
    if chain.get("agc"):
        y = _agc(y, rate, chain["agc"])
    if chain.get("gate"):
        y = _gate(y, rate, chain["gate"])
    if chain.get("clip"):
        y = _clip(y, chain["clip"])
    return y.astype(np.float32)


def _log_uniform(rng, low, high):
    return float(math.exp(rng.uniform(math.log(low), math.log(high))))


def random_chain(rng):
    """The parameters of one built-in microphone chain, drawn from `rng`. The filters are always
    there; resonance, AGC, gate and clipping each only on some laptops. The low-pass is steep
    (order 6 to 8) because codec decimation filters are."""
    chain = {"resonance": None, "agc": None, "gate": None, "clip": None,
             "hpf": {"freq": _log_uniform(rng, 80.0, 200.0), "order": int(rng.integers(2, 5))},
             "lpf": {"freq": float(rng.uniform(7000.0, 12000.0)), "order": int(rng.integers(6, 9))}}
    if rng.random() < 0.5:
        chain["resonance"] = {"freq": _log_uniform(rng, 1000.0, 5000.0),
                              "gain_db": float(rng.uniform(-6.0, 6.0)), "q": float(rng.uniform(0.7, 4.0))}
    if rng.random() < 0.5:
        chain["agc"] = {"target_db": float(rng.uniform(-18.0, -6.0)), "attack_ms": _log_uniform(rng, 5.0, 50.0),
                        "release_s": _log_uniform(rng, 0.2, 2.0), "max_gain_db": float(rng.uniform(0.0, 20.0))}
    if rng.random() < 0.4:
        chain["gate"] = {"margin_db": float(rng.uniform(6.0, 15.0)), "ratio": float(rng.uniform(2.0, 4.0)),
                         "depth_db": float(rng.uniform(10.0, 30.0)), "attack_ms": float(rng.uniform(0.5, 3.0)),
                         "release_ms": _log_uniform(rng, 50.0, 300.0), "window_s": float(rng.uniform(1.0, 3.0))}
    if rng.random() < 0.7:
        chain["clip"] = {"drive_db": float(rng.uniform(0.0, 6.0)), "soft": bool(rng.random() < 0.5)}
    return chain


# Held-out chains, from mild to harsh; together they use every stage.
LAPTOP_CHAINS = {
    # A thin, bright capsule behind a resonant grille; no processing.
    "laptop-bright": {
        "resonance": {"freq": 4000.0, "gain_db": 5.0, "q": 2.0},
        "hpf": {"freq": 150.0, "order": 2}, "lpf": {"freq": 12000.0, "order": 6},
        "agc": None, "gate": None, "clip": None},
    # A muffled microphone under the keyboard deck, a gentle AGC and a soft preamp.
    "laptop-dull": {
        "resonance": {"freq": 2500.0, "gain_db": -4.0, "q": 1.2},
        "hpf": {"freq": 100.0, "order": 3}, "lpf": {"freq": 7000.0, "order": 8},
        "agc": {"target_db": -12.0, "attack_ms": 20.0, "release_s": 1.0, "max_gain_db": 6.0},
        "gate": None, "clip": {"drive_db": 1.0, "soft": True}},
    # A conferencing setup: a strong AGC and noise suppression that gates the room.
    "laptop-agc-gate": {
        "resonance": None, "hpf": {"freq": 120.0, "order": 4}, "lpf": {"freq": 9000.0, "order": 6},
        "agc": {"target_db": -10.0, "attack_ms": 5.0, "release_s": 0.4, "max_gain_db": 18.0},
        "gate": {"margin_db": 10.0, "ratio": 3.0, "depth_db": 25.0, "attack_ms": 1.0, "release_ms": 120.0,
                 "window_s": 1.5},
        "clip": {"drive_db": 0.0, "soft": False}},
    # A cheap chain with too much gain everywhere: hits clip hard.
    "laptop-clipping": {
        "resonance": {"freq": 1500.0, "gain_db": 6.0, "q": 3.0},
        "hpf": {"freq": 200.0, "order": 4}, "lpf": {"freq": 8000.0, "order": 6},
        "agc": {"target_db": -6.0, "attack_ms": 50.0, "release_s": 2.0, "max_gain_db": 20.0},
        "gate": {"margin_db": 8.0, "ratio": 2.5, "depth_db": 15.0, "attack_ms": 2.0, "release_ms": 250.0,
                 "window_s": 2.0},
        "clip": {"drive_db": 6.0, "soft": False}},
}


def random_room(rng):
    """A small room (office, bedroom, kitchen): its RT60, its direct-to-reverberant ratio (the
    laptop is near the hand, so the direct sound dominates), a few early reflections off the desk
    and walls, and the seed of its noise tail, which is drawn once here so apply_room is pure."""
    count = int(rng.integers(3, 7))
    return {"rt60": float(rng.uniform(0.15, 0.7)), "drr_db": float(rng.uniform(0.0, 15.0)),
            "early_ms": [float(v) for v in np.sort(rng.uniform(2.0, 15.0, count))],
            "early_gain": [float(v) for v in rng.uniform(0.3, 1.0, count) * rng.choice([-1.0, 1.0], count)],
            "early_share": float(rng.uniform(0.2, 0.5)),
            "tail_lowpass_hz": float(rng.uniform(3000.0, 10000.0)) if rng.random() < 0.6 else None,
            "seed": int(rng.integers(0, 2 ** 31))}


def room_impulse(rate, room):
    """The room's impulse response: 1.0 at lag 0 (the direct sound), then the early reflections
    and an exponentially decaying noise tail that starts after 5 ms, scaled together to `drr_db`
    below the direct sound's energy."""
    n = max(int(room["rt60"] * rate), int(0.02 * rate))
    t = np.arange(n) / rate
    tail = np.random.default_rng(room["seed"]).standard_normal(n)
    tail *= np.exp(-6.9078 * t / room["rt60"]) * np.clip((t - 0.005) / 0.005, 0.0, 1.0)
    if room.get("tail_lowpass_hz") and room["tail_lowpass_hz"] < 0.45 * rate:
        tail = signal.sosfilt(signal.butter(2, room["tail_lowpass_hz"], fs=rate, output="sos"), tail)
    early = np.zeros(n)
    for ms, gain in zip(room["early_ms"], room["early_gain"]):
        early[min(n - 1, max(1, int(round(ms * rate / 1000.0))))] += gain
    share = room["early_share"] if np.any(early) else 0.0
    reverb = (early * math.sqrt(share / max(np.sum(early ** 2), 1e-30))
              + tail * math.sqrt((1.0 - share) / np.sum(tail ** 2)))
    reverb *= 10.0 ** (-room["drr_db"] / 20.0)
    reverb[0] += 1.0
    return reverb


def apply_room(x, rate, room):
    """`x` heard in the room: convolved with room_impulse, cut to the input's length. The direct
    sound is at lag 0 with gain 1, so onsets stay where they were; the level rises by the
    reverberant energy, so level afterwards if it matters. Overlap-add FFT convolution in single
    precision: a 45 s scene in a fraction of a second, far below the 16-bit noise floor."""
    x = np.array(x, dtype=np.float32)
    h = room_impulse(rate, room).astype(np.float32)
    return signal.oaconvolve(x, h)[:len(x)].astype(np.float32) if len(x) else x


def speed_ratio(factor):
    """(up, down) of the resampling for `factor`: up/down approximates 1/factor with a denominator
    of at most 1000 (within 0.05 % for 0.9 to 1.1). A label at time t moves to t * up / down."""
    ratio = Fraction(factor).limit_denominator(1000)
    return ratio.denominator, ratio.numerator


def change_speed(x, rate, factor):
    """Faster and higher by `factor` (a smaller hand or a stiffer surface, a faster talker): a
    polyphase resampling to len(x) / factor samples played at the same rate. The filter is
    zero-phase, so an onset at the start stays at sample 0. `rate` is unused: the change is
    relative."""
    up, down = speed_ratio(factor)
    return signal.resample_poly(_f64(x), up, down).astype(np.float32)


def _db(a, b):
    return 10.0 * math.log10(np.mean(_f64(a) ** 2) / np.mean(_f64(b) ** 2))


def _onset(y, at, rate):
    """First sample within 25 % of the window's peak, in a window from 5 ms before `at`."""
    w = np.abs(_f64(y[at - rate // 200:at + rate // 50]))
    return at - rate // 200 + int(np.argmax(w >= 0.25 * w.max()))


def _self_check():
    import time
    rate, rng = 48000, np.random.default_rng(1)
    n, ms = 45 * rate, rate // 1000
    scene = _f64(level_to_rms(signal.lfilter([0.3], [1.0, -0.7], rng.uniform(-1.0, 1.0, n)), -62.0, False))
    click = _f64(level_to_peak(np.r_[3.0, rng.standard_normal(10 * ms) * np.exp(-np.arange(10 * ms) / ms)], -6.0))
    clicks = np.arange(rate // 2, n - rate, rate // 2)
    for at in clicks:
        scene[at:at + len(click)] += click
    tone = lambda f, s: np.sin(2 * math.pi * f * np.arange(int(s * rate)) / rate)
    gated = _f64(level_to_rms(rng.standard_normal(4 * rate), -60.0, False))
    gated[2 * rate:2 * rate + int(0.3 * rate)] += _f64(level_to_rms(tone(1000.0, 0.3), -10.0, False))

    def timed(f):
        wall, cpu = time.perf_counter(), time.process_time()
        out = f()
        return out, f"{1000 * (time.perf_counter() - wall):4.0f} ms ({1000 * (time.process_time() - cpu):3.0f} ms CPU)"

    for name, chain in LAPTOP_CHAINS.items():   # each fixed chain on a 45 s click train over noise
        out, took = timed(lambda: apply_chain(scene, rate, chain))
        assert out.dtype == np.float32 and len(out) == n and np.all(np.isfinite(out)), name
        assert np.array_equal(out, apply_chain(scene, rate, chain)), name
        assert not chain["clip"] or np.max(np.abs(apply_chain(scene * 8.0, rate, chain))) <= 1.0, name
        late = max(abs(_onset(out, at, rate) - _onset(scene, at, rate)) for at in clicks)
        assert late <= ms, (name, late)
        filters = {key: chain[key] for key in ("resonance", "hpf", "lpf")}
        low_db, high_db = (_db(apply_chain(tone(f, 2.0), rate, filters)[rate:], tone(f, 1.0)) for f in (40.0, 16e3))
        assert low_db < -12.0 and high_db < -20.0, (name, low_db, high_db)
        line = f"{name:16s} {took}; onsets moved <= {late} samples; 40 Hz {low_db:.0f} dB, 16 kHz {high_db:.0f} dB"
        if chain["gate"]:   # -60 dBFS noise, then a -10 dBFS tone burst from 2 s to 2.3 s
            y = apply_chain(gated, rate, {"gate": chain["gate"]})
            quiet, burst = slice(rate, int(1.9 * rate)), slice(int(2.01 * rate), int(2.3 * rate))
            noise_db, burst_db = _db(y[quiet], gated[quiet]), _db(y[burst], gated[burst])
            assert noise_db < -6.0 and abs(burst_db) < 1.0, (name, noise_db, burst_db)
            line += f"; gate: noise {noise_db:.1f} dB, burst {burst_db:.2f} dB"
        print(line)

    short = scene[:5 * rate]
    for seed in range(12):   # random chains and rooms: repeatable, length, bounds, onsets
        chain, room = random_chain(np.random.default_rng(seed)), random_room(np.random.default_rng(seed))
        assert chain == random_chain(np.random.default_rng(seed)) and room == random_room(np.random.default_rng(seed))
        out, heard = apply_chain(short, rate, chain), apply_room(short, rate, room)
        assert len(out) == len(heard) == len(short) and np.array_equal(heard, apply_room(short, rate, room))
        assert np.array_equal(out, apply_chain(short, rate, chain)), chain
        assert not chain["clip"] or np.max(np.abs(apply_chain(short * 30.0, rate, chain))) <= 1.0, chain
        late = max(abs(_onset(heard, at, rate) - _onset(short, at, rate)) for at in clicks[clicks < 4 * rate])
        assert late <= ms, (room, late)

    took = timed(lambda: apply_room(scene, rate, dict(random_room(np.random.default_rng(3)), rt60=0.7)))[1]
    print(f"room, rt60 0.7 s  {took}")
    for factor in (0.9, 0.97, 1.1):   # the onset of a clip's first sample stays at 0, later ones move
        fast, took = timed(lambda: change_speed(scene, rate, factor))
        up, down = speed_ratio(factor)
        assert abs(len(fast) - n / factor) <= 2 and abs(up / down * factor - 1.0) < 1e-5, factor
        assert _onset(change_speed(click, rate, factor), rate // 200, rate) == 0, factor
        moved = int(round(clicks[10] * up / down))
        assert abs(_onset(fast, moved, rate) - moved) <= ms, factor
        print(f"speed {factor:4.2f} ({up}/{down}) {took}")
    print("augment: all checks passed (times for a 45 s scene at 48 kHz)")


if __name__ == "__main__":
    _self_check()
