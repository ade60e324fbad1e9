"""The model families measured side by side on the onsets of onsets.py, each turning an onset's
measures into log-odds of a slap, and the decision the app takes with them.

- "trees": the recipe of the first smart analysis, 200 gradient-boosted trees of depth 3 over
  every measure, unconstrained.
- "monotone": shallow boosted trees over a few measures of physical meaning, each held to the
  sign physics gives it (a higher jump never makes a slap less likely, a clearer pitch never
  more), so that it cannot learn a quirk of the training recordings that runs against them.
- "cnn": onset_net.py's small convolutional network over a log-mel patch, when it is there.

Every family decides alike: an onset counts when it is loud enough (its loudest 3 ms above the
sensitivity) and either its log-odds pass the family's threshold or it stands alone: abrupt and
far above anything of the moment before, as a slap out of a quiet room is (`stands_alone`).
"""

import numpy as np

SENSITIVITY = 0.075
# The threshold is the lowest log-odds at which the training onsets away from the hits (every
# background but the quiet room) give at most this many false onsets a minute: a margin below the
# goal of one a minute, since sounds the training never heard move the figure.
TARGET_FALSE_PER_MINUTE = 0.5

# An onset out of a quiet moment counts whatever the model says: its loudest block far above the
# 40 ms before, not a steady tone, and its peak above anything of the last 1.5 s and its octaves
# above those of the onsets of that time (or none came), or near full scale, as a slap on the
# laptop itself is.
ALONE_JUMP_DB = 30.0
ALONE_STAND_OUT_DB = 10.0
ALONE_BAND_STAND_OUT_DB = 20.0
NEAR_FULL_SCALE = 0.8  # kNearFullScale of src/detector/mic/levels.h
# A steady tone out of quiet (a notification's chime) is no slap; a wood block or a tom, whose
# ring is pitched but short, stays under this.
ALONE_PERIODICITY = 0.7

# The monotone model's measures and the sign each must keep (+1: more of it, more like a slap).
MONOTONE = {
    "jumpDb": +1,
    "highJumpDb": +1,
    "standOutDb": +1,
    "bandStandOutDb": +1,
    "meanStandOutDb": +1,
    "periodicity": -1,
    "flatnessEarlyDb": +1,
    "rise3200Db": +1,
    "rise6400Db": +1,
    "attackMs": -1,
    "recentOnsets": -1,
}


def stands_alone(onsets):
    jump = onsets.column("jumpDb")
    stand_out = onsets.column("standOutDb")
    band = onsets.column("bandStandOutDb")
    out_of_quiet = (stand_out >= ALONE_STAND_OUT_DB) & (band >= ALONE_BAND_STAND_OUT_DB)
    return ((jump >= ALONE_JUMP_DB) & (onsets.column("periodicity") <= ALONE_PERIODICITY)
            & (out_of_quiet | (onsets.peak >= NEAR_FULL_SCALE)))


def loud_enough(onsets):
    return onsets.burst > SENSITIVITY


def false_minutes(onsets, mask):
    """Minutes without hits of the scenes that hold the onsets of `mask`, all but the quiet room."""
    from onsets import HIT_SPAN
    minutes = 0.0
    for index in np.unique(onsets.scene[mask]):
        scene = onsets.labels[onsets.names[index]]
        if scene["kind"] != "quiet":
            minutes += (scene["seconds"] - HIT_SPAN * len(scene["hits"])) / 60.0
    return minutes


def choose_threshold(onsets, mask, scores, free):
    """The lowest threshold whose false onsets in the scenes of `mask` stay within the target;
    onsets that count anyway (`free`) left out."""
    negatives = mask & (onsets.y == 0) & loud_enough(onsets) & ~free
    budget = int(TARGET_FALSE_PER_MINUTE * false_minutes(onsets, mask))
    ranked = np.sort(scores[negatives])[::-1]
    if budget >= len(ranked):
        return float(ranked[-1]) - 1e-3 if len(ranked) else 0.0
    return float(ranked[budget])


def training_rows(onsets, mask):
    rows = mask & (onsets.y >= 0)
    y = onsets.y[rows]
    weights = np.where(y == 1, 0.5 / max(y.sum(), 1), 0.5 / max((1 - y).sum(), 1)) * len(y)
    return rows, y, weights


class Family:
    """A family fitted on onsets: fit, log-odds, a threshold from the training onsets, decide."""

    def decide(self, onsets, scores, threshold):
        return loud_enough(onsets) & ((scores > threshold) | stands_alone(onsets))

    def choose(self, onsets, mask, scores):
        return choose_threshold(onsets, mask, scores, stands_alone(onsets))


class Trees(Family):
    """The first smart analysis's recipe: 200 boosted trees of depth 3 over every measure,
    unconstrained (scikit-learn's histogram boosting, which fits in seconds what its classic
    boosting fits in minutes)."""
    name = "trees"

    def fit(self, onsets, mask):
        from sklearn.ensemble import HistGradientBoostingClassifier
        rows, y, weights = training_rows(onsets, mask)
        model = HistGradientBoostingClassifier(max_depth=3, max_iter=200, learning_rate=0.05, min_samples_leaf=100,
                                               random_state=0)
        model.fit(onsets.features[rows], y, sample_weight=weights)
        return model

    def log_odds(self, model, onsets):
        return model.decision_function(onsets.features)


class Monotone(Family):
    """Shallow boosted trees over MONOTONE's measures, each held to its sign (scikit-learn's
    monotonic constraints): however the trees split, a higher jump never makes a slap less likely
    and a clearer pitch never more, so they cannot learn a quirk of the training recordings that
    runs against physics. Depth 2 lets two measures meet (a jump counts for more out of quiet)."""
    name = "monotone"

    def fit(self, onsets, mask):
        from sklearn.ensemble import HistGradientBoostingClassifier
        rows, y, weights = training_rows(onsets, mask)
        model = HistGradientBoostingClassifier(max_depth=2, max_iter=200, learning_rate=0.05, min_samples_leaf=100,
                                               monotonic_cst=list(MONOTONE.values()), random_state=0)
        model.fit(self.matrix(onsets)[rows], y, sample_weight=weights)
        return model

    def matrix(self, onsets):
        return np.column_stack([onsets.column(n) for n in MONOTONE])

    def log_odds(self, model, onsets):
        return model.decision_function(self.matrix(onsets))


def all_families():
    families = [Trees(), Monotone()]
    try:
        import onset_net  # noqa: F401
        from onset_net_family import OnsetNet
        families.append(OnsetNet())
    except ImportError:
        pass
    return families
