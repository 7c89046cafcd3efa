#!/usr/bin/env bash
# Include directions. Prints each include that goes the wrong way and exits 1 when there is one.
#
#  * The engine's folders are layers: a file may include headers of its own layer and of the layers
#    below it, never of a layer above. The writer and the reader stand side by side and do not
#    include each other. An engine header is included as "layer/x.h"; any other spelling
#    (<layer/x.h>, "../layer/x.h") is refused, and is judged by the folder of the header it names.
#  * platform/ stands below everything: it includes nothing of archive/ or application/.
#  * application/core is the application without a window: it includes nothing of application/gui.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - <<'EOF'
import os, re, sys

RANK = {"base": 0, "fs": 1, "streams": 2, "crypto": 3, "codecs": 4, "format": 5, "detect": 6,
        "zipcommon": 7, "writer": 8, "reader": 8}
INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]', re.M)
# Where the build looks for an include written with a folder in it.
SEARCH = ["archive", "platform/os", "application", "application/core", "application/gui"]

def sources(tree):
    for root, _, files in os.walk(tree):
        for f in sorted(files):
            if f.endswith((".h", ".cpp")):
                yield os.path.join(root, f)

# Every header of ours by its bare name, with the folders that hold one of that name.
owners = {}
for tree in ("archive", "platform", "application"):
    for path in sources(tree):
        if path.endswith(".h"):
            owners.setdefault(os.path.basename(path), []).append(os.path.dirname(path))

def resolve(source, inc):
    """The folder of the header an include names, or None when it names none of ours."""
    here = os.path.dirname(source)
    if "/" in inc:
        for base in [here] + SEARCH:
            path = os.path.normpath(os.path.join(base, inc))
            if os.path.isfile(path):
                return os.path.dirname(path)
        return None
    if os.path.isfile(os.path.join(here, inc)):
        return here
    if inc.startswith("ui_") and inc.endswith(".h"):
        return "application/gui"  # made by the build from a window's form
    return owners.get(inc, [None])[0]

bad = []

def spelling(mark, inc):
    return f'"{inc}"' if mark == '"' else f"<{inc}>"

for source in sources("archive"):
    layer = source.split("/")[1]
    if layer not in RANK:
        if source.count("/") > 1:
            bad.append(f"{source}: folder '{layer}' is not a known layer")
        continue
    for mark, inc in INCLUDE.findall(open(source, encoding="utf-8", errors="replace").read()):
        spelt = spelling(mark, inc)
        folder = resolve(source, inc)
        if folder is None or not folder.startswith("archive/"):
            continue
        target = folder.split("/")[1]
        if target not in RANK:
            continue
        if mark == "<" or inc.startswith("."):
            bad.append(f'{source} includes {spelt}: write it as "{target}/{os.path.basename(inc)}"')
        if RANK[target] > RANK[layer] or (RANK[target] == RANK[layer] and target != layer):
            bad.append(f"{source} includes {spelt}: {layer} may not depend on {target}")

def check_tree(tree, why, forbidden):
    for source in sources(tree):
        for mark, inc in INCLUDE.findall(open(source, encoding="utf-8", errors="replace").read()):
            folder = resolve(source, inc)
            if folder and any(folder == f or folder.startswith(f + "/") for f in forbidden):
                bad.append(f"{source} includes {spelling(mark, inc)} ({folder}): {why}")

check_tree("platform", "platform/ may not depend on the engine or the application",
           ["archive", "application"])
check_tree("application/core", "application/core may not depend on the windows of application/gui",
           ["application/gui"])

for line in bad:
    print(line)
sys.exit(1 if bad else 0)
EOF
