#!/usr/bin/env bash
# sherpa-onnx's C library and the onnxruntime it was built against, from the npm
# package sherpa-onnx-linux-x64 at exactly the version our declarations follow
# (src/voice/sherpa/): other versions have another ABI.
# Usage: sherpa-onnx.sh <repo root>. Installs into <repo root>/build/deps/sherpa-onnx.
set -euo pipefail

name="sherpa-onnx-linux-x64"
version="1.13.4"
integrity="sha512-WZh5NCkGPFHHpYSd78iN4OnmxQeSTGyt9uZskH+im/NFHQ7elQ7B0sLzCMeRpvJxiIKvd9C6WxIJ4hYaxClfsQ=="

top="${1:?usage: $0 <repo root>}"
dest="$top/build/deps/sherpa-onnx"
stamp="$dest/.installed"

# Already there: the stamp names this exact package and every file still matches.
if [ -f "$stamp" ] && [ "$(head -n 1 "$stamp")" = "$name@$version $integrity" ] &&
   (cd "$dest" && tail -n +2 "$stamp" | sha256sum --quiet --status -c -); then
  exit 0
fi

command -v npm >/dev/null || { echo "sherpa-onnx.sh: npm is missing (Debian: apt-get install npm)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$name@$version" >/dev/null)
tgz="$work/$name-$version.tgz"
[ -f "$tgz" ] || { echo "sherpa-onnx.sh: npm pack gave no $name-$version.tgz" >&2; exit 1; }

got="sha512-$(openssl dgst -sha512 -binary "$tgz" | base64 -w 0)"
if [ "$got" != "$integrity" ]; then
  echo "sherpa-onnx.sh: $name@$version does not match its pinned integrity" >&2
  echo "  expected $integrity" >&2
  echo "  got      $got" >&2
  exit 1
fi

mkdir -p "$work/x"
tar -xzf "$tgz" -C "$work/x" --no-same-owner
for f in libsherpa-onnx-c-api.so libonnxruntime.so; do
  [ -f "$work/x/package/$f" ] || { echo "sherpa-onnx.sh: the package lacks $f" >&2; exit 1; }
done

# Swap in the new folder whole, so a half-copied install is never left behind.
mkdir -p "$(dirname "$dest")"
rm -rf "$dest.new"
mv "$work/x/package" "$dest.new"
(cd "$dest.new" && {
  echo "$name@$version $integrity"
  find . -type f ! -name .installed -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum
} > "$work/stamp")
mv "$work/stamp" "$dest.new/.installed"
rm -rf "$dest"
mv "$dest.new" "$dest"
echo "sherpa-onnx.sh: installed $name@$version"
