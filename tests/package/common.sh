# Shared by the package tests: builds a fresh .deb with CPack into a scratch folder and unpacks it there,
# as dpkg would install it. Sets $scratch, $deb and $root; the scratch folder goes when the test ends.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

build_and_extract() {
  local build=$1
  scratch=$(mktemp -d "$build/package-test.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    fail "cpack could not build the package"
  fi
  deb="$scratch/out/corvane_0.1.2_$(dpkg --print-architecture).deb"
  [ -f "$deb" ] || fail "expected $(basename "$deb"), cpack wrote: $(ls "$scratch/out")"
  root="$scratch/root"
  mkdir "$root"
  dpkg-deb -x "$deb" "$root"
}
