#!/usr/bin/env bash
# The persons' load against the local back end: a throw-away cluster and server of their own (on a
# free port, with bench/persons/devbackend-bench.ini, whose max_rows lets one answer carry every
# row), the first organisation filled with ROWS persons; then, signed in as its demo user, the
# load into a name-ordered grid beside postgrest-js and Python paging the same rows by key without
# any sort (compare.py, RUNS interleaved runs), and personsload's own figures: the paged load
# against one answer, a search per keystroke, clearing and the column sorts (DETAIL_RUNS runs of
# the loads). Everything is removed afterwards.
#   bench/persons/local.sh [build-dir]        ROWS=100000 RUNS=5 DETAIL_RUNS=3 to change the defaults
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
rows=${ROWS:-100000}

[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target personsload tarvin-devbackend >/dev/null

# postgrest-js as supabase-js pins it for the JavaScript client test (the same lock file).
modules=$build/bench/persons/jsclient
if ! cmp -s "$root/tests/jsclient/package-lock.json" "$modules/package-lock.json" ||
  [ ! -f "$modules/node_modules/@supabase/postgrest-js/package.json" ]; then
  rm -rf "$modules" && mkdir -p "$modules"
  cp "$root/tests/jsclient/package.json" "$root/tests/jsclient/package-lock.json" "$modules/"
  (cd "$modules" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

state=$(mktemp -d)
export DEVBACKEND_DIR=$state/backend DEVBACKEND_PORT=0 DEVBACKEND_CONFIG=$here/devbackend-bench.ini
export DEVBACKEND_SERVER=$build/devbackend/tarvin-devbackend
cleanup() { "$root/scripts/dev-backend" remove >/dev/null 2>&1 || true; rm -rf "$state"; }
trap cleanup EXIT
"$root/scripts/dev-backend" start >/dev/null
# shellcheck disable=SC1091
set -a; . "$DEVBACKEND_DIR/env"; set +a

psql_as_postgres() {
  local run=()
  [ "$(id -u)" -eq 0 ] && run=(runuser -u postgres --)
  "${run[@]}" /usr/lib/postgresql/15/bin/psql -X -q -v ON_ERROR_STOP=1 -h "$DEVBACKEND_PGHOST" -p "$DEVBACKEND_PGPORT" \
    -U postgres -d postgres "$@"
}
# Names of the usual kind (with accents, and a number that makes each one unique), no CPF.
psql_as_postgres -v rows="$rows" <<'SQL'
delete from public.pessoa where id_tenant = 1;
insert into public.pessoa (pes_nome, pes_cpf, pes_data_cadastro, id_tenant)
select (array['Ana','João','Maria','José','Antônio','Francisca','Carlos','Paulo','Lúcia','Márcia'])[1 + i % 10]
       || ' ' || (array['Silva','Santos','Oliveira','Souza','Rodrigues','Ferreira','Alves','Pereira','Lima','Gonçalves'])[1 + i / 10 % 10]
       || ' ' || (array['Silva','Santos','Oliveira','Souza','Rodrigues','Ferreira','Alves','Pereira','Lima','Gonçalves'])[1 + i / 100 % 10]
       || ' ' || i,
       null, date '2024-03-01' + (i % 365), 1
from generate_series(1, :rows) as i;
vacuum analyze public.pessoa;
SQL

export DEVBACKEND_EMAIL=ativo@tarvin.test DEVBACKEND_PASSWORD=tarvin123
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/compare.py" --personsload "$build/bench/persons/personsload" --modules "$modules" \
  --rows "$rows" --runs "${RUNS:-5}"
RUNS=${DETAIL_RUNS:-3} "$build/bench/persons/personsload" "$rows"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
