#!/bin/sh
# Runs the CI job of the integrator's guide as written (between its "ci-job"
# markers) from this build's packages: apt-get installs into a scratch root
# instead of the machine (a stand-in for apt-get on PATH hands the packages
# to dpkg there, dependencies checked, nothing forced), the installed
# controller-sim is the root's, and the job's paths in /usr are the root's.
# The job must pass and its JUnit reports be valid XML; its strength run,
# from the packages alone, must catch every fault build the fault builds'
# package lists, with a passing test case each.
#   check_ci_job.sh GUIDE DEBS_DIR HELPERS_DIR
set -eu
guide=$1
debs=$2
helpers=$(cd "$3" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
. "$helpers/scratch_root.sh"
scratch_root "$work/root"

sed -n '/<!-- ci-job: begin -->/,/<!-- ci-job: end -->/p' "$guide" | sed '1,2d;$d' | sed '$d' |
    sed "s| /usr/| $work/root/usr/|g" >"$work/job.sh"
grep -q controller-sim "$work/job.sh" || {
    echo "FAIL: $guide has no CI job between its ci-job markers." >&2
    exit 1
}
mkdir -p "$work/bin" "$work/job/debs" "$work/tmp"
cp "$debs"/*.deb "$work/job/debs/"
cat >"$work/bin/apt-get" <<SHIM
#!/bin/sh
# apt-get for the scratch root: "update" does nothing, "install" hands the
# package files to dpkg there.
set -eu
[ "\$1" = update ] && exit 0
[ "\$1" = install ] || { echo "apt-get stand-in: only update and install" >&2; exit 2; }
shift
debs=""
for argument in "\$@"; do
    case "\$argument" in
        -y | --no-install-recommends) ;;
        *.deb) debs="\$debs \$argument" ;;
        *) echo "apt-get stand-in: \$argument is not a package file" >&2; exit 2 ;;
    esac
done
root=$work/root
. "$helpers/scratch_root.sh"
dpkg_root --install \$debs
SHIM
chmod +x "$work/bin/apt-get"

if ! (cd "$work/job" && TMPDIR=$work/tmp PATH=$work/bin:$work/root/usr/bin:$PATH \
        sh -eu "$work/job.sh") >"$work/out" 2>&1; then
    echo "FAIL: the CI job of $guide failed:" >&2
    sed 's/^/  /' "$work/job.sh" >&2
    tail -30 "$work/out" >&2
    exit 1
fi
status=0
xmllint --noout "$work/job/results.xml" 2>"$work/xml.err" ||
    { echo "FAIL: the job's results.xml is not XML: $(cat "$work/xml.err")" >&2; status=1; }
grep -q 'testsuite' "$work/job/results.xml" ||
    { echo "FAIL: the job's results.xml has no testsuite." >&2; status=1; }
[ "$(readlink -f "$work/root/usr/bin/controller-sim")" != "" ] && [ -x "$work/root/usr/bin/controller-sim" ] ||
    { echo "FAIL: the job did not install controller-sim into the scratch root." >&2; status=1; }

# The strength run: every fault build installed, caught, and a test case.
listing=$(find "$work/root/usr/lib" -path '*/zel-swdownload/zel-faults/faults.tsv')
builds=$(cut -f1 "$listing" 2>/dev/null | sort)
count=$(echo "$builds" | grep -c . || true)
if [ "$count" -eq 0 ]; then
    echo "FAIL: the job installed no fault builds (no zel-swdownload/zel-faults/faults.tsv in the scratch root)." >&2
    status=1
else
    grep -q -E "^\+[0-9.]+s main  result: suite strength: $count of $count fault builds caught \(exit 0\)$" "$work/out" || {
        echo "FAIL: the job's strength run does not say that all $count fault builds were caught:" >&2
        grep -E ' main  (MISSED|ERROR|result: suite strength)' "$work/out" >&2 || tail -10 "$work/out" >&2
        status=1
    }
    if ! xmllint --noout "$work/job/strength.xml" 2>"$work/xml.err"; then
        echo "FAIL: the job's strength.xml is not XML: $(cat "$work/xml.err")" >&2
        status=1
    else
        cases=$(xmllint --xpath '//testcase[not(failure) and not(error)]/@name' \
            "$work/job/strength.xml" 2>/dev/null | sed 's/^ *name="\(.*\)"$/\1/' | sort)
        [ "$cases" = "$builds" ] || {
            echo "FAIL: strength.xml should have a passing test case for each fault build
$builds
but has
$cases" >&2
            status=1
        }
    fi
fi
[ $status -eq 0 ] && echo "ok: the CI job of $guide runs as written from the packages; its strength run catches all $count fault builds"
exit $status
