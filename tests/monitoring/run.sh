#!/usr/bin/env bash
# A station in Prometheus: the alert rules' unit tests, then the real engines end to end.
#
#   tests/monitoring/run.sh BUILD_WINDOWS_DIR [CASE...]
#   tests/monitoring/run.sh --list
#
# First `promtool check rules` and `promtool test rules` on monitoring/vantrel-alerts.yml.
# Then Vantrel.exe and VantrelWatch.exe under Wine (app/, watchdog/, restart/Ombrel.exe and
# tests/e2e/host_standin.exe of BUILD_WINDOWS_DIR) write vantrel.prom and vantrelwatch.prom;
# Debian's prometheus-node-exporter reads their folder with its textfile collector and
# Debian's prometheus scrapes it every second, both on free ports of 127.0.0.1, started and
# ended here. Needs prometheus, prometheus-node-exporter, wine64 (wine), xvfb, socat, xdotool
# and python3. Prints PASS or FAIL per case and "N passed, N failed"; exits non-zero when one
# failed. MONITORING_WORK_DIR and MONITORING_KEEP=1 keep the working folders.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 1 ]; then
    sed -n '2,15p' "$0"
    exit 2
fi
[ "$1" != --list ] || exec python3 "$here/monitoring_tests.py" --list
for tool in promtool prometheus prometheus-node-exporter Xvfb socat xdotool wineserver python3; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
done
promtool check rules "$here/../../monitoring/vantrel-alerts.yml"
promtool test rules "$here/alerts_test.yml"
exec python3 "$here/monitoring_tests.py" "$@"
