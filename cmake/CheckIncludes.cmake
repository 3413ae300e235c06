cmake_minimum_required(VERSION 3.25)
# Fails the build when a source includes from a layer it may not use. Run with
#   cmake -DSOURCE_ROOT=<repo> -DSTAMP=<file> -P CheckIncludes.cmake
# Each folder below names the folders (and outside libraries) its files may include; a quoted
# include of a file beside the includer belongs to that file's folder. HACKING.md's table says
# the same in words.
set(allowed_src/link          "link")
set(allowed_src/upgradecore   "link;upgradecore")
set(allowed_src/platform      "link;platform;Qt;hidapi;SimpleIni")
set(allowed_src/upgrade       "link;platform;upgradecore;upgrade;Qt")
set(allowed_src/app           "link;platform;upgradecore;upgrade;app;sim;Qt")
set(allowed_sim               "link;platform;sim;Qt")

set(folders src/link src/upgradecore src/platform src/upgrade src/app sim)
set(project_folders link upgradecore platform upgrade app sim)

# The compiler reads a directive however it is indented, before and after the '#'.
set(include_directive "^[ \t]*#[ \t]*include")

# The layer a file of the tree belongs to; a file outside every layer is named by its path.
function(layer_of path out)
  file(RELATIVE_PATH rel "${SOURCE_ROOT}" "${path}")
  set(${out} "${rel}" PARENT_SCOPE)
  foreach(folder IN LISTS folders)
    if(rel MATCHES "^${folder}/")
      get_filename_component(layer "${folder}" NAME)
      set(${out} "${layer}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# What a name found on the include path is: a project folder, an outside library, or the
# C++/system headers. Every library has src/ on its include path and some the repo's root too,
# so <app/Main.h>, <sim/SimFixture.h> and <src/app/Main.h> all reach a project folder.
function(search_path_origin name out)
  if(name MATCHES "^src/([^/]+)/" AND CMAKE_MATCH_1 IN_LIST project_folders)
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(name MATCHES "^([^/]+)/" AND CMAKE_MATCH_1 IN_LIST project_folders)
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(name MATCHES "^Q[A-Za-z]*$" OR name MATCHES "^Qt[A-Za-z]*/" OR name MATCHES "^q[a-z0-9_]*\\.h$")
    set(${out} "Qt" PARENT_SCOPE)
  elseif(name MATCHES "^hidapi")
    set(${out} "hidapi" PARENT_SCOPE)
  elseif(name STREQUAL "SimpleIni.h")
    set(${out} "SimpleIni" PARENT_SCOPE)
  else()
    set(${out} "system" PARENT_SCOPE)
  endif()
endfunction()

# Where an include line reaches. A quoted name is looked for beside the includer first, as the
# compiler does, and on the include path otherwise, so "QString" is Qt just as <QString> is.
function(include_origin line file out)
  set(${out} "" PARENT_SCOPE)
  if(line MATCHES "${include_directive}[ \t]*\"([^\"]+)\"")
    set(name "${CMAKE_MATCH_1}")
    get_filename_component(dir "${file}" DIRECTORY)
    if(EXISTS "${dir}/${name}" AND NOT IS_DIRECTORY "${dir}/${name}")
      cmake_path(SET beside NORMALIZE "${dir}/${name}")
      layer_of("${beside}" origin)
    else()
      search_path_origin("${name}" origin)
    endif()
    set(${out} "${origin}" PARENT_SCOPE)
  elseif(line MATCHES "${include_directive}[ \t]*<([^>]+)>")
    search_path_origin("${CMAKE_MATCH_1}" origin)
    set(${out} "${origin}" PARENT_SCOPE)
  endif()
endfunction()

set(errors "")
foreach(folder IN LISTS folders)
  # Subfolders belong to their layer and are checked with it.
  file(GLOB_RECURSE files "${SOURCE_ROOT}/${folder}/*.h" "${SOURCE_ROOT}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "${include_directive}")
    foreach(line IN LISTS lines)
      include_origin("${line}" "${file}" origin)
      if(origin STREQUAL "" OR origin STREQUAL "system")
        continue()
      endif()
      if(NOT origin IN_LIST allowed_${folder})
        file(RELATIVE_PATH rel "${SOURCE_ROOT}" "${file}")
        string(STRIP "${line}" shown)
        string(APPEND errors "  ${rel}: ${shown} (${folder} may include: ${allowed_${folder}})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

# A source under src/ outside every folder above would be checked by nothing.
file(GLOB_RECURSE sources RELATIVE "${SOURCE_ROOT}" "${SOURCE_ROOT}/src/*.h" "${SOURCE_ROOT}/src/*.cpp")
foreach(rel IN LISTS sources)
  layer_of("${SOURCE_ROOT}/${rel}" layer)
  if(NOT layer IN_LIST project_folders)
    string(APPEND errors "  ${rel}: in no layer (a new folder needs its row here and in HACKING.md)\n")
  endif()
endforeach()

if(errors)
  message(FATAL_ERROR "Includes across the layers that are not allowed:\n${errors}")
endif()
file(WRITE "${STAMP}" "")
