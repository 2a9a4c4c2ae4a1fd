#!/usr/bin/env bash
# Makes SQLite's amalgamation (sqlite3.c, sqlite3.h) for the Windows tree from
# Debian's own sqlite3 source package, the version (and Debian's patches)
# that the Linux build links: apt-get source through a private apt
# configuration that names the system's suites with deb-src, dpkg-source to
# unpack and patch, then `make sqlite3.c` (tclsh). Nothing of the system's apt
# state is changed.
#
#   scripts/sqlite_amalgamation.sh DEST
#
# DEST gets sqlite3.c, sqlite3.h and VERSION (the Debian version). A DEST that
# already holds the version the system's libsqlite3-dev has is left as it is.
set -euo pipefail

dest=${1:?usage: sqlite_amalgamation.sh DEST}
version=$(dpkg-query -W -f='${Version}' libsqlite3-dev 2>/dev/null || true)
if [[ -n "$version" && -f "$dest/sqlite3.c" && -f "$dest/sqlite3.h" && "$(cat "$dest/VERSION" 2>/dev/null)" == "$version" ]]; then
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/gat-sqlite-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/etc/sources.list.d" "$work/etc/preferences.d" "$work/lists/partial" \
  "$work/cache/archives/partial" "$work/src" "$work/build"

# The system's deb lines (one-line and deb822 forms) as deb-src.
shopt -s nullglob
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f "$list" ]] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >>"$work/etc/sources.list.d/src.list"
done
for sources in /etc/apt/sources.list.d/*.sources; do
  sed 's/^Types:.*/Types: deb-src/' "$sources" >"$work/etc/sources.list.d/$(basename "$sources")"
done
shopt -u nullglob

apt_options=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$work/etc/sources.list.d"
  -o "Dir::Etc::PreferencesParts=$work/etc/preferences.d"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/cache"
  -o "APT::Sandbox::User=$(id -un)"
)
apt-get "${apt_options[@]}" -qq update
source_spec=sqlite3
[[ -n "$version" ]] && source_spec="sqlite3=$version"
(cd "$work/src" && apt-get "${apt_options[@]}" -qq source --download-only "$source_spec" >/dev/null)
dsc=$(ls "$work"/src/sqlite3_*.dsc | head -n 1)
(cd "$work/src" && dpkg-source --no-check -x "$dsc" tree >/dev/null)

(cd "$work/build" && "$work/src/tree/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)

mkdir -p "$dest"
cp "$work/build/sqlite3.c" "$work/build/sqlite3.h" "$dest/"
basename "$dsc" .dsc | sed 's/^sqlite3_//' >"$dest/VERSION"
echo "SQLite amalgamation $(cat "$dest/VERSION") in $dest"
