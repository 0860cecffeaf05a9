#!/usr/bin/env python3
"""Reads the field benchmark's runs and the TLS terminator's log and prints, per persons count:
the median wall time of each flow per client, the floor, the ratios, and per program run the
connections (as the link carried them, and those with requests on them), full TLS handshakes and
resumed ones, and the protocol.

    summary.py RESULTS.tsv ACCESS.log RTT_MS MBIT

The floor of a flow: one round trip per dependent request (the sign-in's first request also pays
one for TCP and one for TLS 1.3), plus the bytes at the link rate (when one is set), plus the time
the server itself took for those requests (the terminator's upstream time in the same runs)."""
import json
import statistics
import sys
from collections import defaultdict

FLOWS = ["signin", "persons", "save", "cities"]
CLIENTS = ["tarvin", "supabase-js", "python-kept", "python-urllib"]


def flow_of(method, uri):
    if uri.startswith("/auth/") or uri.startswith("/rest/v1/usuario") or uri.startswith("/rest/v1/tenant"):
        return "signin"
    if uri.startswith("/rest/v1/pessoa"):
        return "save" if method == "PATCH" else "persons"
    if uri.startswith("/rest/v1/cidade"):
        return "cities"
    return None


def read_log(path):
    lines = []
    with open(path) as f:
        for line in f:
            head, _, uri = line.rstrip("\n").partition(' "')
            parts = head.split()
            lines.append({"conn": parts[0], "reused": parts[2] == "r", "proto": parts[3], "tls": parts[4],
                          "method": parts[5], "status": parts[6], "bytes": int(parts[7]), "sent": int(parts[8]),
                          "upstream": sum(float(t) for t in parts[9].replace(",", " ").replace(":", " ").split()
                                          if t not in ("-",)), "uri": uri.rstrip('"')})
    return lines


def main():
    results, log_path, rtt, mbit = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    log = read_log(log_path)
    times = defaultdict(list)    # (rows, client, flow) -> [ms]
    server = defaultdict(list)   # (rows, flow) -> [ms], from every client's runs
    volume = defaultdict(list)   # (rows, flow) -> [bytes]
    pages = {}
    links = defaultdict(list)    # (rows, client) -> [(on the link, with requests, full, resumed, protocols)]
    for line in open(results):
        rows, run, first, last, opened, out = line.rstrip("\n").split("\t", 5)
        record = json.loads(out)
        client = record["client"]
        for flow in FLOWS:
            times[(rows, client, flow)].append(record[flow])
        if client == "tarvin":
            pages[rows] = record["pages"]
        entries = log[int(first) - 1:int(last)]
        per_flow = defaultdict(lambda: [0.0, 0])
        conns = {}
        for e in entries:
            flow = flow_of(e["method"], e["uri"])
            if flow:
                per_flow[flow][0] += e["upstream"] * 1000
                per_flow[flow][1] += e["bytes"] + e["sent"]
            conns.setdefault(e["conn"], (e["reused"], e["proto"], e["tls"]))
        for flow, (ms, size) in per_flow.items():
            server[(rows, flow)].append(ms)
            volume[(rows, flow)].append(size)
        full = sum(1 for reused, _, _ in conns.values() if not reused)
        protocols = sorted({f"{p} {t}" for _, p, t in conns.values()})
        links[(rows, client)].append((int(opened), len(conns), full, len(conns) - full, ", ".join(protocols)))

    median = statistics.median
    for rows in sorted({k[0] for k in times}, key=int):
        print(f"\n{int(rows):,} persons (medians, ms)")
        print(f"{'flow':<8} {'tarvin':>9} {'supabase-js':>12} {'py kept':>9} {'py urllib':>10} {'floor':>9}"
              f" {'÷ js':>6} {'÷ py kept':>9} {'÷ urllib':>9} {'÷ floor':>8}")
        for flow in FLOWS:
            m = {c: median(times[(rows, c, flow)]) for c in CLIENTS}
            dependent = {"signin": 3 + 2, "persons": pages.get(rows, 1), "save": 1, "cities": 1}[flow]
            floor = dependent * rtt + median(server[(rows, flow)] or [0])
            if mbit > 0:
                floor += median(volume[(rows, flow)] or [0]) * 8 / (mbit * 1e6) * 1000
            t = m["tarvin"]
            print(f"{flow:<8} {t:9.1f} {m['supabase-js']:12.1f} {m['python-kept']:9.1f} {m['python-urllib']:10.1f}"
                  f" {floor:9.1f} {t / m['supabase-js']:6.2f} {t / m['python-kept']:9.2f}"
                  f" {t / m['python-urllib']:9.2f} {t / floor:8.2f}")
        print("per program run: connections on the link / with requests / full TLS handshakes / resumed, protocol")
        for c in CLIENTS:
            seen = links[(rows, c)]
            counts = sorted({f"{o}/{n}/{f}/{r}" for o, n, f, r, _ in seen})
            protocols = sorted({p for *_, p in seen})
            print(f"  {c:<14} {', '.join(counts):<20} {'; '.join(protocols)}")


main()
