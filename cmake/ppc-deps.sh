#!/usr/bin/env bash
# ppc-deps.sh TOOLCHAIN_FILE DIR JOBS: what the PowerPC build needs besides Debian's cross
# compiler, in DIR/prefix: the target's JsonCpp (from Debian's source package) and GoogleTest
# (from the sources of Debian's googletest package), built with the toolchain file, and Boost's
# headers, which serve every target alike, linked there from Debian's. A later run with the
# same toolchain file, googletest sources and Boost reuses the prefix as it is.
set -euo pipefail
PPC_TOOLCHAIN=${1:?usage: ppc-deps.sh TOOLCHAIN_FILE DIR JOBS}
DEPS=${2:?usage: ppc-deps.sh TOOLCHAIN_FILE DIR JOBS}
JOBS=${3:?usage: ppc-deps.sh TOOLCHAIN_FILE DIR JOBS}

# shellcheck source=cmake/as_root.sh
. "$(dirname "$0")/as_root.sh"

# Whether apt has a deb-src entry for bookworm main, in one-line or deb822 form.
has_source_entry() {
  grep -qsE '^[[:space:]]*deb-src[[:space:]].*[[:space:]]bookworm[[:space:]]+(.*[[:space:]])?main([[:space:]]|$)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list && return 0
  awk 'function stanza_end() { if (types && suites && components) found = 1; types = suites = components = 0 }
    function has(word, i) { for (i = 2; i <= NF; i++) if ($i == word) return 1; return 0 }
    FNR == 1 || /^[ \t]*$/ { stanza_end() }
    tolower($1) == "types:" { types = has("deb-src") }
    tolower($1) == "suites:" { suites = has("bookworm") }
    tolower($1) == "components:" { components = has("main") }
    END { stanza_end(); exit !found }' /etc/apt/sources.list.d/*.sources 2>/dev/null
}

# `apt-get source` needs Debian's source index: adds a deb-src entry for bookworm main beside
# the Debian entry when there is none, and fetches the index when apt does not have it yet.
need_source_index() {
  local sources=/etc/apt/sources.list.d/debian.sources
  if ! has_source_entry; then
    local site
    # shellcheck disable=SC2016 # $(SITE) is apt's format, not the shell's
    site=$(apt-get indextargets --format '$(SITE)' 'Target-Of: deb' 'Release: bookworm' |
      head -n 1)
    echo "== adding a deb-src entry for bookworm main to $sources" >&2
    printf '\nTypes: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
      "${site:-http://deb.debian.org/debian}" /usr/share/keyrings/debian-archive-keyring.gpg |
      as_root tee -a "$sources" >/dev/null
    as_root apt-get update -q >&2
  elif [ -z "$(apt-cache showsrc --only-source libjsoncpp 2>/dev/null)" ]; then
    as_root apt-get update -q >&2
  fi
}

# target_install SOURCE_DIR BUILD_DIR PREFIX [cmake options...]: builds a CMake project for the
# target and installs it into PREFIX.
target_install() {
  local source=$1 dir=$2 prefix=$3
  shift 3
  cmake -S "$source" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PPC_TOOLCHAIN" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target install >/dev/null
}

main() {
  local deps=$DEPS key
  key="toolchain $(sha256sum <"$PPC_TOOLCHAIN" | cut -d' ' -f1)"
  key+=" googletest $(dpkg-query -W -f='${Version}' googletest)"
  key+=" boost $(dpkg-query -W -f='${Version}' libboost1.81-dev)"
  [ "$(cat "$deps/prefix/.built" 2>/dev/null)" = "$key" ] && return 0
  local start=$SECONDS
  rm -rf "$deps"
  mkdir -p "$deps/src"
  need_source_index
  (cd "$deps/src" && apt-get source -q -o APT::Sandbox::User=root libjsoncpp >/dev/null)
  local jsoncpp
  jsoncpp=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'libjsoncpp-*')
  # JsonCpp as Debian configures it: shared only, headers under include/jsoncpp.
  target_install "$jsoncpp" "$deps/build/jsoncpp" "$deps/prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_TESTS=OFF \
    -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF \
    -DCMAKE_INSTALL_INCLUDEDIR=include/jsoncpp
  # GoogleTest unoptimised: it builds in a third of the time, and no figure depends on it.
  target_install /usr/src/googletest "$deps/build/googletest" "$deps/prefix"
  ln -s /usr/include/boost "$deps/prefix/include/boost"
  echo "$key" >"$deps/prefix/.built"
  echo "== built the target's JsonCpp and GoogleTest in $((SECONDS - start)) s" >&2
}

main
