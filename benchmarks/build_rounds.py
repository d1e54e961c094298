"""Builds side by side: one child script run by several interpreters in turn.

Each interpreter is a virtual environment with one build of the module
installed. Round after round, every interpreter runs the same child script
in a fresh process, one after the other, so that a drift of the machine's
speed falls on all builds alike. The child prints one JSON object (name ->
a number or a list of numbers); medians are taken over the rounds.
"""
from __future__ import annotations

import json
import statistics
import subprocess
import sys


def alternate(pythons: list[str], child: str, rounds: int) -> dict[str, list[dict]]:
    """Per interpreter, the JSON its child printed, round by round. The child
    runs from / so that only the installed build can be imported."""
    runs: dict[str, list[dict]] = {p: [] for p in pythons}
    for _ in range(rounds):
        for p in pythons:
            r = subprocess.run([p, "-c", child], capture_output=True, text=True, cwd="/")
            if r.returncode != 0:
                sys.exit(f"{p} failed:\n{r.stderr}")
            runs[p].append(json.loads(r.stdout))
    return runs


def medians(rounds: list[dict]) -> dict:
    """Per name, the median over the rounds (per element where the child
    printed a list)."""
    out = {}
    for name, first in rounds[0].items():
        if isinstance(first, list):
            out[name] = tuple(statistics.median(r[name][k] for r in rounds) for k in range(len(first)))
        else:
            out[name] = statistics.median(r[name] for r in rounds)
    return out
