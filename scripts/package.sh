#!/usr/bin/env bash
# Builds the release package for integrators:
#
#   bash scripts/package.sh      ->  build/vantrel-VERSION-win64.zip
#
# Installs what it needs, builds the Windows preset and zips, under one folder
# vantrel-VERSION/: Vantrel.exe, Ombrel.exe, VantrelWatch.exe, korvane-check.exe, korvane.ini
# (the commented sample), docs/, tasks/ (the two Task Scheduler tasks, in UTF-16 for
# schtasks /create /xml), controller/ (the reference controller's source) and monitoring/
# (the Prometheus alert rules of docs/monitoring.md).
# VERSION is the one in the top CMakeLists.txt, read back from the build. Text files get CR LF line ends so
# Notepad shows them. Entries are sorted and stamped with the last commit's
# time (or SOURCE_DATE_EPOCH), so the same build gives the same zip.
# Progress goes to standard error; the zip's path is the one line on standard
# output.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

bash scripts/install-deps.sh >&2
cmake --preset windows >&2
cmake --build --preset windows -j "${JOBS:-$(nproc)}" >&2

build="$root/build/windows"
version="$(sed -n 's/^#define VANTREL_VERSION_STRING "\(.*\)"$/\1/p' "$build/version/vantrel_version.h")"
if [ -z "$version" ]; then
    echo "package.sh: no version in $build/version/vantrel_version.h" >&2
    exit 1
fi

name="vantrel-$version"
stage_root="$root/build/package"
stage="$stage_root/$name"
zip_path="$root/build/$name-win64.zip"
rm -rf "$stage" "$zip_path"
mkdir -p "$stage/docs" "$stage/tasks" "$stage/controller" "$stage/monitoring"

for exe in app/Vantrel.exe restart/Ombrel.exe watchdog/VantrelWatch.exe tools/korvane-check/korvane-check.exe; do
    # Not stripped: strip stamps the time into the PE header, so each run would differ.
    cp "$build/$exe" "$stage/"
done

# Copies a text file with CR LF line ends (lines that have one keep it).
text() {
    sed -e 's/\r$//' -e 's/$/\r/' "$1" >"$2"
}
text docs/korvane.sample.ini "$stage/korvane.ini"
text docs/korvane.sample.ini "$stage/docs/korvane.sample.ini"
text docs/korvane.sample-small.ini "$stage/docs/korvane.sample-small.ini"
# UTF-16 little-endian with its byte-order mark, as their first line says: what
# Task Scheduler writes and schtasks /create /xml reads.
for task in Vantrel VantrelWatch; do
    { printf '\xff\xfe'; sed -e 's/\r$//' -e 's/$/\r/' "docs/tasks/$task.xml" | iconv -f UTF-8 -t UTF-16LE; } \
        >"$stage/tasks/$task.xml"
done
for source in README.md vantrel_controller.h vantrel_controller.c port_linux.c; do
    text "examples/controller/$source" "$stage/controller/$source"
done
# README.txt at the top sends the reader to docs/installing.md first.
text docs/package-readme.txt "$stage/README.txt"
for doc in installing settings station-map controller-protocol troubleshooting monitoring; do
    text "docs/$doc.md" "$stage/docs/$doc.md"
done
cp docs/station-map.png docs/station-map-detail.png docs/station-map-crowded.png "$stage/docs/"
text restart/README.md "$stage/docs/ombrel.md"
text watchdog/README.md "$stage/docs/watchdog.md"
text tools/korvane-check/README.md "$stage/docs/korvane-check.md"
# For the plant's Prometheus server, not for Notepad: line ends as they are.
cp monitoring/vantrel-alerts.yml "$stage/monitoring/"

epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage"/*.exe
find "$stage" -exec touch -h -d "@$epoch" {} +

(cd "$stage_root" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$zip_path" -@)
echo "package.sh: wrote $zip_path" >&2
echo "$zip_path"
