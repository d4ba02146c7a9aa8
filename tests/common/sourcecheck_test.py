#!/usr/bin/env python3
"""Runs cmake/sourcecheck.py over small sources, one form each: every form
that would end a program or join text to a path out of the compiler's
sight is found on its line; every sound form passes.

usage: sourcecheck_test.py SOURCECHECK"""
import os
import subprocess
import sys
import tempfile

check_script = sys.argv[1]

HEAD = "namespace fs = common::fsx;\nvoid f(const fs::path& p, const std::string& text) {\n    std::error_code ec;\n"
# (check, body line, found)
CASES = [
    ("throwing", "fs::exists(p);", True),
    ("throwing", "fs::exists(p, ec);", False),
    ("throwing", "std::filesystem::remove(p);", True),
    ("throwing", "fs::create_directories(p / \"x\");", True),
    ("throwing", "fs::copy_file(p, p, fs::copy_options::none);", True),
    ("throwing", "fs::copy_file(p, p, fs::copy_options::none, ec);", False),
    ("throwing", "fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);", True),
    ("throwing", "fs::rename(p, p);", True),
    ("throwing", "fs::last_write_time(p);", True),
    ("throwing", "fs::is_directory(fs::symlink_status(p, ec));", False),
    ("throwing", "const auto st = fs::status(p, ec); if (fs::is_regular_file(st)) {}", False),
    ("throwing", "for (const auto& e : fs::directory_iterator(p, ec)) {}", True),
    ("throwing", "for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {}",
     False),
    ("throwing", "fs::directory_iterator it(p);", True),
    ("throwing", "for (fs::directory_iterator it(p, ec), end; it != end; ++it) {}", True),
    ("throwing", "for (fs::directory_iterator it(p, ec), end; it != end; it.increment(ec)) { if (it->is_regular_file()) {} }",
     True),
    ("throwing", "for (fs::directory_iterator it(p, ec), end; it != end; it.increment(ec)) { if (it->is_regular_file(ec)) {} }",
     False),
    ("throwing", "fs::directory_entry e(p);", True),
    ("throwing", "try { fs::remove(p); } catch (const std::exception&) {}", False),
    ("throwing", "try { fs::remove(p); } catch (const std::out_of_range&) {}", True),
    ("throwing", "// fs::remove(p);\n const char* s = \"fs::remove(p)\";", False),
    ("throwing", "QFile f; if (f.exists()) {}", False),
    ("textpath", "const fs::path a = fs::path(text);", True),
    ("textpath", "const fs::path a = std::filesystem::path(text) / \"x\";", True),
    ("textpath", "const fs::path a(text);", True),
    ("textpath", "const fs::path a{text.c_str()};", True),
    ("textpath", "const fs::path n = text; const fs::path a = p / n;", True),
    ("textpath", "const fs::path a = fs::u8path(text);", True),
    ("textpath", "fs::path a = p; a.append(text);", True),
    ("textpath", "fs::path a = p; a.concat(text);", True),
    ("textpath", "fs::path a = p; a.replace_filename(text);", True),
    ("textpath", "fs::path a = p; a.replace_filename(\"x.txt\");", False),
    ("textpath", "const QString s = QDir(q).filePath(name);", True),
    ("textpath", "const fs::path a = fs::path(\"x\") / \"y\";", False),
    ("textpath", "const fs::path a = common::textPath(p, text);", False),
    ("textpath", "const fs::path a = common::systemPath(text);", False),
    ("textpath", "const fs::path a = fs::path();", False),
]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "src")
    os.makedirs(src)
    for i, (check, body, found) in enumerate(CASES):
        name = os.path.join(src, f"case{i}.cpp")
        with open(name, "w") as f:
            f.write(HEAD + "    " + body + "\n}\n")
        r = subprocess.run([sys.executable, check_script, check, src], capture_output=True, text=True)
        os.remove(name)
        said = f"src/case{i}.cpp:4:" in r.stdout
        if said != found or (r.returncode != 0) != found:
            failures.append(f"{check}: {body!r} {'not found' if found else 'found'}: {r.stdout.strip()}")
    # A known folder is said, and does not fail the check.
    os.makedirs(os.path.join(src, "old"))
    with open(os.path.join(src, "old", "a.cpp"), "w") as f:
        f.write(HEAD + "    fs::exists(p);\n}\n")
    r = subprocess.run([sys.executable, check_script, "throwing", src, "--known", "src/old"], capture_output=True,
                       text=True)
    if r.returncode != 0 or "src/old/a.cpp:4: known:" not in r.stdout:
        failures.append("a known place fails the check or is not said: " + r.stdout)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
