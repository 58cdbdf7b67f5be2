#!/bin/sh
# Runs the CI job of the integrator's guide as written (between its "ci-job"
# markers) from this build's packages: apt-get installs into a scratch root
# instead of the machine (a stand-in for apt-get on PATH hands the packages
# to dpkg there, dependencies checked, nothing forced), and the installed
# controller-sim is the root's. The job must pass and its JUnit report be
# valid XML.
#   check_ci_job.sh GUIDE DEBS_DIR HELPERS_DIR
set -eu
guide=$1
debs=$2
helpers=$(cd "$3" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
. "$helpers/scratch_root.sh"
scratch_root "$work/root"

sed -n '/<!-- ci-job: begin -->/,/<!-- ci-job: end -->/p' "$guide" | sed '1,2d;$d' | sed '$d' \
    >"$work/job.sh"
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
[ $status -eq 0 ] && echo "ok: the CI job of $guide runs as written from the packages"
exit $status
