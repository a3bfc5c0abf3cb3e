#!/usr/bin/env bash
# Fuzzes with libFuzzer under ASan and UBSan, outside CI: SipMsgFuzz
# (whole-message SIP decoding, fuzz/SipMsgFuzz.cpp; seeds: the RFC 4475
# messages and the benchmark messages) or BcmHeaderFuzz (the call model's
# header value codec, fuzz/BcmHeaderFuzz.cpp; seeds: one value of each of
# the eight), MimePartHeaderFuzz (MIME part-header
# blocks, fuzz/MimePartHeaderFuzz.cpp; seeds: the decoder's test headers) or
# MimeFuzz (the MIME codec on bodies of boundary b, fuzz/MimeFuzz.cpp; seeds:
# the same headers as parts of a body). Usage:
# scripts/sip_fuzz.sh [target] [seconds] (default SipMsgFuzz, 600 s; a
# number alone is the seconds); FUZZ_RUNS=n runs n inputs instead. Exits
# non-zero on any finding; crashers land in build-fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
target=SipMsgFuzz
if [ $# -gt 0 ] && ! [[ "$1" =~ ^[0-9]+$ ]]; then
  target="$1"
  shift
fi
secs="${1:-600}"
case "$target" in
  SipMsgFuzz|BcmHeaderFuzz|MimePartHeaderFuzz|MimeFuzz) ;;
  *) echo "unknown target $target (SipMsgFuzz, BcmHeaderFuzz, MimePartHeaderFuzz or MimeFuzz)" >&2; exit 2 ;;
esac
if ! command -v clang++-14 >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang-14
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVE_SANITIZE=ON -DZOVE_TESTS=OFF \
  -DZOVE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 "${launcher[@]}"
cmake --build "$build" -j "${JOBS:-4}" --target "$target"
corpus="$build/corpus-$target"
mkdir -p "$corpus" "$build/findings"
if [ "$target" = SipMsgFuzz ]; then
  cp FS/SIP/src/lib/SipCom/test/data/sip-torture/*.dat bench/data/*.sip "$corpus"/
  maxlen=32768
elif [ "$target" = MimePartHeaderFuzz ]; then
  cp STK/MIME/src/lib/Mime/test/data/parthdr/*.hdr "$corpus"/
  maxlen=65535
elif [ "$target" = MimeFuzz ]; then
  for h in STK/MIME/src/lib/Mime/test/data/parthdr/*.hdr; do
    { printf -- '--b\r\n'; cat "$h"; printf 'body\r\n--b\r\n'; cat "$h"; printf '\000\001\r\n--b--\r\n'; } \
      > "$corpus/$(basename "$h" .hdr).body"
  done
  maxlen=262144
else
  # First byte: the value id (0 visited network, 1 charging-function
  # addresses, 2 vector, 3 to 5 security agreement, 6 Feature-Caps, 7 UE
  # flows).
  printf '\000"Visited network number 1",net1;ptype=x' > "$corpus/pvni"
  printf '\001ccf=10.1.1.1;ccf=[2001:db8::1];ecf="e f";x=y' > "$corpus/pcfa"
  printf '\002icid-value="abc";icid-generated-at=h.example;orig-ioi=home1.net;term-ioi="v";cha=x1;g' \
    > "$corpus/pcv"
  printf '\003ipsec-3gpp;alg=hmac-sha-1-96;spi-c=1234;spi-s=5678;port-c=5062;port-s=5064, digest;q=0.5' \
    > "$corpus/secclient"
  printf '\004ipsec-3gpp;q=0.1alg=hmac-md5-96prot=espmod=transealg=aes-cbc;;spi-c=4294967295,tls,x' \
    > "$corpus/secserver"
  printf '\005ipsec-3gpp;q=0.1;alg=hmac-sha-1-96;prot=esp;mod=trans;ealg=null;spi-c=1;spi-s=2;port-c=3;port-s=4' \
    > "$corpus/secverify"
  printf '\006*;+g.3gpp.trf="<sip:192.0.2.10;lr>";+g.3gpp.home-visited="<192.0.2.20>";+g.3gpp.loopback=a.b;+g.3gpp.icsi-ref=x' \
    > "$corpus/featurecaps"
  printf '\007audio;src="10.1.1.1:4000",video;src=[2001:db8::5];dst=h.example,sig' > "$corpus/ueflow"
  maxlen=4096
fi
budget=(-max_total_time="$secs")
if [ -n "${FUZZ_RUNS:-}" ]; then
  budget=(-runs="$FUZZ_RUNS")
fi
"$build/fuzz/$target" -max_len="$maxlen" "${budget[@]}" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/findings/" "$corpus"
