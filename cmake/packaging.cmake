# What `cmake --install` and the Debian package made by `cpack -G DEB` hold:
# the four programs, their manual pages, and under share/doc/kelmora/ the
# guide to the template language, the copyright file and the changelog.

# The copyright file carries LICENSE word for word, in the machine-readable
# form Debian reads: every line of a licence's text indented by one space, an
# empty line written as " .".
set(kelmora_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelmora)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX REPLACE "\n$" "" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
string(REGEX REPLACE "\n \n" "\n .\n" license_text "${license_text}")
string(REGEX REPLACE "\n \n" "\n .\n" license_text "${license_text}")
set(KELMORA_LICENSE_TEXT "${license_text}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)

# A package without a Debian revision is native, and its changelog is
# changelog.gz, compressed without a name or a time so that builds match.
set(kelmora_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${kelmora_changelog}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${kelmora_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_target(kelmora_changelog ALL DEPENDS ${kelmora_changelog})

install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${kelmora_changelog}
              ${PROJECT_SOURCE_DIR}/docs/template-language.md
        DESTINATION ${kelmora_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VENDOR Kelmora)
set(CPACK_PACKAGE_CONTACT "Kelmora maintainers <maintainers@kelmora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "static pages from templates, and a JavaScript minifier and bundler")
# CPack puts the summary first and indents these lines under it.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "compose-dir and compose-page turn Kelmora page templates into static pages;\n"
  "minify-js removes comments and needless white space from JavaScript, and\n"
  "bundle-js concatenates the scripts of a directory into one bundle.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped as dh_strip does it: the debug information goes, and so do the
# compiler's .comment and .note sections, which a package has no use for.
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/strip-package.cmake)
include(CPack)
