// The screen written as a PNG file on request (SIGUSR1), for whoever watches a running
// deskclient without a display: the picture is written whole under a temporary name and
// renamed into place, so a reader never sees half a file.
#pragma once

// Writes the screen to `hostPath` each time SIGUSR1 arrives (at the next periodic task).
void InstallScreenshotSignal(const char* hostPath);
// Writes the screen when a request is waiting. True when one was written.
bool TakeRequestedScreenshot();
