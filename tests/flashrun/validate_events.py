#!/usr/bin/env python3
"""Checks every line of a file of quorflash-cli --json output against the events schema,
with a validator that shares nothing with the tool: jsonschema (Debian: python3-jsonschema).

validate_events.py SCHEMA LINES  ->  exit 0 when every line is a valid event and every kind
of event occurs; otherwise each failure on stderr and exit 1."""

import json
import sys

from jsonschema import Draft202012Validator


def main():
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    kinds = set()
    failures = 0
    lines = [l for l in open(sys.argv[2], encoding="utf-8").read().split("\n") if l.strip()]
    for number, line in enumerate(lines, 1):
        try:
            event = json.loads(line)
        except ValueError as e:
            print(f"line {number}: not JSON ({e}): {line[:200]}", file=sys.stderr)
            failures += 1
            continue
        errors = sorted(validator.iter_errors(event), key=lambda e: list(e.path))
        for e in errors[:3]:
            print(f"line {number}: {e.message} at {list(e.path)}: {line[:300]}", file=sys.stderr)
        failures += bool(errors)
        if isinstance(event, dict):
            kinds.add(event.get("event"))
    missing = {"start", "phase", "progress", "rate", "reset-wait", "result"} - kinds
    if missing:
        print(f"no event of kind {sorted(missing)} among {len(lines)} lines", file=sys.stderr)
        failures += 1
    print(f"{len(lines)} lines, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
