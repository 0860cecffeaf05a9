"""The persons paged by key with urllib and json.loads, without any sort: prints "seconds rows
bytes" (bytes: the JSON of every page together).
    python3 paged_urllib.py <base url> <anon key> <access token> [page size]"""
import json
import sys
import time
import urllib.request

base, key, token = sys.argv[1:4]
page = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
start = time.perf_counter()
last = None
rows = 0
size = 0
while True:
    query = "select=id,pes_nome,pes_cpf,pes_data_cadastro&order=id.asc"
    if last is not None:
        query += f"&id=gt.{last}"
    headers = {"Accept": "application/json", "apikey": key, "Authorization": f"Bearer {token}"}
    if last is None:
        headers["Prefer"] = "count=exact"
    request = urllib.request.Request(f"{base}/rest/v1/pessoa?{query}&limit={page}", headers=headers)
    with urllib.request.urlopen(request) as response:
        body = response.read()
    data = json.loads(body)
    if not data:
        break
    size += len(body)
    rows += len(data)
    last = data[-1]["id"]
print(f"{time.perf_counter() - start} {rows} {size}")
