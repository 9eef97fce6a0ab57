# Run by the install, before the files go in and after: keeps, in the build directory,
# the list of what an install onto this system put there (the files, and the directories
# that were not there before), for the uninstall target. An install into a staging
# directory (DESTDIR, CPack) keeps nothing.
#
# CMake's own list, install_manifest.txt, is written after this, into the file that is
# there. One left by root would stop its owner's next install or package, which must
# write it again, so it goes first; and root's install gives the new one to the owner of
# the build directory before CMake fills it, so that the whole build tree stays theirs.
if(fendix_step STREQUAL begin)
  file(REMOVE ${fendix_build}/install_manifest.txt)
  file(WRITE ${fendix_build}/install_manifest.txt "")
  execute_process(COMMAND chown --reference=${fendix_build} ${fendix_build}/install_manifest.txt
    ERROR_QUIET)
  set(fendix_made_directories "")
  foreach(destination IN LISTS fendix_destinations)
    set(directory "${CMAKE_INSTALL_PREFIX}/${destination}")
    while(NOT EXISTS "$ENV{DESTDIR}${directory}")
      list(APPEND fendix_made_directories "${directory}")
      get_filename_component(directory "${directory}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES fendix_made_directories)
elseif("$ENV{DESTDIR}" STREQUAL "" AND NOT CMAKE_INSTALL_PREFIX MATCHES "/_CPack_Packages/")
  # Deepest first, so that each directory is empty by the time it is removed.
  list(SORT fendix_made_directories ORDER DESCENDING)
  set(record ${fendix_build}/installed.txt)
  list(JOIN CMAKE_INSTALL_MANIFEST_FILES "\n" files)
  list(JOIN fendix_made_directories "\n" directories)
  file(WRITE ${record} "${files}\n${directories}\n")
  # Root's install leaves the list to the owner of the build directory.
  execute_process(COMMAND chown --reference=${fendix_build} ${record} ERROR_QUIET)
endif()
