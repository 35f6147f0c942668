# The installed layout, and the same folders relative to the executable for the run-time lookup
# (platform/install_paths.h). Debian's multiarch folder keeps the private libraries per architecture.
include(GNUInstallDirs)
set(KV_INSTALL_BINDIR bin)
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(KV_INSTALL_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/ohmstaffel)
else()
    set(KV_INSTALL_PRIVATE_LIBDIR lib/ohmstaffel)
endif()
set(KV_INSTALL_DATADIR share/ohmstaffel)

cmake_path(RELATIVE_PATH KV_INSTALL_PRIVATE_LIBDIR BASE_DIRECTORY ${KV_INSTALL_BINDIR} OUTPUT_VARIABLE kv_rel_libdir)
cmake_path(RELATIVE_PATH KV_INSTALL_DATADIR BASE_DIRECTORY ${KV_INSTALL_BINDIR} OUTPUT_VARIABLE kv_rel_datadir)

add_library(kv_install_paths INTERFACE)
target_compile_definitions(kv_install_paths INTERFACE KV_BUNDLED_LIB_DIR="${kv_rel_libdir}"
                                                      KV_BUNDLED_DATA_DIR="${kv_rel_datadir}")
