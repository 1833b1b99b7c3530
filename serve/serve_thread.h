#pragma once

// The server's one thread, by the platform's own call (one source per platform): on POSIX it
// starts with every signal blocked, so that the run's end stays with the main thread, and on
// Linux with a table of descriptors of its own, so that every socket it opens is its alone;
// Windows sends a console's Ctrl+C to a thread of its own, and signals none.

// False when the thread could not be started.
bool serve_thread_start(void (*body)(void* what), void* what);
// Waits for the thread to end.
void serve_thread_join();
// A millisecond's sleep, for the one that waits on it to start.
void serve_thread_nap();
