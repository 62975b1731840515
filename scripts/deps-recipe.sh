# The cross-build recipe of the compiled dependencies, sourced by
# bootstrap.sh inside its work folder with $prefix, $toolchain and step/log.
# Changing this file (or the toolchain file) changes the cache key.

mingw=/usr/x86_64-w64-mingw32
zlib_lib="$mingw/lib/libz.a"
jobs=$(nproc)

common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DKESTRUNE_DEPS_PREFIX="$prefix"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DBUILD_SHARED_LIBS=OFF
  -DZLIB_LIBRARY="$zlib_lib"
  -DZLIB_INCLUDE_DIR="$mingw/include"
)

fetch() {
  local name=$1
  log "fetching source of $name"
  step "apt-get source $name" apt-get source --download-only "$name"
  local dsc
  dsc=$(ls "${name}"_*.dsc | head -n 1)
  step "unpack $name" dpkg-source -x "$dsc" "src-$name"
}

build() {
  local name=$1 srcdir=$2
  shift 2
  log "building $name"
  step "configure $name" cmake -S "$srcdir" -B "build-$name" "${common[@]}" "$@"
  step "build $name" cmake --build "build-$name" -j "$jobs"
  step "install $name" cmake --install "build-$name"
}

fetch mbedtls
# libssh shares mbedTLS's random generator between sessions on several
# threads: it refuses to start unless mbedTLS locks it.
step "configure mbedtls threading" python3 src-mbedtls/scripts/config.py \
  -f src-mbedtls/include/mbedtls/config.h set MBEDTLS_THREADING_C
step "configure mbedtls pthread" python3 src-mbedtls/scripts/config.py \
  -f src-mbedtls/include/mbedtls/config.h set MBEDTLS_THREADING_PTHREAD
build mbedtls src-mbedtls -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF -DGEN_FILES=OFF \
  -DMBEDTLS_FATAL_WARNINGS=OFF -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DUSE_STATIC_MBEDTLS_LIBRARY=ON

# SFTP for publishing: OpenSSH-format and ed25519 keys with the mbedTLS backend.
fetch libssh
build libssh src-libssh -DWITH_MBEDTLS=ON -DWITH_GSSAPI=OFF -DWITH_SERVER=OFF \
  -DWITH_EXAMPLES=OFF -DWITH_PCAP=OFF -DWITH_NACL=OFF -DWITH_SYMBOL_VERSIONING=OFF \
  -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF -DWITH_ZLIB=ON -DMBEDTLS_ROOT_DIR="$prefix"

fetch libssh2
build libssh2 src-libssh2 -DCRYPTO_BACKEND=mbedTLS -DENABLE_ZLIB_COMPRESSION=ON \
  -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
  -DMBEDTLS_INCLUDE_DIR="$prefix/include" \
  -DMBEDTLS_LIBRARY="$prefix/lib/libmbedtls.a" \
  -DMBEDX509_LIBRARY="$prefix/lib/libmbedx509.a" \
  -DMBEDCRYPTO_LIBRARY="$prefix/lib/libmbedcrypto.a"

fetch curl
build curl src-curl -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON \
  -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=ON -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DUSE_NGHTTP2=OFF -DCURL_ZSTD=OFF \
  -DCURL_BROTLI=OFF -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DLIBSSH2_INCLUDE_DIR="$prefix/include" \
  "-DLIBSSH2_LIBRARY=$prefix/lib/libssh2.a;$prefix/lib/libmbedcrypto.a;$zlib_lib;$mingw/lib/libbcrypt.a"

fetch libzip
build libzip src-libzip -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_WINDOWS_CRYPTO=ON \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

fetch libwebp
build libwebp src-libwebp -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
  -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF \
  -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
  -DWEBP_BUILD_EXTRAS=OFF

# Release signatures (Ed25519 over BLAKE2b, minisign's format). Debian's
# source has no generated configure: autoreconf makes it, then libsodium's
# own configure cross-builds cleanly for mingw.
fetch libsodium
log "building libsodium"
(
  cd src-libsodium
  step "autoreconf libsodium" autoreconf -fi
  step "configure libsodium" ./configure --host=x86_64-w64-mingw32 --prefix="$prefix" \
    --disable-shared --enable-static --disable-pie --with-pic=no \
    CC=x86_64-w64-mingw32-gcc-posix
  step "build libsodium" make -j "$jobs"
  step "install libsodium" make install
)

# Chunk store compression for delta updates.
fetch libzstd
build libzstd src-libzstd/build/cmake -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF \
  -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
  -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF

build googletest /usr/src/googletest -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON

