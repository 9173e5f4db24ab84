#!/usr/bin/env bash
# The scripted journeys in three runs of the simulator on one data folder.
#   journey.sh <quilora-sim> <data folder> <loopback address> <scripts folder>
set -euo pipefail
sim=$1 data=$2 address=$3 scripts=$4
rm -rf "$data"
echo "== first run"
"$sim" --data "$data" --address "$address" --script "$scripts/journey.sim"
echo "== second run, same data folder"
"$sim" --data "$data" --address "$address" --script "$scripts/restart.sim"
echo "== third run, same data folder: downloads"
"$sim" --data "$data" --address "$address" --script "$scripts/downloads.sim"
