# Benchmarks of the cryptography library against raw OpenSSL on the same bytes.
quillmere_add_bench(bench_crypto SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CryptoBench.cpp
  LIBS quillmere_crypto OpenSSL::Crypto)
