# The relay transport: the only code that needs libcurl and libcrypto. It is a
# library of its own so that the main program can load it on demand and local
# commands never map either.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)

add_library(vestrane_remote_static STATIC ${VESTRANE_REMOTE_SOURCES})
target_link_libraries(vestrane_remote_static PUBLIC vestrane_core PRIVATE CURL::libcurl OpenSSL::Crypto)
