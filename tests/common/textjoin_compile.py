#!/usr/bin/env python3
"""Compiles a source of the programs as the build does, once as it stands and
once with one join through textPath written back as a plain join of text to a
path. The first must compile; the second must not, for the deleted join.

usage: textjoin_compile.py BUILD_DIR SOURCE OLD NEW"""
import json, os, shlex, subprocess, sys, tempfile

build, source, old, new = sys.argv[1:5]
with open(os.path.join(build, "compile_commands.json")) as f:
    entries = [e for e in json.load(f) if os.path.realpath(e["file"]) == os.path.realpath(source)]
if not entries:
    sys.exit(f"{source} is not compiled by {build}")
entry = entries[0]
args = entry.get("arguments") or shlex.split(entry["command"])
if os.path.basename(args[0]) == "ccache":
    args = args[1:]
kept, skip = [], False
for a in args:
    if skip:
        skip = False
        continue
    if a in ("-o", "-MF", "-MT", "-MQ"):
        skip = True
        continue
    if a in ("-c", "-MD", "-MMD") or os.path.realpath(os.path.join(entry["directory"], a)) == os.path.realpath(source):
        continue
    kept.append(a)


def compiles(text):
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, os.path.basename(source))
        with open(copy, "w", encoding="latin-1") as f:
            f.write(text)
        cmd = kept + ["-fsyntax-only", "-I", os.path.dirname(os.path.realpath(source)), copy]
        r = subprocess.run(cmd, cwd=entry["directory"], capture_output=True, text=True, errors="replace")
        return r.returncode == 0, r.stderr


with open(source, encoding="latin-1") as f:
    text = f.read()
if text.count(old) != 1:
    sys.exit(f"the join {old!r} stands {text.count(old)} times in {source}, not once")
ok, err = compiles(text)
if not ok:
    sys.exit(f"{source} as it stands does not compile:\n{err}")
ok, err = compiles(text.replace(old, new))
if ok:
    sys.exit(f"{new!r} in {source} compiles: text joins a path without textPath")
if "use of deleted function" not in err or "operator/" not in err:
    sys.exit(f"{new!r} in {source} fails, but not for the deleted join:\n{err}")
print(f"refused: {new}")
