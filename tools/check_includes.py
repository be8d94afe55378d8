#!/usr/bin/env python3
"""Checks that every include among the project's own files points down.

A module is a header with the files that implement it: foo.h, foo.cc and the
platform files foo_posix.cc, foo_linux.cc and foo_darwin.cc. One module
depends on another when any of its files includes one of the other's files
with #include "...". Two rules hold:

- The modules of src/ stand in layers (LAYERS below, as the README pictures
  them), and a module includes only modules of its own layer or of the ones
  below it. An include that points up a layer is printed with the two
  layers, and so is a module of src/ that no layer names: a new module is
  given its place before it is used.
- The dependencies form no cycle: a module may not include one that
  includes it back, directly or through others. Each cycle found is printed
  with the includes that make it.

Tests and benchmarks stand above every layer and are checked for cycles
only. When either rule is broken the exit status is 1.

    tools/check_includes.py [SOURCE_ROOT]

Quoted includes are resolved as the compiler does: first beside the
including file, then in the build's include directories (INCLUDE_DIRS
below, as CMakeLists.txt sets them). Includes that resolve to no file of
the tree (system and library headers) are not the project's and are left
out.
"""

import os
import re
import sys

# The folders whose files are checked, and the include directories of the
# targets that build them, both relative to the source root.
SOURCE_DIRS = ["src", "tests", "bench"]
INCLUDE_DIRS = ["src", "tests", "tests/e2e"]
EXTENSIONS = (".h", ".cc")
# Suffixes of the files that implement a header for one system.
PLATFORM_SUFFIXES = ("_posix", "_linux", "_darwin")

# The layers of src/, top first: the modules each holds, by their path under
# src/ without the extension; a name ending in "/" takes a whole folder.
LAYERS = [
    ("the programs", ["main", "entry", "vesk_sync_main", "vesk_complete_main",
                      "vesk_daemon_main", "remind_main", "osascript_standin"]),
    ("the commands", ["task_operations", "task_display", "completion",
                      "options"]),
    ("the sync", ["sync", "sync_journal", "sync_sealed"]),
    ("the merge", ["merge"]),
    ("the daemon", ["daemon", "notification"]),
    ("the daemon's parts", ["log", "ticker", "applescript"]),
    ("the encrypted store", ["sealed/"]),
    ("the store", ["store/"]),
    ("plain values", ["model/", "timestamp", "utf8", "output", "flags",
                      "table", "display_width", "unicode_tables"]),
    ("the platform", ["platform", "files", "process", "signals"]),
    ("the ground", ["error", "ascii"]),
]
LAYERED_DIR = "src"
TEST_SUFFIX = "_test"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def source_files(root):
    """Every checked file, as a path relative to `root`."""
    found = []
    for top in SOURCE_DIRS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(EXTENSIONS):
                    found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def resolve(root, including, target, known):
    """The file `#include "target"` in `including` names, or None."""
    candidates = [os.path.join(os.path.dirname(including), target)]
    candidates += [os.path.join(d, target) for d in INCLUDE_DIRS]
    for candidate in candidates:
        path = os.path.normpath(candidate)
        if path in known:
            return path
    return None


def module_of(path, known):
    """The module a file belongs to: its path without the extension, and
    without a platform suffix when the header it implements is there."""
    stem = os.path.splitext(path)[0]
    for suffix in PLATFORM_SUFFIXES:
        if stem.endswith(suffix) and stem[: -len(suffix)] + ".h" in known:
            return stem[: -len(suffix)]
    return stem


def include_graph(root):
    """The modules' dependencies: for each module, the modules it includes,
    each with one include (file, included file) that makes the arrow."""
    files = source_files(root)
    known = set(files)
    graph = {}
    for path in files:
        source = module_of(path, known)
        graph.setdefault(source, {})
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            included = resolve(root, path, target, known)
            if included is None:
                continue
            dest = module_of(included, known)
            if dest != source:
                graph[source].setdefault(dest, (path, included))
    return graph


def layer_of(module):
    """The index in LAYERS of a module of src/ (0 is the top); None for a
    module that is no part of the layers (a test, a benchmark), and -1 for
    one of src/ that no layer names."""
    prefix = LAYERED_DIR + "/"
    if not module.startswith(prefix) or module.endswith(TEST_SUFFIX):
        return None
    name = module[len(prefix):]
    for index, (_, members) in enumerate(LAYERS):
        for member in members:
            if name == member or (member.endswith("/") and name.startswith(member)):
                return index
    return -1


def layer_faults(graph):
    """What breaks the layers, one line each: modules of src/ in no layer,
    and includes that point up a layer."""
    faults = []
    for source in sorted(graph):
        layer = layer_of(source)
        if layer == -1:
            faults.append(f"module in no layer: {source} (give it one in "
                          "LAYERS in tools/check_includes.py)")
        if layer is None or layer == -1:
            continue
        for dest, (path, included) in sorted(graph[source].items()):
            target = layer_of(dest)
            if target is not None and target != -1 and target < layer:
                faults.append(f"include up a layer: {path} ({LAYERS[layer][0]}) "
                              f"includes {included} ({LAYERS[target][0]})")
    return faults


def cycles(graph):
    """One cycle through each group of modules that reach one another, as
    the list of modules along it, the first repeated at the end."""
    # Tarjan's strongly connected components, without recursion.
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for succ in successors:
                if succ not in graph:
                    continue
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(graph[succ]))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(set(group))

    found = []
    for group in groups:
        # The shortest way back to the group's first module, by breadth.
        first = min(group)
        previous = {first: None}
        queue = [first]
        end = None
        while queue and end is None:
            node = queue.pop(0)
            for succ in sorted(graph[node]):
                if succ == first:
                    end = node
                    break
                if succ in group and succ not in previous:
                    previous[succ] = node
                    queue.append(succ)
        path = [first]
        node = end
        while node != first:
            path.insert(1, node)
            node = previous[node]
        found.append(path + [first])
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..")
    graph = include_graph(root)
    faults = layer_faults(graph)
    for fault in faults:
        print(fault)
    found = cycles(graph)
    for cycle in found:
        print("include cycle: " + " -> ".join(cycle))
        for source, dest in zip(cycle, cycle[1:]):
            path, included = graph[source][dest]
            print(f"  {path} includes {included}")
    if faults or found:
        return 1
    print(f"every include points down the layers, and none of {len(graph)} "
          "modules includes one that includes it back")
    return 0


if __name__ == "__main__":
    sys.exit(main())
