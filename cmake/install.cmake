# What `cmake --install` puts on a Linux system, and the `uninstall` target that takes it
# away again.
include(GNUInstallDirs)

# The manual pages say @PROJECT_VERSION@ and @FENDIX_RELEASE_DATE@ on their .TH line, which
# the build fills in from debian/changelog, and @FENDIX_DOCDIR@ where the installed
# documentation is. They and the changelog are compressed as Debian wants
# them, with no name or time in the gzip header, so that the same sources always give the
# same bytes.
find_program(GZIP gzip REQUIRED)
set(FENDIX_DOCDIR ${CMAKE_INSTALL_FULL_DOCDIR})
set(installed_docs ${CMAKE_BINARY_DIR}/installed-docs)
set(compressed_docs "")
function(compress_in_build source)
  add_custom_command(OUTPUT ${source}.gz
    COMMAND ${GZIP} -9n --keep --force ${source}
    DEPENDS ${source}
    COMMENT "Compressing ${source}")
  list(APPEND compressed_docs ${source}.gz)
  set(compressed_docs ${compressed_docs} PARENT_SCOPE)
endfunction()
foreach(page fendix.1 de/fendix.1)
  # configure_file would blank any other @NAME@, such as two cells of a tbl table that
  # uses @ between its columns; \& after the word keeps them.
  file(READ man/${page} text)
  string(REGEX MATCHALL "@[A-Za-z0-9_/.+-]+@" names "${text}")
  list(REMOVE_ITEM names @PROJECT_VERSION@ @FENDIX_RELEASE_DATE@ @FENDIX_DOCDIR@)
  if(names)
    message(FATAL_ERROR "man/${page} has ${names}, which the build would blank")
  endif()
  # A version or a date written out would fall behind the changelog's at the next release.
  file(STRINGS man/${page} title_line REGEX "^\\.TH ")
  if(NOT title_line MATCHES "^\\.TH FENDIX 1 @FENDIX_RELEASE_DATE@ \"fendix @PROJECT_VERSION@\" ")
    message(FATAL_ERROR "man/${page}: its .TH line must begin with "
      ".TH FENDIX 1 @FENDIX_RELEASE_DATE@ \"fendix @PROJECT_VERSION@\", which the build fills "
      "in from debian/changelog; it is: ${title_line}")
  endif()
  configure_file(man/${page} ${installed_docs}/${page} @ONLY)
  compress_in_build(${installed_docs}/${page})
endforeach()
# The Debian package's changelog and copyright file, which debhelper installs there.
option(FENDIX_INSTALL_COPYRIGHT_AND_CHANGELOG
  "Install debian/copyright and debian/changelog beside the README" ON)
if(FENDIX_INSTALL_COPYRIGHT_AND_CHANGELOG)
  configure_file(debian/changelog ${installed_docs}/changelog COPYONLY)
  compress_in_build(${installed_docs}/changelog)
endif()
add_custom_target(compressed_docs ALL DEPENDS ${compressed_docs})

# Notes the directories that the install is about to make; see cmake/installed.cmake.
install(CODE "set(fendix_build \"${CMAKE_BINARY_DIR}\")
set(fendix_destinations \"${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_MANDIR}/man1;${CMAKE_INSTALL_MANDIR}/de/man1;${CMAKE_INSTALL_DOCDIR}/examples/7bit;${CMAKE_INSTALL_DOCDIR}/examples/cp437\")
set(fendix_step begin)")
install(SCRIPT cmake/installed.cmake)

install(TARGETS fendix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${installed_docs}/fendix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${installed_docs}/de/fendix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/de/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(FENDIX_INSTALL_COPYRIGHT_AND_CHANGELOG)
  install(FILES debian/copyright ${installed_docs}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

install(CODE "set(fendix_step end)")
install(SCRIPT cmake/installed.cmake)

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DRECORD=${CMAKE_BINARY_DIR}/installed.txt
    -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing what the last install from ${CMAKE_BINARY_DIR} put in place"
  VERBATIM)
