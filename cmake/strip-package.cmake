# Run by CPack on the files it has installed for the package, before it packs
# them: removes from each program the sections that Debian's own stripping
# removes (the preview's module too). CPACK_TEMPORARY_INSTALL_DIRECTORY is that staging folder.
find_program(objcopy NAMES objcopy REQUIRED)
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/libexec/kelmora/*")
foreach(program IN LISTS programs)
  execute_process(
    COMMAND ${objcopy} --strip-unneeded --remove-section=.comment --remove-section=.note ${program}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy could not strip ${program}")
  endif()
endforeach()
