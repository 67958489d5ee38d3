# Sourced by the set-up scripts: need_packages PACKAGE... makes sure that these Debian packages
# are installed. Run as root, it installs the missing ones with apt-get; otherwise it prints
# the one apt-get line that installs them and ends the script. Where there is no dpkg (not a
# Debian system) it checks nothing and leaves the errors to the build.
need_packages() {
    command -v dpkg-query >/dev/null 2>&1 || return 0
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    if [[ $(id -u) == 0 ]]; then
        echo "installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "These Debian packages are missing; install them with:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}
