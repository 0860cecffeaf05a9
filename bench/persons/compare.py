"""The persons' load into a name-ordered grid beside postgrest-js and Python paging the same rows
by key without any sort, interleaved runs against one local back end. Started by local.sh."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


def sign_in(base, key, email, password):
    request = urllib.request.Request(
        f"{base}/auth/v1/token?grant_type=password",
        data=json.dumps({"email": email, "password": password}).encode(),
        headers={"apikey": key, "Content-Type": "application/json"},
    )
    with urllib.request.urlopen(request) as response:
        return json.loads(response.read())["access_token"]


def output(cmd, env=None):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout.split()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--personsload", required=True)
    ap.add_argument("--modules", required=True)
    ap.add_argument("--rows", type=int, required=True)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    base, key = os.environ["DEVBACKEND_URL"], os.environ["DEVBACKEND_ANON_KEY"]
    token = sign_in(base, key, os.environ["DEVBACKEND_EMAIL"], os.environ["DEVBACKEND_PASSWORD"])
    node_env = dict(os.environ, PEER_MODULES=args.modules)
    peers = {
        "tarvin": lambda: output([args.personsload, "--grid", str(args.rows)]),
        "postgrest-js": lambda: output(["node", os.path.join(HERE, "peers", "postgrest_paged.cjs"), base, key, token], node_env),
        "python": lambda: output([sys.executable, os.path.join(HERE, "peers", "paged_urllib.py"), base, key, token]),
    }
    for run in peers.values():  # warm-up: the database's pages, the file caches
        run()
    seconds = {name: [] for name in peers}
    peaks, size = [], 0
    for _ in range(args.runs):  # interleaved, so that load on the machine hits all alike
        for name, run in peers.items():
            out = run()
            seconds[name].append(float(out[0]))
            # tarvin: seconds peak rows; postgrest-js: seconds rows; python: seconds rows bytes
            rows = int(out[2]) if name == "tarvin" else int(out[1])
            if rows != args.rows:
                sys.exit(f"{name} loaded {rows} rows, not {args.rows}")
            if name == "tarvin":
                peaks.append(float(out[1]))
            if name == "python":
                size = int(out[2])
    m = {name: statistics.median(v) for name, v in seconds.items()}
    print(f"{args.rows} persons, JSON {size / 1e6:.1f} MB, {os.cpu_count()} cores, load average "
          f"{open('/proc/loadavg').read().split()[0]}; medians of {args.runs} interleaved runs (s):")
    print(f"  Tarvin to a name-ordered grid {m['tarvin']:.3f}   postgrest-js {m['postgrest-js']:.3f}   "
          f"Python urllib+json {m['python']:.3f}")
    print(f"  Tarvin / postgrest-js {m['tarvin'] / m['postgrest-js']:.2f}   Tarvin / Python {m['tarvin'] / m['python']:.2f}   "
          f"peak / JSON {statistics.median(peaks) / size:.2f}")
    for name, v in seconds.items():
        print(f"  {name:>12}: " + " ".join(f"{x:.3f}" for x in v))


if __name__ == "__main__":
    main()
