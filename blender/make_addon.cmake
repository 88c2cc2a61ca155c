# Stages the add-on folder and zips it; run by the build (blender/CMakeLists.txt) as
#   cmake -D STAGE=... -D ZIP=... -D ADDON_DIR=... -D PACKAGE_DIR=... -D EXTENSION=...
#         -D MODULE=... -D RESOURCES=... [-D STRIP=strip] -P make_addon.cmake
#
# STAGE (a folder named zeb_camera) is made afresh from the add-on's Python files, with
# lib/zebcamera/ holding the package's Python files, its extension, the module and the module's
# resources: real files, no links, so that the zip and an installed copy stand on their own. The
# two shared libraries lose their debugging information (STRIP --strip-debug, when a strip tool
# was found): it is most of the extension's size and no user of the add-on reads it. The zip is
# written beside as ZIP.tmp and renamed, so that a failed build leaves no half zip behind.
foreach(name STAGE ZIP ADDON_DIR PACKAGE_DIR EXTENSION MODULE RESOURCES)
  if(NOT DEFINED ${name} OR "${${name}}" STREQUAL "")
    message(FATAL_ERROR "make_addon.cmake: -D ${name}=... is missing")
  endif()
endforeach()
get_filename_component(stage_name "${STAGE}" NAME)
if(NOT stage_name STREQUAL "zeb_camera")
  message(FATAL_ERROR "make_addon.cmake: STAGE must be a folder named zeb_camera: ${STAGE}")
endif()
get_filename_component(stage_parent "${STAGE}" DIRECTORY)

file(REMOVE_RECURSE "${STAGE}")
set(lib "${STAGE}/lib/zebcamera")
file(MAKE_DIRECTORY "${lib}")
file(GLOB addon_files "${ADDON_DIR}/*.py")
file(COPY ${addon_files} DESTINATION "${STAGE}")
file(GLOB package_files "${PACKAGE_DIR}/*.py")
file(COPY ${package_files} DESTINATION "${lib}")
file(COPY "${RESOURCES}/" DESTINATION "${lib}/resources" FOLLOW_SYMLINK_CHAIN)
foreach(library IN ITEMS "${EXTENSION}" "${MODULE}")
  file(COPY "${library}" DESTINATION "${lib}" FOLLOW_SYMLINK_CHAIN)
  if(STRIP)
    get_filename_component(library_name "${library}" NAME)
    execute_process(COMMAND "${STRIP}" --strip-debug "${lib}/${library_name}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR
              "make_addon.cmake: ${STRIP} --strip-debug ${lib}/${library_name}: ${status}")
    endif()
  endif()
endforeach()

file(REMOVE "${ZIP}.tmp")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}.tmp" --format=zip zeb_camera
                WORKING_DIRECTORY "${stage_parent}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${ZIP}.tmp")
  message(FATAL_ERROR "make_addon.cmake: zipping ${STAGE} into ${ZIP} failed: ${status}")
endif()
file(RENAME "${ZIP}.tmp" "${ZIP}")
