#pragma once

// The font configuration read ahead on a worker thread while Qt starts: the first text the
// program lays out (the window icon, the panel's labels) otherwise waits while fontconfig parses
// its configuration files and maps its caches. The program waits for the worker before its first
// font use, so that Qt finds the configuration loaded instead of reading it a second time.

namespace FontWarmup
{

// Starts reading the configuration; does nothing when a warm-up already runs.
void Start();

// Waits for the worker: before the first font is used.
void Finish();

} // namespace FontWarmup
