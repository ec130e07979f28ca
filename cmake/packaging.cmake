# The Debian package made by `cpack -G DEB` in the build folder: the four
# programs and their manual pages, under /usr.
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
set(CPACK_STRIP_FILES ON)
include(CPack)
