# Release packages. `cpack --config build/PRESET/CPackConfig.cmake` (scripts/package runs it for
# every preset) writes dist/orvel-<version>-<platform>.tar.gz for Linux and .zip for Windows,
# holding the module, the README with the documents it links to (docs/*.md) and the licence, and
# on Linux x86-64 the host program orvel (with its orvel info helpers, installed by host/), the
# GStreamer element, the VLC visualisation and the OBS Studio plug-in with their installers.
if(WIN32)
  set(ORVEL_PACKAGE_OS windows)
  set(CPACK_GENERATOR ZIP)
else()
  set(ORVEL_PACKAGE_OS linux)
  set(CPACK_GENERATOR TGZ)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVEL_PACKAGE_ARCH x64)
else()
  set(ORVEL_PACKAGE_ARCH x86)
endif()
set(ORVEL_PACKAGE_PLATFORM ${ORVEL_PACKAGE_OS}-${ORVEL_PACKAGE_ARCH})

install(TARGETS orvel LIBRARY DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
file(GLOB ORVEL_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${ORVEL_DOCS} DESTINATION docs)
if(TARGET orvel-host)
  install(TARGETS orvel-host RUNTIME DESTINATION .)
endif()
# The GStreamer element beside the module it loads, and the script that installs the two.
if(TARGET gstorvel)
  install(TARGETS gstorvel LIBRARY DESTINATION .)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/install-gst DESTINATION .)
endif()
# The VLC visualisation beside the same module, and the script that installs the two.
if(TARGET orvel_vlc)
  install(TARGETS orvel_vlc LIBRARY DESTINATION .)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/install-vlc DESTINATION .)
endif()

# The OBS Studio plug-in beside the module it loads, its texts in orvel-obs/, and its installer.
if(TARGET orvel-obs)
  install(TARGETS orvel-obs LIBRARY DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/obs/data/ DESTINATION orvel-obs)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/install-obs DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME orvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME orvel-${PROJECT_VERSION}-${ORVEL_PACKAGE_PLATFORM})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/dist/;/\\\\.git/")
include(CPack)
