#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks a quorflash-cli history --json document against the history schema, with a
validator that shares nothing with the tool: jsonschema (Debian: python3-jsonschema).

validate_history.py SCHEMA FILE  ->  exit 0 when the document is valid; otherwise each
failure on stderr and exit 1."""

import json
import sys

from jsonschema import Draft202012Validator


def main():
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    Draft202012Validator.check_schema(schema)
    document = json.load(open(sys.argv[2], encoding="utf-8"))
    errors = sorted(Draft202012Validator(schema).iter_errors(document), key=lambda e: list(e.path))
    for e in errors[:10]:
        print(f"{e.message} at {list(e.path)}", file=sys.stderr)
    print(f"{len(document) if isinstance(document, list) else '?'} runs, {len(errors)} failures")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
