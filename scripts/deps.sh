# Sourced by the scripts: makes sure the Debian packages the build needs are
# installed. As root it installs what is missing; otherwise it prints the
# apt-get line to run and stops.
VESTRANE_PACKAGES=(
  cmake ninja-build g++ clang lld libclang-rt-14-dev pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libgtest-dev libgmock-dev unicode-data
  python3 python3-cryptography
)

vestrane_ensure_packages() {
  local missing=()
  local pkg
  for pkg in "${VESTRANE_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  # node and npm run the tool server's tests (tests/mcp). Debian's nodejs
  # and npm will do; a machine whose node comes from elsewhere brings its
  # own npm, so what is missing is judged by the commands.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || return 1
    apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
  else
    echo "Missing packages. Run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}
