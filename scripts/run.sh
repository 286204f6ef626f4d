#!/usr/bin/env bash
# The main job: builds the command-line program and the reference note
# service, fills a demo store in a temporary folder from the samples in
# tools/cli/samples/, shows a few listings and searches on it, then syncs it
# up to the service on a loopback port and down into a second, empty store.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# A build of its own that a fresh machine finishes quickly: neither
# optimisation nor debug information, the common headers precompiled, each
# library and program compiled as one unit, no tests or benchmarks, only the
# two programs. Should two files of a target come to share an internal name,
# the one-unit build fails and the build goes on file by file.
mkdir -p build
build_demo() {
  cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE= -DSCRIVORA_QUICK_BUILD=ON \
    -DSCRIVORA_TESTS=OFF -DSCRIVORA_BENCH=OFF "$@" > build/demo.log 2>&1 &&
    cmake --build build/demo -j "$(nproc)" --target scrivora-cli scrivora-service \
      >> build/demo.log 2>&1
}
if ! build_demo -DSCRIVORA_QUICK_UNITY=ON; then
  echo "run.sh: the one-unit build failed, building file by file; its log:" >&2
  grep -m 5 'error' build/demo.log >&2 || true
  build_demo -DSCRIVORA_QUICK_UNITY=OFF || { cat build/demo.log >&2; exit 1; }
fi
cli="$PWD/build/demo/tools/cli/scrivora"
service="$PWD/build/demo/tools/service/scrivora-service"

# Everything the demo writes (store, settings, logs) stays in one folder.
demo=$(mktemp -d)
service_pid=
stop() {
  if [[ -n $service_pid ]]; then kill "$service_pid" 2> /dev/null && wait "$service_pid" || true; fi
  rm -rf "$demo"
}
trap stop EXIT
export XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config"
first="$demo/demo.db"
store="$first"

# Prints the command as one would type it, then runs it on the store (the
# demo store unless `store` names another).
run() {
  local shown=() word
  [[ $store == "$first" ]] || shown=(--store "$(basename "$store")")
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./:=-]+$ ]]; then shown+=("$word"); else shown+=("'$word'"); fi
  done
  echo
  echo "\$ scrivora ${shown[*]}"
  "$cli" --store "$store" "$@"
}

"$cli" --store "$store" init
echo "Loading the samples of tools/cli/samples/demo.args:"
(cd tools/cli/samples && xargs -L 1 "$cli" --store "$store" < demo.args) | sed 's/^/  /'
old=$("$cli" --store "$store" --json search intitle:old |
      python3 -c 'import json, sys; print(json.load(sys.stdin)[0]["uid"])')
lisbon=$("$cli" --store "$store" --json search intitle:lisbon |
         python3 -c 'import json, sys; print(json.load(sys.stdin)[0]["uid"])')

run note trash "$old"
run notebook list
run tag list
run list --sort created --desc
run list --tag office
run search 'todo:false'
run search 'notebook:Recipes flour'
run search 'any: tag:asia tag:europe' --sort created
run search 'resource:image/*'
run note show "$lisbon"
run list --trash
run stats
run search 'created:20240230' || true

# The note service on a free loopback port, with a demo account.
printf 'account demo password="demo password"\n' > "$demo/accounts.conf"
"$service" --accounts "$demo/accounts.conf" --db "$demo/service.db" --port 0 \
  > "$demo/service.out" 2> "$demo/service.log" &
service_pid=$!
for _ in $(seq 100); do
  [[ -s $demo/service.out ]] && break
  sleep 0.1
done
url=$(sed -n 's|^scrivora-service listening on \(http://[0-9.:]*\).*|\1|p' "$demo/service.out")
[[ -n $url ]] || { echo "run.sh: scrivora-service did not start" >&2; exit 1; }
echo
echo "scrivora-service listens on $url; SCRIVORA_PASSWORD holds the demo account's password."
export SCRIVORA_PASSWORD="demo password"

run sync --service "$url" --user demo
second="$demo/second.db"
"$cli" --store "$second" init > /dev/null
store="$second" run sync --service "$url" --user demo
store="$second" run list --sort created --desc

# The notes of the demo store's synchronized notebooks against the second
# store's: a local notebook stays on its computer.
"$cli" --store "$first" --json notebook list > "$demo/notebooks.json"
"$cli" --store "$first" --json list > "$demo/first.json"
"$cli" --store "$second" --json list > "$demo/second.json"
python3 - "$demo" << 'EOF'
import json, os, sys
def load(name):
    with open(os.path.join(sys.argv[1], name), encoding="utf-8") as f:
        return json.load(f)
local = sorted(n["name"] for n in load("notebooks.json") if n["type"] == "local")
first = load("first.json")
sent = sorted(n["title"] for n in first if n["notebook"] not in local)
kept = len(first) - len(sent)
received = sorted(n["title"] for n in load("second.json"))
print()
if received == sent:
    print(f"Both stores list the same {len(sent)} notes; the {kept} note(s) of the local "
          f"notebooks ({', '.join(local)}) stay on this computer.")
else:
    missing = [t for t in sent if t not in received]
    print(f"The second store lists {len(received)} of the demo store's {len(sent)} synchronized "
          f"notes; missing: {', '.join(missing)}.")
EOF
