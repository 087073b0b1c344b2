#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the package's changelog (Debian format, gzip -9n) from the git history.

usage: debchangelog.py SOURCE_DIR PACKAGE VERSION|@VERSION_FILE OUTPUT.gz

The heading carries the build's whole version (2.33.0+git<date>.<count>.<hash>), the same as
the package's; "@FILE" reads it from the file the build writes.

Each commit subject since the start, newest first, becomes one entry line of the current
version. Without git (a source tarball) one line says which version this is.
"""
import email.utils
import gzip
import subprocess
import sys
import textwrap


def git(source, *args):
    return subprocess.run(["git", "-C", source, *args], check=True, capture_output=True,
                          text=True).stdout


def main():
    source, package, version, output = sys.argv[1:5]
    if version.startswith("@"):
        with open(version[1:], encoding="utf-8") as f:
            version = f.readline().strip()
    try:
        subjects = [s for s in git(source, "log", "--no-merges", "--format=%s").splitlines()
                    if s.strip()]
        author = git(source, "log", "-1", "--format=%an <%ae>").strip()
        date = git(source, "log", "-1", "--format=%aD").strip()
    except (OSError, subprocess.CalledProcessError):
        subjects = []
    if not subjects:
        subjects = ["Release %s." % version]
        author = "quorvane <support@quorvane.example>"
        date = email.utils.formatdate(localtime=False)
    lines = ["%s (%s) unstable; urgency=medium" % (package, version), ""]
    for s in subjects:
        lines += textwrap.wrap(s, width=78, initial_indent="  * ", subsequent_indent="    ",
                               break_on_hyphens=False)
    lines += ["", " -- %s  %s" % (author, date), ""]
    data = "\n".join(lines).encode("utf-8")
    # mtime 0: the same history gives the same bytes.
    with open(output, "wb") as f, gzip.GzipFile(fileobj=f, mode="wb", compresslevel=9,
                                                 filename="", mtime=0) as z:
        z.write(data)


if __name__ == "__main__":
    main()
