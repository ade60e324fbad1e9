#!/usr/bin/env python3
"""The "cnn" family's network (onset_net_family.py): a small convolutional network that tells a
slap's onset from the onsets of voices, music, keys and desktop sounds by the onset's log-mel
patch.

The patch is what the analysis has heard when it decides, 12 ms after the onset: 24 frames of 256
samples 128 apart (about 67 ms at 48 kHz), the last ending at the decision, each Hann-windowed,
its power spectrum gathered into 32 mel bands from 100 Hz to 16 kHz. It is in dB below the
patch's loudest band and frame, floored 80 dB down, so it does not depend on how loud the onset
is: the sensitivity judges that. Two convolutions of 3×3 (8 and 16 channels, each pooled by 2), a
dense layer of 16 and one output: 13,569 parameters. It is trained with both classes weighted
equally, early stopping on a fifth of the training rows, a random equaliser over each batch, a
fixed seed and deterministic algorithms: the same onsets give the same weights.

held_out_groups.py measures it beside the other families. The figures set it aside (docs/
detection.md): a forward pass written in C++ for it cost 68 µs an onset, but no analysis runs it.
Needs numpy and PyTorch (python3-numpy, python3-torch); run it with /usr/bin/python3.
"""

import os
import wave

import numpy as np

# The patch.
FFT_SIZE = 256
HOP = 128
FRAMES = 24
BANDS = 32
LOW_HZ = 100.0
HIGH_HZ = 16000.0
FLOOR_DB = 80.0
DB_SCALE = 20.0  # the patch's values: dB / DB_SCALE, 0 down to -FLOOR_DB / DB_SCALE
POWER_GUARD = 1e-12
WINDOW_BLOCKS = 12  # the strict analysis decides this many blocks after the onset
SPAN = FFT_SIZE + (FRAMES - 1) * HOP

# The network.
CHANNELS1 = 8
CHANNELS2 = 16
HIDDEN = 16
SEED = 0
EPOCHS = 40
PATIENCE = 5
BATCH = 256
VALIDATION_EVERY = 5  # every fifth training row judges the early stopping
# Each training patch is seen through a random smooth equaliser (a tilt and a bump across the
# bands, up to this many dB each): other microphones and other hits colour the same slap.
AUGMENT_DB = 6.0


def decision_frames(rate):
    """How many frames after the onset the strict analysis decides (its blocks of ~1 ms)."""
    return WINDOW_BLOCKS * max(8, (rate + 500) // 1000)


def mel(hz):
    return 2595.0 * np.log10(1.0 + np.asarray(hz, dtype=np.float64) / 700.0)


def mel_filters(rate):
    """BANDS triangles over the bins 0 .. FFT_SIZE/2 - 1, each summing to 1; a band too narrow to
    reach a bin takes the bin nearest its centre."""
    edges = 700.0 * (10.0 ** (np.linspace(mel(LOW_HZ), mel(HIGH_HZ), BANDS + 2) / 2595.0) - 1.0)
    freqs = np.arange(FFT_SIZE // 2) * rate / FFT_SIZE
    filters = np.zeros((BANDS, FFT_SIZE // 2))
    for b in range(BANDS):
        low, centre, high = edges[b], edges[b + 1], edges[b + 2]
        rising = (freqs - low) / (centre - low)
        falling = (high - freqs) / (high - centre)
        filters[b] = np.maximum(0.0, np.minimum(rising, falling))
        if filters[b].sum() <= 0.0:
            filters[b, min(int(round(centre * FFT_SIZE / rate)), FFT_SIZE // 2 - 1)] = 1.0
        filters[b] /= filters[b].sum()
    return filters


_FILTERS = {}


def _filters(rate):
    if rate not in _FILTERS:
        _FILTERS[rate] = mel_filters(rate)
    return _FILTERS[rate]


def hann():
    return 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(FFT_SIZE) / FFT_SIZE)


def patches_of_spans(spans, rate):
    """The patches of many spans (rows of SPAN samples ending at the decision)."""
    spans = np.asarray(spans, dtype=np.float64).reshape(-1, SPAN)
    starts = np.arange(FRAMES) * HOP
    frames = spans[:, starts[:, None] + np.arange(FFT_SIZE)[None, :]] * hann()
    power = np.abs(np.fft.rfft(frames, axis=-1)[..., :FFT_SIZE // 2]) ** 2
    bands = power @ _filters(rate).T  # (n, FRAMES, BANDS)
    db = 10.0 * np.log10(bands + POWER_GUARD)
    db -= db.max(axis=(1, 2), keepdims=True)
    db = np.maximum(db, -FLOOR_DB) / DB_SCALE
    return np.transpose(db, (0, 2, 1)).astype(np.float32)  # (n, BANDS, FRAMES)


def span(samples, rate, onset_frame):
    """The SPAN samples that end at the decision (zeros before the recording's start)."""
    end = onset_frame + decision_frames(rate)
    out = np.zeros(SPAN)
    first = end - SPAN
    lo = max(first, 0)
    hi = min(end, len(samples))
    if hi > lo:
        out[lo - first:hi - first] = samples[lo:hi]
    return out


def patch(samples, rate, onset_frame):
    """What the network sees of the onset at `onset_frame`: (BANDS, FRAMES), from the samples up
    to the decision alone."""
    return patches_of_spans(span(samples, rate, onset_frame), rate)[0]


# ---- the network --------------------------------------------------------------------------


def _torch():
    import torch
    torch.use_deterministic_algorithms(True)
    torch.set_num_threads(max(1, min(2, os.cpu_count() or 1)))
    return torch


def build_model():
    torch = _torch()
    nn = torch.nn
    return nn.Sequential(
        nn.Conv2d(1, CHANNELS1, 3, padding=1), nn.ReLU(), nn.MaxPool2d(2),
        nn.Conv2d(CHANNELS1, CHANNELS2, 3, padding=1), nn.ReLU(), nn.MaxPool2d(2),
        nn.Flatten(),
        nn.Linear(CHANNELS2 * (BANDS // 4) * (FRAMES // 4), HIDDEN), nn.ReLU(), nn.Dropout(0.2),
        nn.Linear(HIDDEN, 1))


def parameter_count(model):
    return sum(p.numel() for p in model.parameters())


def equalised(x, rng):
    """The patches (n, BANDS, FRAMES) through random smooth equalisers, scaled back to the patch's
    range as patches_of_spans() does."""
    n = len(x)
    position = np.linspace(-1.0, 1.0, BANDS)
    tilt = rng.uniform(-1.0, 1.0, (n, 1)) * position
    centre = rng.uniform(-1.0, 1.0, (n, 1))
    bump = rng.uniform(-1.0, 1.0, (n, 1)) * np.exp(-((position - centre) / 0.3) ** 2)
    db = x * DB_SCALE + (AUGMENT_DB * (tilt + bump))[:, :, None]
    db -= db.max(axis=(1, 2), keepdims=True)
    return (np.maximum(db, -FLOOR_DB) / DB_SCALE).astype(np.float32)


def _weighted_loss(torch, model, x, y, w):
    logits = model(x).squeeze(1)
    losses = torch.nn.functional.binary_cross_entropy_with_logits(logits, y, reduction="none")
    return (losses * w).sum() / w.sum()


def train(patches, labels, sample_weight=None, seed=SEED, validation=None, log=None, augment=True):
    """Trains a network on (n, BANDS, FRAMES) patches. Both classes weigh the same in all;
    `sample_weight` multiplies that. `validation` (a boolean mask over the rows) picks those whose
    loss stops the training (by default every VALIDATION_EVERY-th row); the weights of the best
    epoch are kept. `augment`: each batch through random equalisers (equalised())."""
    torch = _torch()
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    x = np.asarray(patches, dtype=np.float32)
    y = np.asarray(labels, dtype=np.float32)
    w = np.ones(len(y)) if sample_weight is None else np.asarray(sample_weight, dtype=np.float64)
    if validation is None:
        validation = np.arange(len(y)) % VALIDATION_EVERY == 0
    validation = np.asarray(validation, dtype=bool)
    fit = ~validation

    def balanced(mask):
        out = w.copy()
        for cls in (0, 1):
            rows = mask & (y == cls)
            out[rows] *= 0.5 / max(w[rows].sum(), 1e-9)
        return (out * mask.sum()).astype(np.float32)

    fit_w, val_w = balanced(fit), balanced(validation)
    xt = torch.from_numpy(x[:, None, :, :])
    yt = torch.from_numpy(y)
    model = build_model()
    optimiser = torch.optim.Adam(model.parameters(), lr=2e-3, weight_decay=1e-4)
    fit_rows = np.flatnonzero(fit)
    val_rows = torch.from_numpy(np.flatnonzero(validation))
    best, best_state, since = np.inf, None, 0
    for epoch in range(EPOCHS):
        model.train()
        order = rng.permutation(fit_rows)
        for start in range(0, len(order), BATCH):
            picked = order[start:start + BATCH]
            rows = torch.from_numpy(picked)
            batch = torch.from_numpy(equalised(x[picked], rng)[:, None]) if augment else xt[rows]
            optimiser.zero_grad()
            loss = _weighted_loss(torch, model, batch, yt[rows], torch.from_numpy(fit_w)[rows])
            loss.backward()
            optimiser.step()
        model.eval()
        with torch.no_grad():
            val = float(_weighted_loss(torch, model, xt[val_rows], yt[val_rows],
                                       torch.from_numpy(val_w)[val_rows]))
        if log:
            log(f"  epoch {epoch + 1}: validation loss {val:.4f}")
        if val < best - 1e-4:
            best, since = val, 0
            best_state = {k: v.clone() for k, v in model.state_dict().items()}
        else:
            since += 1
            if since >= PATIENCE:
                break
    model.load_state_dict(best_state)
    model.eval()
    return model


def log_odds(model, patches):
    torch = _torch()
    model.eval()
    x = torch.from_numpy(np.asarray(patches, dtype=np.float32)[:, None, :, :])
    with torch.no_grad():
        return np.concatenate([model(x[i:i + 4096]).squeeze(1).numpy()
                               for i in range(0, len(x), 4096)]) if len(x) else np.zeros(0)


def read_wav(path):
    with wave.open(path, "rb") as f:
        rate, channels, width, count = f.getframerate(), f.getnchannels(), f.getsampwidth(), f.getnframes()
        data = f.readframes(count)
    if width == 2:
        samples = np.frombuffer(data, dtype="<i2").astype(np.float64) / 32768.0
    elif width == 4:
        samples = np.frombuffer(data, dtype="<i4").astype(np.float64) / 2147483648.0
    elif width == 3:
        raw = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        value = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
        samples = np.where(value >= 1 << 23, value - (1 << 24), value).astype(np.float64) / 8388608.0
    else:
        raise ValueError(f"{path}: {8 * width}-bit samples")
    return samples.reshape(-1, channels)[:, 0], rate
