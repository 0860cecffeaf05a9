"""Measures the table load beside its peers, whole process against whole process, against one
loopback server per row count. Started by compare.sh; the figures are explained in
docs/tableload.md."""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd):
    """Wall seconds, CPU seconds (user + system), peak resident bytes and output of one process."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    # Linux reports the peak in KiB.
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024, out.decode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tableload", required=True)
    ap.add_argument("--rows", default="1000,100000,1000000")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    print("seconds: wall (median of the runs); cpu: user + system; the ratios use wall times")
    print(f"{'rows':>9} {'bytes':>11} | {'tarvin':>7} {'pg-js':>7} {'python':>7} {'curl':>7} | "
          f"{'cpu':>5} {'pg-js':>5} {'py':>5} {'curl':>5} | {'js/t':>5} {'py/t':>5} {'t/curl':>6} | "
          f"{'peak/x':>6} {'table/x':>7} {'RSS MB':>6}")
    for n in args.rows.split(","):
        server = subprocess.Popen([args.tableload, "serve", "--rows", n], stdout=subprocess.PIPE, text=True)
        base = server.stdout.readline().strip()
        url = base + "/rest/v1/cidade?select=*"
        peers = {
            "tarvin": [args.tableload, "load", "--url", base],
            "postgrest-js": ["node", os.path.join(HERE, "peers", "postgrest.mjs"), base],
            "python": [sys.executable, os.path.join(HERE, "peers", "urllib_json.py"), base],
            "curl": ["curl", "-s", "-o", "/dev/null", "-H", "apikey: bench", url],
        }
        try:
            for cmd in peers.values():  # warm-up: the server's pages, file caches
                run(cmd)
            wall = {name: [] for name in peers}
            cpu = {name: [] for name in peers}
            rss = []
            line = []
            for _ in range(args.runs):  # interleaved, so that load on the machine hits all alike
                for name, cmd in peers.items():
                    seconds, cpu_seconds, peak, out = run(cmd)
                    wall[name].append(seconds)
                    cpu[name].append(cpu_seconds)
                    if name == "tarvin":
                        line = out.split()
                        rss.append(peak)
            w = {name: statistics.median(v) for name, v in wall.items()}
            c = {name: statistics.median(v) for name, v in cpu.items()}
            rows, size = int(line[0]), int(line[1])
            print(f"{rows:>9} {size:>11} | {w['tarvin']:>7.3f} {w['postgrest-js']:>7.3f} {w['python']:>7.3f} "
                  f"{w['curl']:>7.3f} | {c['tarvin']:>5.2f} {c['postgrest-js']:>5.2f} {c['python']:>5.2f} "
                  f"{c['curl']:>5.2f} | {w['postgrest-js'] / w['tarvin']:>5.1f} {w['python'] / w['tarvin']:>5.1f} "
                  f"{w['tarvin'] / w['curl']:>6.2f} | {float(line[6]):>6.2f} {float(line[8]):>7.2f} "
                  f"{statistics.median(rss) / 1e6:>6.1f}", flush=True)
        finally:
            server.kill()
            server.wait()


if __name__ == "__main__":
    main()
