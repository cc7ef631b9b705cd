#!/usr/bin/env python3
"""The parts of the soak run that bash does badly.

  soak_tool.py sample --pid PID --every S --until UNIX_TIME --out samples.csv [--stop FILE]
      appends one row per S seconds (on a fixed grid, no drift) with the process's resident
      memory (VmRSS), open file descriptors, threads and CPU use since the previous row; ends at
      UNIX_TIME, when FILE exists or when the process is gone.

  soak_tool.py report DIR [--warmup S]
      reads DIR/samples.csv, DIR/connections.csv, DIR/conn-*/client.txt and DIR/host.log and
      writes DIR/summary.txt (also printed): the samples first after the warm-up, last, min and
      max, the video and audio continuity per connection and the host's warnings and errors.
      Exit status 0 when the run was clean: no sequence gap inside a connection, every client
      run OK, and no warning or error beyond the lines a reconnect is expected to log.
"""

import argparse
import csv
import glob
import os
import re
import sys
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Lines the host may log at warning level or above when a client leaves and the next one comes:
# the client exits with packets still unread (the host stops a stream's capture a moment after it
# confirms the stop), so the kernel resets its sockets. They count as expected only within a few
# seconds of a session's end or start; anything else counts against the run.
EXPECTED_RECONNECT_LINES = [
    re.compile(r"^(Audio|Video|Input) connection error: Connection reset by peer$"),
    re.compile(r"^Video TCP write failed: (Connection reset by peer|Broken pipe)$"),
    re.compile(r"^Video send failed: no client connected$"),
]
RECONNECT_WINDOW = 3  # seconds around a session's end and start


def read_process(pid):
    """(rss kB, fds, threads, cpu seconds) of a live process, None when it is gone."""
    try:
        rss = threads = None
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime
        return rss, fds, threads, cpu
    except (FileNotFoundError, ProcessLookupError):
        return None


def keep_smaps(pid, path):
    try:
        with open(f"/proc/{pid}/smaps") as source, open(path + ".new", "w") as target:
            target.write(source.read())
        os.replace(path + ".new", path)
    except (FileNotFoundError, ProcessLookupError):
        pass


def smaps_summary(path):
    """Resident kB per kind of mapping: heap, thread arenas and other anonymous, stacks, files."""
    kinds = {}
    kind = None
    size = 0
    with open(path) as f:
        for line in f:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                start, end = (int(x, 16) for x in fields[0].split("-"))
                size = (end - start) // 1024
                name = fields[5] if len(fields) > 5 else ""
                if name == "[heap]":
                    kind = "heap"
                elif name == "[stack]":
                    kind = "stack"
                elif name.startswith("/"):
                    kind = "files"
                elif name:
                    kind = name
                else:
                    kind = "anonymous (arenas, thread stacks, pools)"
            elif fields and fields[0] == "Rss:" and kind:
                entry = kinds.setdefault(kind, [0, 0])
                entry[0] += int(fields[1])
                entry[1] += 1
    return kinds


def sample(args):
    start = time.time()
    max_rows = int((args.until - start) / args.every) + 2  # bounds the loop whatever the clock does
    new_file = not os.path.exists(args.out)
    with open(args.out, "a", newline="") as out:
        writer = csv.writer(out)
        if new_file:
            writer.writerow(["seconds", "unix_time", "rss_kb", "fds", "threads", "cpu_percent"])
        previous = None
        for row in range(max_rows):
            now = time.time()
            values = read_process(args.pid)
            if values is None:
                print(f"soak_tool: process {args.pid} is gone", file=sys.stderr)
                return 1
            rss, fds, threads, cpu = values
            cpu_percent = ""
            if previous is not None:
                cpu_percent = f"{100 * (cpu - previous[1]) / max(now - previous[0], 1e-6):.1f}"
            previous = (now, cpu)
            writer.writerow([f"{now - start:.1f}", f"{now:.3f}", rss, fds, threads, cpu_percent])
            out.flush()
            if args.smaps:
                # The memory map at the first sample and at the latest one, to see where memory
                # went if it grew.
                keep_smaps(args.pid, os.path.join(args.smaps, "smaps-latest.txt"))
                if row == 0:
                    keep_smaps(args.pid, os.path.join(args.smaps, "smaps-first.txt"))
            next_at = start + (row + 1) * args.every
            if next_at > args.until:
                return 0
            # Sleep to the next point of the grid, in short steps so a stop file is seen.
            while time.time() < next_at:
                if args.stop and os.path.exists(args.stop):
                    return 0
                time.sleep(min(0.5, max(0.0, next_at - time.time())))
    return 0


VIDEO_LINE = re.compile(
    r"^video: stream (\d+), frames (\d+), key frames (\d+), decoded (\d+), ([\d.]+) fps, "
    r"([\d.]+) Mbit/s, stream_config (\d+), sequence gaps (\d+)")
AUDIO_LINE = re.compile(
    r"^audio: packets (\d+), ([\d.]+) packets/s, ([\d.]+) kbit/s, sequence (\S+), gaps (\d+)")
HOST_LINE = re.compile(
    r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d) (trace|debug|info|notice|warning|error|critical) \S+ : (.*)$")


def parse_client(path):
    """What one client run reported: video streams, audio, result and violations."""
    result = {"videos": [], "audio": None, "result": "none", "violations": [], "errors": []}
    if not os.path.exists(path):
        return result
    with open(path, errors="replace") as text:
        for line in text:
            line = line.rstrip("\n")
            if m := VIDEO_LINE.match(line):
                result["videos"].append({
                    "stream": int(m[1]), "frames": int(m[2]), "key_frames": int(m[3]),
                    "decoded": int(m[4]), "fps": float(m[5]), "mbits": float(m[6]),
                    "configs": int(m[7]), "gaps": int(m[8])})
            elif m := AUDIO_LINE.match(line):
                first = last = None
                if m[4] != "none":
                    first, last = (int(x) for x in m[4].split(".."))
                result["audio"] = {"packets": int(m[1]), "rate": float(m[2]), "kbits": float(m[3]),
                                   "first": first, "last": last, "gaps": int(m[5])}
            elif line.startswith("result: "):
                result["result"] = line[len("result: "):]
            elif line.startswith("violation: "):
                result["violations"].append(line[len("violation: "):])
            elif line.startswith("error: ") or line.startswith("orvalith-client: "):
                result["errors"].append(line)
    return result


def read_samples(path):
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        for row in csv.DictReader(f):
            rows.append({"seconds": float(row["seconds"]), "unix_time": float(row["unix_time"]),
                         "rss_kb": int(row["rss_kb"]),
                         "fds": int(row["fds"]), "threads": int(row["threads"]),
                         "cpu": float(row["cpu_percent"]) if row["cpu_percent"] else None})
    return rows


def phase_of(unix_time, sessions):
    """"session" when a client session surely runs at that time, "idle" when none does, and
    "edge" near a session's start or end (streams may still be starting or stopping)."""
    for start, end in sessions:
        if start + 3 <= unix_time <= end - 1:
            return "session"
        if start - 1 <= unix_time <= end + 1:
            return "edge"
    return "idle"


def slope_per_hour(points):
    """Least-squares slope of (seconds, value) points, per hour; 0 with fewer than two."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mean_x = sum(p[0] for p in points) / n
    mean_y = sum(p[1] for p in points) / n
    var = sum((p[0] - mean_x) ** 2 for p in points)
    if var == 0:
        return 0.0
    return sum((p[0] - mean_x) * (p[1] - mean_y) for p in points) / var * 3600


def report(args):
    out = []
    clean = True
    say = out.append

    connections = []
    table = os.path.join(args.dir, "connections.csv")
    if os.path.exists(table):
        with open(table) as f:
            connections = list(csv.DictReader(f))
    sessions = [(float(c["start_unix"]), float(c["end_unix"])) for c in connections]

    samples = read_samples(os.path.join(args.dir, "samples.csv"))
    for s in samples:
        s["phase"] = phase_of(s["unix_time"], sessions)
    settled = [s for s in samples if s["seconds"] >= args.warmup and s["phase"] == "session"]
    idle = [s for s in samples if s["phase"] == "idle"]
    say(f"Soak run in {args.dir}")
    if samples:
        say(f"samples: {len(samples)} over {samples[-1]['seconds']:.0f} s, every "
            f"{samples[1]['seconds'] - samples[0]['seconds'] if len(samples) > 1 else 0:.0f} s; "
            f"{len(settled)} during a session after the {args.warmup:.0f} s warm-up, "
            f"{len(idle)} with no client connected")
    if settled:
        say("")
        say("During sessions (two streams and audio running), after the warm-up:")
        say("")
        say("| host | first | last | min | max | trend per hour |")
        say("|---|---|---|---|---|---|")
        for key, label, unit in (("rss_kb", "resident memory (kB)", ""),
                                 ("fds", "open descriptors", ""), ("threads", "threads", "")):
            values = [s[key] for s in settled]
            trend = slope_per_hour([(s["seconds"], s[key]) for s in settled])
            say(f"| {label} | {values[0]} | {values[-1]} | {min(values)} | {max(values)} | "
                f"{trend:+.1f} |")
        # A bounded store or allocator pools grow to a plateau; a leak keeps growing. The second
        # half of the run tells the two apart.
        half = [s for s in settled if s["seconds"] >= (settled[0]["seconds"] + settled[-1]["seconds"]) / 2]
        if len(half) >= 2:
            say("")
            say(f"second half ({half[0]['seconds']:.0f} s to {half[-1]['seconds']:.0f} s): resident "
                f"memory {half[0]['rss_kb']} → {half[-1]['rss_kb']} kB (max {max(s['rss_kb'] for s in half)}), "
                f"trend {slope_per_hour([(s['seconds'], s['rss_kb']) for s in half]):+.1f} kB per hour; "
                f"descriptors {min(s['fds'] for s in half)}–{max(s['fds'] for s in half)}, "
                f"threads {min(s['threads'] for s in half)}–{max(s['threads'] for s in half)}")
        cpu = [s["cpu"] for s in settled if s["cpu"] is not None]
        if cpu:
            say("")
            say(f"host CPU during sessions: mean {sum(cpu) / len(cpu):.1f} %, max {max(cpu):.1f} % "
                f"(of one core)")
    else:
        say("no samples during a session after the warm-up")
        clean = False
    if idle:
        say("")
        say("With no client connected (before the first session, between sessions, after the last):")
        say("")
        say("| at | resident memory (kB) | open descriptors | threads |")
        say("|---|---|---|---|")
        for s in idle:
            say(f"| {s['seconds']:.0f} s | {s['rss_kb']} | {s['fds']} | {s['threads']} |")
    if samples:
        say("")
        say(f"max of all samples: resident memory {max(s['rss_kb'] for s in samples)} kB, "
            f"descriptors {max(s['fds'] for s in samples)}, threads "
            f"{max(s['threads'] for s in samples)}")

    say("")
    say(f"connections: {len(connections)}")
    say("")
    say("| # | exit | result | video per stream: frames / key frames / gaps | audio packets | "
        "audio sequence | audio gaps | audio sequence skipped since the previous connection |")
    say("|---|---|---|---|---|---|---|---|")
    totals = {"frames": 0, "key_frames": 0, "video_gaps": 0, "audio_packets": 0, "audio_gaps": 0}
    previous_last = None
    failed = []
    for c in connections:
        index = c["connection"]
        client = parse_client(os.path.join(args.dir, f"conn-{index}", "client.txt"))
        videos = "; ".join(f"stream {v['stream']}: {v['frames']} / {v['key_frames']} / {v['gaps']}"
                           for v in client["videos"]) or "none"
        audio = client["audio"]
        between = ""
        if audio and audio["first"] is not None:
            if previous_last is not None:
                between = str((audio["first"] - previous_last - 1) % 65536)
            previous_last = audio["last"]
        sequence = f"{audio['first']}..{audio['last']}" if audio and audio["first"] is not None \
            else "none"
        say(f"| {index} | {c['status']} | {client['result']} | {videos} | "
            f"{audio['packets'] if audio else '-'} | {sequence} | "
            f"{audio['gaps'] if audio else '-'} | {between} |")
        for v in client["videos"]:
            totals["frames"] += v["frames"]
            totals["key_frames"] += v["key_frames"]
            totals["video_gaps"] += v["gaps"]
        if audio:
            totals["audio_packets"] += audio["packets"]
            totals["audio_gaps"] += audio["gaps"]
        problems = []
        if c["status"] != "0":
            problems.append(f"client exit status {c['status']}")
        if len(client["videos"]) != 2:
            problems.append(f"{len(client['videos'])} video streams instead of 2")
        if any(v["gaps"] for v in client["videos"]):
            problems.append("video sequence gaps")
        if not audio or audio["packets"] == 0:
            problems.append("no audio packets")
        elif audio["gaps"]:
            problems.append("audio sequence gaps")
        if problems or client["result"] != "OK":
            failed.append((index, problems + client["violations"] + client["errors"]))
    say("")
    say(f"totals: video frames {totals['frames']}, key frames {totals['key_frames']}, video gaps "
        f"inside connections {totals['video_gaps']}; audio packets {totals['audio_packets']}, "
        f"audio gaps inside connections {totals['audio_gaps']}")
    if failed:
        clean = False
        say(f"connections not clean: {len(failed)}")
        for index, problems in failed:
            for problem in problems[:6]:
                say(f"  #{index}: {problem}")
    if not connections:
        clean = False

    stats = os.path.join(args.dir, "malloc-stats.txt")
    if os.path.exists(stats):
        say("")
        say("allocator (glibc malloc_stats, no client connected):")
        with open(stats) as f:
            for line in f:
                line = line.strip()
                if line.startswith("soak: malloc_stats"):
                    say(f"  {line[len('soak: malloc_stats '):]}: " + "")
                elif line.startswith("malloc_trim"):
                    say(f"  then {line}")
                elif m := re.match(r"system bytes\s*=\s*(\d+) in use bytes\s*=\s*(\d+)", line):
                    out[-1] += (f"{int(m[2]) / 1024:.0f} kB in use, {int(m[1]) / 1024:.0f} kB held "
                                f"from the system")

    first_map = os.path.join(args.dir, "smaps-first.txt")
    last_map = os.path.join(args.dir, "smaps-latest.txt")
    if os.path.exists(first_map) and os.path.exists(last_map):
        first, last = smaps_summary(first_map), smaps_summary(last_map)
        say("")
        say("resident memory by mapping, first sample → last sample (kB, mappings):")
        for kind in sorted(set(first) | set(last)):
            a, b = first.get(kind, [0, 0]), last.get(kind, [0, 0])
            say(f"  {kind}: {a[0]} ({a[1]}) → {b[0]} ({b[1]})")

    edges = [t for start, end in sessions for t in (start, end)]
    levels = {}
    distinct = {}
    unexpected = []
    log = os.path.join(args.dir, "host.log")
    lines = 0
    if os.path.exists(log):
        with open(log, errors="replace") as f:
            for line in f:
                lines += 1
                m = HOST_LINE.match(line.rstrip("\n"))
                if not m or m[2] not in ("warning", "error", "critical"):
                    continue
                levels[m[2]] = levels.get(m[2], 0) + 1
                # The log's time is local time to the second.
                at = time.mktime(time.strptime(m[1], "%Y-%m-%dT%H:%M:%S"))
                at_reconnect = any(-RECONNECT_WINDOW <= at - t <= RECONNECT_WINDOW + 1 for t in edges)
                expected = at_reconnect and any(p.search(m[3]) for p in EXPECTED_RECONNECT_LINES)
                key = f"{m[2]} {m[3]}" + ("" if expected else "  [not expected]")
                distinct[key] = distinct.get(key, 0) + 1
                if not expected:
                    unexpected.append(f"{m[1]} {m[2]} {m[3]}")
    say("")
    say(f"host log: {lines} lines; warning {levels.get('warning', 0)}, error "
        f"{levels.get('error', 0)}, critical {levels.get('critical', 0)}; "
        f"not expected at a reconnect: {len(unexpected)}")
    for key, count in sorted(distinct.items(), key=lambda kv: -kv[1]):
        say(f"  {count:>6} × {key}")
    for line in unexpected[:20]:
        say(f"  not expected: {line}")
    if unexpected:
        clean = False

    say("")
    say("result: CLEAN" if clean else "result: NOT CLEAN")
    text = "\n".join(out) + "\n"
    with open(os.path.join(args.dir, "summary.txt"), "w") as f:
        f.write(text)
    sys.stdout.write(text)
    return 0 if clean else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    s = commands.add_parser("sample")
    s.add_argument("--pid", type=int, required=True)
    s.add_argument("--every", type=float, default=10)
    s.add_argument("--until", type=float, required=True)
    s.add_argument("--out", required=True)
    s.add_argument("--stop")
    s.add_argument("--smaps", help="directory for smaps-first.txt and smaps-latest.txt")
    r = commands.add_parser("report")
    r.add_argument("dir")
    r.add_argument("--warmup", type=float, default=60)
    args = parser.parse_args()
    return sample(args) if args.command == "sample" else report(args)


if __name__ == "__main__":
    sys.exit(main())
