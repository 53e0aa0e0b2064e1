// How an aborted prompt abandons the line being run (abort mode 1): the reader throws this and
// CLIExecute, which runs the line, catches it. It never leaves the interpreter.
#pragma once

struct CLIAbortLine {};
