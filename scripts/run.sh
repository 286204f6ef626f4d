#!/usr/bin/env bash
# The main job: builds the command-line program and the reference note
# service, fills a demo store in a temporary folder from the samples in
# tools/cli/samples/, shows a few listings and searches on it, then syncs it
# up to the service on a loopback port and down into a second, empty store,
# whose edits come back the same way. Exits with 1 when the two stores differ.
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

# The note service on a free loopback port, with a demo account. Its first
# line names the port once it listens.
printf 'account demo password="demo password"\n' > "$demo/accounts.conf"
"$service" --accounts "$demo/accounts.conf" --db "$demo/service.db" --port 0 \
  > "$demo/service.out" 2> "$demo/service.log" &
service_pid=$!
url=
for _ in $(seq 100); do
  url=$(sed -n 's|^scrivora-service listening on \(http://[0-9.]*:[0-9]*\) (.*|\1|p' \
        "$demo/service.out")
  if [[ -n $url ]] || ! kill -0 "$service_pid" 2> /dev/null; then break; fi
  sleep 0.1
done
if [[ -z $url ]]; then
  echo "run.sh: scrivora-service did not start; its log:" >&2
  cat "$demo/service.log" >&2
  exit 1
fi
password="demo password"
echo
echo "scrivora-service listens on $url; SCRIVORA_PASSWORD holds the demo account's password."

second="$demo/second.db"
"$cli" --store "$second" init > /dev/null
SCRIVORA_PASSWORD=$password run sync --service "$url" --user demo
store="$second" SCRIVORA_PASSWORD=$password run sync --service "$url" --user demo
store="$second" run list --sort created --desc

# The way back: the second store adds a note and renames a tag, and the demo
# store receives both.
store="$second" run note add --title 'Porto day trip' --notebook Travel --tag europe --text - \
  <<< 'Train from Santa Apolonia at 7:00; port lodges across the river in Gaia.'
store="$second" run tag rename quick weeknight
store="$second" SCRIVORA_PASSWORD=$password run sync --service "$url" --user demo
SCRIVORA_PASSWORD=$password run sync --service "$url" --user demo
run list --notebook Travel
run search tag:weeknight

# The synchronized notes of the two stores compared with their notebooks,
# tags and content: a local notebook stays on its computer.
python3 - "$cli" "$first" "$second" << 'EOF'
import json, subprocess, sys
cli = sys.argv[1]
def run(store, *words):
    return json.loads(subprocess.run([cli, "--store", store, "--json", *words], check=True,
                                     capture_output=True, text=True).stdout)
def synchronized(store):
    local = {n["name"] for n in run(store, "notebook", "list") if n["type"] == "local"}
    listed = run(store, "list")
    notes = sorted((n["title"], n["notebook"], n["tags"],
                    run(store, "note", "show", str(n["uid"]), "--content")["content"])
                   for n in listed if n["notebook"] not in local)
    return local, len(listed) - len(notes), notes
local, kept, first = synchronized(sys.argv[2])
_, _, second = synchronized(sys.argv[3])
print()
if first == second:
    print(f"Both stores hold the same {len(first)} notes, with the same content, notebooks and "
          f"tags; the {kept} note(s) of the local notebooks ({', '.join(sorted(local))}) stay "
          "on this computer.")
else:
    differ = sorted({n[0] for n in first if n not in second} |
                    {n[0] for n in second if n not in first})
    print(f"The two stores differ in these notes: {', '.join(differ)}.")
    sys.exit(1)
EOF
