"""GET the cities with urllib and parse them with json.loads; prints the row count."""
import json
import os
import sys
import urllib.request

request = urllib.request.Request(
    sys.argv[1] + "/rest/v1/cidade?select=*",
    headers={"Accept": "application/json", "apikey": os.environ.get("TABLELOAD_APIKEY", "bench")},
)
with urllib.request.urlopen(request) as response:
    rows = json.loads(response.read())
print(len(rows))
