# Authenticode signatures (osslsigncode, SHA-256) of the DLLs and programs
# under TREE/bin, with the team's certificate, which never comes from the
# repository:
#   TVX_SIGN_PKCS12         a PKCS#12 file with the certificate, its chain and the key;
#   TVX_SIGN_PKCS12_BASE64  or that file's bytes in base64 (as CI secrets hold them);
#   TVX_SIGN_CERT, TVX_SIGN_KEY  or PEM files of the certificate (and chain) and the key;
#   TVX_SIGN_PASSWORD       the password of the PKCS#12 file or of the key, if it has one;
#   TVX_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server, in place of TIMESTAMP_URL.
# Without a certificate the binaries stay unsigned, and this says so.
#   cmake -DTREE= -DOSSLSIGNCODE= -DEPOCH= -DWORK_DIR= [-DTIMESTAMP_URL=] [-DDESCRIPTION=]
#         -P sign.cmake
file(GLOB binaries "${TREE}/bin/*.dll" "${TREE}/bin/*.exe")
list(SORT binaries)
set(names "")
foreach(binary IN LISTS binaries)
  get_filename_component(name "${binary}" NAME)
  list(APPEND names "${name}")
endforeach()
list(JOIN names ", " names)

set(key_args "")
if(DEFINED ENV{TVX_SIGN_PKCS12} AND NOT "$ENV{TVX_SIGN_PKCS12}" STREQUAL "")
  set(key_args -pkcs12 "$ENV{TVX_SIGN_PKCS12}")
elseif(DEFINED ENV{TVX_SIGN_PKCS12_BASE64} AND NOT "$ENV{TVX_SIGN_PKCS12_BASE64}" STREQUAL "")
  set(secret "${WORK_DIR}/signing.p12")
elseif(DEFINED ENV{TVX_SIGN_CERT} AND DEFINED ENV{TVX_SIGN_KEY})
  set(key_args -certs "$ENV{TVX_SIGN_CERT}" -key "$ENV{TVX_SIGN_KEY}")
else()
  message(STATUS "${names}: unsigned (no certificate: set TVX_SIGN_PKCS12, "
                 "TVX_SIGN_PKCS12_BASE64, or TVX_SIGN_CERT and TVX_SIGN_KEY; docs/release.md)")
  return()
endif()
if(NOT OSSLSIGNCODE)
  message(FATAL_ERROR "a certificate is set but osslsigncode is missing (scripts/install-deps.sh --windows)")
endif()

# Secrets go through files only this user can read, never the command line,
# and are removed however the signing ends.
file(MAKE_DIRECTORY "${WORK_DIR}")
file(CHMOD "${WORK_DIR}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(secrets "")
if(secret)
  # The variable's text, decoded by base64(1) from a file of its own.
  file(WRITE "${WORK_DIR}/signing.p12.b64" "$ENV{TVX_SIGN_PKCS12_BASE64}")
  execute_process(COMMAND base64 -d "${WORK_DIR}/signing.p12.b64" OUTPUT_FILE "${secret}"
                  RESULT_VARIABLE rc)
  file(REMOVE "${WORK_DIR}/signing.p12.b64")
  list(APPEND secrets "${secret}")
  if(NOT rc EQUAL 0)
    file(REMOVE ${secrets})
    message(FATAL_ERROR "TVX_SIGN_PKCS12_BASE64 is not base64")
  endif()
  set(key_args -pkcs12 "${secret}")
endif()
if(DEFINED ENV{TVX_SIGN_PASSWORD})
  file(WRITE "${WORK_DIR}/password" "$ENV{TVX_SIGN_PASSWORD}")
  list(APPEND secrets "${WORK_DIR}/password")
  list(APPEND key_args -readpass "${WORK_DIR}/password")
endif()

set(timestamp_args "")
if(DEFINED ENV{TVX_SIGN_TIMESTAMP_URL})
  set(TIMESTAMP_URL "$ENV{TVX_SIGN_TIMESTAMP_URL}")
endif()
if(TIMESTAMP_URL)
  set(timestamp_args -ts "${TIMESTAMP_URL}")
else()
  # Without a time stamp the signature carries the commit's time, so that
  # the same commit and certificate give the same bytes.
  set(timestamp_args -time "${EPOCH}")
endif()

set(failed "")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${OSSLSIGNCODE}" sign ${key_args} -h sha256 ${timestamp_args}
                          -n "${DESCRIPTION}" -in "${binary}" -out "${binary}.signed"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    file(RENAME "${binary}.signed" "${binary}")
  else()
    file(REMOVE "${binary}.signed")
    string(APPEND failed "${binary}: ${out}${err}\n")
  endif()
endforeach()
file(REMOVE ${secrets})
if(failed)
  message(FATAL_ERROR "signing failed:\n${failed}")
endif()
if(TIMESTAMP_URL)
  message(STATUS "${names}: signed (SHA-256), time-stamped by ${TIMESTAMP_URL}")
else()
  message(STATUS "${names}: signed (SHA-256), no time stamp")
endif()
