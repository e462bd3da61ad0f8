#!/usr/bin/env python3
"""Reads grid reports back the way their users' programs do, for the tests.

  report_check.py csv FILE [SEP]       each record of a CSV report, one JSON list a line
  report_check.py html FILE            the report's outer table: "width N", then one
                                       line per row; fails when a row's cells and the
                                       rows spanning into it do not fill the width
  report_check.py browser FILE         the report as headless Chromium shows it: the
                                       table of its DOM (from a file: URL), then its
                                       character set, compatibility mode, title and
                                       whether anything in it ran a script (served
                                       over HTTP from 127.0.0.1)

A cell is written as its text ("" for none; blanks, no-break spaces and line
breaks as one blank a run, trimmed), then "[CxR]" when it spans, "=V" for an x:num value, and for a
container its nested cells as "<a,b>".
"""
import csv
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
from html.parser import HTMLParser


class TableParser(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.depth = 0
        self.rows = []
        self.cell = None
        self.nested = None
        self.in_title = False
        self.title = ""

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "table":
            self.depth += 1
        elif tag == "title":
            self.in_title = True
        elif tag == "tr" and self.depth == 1:
            self.rows.append([])
        elif tag == "td" and self.depth == 1:
            self.cell = {"text": "", "colspan": int(a.get("colspan") or 1), "rowspan": int(a.get("rowspan") or 1),
                         "num": a.get("x:num"), "nested": None}
            self.rows[-1].append(self.cell)
        elif tag == "td" and self.depth == 2 and self.cell is not None:
            if self.cell["nested"] is None:
                self.cell["nested"] = []
            self.nested = {"text": ""}
            self.cell["nested"].append(self.nested)

    def handle_endtag(self, tag):
        if tag == "table":
            self.depth -= 1
        elif tag == "title":
            self.in_title = False
        elif tag == "td" and self.depth == 2:
            self.nested = None
        elif tag == "td" and self.depth == 1:
            self.cell = None

    def handle_data(self, data):
        if self.in_title:
            self.title += data
        elif self.depth == 2 and self.nested is not None:
            self.nested["text"] += data
        elif self.depth == 1 and self.cell is not None:
            self.cell["text"] += data


def clean(text):
    return " ".join(text.split())


def describe(cell):
    s = clean(cell["text"])
    if cell["colspan"] != 1 or cell["rowspan"] != 1:
        s += "[%dx%d]" % (cell["colspan"], cell["rowspan"])
    if cell["num"] is not None:
        s += "=" + cell["num"]
    if cell["nested"] is not None:
        s += "<" + ",".join(clean(n["text"]) for n in cell["nested"]) + ">"
    return s


def parse(text):
    parser = TableParser()
    parser.feed(text)
    parser.close()
    return parser


def table_lines(parser):
    """The rows as text; raises when the table is not rectangular."""
    taken = {}
    width = None
    for r, row in enumerate(parser.rows):
        col = 0
        for cell in row:
            while (r, col) in taken:
                col += 1
            for dr in range(cell["rowspan"]):
                for dc in range(cell["colspan"]):
                    if (r + dr, col + dc) in taken:
                        raise SystemExit("row %d: cells overlap at column %d" % (r + dr, col + dc))
                    taken[(r + dr, col + dc)] = True
            col += cell["colspan"]
        filled = sorted(c for (rr, c) in taken if rr == r)
        if filled != list(range(len(filled))):
            raise SystemExit("row %d: a gap among its columns" % r)
        if width is None:
            width = len(filled)
        elif len(filled) != width:
            raise SystemExit("row %d: %d columns, the table has %d" % (r, len(filled), width))
    return ["width %d" % (width or 0)] + [" | ".join(describe(c) for c in row) for row in parser.rows]


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def chromium(args, profile):
    exe = os.environ.get("TESSAFORM_CHROMIUM") or shutil.which("chromium-headless-shell")
    if not exe:
        raise SystemExit("chromium-headless-shell is missing (scripts/test installs it)")
    flags = ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--no-first-run", "--user-data-dir=" + profile, "--dump-dom"]
    done = subprocess.run([exe] + flags + args, capture_output=True, timeout=120)
    if done.returncode != 0:
        raise SystemExit("chromium failed: " + done.stderr.decode(errors="replace")[-2000:])
    return done.stdout.decode("utf-8")


# Loads the report in a frame from the same server and copies what the tests
# look at into attributes of its own body, which --dump-dom shows.
WRAPPER = """<html><body><iframe id=r src="%s"></iframe><script>
document.getElementById('r').addEventListener('load', () => {
  const d = document.getElementById('r').contentDocument;
  const b = document.body;
  b.setAttribute('data-charset', d.characterSet);
  b.setAttribute('data-mode', d.compatMode);
  b.setAttribute('data-title', d.title);
  b.setAttribute('data-injected', (d.documentElement.getAttribute('data-injected') || 'no') +
                                  (window.frames[0].injected ? ' window' : ''));
});
</script></body></html>"""


class BodyAttributes(HTMLParser):
    def __init__(self):
        super().__init__()
        self.attrs = {}

    def handle_starttag(self, tag, attrs):
        if tag == "body":
            self.attrs = dict(attrs)


def browser(path):
    path = os.path.abspath(path)
    folder, name = os.path.split(path)
    profile = tempfile.mkdtemp(prefix="report-check-")
    wrapper = os.path.join(folder, ".wrapper-" + name)
    server = None
    try:
        dom = chromium(["file://" + path], profile)
        lines = table_lines(parse(dom))

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **k):
                super().__init__(*a, directory=folder, **k)

            def log_message(self, *a):
                pass

        with open(wrapper, "w", encoding="utf-8") as f:
            f.write(WRAPPER % name)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/%s" % (server.server_address[1], os.path.basename(wrapper))
        body = BodyAttributes()
        body.feed(chromium([url], profile))
        a = body.attrs
        lines += ["charset " + a.get("data-charset", "?"), "mode " + a.get("data-mode", "?"),
                  "title " + a.get("data-title", "?"), "injected " + a.get("data-injected", "?")]
        return lines
    finally:
        if server:
            server.shutdown()
            server.server_close()
        if os.path.exists(wrapper):
            os.remove(wrapper)
        shutil.rmtree(profile, ignore_errors=True)


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    mode, path = argv[1], argv[2]
    if mode == "csv":
        sep = argv[3] if len(argv) > 3 else ";"
        with open(path, newline="", encoding="utf-8") as f:
            out = [json.dumps(row) for row in csv.reader(f, delimiter=sep)]
    elif mode == "html":
        out = table_lines(parse(read(path)))
    elif mode == "browser":
        out = browser(path)
    else:
        raise SystemExit(__doc__)
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main(sys.argv)
