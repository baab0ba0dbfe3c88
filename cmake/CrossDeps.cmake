# Headers of the outside libraries for the device build (cmake/toolchain-cortex-m33.cmake), as one
# INTERFACE target each: cross_cjson (<cjson/cJSON.h>), cross_zlib (<zlib.h>) and cross_stb (<stb_ds.h>);
# the top-level CMakeLists.txt names the first two as the host's packages name them (cjson, ZLIB::ZLIB).
#
# The toolchain finds nothing among the host's files, and the host's include folder as a whole must stay
# out of a newlib build (glibc's headers would shadow newlib's). These headers come from the host's
# Debian packages (libcjson-dev, zlib1g-dev, libstb-dev) all the same: each one is self-contained plain C,
# so it is copied at configure time into a folder of the build tree that holds that library's headers and
# nothing else. A header changed by a package upgrade is copied again on the next configure.
#
# zlib: the host's zconf.h is not tied to the host's processor. What configure decided in it is only that
# <unistd.h> and <stdarg.h> exist, and newlib has both; z_off_t becomes newlib's 32-bit off_t. No zconf.h
# of its own is needed.
#
# No definitions are needed for any of the three. cJSON and zlib are headers only here: an image that
# links them needs the libraries built for the device (Debian packages none for arm-none-eabi).
# stb_ds.h needs STB_DS_IMPLEMENTATION in exactly one source that includes it.

set(CROSS_DEPS_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the host's packages keep cJSON, zlib and stb")

# cross_deps_stage(<target> <header relative to CROSS_DEPS_HOST_INCLUDE_DIR> <name inside the stage>...)
function(cross_deps_stage target)
  set(stage ${CMAKE_BINARY_DIR}/cross_deps/${target}/include)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs from to)
    set(source ${CROSS_DEPS_HOST_INCLUDE_DIR}/${from})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${target}: ${source} is missing (scripts/setup installs the host packages)")
    endif()
    configure_file(${source} ${stage}/${to} COPYONLY)
  endwhile()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${stage})
  # Not the project's own code: the layering check lets firmware libraries link it.
  set_target_properties(${target} PROPERTIES UPDATER_OUTSIDE_LIBRARY TRUE)
endfunction()

cross_deps_stage(cross_cjson cjson/cJSON.h cjson/cJSON.h)
cross_deps_stage(cross_zlib zlib.h zlib.h zconf.h zconf.h)
cross_deps_stage(cross_stb stb/stb_ds.h stb_ds.h)
