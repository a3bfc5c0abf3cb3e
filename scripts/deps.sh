#!/usr/bin/env bash
# Installs what the build and the tests need (Debian, as root).
set -euo pipefail
pkgs=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev util-linux python3 libsqlite3-dev sqlite3
      locales unixodbc-dev sip-tester tshark openssl)
# How long to wait for another package installation (a fresh machine's
# automatic updates, started at boot) to let go of the package lock.
lock_wait=${DEPS_LOCK_WAIT:-900}

# apt_get ARG...: apt-get with ARGs; while another process holds a package
# lock, says so once and tries again, up to $lock_wait s.
apt_get() {
  local err end waited=no rc held
  err=$(mktemp)
  end=$(( $(date +%s) + lock_wait ))
  while :; do
    rc=0
    LC_ALL=C apt-get "$@" 2>"$err" || rc=$?
    [ "$rc" -ne 0 ] && grep -q "Could not get lock" "$err" || break
    if [ "$(date +%s)" -ge "$end" ]; then
      echo "scripts/deps.sh: the package lock is still held after $lock_wait s; try again once the other" \
        "installation has ended" >&2
      break
    fi
    if [ "$waited" = no ]; then
      held=$(grep -o "held by process [0-9]* ([^)]*)" "$err" | head -n 1 || true)
      echo "scripts/deps.sh: waiting for the package lock (${held:-another installation holds it})," \
        "up to $lock_wait s" >&2
      waited=yes
    fi
    sleep 3
  done
  [ "$waited" = yes ] && [ "$rc" -eq 0 ] && echo "scripts/deps.sh: got the package lock" >&2
  cat "$err" >&2
  rm -f "$err"
  return "$rc"
}

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq "${missing[@]}"
fi
# The SIP grammar tests check that numbers never follow a comma-decimal
# locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
