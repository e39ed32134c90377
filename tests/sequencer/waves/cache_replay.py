"""Replays the prefetch planner's cache decisions with a model of the waveform cache.

Generates programs of plays over waveforms of random sizes (some larger than the cache, some
played in part, some played twice in a row, some behind trigger waits), has planner-dump plan
each on device code 1 (cache 0x20000 bytes, granularity 32), and walks the planned chain with
the model below: every load asks for an allocation (whole, or streamed through two
half-buffers), every play marks its load's allocation as playing. Each allocation the model
computes must equal the planner's: position, size, segments and toggle mask.
"""

import json
import random
import subprocess
import sys

CACHE = 0x20000
GRANULARITY = 32
MIN_LENGTH = 16
LENGTH_GRANULARITY = 8

LOADED, PLAYING_RELEASE, PLAYING_KEEP, FREE = 0, 1, 2, 3


class Alloc:
    def __init__(self, position, size, wave):
        self.position, self.size, self.wave = position, size, wave
        self.mask, self.segments, self.state = 0, 1, LOADED


class CacheModel:
    def __init__(self):
        self.entries = []

    def best_position(self, size, gaps):
        if not self.entries:
            return 0, True
        if not gaps:
            last = self.entries[-1]
            if CACHE - last.position - last.size >= size:
                return last.position + last.size, False
        cursor, best, best_gap = 0, None, None
        for e in self.entries:
            if e.state == FREE:
                continue
            gap = e.position - cursor
            if gap == size:
                return cursor, False
            if gap > size and (best_gap is None or gap < best_gap):
                best, best_gap = cursor, gap
            cursor = e.position + e.size
        if best is not None:
            return best, False
        if CACHE - cursor < size:
            raise MemoryError("cache memory full")
        return cursor, False

    def place(self, wave, size, streaming):
        align = GRANULARITY * (2 if streaming else 1)
        size = -(-size // align) * align
        position, _ = self.best_position(size, False)
        alloc = Alloc(position, size, wave)
        self.entries = [e for e in self.entries
                        if not ((e.position < position < e.position + e.size) or
                                (position <= e.position < position + size))]
        at = 0
        while at < len(self.entries) and self.entries[at].position <= position:
            at += 1
        self.entries.insert(at, alloc)
        return alloc

    def allocate(self, wave, size, divisor, whole):
        free = CACHE - sum(e.size for e in self.entries if e.state != FREE)
        share = free // divisor
        if whole or size < share:
            return self.place(wave, size, False)
        if share == 0:
            raise MemoryError("cache memory full")
        parts = max(size // share + 1, size // (CACHE // 2))
        alloc = self.place(wave, size // parts, True)
        alloc.mask = ~(alloc.position ^ (alloc.position + alloc.size // 2)) & 0xFFFFFFFF
        alloc.segments = size // (alloc.size // 2) + 1
        return alloc

    def play(self, alloc, release):
        for e in self.entries:
            if e.state in (PLAYING_RELEASE, PLAYING_KEEP):
                e.state = FREE if e.state == PLAYING_RELEASE else LOADED
                break
        for e in self.entries:
            if e.position == alloc.position and e.size == alloc.size:
                e.state = PLAYING_RELEASE if release == 3 else PLAYING_KEEP
                return


def memory_size(samples):
    if samples == 0:
        return 0
    frames = max(-(-samples // LENGTH_GRANULARITY) * LENGTH_GRANULARITY, MIN_LENGTH)
    return frames * 2


def program(rng):
    waves = {i: rng.choice([64, 1000, 4096, 20000, 40000, 90000]) for i in range(rng.randint(2, 8))}
    lines = ["wave %d %d" % item for item in waves.items()]
    for _ in range(rng.randint(3, 30)):
        r = rng.random()
        if r < 0.1:
            lines.append("wtrig")
            continue
        wave = rng.choice(list(waves))
        length = rng.choice([0, 0, 0, 512]) if waves[wave] > 512 else 0
        lines.append("play %d %d" % (wave, length))
        if r > 0.85:
            lines.append("play %d %d" % (wave, length))
    return waves, lines


def replay(waves, result):
    model = CacheModel()
    allocs = {}
    nodes = result["nodes"]
    checked = 0
    for k, node in enumerate(nodes):
        if node["type"] == "load" and "wave" in node:
            samples = waves[node["wave"]]
            first = node.get("firstLength", -1)
            if "alloc" not in node and not result["error"] and first < 0:
                continue
            if result["allFits"] or first == 0:
                size = memory_size(samples)
            elif first > 0:
                size = first * 2
            else:
                continue
            try:
                alloc = model.allocate(node["wave"], size, result["divisor"], result["allFits"])
            except MemoryError:
                if result["error"] == "cache memory full" and "alloc" not in node:
                    return -checked - 1
                return "load %d of wave %d: the model finds the cache full, the planner does not" % (k, node["wave"])
            allocs[k] = alloc
            got = node.get("alloc")
            want = [alloc.position, alloc.size, alloc.segments, alloc.mask]
            if got != want:
                return "load %d of wave %d: planner %s, model %s" % (k, node["wave"], got, want)
            checked += 1
        elif node["type"] == "play":
            model.play(allocs[node["load"]], node["release"])
    if result["error"]:
        return "the planner refused with %r where the model did not" % result["error"]
    return checked


def main():
    rng = random.Random(20261214)
    failures, checked, full = 0, 0, 0
    cases = [program(rng) for _ in range(150)]
    # One planner-dump run plans every program (each ends with "end", each answers one line).
    text = "".join("\n".join(lines) + "\nend\n" for _, lines in cases)
    run = subprocess.run([sys.argv[1]], input=text, capture_output=True, text=True)
    answers = run.stdout.splitlines()
    if run.returncode != 0 or len(answers) != len(cases):
        print("planner-dump failed after %d of %d programs: %s" % (len(answers), len(cases), run.stderr.strip()[-300:]))
        return 1
    for case, ((waves, lines), answer) in enumerate(zip(cases, answers)):
        outcome = replay(waves, json.loads(answer))
        if isinstance(outcome, str):
            print("case %d: %s\n  program: %s" % (case, outcome, "; ".join(lines)))
            failures += 1
        elif outcome < 0:
            full += 1
            checked += -outcome - 1
        else:
            checked += outcome
    print("%d loads replayed, %d programs refused with cache memory full" % (checked, full))
    print("%d passed, %d failed" % (150 - failures, failures))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
