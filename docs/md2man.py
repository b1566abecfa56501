#!/usr/bin/env python3
"""Turns docs/portico.md into the portico(3) man page, and docs/urna.md into
urna(1), so that each manual and its Markdown reference are one text. It
knows the Markdown those files use and nothing more: headings, paragraphs,
indented code blocks, numbered and bulleted lists with indented
continuation lines, pipe tables (set with tbl) and inline code and bold.
Usage: md2man.py INPUT.md OUTPUT VERSION [NAME SECTION PRODUCT MANUAL]
(the page's name and section, and the footer and header texts; by default
those of portico(3)).
"""

import re
import sys


def escape(text):
    """Roff-safe text: backslashes, and the inline code and bold spans as fonts."""
    text = text.replace("\\", "\\e")
    spans = []

    def keep(roff):
        spans.append(roff)
        return "\0%d\0" % (len(spans) - 1)

    text = re.sub(r"``\s?(.+?)\s?``", lambda m: keep("\\fB" + m.group(1) + "\\fR"), text)
    text = re.sub(r"`([^`]+)`", lambda m: keep("\\fB" + m.group(1) + "\\fR"), text)
    text = re.sub(r"\*\*(.+?)\*\*", lambda m: keep("\\fB" + m.group(1) + "\\fR"), text)
    text = text.replace("-", "\\-")
    while "\0" in text:  # spans may hold spans (code inside bold)
        text = re.sub(r"\0(\d+)\0", lambda m: spans[int(m.group(1))].replace("-", "\\-"), text)
    return "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in text)


def line_out(text):
    """One output line; a leading dot or quote would read as a request."""
    text = escape(text)
    return "\\&" + text if text[:1] in (".", "'") else text


def cells(row):
    return [c.strip() for c in row.strip().strip("|").split("|")]


def table(rows):
    """A pipe table (header, rule, rows) as a tbl table."""
    head, body = cells(rows[0]), [cells(r) for r in rows[2:]]
    out = [".TS", "allbox tab(\x07);", " ".join(["lb"] * len(head)), " ".join(["lx"] * len(head)) + "."]
    out.append("\x07".join(escape(c) for c in head))
    for row in body:
        out.append("\x07".join("T{\n" + line_out(c) + "\nT}" for c in row))
    out.append(".TE")
    return out


PORTICO_PAGE = ("portico", "3", "Portico", "Portico door toolkit")


def convert(lines, version, page=PORTICO_PAGE, source="docs/portico.md"):
    out = []
    i = 0
    para = []

    def flush():
        if para:
            out.extend(line_out(p) for p in para)
            para.clear()

    while i < len(lines):
        line = lines[i].rstrip("\n")
        if line.startswith("# "):
            title = line[2:]
            name, section, product, manual = page
            out += ['.\\" Made from %s by docs/md2man.py; edit that file, not this one.' % source,
                    '.TH %s %s "" "%s %s" "%s"' % (name.upper(), section, product, version, manual),
                    ".SH NAME", name + " \\- " + escape(title.split(":", 1)[-1].strip())]
        elif line.startswith("## "):
            flush()
            out += [".SH " + escape(line[3:].upper())]
        elif line.startswith("### "):
            flush()
            out += [".SS " + escape(line[4:])]
        elif line.startswith("|"):
            flush()
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i].rstrip("\n"))
                i += 1
            out += table(rows)
            continue
        elif line.startswith("    "):
            flush()
            out += [".PP", ".RS 4", ".nf"]
            while i < len(lines) and (lines[i].startswith("    ") or
                                      (not lines[i].strip() and i + 1 < len(lines) and lines[i + 1].startswith("    "))):
                out.append(line_out(lines[i].rstrip("\n")[4:]))
                i += 1
            out += [".fi", ".RE"]
            continue
        elif re.match(r"(\d+\.|-) ", line):
            flush()
            mark, text = line.split(" ", 1)
            out += ['.IP "%s" 4' % ("\\(bu" if mark == "-" else mark)]
            para.append(text)
        elif not line.strip():
            flush()
            if out and not out[-1].startswith((".SH", ".SS", ".PP")):
                out.append(".PP")
        else:
            para.append(line.strip())
        i += 1
    flush()
    while out and out[-1] == ".PP":
        out.pop()
    return "'\\\" t\n" + "\n".join(out) + "\n"


def main():
    source, target, version = sys.argv[1:4]
    page = tuple(sys.argv[4:8]) if len(sys.argv) >= 8 else PORTICO_PAGE
    with open(source, encoding="utf-8") as f:
        lines = f.readlines()
    with open(target, "w", encoding="utf-8") as f:
        f.write(convert(lines, version, page, "docs/" + source.replace("\\", "/").rsplit("/", 1)[-1]))


if __name__ == "__main__":
    main()
