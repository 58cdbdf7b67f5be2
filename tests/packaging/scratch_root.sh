# Sourced by the packaging tests that install packages: a scratch root for
# dpkg whose package database starts as a copy of this machine's (without our
# own packages, whose files the root lacks), so that dpkg checks every
# dependency as it would here, and installs into the root alone.
#   scratch_root DIR     makes the root
#   dpkg_root ARGS...    runs dpkg on it

scratch_root() {
    root=$1
    admin=$root/var/lib/dpkg
    mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
    awk -v RS= -v ORS='\n\n' '!/^Package: zel-/' /var/lib/dpkg/status >"$admin/status"
    if [ -f /var/lib/dpkg/arch ]; then cp /var/lib/dpkg/arch "$admin/arch"; fi
}

dpkg_root() {
    if [ "$(id -u)" -eq 0 ]; then
        dpkg --root="$root" --log=/dev/null "$@"
    else
        # Only to write a package database that is not the machine's.
        dpkg --root="$root" --log=/dev/null --force-not-root "$@"
    fi
}
