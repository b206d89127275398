# The Debian package (`cpack -G DEB` in a native build; scripts/package.sh):
# what Debian's policy asks of it beyond the program files. Included from the
# top-level CMakeLists.txt after the tools and plug-ins, whose install rules
# it completes.
set(BRIMWELL_MAINTAINER "The Brimwell developers <brimwell@brimwell.invalid>")
set(BRIMWELL_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
set(BRIMWELL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/brimwell)

# copyright: the machine-readable form, with the licence text taken from LICENSE.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" licence_start)
string(SUBSTRING "${licence}" ${licence_start} -1 licence)
string(STRIP "${licence}" licence)
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " licence "${licence}")
file(WRITE ${BRIMWELL_DEBIAN_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: brimwell
Upstream-Contact: ${BRIMWELL_MAINTAINER}
Source: https://brimwell.invalid

Files: *
Copyright: 2026 The Brimwell developers
License: MIT

License: MIT
 ${licence}
")

# changelog.gz: CHANGELOG.md in the Debian changelog format, compressed
# without a name or a time stamp so that the bytes depend on the text alone.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${BRIMWELL_DEBIAN_DIR}/changelog.gz
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/changelog.py ${CMAKE_SOURCE_DIR}/CHANGELOG.md
    brimwell "${BRIMWELL_MAINTAINER}" ${BRIMWELL_DEBIAN_DIR}/changelog
  COMMAND gzip -9nf ${BRIMWELL_DEBIAN_DIR}/changelog
  DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/changelog.py
  COMMENT "Writing the Debian changelog from CHANGELOG.md" VERBATIM)

# The manual pages, every docs/man/*.1, gzipped the same way.
file(GLOB man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
set(man_pages_gz)
foreach(page ${man_pages})
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${BRIMWELL_DEBIAN_DIR}/man/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${page} ${BRIMWELL_DEBIAN_DIR}/man/${name}
    COMMAND gzip -9nf ${BRIMWELL_DEBIAN_DIR}/man/${name}
    DEPENDS ${page} VERBATIM)
  list(APPEND man_pages_gz ${BRIMWELL_DEBIAN_DIR}/man/${name}.gz)
endforeach()
add_custom_target(brimwell_debian_docs ALL DEPENDS ${BRIMWELL_DEBIAN_DIR}/changelog.gz ${man_pages_gz})

install(FILES README.md CHANGELOG.md ${BRIMWELL_DEBIAN_DIR}/copyright ${BRIMWELL_DEBIAN_DIR}/changelog.gz
  DESTINATION ${BRIMWELL_DOC_DIR})
install(DIRECTORY docs/ DESTINATION ${BRIMWELL_DOC_DIR}/docs FILES_MATCHING PATTERN "*.png" PATTERN man EXCLUDE)
install(FILES ${man_pages_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# A stripping install (`cmake --install --strip`, and CPack's) also drops the
# .comment and .note sections from every program and library installed above,
# as Debian's own packages have them; shared objects lose their unneeded
# symbols too. Runs last: the install of every folder has happened by then.
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(installed ${CMAKE_INSTALL_MANIFEST_FILES})
      set(installed "$ENV{DESTDIR}${installed}")
      if(NOT IS_SYMLINK "${installed}" AND EXISTS "${installed}")
        file(READ "${installed}" magic LIMIT 4 HEX)
        if(magic STREQUAL "7f454c46")
          set(unneeded)
          if(installed MATCHES "\\.so$")
            set(unneeded --strip-unneeded)
          endif()
          execute_process(COMMAND strip --remove-section=.comment --remove-section=.note ${unneeded} "${installed}"
            RESULT_VARIABLE stripped)
          if(NOT stripped EQUAL 0)
            message(FATAL_ERROR "strip failed on ${installed}")
          endif()
        endif()
      endif()
    endforeach()
  endif()
]])

# `cpack -G DEB`: dist/brimwell_<version>_<arch>.deb (scripts/package.sh);
# the architecture is dpkg's, the dependencies are what dpkg-shlibdeps finds
# the installed programs and libraries need. No maintainer scripts: nothing
# goes into the linker's path (see plugins/ and tools/), so there is no
# ldconfig to run.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brimwell)
set(CPACK_PACKAGE_CONTACT "${BRIMWELL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio effects chain: desktop app, LV2 and LADSPA plug-ins")
# The long description wrapped as the control file shows it: CPack puts the
# summary first and indents every line by one space, within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "Brimwell runs audio through a fixed chain of effects on 16-bit samples: a
crossover, the Super BASS and FFT bass equalisers, surround and stereo width,
reverb, field rotation, gain, a hard clipper and a look-ahead limiter.

This package holds brimwell, a desktop app that puts the chain on PipeWire as
a sink with a window and a command line, the LV2 plug-in and the LADSPA
plug-in for Linux hosts (PipeWire's filter-chain, ffmpeg, mpv, sox, jalv and
others), brimwell-render, which runs audio files and whole libraries through
the chain, brimwell-config, which reads and writes settings files, and the
presets as settings files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://brimwell.invalid)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop app is a PipeWire client whose nodes a session manager links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire, wireplumber")
include(CPack)
