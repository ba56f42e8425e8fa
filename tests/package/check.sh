#!/usr/bin/env bash
# Checks the release package as an integrator gets it.
#
#   tests/package/check.sh ZIP NATIVE_BUILD_DIR WINDOWS_BUILD_DIR
#
# ZIP is build/vantrel-VERSION-win64.zip from scripts/package.sh.
# NATIVE_BUILD_DIR holds the Linux korvane-check (tools/korvane-check/);
# WINDOWS_BUILD_DIR the host stand-in of the end-to-end tests
# (tests/e2e/host_standin.exe), which watches for message boxes while the
# packaged Vantrel.exe starts under Wine.
#
# Unpacks the zip into a temporary folder and checks: the files; the two task
# files as schtasks /create /xml takes them, and as watchdog.md shows them; for each exe
# the version resource, the manifest, that it imports only system DLLs and
# nothing Windows 7 lacks; korvane-check --version against the zip's name;
# the packaged korvane.ini with korvane-check (Linux and, under Wine, .exe);
# and that the packaged Vantrel.exe starts from that korvane.ini under Wine.
# Prints PASS or FAIL per check; exits non-zero when one failed.
set -euo pipefail
if [ $# -ne 3 ]; then
    sed -n '2,17p' "$0"
    exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
zip_path="$(realpath "$1")"
native="$(realpath "$2")"
windows="$(realpath "$3")"
objdump=x86_64-w64-mingw32-objdump
windres=x86_64-w64-mingw32-windres
for tool in unzip "$objdump" "$windres" python3; do
    command -v "$tool" >/dev/null || { echo "check.sh: $tool is not installed" >&2; exit 2; }
done

failures=0
pass() { echo "PASS $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

work="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-package-XXXXXX")"
trap 'rm -rf "$work"' EXIT

zip_name="$(basename "$zip_path")"
if [[ "$zip_name" =~ ^vantrel-([0-9]+)\.([0-9]+)\.([0-9]+)-win64\.zip$ ]]; then
    version="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}"
    numbers="${BASH_REMATCH[1]}, ${BASH_REMATCH[2]}, ${BASH_REMATCH[3]}, 0"
    pass "zip name $zip_name carries version $version"
else
    fail "zip name $zip_name is not vantrel-X.Y.Z-win64.zip"
    exit 1
fi

# --- contents ---------------------------------------------------------------
top="vantrel-$version"
expected="$(printf '%s\n' "$top/Ombrel.exe" "$top/Vantrel.exe" "$top/docs/controller-protocol.md" \
    "$top/docs/korvane-check.md" "$top/docs/korvane.sample.ini" "$top/docs/ombrel.md" \
    "$top/docs/settings.md" "$top/docs/troubleshooting.md" "$top/korvane-check.exe" \
    "$top/korvane.ini" "$top/VantrelWatch.exe" "$top/docs/watchdog.md" | LC_ALL=C sort)"
# The installer's guide, the README.txt at the top that points to it, the station map page.
expected="$(printf '%s\n' "$expected" "$top/README.txt" "$top/docs/installing.md" \
    "$top/docs/station-map.md" "$top/docs/station-map.png" "$top/docs/station-map-detail.png" \
    "$top/docs/station-map-crowded.png" "$top/docs/korvane.sample-small.ini" \
    "$top/tasks/Vantrel.xml" "$top/tasks/VantrelWatch.xml" \
    "$top/controller/README.md" "$top/controller/vantrel_controller.h" \
    "$top/controller/vantrel_controller.c" "$top/controller/port_linux.c" \
    "$top/docs/monitoring.md" "$top/monitoring/vantrel-alerts.yml" \
    | LC_ALL=C sort)"
listed="$(unzip -Z1 "$zip_path")"
if [ "$listed" = "$expected" ]; then
    pass "the zip holds exactly the programs, korvane.ini, docs/, tasks/ and controller/ under $top/ (entries sorted)"
else
    fail "zip entries differ from the expected list:"
    diff <(echo "$expected") <(echo "$listed") | sed 's/^/    /' || true
fi
unzip -q "$zip_path" -d "$work"
pkg="$work/$top"
if [ ! -d "$pkg" ]; then
    fail "the zip has no folder $top/"
    exit 1
fi
for f in "$pkg"/README.txt "$pkg"/korvane.ini "$pkg"/docs/*.md "$pkg"/docs/*.ini "$pkg"/controller/*; do
    if [ -s "$f" ] && ! grep -q $'[^\r]$' "$f" && ! grep -q '^$' "$f"; then
        pass "${f#"$work"/} is not empty and has CR LF line ends"
    else
        fail "${f#"$work"/} is empty or has a line without CR LF"
    fi
done

if grep -q 'docs\\installing\.md first' "$pkg/README.txt" 2>/dev/null; then
    pass "README.txt sends the reader to docs\\installing.md first"
else
    fail "README.txt does not send the reader to docs\\installing.md first"
fi
for picture in station-map.png station-map-detail.png station-map-crowded.png; do
    if cmp -s "$pkg/docs/$picture" "$here/../../docs/$picture"; then
        pass "docs/$picture is the picture of the source tree"
    else
        fail "docs/$picture differs from docs/$picture of the source tree"
    fi
done

# Every link of a packaged document, and every other document it names, is in the package:
# the sources' README.md files are renamed on the way.
if broken="$(python3 - "$pkg" <<'PY'
import os, re, sys
pkg = sys.argv[1]
docs = os.path.join(pkg, "docs")
for name in sorted(os.listdir(docs)):
    if not name.endswith(".md"):
        continue
    text = open(os.path.join(docs, name), encoding="utf-8").read()
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:|#", target):
            continue
        if not os.path.exists(os.path.join(docs, target.split("#")[0])):
            print("%s links %s" % (name, target))
    for named in sorted(set(re.findall(r"(?<![\w/.\\-])(?:docs[/\\])?([a-z][a-z0-9-]*\.md)\b", text))):
        if not os.path.exists(os.path.join(docs, named)):
            print("%s names %s" % (name, named))
PY
)" && [ -z "$broken" ]; then
    pass "every link and document named in docs/ leads to a file of the package"
else
    fail "documents of docs/ lead to files the package does not hold:"
    echo "$broken" | sed 's/^/    /'
fi

# The tasks: UTF-16 with its byte-order mark and CR LF, as their first line says; a Task
# Scheduler task that starts its program of the package in C:\Vantrel at the operator's logon,
# in the operator's session, with no time limit; Vantrel.xml as watchdog.md shows it.
for task in Vantrel VantrelWatch; do
    if problem="$(python3 - "$pkg" "$task" 2>&1 <<'PY'
import re, sys, xml.etree.ElementTree as ET
pkg, task = sys.argv[1], sys.argv[2]
data = open("%s/tasks/%s.xml" % (pkg, task), "rb").read()
if not data.startswith(b"\xff\xfe"):
    sys.exit("no UTF-16 little-endian byte-order mark")
text = data[2:].decode("utf-16-le")
if not text.startswith('<?xml version="1.0" encoding="UTF-16"?>\r\n') or re.search(r"[^\r]\n", text):
    sys.exit("not an XML file in UTF-16 with CR LF line ends")
ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
root = ET.fromstring(data)
def one(path):
    found = root.findall(path, ns)
    return found[0].text if len(found) == 1 else None
want = {
    "t:Triggers/t:LogonTrigger/t:Enabled": "true",
    "t:Principals/t:Principal/t:LogonType": "InteractiveToken",
    "t:Settings/t:ExecutionTimeLimit": "PT0S",
    "t:Settings/t:AllowStartOnDemand": "true",
    "t:Settings/t:MultipleInstancesPolicy": "IgnoreNew",
    "t:Settings/t:Enabled": "true",
    "t:Actions/t:Exec/t:Command": "C:\\Vantrel\\%s.exe" % task,
    "t:Actions/t:Exec/t:WorkingDirectory": "C:\\Vantrel",
}
bad = ["%s is %r, not %r" % (p.split("/")[-1][2:], one(p), v) for p, v in want.items() if one(p) != v]
if root.tag != "{%s}Task" % ns["t"]:
    bad.append("the root is no Task of the task schema")
if task == "Vantrel":
    page = open("%s/docs/watchdog.md" % pkg, encoding="utf-8", newline="").read()
    shown = re.search(r"```xml\r\n(.*?)```", page, re.S)
    if not shown or shown.group(1) != text:
        bad.append("it is not the XML that watchdog.md shows")
if bad:
    sys.exit("; ".join(bad))
PY
)"; then
        pass "tasks/$task.xml: UTF-16 task XML that starts $task.exe in C:\Vantrel at logon, in the operator's session, with no time limit"
    else
        fail "tasks/$task.xml: $problem"
    fi
done

# --- the programs -------------------------------------------------------------
allowed_dlls="KERNEL32.dll USER32.dll GDI32.dll msvcrt.dll ole32.dll OLEAUT32.dll ADVAPI32.dll SHELL32.dll COMCTL32.dll"
win7_guid="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"
newer="$(sed -e 's/#.*//' "$here/newer-than-windows-7.txt" | awk 'NF {print $1}')"

# Imported DLL!function pairs from objdump -p's import tables.
imports() {
    awk '/^The Import Tables/ {on = 1; next}
         on && /^The / {on = 0}
         on && /DLL Name:/ {dll = $3; print dll "!"; next}
         on && dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ {print dll "!" $3}' "$1"
}
# One resource of the windres dump: from its "ID TYPE" line to the END that
# closes it at column 0.
resource() {
    awk -v head="$2" '$0 ~ head {on = 1} on {print} on && /^END/ {exit}' "$1"
}

# The DPI settings of a manifest resource from the windres dump, namespaces honoured:
# "dpiAware=VALUE" (2005 WindowsSettings) and "dpiAwareness=VALUE" (2016).
dpi_modes() {
    python3 -c '
import re, sys, xml.etree.ElementTree as ET
text = "".join(m.group(1).replace("\"\"", "\"").replace("\\n", "\n").replace("\\t", "\t")
               for m in re.finditer(r"^\s*\"(.*)\"\s*$", sys.stdin.read(), re.M))
try:
    root = ET.fromstring(text.encode("utf-8"))
except ET.ParseError as e:
    sys.exit("the manifest is not well-formed XML: %s" % e)
smi = "{http://schemas.microsoft.com/SMI/%s/WindowsSettings}%s"
for year, name in (("2005", "dpiAware"), ("2016", "dpiAwareness")):
    for e in root.iter(smi % (year, name)):
        print("%s=%s" % (name, (e.text or "").strip()))
'
}

check_exe() {
    local exe="$1" subsystem="$2" description="$3" dpi="$4"
    local path="$pkg/$exe" dump="$work/$exe.objdump" rc="$work/$exe.rc"
    if ! "$objdump" -p "$path" >"$dump" 2>&1; then
        fail "$exe: objdump -p cannot read it"
        return
    fi
    if grep -q 'file format pei-x86-64' "$dump" && grep -q "Subsystem.*($subsystem)" "$dump"; then
        pass "$exe: 64-bit Windows program, subsystem $subsystem"
    else
        fail "$exe: not a 64-bit $subsystem program"
    fi
    local major minor
    major="$(awk '/^MajorSubsystemVersion/ {print $2}' "$dump")"
    minor="$(awk '/^MinorSubsystemVersion/ {print $2}' "$dump")"
    if [ -n "$major" ] && { [ "$major" -lt 6 ] || { [ "$major" -eq 6 ] && [ "$minor" -le 1 ]; }; }; then
        pass "$exe: subsystem version $major.$minor loads on Windows 7 (6.1)"
    else
        fail "$exe: subsystem version $major.$minor is newer than Windows 7 (6.1)"
    fi

    # objdump -p lists the resource types at the first level: 0x10 is RT_VERSION.
    if grep -Eq '^[0-9a-f]{3}   Entry: ID: 0x000010,' "$dump"; then
        pass "$exe: objdump -p shows a version resource (type 16) in .rsrc"
    else
        fail "$exe: objdump -p shows no version resource in .rsrc"
    fi
    : >"$rc"
    "$windres" -i "$path" -O rc -o "$rc" 2>/dev/null || true
    local info
    info="$(resource "$rc" '^1 VERSIONINFO')"
    local missing=()
    local want
    for want in "FILEVERSION $numbers" "PRODUCTVERSION $numbers" \
        "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
        "VALUE \"ProductName\", \"Vantrel\"" "VALUE \"FileDescription\", \"$description\"" \
        "VALUE \"OriginalFilename\", \"$exe\"" "VALUE \"Translation\", 0x409, 1200"; do
        grep -qF -- "$want" <<<"$info" || missing+=("$want")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        pass "$exe: version information $version, ProductName Vantrel, \"$description\""
    else
        fail "$exe: version information lacks: ${missing[*]}"
    fi

    local manifest
    manifest="$(resource "$rc" '^1 24 ')"
    if grep -qF "supportedOS Id=\"\"$win7_guid\"\"" <<<"$manifest" &&
        grep -q 'requestedExecutionLevel level=""asInvoker""' <<<"$manifest"; then
        pass "$exe: manifest lists Windows 7 in supportedOS, runs asInvoker"
    else
        fail "$exe: manifest missing, or without Windows 7 in supportedOS or asInvoker"
    fi
    # dpi: system-aware at least; per-monitor: per-monitor v2 as well.
    if [ "$dpi" != - ]; then
        local modes
        modes="$(dpi_modes <<<"$manifest" || true)"
        if [ "$dpi" = per-monitor ]; then
            if grep -Eqix 'dpiAwareness=permonitorv2( *,.*)?' <<<"$modes"; then
                pass "$exe: manifest declares per-monitor v2 DPI awareness ($(grep dpiAwareness= <<<"$modes"))"
            else
                fail "$exe: manifest does not declare per-monitor v2 DPI awareness: ${modes:-none}"
            fi
        fi
        if grep -Eqix 'dpiAware=true(/pm)?' <<<"$modes"; then
            pass "$exe: manifest declares DPI awareness for Windows 7 ($(grep dpiAware= <<<"$modes"))"
        else
            fail "$exe: manifest does not declare DPI awareness for Windows 7: ${modes:-none}"
        fi
    fi

    local pairs dll bad=() old=()
    pairs="$(imports "$dump")"
    for dll in $(grep '!$' <<<"$pairs" | tr -d '!' | sort -u); do
        [[ " ${allowed_dlls,,} " == *" ${dll,,} "* ]] || bad+=("$dll")
    done
    if [ -z "$pairs" ]; then
        fail "$exe: objdump -p shows no import table"
    elif [ ${#bad[@]} -eq 0 ]; then
        pass "$exe: imports only system DLLs: $(grep '!$' <<<"$pairs" | tr -d '!' | sort -u | tr '\n' ' ')"
    else
        fail "$exe: imports DLLs that are not part of Windows: ${bad[*]}"
    fi
    local name
    while IFS= read -r name; do
        [ -n "$name" ] && grep -qx "[^!]*!$name" <<<"$pairs" && old+=("$name")
    done <<<"$newer"
    if [ ${#old[@]} -eq 0 ]; then
        pass "$exe: imports no function newer than Windows 7 ($(grep -vc '!$' <<<"$pairs") imports checked)"
    else
        fail "$exe: imports functions Windows 7 lacks: ${old[*]}"
    fi
}

check_exe Vantrel.exe "Windows GUI" "Vantrel screen watcher, clicker and overlays" per-monitor
check_exe Ombrel.exe "Windows GUI" "Ombrel, the Vantrel restart tool" -
check_exe VantrelWatch.exe "Windows GUI" "VantrelWatch, the Vantrel watchdog" dpi
check_exe korvane-check.exe "Windows CUI" "korvane-check, the Vantrel settings checker" -

# --- korvane-check on Linux ---------------------------------------------------
checker="$native/tools/korvane-check/korvane-check"
if [ ! -x "$checker" ]; then
    fail "no $checker: build the native tree first"
else
    got="$("$checker" --version || true)"
    if [ "$got" = "korvane-check $version" ]; then
        pass "korvane-check --version prints \"$got\", the zip's version"
    else
        fail "korvane-check --version prints \"$got\", not \"korvane-check $version\""
    fi
    set +e
    report="$(cd "$pkg" && "$checker" korvane.ini 2>&1)"
    code=$?
    set -e
    findings="$(grep -E '^korvane\.ini(:[0-9]+)?: (error|warning|note):' <<<"$report" || true)"
    if [ "$code" -eq 0 ] && [ -z "$findings" ] && [ "$(tail -n 1 <<<"$report")" = "0 errors, 0 warnings, 0 notes" ]; then
        pass "korvane-check passes the packaged korvane.ini with exit 0 and no finding"
    else
        fail "korvane-check on the packaged korvane.ini: exit $code"
        sed 's/^/    /' <<<"$report"
    fi
    set +e
    report="$(cd "$pkg/docs" && "$checker" korvane.sample-small.ini 2>&1)"
    code=$?
    set -e
    if [ "$code" -eq 0 ] && [ "$(tail -n 1 <<<"$report")" = "0 errors, 0 warnings, 0 notes" ]; then
        pass "korvane-check passes the finished small station (docs/korvane.sample-small.ini) with exit 0"
    else
        fail "korvane-check on docs/korvane.sample-small.ini: exit $code"
        sed 's/^/    /' <<<"$report"
    fi
fi

# --- under Wine ---------------------------------------------------------------
set +e
PYTHONDONTWRITEBYTECODE=1 python3 "$here/wine_start.py" "$pkg" "$windows" "$version"
code=$?
set -e
[ "$code" -eq 0 ] || failures=$((failures + 1))

if [ "$failures" -eq 0 ]; then
    echo "package check: all passed ($zip_name)"
else
    echo "package check: $failures failed ($zip_name)"
    exit 1
fi
