// Compiles the libraries' precompiled standard headers (vell_library_pch in cmake/Vell.cmake).
