// A shared library with no functions at all, built under the file names of
// libraries kel opens at run time (libpng, libcurl, libcrypto; see
// tests/CMakeLists.txt): found first through LD_LIBRARY_PATH, it is a
// library that opens but cannot be used, so kel must refuse with a Kel
// error that names it rather than call through a missing function.
