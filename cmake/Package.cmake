# Install: the programs (each installs itself), the man page of every program that is built, the
# README, the licence, and the copyright file and changelog that a Debian package holds. The core
# library and its headers stay inside the build. `cpack -G DEB` then packs what is installed.
#
# Man pages and the changelog are compressed as Debian has them (gzip -9n: the same bytes on
# every build) where gzip is found, and installed as they are otherwise.
set(CPACK_PACKAGE_NAME isoline-gridmaker)
set(ISOLINE_PACKAGE_MAINTAINER "isoline_gridmaker authors <isoline-gridmaker@example.org>"
    CACHE STRING "The package's maintainer, as \"Name <e-mail>\"")
set(ISOLINE_DEBIAN_RELEASE 1 CACHE STRING "The Debian revision of the package")
# The documentation goes under the package's name, as Debian has it.
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})

find_program(ISOLINE_GZIP gzip)
set(debian_dir ${PROJECT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${debian_dir})

# The copyright file in Debian's machine-readable format: the licence is MIT, "Expat" there.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE licence_lines)
set(ISOLINE_LICENSE_TEXT "")
set(ISOLINE_COPYRIGHT "")
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$" AND ISOLINE_COPYRIGHT STREQUAL "")
    set(ISOLINE_COPYRIGHT "${CMAKE_MATCH_1}")
  endif()
  if(line STREQUAL "")
    string(APPEND ISOLINE_LICENSE_TEXT " .\n")
  else()
    string(APPEND ISOLINE_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" ISOLINE_LICENSE_TEXT "${ISOLINE_LICENSE_TEXT}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/copyright.in ${debian_dir}/copyright @ONLY)

# The changelog's date: SOURCE_DATE_EPOCH when it is set, so that a build can be repeated.
string(TIMESTAMP ISOLINE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog.Debian.in
               ${debian_dir}/changelog.Debian @ONLY)

# gzip -9n of SOURCE into ${debian_dir}/NAME.gz, made with the build; the list COMPRESSED gets
# the result.
set(compressed "")
function(isoline_compress source name)
  set(target ${debian_dir}/${name}.gz)
  add_custom_command(OUTPUT ${target}
                     COMMAND ${ISOLINE_GZIP} -9nc ${source} > ${target}
                     DEPENDS ${source} VERBATIM)
  set(compressed ${compressed} ${target} PARENT_SCOPE)
endfunction()

file(GLOB man_pages CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/*.1)
foreach(page IN LISTS man_pages)
  get_filename_component(program ${page} NAME_WE)
  if(TARGET ${program})
    if(ISOLINE_GZIP)
      isoline_compress(${page} ${program}.1)
      install(FILES ${debian_dir}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endif()
endforeach()
install(FILES README.md LICENSE ${debian_dir}/copyright DESTINATION ${doc_dir})
if(ISOLINE_GZIP)
  isoline_compress(${debian_dir}/changelog.Debian changelog.Debian)
  install(FILES ${debian_dir}/changelog.Debian.gz DESTINATION ${doc_dir})
else()
  install(FILES ${debian_dir}/changelog.Debian DESTINATION ${doc_dir})
endif()
add_custom_target(isoline_compressed_docs ALL DEPENDS ${compressed})

set(CPACK_PACKAGE_VENDOR "the isoline_gridmaker authors")
set(CPACK_PACKAGE_CONTACT "${ISOLINE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ISOLINE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ISOLINE_DEBIAN_RELEASE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "contour lines (.cvl) to a classified raster of altitude levels")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET _isoline)
  # The Python module is an extension built for one version of Python (cpython-3.11: a Python
  # 3.11, and no other, loads it), as Debian's ${python3:Depends} says it, and it imports numpy,
  # so `import isoline` needs both.
  get_property(python_version GLOBAL PROPERTY ISOLINE_PYTHON_VERSION)
  string(REPLACE "." ";" python_parts "${python_version}")
  list(GET python_parts 0 python_major)
  list(GET python_parts 1 python_minor)
  math(EXPR python_next "${python_minor} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${python_major}.${python_minor}~), python3 (<< ${python_major}.${python_next}), python3-numpy")
endif()
set(CPACK_PACKAGE_DESCRIPTION "isoline_gridmaker converts a contour file of coded text records
into a classified 8-bit raster, a descriptor and a slice table, through a short
console dialogue whose answers may come from a script.")
include(CPack)
