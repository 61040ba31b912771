# The application's identity. Included by src/shell/CMakeLists.txt, which generates the
# built-in configuration from app_config.cpp.in with these values and the deployment options
# QUILLORA_APP_HOST, QUILLORA_UPDATE_ENDPOINT and QUILLORA_UPDATE_PUBKEY (cache variables of the
# top-level project).
set(QL_PRODUCT_NAME "Quillora")
set(QL_IDENTIFIER "com.quillora.desktop")
set(QL_URL_SCHEME "quillora")
# The two IPC endpoints of the policy's connect-src (see the note in app_config.cpp.in).
set(QL_IPC_SOURCES "ql-app: ql-app://localhost")

foreach(v QUILLORA_APP_HOST QUILLORA_UPDATE_ENDPOINT QUILLORA_UPDATE_PUBKEY)
  if("${${v}}" MATCHES "\\)ql\"")
    message(FATAL_ERROR "${v} must not contain the text )ql\"")
  endif()
endforeach()
if(NOT QUILLORA_UPDATE_ENDPOINT MATCHES "^https://")
  message(WARNING "QUILLORA_UPDATE_ENDPOINT is not an https address; the updater will refuse it")
endif()

function(quillora_generate_app_config out)
  configure_file(${PROJECT_SOURCE_DIR}/config/app_config.cpp.in ${out} @ONLY)
endfunction()
