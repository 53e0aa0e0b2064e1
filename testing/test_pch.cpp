// Compiles the test programs' precompiled headers (vell_test in cmake/Vell.cmake).
