"""What the whole-program benchmarks of `varudara-cli watch` share: running the
tool, searching, starting and stopping the watching process, and a fresh
indexed folder to work in."""
import json
import os
import shutil
import subprocess
import sys
import time


def run(cli_path, home, *argv):
    return subprocess.run([cli_path, "--home", home, *argv], capture_output=True, text=True)


def found(cli_path, home, word):
    """The names of the documents a search for `word` finds."""
    r = run(cli_path, home, "search", "--limit", "0", "--json", word)
    return [json.loads(line)["name"] for line in r.stdout.splitlines() if line.startswith("{")]


def start_watch(cli_path, home, log):
    proc = subprocess.Popen([cli_path, "--home", home, "watch"], stdout=log, stderr=log)
    for _ in range(6000):
        r = run(cli_path, home, "stats")
        if r.returncode == 0 and "Folders watched" in r.stdout:
            return proc
        time.sleep(0.05)
    proc.kill()
    sys.exit("watch did not answer")


def stop_watch(cli_path, home, proc):
    run(cli_path, home, "stop")
    proc.wait(timeout=900)


def wait_until(cli_path, home, word, expect, limit=10.0):
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if expect(found(cli_path, home, word)):
            return time.monotonic()
        time.sleep(0.002)
    return None


def fresh_index(cli_path, work, files):
    """An empty work folder with a data home and an indexed folder holding
    `files` (name -> text), rebuilt; returns (home, docs)."""
    shutil.rmtree(work, ignore_errors=True)
    home, docs = os.path.join(work, "home"), os.path.join(work, "docs")
    os.makedirs(home)
    os.makedirs(docs)
    for name, text in files.items():
        with open(os.path.join(docs, name), "w") as f:
            f.write(text)
    run(cli_path, home, "folders", "add", docs)
    run(cli_path, home, "rebuild")
    return home, docs
