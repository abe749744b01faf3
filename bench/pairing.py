"""Two sides of a benchmark run in interleaved pairs (A B, then B A), summed up as medians, the ratio of
medians and the spread of the per-pair ratios.

Alternating the order inside each pair lets drift of a shared machine (other builds, caches warming, an
office's first start) weigh on both sides alike; medians and per-pair ratios keep one slow outlier from
deciding the figure, as a minimum of few rounds or one side timed before the other would.
"""
import statistics

# Pairs that cost under a second get at least this many; dearer ones (an office run) at least MIN_PAIRS.
PAIRS = 20
MIN_PAIRS = 5


def run_pairs(side_a, side_b, pairs):
    """Calls side_a and side_b once per pair, A first in even pairs and B first in odd ones; returns the
    two lists of what they returned, in pair order."""
    if pairs < MIN_PAIRS:
        raise SystemExit(f"{pairs} pairs are too few to pair fairly (at least {MIN_PAIRS})")
    a, b = [], []
    for i in range(pairs):
        if i % 2 == 0:
            a.append(side_a())
            b.append(side_b())
        else:
            b.append(side_b())
            a.append(side_a())
    return a, b


class Paired:
    """Figures of one measure of both sides: values[i] of A against values[i] of B, pair by pair."""

    def __init__(self, a, b):
        if len(a) != len(b) or not a:
            raise ValueError("both sides need the same, non-zero number of pairs")
        self.a, self.b = list(a), list(b)
        self.ratios = [x / y for x, y in zip(self.a, self.b)]

    @property
    def pairs(self):
        return len(self.a)

    @property
    def median_a(self):
        return statistics.median(self.a)

    @property
    def median_b(self):
        return statistics.median(self.b)

    @property
    def ratio(self):
        """The ratio of the medians, A over B."""
        return self.median_a / self.median_b

    def spread(self):
        """Quartiles and extremes of the per-pair ratios."""
        q1, _, q3 = statistics.quantiles(self.ratios, n=4, method="inclusive")
        return q1, q3, min(self.ratios), max(self.ratios)

    def spread_text(self):
        q1, q3, lo, hi = self.spread()
        return f"per-pair ratios quartiles {q1:.3f}..{q3:.3f}, min..max {lo:.3f}..{hi:.3f}"

    def lines(self, name_a, name_b, unit="ms", scale=1000.0):
        """Three lines: each side's median and range, then the ratio of medians with its spread."""
        width = max(len(name_a), len(name_b))
        out = []
        for name, values in ((name_a, self.a), (name_b, self.b)):
            out.append(f"  {name:<{width}}  median {statistics.median(values) * scale:10.1f} {unit}  "
                       f"(min..max {min(values) * scale:.1f}..{max(values) * scale:.1f})")
        fewer = " (fewer: a pair costs seconds)" if self.pairs < PAIRS else ""
        out.append(f"  ratio of medians {self.ratio:.3f}x; {self.spread_text()}; {self.pairs} interleaved pairs"
                   f"{fewer}")
        return out


def verdict(ratio, goal):
    """'met' or 'MISSED' for a ratio that must stay at or below goal."""
    return "met" if ratio <= goal else "MISSED"
