# Authenticode signing of the Windows programs, on when a certificate is
# given: -DKVT_SIGN_CERT=cert.pem -DKVT_SIGN_KEY=key.pem, and
# -DKVT_SIGN_PASSFILE=FILE for a key with a passphrase.
set(KVT_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate with its chain (PEM); empty: nothing is signed")
set(KVT_SIGN_KEY "" CACHE FILEPATH "The certificate's private key (PEM)")
set(KVT_SIGN_PASSFILE "" CACHE FILEPATH "A file with the key's passphrase; empty for a key without one")
set(KVT_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/windows/sign.sh)
if(KVT_SIGN_CERT)
  if(NOT KVT_SIGN_KEY)
    message(FATAL_ERROR "KVT_SIGN_CERT is given without KVT_SIGN_KEY")
  endif()
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
endif()

# Signs the target's file after each link.
function(kvt_sign target)
  if(KVT_SIGN_CERT)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND sh ${KVT_SIGN_SCRIPT} $<TARGET_FILE:${target}> ${KVT_SIGN_CERT} ${KVT_SIGN_KEY} ${KVT_SIGN_PASSFILE}
      COMMENT "Signing ${target}" VERBATIM)
  endif()
endfunction()
