"""Checks that the development server stored the game's events.

    stored_events.py LOGS_JSONL KEY=DATA...

LOGS_JSONL is what `kelo logs` printed (one stored record a line, with its
"key" and "data"). Exits 1, naming what is missing, unless every KEY was
stored with its DATA."""
import json
import sys

stored = {}
for line in open(sys.argv[1], encoding="utf-8"):
    if line.strip():
        record = json.loads(line)
        stored.setdefault(record.get("key"), set()).add(record.get("data"))
missing = []
for wanted in sys.argv[2:]:
    key, data = wanted.split("=", 1)
    if data not in stored.get(key, set()):
        missing.append(wanted)
if missing:
    print("stored_events: not stored:", ", ".join(missing), "| stored keys:", ", ".join(sorted(k or "" for k in stored)))
    sys.exit(1)
print("stored_events: all", len(sys.argv) - 2, "events stored")
