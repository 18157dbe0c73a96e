# Installation into the GNUInstallDirs places, and the Debian package:
#
#   cmake --install build --prefix P     P/bin, P/lib, P/include, P/share
#   cd build && cpack -G DEB             wctav32_<version>_<arch>.deb (/usr)
#
# Both platforms: the public header, the library, TAVcFW32, the example
# client and the CMake package (find_package(WcTAV32 1.4 CONFIG) gives
# WcTAV32::WcTAV32). Linux also: tavsim, the pkg-config file wctav32.pc, the
# man pages and a udev rule for USB serial adapters.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAV_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/WcTAV32)
target_include_directories(WcTAV32 INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# WcTAV32.dll goes beside TAVcFW32.exe (RUNTIME), which loads it from its own
# folder; its import library and libWcTAV32.so* go to the library folder.
install(TARGETS WcTAV32 EXPORT WcTAV32Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/WcTAV32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(TAV_PROGRAMS TAVcFW32)
if(TARGET tav_example_survey)
  list(APPEND TAV_PROGRAMS tav_example_survey)
endif()
if(TARGET tavsim)
  list(APPEND TAV_PROGRAMS tavsim)
endif()
if(TARGET tavsurvey)
  list(APPEND TAV_PROGRAMS tavsurvey)
endif()
install(TARGETS ${TAV_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT WcTAV32Targets NAMESPACE WcTAV32:: DESTINATION ${TAV_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/WcTAV32ConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/WcTAV32Config.cmake ${CMAKE_BINARY_DIR}/WcTAV32ConfigVersion.cmake
  DESTINATION ${TAV_CMAKE_PACKAGE_DIR})

if(WIN32)
  return()
endif()

# Installed programs find the installed library wherever the tree is put:
# a RUNPATH relative to their own folder. TAVcFW32 searches it after its own
# folder when it loads libWcTAV32.so.1; the example links the library and
# looks in its own folder first too, which is where it finds the library in
# the build tree. The build-tree copies get the same RUNPATH: CMake's
# placeholder for one to be replaced at install time ends in empty entries,
# which the loader reads as the current folder.
file(RELATIVE_PATH TAV_LIB_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(TAVcFW32 PROPERTIES INSTALL_RPATH "$ORIGIN/${TAV_LIB_FROM_BIN}" BUILD_WITH_INSTALL_RPATH ON)
foreach(client tav_example_survey tavsurvey)
  if(TARGET ${client})
    set_target_properties(${client} PROPERTIES
      INSTALL_RPATH "$ORIGIN:$ORIGIN/${TAV_LIB_FROM_BIN}" BUILD_WITH_INSTALL_RPATH ON)
  endif()
endforeach()

# The Python package wctav32: the extension and the package's files in the
# prefix's site folder; the extension finds the library relative to itself.
if(TARGET wctav32_module)
  file(RELATIVE_PATH TAV_LIB_FROM_PYTHON ${CMAKE_INSTALL_PREFIX}/${TAV_PYTHON_SITE}/wctav32 ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(wctav32_module PROPERTIES INSTALL_RPATH "$ORIGIN/${TAV_LIB_FROM_PYTHON}")
  install(TARGETS wctav32_module LIBRARY DESTINATION ${TAV_PYTHON_SITE}/wctav32)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/wctav32/ DESTINATION ${TAV_PYTHON_SITE}/wctav32
    FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endif()

# pkg-config file, relocatable as the CMake package is: the prefix is taken
# from the file's own folder.
file(RELATIVE_PATH TAV_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TAV_PC_PREFIX "${TAV_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/wctav32.pc.in ${CMAKE_BINARY_DIR}/wctav32.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/wctav32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Man pages, compressed as Debian ships them.
find_program(TAV_GZIP gzip)
set(TAV_MAN_PAGES)
foreach(page TAVcFW32.1 tavsim.1 tavsurvey.1)
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  if(TAV_GZIP)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
      COMMAND ${TAV_GZIP} -9 -n -f -k ${CMAKE_BINARY_DIR}/man/${page}
      DEPENDS ${CMAKE_BINARY_DIR}/man/${page} VERBATIM)
    list(APPEND TAV_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.gz)
  else()
    list(APPEND TAV_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page})
  endif()
endforeach()
add_custom_target(tav_man_pages ALL DEPENDS ${TAV_MAN_PAGES})
install(FILES ${TAV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# udev's folder for rules that packages bring (/usr/lib/udev/rules.d in the
# Debian package).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-tav-serial.rules DESTINATION lib/udev/rules.d)

# Debian package: cpack -G DEB in the build folder. Dependencies come from
# dpkg-shlibdeps; the shlibs file and ldconfig triggers from CPack.
set(TAV_PACKAGE_CONTACT "TAV instrument software <tav-software@localhost>"
  CACHE STRING "Maintainer of the Debian package (name <address>)")
set(CPACK_PACKAGE_NAME wctav32)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAV_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TAV instrument software: library, updater, survey program and emulator")
set(CPACK_PACKAGE_DESCRIPTION "PC-side software of the TAV multi-frequency electromagnetic induction survey
instruments (TAV2, TAV2H, PLOVQ): libWcTAV32.so with its header, CMake package
and pkg-config file; TAVcFW32, the console updater; tavsurvey, the survey
program (live view, logs, plots); tavsim, an instrument emulator on a
pseudo-terminal; an example survey client; a udev rule for common USB serial
adapters.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# PLplot loads its cairo driver (tavsurvey's PNG, SVG and PDF pictures) at run
# time, where dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "plplot-driver-cairo")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The Python package's interpreter and numpy are not found by
# dpkg-shlibdeps: the extension is built for this Python version only.
if(TARGET wctav32_module)
  math(EXPR TAV_PYTHON_NEXT "${Python3_VERSION_MINOR} + 1")
  set(TAV_DEPENDS_SEP "")
  if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    set(TAV_DEPENDS_SEP ", ")
  endif()
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
    "${TAV_DEPENDS_SEP}python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${TAV_PYTHON_NEXT}), python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-pandas, python3-matplotlib")
endif()
include(CPack)
