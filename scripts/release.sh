# Sourced by the scripts that build the program as it ships: one configure for the package, the
# test command's normal tree, the benchmarks and run.sh. Release with link-time optimisation (the
# project's CMake turns it on) and Debian's hardening flags, as dpkg-buildflags gives them.
# kv_configure_release DIR [CMAKE ARGS...]
kv_configure_release() {
    local dir=$1
    shift
    DEB_BUILD_MAINT_OPTIONS=hardening=+all \
        CFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS)" \
        CXXFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)" \
        LDFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)" \
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_UI=ON \
        -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" >/dev/null
}
