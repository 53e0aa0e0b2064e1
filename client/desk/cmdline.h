// deskclient's command line: one path, optionally in double quotes.
#pragma once

// Copies the command line into `path` (a KLStr255): double quotes are dropped, the second
// one ends the copy, and at most 255 characters are taken (spaces included). An empty or
// null command line gives an empty path.
void CmdLineToPath(const char* commandLine, unsigned char* path);
