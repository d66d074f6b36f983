"""The README stays a ten-minute read that leads to the whole answer: at
most 2,200 words (220 a minute, counted as `wc -w` counts them, code
included), every one of its sections links into the user's guide, and every
link in the project's Markdown pages leads to a file that exists and, when
it names a heading (`#...`), to a heading of that file.

    readme_test.py --source DIR

Headings are named as GitHub names them: lowercase, punctuation but `-`
and `_` dropped, blanks turned into `-`, a repeated name followed by -1,
-2 and so on."""

import os
import re
import sys

from harness import Failure, main_over_source

MAX_WORDS = 2200
GUIDE = "docs/user-guide.md"
SKIPPED_FOLDERS = {".git", "build"}
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def without_code(text, spans=True):
    """The text without its fenced and indented code blocks, and without its
    code spans unless `spans` is false (a heading may hold one)."""
    kept, fenced = [], False
    for line in text.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and not line.startswith("    "):
            kept.append(line)
    text = "\n".join(kept)
    return re.sub(r"`[^`\n]*`", "", text) if spans else text


def anchors(text):
    names, seen = set(), {}
    for heading in re.findall(r"^#{1,6} +(.+?) *#* *$", without_code(text, spans=False),
                              re.MULTILINE):
        name = re.sub(r"[^\w\- ]", "", heading.replace("`", "").lower()).replace(" ", "-")
        count = seen.get(name, 0)
        seen[name] = count + 1
        names.add(name if count == 0 else f"{name}-{count}")
    return names


def markdown_pages(source):
    for folder, subfolders, files in os.walk(source):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED_FOLDERS)
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.relpath(os.path.join(folder, name), source)


def broken_links(source, page, read):
    wrong = []
    for target in LINK.findall(without_code(read(page))):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(os.path.join(source, resolved)):
            wrong.append(f"{page} links to {target}, and there is no {resolved}")
        elif anchor and resolved.endswith(".md") and anchor not in anchors(read(resolved)):
            wrong.append(f"{page} links to {target}, and {resolved} has no such heading")
    return wrong


def check(source):
    def read(page):
        with open(os.path.join(source, page), encoding="utf-8") as f:
            return f.read()

    readme = read("README.md")
    wrong = []
    words = len(readme.split())
    if words > MAX_WORDS:
        wrong.append(f"README.md has {words} words, more than {MAX_WORDS} (ten minutes at 220 "
                     f"a minute): move the detail into {GUIDE}")
    for section in re.split(r"^## ", without_code(readme), flags=re.MULTILINE)[1:]:
        if not re.search(rf"\]\({re.escape(GUIDE)}(#[^)]*)?\)", section):
            wrong.append(f"README.md's section \"{section.splitlines()[0]}\" links nowhere "
                         f"into {GUIDE}")
    pages = list(markdown_pages(source))
    if "README.md" not in pages or GUIDE not in pages:
        raise Failure(f"found the pages {pages}, not README.md and {GUIDE}")
    for page in pages:
        wrong += broken_links(source, page, read)
    if wrong:
        raise Failure("; ".join(wrong))
    print(f"readme: {words} words; the links of {len(pages)} pages lead somewhere")




if __name__ == "__main__":
    sys.exit(main_over_source("readme", check))
