#!/usr/bin/env python3
"""Checks over the sources of the programs that the compiler cannot make.

usage: sourcecheck.py CHECK SOURCE_ROOT [--known PREFIX]... [--stamp FILE]

CHECK is one of
  throwing   a std::filesystem call that throws (a free function without its
             std::error_code, a directory entry's query without one, a
             directory iterator made or stepped without one) outside a try
             block that catches it: one bad name would end the program.
  textpath   a path made from a string where the compiler cannot see it: a
             path constructed from anything but a literal, fs::u8path, a
             path's append/concat/replace_filename given anything but a
             literal or a path, QDir::filePath given a name. Bytes become a
             path through common::systemPath, text through common::textPath.

Every finding is said as FILE:LINE: what. Findings below a --known prefix
are said as known and do not fail the check. With --stamp the file is
touched when the check passes (for the build)."""
import os
import re
import sys

SOURCES = (".cpp", ".h")


def blank(text):
    """The source with comments gone and the insides of string and
    character literals replaced by "x", lines and columns kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")
                                                         or text[i - 2:i] in ("u8",) or text[i - 1] in "uUL"):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            body = text[i + 2:end - 1]
            out.append('R"' + re.sub(r"[^\n]", "x", body) + '"')
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if c == "'" and i > 0 and (text[i - 1].isalnum()) and j - i > 3:
                # a digit separator (1'000), not a character literal
                out.append(c)
                i += 1
                continue
            out.append(c + "x" * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def closing(text, start):
    """Index of the bracket closing the one at `start`."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = []
    for i in range(start, len(text)):
        c = text[i]
        if c in pairs:
            stack.append(pairs[c])
        elif c in ")]}":
            if not stack or stack.pop() != c:
                return -1
            if not stack:
                return i
    return -1


def split_args(inner):
    args, depth, cur = [], 0, []
    for c in inner:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
    last = "".join(cur).strip()
    if last or args:
        args.append(last)
    return args


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def handled_ranges(code):
    """Ranges of try blocks whose handlers take a filesystem_error."""
    ranges = []
    for m in re.finditer(r"\btry\s*\{", code):
        open_at = m.end() - 1
        close = closing(code, open_at)
        if close < 0:
            continue
        rest = code[close + 1:]
        catches = []
        pos = 0
        while True:
            c = re.match(r"\s*catch\s*\(", rest[pos:])
            if not c:
                break
            start = pos + c.end() - 1
            end = closing(rest, start)
            if end < 0:
                break
            catches.append(rest[start + 1:end])
            body = re.match(r"\s*\{", rest[end + 1:])
            if not body:
                break
            body_end = closing(rest, end + 1 + body.end() - 1)
            if body_end < 0:
                break
            pos = body_end + 1
        if any(re.search(r"\.\.\.|\bexception\b|filesystem_error|system_error", c) for c in catches):
            ranges.append((open_at, close))
    return ranges


def inside(ranges, pos):
    return any(a < pos < b for a, b in ranges)


FS_ALIASES = r"(?:std::filesystem|std::experimental::filesystem|common::fsx|fsx|fs|sf)"
# Free functions of std::filesystem that throw unless given a std::error_code.
THROWING = {
    "absolute", "canonical", "weakly_canonical", "copy", "copy_file", "copy_symlink", "create_directory",
    "create_directories", "create_hard_link", "create_symlink", "create_directory_symlink", "current_path",
    "exists", "equivalent", "file_size", "hard_link_count", "is_block_file", "is_character_file", "is_directory",
    "is_empty", "is_fifo", "is_other", "is_regular_file", "is_socket", "is_symlink", "last_write_time",
    "permissions", "proximate", "read_symlink", "relative", "remove", "remove_all", "rename", "resize_file",
    "space", "status", "symlink_status", "temp_directory_path",
}
# These also take a file_status, and then never throw.
STATUS_TAKERS = {"exists", "is_block_file", "is_character_file", "is_directory", "is_fifo", "is_other",
                 "is_regular_file", "is_socket", "is_symlink"}
ENTRY_QUERIES = STATUS_TAKERS | {"file_size", "hard_link_count", "last_write_time", "status", "symlink_status",
                                 "refresh"}


def names_declared(code, pattern):
    return {m.group(1) for m in re.finditer(pattern, code)}


def aliases(code):
    found = {m.group(1) for m in re.finditer(r"namespace\s+(\w+)\s*=\s*(?:::)?(?:std::filesystem|common::fsx)\s*;",
                                            code)}
    return r"(?:" + "|".join([FS_ALIASES] + sorted(re.escape(a) for a in found)) + r")"


def last_name(arg):
    m = re.search(r"(\w+)\s*\)*\s*$", arg)
    return m.group(1) if m else ""


def check_throwing(path, code):
    found = []
    handled = handled_ranges(code)
    alias = aliases(code)
    ecs = names_declared(code, r"\berror_code\s*&?\s*(\w+)")
    statuses = names_declared(code, r"\bfile_status\s*&?\s*(\w+)") | names_declared(
        code, r"\bauto\s*&?\s*(\w+)\s*=\s*[\w:.>\-\s]*?status\s*\(")
    entries = names_declared(code, r"\bdirectory_entry\s*&?\s*(\w+)") | names_declared(
        code, r"for\s*\(\s*(?:const\s+)?auto\s*&{0,2}\s*(\w+)\s*:[^;{]*directory_iterator")
    iterators = names_declared(code, r"\bdirectory_iterator\s+(\w+)") | names_declared(
        code, r"\bauto\s+(\w+)\s*=\s*" + alias + r"::(?:recursive_)?directory_iterator\b")

    def say(pos, what):
        if not inside(handled, pos):
            found.append((line_of(code, pos), what))

    def takes_ec(args):
        return bool(args) and last_name(args[-1]) in ecs

    for m in re.finditer(r"(?<![\w.>:])" + alias + r"::(\w+)\s*\(", code):
        name = m.group(1)
        if name not in THROWING:
            continue
        end = closing(code, m.end() - 1)
        args = split_args(code[m.end():end])
        if takes_ec(args):
            continue
        if name in STATUS_TAKERS and len(args) == 1 and (
                re.search(r"status\s*\(", args[0]) or last_name(args[0]) in statuses):
            continue
        say(m.start(), f"{m.group(0).rstrip('( ')}() without a std::error_code throws")
    # Iterators made without an error_code, or stepped by operator++ (a
    # range-for does that).
    for m in re.finditer(r"\b(?:recursive_)?directory_iterator\s*(\w+\s*)?[({]", code):
        end = closing(code, m.end() - 1)
        args = split_args(code[m.end():end])
        if args and not takes_ec(args):
            say(m.start(), "a directory iterator made without a std::error_code throws")
    for m in re.finditer(r"\bfor\s*\(", code):
        end = closing(code, m.end() - 1)
        head = code[m.end():end]
        colon = re.search(r"(?<!:):(?!:)", head)
        if ";" not in head and colon and re.search(r"\bdirectory_iterator\b", head[colon.end():]):
            say(m.start(), "a range-for steps a directory iterator by operator++, which throws")
    for m in re.finditer(r"(?:\+\+\s*(\w+)\b|\b(\w+)\s*\+\+)", code):
        if (m.group(1) or m.group(2)) in iterators:
            say(m.start(), "operator++ of a directory iterator throws: increment(ec)")
    for m in re.finditer(r"\bdirectory_entry\s*(\w+\s*)?[({]", code):
        end = closing(code, m.end() - 1)
        args = split_args(code[m.end():end])
        if args and not takes_ec(args):
            say(m.start(), "a directory entry made without a std::error_code throws")
    # Queries of a directory entry without an error_code.
    for m in re.finditer(r"\b(\w+)\s*(?:\.|->)\s*(\w+)\s*\(\s*\)", code):
        if m.group(2) in ENTRY_QUERIES and (m.group(1) in entries or m.group(1) in iterators):
            say(m.start(), f"{m.group(1)}.{m.group(2)}() of a directory entry throws")
    return found


def parameter(arg):
    """Whether `arg` declares a parameter (a function's declaration, not a
    construction): a type and a name."""
    arg = arg.split("=")[0].strip()
    return re.fullmatch(r"(?:const\s+)?[\w:]+(?:<[^()]*>)?(?:\s*[&*]+\s*|\s+)(?:const\s+)?\w+", arg) is not None and \
        not re.match(r"(?:return|new|delete)\b", arg)


def check_textpath(path, code):
    found = []
    alias = aliases(code)

    def literal(arg):
        return re.fullmatch(r'(?:u8|u|U|L)?"[^"]*"(?:\s*(?:u8|u|U|L)?"[^"]*")*', arg.strip()) is not None

    for m in re.finditer(r"(?<![\w.>:])" + alias + r"::u8path\b", code):
        found.append((line_of(code, m.start()), "fs::u8path makes a path of text without the name rule"))
    # A path constructed from anything: fs::path(x), fs::path p(x), fs::path
    # p{x}, fs::path p = x where x is not a path-returning call.
    for m in re.finditer(r"(?<![\w.>:])" + alias + r"::path\s*(\w+\s*)?([({])", code):
        end = closing(code, m.end() - 1)
        args = split_args(code[m.end():end])
        if not args or (len(args) == 1 and literal(args[0])) or any(map(parameter, args)):
            continue
        found.append((line_of(code, m.start()),
                      "a path made from a string: common::systemPath for bytes, common::textPath for text"))
    strings = names_declared(
        code, r"\b(?:std::(?:pmr::)?(?:string|u8string|string_view)|QString|QByteArray|char\s*\*\s*(?:const)?)"
              r"\s*&{0,2}\s*(\w+)\s*(?:[=;,)({\[])") | names_declared(code, r"\bchar\s+(\w+)\s*\[")
    for m in re.finditer(r"(?<![\w.>:])" + alias + r"::path\s*&?\s*(\w+)\s*=\s*([^;]+);", code):
        value = m.group(2).strip()
        if value in strings or re.search(r"\.(?:toStdString|c_str|data|toUtf8|toLocal8Bit)\s*\(\s*\)\s*$", value):
            found.append((line_of(code, m.start()),
                          "a path made from a string: common::systemPath for bytes, common::textPath for text"))
    paths = names_declared(code, r"(?<![\w.>:])" + alias + r"::path\s*&{0,2}\s*(\w+)\b")
    for m in re.finditer(r"\b(\w+)\s*(?:\.|->)\s*(append|concat|replace_filename)\s*\(", code):
        if m.group(1) not in paths:
            continue
        end = closing(code, m.end() - 1)
        args = split_args(code[m.end():end])
        if len(args) == 1 and (literal(args[0]) or args[0] in paths):
            continue
        found.append((line_of(code, m.start()), f"path::{m.group(2)} given a string: common::textPath"))
    for m in re.finditer(r"\)\s*\.\s*(append|concat|replace_filename)\s*\(", code):
        # fs::path(...).append(x): the construction is said already unless
        # it is a literal, and then x must be one too.
        end = closing(code, m.end() - 1)
        args = split_args(code[m.end():end])
        before = code[:m.start() + 1]
        if re.search(alias + r"::path\s*\([^()]*\)$", before) and not (len(args) == 1 and literal(args[0])):
            found.append((line_of(code, m.start()), f"path::{m.group(1)} given a string: common::textPath"))
    for m in re.finditer(r"\bfilePath\s*\(", code):
        end = closing(code, m.end() - 1)
        if code[m.end():end].strip():
            found.append((line_of(code, m.start()), "QDir::filePath joins text to a path without the name rule"))
    return found


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[0] not in ("throwing", "textpath"):
        sys.exit(__doc__)
    check, root = args[0], args[1]
    known, stamp = [], None
    rest = args[2:]
    while rest:
        if rest[0] == "--known" and len(rest) > 1:
            known.append(rest[1].rstrip("/") + "/")
            rest = rest[2:]
        elif rest[0] == "--stamp" and len(rest) > 1:
            stamp = rest[1]
            rest = rest[2:]
        else:
            sys.exit(__doc__)
    base = os.path.dirname(os.path.abspath(root))
    # The helpers that are the boundary itself.
    own = {"src/common/diskname.cpp", "src/common/pathguard.h", "src/common/fsx.h"}
    failures = knowns = 0
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(SOURCES):
                continue
            full = os.path.join(folder, f)
            rel = os.path.relpath(full, base)
            if check == "textpath" and rel in own:
                continue
            with open(full, encoding="latin-1") as fh:
                code = blank(fh.read())
            finds = check_throwing(rel, code) if check == "throwing" else check_textpath(rel, code)
            is_known = any(rel.startswith(k) for k in known)
            for line, what in finds:
                print(f"{rel}:{line}: {'known: ' if is_known else ''}{what}")
                if is_known:
                    knowns += 1
                else:
                    failures += 1
    if failures:
        print(f"{check}: found where the sources must not have it")
        sys.exit(1)
    if stamp:
        with open(stamp, "w"):
            pass
    print(f"{check}: clean" + (" but for the known places above" if knowns else ""))


if __name__ == "__main__":
    main()
