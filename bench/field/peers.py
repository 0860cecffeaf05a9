#!/usr/bin/env python3
"""The same flows as fieldclient, in Python: the sign-in with its look-ups, the persons' load page
by page by key, a save of one person's name and the cities' load, with json.loads on every answer.

    peers.py kept     http.client, one kept connection for the whole run
    peers.py urllib   urllib.request, a new connection for every request

Environment as for fieldclient. Prints one JSON line with each flow's wall time in ms."""
import http.client
import json
import os
import ssl
import sys
import time
import urllib.parse
import urllib.request

URL = urllib.parse.urlsplit(os.environ["FIELD_URL"])
KEY = os.environ["FIELD_ANON_KEY"]
CONTEXT = ssl.create_default_context(cafile=os.environ["FIELD_CA"])
COLUMNS = "id,pes_nome,pes_cpf,pes_data_cadastro"


class Kept:
    def __init__(self):
        self.conn = http.client.HTTPSConnection(URL.hostname, URL.port, context=CONTEXT)

    def request(self, method, path, headers, body=None):
        self.conn.request(method, path, body=body, headers=headers)
        answer = self.conn.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read()


class PerRequest:
    def request(self, method, path, headers, body=None):
        req = urllib.request.Request(os.environ["FIELD_URL"] + path, data=body, headers=headers, method=method)
        try:
            with urllib.request.urlopen(req, context=CONTEXT) as answer:
                return answer.status, dict(answer.getheaders()), answer.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()


def main():
    client = Kept() if sys.argv[1] == "kept" else PerRequest()
    base = {"apikey": KEY, "Accept": "application/json"}
    times = {}

    start = time.perf_counter()
    body = json.dumps({"email": os.environ["FIELD_EMAIL"], "password": os.environ["FIELD_PASSWORD"]}).encode()
    status, _, content = client.request("POST", "/auth/v1/token?grant_type=password",
                                        {**base, "Content-Type": "application/json"}, body)
    session = json.loads(content)
    auth = {**base, "Authorization": "Bearer " + session["access_token"]}
    user = urllib.parse.quote(session["user"]["id"], safe="")
    _, _, content = client.request("GET", f"/rest/v1/usuario?id_auth_users=eq.{user}&select=id,usr_ativo,id_tenant", auth)
    account = json.loads(content)[0]
    _, _, content = client.request("GET", f"/rest/v1/tenant?id=eq.{account['id_tenant']}&select=ten_nome", auth)
    json.loads(content)
    times["signin"] = (time.perf_counter() - start) * 1000

    start = time.perf_counter()
    rows, last, pages = [], None, 0
    while True:
        query = "order=id.asc" + (f"&id=gt.{last}" if last is not None else "") + f"&limit=1000&select={COLUMNS}"
        headers = auth if last is not None else {**auth, "Prefer": "count=exact"}
        _, _, content = client.request("GET", "/rest/v1/pessoa?" + query, headers)
        page = json.loads(content)
        pages += 1
        if not page:
            break
        rows.extend(page)
        last = page[-1]["id"]
    times["persons"] = (time.perf_counter() - start) * 1000

    save_id = int(os.environ["FIELD_SAVE_ID"])
    person = next(p for p in rows if p["id"] == save_id)
    name = person["pes_nome"]
    new = name[:-2] if name.endswith(" B") else name + " B"
    start = time.perf_counter()
    status, headers, _ = client.request(
        "PATCH", f"/rest/v1/pessoa?id=eq.{save_id}&pes_nome=eq.{urllib.parse.quote(name, safe='')}",
        {**auth, "Content-Type": "application/json", "Prefer": "return=minimal, count=exact"},
        json.dumps({"pes_nome": new}).encode())
    times["save"] = (time.perf_counter() - start) * 1000
    if status != 204 or not headers.get("Content-Range", headers.get("content-range", "")).endswith("/1"):
        sys.exit(f"peers.py: the save did not go through ({status})")

    start = time.perf_counter()
    _, _, content = client.request("GET", "/rest/v1/cidade?select=*", auth)
    cities = json.loads(content)
    times["cities"] = (time.perf_counter() - start) * 1000

    print(json.dumps({"client": "python-" + sys.argv[1], **{k: round(v, 1) for k, v in times.items()},
                      "rows": len(rows), "pages": pages, "cityRows": len(cities)}), flush=True)


main()
