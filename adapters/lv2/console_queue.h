// Console lines of the plug-ins, from any thread: queued without locks or
// allocation, and written to standard error by a thread of the library's own,
// so that a line from run() never blocks the audio thread on the terminal.
#pragma once

// Starts the writer thread, once (on a thread that may start threads).
void console_queue_start();
// "[PREFIX] TEXT" (cut to what a slot holds); false, and the line dropped,
// when the queue is full.
bool console_queue_line(const char *prefix, const char *text);
// Writes what is queued, on the calling thread (at unload, and in tests).
void console_queue_flush();
