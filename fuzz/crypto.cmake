# Fuzz targets of the cryptography library: every reader of outside bytes.
set(_dir "${CMAKE_CURRENT_SOURCE_DIR}")
quillmere_add_fuzz(fuzz_crypto_base64url SOURCE ${_dir}/FuzzCryptoBase64URL.cpp LIBS quillmere_crypto)
quillmere_add_fuzz(fuzz_crypto_envelope SOURCE ${_dir}/FuzzCryptoEnvelope.cpp LIBS quillmere_crypto)
quillmere_add_fuzz(fuzz_crypto_phrase SOURCE ${_dir}/FuzzCryptoPhrase.cpp LIBS quillmere_crypto)
quillmere_add_fuzz(fuzz_crypto_seal SOURCE ${_dir}/FuzzCryptoSeal.cpp LIBS quillmere_crypto)
quillmere_add_fuzz(fuzz_crypto_unwrap SOURCE ${_dir}/FuzzCryptoUnwrap.cpp LIBS quillmere_crypto)
quillmere_add_fuzz(fuzz_crypto_share SOURCE ${_dir}/FuzzCryptoShare.cpp LIBS quillmere_crypto)
