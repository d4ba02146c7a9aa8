#!/usr/bin/env python3
"""Compiles a source of the programs as the build does, once as it stands and
once with one join through the naming rule written back as a plain join of
text to a path (or a name handed on as text). The first must compile; the
second must be refused: by the compiler for the reason given (by default the
deleted join), or, where the compiler cannot see the form, by the build's
source check (cmake/sourcecheck.py textpath).

usage: textjoin_compile.py BUILD_DIR SOURCE OLD NEW [REASON]   ("@@" in NEW stands for ";")"""
import json, os, re, shlex, subprocess, sys, tempfile

build, source, old, new = sys.argv[1:5]
# CMake lists cannot hold ";": the table writes it "@@".
new = new.replace("@@", ";")
reason = sys.argv[5] if len(sys.argv) > 5 else r"use of deleted function[^\n]*operator(/|\+=|/=)|ambiguous overload for [^\n]*operator(\+=|/=)"
check = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "sourcecheck.py")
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
broken = text.replace(old, new)
ok, err = compiles(broken)
if not ok:
    if not re.search(reason, err):
        sys.exit(f"{new!r} in {source} fails, but not for the reason looked for ({reason}):\n{err}")
    print(f"refused by the compiler: {new}")
    sys.exit(0)
# The compiler takes it: the build's source check must not.
with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "src")
    os.makedirs(src)
    with open(os.path.join(src, os.path.basename(source)), "w", encoding="latin-1") as f:
        f.write(broken)
    line = broken[:broken.index(new)].count("\n") + 1
    r = subprocess.run([sys.executable, check, "textpath", src], capture_output=True, text=True)
    if f"src/{os.path.basename(source)}:{line}:" not in r.stdout:
        sys.exit(f"{new!r} in {source} compiles and the source check passes it: text joins a path without the rule\n"
                 + r.stdout)
print(f"refused by the source check: {new}")
