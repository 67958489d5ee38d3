# isoline_include_root(<target> <root> <base> <entries>...): makes `root`, a folder of the build
# that holds a symbolic link to each of `entries` (folders or headers in the folder `base`) and
# nothing else, the target's public include folder. An entry may be one header of a folder
# ("read/records.h"): the root then holds that folder with that header alone. A target then reaches, as "<entry>/<name>.h"
# or "<entry>", the headers of what it links and no others, so that an include which runs up the
# layers does not compile. Where symbolic links cannot be made, `base` itself is the include
# folder, and the layers go unchecked on that machine.
function(isoline_include_root target root base)
  set(folder ${PROJECT_BINARY_DIR}/include_roots/${root})
  file(MAKE_DIRECTORY ${folder})
  set(include_folder ${folder})
  foreach(entry IN LISTS ARGN)
    if(NOT EXISTS ${folder}/${entry})
      # A header of a folder ("read/records.h") goes into that folder of the root.
      get_filename_component(entry_folder ${folder}/${entry} DIRECTORY)
      file(MAKE_DIRECTORY ${entry_folder})
      file(CREATE_LINK ${base}/${entry} ${folder}/${entry} SYMBOLIC
           RESULT linked)
      if(NOT linked EQUAL 0)
        set(include_folder ${base})
      endif()
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${include_folder})
  else()
    target_include_directories(${target} PUBLIC ${include_folder})
  endif()
endfunction()
