#!/usr/bin/env bash
# The main job: builds the command-line program, fills a demo store in a
# temporary folder from the samples in tools/cli/samples/ and shows a few
# listings and searches on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build/release -j "$(nproc)" --target scrivora-cli > /dev/null
cli="$PWD/build/release/tools/cli/scrivora"

# Everything the demo writes (store, settings, logs) stays in one folder.
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
export XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config"
store="$demo/demo.db"

# Prints the command as one would type it, then runs it on the demo store.
run() {
  local shown=() word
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
