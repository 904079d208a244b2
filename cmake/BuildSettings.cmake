# Build settings: compiled into the executable, never read at run time
# (the installer reads no configuration). See README.md, "Build settings".

set(VELMOR_UPDATE_HOST "update.velmor.example" CACHE STRING
    "Host (or host:port) of the update-information service, asked over HTTPS")
set(VELMOR_EVENT_HOST "event.velmor.example" CACHE STRING
    "Host (or host:port) of the event service, asked over HTTPS")
set(VELMOR_AGREEMENT_HOST "www.velmor.example" CACHE STRING
    "Host (or host:port) of the web site with the agreement pages")
set(VELMOR_CA_BUNDLE "" CACHE FILEPATH
    "Optional PEM file; when set it is compiled in and is the only set of trusted CAs")
set(VELMOR_NETWORK_TIMEOUT_MS "30000" CACHE STRING
    "Inactivity time-out of every web request, in milliseconds")
set(VELMOR_PACKAGE_PUBKEY "" CACHE STRING
    "Base64 of the Ed25519 public key that signs packages; empty: signatures not required")

set(VELMOR_CA_BUNDLE_PEM "")
if(VELMOR_CA_BUNDLE)
  if(NOT EXISTS "${VELMOR_CA_BUNDLE}")
    message(FATAL_ERROR "VELMOR_CA_BUNDLE names a file that does not exist: ${VELMOR_CA_BUNDLE}")
  endif()
  file(READ "${VELMOR_CA_BUNDLE}" VELMOR_CA_BUNDLE_PEM)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMOR_CA_BUNDLE}")
endif()

# The version as plain defines, for C++ and the Windows resource script alike.
set(VELMOR_DISPLAY_VERSION "v${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmor_version.h.in
               ${CMAKE_BINARY_DIR}/generated/velmor_version.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmor_build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/velmor_build_config.h @ONLY)
add_library(velmor_build_config INTERFACE)
target_include_directories(velmor_build_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
