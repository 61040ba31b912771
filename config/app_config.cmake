# The application's identity. Included by src/shell/CMakeLists.txt, which generates the
# built-in configuration from app_config.cpp.in with these values and the deployment options
# QUILLORA_APP_HOST, QUILLORA_UPDATE_HOST (or QUILLORA_UPDATE_ENDPOINT) and QUILLORA_UPDATE_PUBKEY (cache variables of the
# top-level project).
set(QL_PRODUCT_NAME "Quillora")
set(QL_IDENTIFIER "com.quillora.desktop")
set(QL_URL_SCHEME "quillora")
# The two IPC endpoints of the policy's connect-src (see the note in app_config.cpp.in).
set(QL_IPC_SOURCES "ql-app: ql-app://localhost")

foreach(v QUILLORA_APP_HOST QUILLORA_UPDATE_HOST QUILLORA_UPDATE_ENDPOINT QUILLORA_UPDATE_PUBKEY)
  if("${${v}}" MATCHES "\\)ql\"")
    message(FATAL_ERROR "${v} must not contain the text )ql\"")
  endif()
endforeach()
if(NOT QUILLORA_UPDATE_HOST MATCHES "^[a-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "QUILLORA_UPDATE_HOST must be a lower-case host name with an optional :port, not \"${QUILLORA_UPDATE_HOST}\"")
endif()
if(QUILLORA_UPDATE_ENDPOINT STREQUAL "")
  set(QUILLORA_UPDATE_ENDPOINT "https://${QUILLORA_UPDATE_HOST}/download/desktop/latest.json")
endif()
if(NOT QUILLORA_UPDATE_ENDPOINT MATCHES "^https://")
  message(WARNING "QUILLORA_UPDATE_ENDPOINT is not an https address; the updater will refuse it")
endif()

# The update key is checked here, so a build can never carry a garbled key: 152
# base64 characters that decode to a minisign public-key file, a comment line naming the key
# identifier and the base64 of the Ed25519 key ("Ed", the 8-byte identifier, 32 key bytes).
function(quillora_check_update_pubkey key)
  string(LENGTH "${key}" len)
  if(NOT len EQUAL 152 OR NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "QUILLORA_UPDATE_PUBKEY must be the 152-character base64 of a minisign public-key file (got ${len} characters)")
  endif()
  find_program(QL_BASE64 base64 REQUIRED)
  set(tmp ${CMAKE_CURRENT_BINARY_DIR}/update_pubkey.b64)
  file(WRITE ${tmp} "${key}")
  execute_process(COMMAND ${QL_BASE64} -d INPUT_FILE ${tmp} OUTPUT_VARIABLE pub RESULT_VARIABLE rc ERROR_QUIET)
  file(REMOVE ${tmp})
  if(NOT rc EQUAL 0 OR NOT pub MATCHES "^untrusted comment: [^\n]*([0-9A-F]+)\nRW[A-Za-z0-9+/]+\n?$")
    message(FATAL_ERROR "QUILLORA_UPDATE_PUBKEY does not decode to a minisign public-key file (comment line, then the key)")
  endif()
  string(REGEX REPLACE "^[^\n]*\n([^\n]*)\n?$" "\\1" line "${pub}")
  string(LENGTH "${line}" line_len)
  if(NOT line_len EQUAL 56)
    message(FATAL_ERROR "QUILLORA_UPDATE_PUBKEY: the key line of the minisign file must be 56 characters, not ${line_len}")
  endif()
endfunction()
# No key is a build with updates off; a key that is set must be a whole one.
if(NOT QUILLORA_UPDATE_PUBKEY STREQUAL "")
  quillora_check_update_pubkey("${QUILLORA_UPDATE_PUBKEY}")
endif()

function(quillora_generate_app_config out)
  configure_file(${PROJECT_SOURCE_DIR}/config/app_config.cpp.in ${out} @ONLY)
endfunction()
