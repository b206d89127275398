# brimwell_install_module(TARGET DIR): installs a library that is loaded by
# its path (a LADSPA plug-in, the renderer's player library) as lib/DIR/<file>,
# where its hosts look. On a multiarch system (Debian) the file itself goes
# into lib/<multiarch>/DIR, where that system keeps such libraries and Debian's
# sox looks for LADSPA plug-ins, and lib/DIR/<file> is a relative link to it.
# Neither folder is in the linker's search path.
function(brimwell_install_module target dir)
  if(NOT CMAKE_LIBRARY_ARCHITECTURE)
    install(TARGETS ${target} LIBRARY DESTINATION lib/${dir})
    return()
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION lib/${CMAKE_LIBRARY_ARCHITECTURE}/${dir})
  install(CODE "
    set(link \"\${CMAKE_INSTALL_PREFIX}/lib/${dir}/$<TARGET_FILE_NAME:${target}>\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${link}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/${dir}\")
    file(CREATE_LINK \"../${CMAKE_LIBRARY_ARCHITECTURE}/${dir}/$<TARGET_FILE_NAME:${target}>\" \"\$ENV{DESTDIR}\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")")
endfunction()
