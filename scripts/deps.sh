# Sourced by run.sh and test.sh: makes sure the Debian packages a step needs are installed.
# As root it installs what is missing; otherwise it prints the exact command and stops.

CORVANE_BUILD_PACKAGES=(
  libvips-dev libexiv2-dev
  build-essential cmake pkg-config
  libgtk-4-dev libwebkitgtk-6.0-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libxlsxwriter-dev zlib1g-dev libzip-dev libexpat1-dev libsecret-1-dev libbrotli-dev libicu-dev libsqlite3-dev
  libgtest-dev googletest librsvg2-bin libportal-gtk4-dev
)

CORVANE_TEST_PACKAGES=(
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  webkit2gtk-driver chromium xdotool xclip imagemagick
  python3 python3-openpyxl libreoffice-calc-nogui
  curl ca-certificates fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  desktop-file-utils appstream lintian dpkg-dev file x11-utils
  clang libclang-rt-14-dev llvm clang-format clang-tidy
  python3-pyatspi at-spi2-core
  python3-dbus python3-gi libglib2.0-bin
  exiv2 libvips-tools
)

corvane_missing_packages() {
  local p missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ "${#missing[@]}" -eq 0 ] || printf '%s\n' "${missing[@]}"
}

corvane_ensure_packages() {
  local missing
  mapfile -t missing < <(corvane_missing_packages "$@")
  [ "${#missing[@]}" -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q && apt-get install -y -q "${missing[@]}" || {
      echo "error: could not install ${missing[*]}" >&2
      return 1
    }
  else
    echo "Some packages are missing. Install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
}

# Node.js and npm run the page tests only; Debian's own packages are enough.
corvane_ensure_node() {
  if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
    return 0
  fi
  corvane_ensure_packages nodejs npm
}
