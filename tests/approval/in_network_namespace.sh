#!/bin/sh
# Runs a test in network namespaces of its own: the test (and the host it starts) in one, with
# 10.77.0.1 on a veth end, and a second namespace holding the other end, 10.77.0.2, for the
# test's peer (ORVALITH_TEST_PEER_NETNS names it). Traffic between them stays on the veth pair;
# the ports are the namespace's own, so the host's fixed ports collide with no other test.
set -eu
if [ "${ORVALITH_IN_NETNS:-}" != 1 ]; then
  if ! unshare -rn true 2>/dev/null; then
    echo "Cannot create network namespaces here (unshare -rn failed)" >&2
    exit 1
  fi
  ORVALITH_IN_NETNS=1 exec unshare -rn "$0" "$@"
fi

ip link set lo up
ip link add orv-host type veth peer name orv-peer
ip addr add 10.77.0.1/24 dev orv-host
ip link set orv-host up
# The peer's namespace lives as long as this sleeper.
unshare -n sleep 3600 &
peer=$!
trap 'kill "$peer" 2>/dev/null || true' EXIT
# unshare needs a moment to move the sleeper into its new namespace.
tries=0
while [ "$(readlink /proc/$peer/ns/net)" = "$(readlink /proc/self/ns/net)" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "The peer's namespace did not appear" >&2; exit 1; }
  sleep 0.05
done
ip link set orv-peer netns "$peer"
nsenter -t "$peer" -n sh -c \
  'ip link set lo up && ip addr add 10.77.0.2/24 dev orv-peer && ip link set orv-peer up'
ORVALITH_TEST_PEER_NETNS="/proc/$peer/ns/net" "$@"
