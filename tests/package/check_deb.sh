#!/usr/bin/env bash
# The .deb as a user gets it: its control fields and dependencies, exactly the files it should install,
# icons of the right sizes, a valid desktop entry and metainfo, and no lintian error or warning beyond
# the overrides that the package carries.
# Usage: check_deb.sh BUILD_DIR SOURCE_DIR
build=$1
source_dir=$2
. "$(dirname "$0")/common.sh"
build_and_extract "$build"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = corvane ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 0.1.2 ] || fail "Version is '$(field Version)'"
[ "$(field Maintainer)" = "Tessaline <support@corvane.app>" ] || fail "Maintainer is '$(field Maintainer)'"
[ "$(field Homepage)" = https://corvane.app ] || fail "Homepage is '$(field Homepage)'"
[ -n "$(field Section)" ] || fail "no Section"

# Every library the executable loads must be covered by Depends, through the package that ships it.
exe="$root/usr/bin/corvane"
depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends"
# The package names in Depends, one a line, without versions or architectures.
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/:.*//; s/[[:space:]]//g' | sed '/^$/d')
needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf found no NEEDED entries in usr/bin/corvane"
for soname in $needed; do
  # dpkg -S answers "pkg[:arch][, pkg[:arch]...]: path" lines; any one owner in Depends will do.
  owners=$(dpkg -S "*/$soname" 2>/dev/null | sed 's/: .*//' | tr ',' '\n' | sed 's/:.*//; s/[[:space:]]//g' | sort -u)
  [ -n "$owners" ] || fail "no installed package ships $soname"
  grep -Fxqf <(echo "$owners") <<<"$depends_names" ||
    fail "$soname comes from $(echo $owners), none of which Depends ($depends) names"
done

# Exactly these files, nothing else (no test programs or tools).
expected=$(
  {
    printf '%s\n' usr/bin/corvane \
      usr/share/applications/com.tessaline.app.desktop \
      usr/share/metainfo/com.tessaline.app.metainfo.xml \
      usr/share/icons/hicolor/scalable/apps/com.tessaline.app.svg \
      usr/share/doc/corvane/copyright usr/share/doc/corvane/changelog.gz \
      usr/share/lintian/overrides/corvane
    for size in 16 32 48 64 128 256 512; do
      echo "usr/share/icons/hicolor/${size}x${size}/apps/com.tessaline.app.png"
    done
  } | sort
)
actual=$(cd "$root" && find . ! -type d -printf '%P\n' | sort)
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "the package's files differ from the expected list (< expected, > in the package)"
fi

[ -x "$exe" ] || fail "usr/bin/corvane is not executable"
file -b "$exe" | grep -q '^ELF ' || fail "usr/bin/corvane is not an ELF file: $(file -b "$exe")"
for size in 16 32 48 64 128 256 512; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/com.tessaline.app.png"
  file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "${size}x${size} icon is $(file -b "$png")"
done
cmp -s "$source_dir/icons/corvane.svg" "$root/usr/share/icons/hicolor/scalable/apps/com.tessaline.app.svg" ||
  fail "the scalable icon is not icons/corvane.svg"

desktop="$root/usr/share/applications/com.tessaline.app.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate reports the desktop entry"
for line in Name=Corvane 'Comment=Corvane by Tessaline (corvane.app)' Exec=corvane Icon=com.tessaline.app; do
  grep -Fxq "$line" "$desktop" || fail "the desktop entry lacks '$line'"
done
grep -Eq '^Categories=(.*;)?Office;' "$desktop" || fail "the desktop entry is not in the Office category"
mime=$(sed -n 's/^MimeType=//p' "$desktop")
for type in text/csv application/vnd.openxmlformats-officedocument.spreadsheetml.sheet \
  application/vnd.ms-excel.sheet.macroEnabled.12 application/vnd.ms-excel.sheet.binary.macroEnabled.12 \
  application/vnd.ms-excel application/vnd.oasis.opendocument.spreadsheet; do
  grep -Fq ";$type;" <<<";$mime" || fail "the desktop entry does not list $type"
done

# validate-tree also checks that the metainfo's launchable names a desktop entry in the tree.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli reports the installed metainfo"

if ! lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1; then
  cat "$scratch/lintian.log" >&2
  fail "lintian reports errors or warnings"
fi
echo "package checks passed: $(basename "$deb")"
